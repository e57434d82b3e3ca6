/*
 * Shows either the welcome view or a menu made of destination tiles and the mailbox tree, as two
 * pages of one stacked layout. The constructor builds the fixed frame, and refresh() fills it from
 * the providers when the screen is shown, resized or notified by the watcher. To avoid needless
 * rebuilding, refresh() joins the values the content depends on into a key and replaces the
 * content only when that key changes. Tile taps go through openHomeEntry() with push on.
 */
#include "features/home/ui/home_menu_screen.h"

#include "core/ui/app_bar.h"
#include "core/ui/page_column.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/home/home_entries.h"
#include "features/shell/app_router.h"
#include "features/shell/shell_rules.h"
#include "features/home/ui/welcome_view.h"
#include "features/shell/ui/sidebar_counts.h"
#include "features/shell/ui/sidebar_mailbox_tree.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// One destination: its icon (with the count's badge) above its label.
class EntryTile : public QWidget {
public:
    EntryTile(QWidget *icon, const QString &label, bool enabled, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap)), _enabled(enabled)
    {
        setAccessibleName(label);
        // A disabled tile takes no focus, so keyboard navigation skips it; the handlers below test
        // _enabled as well.
        setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
        if (enabled)
            setCursor(Qt::PointingHandCursor);
        setMinimumHeight(84);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(4, 12, 4, 8);
        column->setSpacing(6);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto *text = plainLabel(label, this);
        text->setAlignment(Qt::AlignHCenter);
        text->setWordWrap(true);
        // Limits the wrapped label to about two lines: with a font height of 16 the maximum is 2 *
        // 16 + 4 = 36 pixels.
        text->setMaximumHeight(2 * text->fontMetrics().height() + 4);
        applyTextStyle(text, TextStyle::labelMedium);
        KitTheme::bindColor(text, ColorRole::onSurface);
        column->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(KitTheme::theme().color(ColorRole::surfaceContainerLow));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (_enabled && event->button() == Qt::LeftButton && _onTap)
            _onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Keys the tile does not use go to the base class, which lets them travel on to the parent
        // widgets.
        if (_enabled && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && _onTap)
            _onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onTap;
    bool _enabled;
};

// The outbox tile's icon: a badge with the plain count, also 0.
QWidget *outboxIcon(const QString &icon, int count)
{
    auto *box = new QWidget();
    box->setFixedSize(40, 32);
    auto *view = new IconView(icon, 28, ColorRole::primary, box);
    view->move(6, 2);
    auto *badge = plainLabel(QString::number(count), box);
    badge->setObjectName(QStringLiteral("outboxBadge"));
    badge->setAlignment(Qt::AlignCenter);
    applyTextStyle(badge, TextStyle::labelSmall, 700);
    KitTheme::watch(badge, [badge](const ThemeData &t) {
        badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; padding: 0 4px;")
                                 .arg(cssColor(t.color(ColorRole::secondary)), cssColor(t.color(ColorRole::onSecondary))));
    });
    // The badge must have its final size before it is placed, because its right edge is aligned
    // with the 40 pixel box: a width of 16 puts it at x = 24. A longer number therefore grows to
    // the left, over the icon.
    badge->adjustSize();
    badge->move(40 - badge->width(), 0);
    return box;
}

} // namespace

HomeMenuScreen::HomeMenuScreen(ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("homeMenuScreen"));
    setAutoFillBackground(true);
    // The watcher calls refresh() when a watched provider changes; the providers themselves are
    // first read in refresh(), not here.
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    _pages = new QStackedLayout(this);
    _welcome = new WelcomeView(_nav, this);
    _pages->addWidget(_welcome);
    _menu = new QWidget(this);
    auto *outer = new QVBoxLayout(_menu);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _bar = new AppBar(QString(), _menu);
    // Shell actions are created once, with the bar as their parent, and are not part of the
    // content that refresh() replaces. Empty builders are skipped.
    for (const ViewBuilder &action : AppExtensionRegistry::instance().shellActions())
        if (action)
            _bar->addAction(action(_bar));
    outer->addWidget(_bar);
    auto *page = new QWidget(_menu);
    outer->addWidget(page, 1);
    _body = buildCentredColumn(page, 100000, false, 12);
    _pages->addWidget(_menu);
}

bool HomeMenuScreen::showsWelcome() const
{
    return _pages->currentWidget() == _welcome;
}

QString HomeMenuScreen::tileBadge(const QString &entryId) const
{
    return _badges.value(entryId);
}

void HomeMenuScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first fill happens here, since the constructor does not call refresh() and the widget
    // may not have its provider scope at that point.
    refresh();
}

void HomeMenuScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Called for each size change, but the key holds the width in steps of 40 pixels, so most
    // small changes end at the key check: 360 to 399 all give 9, and 400 gives 10.
    refresh();
}

