#pragma once

#include "addon_service_config.h"
#include "sync/draft_sync_engine.h"
#include "sync/draft_sync_status.h"

#include "platform/async/completer.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppExtensionRegistry;
class Clock;
class DraftStore;
class QObject;

namespace tavrin {

class AccountStore;
class DraftSyncRemote;
class DraftSyncStore;

// The add-on's one entry to draft sync. It starts the engine once the application has
// attached its draft store, stops it when the user switches sync off, when the account signs
// out or another account signs in (the switch stays; the next sign-in starts it again),
// mirrors the engine's status for the settings panel, forwards the extension hooks and answers
// the compose page's warning about attachments not yet downloaded. Nothing here fails towards
// its callers: failures end in the status and the debug log.
class DraftSyncService {
public:
    struct Options {
        AppExtensionRegistry *registry = nullptr; // the process-wide registry when null
        AddonServiceConfig config;                // where the add-on's service is
        // The index of one start (draftSyncFolder() when empty).
        std::function<std::shared_ptr<DraftSyncStore>()> makeStore;
        // The service over a start's index (the signed transport and attachment cache when empty).
        std::function<std::shared_ptr<DraftSyncRemote>(std::shared_ptr<DraftSyncStore>)> makeRemote;
        Clock *clock = nullptr;
        DraftSyncEngine::Sleep sleep;
        RandomSource random;
        // The system's locale, for the compose warning (QLocale::system() when empty).
        std::function<QLocale()> locale;
        // The signed-in account's id, none while signed out (AccountStore when empty).
        std::function<std::optional<QString>()> accountId;
        // Followed for sign-outs and account changes (AccountStore::instance() when null and
        // accountId is empty).
        AccountStore *accounts = nullptr;
        // Application resumes and pauses.
        std::optional<Stream<int>> resumed;
        std::optional<Stream<int>> paused;
        // Ends the account's session on this device once the service refused the device (a
        // 401 that held when signed afresh, "device_revoked": the engine halts in authFailed
        // with isRefusedByService). An identity that cannot be read here ends nothing. The
        // followed AccountStore's clearSession when empty; nothing without one.
        std::function<QCoro::Task<void>()> endSession;
    };

    static DraftSyncService &instance();
    // Sets what instance() is built with; only before its first use.
    static void configureInstance(Options options);

    explicit DraftSyncService(Options options);
    ~DraftSyncService();
    DraftSyncService(const DraftSyncService &) = delete;
    DraftSyncService &operator=(const DraftSyncService &) = delete;

    DraftSyncStatusValue &status() { return *_status; }
    // Whether an engine runs (started or not).
    bool isRunning() const { return _engine != nullptr; }
    std::shared_ptr<DraftSyncEngine> engine() const { return _engine; }
    std::shared_ptr<DraftSyncStore> store() const { return _store; }

    // Asks for draft sync to run: starts now, or once the draft store is attached.
    QCoro::Task<void> ensureStarted();
    // Stops it and closes its index; status back to idle.
    QCoro::Task<void> stop();
    QCoro::Task<void> syncNow();
    // The push message "draft_changed".
    QCoro::Task<void> onDraftChanged();
    void onComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId);
    // The compose page's warning about attachments not yet downloaded, or none.
    QCoro::Task<std::optional<QString>> draftWarning(qint64 localDraftId, QString profileId);
    QCoro::Task<void> onAppResumed();
    void onAppPaused();
    // The application quits: the running engine's last flush (see DraftSyncEngine).
    QCoro::Task<void> onQuitting();
    // The signed-in account changed (AccountStore's `changed`): a sign-out or another account
    // stops sync; the switch stays as it is.
    void accountChanged();

private:
    QCoro::Task<void> start(std::shared_ptr<DraftStore> drafts);
    QCoro::Task<void> doStart(std::shared_ptr<DraftStore> drafts);
    void bindStatus(const std::shared_ptr<DraftSyncEngine> &engine);
    // The service refused this device: the account is signed out here, once, for every page.
    void endRefusedSession();
    // Stops after a sign-out and keeps saying so ("Signed out"), with the last error.
    QCoro::Task<void> stopSignedOut();
    void detach(const std::shared_ptr<DraftSyncEngine> &engine);
    // Disposes the engine, then closes the store; failures are only logged.
    static QCoro::Task<void> discard(std::shared_ptr<DraftSyncEngine> engine, std::shared_ptr<DraftSyncStore> store,
                                     QString engineFailure = QStringLiteral("云草稿丢弃引擎失败（"),
                                     QString storeFailure = QStringLiteral("云草稿丢弃索引失败（"));
    void attachLifecycle();
    void followAccount();
    std::optional<QString> currentAccount() const;
    AppExtensionRegistry &registry() const;

    Options _options;
    std::unique_ptr<DraftSyncStatusValue> _status;
    std::unique_ptr<QObject> _context;
    bool _wanted = false;
    quint64 _generation = 0;
    std::shared_ptr<DraftSyncEngine> _engine;
    std::shared_ptr<DraftSyncStore> _store;
    std::optional<Completer<bool>> _starting;
    bool _waiting = false;
    std::optional<QString> _startedAccount;
    Subscription _resumes;
    Subscription _pauses;
    bool _lifecycleAttached = false;
    QMetaObject::Connection _statusBinding;
    // A sign-out after the service refused this device is under way (one at a time).
    bool _endingSession = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavrin
