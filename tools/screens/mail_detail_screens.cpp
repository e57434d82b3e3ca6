/*
 * Draws a single mail in the detail pane, without the shell, a router or a database. Each picture
 * starts from a MailRow made up in memory: demoRow gives the full sample, and mailFrom derives
 * other mails from it. saveDetail turns a row into a window with a header bar above the content,
 * opens the parts the picture should show and grabs it. For a long body it first waits for the
 * layout to finish and scrolls to the end.
 */
#include "mail_detail_screens.h"

#include "screen_world.h"

#include "core/theme/instance_colors.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/mail_detail/ui/external_resource_banner.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_list/ui/mail_panes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

// The base row for the mails in these pictures. What mailFrom does not replace is inherited from
// here, so a change to the recipients, the time or the status shows in the other pictures too.
MailRow demoRow()
{
    MailRow row;
    row.profileId = QStringLiteral("demo");
    row.emailId = 4711;
    row.subject = QStringLiteral("Your order has shipped · 您的订单已发货");
    row.name = QStringLiteral("Lumen Outdoor Store");
    row.sendEmail = QStringLiteral("orders@lumen-outdoor.example");
    row.toEmail = QStringLiteral("me@tavrin.example");
    row.toName = QStringLiteral("Me");
    row.cc = {Recipient{QStringLiteral("family@tavrin.example"), QStringLiteral("Family")}};
    // A fixed time in UTC keeps the row the same on each run.
    row.createTime = QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC);
    row.code = QStringLiteral("482913");
    row.status = 5;
    row.hasFullBody = true;
    // The body mixes what the detail has to cope with: a remote image with a fixed size, a table,
    // a mailto link, a 1 × 1 image and a block hidden by a style rule that comes just before it.
    row.content = QStringLiteral(
        "<html><body style=\"font-size:15px\"><p>Hi there,</p><p>Your order <b>#LX-2093</b> left our warehouse this "
        "morning. Track it any time with the code above.</p>"
        "<p><img src=\"https://img.lumen-outdoor.example/banner/winter.jpg\" width=\"320\" height=\"90\" "
        "alt=\"Winter collection\"></p>"
        "<table cellpadding=\"6\"><tr><td><b>Trail jacket</b></td><td>1 ×</td><td>€129.00</td></tr>"
        "<tr><td><b>Wool socks</b></td><td>2 ×</td><td>€24.00</td></tr></table>"
        "<p>Questions? Write to <a href=\"mailto:help@lumen-outdoor.example\">help@lumen-outdoor.example</a>.</p>"
        "<img src=\"https://t.mailtrack.example/open/8f2c.gif\" width=\"1\" height=\"1\">"
        "<style>.hide{display:none}</style><div class=\"hide\">preheader text</div></body></html>");
    MailAttachment invoice;
    invoice.attId = 1;
    invoice.filename = QStringLiteral("invoice-LX-2093.pdf");
    // 49,452 bytes, a little over 48 KB, so the size is not a round number of kilobytes.
    invoice.size = 48 * 1024 + 300;
    row.attList = {invoice};
    return row;
}

// The demo mail from another sender, without the demo's code and files.
MailRow mailFrom(const QString &subject, const QString &name, const QString &email)
{
    // A full copy, so the demo's body comes along as well; callers set their own content
    // afterwards.
    MailRow row = demoRow();
    row.subject = subject;
    row.name = name;
    row.sendEmail = email;
    row.code.clear();
    row.attList.clear();
    return row;
}

// A newsletter as senders draw them: a flex header with the logo and links, two floated columns
// of stories, a row of inline-block buttons and a footer with floated links.
MailRow newsletterRow()
{
    MailRow row = mailFrom(QStringLiteral("Trail notes · December"), QStringLiteral("Lumen Outdoor Journal"),
                           QStringLiteral("journal@lumen-outdoor.example"));
    // The head has a style sheet while many elements repeat their layout inline: the columns, for
    // example, take float and width from their style attribute and just the padding from the
    // class.
    row.content = QStringLiteral(
        "<html><head><style>.head{display:flex;align-items:center;padding:14px 18px;background:#1d3557;color:#ffffff}"
        ".logo{font-size:20px;font-weight:bold} .nav a{color:#ffffff} .col{padding:0 10px}"
        ".btn{display:inline-block;padding:8px 16px;background:#e76f51;color:#ffffff;margin-right:8px}"
        "@media (max-width:480px){.col{display:block}}</style></head>"
        "<body style=\"font-size:14px\"><div class=\"head\" style=\"display:flex;padding:10px 0\">"
        "<div class=\"logo\" style=\"font-size:20px;font-weight:bold;color:#e76f51\">Lumen Outdoor</div>"
        "<div class=\"nav\" style=\"text-align:right\"><a href=\"https://lumen-outdoor.example/shop\">Shop</a> · "
        "<a href=\"https://lumen-outdoor.example/journal\">Journal</a> · "
        "<a href=\"https://lumen-outdoor.example/stores\">Stores</a></div></div>"
        "<h2 style=\"padding:0 10px\">Winter on the ridge</h2>"
        "<div class=\"col\" style=\"float:left;width:300px\"><img src=\"https://img.lumen-outdoor.example/ridge.jpg\" width=\"280\" height=\"120\" "
        "alt=\"Ridge at dawn\"><h3>Layering for the cold</h3><p>Three thin layers beat one thick coat: wool next to the "
        "skin, a fleece, and a shell against the wind.</p></div>"
        "<div class=\"col\" style=\"float:left;width:300px\"><img src=\"https://img.lumen-outdoor.example/hut.jpg\" width=\"280\" height=\"120\" "
        "alt=\"Mountain hut\"><h3>Huts that stay open</h3><p>Five mountain huts keep a room heated all winter; book "
        "ahead, they fill up on weekends.</p></div>"
        "<div style=\"clear:both;padding:12px 10px\"><div class=\"btn\" style=\"margin-right:10px;background:#e76f51\">"
        "<a href=\"https://lumen-outdoor.example/j/1\">Read the stories</a></div> <div class=\"btn\" "
        "style=\"background:#e76f51\"><a href=\"https://lumen-outdoor.example/huts\">Find a hut</a></div></div>"
        "<div style=\"padding:10px;color:#777777;font-size:12px\"><div style=\"float:left;margin-right:24px\">"
        "Lumen Outdoor, Harbour Lane 4</div><div style=\"float:right\"><a href=\"https://lumen-outdoor.example/"
        "unsubscribe\">Unsubscribe</a></div></div>"
        "</body></html>");
    return row;
}

