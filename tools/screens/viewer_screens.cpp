/*
 * Draws the attachment viewers for an image, a video, plain text, Markdown and a mail file. Each
 * sample is written into a temporary folder by write(), and its path goes to the viewer together
 * with the name to display; savePage() then makes the picture. The folder object lives until
 * saveViewerScreens() returns, so the files are there while the pages are drawn and are removed
 * afterwards. The video page gets StillVideo in place of a real player, so its picture needs no
 * decoding.
 */
#include "viewer_screens.h"

#include "attachment_screens.h"
#include "screen_world.h"

#include "features/attachment/attachment_kind.h"
#include "features/attachment/audio_playback.h"
#include "features/attachment/viewers/ui/eml_viewer_screen.h"
#include "features/attachment/viewers/ui/local_image_viewer_screen.h"
#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/attachment/viewers/ui/video_viewer_screen.h"
#include "platform/async/clock.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace {

// Returns the full path of the file it wrote. The file is closed, and so flushed, when the
// function returns, which means a viewer that opens the path finds all the bytes.
QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return file.fileName();
}

// A player that is open at 0:48 of 2:36, paused, with the lake as its picture.
class StillVideo final : public VideoController {
public:
    // Finishes without waiting for anything. The signal is sent first, so listeners read value()
    // and frame(), which are valid from construction on.
    QCoro::Task<void> initialize() override
    {
        emit valueChanged();
        co_return;
    }
    // The controls do nothing, which keeps the position where it is whatever the page calls.
    void play() override {}
    void pause() override {}
    void seek(qint64) override {}
    // Position and length are in milliseconds: 48000 is 48 seconds, and 156000 is 156 seconds, or
    // 2 minutes 36. The false means not playing, and the ratio fits the 1280 × 720 frame.
    VideoValue value() const override { return VideoValue{48000, 156000, false, 16.0 / 9.0}; }
    QImage frame() const override { return _frame; }

private:
    QImage _frame = demoLandscape(QSize(1280, 720));
};

// Mixes English, Chinese and indented lines to show how the plain text page handles them. The
// array becomes a byte array up to its terminating zero, which is not written to the file.
const char kNotes[] = "Release checklist — Tavrin Mail 1.4\n"
                      "===================================\n"
                      "\n"
                      "1. Freeze strings on Monday; send the Chinese texts for review.\n"
                      "2. Run the full test suite on the build machine (offscreen).\n"
                      "3. Walk the independent-server script against a fresh orvale instance.\n"
                      "4. Check the outbox: scheduled mail, a failed send, retry.\n"
                      "5. Pictures for the README in both themes.\n"
                      "\n"
                      "发布前确认：\n"
                      "  - 通知在免打扰时段内不弹出\n"
                      "  - 附件缓存清理后占用归零\n"
                      "  - 深色主题下所有对话框可读\n"
                      "\n"
                      "Owner: Lena Park · lena.park@orvale.test\n";

// Holds one sample each of the constructs the page has to render: headings, bold text, a table, a
// task list with ticked and open items, a quote, inline code and a link. The table's columns are
// padded for reading in the source only.
const char kMarkdown[] = "# Offsite plan · 团队外出日\n"
                         "\n"
                         "Friday, **meet at the station at 09:30** (gate B). Bring a jacket — it gets windy by the lake.\n"
                         "\n"
                         "## Schedule\n"
                         "\n"
                         "| Time  | Plan              | Who        |\n"
                         "|-------|-------------------|------------|\n"
                         "| 09:30 | Station, gate B   | Everyone   |\n"
                         "| 12:00 | Lunch by the lake | Mira books |\n"
                         "| 15:00 | Boat or hike      | Your pick  |\n"
                         "\n"
                         "## To bring\n"
                         "\n"
                         "- [x] Badge\n"
                         "- [ ] Water bottle\n"
                         "- [ ] Sunscreen\n"
                         "\n"
                         "> The best teams take time to step away together.\n"
                         "\n"
                         "Questions? See `#offsite` or the [wiki](https://wiki.tavrin.example/offsite).\n";

