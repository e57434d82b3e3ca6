/*
 * Shows the configured instances as a list of tiles, swaps in a form for adding one, and carries
 * out what the user picks on a tile. The first show creates a watcher whose ticks call refresh(),
 * which collects a look per profile and rebuilds the tiles only if a text signature of those looks
 * has changed. A tile knows only its profile id and reports action names such as "rename";
 * runAction() looks up the newest profile and starts the matching detached task. Tasks outlive the
 * call that starts them, so they guard the section with QPointer and take everything else by
 * value. The resulting changes come back to the list through the watched providers.
 */
#include "features/settings/ui/sections/instances_section.h"

#include "core/model/instance_capabilities.h"
#include "core/theme/instance_colors.h"
#include "core/ui/guarded_task.h"
#include "core/ui/list_page_helpers.h"
#include "core/ui/page_column.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/profile_repository.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/instance_actions.h"
#include "features/settings/ui/add_instance_section.h"
#include "instance/sync_scheduler.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "providers/ui/sync_overview_of.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A circle in the instance colour with the name's initial in white.
class InstanceAvatar : public QWidget {
public:
    // Colour and initial are fixed at construction; a changed name or colour gets a new avatar
    // when its tile is rebuilt.
    InstanceAvatar(const QColor &color, const QString &initial, QWidget *parent)
        : QWidget(parent), _color(color), _initial(initial)
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // No outline for the circle; the pen has to be set again before the text, since drawText
        // paints with the pen and would draw nothing without one.
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(rect());
        QFont font = textStyleFont(TextStyle::titleMedium);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, _initial);
    }

private:
    QColor _color;
    QString _initial;
};

// Chinese text uses corner brackets and English straight quotes, so callers pass true or false to
// match the sentence they are building.
QString quoted(const QString &name, bool zh)
{
    return zh ? QStringLiteral("「") + name + QStringLiteral("」") : QLatin1Char('"') + name + QLatin1Char('"');
}

// Quietly does nothing when the widget has no message area, so callers need not check for one.
void showMessage(QWidget *context, const QString &text)
{
    if (MessageArea *area = MessageArea::of(context))
        area->show(MessageBarRequest{text});
}

// Fills the labels that all confirmations of this section share; the caller supplies only the text
// and whether the action destroys something.
QuestionRequest question(const QString &text, bool zh, bool destructive)
{
    QuestionRequest request;
    request.text = text;
    request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    request.confirmLabel = zh ? QStringLiteral("确定") : QStringLiteral("Confirm");
    request.destructive = destructive;
    return request;
}
} // namespace

// ---- InstanceTile -------------------------------------------------------------------------------

