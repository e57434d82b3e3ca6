/*
 * Builds the About page as a list of widgets and handles the clicks on them.
 * AboutSection::buildBlocks() reads the version, the update state and the stored promotion
 * dismissal, and makes new widgets from them on each call; UpdateStatusTile turns one
 * UpdateCheckState into a row with its buttons. Clicks go to the providers' notifiers or through
 * openAddress() to the opener, and the next buildBlocks() picks up the changed values. Handlers
 * and tasks can run long after the build, so they hold QPointers, and detached tasks report a
 * failure to aboutLogFailure().
 */
#include "features/settings/ui/sections/about_section.h"

#include "core/storage/prefs_store.h"
#include "core/update/update_manifest.h"
#include "core/version/app_brand.h"
#include "core/version/app_version_provider.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_section_header.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/about_values.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/settings_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Failure handler for the detached tasks below: a failed check or write leaves a line in the log
// and shows nothing on the page.
void aboutLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("关于页操作失败：") + describeError(failure));
}

// Returned without a parent, so the tile that receives it as trailing widget has to take it over.
// The text is selectable so that a version fact can be copied.
QLabel *trailingText(const QString &text)
{
    auto *label = plainLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextStyle(label, TextStyle::bodyMedium);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    return label;
}
} // namespace

// ---- UpdateStatusTile ---------------------------------------------------------------------------

