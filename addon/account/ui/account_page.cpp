/*
 * Shows the account in the settings and runs the requests behind it. The panel keeps its state in
 * members and draws it by throwing away its content and building it anew, so code here changes the
 * members first and calls rebuild() after. Requests are coroutines started from the first showing,
 * from clicks, from the store's change signal and from the application's return to the front; they
 * take a token from the store, call the service and put the answer into the members. Since the
 * panel can be destroyed while one of them waits, they look at a QPointer before touching it
 * again. Around the panel stand the page body, the page with its bar, the settings section and the
 * welcome button.
 */
#include "account/ui/account_page.h"

#include "ai/ui/ai_channel_views.h"

#include "account/account_copy.h"
#include "account/ui/sso_login_page.h"
#include "copy_for.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "ui/follow_language.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <typeinfo>

namespace tavrin {
namespace {

// The language is chosen at the moment of the call, so a text already set on a widget has to be
// fetched again after a change of language. The literals are UTF-8 and are decoded as that.
QString accountPageText(const char *english, const char *chinese)
{
    return copyFor(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

// One wording for the toasts about an ended session and for the tile shown once the user is signed
// out.
QString expiredText()
{
    return accountPageText("Your account session expired — sign in again", "账号登录已过期，请重新登录");
}

// Shown in the computer's own time zone: 23:30 UTC on 1 March reads as 07:30 on 2 March at UTC+8.
// A missing time gives the fallback.
QString formatTime(const std::optional<QDateTime> &time, const QString &fallback)
{
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : fallback;
}

// Names the exception's actual class, not the base it was caught as. The log gets this name alone
// and not what(), so no text carried by the exception ends up there. The spelling depends on the
// compiler.
QString typeName(const std::exception &error)
{
    return QString::fromLatin1(typeid(error).name());
}

} // namespace

// One context shared by the whole program and open to changes by its callers. A panel takes its
// context by value, so a change made here reaches the panels built later, not those already open.
AccountPanelContext &AccountPanelContext::defaults()
{
    static AccountPanelContext context;
    return context;
}

// Sets up the state, the listeners and the first drawing. Nothing is requested here; that waits
// for showEvent().
AccountPanel::AccountPanel(AccountPanelContext context, QWidget *parent) : QWidget(parent), _context(std::move(context))
{
    setObjectName(QStringLiteral("account-panel"));
    if (!_context.store)
        _context.store = &AccountStore::instance();
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // A summary handed in stands for a finished first load: with _started set, showEvent() does
    // not run init(), so the own device id has to come from the context as well.
    if (_context.summary) {
        _summary = _context.summary;
        _devices = _context.summary->effectiveLoginDevices();
        _ownDeviceId = _context.ownDeviceId;
        _started = true;
    }
    connect(_context.store, &AccountStore::changed, this, &AccountPanel::onStoreChanged);
    if (_context.resumed) {
        // The listener is a plain callback and not a Qt connection, so it has to find out for
        // itself whether the panel still exists. Coming back to the front while a load runs starts
        // no second one.
        QPointer<AccountPanel> self(this);
        _resume = _context.resumed->listen([self](const int &) {
            if (self && self->_context.store->isSignedIn() && !self->_loading)
                startDetached(self->refreshAll(), [](std::exception_ptr) {});
        });
    } else {
        DebugLog::write(QStringLiteral("账号页没有前台恢复的监听，只在打开和手动刷新时读取"));
    }
    followLanguage(this, [this] { rebuild(); });
    rebuild();
}

AccountPanel::~AccountPanel() = default;

// Made at the first request and then kept for the panel's life. The context's factory goes first;
// without one, or when it gives null, the service address comes from the environment's
// configuration.
SsoApi &AccountPanel::api()
{
    if (!_api)
        _api = _context.api ? _context.api() : nullptr;
    if (!_api) {
        SsoApi::Options options;
        options.baseAddress = AddonServiceConfig::fromEnvironment().baseAddress;
        QPointer<AccountPanel> self(this);
        options.locale = [self] { return self ? QLocale() : QLocale(QLocale::Chinese); };
        _api = std::make_shared<SsoApi>(std::move(options));
    }
    return *_api;
}

// A widget is shown again each time its page comes back into view; _started lets only the first
// showing load. A panel that is built but never shown asks the service for nothing on this path.
void AccountPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_started)
        return;
    _started = true;
    startDetached(init(), [](std::exception_ptr) {});
}

// The order matters. Whether anyone is signed in is known only after the store has been restored,
// and the summary request carries this device's id, so the id is read before the summary is
// loaded.
QCoro::Task<void> AccountPanel::init()
{
    QPointer<AccountPanel> self(this);
    AccountStore *store = _context.store;
    if (!store->isRestored()) {
        auto restoring = store->restore();
        co_await std::move(restoring);
        if (!self)
            co_return;
        // Takes the "Reading the account…" tile away, also when the store turned out to hold no
        // session.
        rebuild();
    }
    try {
        auto reading = _context.identities.read();
        const auto identity = co_await std::move(reading);
        if (!self)
            co_return;
        _ownDeviceId = identity ? std::optional<QString>(identity->deviceId) : std::nullopt;
    } catch (const DeviceIdentityUnavailable &error) {
        // Not a reason to stop: without an own id the summary is still loaded, and isThisDevice()
        // goes by the service's mark alone.
        DebugLog::write(QStringLiteral("读取本机设备 id 失败（按「无当前设备」显示）：") + error.toString());
    }
    if (!self)
        co_return;
    if (store->isSignedIn()) {
        auto loading = loadSummary();
        co_await std::move(loading);
    }
}

// Follows the store for sign-in, sign-out and profile changes. Signing out drops everything read
// for the account, so the next one to sign in does not see the former one's devices or error.
// _ownDeviceId stays, because it belongs to the computer and not to the account.
void AccountPanel::onStoreChanged()
{
    if (!_context.store->isSignedIn()) {
        _summary.reset();
        _devices.reset();
        _failed = false;
        _errorText.reset();
        rebuild();
        return;
    }
    rebuild();
    // Loads only when nothing is held yet. A change signalled after the summary has arrived, such
    // as a new profile name, costs a redraw and no request.
    if (!_summary && !_loading)
        startDetached(loadSummary(), [](std::exception_ptr) {});
}

// A full reload that keeps the old list on show while it runs. It does nothing when a load is
// already under way.
QCoro::Task<void> AccountPanel::refreshAll()
{
    if (_loading)
        co_return;
    QPointer<AccountPanel> self(this);
    // Set before the first wait, so a second click finds it and returns, and the rebuild below
    // draws the refresh button disabled. loadSummary() does not test the flag itself, which is why
    // it still runs when called from here.
    _loading = true;
    _failed = false;
    _errorText.reset();
    rebuild();
    auto loading = loadSummary();
    co_await std::move(loading);
}

// Reads the account's summary with a fresh token and sorts the outcome into three: the data is
// shown, the session is ended, or the retry row appears. The token request can end the session
// too, so a missing token has two meanings, told apart below.
QCoro::Task<void> AccountPanel::loadSummary()
{
    QPointer<AccountPanel> self(this);
    AccountStore *store = _context.store;
    // Remembered before the token is asked for, because that request can itself sign the account
    // out; afterwards the store could no longer tell whether there had been a session to lose.
    const bool wasSignedIn = store->isSignedIn();
    auto getting = store->accessToken();
    const auto token = co_await std::move(getting);
    if (!self)
        co_return;
    if (!token) {
        _loading = false;
        // Still signed in without a token means that the attempt failed and can be repeated, so
        // the retry row is shown. Signed out means there is nothing to retry.
        _failed = store->isSignedIn();
        rebuild();
        // The provider turned the session's refresh down: the account is gone, and the user
        // hears why instead of finding the sign-in buttons without a word.
        if (wasSignedIn && !store->isSignedIn())
            toast(expiredText(), true);
        co_return;
    }
    _loading = true;
    _failed = false;
    _errorText.reset();
    rebuild();
    // C++ does not allow co_await inside a catch block, and ending the session has to wait for the
    // store. The handlers therefore only note what happened, and the work is done after the try.
    std::optional<SsoApiException> failure;
    bool other = false;
    try {
        auto reading = api().summary(*token, _ownDeviceId);
        SsoSummary summary = co_await std::move(reading);
        if (!self)
            co_return;
        _summary = summary;
        // Held apart from the summary, because a device action brings back a new list without a
        // new summary.
        _devices = summary.effectiveLoginDevices();
        _loading = false;
        rebuild();
        // Comes after _summary is set: if the store signals a change for the new profile,
        // onStoreChanged() finds a summary and does not load again. No member is touched after
        // this wait, so the panel needs no further check.
        auto updating = store->updateProfile(summary.account);
        co_await std::move(updating);
        co_return;
    } catch (const SsoApiException &error) {
        failure = error;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号摘要读取失败：") + typeName(error));
        other = true;
    }
    // The check inside the try is skipped when the request throws, so the panel has to be looked
    // for again on this path.
    if (!self)
        co_return;
    // _failed stays false here: a session that has ended gets a message and the sign-in buttons,
    // not a retry row.
    if (failure && endsSession(*failure)) {
        auto ending = endSession(*failure);
        co_await std::move(ending);
        if (!self)
            co_return;
    } else if (failure) {
        // A service that cannot be reached leaves the account as it is; the row says what
        // failed and offers the retry.
        _failed = true;
        _errorText = AccountCopy::forLocale(QLocale()).errorFor(failure->code(), failure->retryAfterSeconds());
    } else if (other) {
        // There is no error code to put into words, and _errorText was emptied above, so rebuild()
        // falls back on its general sentence.
        _failed = true;
    }
    _loading = false;
    rebuild();
}

// The only two answers that sign the user out. With any other code the account stays, and the
// error is shown as one that may pass. The summary and the device actions both decide by this.
bool AccountPanel::endsSession(const SsoApiException &failure)
{
    return failure.code() == QLatin1String("session_expired") || failure.code() == QLatin1String("device_removed");
}

// Takes the failure by value: the coroutine goes on after a wait, when a reference to the caller's
// object might no longer hold.
QCoro::Task<void> AccountPanel::endSession(SsoApiException failure)
{
    // The service no longer takes this session (or this device): sign out here and say why.
    QPointer<AccountPanel> self(this);
    auto clearing = _context.store->clearSession();
    co_await std::move(clearing);
    if (self)
        toast(failure.code() == QLatin1String("session_expired") ? expiredText()
                                                                 : AccountCopy::forLocale(QLocale()).errorFor(failure.code()),
              true);
}

// Asks first; closing the question without a yes changes nothing. The panel's own members are left
// alone here, since clearing them and redrawing is the work of onStoreChanged().
QCoro::Task<void> AccountPanel::signOut()
{
    QPointer<AccountPanel> self(this);
    QuestionRequest request{accountPageText("Sign out?", "退出登录？"),
                            accountPageText("This ends the account session on this device. Signing in again brings it back.",
                                "这会结束这台设备上的账号会话，重新登录即可恢复。"),
                            accountPageText("Sign out", "退出登录"), accountPageText("Cancel", "取消"), true,
                            QStringLiteral("account-sign-out-confirm")};
    auto asking = QuestionDialog::ask(this, request);
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    auto signingOut = _context.store->signOut();
    co_await std::move(signingOut);
    if (self)
        toast(accountPageText("Signed out", "已退出登录"));
}

// Tries three ways to show the sign-in page, in this order: the context's callback, the program's
// routes, a window of its own. The first two get mode and browser choice as one address, which
// ends in "&browser=1" when the system browser is wanted; the window gets them as arguments.
void AccountPanel::openLogin(SsoLoginMode mode, bool browser)
{
    const QString location = QStringLiteral("/account/login?mode=") + ssoLoginModeWire(mode) +
                             (browser ? QStringLiteral("&browser=1") : QString());
    if (_context.openLogin) {
        _context.openLogin(location);
        return;
    }
    if (AppExtensionRegistry::instance().pushLocation(this, location))
        return;
    // Outside the routed screens: the page in a window of its own.
    SsoLoginPage::Args args;
    args.mode = mode;
    args.preferBrowser = browser;
    auto *page = new SsoLoginPage(args, nullptr, SsoLoginPage::Exit{[] { return true; }, {}, {}});
    // The page has no parent that would delete it, so closing the window has to.
    page->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SsoLoginPage> weak(page);
    page->show();
}

// Shows the text in the message area found from this panel. Without such an area the text is
// dropped, so a state that must stay visible needs a row in rebuild() as well.
void AccountPanel::toast(const QString &text, bool error)
{
    if (MessageArea *area = MessageArea::of(this)) {
        MessageBarRequest request;
        request.text = text;
        request.error = error;
        area->show(request);
    }
}

// Either sign is enough: the service's mark, or an id equal to the one read on this computer. With
// own id "a1", device "a1" counts even if the service did not mark it; with no own id only the
// mark decides.
bool AccountPanel::isThisDevice(const SsoLoginDevice &device) const
{
    return device.current || (_ownDeviceId && device.id == *_ownDeviceId);
}

// Draws everything from the members and the store. Nothing set on a widget outlives the next call,
// so what has to last, such as _removedExpanded, must be kept in a member.
void AccountPanel::rebuild()
{
    // The old content may hold the very button whose click led here, so it must not be deleted
    // before that click has been handled. deleteLater() waits for the event loop, and hiding it
    // keeps the old and the new content from showing together until then.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = new QWidget(this);
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(accountGroup());
    if (_context.store->isSignedIn()) {
        if (_failed) {
            auto *row = new QWidget(_content);
            row->setObjectName(QStringLiteral("account-retry-row"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(16, 0, 16, 0);
            QLabel *text = plainLabel(_errorText.value_or(accountPageText("The account information could not be loaded.", "账号信息没有读出来。")), row);
            text->setWordWrap(true);
            text->setObjectName(QStringLiteral("account-retry-text"));
            rowLayout->addWidget(text, 1);
            QPushButton *retry = makeButton(ButtonVariant::text, accountPageText("Retry", "重试"), QStringLiteral("refresh"), row);
            retry->setObjectName(QStringLiteral("account-retry"));
            // Once it has a token, loadSummary() clears _failed and rebuilds, which takes this row
            // away while the request runs.
            connect(retry, &QPushButton::clicked, this, [this] { startDetached(loadSummary(), [](std::exception_ptr) {}); });
            rowLayout->addWidget(retry);
            layout->addWidget(row);
        }
        layout->addWidget(devicesGroup());
    }
    _layout->addWidget(_content);
}

// Chooses among four states: still reading, expired, not signed in and signed in. The order of the
// tests counts, since a missing session means "signed out" only after the store has been restored.
QWidget *AccountPanel::accountGroup()
{
    // A reference into the store, good only while the rows are being built. The click handlers
    // below therefore capture nothing of it.
    const auto &session = _context.store->session();
    QList<QWidget *> rows;
    if (!session && !_context.store->isRestored()) {
        // The stored session is still being read (the keyring can be slow at start-up): not
        // "signed out" yet.
        auto *reading = new SettingsTile(accountPageText("Reading the account…", "正在读取账号…"), QStringLiteral("hourglass_empty"));
        reading->setObjectName(QStringLiteral("account-restoring"));
        rows << reading;
    } else if (!session) {
        if (_context.store->sessionExpired()) {
            // Signed out by the provider (at start-up too), not by the user: say so.
            auto *expired = new SettingsTile(expiredText(), QStringLiteral("timer_off"));
            expired->setObjectName(QStringLiteral("account-expired"));
            rows << expired;
        } else {
            rows << new SettingsTile(accountPageText("Not signed in", "还没有登录"), QStringLiteral("person_off"));
        }
        auto *buttons = new QWidget;
        auto *buttonLayout = new QHBoxLayout(buttons);
        buttonLayout->setContentsMargins(16, 4, 16, 12);
        const auto add = [&](ButtonVariant variant, const QString &text, const QString &icon, const QString &name,
                             SsoLoginMode mode, bool browser) {
            QPushButton *button = makeButton(variant, text, icon, buttons);
            button->setObjectName(name);
            // Runs long after this function has returned, so mode and browser are copied into it,
            // although the helper around it captures by reference.
            connect(button, &QPushButton::clicked, this, [this, mode, browser] { openLogin(mode, browser); });
            buttonLayout->addWidget(button);
        };
        add(ButtonVariant::filled, accountPageText("Sign in", "登录"), QStringLiteral("login"), QStringLiteral("account-sign-in"),
            SsoLoginMode::signIn, false);
        add(ButtonVariant::outlined, accountPageText("Create account", "注册"), QStringLiteral("person_add"),
            QStringLiteral("account-register"), SsoLoginMode::register_, false);
        add(ButtonVariant::text, accountPageText("Sign in with the browser", "用系统浏览器登录"), QStringLiteral("open_in_browser"),
            QStringLiteral("account-browser-sign-in"), SsoLoginMode::signIn, true);
        buttonLayout->addStretch(1);
        rows << buttons;
    } else {
        const AccountProfile &profile = session->profile;
        auto *header = new QWidget;
        auto *headerLayout = new QHBoxLayout(header);
        headerLayout->setContentsMargins(16, 12, 16, 12);
        headerLayout->setSpacing(12);
        QLabel *avatar = plainLabel(profile.initial(), header);
        avatar->setObjectName(QStringLiteral("account-initial"));
        avatar->setFixedSize(40, 40);
        avatar->setAlignment(Qt::AlignCenter);
        applyTextStyle(avatar, TextStyle::titleMedium, 600);
        // Called with the theme's colours, so the avatar can follow a change of theme. The radius
        // of 20 is half the fixed size of 40, which makes the square a circle; the two have to
        // change together.
        KitTheme::watch(avatar, [avatar](const ThemeData &theme) {
            avatar->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:20px;")
                                      .arg(theme.color(ColorRole::primaryContainer).name(), theme.color(ColorRole::onPrimaryContainer).name()));
        });
        headerLayout->addWidget(avatar);
        auto *names = new QVBoxLayout;
        names->setSpacing(2);
        // A name made only of spaces counts as none, and the e-mail address takes its place. With
        // neither, the row still says that someone is signed in.
        const QString title = !profile.name.trimmed().isEmpty() ? profile.name
                              : !profile.email.isEmpty()        ? profile.email
                                                                : accountPageText("Signed in", "已登录");
        QLabel *titleLabel = plainLabel(title, header);
        titleLabel->setObjectName(QStringLiteral("account-title"));
        applyTextStyle(titleLabel, TextStyle::titleMedium);
        names->addWidget(titleLabel);
        if (!profile.email.isEmpty()) {
            QLabel *email = plainLabel(profile.email, header);
            email->setObjectName(QStringLiteral("account-email"));
            applyTextStyle(email, TextStyle::bodySmall);
            names->addWidget(email);
        }
        headerLayout->addLayout(names, 1);
        QPushButton *signOutButton = makeButton(ButtonVariant::text, accountPageText("Sign out", "退出登录"), QStringLiteral("logout"), header);
        signOutButton->setObjectName(QStringLiteral("account-sign-out"));
        connect(signOutButton, &QPushButton::clicked, this, [this] { startDetached(signOut(), [](std::exception_ptr) {}); });
        headerLayout->addWidget(signOutButton);
        rows << header;
        if (!profile.verified) {
            auto *note = new SettingsNote(accountPageText("Your e-mail address is not verified yet; no verification mail is sent for now.",
                                              "邮箱还没有验证；目前不会发送验证邮件。"),
                                          QStringLiteral("mark_email_unread"));
            note->setObjectName(QStringLiteral("account-email-unverified"));
            rows << note;
        }
        // An offer, not a demand: the button opens the ordinary sign-in page while the present
        // session stays in place.
        if (_context.store->needsOfflineRelogin()) {
            auto *relogin = new QWidget;
            relogin->setObjectName(QStringLiteral("account-offline-relogin"));
            auto *reloginLayout = new QVBoxLayout(relogin);
            reloginLayout->setContentsMargins(0, 0, 0, 0);
            reloginLayout->addWidget(new SettingsNote(accountPageText("This device still uses a short-lived session — sign in once more "
                                                          "to stay signed in for longer.",
                                                          "这台设备的登录还是短期的：重新登录一次，之后长时间不用也不会掉线。"),
                                                      QStringLiteral("schedule"), std::nullopt, QMargins(16, 0, 16, 4)));
            QPushButton *again = makeButton(ButtonVariant::text, accountPageText("Sign in again", "重新登录"), QStringLiteral("login"), relogin);
            again->setObjectName(QStringLiteral("account-relogin"));
            connect(again, &QPushButton::clicked, this, [this] { openLogin(SsoLoginMode::signIn, false); });
            reloginLayout->addWidget(again, 0, Qt::AlignLeft);
            rows << relogin;
        }
    }
    return new SettingsGroup(SettingsGroupHeader{accountPageText("Account", "账号"), QStringLiteral("person")}, rows);
}

// Lists the devices in use first and the removed ones together in one tile at the end. A list that
// was never read and a list that came back empty are different things here and get different
// texts.
QWidget *AccountPanel::devicesGroup()
{
    auto *refresh = new IconButton(QStringLiteral("refresh"), accountPageText("Refresh", "刷新"));
    refresh->setObjectName(QStringLiteral("account-devices-refresh"));
    // The button is made anew by each rebuild, so it follows _loading only because rebuild() is
    // called whenever that flag changes.
    refresh->setEnabled(!_loading);
    connect(refresh, &QToolButton::clicked, this, [this] { startDetached(refreshAll(), [](std::exception_ptr) {}); });
    QList<QWidget *> rows;
    std::optional<QList<SsoLoginDevice>> list = _devices;
    // _devices goes first, as it may be newer than the summary after a device action.
    if (!list && _summary)
        list = _summary->effectiveLoginDevices();
    if (!list) {
        rows << new SettingsEmptyState(_loading ? accountPageText("Loading…", "正在读取…") : accountPageText("No other devices yet", "还没有其它设备"),
                                       QStringLiteral("devices"));
    } else {
        QList<SsoLoginDevice> active;
        QList<SsoLoginDevice> removed;
        for (const SsoLoginDevice &device : *list)
            (device.removed ? removed : active).append(device);
        if (active.isEmpty() && removed.isEmpty())
            rows << new SettingsEmptyState(accountPageText("This device is not registered yet", "这台设备还没有登记为登录设备"),
                                           QStringLiteral("devices_other"));
        for (const SsoLoginDevice &device : active)
            rows << deviceTile(device, isThisDevice(device));
        if (!removed.isEmpty())
            rows << removedTile(removed);
    }
    auto *group = new SettingsGroup(SettingsGroupHeader{accountPageText("Signed-in devices", "登录设备"), QStringLiteral("devices"),
                                                        _summary ? QString() : accountPageText("Loading…", "正在读取…"), refresh},
                                    rows);
    group->setObjectName(QStringLiteral("account-devices"));
    return group;
}

// Builds the row of one active device with its menu. The device ids in the object names keep the
// rows and their actions apart.
QWidget *AccountPanel::deviceTile(const SsoLoginDevice &device, bool thisDevice)
{
    const AccountCopy copy = AccountCopy::forLocale(QLocale());
    const SsoDeviceKind kind = ssoDeviceKindForDevice(device.name, device.platform);
    QString title = device.name.isEmpty() ? accountPageText("Unnamed device", "未命名设备") : device.name;
    if (thisDevice)
        title += QStringLiteral("  ·  ") + accountPageText("This device", "当前设备");
    const QString subtitle = copy.deviceSubtitle(ssoOsLineForDevice(device.name, device.osVersion, device.platform),
                                                 formatTime(device.lastSeen, accountPageText("unknown", "未知")));
    auto *menuButton = new QToolButton;
    menuButton->setObjectName(QStringLiteral("account-device-menu-") + device.id);
    menuButton->setToolTip(accountPageText("Rename", "改名"));
    menuButton->setAccessibleName(accountPageText("Rename", "改名"));
    menuButton->setAutoRaise(true);
    // _busyDeviceId is optional and an empty one equals no id, so with no action running no row is
    // busy. Only the menu of the device concerned is switched off.
    const bool busy = _busyDeviceId == device.id;
    menuButton->setText(busy ? QStringLiteral("…") : QString());
    if (!busy)
        Icons::bindButtonIcon(menuButton, QStringLiteral("more_vert"), ColorRole::onSurfaceVariant, 20);
    menuButton->setEnabled(!busy);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(menuButton);
    QAction *renameAction = menu->addAction(accountPageText("Rename", "改名"));
    renameAction->setObjectName(QStringLiteral("account-rename-") + device.id);
    // Captures a copy of the device: the reference points into a list local to devicesGroup(),
    // which is gone by the time the action is chosen.
    connect(renameAction, &QAction::triggered, this, [this, device] { startDetached(rename(device), [](std::exception_ptr) {}); });
    // This device can only be renamed here; leaving the account on it is what "Sign out" is for.
    if (!thisDevice) {
        QAction *removeAction = menu->addAction(accountPageText("Remove", "移除"));
        removeAction->setObjectName(QStringLiteral("account-remove-") + device.id);
        connect(removeAction, &QAction::triggered, this,
                [this, device] { startDetached(removeDevice(device), [](std::exception_ptr) {}); });
    }
    menuButton->setMenu(menu);
    auto *tile = new SettingsTile(title, ssoDeviceKindIcon(kind), subtitle, menuButton);
    tile->setObjectName(QStringLiteral("account-device-") + device.id);
    tile->setToolTip(ssoDeviceKindLabel(kind, copy.isChinese()));
    return tile;
}

// Shows the removed devices as one tile that unfolds. Their rows are built only while it is open,
// and whether it is open is kept in a member, so a reload does not fold it.
QWidget *AccountPanel::removedTile(const QList<SsoLoginDevice> &removed)
{
    const AccountCopy copy = AccountCopy::forLocale(QLocale());
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *expander = new SettingsTile(copy.removedDevicesTitle(int(removed.size())), QStringLiteral("link_off"), QString(),
                                      new IconView(_removedExpanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                   20, ColorRole::onSurfaceVariant),
                                      [this] {
                                          _removedExpanded = !_removedExpanded;
                                          rebuild();
                                      });
    expander->setObjectName(QStringLiteral("account-removed-devices"));
    layout->addWidget(expander);
    if (_removedExpanded) {
        for (const SsoLoginDevice &device : removed) {
            const bool busy = _busyDeviceId == device.id;
            QPushButton *restore = makeButton(ButtonVariant::text, busy ? accountPageText("Loading…", "正在读取…") : accountPageText("Restore", "恢复"));
            restore->setObjectName(QStringLiteral("account-restore-") + device.id);
            // All restore buttons wait for whichever device is busy, while only that device's
            // button changes its text. With A busy, A reads "Loading…" and B still reads
            // "Restore", and neither can be pressed.
            restore->setEnabled(!_busyDeviceId);
            // Restoring asks no question first, unlike removing: it signs nobody out and can be
            // undone with "Remove".
            connect(restore, &QPushButton::clicked, this, [this, device] {
                startDetached(performDeviceAction(device, SsoDeviceAction::restore, std::nullopt,
                                                  accountPageText("Restored — it can sign in again", "已恢复，可重新登录")),
                              [](std::exception_ptr) {});
            });
            auto *row = new SettingsTile(device.name.isEmpty() ? accountPageText("Unnamed device", "未命名设备") : device.name,
                                         ssoDeviceKindIcon(ssoDeviceKindForDevice(device.name, device.platform)),
                                         copy.deviceSubtitle(ssoOsLineForDevice(device.name, device.osVersion, device.platform),
                                                             formatTime(device.lastSeen, accountPageText("unknown", "未知"))),
                                         restore);
            row->setObjectName(QStringLiteral("account-removed-device-") + device.id);
            row->setContentsMargins(24, 0, 0, 0);
            layout->addWidget(row);
        }
    }
    return holder;
}

// Takes the device by value, because the dialog can stay open while the list it came from is
// replaced.
QCoro::Task<void> AccountPanel::rename(SsoLoginDevice device)
{
    QPointer<AccountPanel> self(this);
    TextPromptRequest request;
    request.title = accountPageText("Device name", "设备名");
    request.initialText = device.name;
    request.hint = accountPageText("e.g. “Office Mac”", "比如「办公室 Mac」");
    request.saveLabel = accountPageText("Save", "保存");
    request.cancelLabel = accountPageText("Cancel", "取消");
    request.fieldKey = QStringLiteral("account-rename-field");
    request.saveKey = QStringLiteral("account-rename-save");
    auto asking = TextDialog::ask(this, request);
    const auto answer = co_await std::move(asking);
    // Cancelling and saving a blank name both end here without a request. Otherwise the outer
    // spaces are cut off: "  Office Mac " is sent as "Office Mac".
    if (!self || !answer || answer->trimmed().isEmpty())
        co_return;
    auto acting = performDeviceAction(device, SsoDeviceAction::rename, answer->trimmed(), accountPageText("Renamed", "已改名"));
    co_await std::move(acting);
}

QCoro::Task<void> AccountPanel::removeDevice(SsoLoginDevice device)
{
    // The menu already leaves "Remove" out for this device. Testing again covers a menu that was
    // built before _ownDeviceId was known.
    if (isThisDevice(device))
        co_return;
    QPointer<AccountPanel> self(this);
    QuestionRequest request{accountPageText("Remove this device?", "移除这台设备？"),
                            accountPageText("It is signed out at once and cannot sign in again until you restore it from the removed devices.",
                                "它会立即退出登录；要在「已下线」里恢复后才能再次登录。"),
                            accountPageText("Remove", "移除"), accountPageText("Cancel", "取消"), true,
                            QStringLiteral("account-remove-confirm")};
    auto asking = QuestionDialog::ask(this, request);
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    auto acting = performDeviceAction(device, SsoDeviceAction::remove, std::nullopt, accountPageText("Device removed", "已移除这台设备"));
    co_await std::move(acting);
}

// The common path of rename, remove and restore: mark the device busy, get a token, send the
// action, show the outcome. _busyDeviceId has to be cleared before the last rebuild, or the
// device's menu and all restore buttons would stay switched off.
QCoro::Task<void> AccountPanel::performDeviceAction(SsoLoginDevice device, SsoDeviceAction action, std::optional<QString> name,
                                                    QString success)
{
    QPointer<AccountPanel> self(this);
    AccountStore *store = _context.store;
    _busyDeviceId = device.id;
    rebuild();
    auto getting = store->accessToken();
    const auto token = co_await std::move(getting);
    if (!self)
        co_return;
    if (!token) {
        auto clearing = store->clearSession();
        co_await std::move(clearing);
        if (!self)
            co_return;
        toast(expiredText(), true);
        _busyDeviceId.reset();
        rebuild();
        co_return;
    }
    // Noted in the handlers and dealt with after the try, for the same reason as in loadSummary().
    std::optional<SsoApiException> failure;
    bool other = false;
    try {
        auto acting = api().devices(*token, action, device.id, name);
        const SsoDevicesInfo info = co_await std::move(acting);
        if (!self)
            co_return;
        // The answer carries the list as it stands after the action, so no new summary is
        // requested. The older list inside _summary does no harm, since devicesGroup() looks at
        // _devices first.
        _devices = info.effectiveLoginDevices();
        _busyDeviceId.reset();
        rebuild();
        toast(success);
        co_return;
    } catch (const SsoApiException &error) {
        failure = error;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("设备操作失败：") + typeName(error));
        other = true;
    }
    if (!self)
        co_return;
    if (failure && endsSession(*failure)) {
        // endSession() shows its own message, so the branches with the other messages are left out
        // in this case.
        auto ending = endSession(*failure);
        co_await std::move(ending);
        if (!self)
            co_return;
    } else if (failure) {
        toast(AccountCopy::forLocale(QLocale()).errorFor(failure->code(), failure->retryAfterSeconds()), true);
    } else if (other) {
        toast(accountPageText("That did not work — try again later", "操作没有完成，请稍后再试"), true);
    }
    _busyDeviceId.reset();
    rebuild();
}

// Puts the account panel and, where the context brings an AI channel, that channel's panel into
// one settings page. The store is settled before the context is passed on, so the body and the
// panel listen to the same one.
AccountPageBody::AccountPageBody(AccountPanelContext context, QWidget *parent) : QWidget(parent), _context(std::move(context))
{
    setObjectName(QStringLiteral("account-page-body"));
    if (!_context.store)
        _context.store = &AccountStore::instance();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<QWidget *> blocks{new AccountPanel(_context)};
    if (_context.aiChannel) {
        _aiPanel = new AiChannelPanel(*_context.aiChannel);
        blocks << _aiPanel;
    }
    layout->addWidget(new SettingsPage(blocks));
    connect(_context.store, &AccountStore::changed, this, [this] {
        // Grows by one with each change of the store, so the AI panel is handed a number it has
        // not had before.
        ++_reload;
        refreshExtras();
    });
    // The signal reports only later changes, so the state at opening has to be applied once by
    // hand.
    refreshExtras();
}

// Without an AI channel there is no panel and nothing to do. When signed out the panel is hidden
// and not deleted, so it is there again after the next sign-in.
void AccountPageBody::refreshExtras()
{
    if (!_aiPanel)
        return;
    _aiPanel->setVisible(_context.store->isSignedIn());
    _aiPanel->setReload(_reload);
}

// The account as a page of its own, with a title bar above the same body that the settings section
// uses.
AccountPage::AccountPage(AccountPanelContext context, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("account-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    const auto nav = AppExtensionRegistry::instance().navigation();
    // Decided once, when the page is built: opened with nothing to go back to, the page has no
    // back button. The function itself may be unset, hence the first test.
    if (nav.canPop && nav.canPop()) {
        auto *back = new IconButton(QStringLiteral("arrow_back"), accountPageText("Back", "返回"), ColorRole::onSurfaceVariant, 24, bar);
        back->setObjectName(QStringLiteral("account-back"));
        connect(back, &QToolButton::clicked, this, [] {
            // Asked for again at the click, so the button uses the navigation in force then and
            // not the one the page was built with.
            const auto current = AppExtensionRegistry::instance().navigation();
            if (current.pop)
                current.pop();
        });
        barLayout->addWidget(back);
    }
    QLabel *title = plainLabel(accountPageText("Account", "账号"), bar);
    applyTextStyle(title, TextStyle::titleLarge);
    barLayout->addWidget(title, 1);
    // The bar is not rebuilt as the panel is, so its texts are replaced in place. The search for
    // the back button gives null when none was made.
    followLanguage(this, [title, back = bar->findChild<IconButton *>(QStringLiteral("account-back"))] {
        title->setText(accountPageText("Account", "账号"));
        if (back) {
            back->setToolTip(accountPageText("Back", "返回"));
            back->setAccessibleName(accountPageText("Back", "返回"));
        }
    });
    layout->addWidget(bar);
    layout->addWidget(new AccountPageBody(std::move(context), this), 1);
}

// The entry for the settings list. Its title is written in the language passed in, while the
// page's own texts choose theirs when they are drawn.
SettingsSection accountSection(const QLocale &locale)
{
    SettingsSection section;
    section.id = QStringLiteral("ardelon.tavrin_mail.pro.account");
    section.icon = QStringLiteral("account_circle");
    section.selectedIcon = QStringLiteral("account_circle");
    section.title = AccountCopy::forLocale(locale).pick(QStringLiteral("Account"), QStringLiteral("账号"));
    // Reads the shared context when the section is opened, so whatever is put into defaults()
    // before that takes effect.
    section.builder = [](QWidget *parent) { return new AccountPageBody(AccountPanelContext::defaults(), parent); };
    section.leading = true;
    return section;
}

// A single button that leads to the account page, whether or not anyone is signed in. It is made
// without a text, which refresh() fills in at once and again after each change of the store or the
// language.
AccountWelcomeAction::AccountWelcomeAction(AccountStore *store, QWidget *parent)
    : QWidget(parent), _store(store ? store : &AccountStore::instance())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _button = makeButton(ButtonVariant::outlined, QString(), QStringLiteral("account_circle"), this);
    _button->setObjectName(QStringLiteral("account-welcome"));
    _button->setMinimumHeight(44);
    layout->addWidget(_button);
    connect(_button, &QPushButton::clicked, this,
            [this] { AppExtensionRegistry::instance().pushLocation(this, QStringLiteral("/account")); });
    connect(_store, &AccountStore::changed, this, &AccountWelcomeAction::refresh);
    followLanguage(this, [this] { refresh(); });
    refresh();
}

void AccountWelcomeAction::refresh()
{
    const bool signedIn = _store && _store->isSignedIn();
    _button->setText(signedIn ? accountPageText("View Pro account", "查看 Pro 账号") : accountPageText("Sign in / create Pro account", "登录 / 注册 Pro 账号"));
}

} // namespace tavrin
