// bench_html_prepare --paste FILE [WIDTH]
//   Times an HTML paste into the real compose body editor (MailQuillEditor over the page's
//   controller, its paste hook the page's HTML paste, offscreen, WIDTH pixels wide, 900 when not
//   given) and prints "paste FILE: shown N ms, next key N ms, resize N ms, blocks N":
//   shown     Ctrl+V with FILE's HTML (and its text) on the clipboard until the editor has
//             painted the pasted document, its table blocks laid out: what the writer waits for;
//   next key  one letter typed after the paste, until the editor has painted again;
//   resize    one resize to half the width, until the editor has painted again;
//   blocks    the blocks of the editor's text document afterwards.
//   FILE may also be the name of one of the generated amplification inputs. A FILE ending in
//   ".txt" goes on the clipboard as text only (a plain-text paste).
#include "paste_timing.h"

#include "amplification_entries.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/paste_handler.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/mail_detail/mail_image_cache.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

namespace {

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Posted events delivered, layouts done, the editor painted now.
void paintNow(QWidget *top)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    top->repaint();
    for (QWidget *child : top->findChildren<QWidget *>()) {
        if (child->isVisible())
            child->repaint();
    }
}

} // namespace

int runPasteTiming(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    bool ok = true;
    const int width = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt(&ok) : 900;
    const QString html = amplificationInputText(path);
    if (!ok || width < 80 || html.isEmpty()) {
        std::fprintf(stderr, "usage: bench_html_prepare --paste FILE [WIDTH]\n");
        return 2;
    }
    KitTheme::install(fallbackTheme(Brightness::light));

    SystemClipboardSource clipboard;
    std::unique_ptr<DeltaController> controller;
    controller = mailQuillController(Delta().insert(QStringLiteral("Dear all,\n")), [&]() -> QCoro::Task<bool> {
        co_return co_await MailPasteHandler::handleHtmlPaste(QPointer<DeltaController>(controller.get()), clipboard);
    });
    MailImageCache cache;
    MailQuillEditor editor(MailQuillEditor::Inputs{controller.get(), QString(), {16, 12, 16, 12}, &cache});
    editor.resize(width, 700);
    editor.show();
    paintNow(&editor);
    controller->setSelection(controller->length() - 1, controller->length() - 1);

    auto *mime = new QMimeData;
    if (!path.endsWith(QStringLiteral(".txt")))
        mime->setHtml(html);
    mime->setText(html);
    QGuiApplication::clipboard()->setMimeData(mime);
    DeltaTextEdit *edit = editor.textEdit();
    edit->setFocus();

    bool finished = false;
    QObject::connect(edit, &DeltaTextEdit::pasteFinished, edit, [&finished] { finished = true; });
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
    QCoreApplication::sendEvent(edit, &press);
    QElapsedTimer limit;
    limit.start();
    while (!finished && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    paintNow(&editor);
    const double shown = elapsedMs(timer);

    timer.restart();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    QCoreApplication::sendEvent(edit, &key);
    paintNow(&editor);
    const double nextKey = elapsedMs(timer);

    timer.restart();
    editor.resize(width / 2, 700);
    paintNow(&editor);
    const double resize = elapsedMs(timer);

    std::printf("paste %s: shown %.0f ms, next key %.0f ms, resize %.0f ms, blocks %d%s\n",
                qPrintable(QFileInfo(path).fileName()), shown, nextKey, resize,
                controller->textDocument()->blockCount(), finished ? "" : " (paste unfinished)");
    std::fflush(stdout);
    return 0;
}
