#pragma once

#include "core/model/mail_ref.h"
#include "core/model/profile.h"
#include "core/util/enum_text.h"
#include "instance/sync_scheduler.h"
#include "platform/async/subscription.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/stream_provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class AppLifecycle;
class CapabilityRepository;
class Connectivity;
class ProfileRuntime;
class ReminderTicker;

// Whether scheduled syncing runs and over how many profiles.
struct SyncStatus {
    // The switch is on, there are profiles and at least one of them is signed in.
    bool running = false;
    int candidates = 0;

    SyncStatus copyWith(bool newRunning) const { return {newRunning, candidates}; }
    bool operator==(const SyncStatus &) const = default;
};

// The stage of one mail on the sync page.
enum class SyncStage { synced, syncing, pendingBody, pendingAttachment };

template<>
struct EnumNames<SyncStage> {
    static constexpr const char *type = "SyncStage";
    static constexpr std::array<const char *, 4> names{"synced", "syncing", "pendingBody", "pendingAttachment"};
};

// The fetch of one mail's body and attachments.
struct ManualSyncResult {
    bool bodyOk = false;
    // Attachments with a local file afterwards (those that had one before included).
    int attachments = 0;
    // The body was missing before and is cached now.
    bool bodyFetched = false;
    // Attachment files downloaded by this fetch.
    int downloaded = 0;
    bool operator==(const ManualSyncResult &) const = default;
};

// The fetch of every mail still missing its body or attachments.
struct SyncBatchResult {
    int mails = 0;
    // Bodies fetched by this run (a body already cached adds nothing).
    int bodies = 0;
    // Attachment files downloaded by this run (a file already on disk adds nothing).
    int attachments = 0;
    // Some profile had 200 or more mails waiting: more remain.
    bool truncated = false;
    // Profiles left out (no runtime or no token).
    int skipped = 0;
    bool operator==(const SyncBatchResult &) const = default;
};

// Drives the sync scheduler from the profile list, connectivity, the application lifecycle,
// sign-in changes and the user's notification switch (which also switches scheduled
// fetching). Paused, no mail is fetched on schedule, but the outbox flush keeps running for
// the profiles that exist, so mail the user already sent still leaves.
class SyncController : public Notifier<SyncStatus> {
public:
    SyncController();
    ~SyncController() override;

    SyncStatus build(Ref &ref) override;

    // The user switched scheduled fetching off / on.
    void pause();
    void resume();
    void setActiveProfile(std::optional<QString> profileId);
    void setIncludeSent(bool value);

    // "id:userId:needsLogin:baseUrl|…"
    static QString signatureOf(const QList<Profile> &profiles);

private:
    void onInvalidated(const QString &profileId);
    void onOnline(bool online);
    void onResume();
    void keepOutboxFor(const QList<Profile> &candidates);
    std::shared_ptr<SyncScheduler> scheduler() const;

    bool _initialised = false;
    bool _enabled = true;
    bool _online = true;
    QString _signature;
    bool _outboxStarted = false;
    bool _outboxRecovered = false;
    QSet<QString> _seenProfiles;
    Subscription _invalidations;
    Subscription _lifecycle;
};

// Fetches the full body and the attachments of one mail, or of every mail still missing
// them; its state is the mail being fetched now.
class ManualSyncController : public Notifier<std::optional<MailRef>>,
                             public std::enable_shared_from_this<ManualSyncController> {
public:
    std::optional<MailRef> build(Ref &ref) override;

    // None at once while another fetch or a batch runs.
    QCoro::Task<std::optional<ManualSyncResult>> sync(MailRef ref);
    QCoro::Task<SyncBatchResult> syncAll();

    static constexpr int batchLimit = 200;

private:
    QCoro::Task<ManualSyncResult> run(MailRef ref);
    bool _batchBusy = false;
};

// True while a user-started outbox pass runs.
class OutboxFlushController : public Notifier<bool>, public std::enable_shared_from_this<OutboxFlushController> {
public:
    bool build(Ref &ref) override;
    // The number of entries the pass sent (0 while another pass runs); its failure is thrown.
    QCoro::Task<int> flush();
};

// The fetch of one mail's body and attachments.
QCoro::Task<ManualSyncResult> syncOneMail(Ref ref, MailRef mail);
// Re-probes one profile's permissions in the background; returns at once.
void probePermsInBackground(std::shared_ptr<CapabilityRepository> capabilities, std::shared_ptr<ProfileRuntime> runtime);

// The device's connections (QNetworkInformation by default).
extern const Provider<std::shared_ptr<Connectivity>> connectivityProvider;
// Whether the device is online: first the current state, then every change.
extern const StreamProvider<bool> onlineProvider;
// Window shown again, machine woke (the window glue reports shows and hides; waking is
// noticed by the wall clock jumping).
extern const Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider;
extern const NotifierProvider<SyncController> syncControllerProvider;
extern const NotifierProvider<ManualSyncController> manualSyncProvider;
extern const NotifierProvider<OutboxFlushController> outboxFlushingProvider;
extern const Provider<QList<SyncScheduler::Diagnostic>> schedulerDiagnosticsProvider;
