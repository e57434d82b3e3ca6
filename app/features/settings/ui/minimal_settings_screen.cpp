/*
 * Switches between a list of the stored instances and a page for adding one, as two pages of a
 * stacked layout. The constructor creates the fixed widgets without their texts; refresh() reads
 * the profiles, sets the texts, picks the page and rebuilds the rows. It runs on each show, on a
 * provider change and when showAddInstance() sets or clears _userAdding.
 */
#include "features/settings/ui/minimal_settings_screen.h"

#include "core/ui/app_bar.h"
#include "core/ui/page_column.h"
#include "core/util/url_utils.h"
#include "data/models/profile.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/ui/add_instance_section.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/profile_providers.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

MinimalSettingsScreen::MinimalSettingsScreen(ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("settingsScreen"));
    setAutoFillBackground(true);
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _bar = new AppBar(QString(), this);
    outer->addWidget(_bar);
    auto *holder = new QWidget(this);
    _pages = new QStackedLayout(holder);
    outer->addWidget(holder, 1);

    _listPage = new QWidget(holder);
    auto *layout = buildCentredColumn(_listPage, 760, false, 16);
    QWidget *column = layout->parentWidget();
    // The rows get a holder of their own so refresh() can empty them without touching the button
    // and the note below.
    auto *rowsHolder = new QWidget(column);
    _rows = new QVBoxLayout(rowsHolder);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    layout->addWidget(rowsHolder);
    layout->addSpacing(12);
    _addButton = makeButton(ButtonVariant::tonal, QString(), QStringLiteral("add"), column);
    _addButton->setObjectName(QStringLiteral("settings-add-instance"));
    connect(_addButton, &QPushButton::clicked, this, [this] { showAddInstance(true); });
    layout->addWidget(_addButton, 0, Qt::AlignLeft);
    layout->addSpacing(16);
    // Stays empty until the first refresh(), because the language is looked up there.
    _noteHolder = new QVBoxLayout();
    layout->addLayout(_noteHolder);
    _pages->addWidget(_listPage);
}

void MinimalSettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void MinimalSettingsScreen::showAddInstance(bool adding)
{
    _userAdding = adding;
    refresh();
}

void MinimalSettingsScreen::refresh()
{
    if (!ProviderScope::of(this))
        return;
    QList<Profile> profiles;
    bool loaded = false;
    try {
        const auto value = _watcher->watch(profilesProvider);
        loaded = value.hasValue();
        if (loaded)
            profiles = *value.valueOrNull();
    } catch (...) {
        // A failed read leaves loaded false, so the list page appears without instances. It is not
        // mistaken for having none, which would open the add page.
        DebugLog::write(QStringLiteral("设置页读不到实例：") + describeCurrentError());
    }
    const bool zh = localizationsOf(this).isChinese();
    _bar->setTitle(zh ? QStringLiteral("设置") : QStringLiteral("Settings"));
    _addButton->setText(zh ? QStringLiteral("添加实例") : QStringLiteral("Add instance"));
    _addButton->setAccessibleName(_addButton->text());
    if (_noteHolder->isEmpty())
        _noteHolder->addWidget(new SettingsNote(
            zh ? QStringLiteral("外观、通知、轮询、写信、AI 等设置分类会在完整的设置页里出现在这里。")
               : QStringLiteral("Appearance, notifications, polling, compose, AI and the other settings categories will "
                                "appear here with the full settings screen."),
            QStringLiteral("info")));
    // An empty list counts only once it is loaded: while the profiles are still being read the
    // list page stays, and the add page does not flash up. With zero loaded profiles it opens even
    // though _userAdding is false.
    const bool adding = _userAdding || (loaded && profiles.isEmpty());
    if (adding) {
        // An existing section is reused, so a refresh during input does not discard what was
        // typed. Whether it offers a way back is decided at creation: with no profiles there is no
        // list to return to. Its other callback just clears _userAdding; the page itself changes
        // on the next refresh().
        if (!_adding) {
            const bool canGoBack = !profiles.isEmpty();
            _adding = new AddInstanceSection(canGoBack ? std::function<void()>([this] { showAddInstance(false); })
                                                       : std::function<void()>(),
                                             [this] { _userAdding = false; }, _nav, this);
            _pages->addWidget(_adding);
        }
        _pages->setCurrentWidget(_adding);
        return;
    }
    _pages->setCurrentWidget(_listPage);
    // The list page is made current first, so the section being retired is no longer the one on
    // display.
    if (_adding) {
        retireWidget(_adding);
        _adding = nullptr;
    }
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (item->widget())
            retireWidget(item->widget());
        delete item;
    }
    QList<QWidget *> tiles;
    for (const Profile &profile : profiles) {
        // Both conditions must hold: a profile that is logged in but flagged with needsLogin reads
        // "Needs sign-in". The button is added in either case.
        const QString state = profile.isLoggedIn() && !profile.needsLogin
                                  ? (zh ? QStringLiteral("已登录 %1").arg(profile.email)
                                        : QStringLiteral("Signed in as %1").arg(profile.email))
                                  : (zh ? QStringLiteral("需要登录") : QStringLiteral("Needs sign-in"));
        auto *signIn = makeButton(ButtonVariant::text, zh ? QStringLiteral("登录") : QStringLiteral("Sign in"),
                                  QStringLiteral("login"));
        signIn->setObjectName(QStringLiteral("settings-sign-in-") + profile.id);
        const QString target = QStringLiteral("/login/") + profile.id + QStringLiteral("?next=settings");
        // The navigation object and the target are captured by value, since the loop variables are
        // gone when the button is clicked.
        connect(signIn, &QPushButton::clicked, this, [nav = _nav, target] { nav.goTo(target); });
        tiles.append(new SettingsTile(profile.displayName() + QStringLiteral("  ·  ") + UrlUtils::hostRoot(profile.baseUrl),
                                      QStringLiteral("dns"), state, signIn));
    }
    _rows->addWidget(new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("实例") : QStringLiteral("Instances"),
                                                           QStringLiteral("dns"), QString(), nullptr},
                                       tiles));
}
