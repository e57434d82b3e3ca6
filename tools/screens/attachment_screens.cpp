/*
 * Puts attachment widgets into short-lived windows with Chinese texts, runs the event loop until
 * they have loaded, and saves a grab of each as a PNG. The sheet is fed a made-up attachment
 * record, while the CSV and audio pages get real files in a temporary directory, which has to
 * outlive the pages that are given its paths. Those two pages go through savePage, which waits for
 * them to start and settle before the grab; the sheet is grabbed directly. A picture that cannot
 * be written turns the result false but does not stop the ones after it.
 */
#include "attachment_screens.h"

#include "core/model/mail_attachment.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/attachment/audio_playback.h"
#include "features/attachment/ui/attachment_sheet.h"
#include "features/attachment/viewers/ui/audio_viewer_screen.h"
#include "features/attachment/viewers/ui/csv_viewer_screen.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {
// A player that is loaded at once and stands at 1:02 of 3:25.
class StillPlayback : public SonalitePlayback {
public:
    QCoro::Task<void> load(QString) override
    {
        // 205000 ms is 3:25 and 62000 ms is 1:02. A QCoro task runs at once up to its first
        // suspension, so both signals go out before load returns and a listener must be connected
        // before the call.
        emit durationChanged(205000);
        emit positionChanged(62000);
        co_return;
    }
    // The transport calls do nothing, so the position stays where load put it.
    void play() override {}
    void pause() override {}
    void seek(qint64) override {}
    void setRate(double) override {}
    void dispose() override {}
};

bool grabAttachmentScreen(QWidget *widget, const QString &path)
{
    // Several passes, because handling layout and polish events can post further ones that must
    // also run before the grab.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

// A page in a window of its own, started and settled.
bool savePage(ViewerPage *page, QSize size, const QString &path)
{
    auto window = std::make_unique<QWidget>();
    setActiveLanguage(window.get(), QStringLiteral("zh"));
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // addWidget makes the window the parent of the page, so the page is deleted with the window on
    // return and the caller must not use it afterwards.
    column->addWidget(page);
    window->resize(size);
    window->show();
    // Bounded by passes, not by time. A page that has not started after twenty of them still goes
    // on to the wait below.
    for (int i = 0; i < 20 && !page->started(); ++i)
        QCoreApplication::processEvents();
    // Office pages read on a worker: give them up to ten seconds.
    QElapsedTimer reading;
    reading.start();
    // When the ten seconds run out the page is grabbed as it stands, and the result then depends
    // only on writing the file.
    while (!page->settled() && reading.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return grabAttachmentScreen(window.get(), path);
}

bool saveAttachmentScreens(const QString &out, const QString &suffix)
{
    QTemporaryDir dir;
    bool ok = true;

    // The sheet over a window (a cached PDF: every row, Clear cache in the error colour).
    {
        auto window = std::make_unique<QWidget>();
        setActiveLanguage(window.get(), QStringLiteral("zh"));
        window->setAutoFillBackground(true);
        KitTheme::bindColor(window.get(), ColorRole::surface, QPalette::Window);
        auto *column = new QVBoxLayout(window.get());
        auto *hint = new QLabel(QStringLiteral("季度报告 · 附件"));
        column->addWidget(hint, 0, Qt::AlignTop);
        window->resize(720, 560);
        window->show();
        MailAttachment attachment;
        attachment.attId = 7;
        attachment.filename = QStringLiteral("2026 年第四季度销售报告（终版）.pdf");
        // 2,097,152 + 409,600 = 2,506,752 bytes, about 2.4 MB.
        attachment.size = 2 * 1024 * 1024 + 400 * 1024;
        attachment.localPath = QStringLiteral("/cache/report.pdf");
        auto *sheet = new AttachmentSheet(attachment, QStringLiteral("demo"), AttachmentSheetServices{}, true);
        BottomSheet::open(window.get(), sheet, 0.9);
        // `&=` runs the grab even when ok is already false; `ok && …` would skip it.
        ok &= grabAttachmentScreen(window.get(), out + QStringLiteral("/attachment-sheet-%1.png").arg(suffix));
    }

    // The CSV page with a long cell and the footer.
    {
        const QString path = dir.filePath(QStringLiteral("orders.csv"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            // Semicolons part the fields, so 1,290.00 stays one amount. The quoted field holds a
            // comma and doubled quotes, which stand for single ones: card: "Happy holidays!".
            file.write("订单号;客户;城市;金额;备注\n"
                       "LX-2093;王芳;杭州;1,290.00;加急发货\n"
                       "LX-2094;Anna Schmidt;Berlin;349.90;\"Gift wrap, card: \"\"Happy holidays!\"\"\"\n"
                       "LX-2095;张伟;北京;88.00;\n"
                       "LX-2096;陈杰;上海;2,450.00;分两批发货，第一批本周五，第二批等仓库补货后再安排，请提前和客户确认收货地址\n"
                       "LX-2097;Lumen Outdoor;Zürich;129.00;\n");
            file.close();
        }
        ok &= savePage(new CsvViewerScreen({path, QStringLiteral("orders.csv"), false}), QSize(820, 420),
                       out + QStringLiteral("/csv-viewer-%1.png").arg(suffix));
    }

    // The audio page, paused at 1:02.
    {
        const QString path = dir.filePath(QStringLiteral("voice.m4a"));
        QFile file(path);
        // These bytes are no playable recording. The page can do without one because
        // StillPlayback::load ignores the path it is given.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(4096, '\0'));
        file.close();
        auto *page = new AudioViewerScreen({path, QStringLiteral("会议录音 2026-12-14.m4a"), false},
                                           [] { return std::make_unique<StillPlayback>(); });
        ok &= savePage(page, QSize(640, 520), out + QStringLiteral("/audio-viewer-%1.png").arg(suffix));
    }
    return ok;
}