// Builds a multipart mail with an HTML body and two attachments. The boundary named in the header
// must match the separator lines, which add two dashes in front, and the last one also ends in two
// dashes. An empty line closes each block of headers, so the \r\n pairs must stay as they are.
QByteArray emlFile()
{
    // Sender name and subject are encoded words, as plain mail headers are ASCII. The body is raw
    // UTF-8 instead, which is why its part declares that charset and 8bit.
    return QByteArray("From: =?UTF-8?B?546L6Iqz?= <wang.fang@orvale.test>\r\n"
                      "To: Lena Park <lena.park@orvale.test>, team@orvale.test\r\n"
                      "Cc: zhang.wei@orvale.test\r\n"
                      "Subject: =?UTF-8?B?5LiL5ZGo5Lqn5ZOB6K+E5a6h5Lya6K6u5a6J5o6S?=\r\n"
                      "Date: Mon, 14 Dec 2026 10:12:00 +0800\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                      "\r\n"
                      "--b1\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n"
                      "\r\n")
        + QStringLiteral("<p>各位好，</p><p>下周二上午十点在三楼会议室进行<b>产品评审</b>，议程如下：</p>"
                         "<ol><li>第四季度目标回顾</li><li>新版阅读窗格演示</li><li>发布节奏讨论</li></ol>"
                         "<p>请提前看一下附件里的材料，有问题会前告诉我。</p><p>王芳</p>")
              .toUtf8()
        + QByteArray("\r\n--b1\r\n"
                     "Content-Type: application/pdf; name=\"agenda.pdf\"\r\n"
                     "Content-Disposition: attachment; filename=\"agenda.pdf\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "\r\n"
                     "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PC9UeXBlL0NhdGFsb2c+PgplbmRvYmoK\r\n"
                     "--b1\r\n"
                     "Content-Type: application/vnd.openxmlformats-officedocument.spreadsheetml.sheet; name=\"budget.xlsx\"\r\n"
                     "Content-Disposition: attachment; filename=\"budget.xlsx\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "\r\n"
                     "UEsDBBQAAAAIAA==\r\n"
                     "--b1--\r\n");
}

} // namespace

bool saveViewerScreens(const QString &out, const QString &suffix)
{
    QTemporaryDir dir;
    bool ok = true;
    {
        QByteArray png;
        {
            // The inner block ends the buffer's life before `png` is used, so the image is
            // completely written by then.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            demoLandscape(QSize(1600, 1000)).save(&buffer, "PNG");
        }
        // The file on disk has a plain ASCII name, while the second value is the title the page
        // shows.
        ok &= savePage(new LocalImageViewerScreen({write(dir, QStringLiteral("lake.png"), png), QStringLiteral("湖边日落.png")}),
                       QSize(900, 640), out + QStringLiteral("/image-viewer-%1.png").arg(suffix));
    }
    {
        // 4096 zero bytes are no playable video. The file just gives the page a path that exists.
        const QString path = write(dir, QStringLiteral("boat.mp4"), QByteArray(4096, '\0'));
        // The factory ignores the path it is called with and returns the still player, so the
        // file's content plays no part in the picture.
        auto *page = new VideoViewerScreen({path, QStringLiteral("游船 2026-12-12.mp4")}, Clock::system(),
                                           [](const QString &) { return std::make_unique<StillVideo>(); });
        ok &= savePage(page, QSize(900, 600), out + QStringLiteral("/video-viewer-%1.png").arg(suffix));
    }
    // The kind passed along decides how the screen treats the file: the same class serves this
    // picture as plain text and the next one as Markdown.
    ok &= savePage(new TextViewerScreen({write(dir, QStringLiteral("checklist.txt"), kNotes), QStringLiteral("release-checklist.txt")},
                                        AttachmentKind::text),
                   QSize(820, 560), out + QStringLiteral("/text-viewer-%1.png").arg(suffix));
    ok &= savePage(new TextViewerScreen({write(dir, QStringLiteral("offsite.md"), kMarkdown), QStringLiteral("offsite-plan.md")},
                                        AttachmentKind::markdown),
                   QSize(820, 760), out + QStringLiteral("/markdown-viewer-%1.png").arg(suffix));
    ok &= savePage(new EmlViewerScreen({write(dir, QStringLiteral("review.eml"), emlFile()), QStringLiteral("下周产品评审会议安排.eml")}),
                   QSize(820, 720), out + QStringLiteral("/eml-viewer-%1.png").arg(suffix));
    return ok;
}
