#pragma once

#include "sync/draft_sync_status.h"
#include "sync/draft_wire.h"

#include "ai/tavrin_signing.h"
#include "extension/draft_store.h"
#include "platform/async/completer.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Clock;

namespace tavrin {

class DraftSyncRemote;
class DraftSyncStore;
struct DraftSyncEntry;
struct DraftSyncGap;

// Keeps the local drafts of every mail profile and their copies on the add-on's service in
// step. Local edits only mark a draft dirty (its revision differs from the one in the index);
// pushes happen when a compose page closes (after a 1 s debounce), when the application
// pauses and at every explicit sync. Pulls follow the service's change feed per profile, with
// a download budget per pull; attachments that were not fetched are gaps, healed by a manual
// pull. When both sides changed a draft, the service's version keeps the uid and the local one
// lives on as a "冲突副本" copy.
//
// Every run (syncNow, pull, flush) goes through one work chain, so runs never overlap. Nothing
// throws to the caller: failures land in `status`. A refused device sign-in halts automatic
// work until the next explicit run. Logs name drafts by uid only.
class DraftSyncEngine : public std::enable_shared_from_this<DraftSyncEngine> {
public:
    static constexpr qint64 kDebounceMs = 1000;
    static constexpr int kBatchSize = 20;
    static constexpr qint64 kRequestBytes = 3'670'016;
    static constexpr qint64 kBodyBytes = 1'048'576;
    static constexpr qint64 kPullBudget = 20'971'520;
    static constexpr qint64 kDefaultFileCap = 26'214'400;
    static constexpr qint64 kPullBackOffMs = 60'000;
    static constexpr int kMaxPages = 10'000;

    using Sleep = std::function<QCoro::Task<void>(qint64 ms)>;

    struct Options {
        std::shared_ptr<DraftStore> drafts;
        std::shared_ptr<DraftSyncRemote> remote;
        std::shared_ptr<DraftSyncStore> index;
        Clock *clock = nullptr;  // Clock::system() when null
        Sleep sleep;             // the clock's sleep when empty
        RandomSource random;     // secureRandomBytes when empty
    };

    explicit DraftSyncEngine(Options options);
    ~DraftSyncEngine();
    DraftSyncEngine(const DraftSyncEngine &) = delete;
    DraftSyncEngine &operator=(const DraftSyncEngine &) = delete;

    // Opens the index, follows local draft changes, registers tombstones, marks changed drafts
    // dirty, then runs and awaits one full sync.
    QCoro::Task<void> start();
    // Stops the timers and the listener for good.
    QCoro::Task<void> dispose();
    // One full run: quota, incomplete attachments, pull (manual), flush. Concurrent callers
    // share one run.
    QCoro::Task<void> syncNow();
    QCoro::Task<void> pull(bool manual = false);
    QCoro::Task<void> flush();
    // The service announced a change from another device: pull after the debounce.
    void onDraftChangedPush();
    // A compose page closed: mark that draft dirty when it changed, flush after the debounce.
    void onComposeClosed(std::optional<QString> uid, std::optional<QString> profileId);
    // The application goes to the background: flush now.
    void onAppPaused();
    // The application quits: push what is still changed (conflict copies included) and
    // finish when that flush ends. Nothing while halted, stopped or disposed.
    QCoro::Task<void> flushBeforeQuit();
    // Whether the draft still lacks downloaded attachments (false unless started).
    bool hasGapFor(const QString &profileKey, const QString &uid) const;

    DraftSyncStatusValue &status() { return *_status; }
    const DraftSyncStatus &currentStatus() const { return _status->value(); }
    bool isStarted() const { return _started; }
    bool isDisposed() const { return _disposed; }
    bool isHalted() const { return _halted; }
    // The halt is the service's refusal of this device (a confirmed 401, "device_revoked"),
    // not an `auth` failure of this device's own (no account, an unreadable device identity).
    bool isRefusedByService() const { return _halted && _refusedByService; }

    // The subject of a conflict copy made at `localTime`.
    static QString conflictSubject(const QString &subject, const QDateTime &localTime);
    // The MIME type guessed from a path's extension.
    static QString guessMime(const QString &path);

    struct Built;
    struct Download;
    struct Budget;

private:
    QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> runSyncNow();
    QCoro::Task<void> runPull(bool manual);
    QCoro::Task<void> runFlush();
    void endRun(std::exception_ptr failure, const QString &label, const QString &logWhat);