UpdateStatusTile::UpdateStatusTile(const UpdateCheckState &state, bool zh, Actions actions, QWidget *parent) : QWidget(parent)
{
    // A tile is fixed once built: it has no setter for the state, so a new check status needs a
    // new tile, which buildBlocks() makes. The buttons are created without a parent and get one
    // when they are put into the tile or the layout.
    setObjectName(QStringLiteral("about-update-status"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QString icon = QStringLiteral("system_update");
    QString subtitle;
    QWidget *trailing = nullptr;
    // The callback is copied into the connection, because `actions` is a constructor parameter and
    // is gone by the time of a click. An empty callback is allowed; the click then does nothing.
    const auto textButton = [this, zh](const QString &en, const QString &cn, const std::function<void()> &run) {
        QPushButton *button = makeButton(ButtonVariant::text, zh ? cn : en);
        connect(button, &QPushButton::clicked, this, [run] {
            if (run)
                run();
        });
        return button;
    };
    // `checking` and `available` leave _check null: a running check offers no second one, and a
    // found release is answered by the buttons under the row. A status without a case of its own
    // takes the default, the plain invitation to check.
    switch (state.status) {
    case UpdateCheckStatus::checking:
        icon = QStringLiteral("hourglass_empty");
        _title = zh ? QStringLiteral("检查中…") : QStringLiteral("Checking…");
        trailing = new CircularProgress(20, 2);
        break;
    case UpdateCheckStatus::upToDate:
        icon = QStringLiteral("check_circle_outline");
        _title = zh ? QStringLiteral("已是最新版本") : QStringLiteral("You're up to date");
        trailing = _check = textButton(QStringLiteral("Check"), QStringLiteral("检查"), actions.check);
        break;
    case UpdateCheckStatus::available: {
        icon = QStringLiteral("new_releases");
        // `release` can be absent even in this state, so the version, the notes and the download
        // address each test it first.
        const QString display = state.release ? state.release->display() : QString();
        _title = zh ? QStringLiteral("发现新版本 ") + display : QStringLiteral("Version ") + display + QStringLiteral(" is available");
        if (state.release)
            subtitle = state.release->notes.trimmed();
        break;
    }
    case UpdateCheckStatus::failed:
        icon = QStringLiteral("error_outline");
        _title = zh ? QStringLiteral("检查失败") : QStringLiteral("Update check failed");
        subtitle = zh ? QStringLiteral("请检查网络连接后再试") : QStringLiteral("Check your network connection and try again");
        trailing = _check = textButton(QStringLiteral("Retry"), QStringLiteral("重试"), actions.check);
        break;
    default:
        _title = zh ? QStringLiteral("检查更新") : QStringLiteral("Check for updates");
        trailing = _check = textButton(QStringLiteral("Check"), QStringLiteral("检查"), actions.check);
        break;
    }
    // Names the button once for the three cases that made one; in the other two it is still null.
    if (_check)
        _check->setObjectName(QStringLiteral("about-update-check"));
    column->addWidget(new SettingsTile(_title, icon, subtitle, trailing));
    // For the other states the constructor ends here, so laterButton() and downloadButton() return
    // null and their callers have to test for it.
    if (state.status != UpdateCheckStatus::available)
        return;
    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(16, 0, 16, 12);
    buttons->addStretch(1);
    _later = textButton(QStringLiteral("Later"), QStringLiteral("稍后"), actions.later);
    _later->setObjectName(QStringLiteral("about-update-later"));
    buttons->addWidget(_later);
    // Only the address chosen for this platform (https only) is ever opened.
    if (const std::optional<QString> address = state.release ? selectDownloadUrl(*state.release) : std::nullopt) {
        buttons->addSpacing(8);
        _download = makeButton(ButtonVariant::tonal, zh ? QStringLiteral("下载") : QStringLiteral("Download"));
        _download->setObjectName(QStringLiteral("about-update-download"));
        // `address` exists only inside this if, so the handler keeps its own copy of the URL.
        connect(_download, &QPushButton::clicked, this, [run = actions.download, url = *address] {
            if (run)
                run(url);
        });
        buttons->addWidget(_download);
    }
    column->addLayout(buttons);
}

// ---- AboutSection -------------------------------------------------------------------------------

AboutSection::AboutSection(UrlOpener opener, PromoConfig promo, const AppExtensionRegistry *registry, QWidget *parent)
    : WatchedSection(QStringLiteral("aboutSection"), parent),
      _opener(std::move(opener)),
      _promo(std::move(promo)),
      _registry(registry ? registry : &AppExtensionRegistry::instance())
{
}

// Tries to open the address and reports a failure twice: the reason to the log, `notice` to the
// user. A missing opener, one that returns false and one that throws all count as failures; only
// an exception replaces the default reason.
void AboutSection::openAddress(const QString &address, const QString &logPrefix, const QString &notice)
{
    bool opened = false;
    QString why = QStringLiteral("系统没有打开");
    try {
        opened = _opener && _opener(QUrl(address));
    } catch (...) {
        why = describeCurrentError();
    }
    if (opened)
        return;
    DebugLog::write(logPrefix + address + QStringLiteral("：") + why);
    // Without a message area around the section, the log line above is the only report.
    if (MessageArea *area = MessageArea::of(this))
        area->show(MessageBarRequest{notice});
}

QWidget *AboutSection::promoCard(bool zh)
{
    // The trimmed address is also the card's identity: closing the card records this string, and
    // buildBlocks() compares the same trimmed form before it shows the card again.
    const QString address = _promo.url.trimmed();
    auto *card = new QFrame();
    card->setObjectName(QStringLiteral("about-promo"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the background and radius on the card itself; a declaration without a
    // selector would also reach the labels and buttons inside it.
    KitTheme::watch(card, [card](const ThemeData &c) {
        card->setStyleSheet(QStringLiteral("QFrame#about-promo { background: %1; border-radius: 14px; }")
                                .arg(cssColor(c.color(ColorRole::surfaceContainerLow))));
    });
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 8, 16);
    auto *top = new QHBoxLayout();
    auto *title = plainLabel(zh ? _promo.titleZh : _promo.titleEn, card);
    QFont font = textStyleFont(TextStyle::titleMedium);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    top->addWidget(title, 1);
    auto *close = new IconButton(QStringLiteral("close"), zh ? QStringLiteral("关闭") : QStringLiteral("Close"),
                                 ColorRole::onSurfaceVariant, 18, card);
    close->setObjectName(QStringLiteral("about-promo-dismiss"));
    top->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(top);
    auto *body = plainLabel(zh ? _promo.bodyZh : _promo.bodyEn, card);
    body->setObjectName(QStringLiteral("about-promo-body"));
    body->setWordWrap(true);
    body->setMaximumHeight(body->fontMetrics().lineSpacing() * 2 + 2);
    applyTextStyle(body, TextStyle::bodySmall);
    column->addWidget(body);
    auto *cta = makeButton(ButtonVariant::tonal, zh ? _promo.actionZh : _promo.actionEn, {}, card);
    cta->setObjectName(QStringLiteral("about-promo-cta"));
    column->addWidget(cta, 0, Qt::AlignLeft);
    // Both handlers below are connected with the card as context, not the section, so each one
    // checks that the section still exists before using it.
    QPointer<AboutSection> self(this);
    connect(cta, &QPushButton::clicked, card, [self, address, zh] {
        if (self)
            self->openAddress(address, QStringLiteral("打不开推广链接 "),
                              zh ? QStringLiteral("打不开这个链接") : QStringLiteral("Couldn't open the link"));
    });
    connect(close, &IconButton::clicked, card, [self, address, card] {
        if (!self)
            return;
        // Set before the stored dismissal is started, so a rebuild that comes before the write has
        // finished still leaves the card out. It also covers the case without a watcher, where
        // nothing is stored.
        self->_dismissedThisVisit = address;
        card->hide();
        if (self->watcher())
            startDetached(self->watcher()->scope().read(prefsStoreProvider)->dismissPromo(address), aboutLogFailure);
    });
    // The margins belong to an outer widget, so the 16 px beside and below the card stay free of
    // the card's background.
    auto *holder = new QWidget();
    auto *inset = new QVBoxLayout(holder);
    inset->setContentsMargins(16, 0, 16, 16);
    inset->addWidget(card);
    return holder;
}

// The order of `blocks` is the order handed to the caller. Values the page depends on are fetched
// with watch(); scope().read() serves for objects needed only at that moment.
QList<QWidget *> AboutSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const AppVersion version = watcher.watch(appVersionProvider);
    const std::shared_ptr<UpdateService> updates = watcher.watch(updateServiceProvider);
    const UpdateCheckState state = watcher.watch(updateCheckProvider);
    const bool autoCheck = watcher.watch(updateCheckEnabledProvider);
    // Only the subscription matters here: the store on the next line is read without watching it,
    // so this call is what links changed preferences to the page.
    watcher.watch(prefsRevisionProvider);
    const QString dismissed = watcher.scope().read(prefsStoreProvider)->promoDismissedUrl();
    // Handlers run after this method has returned, when the watcher may already be gone, so they
    // capture this guarded pointer and not the reference.
    QPointer<ProviderWatcher> w(&watcher);
    QList<QWidget *> blocks;

    auto *header = new QWidget();
    header->setObjectName(QStringLiteral("about-version"));
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 8, 20, 16);
    headerColumn->setSpacing(4);
    auto *name = plainLabel(AppBrand::windowName(*_registry), header);
    name->setObjectName(QStringLiteral("about-app-name"));
    QFont nameFont = textStyleFont(TextStyle::headlineSmall);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    headerColumn->addWidget(name);
    auto *line = plainLabel(AboutValues::versionLine(version, zh), header);
    line->setObjectName(QStringLiteral("about-version-line"));
    applyTextStyle(line, TextStyle::bodyMedium);
    KitTheme::bindColor(line, ColorRole::onSurfaceVariant);
    headerColumn->addWidget(line);
    blocks.append(header);

    // An entry may be an empty function or may return null; neither adds a block.
    for (const ViewBuilder &extra : _registry->aboutExtras())
        if (QWidget *view = extra ? extra(this) : nullptr)
            blocks.append(view);

    const QList<AboutValues::VersionRow> rows = AboutValues::versionRows(version, zh);
    // With an empty version string the whole group is left out, while the name and version line
    // above stay.
    if (!version.version().isEmpty()) {
        QList<QWidget *> tiles;
        for (const AboutValues::VersionRow &row : rows) {
            auto *tile = new SettingsTile(row.label, row.icon, {}, trailingText(row.value));
            tile->setObjectName(row.key);
            tiles.append(tile);
        }
        auto *group = new SettingsGroup(
            SettingsGroupHeader{zh ? QStringLiteral("版本信息") : QStringLiteral("Version"), QStringLiteral("tag"), {}, nullptr}, tiles);
        group->setObjectName(QStringLiteral("about-group-version"));
        blocks.append(group);
    }

    // Without a configured update service the group is dropped as a whole, including the switch
    // for automatic checks.
    if (updates && updates->isConfigured()) {
        QPointer<AboutSection> self(this);
        UpdateStatusTile::Actions actions;
        // The notifier is looked up at the time of the click and its task runs detached. Its
        // outcome comes back through the watched updateCheckProvider, not through this handler.
        actions.check = [w] {
            if (w)
                startDetached(w->scope().read(updateCheckProvider.notifier)->check(), aboutLogFailure);
        };
        actions.later = [w] {
            if (w)
                startDetached(w->scope().read(updateCheckProvider.notifier)->dismiss(), aboutLogFailure);
        };
        // The tile hands over the address it selected when it was built, so this handler doesn't
        // look at the update state again.
        actions.download = [self, zh](const QString &address) {
            if (self)
                self->openAddress(address, QStringLiteral("打不开更新下载地址 "),
                                  zh ? QStringLiteral("打不开下载页") : QStringLiteral("Could not open the download page"));
        };
        auto *status = new UpdateStatusTile(state, zh, actions);
        auto *autoRow = new SwitchRow(zh ? QStringLiteral("自动检查更新") : QStringLiteral("Check for updates automatically"),
                                      QStringLiteral("update"), {}, autoCheck, [w](bool on) {
                                          if (w)
                                              startDetached(w->scope().read(updateCheckEnabledProvider.notifier)->set(on), aboutLogFailure);
                                      });
        autoRow->setObjectName(QStringLiteral("about-auto-check"));
        auto *group = new SettingsGroup(
            SettingsGroupHeader{zh ? QStringLiteral("更新") : QStringLiteral("Updates"), QStringLiteral("system_update"), {}, nullptr},
            {status, autoRow});
        group->setObjectName(QStringLiteral("about-group-update"));
        blocks.append(group);
    }

    blocks.append(new SettingsSectionHeader(zh ? QStringLiteral("开源项目") : QStringLiteral("Open source"), QStringLiteral("code")));
    blocks.append(new SettingsHint(zh ? QStringLiteral("这个 App 是开源的，代码就在 GitHub 上。要是省了你的时间，去给项目点个 Star 吧。")
                                      : QStringLiteral("This app is open source — the code lives on GitHub. If it saves you time, "
                                                       "drop the project a star.")));
    QPointer<AboutSection> self(this);
    // Passes the section's own opener, so an opener given to the constructor receives this link as
    // well as the download and promotion links.
    auto *star = new GithubStarCard([self] {
        if (self)
            openGithubRepo(self, self->_opener);
    });
    auto *starHolder = new QWidget();
    auto *starInset = new QVBoxLayout(starHolder);
    starInset->setContentsMargins(16, 0, 16, 16);
    starInset->addWidget(star);
    blocks.append(starHolder);

    // The card needs a configuration visible in this language and an address closed neither in
    // this section's lifetime nor in the stored preferences. Closing one address therefore doesn't
    // hide a later promotion with another address.
    const QString promoUrl = _promo.url.trimmed();
    if (_promo.visibleFor(zh ? QStringLiteral("zh") : QStringLiteral("en")) && promoUrl != _dismissedThisVisit &&
        promoUrl != dismissed)
        blocks.append(promoCard(zh));
    return blocks;
}
