/*
 * Draws the suggestion panel twice, docked under a mail and as a narrow page of its own. It works
 * without a ScreenWorld: the mail row and a finished suggestion are made by hand, and panel()
 * hands them to the view as its initial snapshot, so there is a result to show from the start.
 * Both windows are laid out here with plain Qt layouts, shown, given a few rounds of event
 * processing and then grabbed.
 */
#include "suggest_screens.h"

#include "screen_world.h"

#include "core/theme/instance_colors.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/suggest/ui/suggest_view.h"
#include "l10n/ui/localizations_of.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

// Builds the one mail that both pictures and the snapshot share. Its date is fixed and not taken
// from the clock, so the pictures do not change from day to day.
MailRow demoMail()
{
    MailRow row;
    row.profileId = QStringLiteral("demo");
    row.emailId = 5120;
    row.subject = QStringLiteral("Q1 roadmap review · 第一季度路线图评审");
    row.name = QStringLiteral("Chen Yu");
    row.sendEmail = QStringLiteral("chen.yu@northwind.example");
    row.toEmail = QStringLiteral("me@tavrin.example");
    row.toName = QStringLiteral("Me");
    row.createTime = QDateTime(QDate(2026, 12, 14), QTime(8, 5), Qt::UTC);
    // The row is flagged as holding its full body, and the whole text is set right below, so flag
    // and content must stay together.
    row.hasFullBody = true;
    row.content = QStringLiteral(
        "<p>Hi,</p><p>Before Thursday's review, could you send me your comments on the attached roadmap draft? "
        "I'd especially like your view on moving the offline search to Q2.</p>"
        "<p>If Thursday 15:00 doesn't work for you, suggest another slot.</p><p>Thanks,<br>Chen</p>");
    MailAttachment draft;
    draft.attId = 3;
    draft.filename = QStringLiteral("roadmap-q1-draft.pdf");
    // 312 × 1024 = 319488 bytes, so a display in units of 1024 gives an even 312.
    draft.size = 312 * 1024;
    row.attList = {draft};
    return row;
}

// Makes a snapshot of a suggestion that has already arrived. The input is built from the same row
// the panel shows, so result and mail belong together.
std::shared_ptr<const SuggestSnapshot> demoSnapshot(const MailRow &row)
{
    Suggestion suggestion;
    suggestion.summary = QStringLiteral("陈宇希望你在周四评审前对路线图草案给出意见，尤其是把离线搜索挪到第二季度这一点。");
    suggestion.points = {QStringLiteral("截止：周四 15:00 评审之前"), QStringLiteral("重点：离线搜索是否挪到 Q2"),
                         QStringLiteral("时间不合适可以另约")};
    // Just the reply choice carries a prepared text. The reminder and the star leave it empty and
    // give a reason alone.
    suggestion.choices = {
        {MailAction::reply, QStringLiteral("对方在等你的意见，回一封确认时间并附上看法"),
         QStringLiteral("陈宇你好，周四 15:00 可以。"), {}},
        {MailAction::remind, QStringLiteral("如果今天来不及看完，周三提醒自己"), {}, {}},
        {MailAction::star, QStringLiteral("评审前还要再看"), {}, {}},
    };
    auto snapshot = std::make_shared<SuggestSnapshot>();
    // Wrapped as a successful parse result, so the view takes the path for a finished answer.
    snapshot->result = SuggestionParseResult::parsed(suggestion);
    snapshot->input = SuggestInput::build(row);
    return snapshot;
}

// One flag switches between the two forms. With `page` false the panel shows its title and gets a
// close handler; with `page` true it fills the page and leaves title and closing to the bar around
// it.
SuggestView *panel(const MailRow &row, bool page)
{
    SuggestView::Config config;
    config.mail = row;
    config.showTitle = !page;
    config.fullPage = page;
    // An empty function and a handler that does nothing are different values: the view can test
    // the first as absent, while the second counts as a handler even though calling it has no
    // effect.
    config.onClose = page ? std::function<void()>() : [] {};
    config.initialSnapshot = demoSnapshot(row);
    return new SuggestView(std::move(config));
}

} // namespace

bool saveSuggestScreens(const QString &out, const QString &suffix)
{
    const MailRow row = demoMail();
    bool ok = true;
    {
        auto window = std::make_unique<QWidget>();
        // The language is set on the window before any content is created. This picture uses
        // Chinese, the page below English.
        setActiveLanguage(window.get(), QStringLiteral("zh"));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *title = new QLabel(row.subject);
        QFont font = title->font();
        font.setPixelSize(16);
        title->setFont(font);
        // With the Ignored policy the layout disregards the label's width hint, so a long subject
        // is cut to the room left beside the icons and cannot widen the window.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(new PaneHeader(title, {barIcon(QStringLiteral("reply")), barIcon(QStringLiteral("reply_all")),
                                                 barIcon(QStringLiteral("forward")), barIcon(QStringLiteral("auto_awesome")),
                                                 barIcon(QStringLiteral("star_border")), barIcon(QStringLiteral("more_vert"))}));
        auto *content = new MailDetailContent({});
        MailDetailContent::Data data;
        data.row = row;
        data.attachments = row.attList;
        data.accent = InstanceColors::at(4);
        content->setData(data);
        // The stretch of 1 gives the mail all height that header, line and dock leave over. With
        // the dock fixed at 330 of 860, header, line and mail share 530.
        column->addWidget(content, 1);
        auto *border = new QFrame;
        border->setFrameShape(QFrame::HLine);
        KitTheme::bindColor(border, ColorRole::outlineVariant);
        column->addWidget(border);
        auto *dock = new QWidget;
        auto *dockLayout = new QVBoxLayout(dock);
        dockLayout->setContentsMargins(16, 10, 12, 10);
        dockLayout->addWidget(panel(row, false));
        dock->setFixedHeight(330);
        column->addWidget(dock);
        window->resize(900, 860);
        window->setAutoFillBackground(true);
        window->show();
        // There is no scope to settle here, so the event queue is run instead. One round can post
        // further layout and paint events, hence several rounds before the grab.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        ok &= grabTo(window.get(), out + QStringLiteral("/ai-suggest-dock-%1.png").arg(suffix));
    }
    {
        auto window = std::make_unique<QWidget>();
        setActiveLanguage(window.get(), QStringLiteral("en"));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *bar = new QWidget;
        bar->setFixedHeight(56);
        auto *barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(4, 0, 12, 0);
        barLayout->addWidget(barIcon(QStringLiteral("arrow_back")));
        // The bar supplies the title on this page, which is why panel() is called with `page` true
        // and hides its own.
        barLayout->addWidget(new AiPanelHeader(QStringLiteral("AI suggestions"), std::nullopt), 1);
        column->addWidget(bar);
        auto *body = new QWidget;
        auto *bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(16, 8, 16, 16);
        bodyLayout->addWidget(panel(row, true));
        column->addWidget(body, 1);
        window->resize(420, 760);
        window->setAutoFillBackground(true);
        window->show();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        ok &= grabTo(window.get(), out + QStringLiteral("/ai-suggest-page-%1.png").arg(suffix));
    }
    return ok;
}