    void emitPhase();
    void reportFailure(const std::exception_ptr &failure, const QString &logWhat, const QString &label);
    void fail(const QString &message, DraftSyncPhase phase = DraftSyncPhase::error);
    void markSuccess();
    void noteWarning(const QString &text);
    void updateQuota(const DraftQuota &quota);
    bool handleSyncException(const std::exception_ptr &error, const QString &label);
    QCoro::Task<bool> ensureIndexOpen();
    QCoro::Task<void> refreshState();
    void markDirtyIfChanged(const DraftSnapshot &snapshot);
    void onSnapshots(const QList<DraftSnapshot> &snapshots);
    QCoro::Task<void> markDirtyFromList();
    QCoro::Task<void> handleComposeClosed(QString profileId, QString uid);
    QCoro::Task<std::optional<DraftProfileRef>> profileRef(QString profileKey);
    QString newUid() const;
    void scheduleFlush();
    void debounce(Subscription DraftSyncEngine::*timer, QCoro::Task<void> (DraftSyncEngine::*run)(bool), bool argument);
    QCoro::Task<void> flushOnce(bool);
    qint64 fileCap() const;

    // Push.
    QCoro::Task<void> syncTombstones();
    QCoro::Task<void> flushBody();
    QCoro::Task<void> flushBatch(QString profileKey, QList<DraftSyncEntry> entries);
    QCoro::Task<QList<Built>> buildPushItems(QString profileKey, QList<DraftSyncEntry> entries);
    QCoro::Task<QList<DraftAttachmentMeta>> buildAttachments(QStringList paths);
    QCoro::Task<std::optional<DraftAttachmentMeta>> attachmentMetaFor(QString path);
    QList<QList<Built>> splitByBytes(const QList<Built> &built) const;
    QCoro::Task<void> pushItems(QString profileKey, QList<Built> chunk);
    QCoro::Task<DraftPushResponse> pushWithRetry(QString profileKey, QList<DraftPushItem> items);
    QCoro::Task<void> handleTooLargeBatch(QString profileKey, QList<Built> chunk);
    void blockOversize(const QString &profileKey, const DraftSyncEntry &entry);
    QCoro::Task<DraftPushResponse> retryMissingOnce(QString profileKey, DraftPushResponse response, QList<Built> chunk);
    QCoro::Task<void> applyPushResponse(QString profileKey, DraftPushResponse response, QList<Built> chunk);
    QCoro::Task<void> resolveConflict(QString profileKey, DraftConflict conflict);
    QCoro::Task<QString> saveConflictCopy(DraftSnapshot local, QString profileId, QString profileKey);
    // Whether the local draft holds what the service holds (subject, recipients, body and the
    // attachments by content): then the two versions are one and nothing conflicts.
    bool sameAsService(const DraftSnapshot &local, const QString &subject, const QStringList &recipients,
                       const QString &body, const QList<DraftAttachmentMeta> &attachments);
    // Takes the service's revision for a local draft that already holds its content.
    void adoptServiceRevision(const QString &profileKey, const DraftSnapshot &local, qint64 serverRev);

    // Pull.
    QCoro::Task<void> pullBody(bool manual);
    QCoro::Task<void> pullProfile(DraftProfileRef ref, std::shared_ptr<Budget> budget, bool manual);
    QCoro::Task<bool> applyChange(DraftProfileRef ref, DraftChangesItem item, std::shared_ptr<Budget> budget);
    QCoro::Task<Download> downloadAttachments(QList<DraftAttachmentMeta> attachments, std::shared_ptr<Budget> budget);
    std::optional<QString> oldAttachmentPath(const std::optional<DraftSnapshot> &local, const QString &sha256) const;
    // The downloaded files, plus the local draft's own copy of each one that could not be had.
    QStringList landedPaths(const Download &download, const std::optional<DraftSnapshot> &local) const;
    void syncGaps(const QList<DraftAttachmentMeta> &all, const QList<DraftAttachmentMeta> &incomplete,
                  const QString &profileKey, qint64 serverRev, const QString &uid);
    QStringList keptLocalFiles(const std::optional<DraftSnapshot> &local, const QStringList &taken) const;
    QCoro::Task<bool> retryIncompleteAttachments();
    QCoro::Task<bool> retryIncompleteOne(QString profileKey, QString uid, QList<DraftSyncGap> gaps);
    QCoro::Task<void> applyMergedPaths(DraftProfileRef ref, DraftSnapshot local, QStringList paths);

    Options _options;
    Clock &_clock;
    std::unique_ptr<DraftSyncStatusValue> _status;
    bool _started = false;
    bool _disposed = false;
    bool _halted = false;
    bool _refusedByService = false;
    std::optional<DraftQuota> _quota;
    std::optional<QString> _pendingWarning;
    Subscription _snapshots;
    Subscription _flushTimer;
    Subscription _pullTimer;
    Completer<bool> _chainEnd;
    std::optional<Completer<bool>> _runningSync;
    std::optional<Completer<bool>> _pendingComposeMark;
    QHash<QString, DraftProfileRef> _profiles;
    QHash<QString, qint64> _blocked;
    QHash<QString, qint64> _pullBackOff;
};

} // namespace tavrin