void HomeMenuScreen::refresh()
{
    // Without a provider scope there is nothing to read, so the screen stays as it is until a
    // later show or resize.
    if (!ProviderScope::of(this))
        return;
    // These defaults are what remains if a read throws. Values read before the failure are kept
    // and the later ones stay false, empty or 0, so the page is still drawn.
    bool noInstances = false;
    QList<Profile> signedIn;
    int unread = 0, outbox = 0, drafts = 0;
    try {
        noInstances = _watcher->watch(noInstancesProvider);
        signedIn = _watcher->watch(activeProfilesProvider);
        unread = _watcher->watch(totalUnreadProvider);
        outbox = _watcher->watch(outboxPendingCountProvider);
        drafts = _watcher->watch(draftCountProvider);
    } catch (...) {
        DebugLog::write(QStringLiteral("首页读不到状态：") + describeCurrentError());
    }
    // Returns before the key is touched, so menu content built earlier stays in place behind the
    // welcome view.
    if (noInstances) {
        _pages->setCurrentWidget(_welcome);
        return;
    }
    _pages->setCurrentWidget(_menu);
    const bool zh = localizationsOf(this).isChinese();
    // Title and subtitle are set before the key check and so are updated on each pass that reaches
    // the menu.
    _bar->setTitle(zh ? QStringLiteral("邮件") : QStringLiteral("Mail"));
    _bar->setSubtitle(signedInInstancesText(signedIn.size(), zh));
    const QString location = _nav.currentLocation();
    const int columns = 4;
    // Anything the content below depends on has to be in this key, or a change to it will not be
    // drawn. With one instance, 5 unread, an empty outbox and 2 drafts, a 360 pixel wide Chinese
    // page at "/home" gives "/home|1|5|0|2|zh|9".
    const QString key = QStringList{location, QString::number(signedIn.size()), QString::number(unread),
                                    QString::number(outbox), QString::number(drafts), zh ? "zh" : "en",
                                    QString::number(width() / 40)}
                            .join(QLatin1Char('|'));
    if (_content && key == _key)
        return;
    _key = key;
    if (_content)
        retireWidget(_content);
    // The tree belonged to the content just retired. Clearing the pointer keeps tree() from
    // returning the old one, and it stays null when no instance is signed in.
    _tree = nullptr;
    _content = new QWidget(_body->parentWidget());
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _body->addWidget(_content);

    _tilesEnabled = !signedIn.isEmpty();
    _badges.clear();
    auto *grid = new QGridLayout();
    grid->setSpacing(6);
    const AppLocalizations &l10n = localizationsOf(this);
    const QList<HomeEntry> &entries = HomeEntries::all();
    for (int i = 0; i < entries.size(); ++i) {
        const HomeEntry &entry = entries[i];
        // Left empty, the count means a plain icon. Drafts get one only when there are any, while
        // unread and inbox pass even 0 on to BadgedIcon, which decides the badge text.
        std::optional<int> count;
        if (entry.id == HomeEntries::unread().id || entry.id == HomeEntries::inbox().id)
            count = unread;
        else if (entry.id == HomeEntries::outbox().id)
            count = outbox;
        else if (entry.id == HomeEntries::drafts().id && drafts != 0)
            count = drafts;
        QWidget *icon;
        // Tested before the general count case because the outbox shows its number even at 0.
        if (entry.id == HomeEntries::outbox().id) {
            icon = outboxIcon(entry.icon, outbox);
            _badges.insert(entry.id, QString::number(outbox));
        } else if (count) {
            auto *badged = new BadgedIcon(entry.icon, *count, ThemeColor(ColorRole::primary), 28);
            _badges.insert(entry.id, badged->badgeText());
            icon = badged;
        } else {
            icon = new IconView(entry.icon, 28, ColorRole::primary);
        }
        ProviderScope *scope = ProviderScope::of(this);
        QPointer<HomeMenuScreen> self(this);
        // The handler keeps copies of the entry and the location, as it runs long after this loop.
        // The location is part of the key, so a refresh at another location builds new tiles with
        // the new value. Router and controller are looked up only at the tap.
        auto *tile = new EntryTile(icon, homeEntryLabel(entry, l10n), _tilesEnabled,
                                   [self, entry, location] {
                                       ProviderScope *s = ProviderScope::of(self);
                                       if (!s)
                                           return;
                                       const auto router = s->read(routerProvider);
                                       const auto controller = s->read(syncControllerProvider.notifier);
                                       openHomeEntry(*router, [controller](std::optional<QString> id) {
                                           controller->setActiveProfile(id);
                                       }, entry, location, true);
                                   },
                                   _content);
        Q_UNUSED(scope);
        tile->setObjectName(QStringLiteral("home-tile-") + entry.id);
        // Fills row by row: with seven entries in four columns, index 3 ends the first row and
        // index 6 lands in row 1, column 2.
        grid->addWidget(tile, i / columns, i % columns);
    }
    // Equal stretch makes the columns share spare width evenly, whatever the length of their
    // labels.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    layout->addLayout(grid);

    if (!signedIn.isEmpty()) {
        auto *heading = plainLabel(zh ? QStringLiteral("邮箱") : QStringLiteral("Mailboxes"), _content);
        heading->setObjectName(QStringLiteral("homeMailboxesHeading"));
        applyTextStyle(heading, TextStyle::titleSmall, 700);
        KitTheme::bindColor(heading, ColorRole::onSurface);
        layout->addSpacing(8);
        layout->addWidget(heading);
        // Created with push on, like the tiles, so that back returns to this page.
        _tree = new SidebarMailboxTree(_nav, true, _content);
        _tree->setLocation(location);
        layout->addWidget(_tree);
    }
}
