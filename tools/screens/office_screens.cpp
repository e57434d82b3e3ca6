/*
 * Writes three demo Office documents into a temporary folder and saves a picture of the viewer
 * page opened on each. write() turns the document bytes into a file path, and that path together
 * with a display title builds the screen that savePage() renders at a given size. The results are
 * combined with &=, so a page that fails does not keep the later ones from being tried.
 */
#include "office_screens.h"

#include "attachment_screens.h"
#include "support/fake_orvale/demo_documents.h"

#include "features/attachment/viewers/ui/docx_viewer_screen.h"
#include "features/attachment/viewers/ui/pptx_viewer_screen.h"
#include "features/attachment/viewers/ui/xlsx_viewer_screen.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <utility>

namespace {

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    // The QFile closes as it goes out of scope here, so the bytes are flushed before a viewer
    // opens the returned path.
    return f.fileName();
}

} // namespace

bool saveOfficeScreens(const QString &out, const QString &suffix)
{
    // Deletes the folder with its files on return, so it has to outlive the three pages.
    QTemporaryDir dir;
    bool ok = true;
    ok &= savePage(new DocxViewerScreen({write(dir, "review.docx", DemoDocuments::docx()), QStringLiteral("产品评审纪要.docx")}),
                 QSize(720, 760), out + QStringLiteral("/docx-viewer-%1.png").arg(suffix));
    ok &= savePage(new XlsxViewerScreen({write(dir, "revenue.xlsx", DemoDocuments::xlsx()), QStringLiteral("季度收入.xlsx")}),
                 QSize(720, 420), out + QStringLiteral("/xlsx-viewer-%1.png").arg(suffix));
    ok &= savePage(new PptxViewerScreen({write(dir, "deck.pptx", DemoDocuments::pptx()), QStringLiteral("发布会.pptx")}),
                 QSize(720, 760), out + QStringLiteral("/pptx-viewer-%1.png").arg(suffix));
    return ok;
}