InstanceTile::InstanceTile(const Look &look, std::function<void(const QString &)> onAction, QWidget *parent)
    : QWidget(parent), _id(look.profile.id), _onAction(std::move(onAction))
{
    // The whole tile acts as a button that opens the details, while the sign-in button and the
    // menu inside it report their own actions. The look is a snapshot: nothing here updates the
    // tile later, so a change on screen means a new tile.
    setObjectName(QStringLiteral("instance-tile-") + _id);
    setCursor(Qt::PointingHandCursor);
    // Strong focus accepts both Tab and clicks; without it keyPressEvent would not be reached from
    // the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    const bool zh = look.zh;
    const bool signedIn = look.profile.isLoggedIn();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(16);
    row->addWidget(new InstanceAvatar(InstanceColors::at(look.profile.colorIndex),
                                      InstanceColors::initial(look.profile.displayName()), this));
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    _title = plainLabel(look.profile.displayName(), this);
    applyTextStyle(_title, TextStyle::titleSmall);
    titleRow->addWidget(_title);
    if (look.current) {
        // Created only for the current instance, as the error mark below is only for a signed-out
        // one. A tile can carry both.
        _currentMark = new IconView(QStringLiteral("check_circle"), 16, ColorRole::primary, this);
        _currentMark->setObjectName(QStringLiteral("instance-current-mark"));
        titleRow->addWidget(_currentMark);
    }
    if (!signedIn) {
        _errorMark = new IconView(QStringLiteral("error_outline"), 16, ColorRole::error, this);
        _errorMark->setObjectName(QStringLiteral("instance-error-mark"));
        titleRow->addWidget(_errorMark);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    // Reads "status · subtitle", and turns to the error colour when signed out, in step with the
    // error mark beside the title.
    _subtitle = plainLabel(look.status + QStringLiteral(" · ") + look.profile.subtitle(), this);
    _subtitle->setObjectName(QStringLiteral("instance-status"));
    applyTextStyle(_subtitle, TextStyle::bodySmall);
    KitTheme::bindColor(_subtitle, signedIn ? ColorRole::onSurfaceVariant : ColorRole::error);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);

    if (!signedIn) {
        _signIn = makeButton(ButtonVariant::text, zh ? QStringLiteral("登录") : QStringLiteral("Sign in"), {}, this);
        _signIn->setObjectName(QStringLiteral("instance-sign-in"));
        // The button handles its own mouse release, so a click on it does not also reach the tile
        // and open the details.
        connect(_signIn, &QPushButton::clicked, this, [this] { _onAction(QStringLiteral("relogin")); });
        row->addWidget(_signIn);
    }
    auto *more = new IconButton(QStringLiteral("more_vert"), zh ? QStringLiteral("更多") : QStringLiteral("More"),
                                ColorRole::onSurfaceVariant, 20, this);
    more->setObjectName(QStringLiteral("instance-menu"));
    _menu = new QMenu(this);
    // Ties a menu entry to its action name twice: the lambda sends it to runAction(), and the
    // object name keeps it readable for menuActions(). A new entry also needs a branch in
    // runAction(), where an unknown name does nothing.
    const auto add = [this](const QString &text, const QString &action) {
        QAction *entry = _menu->addAction(text);
        entry->setObjectName(QStringLiteral("instance-menu-") + action);
        connect(entry, &QAction::triggered, this, [this, action] { _onAction(action); });
    };
    // The current instance has no entry to make it current, so its menu is one entry shorter.
    if (!look.current)
        add(zh ? QStringLiteral("设为当前实例") : QStringLiteral("Set as current"), QStringLiteral("activate"));
    add(zh ? QStringLiteral("登录") : QStringLiteral("Sign in"), QStringLiteral("relogin"));
    add(zh ? QStringLiteral("备注名") : QStringLiteral("Nickname"), QStringLiteral("rename"));
    add(zh ? QStringLiteral("清理这个实例的附件") : QStringLiteral("Clear this instance's attachments"),
        QStringLiteral("clear-attachments"));
    _menu->addSeparator();
    add(zh ? QStringLiteral("退出登录（保留服务器）") : QStringLiteral("Sign out (keep server)"), QStringLiteral("signout"));
    add(zh ? QStringLiteral("删除实例") : QStringLiteral("Remove instance"), QStringLiteral("delete"));
    // Opens at the button's lower left corner, given in screen coordinates as popup() expects.
    // Unlike exec(), popup() returns at once and starts no nested event loop.
    connect(more, &IconButton::clicked, this, [this, more] { _menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
    row->addWidget(more);
    setAccessibleName(look.profile.displayName());
}

QString InstanceTile::titleText() const
{
    return plainTextOf(_title);
}

QString InstanceTile::subtitleText() const
{
    return plainTextOf(_subtitle);
}

// Recovers the action names from the object names by cutting the prefix, so "instance-menu-rename"
// yields "rename". Separators are left out, and the order is that of the menu.
QStringList InstanceTile::menuActions() const
{
    QStringList actions;
    for (QAction *action : _menu->actions())
        if (!action->isSeparator())
            actions << action->objectName().mid(QStringLiteral("instance-menu-").size());
    return actions;
}

void InstanceTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release and only inside the tile, so a press can be called off by dragging away. The
    // callback runs before the base handler, which still needs this object, so a callback must not
    // delete the tile on the spot.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        _onAction(QStringLiteral("detail"));
    QWidget::mouseReleaseEvent(event);
}

void InstanceTile::keyPressEvent(QKeyEvent *event)
{
    // Return, the keypad's Enter and Space do the same as a click. They end here, while other keys
    // go on to the base class so that they can reach the parent widgets.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        _onAction(QStringLiteral("detail"));
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- InstancesSection ---------------------------------------------------------------------------

InstancesSection::InstancesSection(SettingsFrameCallbacks frame, ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _frame(std::move(frame)), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("instancesSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Holds the one group that refresh() replaces; the page around it stays the same throughout.
    auto *groupHolder = new QWidget();
    _groupHolder = new QVBoxLayout(groupHolder);
    _groupHolder->setContentsMargins(0, 0, 0, 0);
    _listPage = new SettingsPage({groupHolder}, QMargins(0, 8, 0, 40), 760, this);
    layout->addWidget(_listPage);
}

void InstancesSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A scope can be found only once the widget sits in a tree that has one, which the constructor
    // cannot count on. If there is none yet, the next show tries again; once the watcher exists,
    // later shows skip this.
    if (!_watcher && ProviderScope::of(this)) {
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
        refresh();
    }
}

void InstancesSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The language is part of the signature in refresh(), so switching between Chinese and English
    // rebuilds the rows even though no profile has changed.
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

void InstancesSection::setAdding(bool adding)
{
    // Repeated calls with the same value do nothing, so a form that is already open keeps what has
    // been typed into it.
    if (adding == _adding)
        return;
    _adding = adding;
    if (adding) {
        QPointer<InstancesSection> self(this);
        // The callbacks are copied into the lambdas, so the form does not reach back into the
        // section to call them. Either may be empty, hence the tests before the calls.
        _addPage = new AddInstanceSection(
            [back = _frame.back] {
                if (back)
                    back();
            },
            [done = _frame.addDone] {
                if (done)
                    done();
            },
            _nav, this);
        // Form and list share one layout, so hiding the list leaves its space to the form.
        layout()->addWidget(_addPage);
        _listPage->hide();
        _addPage->show();
    } else {
        // Reopening the page starts empty.
        if (_addPage)
            retireWidget(_addPage);
        _addPage = nullptr;
        _listPage->show();
    }
}

// Leaves out tiles that have been destroyed since the last refresh, so callers get only live
// pointers.
QList<InstanceTile *> InstancesSection::tiles() const
{
    QList<InstanceTile *> shown;
    for (const QPointer<InstanceTile> &tile : _tiles)
        if (tile)
            shown.append(tile);
    return shown;
}

InstanceTile *InstancesSection::tileOf(const QString &profileId) const
{
    for (InstanceTile *tile : tiles())
        if (tile->profileId() == profileId)
            return tile;
    return nullptr;
}

// Runs on each watcher tick, on a language change and on first show. It always renews the stored
// profiles, but touches the widgets only when the signature differs. Before the watcher exists it
// does nothing.
void InstancesSection::refresh()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    QList<Profile> profiles;
    std::optional<QString> currentId;
    // A failure is logged and the list goes on with what was read so far. If only the current id
    // fails, the profiles still appear, with none of them marked current.
    try {
        profiles = _watcher->watch(profilesProvider).valueOr({});
        currentId = _watcher->watch(currentProfileIdProvider);
    } catch (...) {
        DebugLog::write(QStringLiteral("设置页读不到实例：") + describeCurrentError());
    }
    const Clock &clock = *_watcher->scope().read(syncClockProvider);
    QList<InstanceTile::Look> looks;
    // Never empty, even without profiles, so the first refresh differs from an unset signature and
    // the add row gets built.
    QString signature = zh ? QStringLiteral("zh") : QStringLiteral("en");
    // Refilled before the signature is compared, so runAction() finds the newest profile even when
    // the visible rows are left alone.
    _profiles.clear();
    for (const Profile &profile : profiles) {
        InstanceTile::Look look;
        look.profile = profile;
        // Comparing an optional with an id gives false when there is no current instance, so no
        // separate test is needed.
        look.current = currentId == profile.id;
        look.status = instanceStatusText(profile, syncOverviewOfWidget(*_watcher, profile.id), zh, clock);
        look.zh = zh;
        // Capabilities are watched so the details sheet reads them fresh.
        try {
            _watcher->watch(capabilitiesProvider(profile.id));
        } catch (...) {
        }
        looks.append(look);
        _profiles.insert(profile.id, profile);
        // For id p1, name Work, subtitle mail, colour 2, current, signed in and status OK, this
        // gives "en|p1;Work;mail;2;csOK". Whatever a tile displays has to be part of this string;
        // a value left out would stay stale on screen until another one changes.
        signature += QLatin1Char('|') + profile.id + QLatin1Char(';') + profile.displayName() + QLatin1Char(';') +
                     profile.subtitle() + QLatin1Char(';') + QString::number(profile.colorIndex) + QLatin1Char(';') +
                     (look.current ? QLatin1Char('c') : QLatin1Char('-')) + (profile.isLoggedIn() ? QLatin1Char('s') : QLatin1Char('-')) +
                     look.status;
    }
    // Rows are rebuilt only when what they show changed, so an open menu survives other ticks.
    if (signature == _shownSignature)
        return;
    _shownSignature = signature;
    clearLayoutItems(_groupHolder);
    QList<QWidget *> rows;
    QPointer<InstancesSection> self(this);
    _tiles.clear();
    for (const InstanceTile::Look &look : looks) {
        // The tile's callback holds the id and not the profile, because runAction() looks the
        // profile up when the click comes. The guarded pointer covers a tile that outlives the
        // section.
        auto *tile = new InstanceTile(look, [self, id = look.profile.id](const QString &action) {
            if (self)
                self->runAction(id, action);
        });
        _tiles.append(tile);
        rows.append(tile);
    }
    // With no instances the add row is the only row, and its text asks for the first one.
    const QString addText = profiles.isEmpty() ? (zh ? QStringLiteral("添加第一个实例") : QStringLiteral("Add your first instance"))
                                               : (zh ? QStringLiteral("添加实例") : QStringLiteral("Add instance"));
    auto *addTile = new SettingsTile(addText, QStringLiteral("add"), {}, nullptr, [open = _frame.openAddInstance] {
        if (open)
            open();
    });
    addTile->setObjectName(QStringLiteral("instances-add"));
    _addTile = addTile;
    rows.append(addTile);
    _groupHolder->addWidget(new SettingsGroup(
        SettingsGroupHeader{zh ? QStringLiteral("实例") : QStringLiteral("Instances"), QStringLiteral("dns"), {}, nullptr}, rows));
}

// Turns an action name from a tile into work. It returns before the work is done: questions,
// storage and network run as detached tasks, and the list follows once the providers report the
// change.
void InstancesSection::runAction(const QString &profileId, const QString &action)
{
    // A menu may still be open while its instance is being removed, so an id that is no longer
    // known is ignored.
    if (!_watcher || !_profiles.contains(profileId))
        return;
    // A copy, since refresh() clears the map and would leave a reference into it dangling.
    const Profile profile = _profiles.value(profileId);
    const bool zh = localizationsOf(this).isChinese();
    const QString name = profile.displayName();
    ProviderScope &scope = _watcher->scope();
    const InstanceActionServices services = InstanceActionServices::of(scope);
    QPointer<InstancesSection> self(this);
    // The shared end for tasks that only need their failures logged; a null exception means
    // success and writes nothing.
    const auto report = [self](std::exception_ptr failure) {
        if (failure)
            DebugLog::write(QStringLiteral("实例操作失败：") + describeError(failure));
    };

    if (action == QLatin1String("activate")) {
        // The confirmation names the instance by the name it had at the click, and appears only
        // when the switch succeeded.
        startDetached(awaitForOwner(self.data(), activateInstance(services, profileId), [self, name, zh](std::exception_ptr failure) {
            if (!failure)
                showMessage(self, (zh ? QStringLiteral("已切换到 ") : QStringLiteral("Now showing ")) + name);
        }));
    } else if (action == QLatin1String("relogin")) {
        // Signing in is left to its own page. For id p1 the route is "/login/p1?next=settings".
        _nav.goTo(QStringLiteral("/login/") + profileId + QStringLiteral("?next=settings"));
    } else if (action == QLatin1String("rename")) {
        TextPromptRequest request;
        request.title = zh ? QStringLiteral("备注名") : QStringLiteral("Nickname");
        // The prompt starts with the name shown now, while the hint is the title given by the
        // server.
        request.initialText = name;
        request.hint = profile.serverTitle;
        request.saveLabel = zh ? QStringLiteral("保存") : QStringLiteral("Save");
        request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
        // Takes its state as parameters instead of captures: the lambda is gone when runAction()
        // returns, while the coroutine may still be waiting for the user's answer.
        auto renaming = [](QPointer<InstancesSection> owner, TextPromptRequest request, InstanceActionServices services,
                           QString id) -> QCoro::Task<void> {
            auto asking = TextDialog::ask(owner, request);
            const std::optional<QString> text = co_await asking;
            // No text means the prompt was left without saving. An empty text is an answer too and
            // is passed on to rename(); "  Work  " is stored as "Work".
            if (!text || !owner)
                co_return;
            auto storing = services.profiles->rename(id, text->trimmed());
            co_await storing;
        };
        startDetached(renaming(self, request, services, profileId), report);
    } else if (action == QLatin1String("clear-attachments")) {
        const QString text = zh ? QStringLiteral("删掉") + quoted(name, true) + QStringLiteral("已下载的全部附件？")
                                : QStringLiteral("Delete all attachments downloaded for ") + quoted(name, false) + QLatin1Char('?');
        // Two detached steps: the first waits for the answer, and the second starts only from the
        // confirm callback. Values are captured by copy because runAction() has long returned by
        // then.
        startDetached(confirmThen(self.data(), question(text, zh, true), [self, services, profileId, name, zh] {
            startDetached(awaitForOwner(self.data(), services.attachments->clearProfile(profileId),
                                        [self, name, zh](std::exception_ptr failure) {
                                            if (!failure)
                                                showMessage(self, zh ? QStringLiteral("已清理") + quoted(name, true) + QStringLiteral("的附件")
                                                                     : QStringLiteral("Cleared the attachments of ") + name);
                                        }));
        }));
    } else if (action == QLatin1String("signout")) {
        const QString text = zh ? QStringLiteral("退出") + quoted(name, true) + QStringLiteral("？未发送的草稿会保留。")
                                : QStringLiteral("Sign out of ") + quoted(name, false) +
                                      QStringLiteral("? Mail that has not been sent will be kept.");
        // The callback captures services and id but nothing of the section, so a confirmed
        // sign-out does not depend on this page staying open. Failures go to the log.
        startDetached(confirmThen(self.data(), question(text, zh, true), [services, profileId, report] {
            startDetached(signOutInstance(services, profileId), report);
        }));
    } else if (action == QLatin1String("delete")) {
        const QString text = zh ? QStringLiteral("删除") + quoted(name, true) + QStringLiteral("并清除它的本地缓存邮件？")
                                : QStringLiteral("Remove ") + quoted(name, false) + QStringLiteral(" and all of its cached mail?");
        // Built like the sign-out above. The row is not removed here; it goes when the profiles
        // change and refresh() rebuilds the list.
        startDetached(confirmThen(self.data(), question(text, zh, true), [services, profileId, report] {
            startDetached(removeInstance(services, profileId), report);
        }));
    } else if (action == QLatin1String("detail")) {
        // Not a menu entry: this name comes from a click on the tile or from its keys.
        showDetails(profile);
    }
}

// Builds a sheet from one snapshot of the profile and its capabilities; the values in it do not
// change while it is open. It needs the watcher, which runAction() has already checked.
void InstancesSection::showDetails(const Profile &profile)
{
    const bool zh = localizationsOf(this).isChinese();
    InstanceCapabilities capabilities;
    try {
        // Read once instead of watched, because refresh() already watches the same provider for
        // each profile. If the read fails, the rows come from default capabilities and the sheet
        // still opens.
        capabilities = _watcher->scope().read(capabilitiesProvider(profile.id)).valueOr(InstanceCapabilities());
    } catch (...) {
    }
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("instance-sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 8, 24, 24);
    layout->setSpacing(8);
    auto *title = plainLabel(profile.displayName(), content);
    applyTextStyle(title, TextStyle::titleLarge);
    layout->addWidget(title);
    auto *address = plainLabel(profile.baseUrl, content);
    address->setObjectName(QStringLiteral("instance-sheet-address"));
    // The address can be selected and copied, unlike the capability values below.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyTextStyle(address, TextStyle::bodySmall);
    KitTheme::bindColor(address, ColorRole::onSurfaceVariant);
    layout->addWidget(address);
    auto *heading = new QLabel(zh ? QStringLiteral("能力") : QStringLiteral("Capabilities"), content);
    applyTextStyle(heading, TextStyle::titleSmall);
    layout->addSpacing(8);
    layout->addWidget(heading);
    for (const auto &[label, state] : capabilities.toDiagnosticRows()) {
        auto *row = new QHBoxLayout();
        auto *l = plainLabel(label, content);
        // A fixed label width lines up the values, since each row is a layout of its own and not
        // part of a grid.
        l->setFixedWidth(110);
        applyTextStyle(l, TextStyle::bodySmall);
        KitTheme::bindColor(l, ColorRole::onSurfaceVariant);
        row->addWidget(l);
        auto *v = plainLabel(state, content);
        applyTextStyle(v, TextStyle::bodySmall);
        row->addWidget(v, 1);
        layout->addLayout(row);
    }
    layout->addSpacing(8);
    auto *sync = makeButton(ButtonVariant::outlined, zh ? QStringLiteral("立即同步") : QStringLiteral("Sync now"),
                            QStringLiteral("sync"), content);
    sync->setObjectName(QStringLiteral("instance-sheet-sync"));
    layout->addWidget(sync);
    // Guarded because the user may close the sheet while a sync is still running.
    QPointer<BottomSheet> sheet = BottomSheet::open(this, content);
    // The shared pointer is copied into the click handler and from there into the coroutine, so
    // the scheduler stays alive until the sync has finished.
    auto scheduler = _watcher->scope().read(syncSchedulerProvider);
    connect(sync, &QPushButton::clicked, content, [sheet, scheduler, id = profile.id] {
        // The sheet closes only after the sync has completed. If refreshNow() throws, the
        // dismissal is skipped, the sheet stays open for another try and the failure is logged.
        auto syncing = [](QPointer<BottomSheet> sheet, std::shared_ptr<SyncScheduler> scheduler, QString id) -> QCoro::Task<void> {
            auto asking = scheduler->refreshNow(id);
            co_await asking;
            if (sheet)
                sheet->dismiss();
        };
        startDetached(syncing(sheet, scheduler, id), [](std::exception_ptr failure) {
            DebugLog::write(QStringLiteral("立即同步失败：") + describeError(failure));
        });
    });
}
