#pragma once

#include "ai/ai_channel_context.h"

#include "account/account_store.h"
#include "account/sso_api.h"
#include "account/sso_config.h"

#include "extension/settings_section.h"
#include "platform/async/subscription.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLocale;
class QPushButton;
class QVBoxLayout;

namespace tavrin {

// Where the account's panel gets its services: the process-wide store and an API over the
// add-on's service address unless given (tests, pictures).
struct AccountPanelContext {
    AccountStore *store = nullptr;
    std::function<std::shared_ptr<SsoApi>()> api;
    DeviceIdentityStore identities;
    // Fires on every return of the application to the foreground.
    std::optional<Stream<int>> resumed;
    // Opens the sign-in page (the router's push of "/account/login?…" unless given).
    std::function<void(const QString &location)> openLogin;
    // A summary and device id already at hand (the pictures): shown without loading.
    std::optional<SsoSummary> summary;
    std::optional<QString> ownDeviceId;
    // The managed AI channel shown below the account while signed in (none: not shown).
    std::optional<AiChannelViewsContext> aiChannel;

    static AccountPanelContext &defaults();
};

// Who is signed in (or the ways to sign in), the retry row after a failed summary load and the
// account's login devices with rename, remove and restore.
class AccountPanel : public QWidget {
    Q_OBJECT
public:
    explicit AccountPanel(AccountPanelContext context = AccountPanelContext::defaults(), QWidget *parent = nullptr);
    ~AccountPanel() override;

    bool isLoading() const { return _loading; }
    bool hasFailed() const { return _failed; }
    const std::optional<QList<SsoLoginDevice>> &devices() const { return _devices; }

    // Public for the keyboard and the tests: the actions the buttons run.
    QCoro::Task<void> loadSummary();
    QCoro::Task<void> refreshAll();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> init();
    QCoro::Task<void> signOut();
    QCoro::Task<void> rename(SsoLoginDevice device);
    QCoro::Task<void> removeDevice(SsoLoginDevice device);
    QCoro::Task<void> performDeviceAction(SsoLoginDevice device, SsoDeviceAction action, std::optional<QString> name,
                                          QString success);
    static bool endsSession(const SsoApiException &failure);
    QCoro::Task<void> endSession(SsoApiException failure);
    void onStoreChanged();
    void openLogin(SsoLoginMode mode, bool browser);
    void toast(const QString &text, bool error = false);
    void rebuild();
    QWidget *accountGroup();
    QWidget *devicesGroup();
    QWidget *deviceTile(const SsoLoginDevice &device, bool thisDevice);
    QWidget *removedTile(const QList<SsoLoginDevice> &removed);
    bool isThisDevice(const SsoLoginDevice &device) const;
    SsoApi &api();

    AccountPanelContext _context;
    std::shared_ptr<SsoApi> _api;
    std::optional<SsoSummary> _summary;
    std::optional<QList<SsoLoginDevice>> _devices;
    bool _loading = false;
    bool _failed = false;
    std::optional<QString> _errorText;
    std::optional<QString> _busyDeviceId;
    std::optional<QString> _ownDeviceId;
    bool _removedExpanded = false;
    bool _started = false;
    Subscription _resume;
    QVBoxLayout *_layout = nullptr;
    QWidget *_content = nullptr;
};

// The settings page of the account: the panel, and the managed AI panel while signed in.
class AiChannelPanel;

class AccountPageBody : public QWidget {
    Q_OBJECT
public:
    explicit AccountPageBody(AccountPanelContext context = AccountPanelContext::defaults(), QWidget *parent = nullptr);
    int reloadCounter() const { return _reload; }

private:
    void refreshExtras();
    AccountPanelContext _context;
    int _reload = 0;
    // The managed AI channel's panel (none without the add-on's AI channel).
    AiChannelPanel *_aiPanel = nullptr;
};

// The page of "/account": a title bar over the body.
class AccountPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountPage(AccountPanelContext context = AccountPanelContext::defaults(), QWidget *parent = nullptr);
};

// The settings section "Account", listed before the built-in categories.
SettingsSection accountSection(const QLocale &locale);

// The welcome screen's account button: "Sign in / create Pro account" or "View Pro account".
class AccountWelcomeAction : public QWidget {
    Q_OBJECT
public:
    explicit AccountWelcomeAction(AccountStore *store = nullptr, QWidget *parent = nullptr);

private:
    void refresh();
    QPointer<AccountStore> _store;
    QPushButton *_button;
};

} // namespace tavrin
