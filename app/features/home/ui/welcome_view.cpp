/*
 * Builds the page shown before any instance exists: a headline, a button leading to the settings,
 * buttons contributed by extensions, and a list of feature cards. The constructor only names the
 * widget, and the first show event calls build(), which picks Chinese or English once and adds
 * everything from top to bottom. _add doubles as the sign that the page has been built.
 */
#include "features/home/ui/welcome_view.h"

#include "core/ui/app_bar.h"
#include "core/ui/page_column.h"
#include "core/version/app_brand.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Shared by the page's own text lines: wraps them and binds their colour to a theme role. A weight
// of -1 is handed on when the caller names none.
QLabel *text(const QString &value, QWidget *parent, TextStyle style, ColorRole role, int weight = -1)
{
    auto *label = plainLabel(value, parent);
    label->setWordWrap(true);
    applyTextStyle(label, style, weight);
    KitTheme::bindColor(label, role);
    return label;
}
} // namespace

WelcomeView::WelcomeView(ScreenNavigation navigation, QWidget *parent) : QWidget(parent), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("welcomeView"));
    setAutoFillBackground(true);
}

void WelcomeView::showEvent(QShowEvent *event)
{
    // Show events repeat whenever the view is shown again, for example after the home screen
    // switched away from it. Without this test each one would add a second set of widgets.
    if (!_add)
        build();
    QWidget::showEvent(event);
}

void WelcomeView::build()
{
    const bool zh = localizationsOf(this).isChinese();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new AppBar(AppBrand::displayName(), this));
    auto *page = new QWidget(this);
    outer->addWidget(page, 1);
    auto *layout = buildCentredColumn(page, 560, false, 24);
    // The layout's parent widget is the column, and the widgets below are created with it as
    // parent so that they belong to the same page.
    QWidget *column = layout->parentWidget();

    QFrame *tile = makeCard(column, QStringLiteral("welcomeTile"), ColorRole::primaryContainer);
    tile->setFixedSize(72, 72);
    // The card's own margins are removed so that the 36 pixel icon has the whole 72 pixel square
    // to be centred in.
    tile->layout()->setContentsMargins(0, 0, 0, 0);
    tile->layout()->addWidget(new IconView(QStringLiteral("mark_email_unread"), 36, ColorRole::onPrimaryContainer, tile));
    tile->layout()->setAlignment(Qt::AlignCenter);
    layout->addWidget(tile, 0, Qt::AlignLeft);
    layout->addSpacing(20);
    layout->addWidget(text(zh ? QStringLiteral("把邮箱装进一个 App") : QStringLiteral("All your mailboxes in one app"), column,
                           TextStyle::headlineSmall, ColorRole::onSurface, 700));
    layout->addSpacing(8);
    layout->addWidget(text(zh ? QStringLiteral("这台设备还没有接入邮件服务器。添加一个实例之后，收件箱、写信和提醒都会出现在这里。")
                              : QStringLiteral("This device isn't connected to a mail server yet. Add an instance and your "
                                               "inbox, composer and reminders will show up here."),
                           column, TextStyle::bodyMedium, ColorRole::onSurfaceVariant));
    layout->addSpacing(20);
    _add = makeButton(ButtonVariant::filled, zh ? QStringLiteral("添加第一个实例") : QStringLiteral("Add your first instance"),
                      QStringLiteral("add"), column);
    _add->setObjectName(QStringLiteral("welcomeAdd"));
    _add->setMinimumHeight(44);
    // Using this as the context object disconnects the handler when the view is destroyed. The
    // navigation is copied to a local first, so the call does not depend on the member if going to
    // the settings destroys this view.
    connect(_add, &QPushButton::clicked, this, [this] {
        const ScreenNavigation nav = _nav;
        nav.goTo(Routes::settings);
    });
    layout->addWidget(_add);
    // Extensions can add their own buttons below the main one. The empty check comes before the
    // spacing, so a missing builder leaves no gap.
    for (const ViewBuilder &action : AppExtensionRegistry::instance().welcomeActions()) {
        if (!action)
            continue;
        layout->addSpacing(8);
        layout->addWidget(action(column));
    }
    layout->addSpacing(12);
    layout->addWidget(text(zh ? QStringLiteral("只需要一个服务器地址和一次登录；不接实例也能先看看这个 App 能做什么。")
                              : QStringLiteral("All it takes is a server address and one sign-in — you can also look around first."),
                           column, TextStyle::bodySmall, ColorRole::onSurfaceVariant));
    layout->addSpacing(28);
    layout->addWidget(text(zh ? QStringLiteral("接上之后") : QStringLiteral("Once you're connected"), column,
                           TextStyle::titleMedium, ColorRole::onSurface, 700));
    layout->addSpacing(12);

    // Holds plain pointers to string literals, which live as long as the program, so the static
    // table needs no QString objects. Both languages sit in one row, which keeps a title and its
    // text together when a card is edited.
    struct Feature {
        const char *icon, *zhTitle, *enTitle, *zhText, *enText;
    };
    static const Feature features[] = {
        {"all_inbox", "一个列表读所有邮箱", "Every mailbox in one list",
         "多台服务器、多个邮箱聚合成一个收件箱，未读一起数，星标与搜索也覆盖全部。",
         "Several servers and mailboxes merge into one inbox with a shared unread count; stars and search cover all of them."},
        {"edit_note", "写信、草稿与 AI 助手", "Writing, drafts and an AI assistant",
         "签名、常用语、发送延迟都在同一页；草稿留在本机，切走再回来还在。",
         "Signature, canned replies and send delay live on one page; drafts stay on this device and survive leaving the screen."},
        {"notifications_active", "新邮件提醒", "New-mail notifications",
         "后台推送与应用内提醒分开管：哪些邮箱提醒、什么时候提醒，由你定。",
         "Background push and in-app alerts are controlled separately: which mailboxes and when is up to you."},
        {"shield", "正文里的外联资源默认不加载", "Remote content in messages stays blocked",
         "远程图片不加载，发件人看不到你何时打开；需要时按域名放行，脚本永远不执行。",
         "No remote images load, so senders never learn when you opened a message. Allow domains when you want to; scripts "
         "never run."},
    };
    for (const Feature &f : features) {
        QFrame *card = makeCard(column, QStringLiteral("welcomeFeature"));
        auto *row = new QHBoxLayout();
        row->setSpacing(14);
        // Aligned to the top so that the icon stays beside the title when the text below it wraps
        // over several lines.
        row->addWidget(new IconView(QString::fromLatin1(f.icon), 24, ColorRole::primary, card), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        // Decoded as UTF-8 because the table holds Chinese text; the icon names above are plain
        // ASCII, for which Latin-1 is enough.
        texts->addWidget(text(QString::fromUtf8(zh ? f.zhTitle : f.enTitle), card, TextStyle::titleSmall, ColorRole::onSurface, 600));
        texts->addWidget(text(QString::fromUtf8(zh ? f.zhText : f.enText), card, TextStyle::bodySmall, ColorRole::onSurfaceVariant));
        // The stretch gives the texts all the width the icon leaves, which is what the word wrap
        // works with.
        row->addLayout(texts, 1);
        // QLayout itself has no addLayout(), hence the cast. It is not checked at run time, so it
        // relies on makeCard() giving its cards a QVBoxLayout; a change there has to be matched
        // here.
        static_cast<QVBoxLayout *>(card->layout())->addLayout(row);
        layout->addWidget(card);
        // Added after each card, so the last one also keeps 10 pixels below it.
        layout->addSpacing(10);
    }
}
