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
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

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
    row.createTime = QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC);
    row.code = QStringLiteral("482913");
    row.status = 5;
    row.hasFullBody = true;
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
    invoice.size = 48 * 1024 + 300;
    row.attList = {invoice};
    return row;
}
} // namespace

bool saveMailDetailScreens(const QString &out, const QString &suffix)
{
    auto window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const MailRow row = demoRow();
    auto *title = new QLabel(row.subject);
    QFont font = title->font();
    font.setPixelSize(16);
    title->setFont(font);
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
    content->setData(data);
    column->addWidget(content, 1);
    window->resize(820, 1280);
    window->setAutoFillBackground(true);
    window->show();
    QCoreApplication::processEvents();
    content->bodyView()->banner()->setExpanded(true);
    content->setHeaderExpanded(true);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QString path = out + QStringLiteral("/mail-detail-%1.png").arg(suffix);
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}