// The detail of `row` in a window `height` high, saved to `path`; with `atEnd`, once its body is
// laid out, scrolled to its end.
bool saveDetail(const MailRow &row, int height, bool bannerOpen, const QString &path, bool atEnd = false);
} // namespace

// Tall enough at 1280 for the header, the body and the attachment in one picture, with the
// remote-content banner folded out.
bool saveMailDetailScreens(const QString &out, const QString &suffix)
{
    return saveDetail(demoRow(), 1280, true, out + QStringLiteral("/mail-detail-%1.png").arg(suffix));
}

bool saveMailNewsletterScreens(const QString &out, const QString &suffix)
{
    return saveDetail(newsletterRow(), 1040, false, out + QStringLiteral("/mail-newsletter-columns-%1.png").arg(suffix));
}

bool saveMailCutShortScreens(const QString &out, const QString &suffix)
{
    MailRow row = mailFrom(QStringLiteral("Nightly build log · 每晚构建日志"), QStringLiteral("Build robot"),
                           QStringLiteral("ci@builds.tavrin.example"));
    QString lines;
    // Room for 32 characters a line, 3,840,000 in all. A line takes at most 24 with its line
    // break, so the string does not have to grow while it is filled.
    lines.reserve(120000 * 32);
    for (int i = 0; i < 120000; ++i)
        lines += QStringLiteral("[%1] step %2 passed\n").arg(i, 6, 10, QLatin1Char('0')).arg(i % 97);
    row.content = QStringLiteral("<pre>") + lines + QStringLiteral("</pre>");
    // This caller asks for the end of the body, so saveDetail waits for the complete layout before
    // it scrolls and grabs.
    return saveDetail(row, 720, false, out + QStringLiteral("/mail-cut-short-%1.png").arg(suffix), true);
}

namespace {
// The body of the function declared in the unnamed namespace above, which lets the save functions
// call it before it is defined. The default of `atEnd` stands on that declaration and must not be
// repeated here. Returns false when the picture cannot be written.
bool saveDetail(const MailRow &row, int height, bool bannerOpen, const QString &path, bool atEnd)
{
    // The window owns the title, the header and the content through its layout, so all of them go
    // when this function returns.
    auto window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *title = new QLabel(row.subject);
    QFont font = title->font();
    font.setPixelSize(16);
    title->setFont(font);
    // With its width hint ignored, a long subject cannot force the header wider than the window.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(new PaneHeader(title, {barIcon(QStringLiteral("reply")), barIcon(QStringLiteral("reply_all")),
                                             barIcon(QStringLiteral("forward")), barIcon(QStringLiteral("star_border")),
                                             barIcon(QStringLiteral("more_vert")), barIcon(QStringLiteral("close"))}));
    auto *content = new MailDetailContent({});
    MailDetailContent::Data data;
    data.row = row;
    data.attachments = row.attList;
    data.baseUrl = QStringLiteral("https://mail.tavrin.example/api/oss/");
    data.accent = InstanceColors::at(2);
    data.quietTrackingPixels = false;
    // The data is set before the window is shown, so the body view has its mail by the time the
    // banner is unfolded below.
    content->setData(data);
    column->addWidget(content, 1);
    window->resize(820, height);
    window->setAutoFillBackground(true);
    window->show();
    // The window gets one round of events before the banner and the header are opened, and several
    // more afterwards, as one layout change can post events that lead to another.
    QCoreApplication::processEvents();
    content->bodyView()->banner()->setExpanded(bannerOpen);
    content->setHeaderExpanded(true);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    if (atEnd) {
        QElapsedTimer waited;
        waited.start();
        // Waits for the body in steps of up to 50 ms, for two minutes at most. When the time runs
        // out the code carries on and saves what has been laid out so far.
        while (!content->bodyView()->isComplete() && waited.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The page grows to the body's height as the layout settles: scrolled to its end again
        // until the end stays put.
        QScrollBar *bar = content->verticalScrollBar();
        // Ends once the maximum is the same as in the round before and the bar still stands on it,
        // or after 50 rounds. If the maximum is 900 and grows to 1400 after the first scroll, the
        // second round goes to 1400, and the loop stops if nothing moves after that. Starting
        // `last` at -1 makes the first round run, even for a page with nothing to scroll.
        for (int round = 0, last = -1; round < 50 && (bar->maximum() != last || bar->value() != last); ++round) {
            last = bar->maximum();
            bar->setValue(last);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    // The whole window is grabbed, header bar included, at the scroll position reached above.
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}
} // namespace
