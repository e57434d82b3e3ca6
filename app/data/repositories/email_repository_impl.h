#pragma once

// The inside of EmailRepository, shared by its sync and action files. Every operation runs on
// an Impl held by a shared pointer for the whole operation, so the repository may be
// destroyed while an operation waits.

#include "data/repositories/email_repository.h"

#include <QHash>

#include <memory>

class MailDao;
class ProfileDao;
struct ProfileApis;

struct EmailRepository::Impl : std::enable_shared_from_this<EmailRepository::Impl> {
    std::shared_ptr<CapabilityRepository> capabilities;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<ProfileRepository> profiles;
    std::shared_ptr<RuntimeLookup> registry;
    Callbacks callbacks;
    Clock *clock = nullptr;
    std::unique_ptr<ProfileDao> profileDao;

    // Read-mark bookkeeping: the stamp of the latest read mark of each mail whose request has
    // not ended, and the last stamp handed out.
    QHash<MailRef, qint64> readStamps;
    qint64 readStampSeq = 0;

    Impl();
    ~Impl();

    MailDao &mailDao();
    std::shared_ptr<ProfileApis> live(const QString &profileId) const;
    QDateTime now() const;

    // ---- sync ----
    QCoro::Task<SyncResult> syncMailbox(qint64 accountId, CancelToken token, Profile profile, int kind);
    QCoro::Task<int> _syncViaLatest(qint64 accountId, CancelToken token, qint64 cursor, Profile profile, QString scope, int kind);
    QCoro::Task<int> _syncViaFirstPage(qint64 accountId, CancelToken token, qint64 cursor, Profile profile, QString scope, int kind);
    struct FirstPage {
        int stored = 0;
        bool askedFull = false;
        MailPage page;
    };
    QCoro::Task<FirstPage> _firstPage(qint64 accountId, CancelToken token, Profile profile, QString scope, int kind);
    QCoro::Task<int> _persist(QString profileId, MailPage page, std::optional<qint64> forceAccountId = std::nullopt);
    QCoro::Task<int> repairOrphanedAccounts(QString profileId);
    QCoro::Task<void> _saveRemoteTotal(QString profileId, QString scope, MailPage page);
    QCoro::Task<int> backfillBodies(qint64 accountId, CancelToken token, InFlight onInFlight, Profile profile);
    QCoro::Task<int> _backfillRequest(qint64 accountId, CancelToken token, Profile profile, QList<MailRow> missing);

    // ---- actions ----
    QCoro::Task<void> markRead(QList<MailRef> refs, bool read);
    QHash<MailRef, qint64> _stampRead(const QList<MailRef> &refs);
    void _releaseReadStamp(const QList<MailRef> &refs, const QHash<MailRef, qint64> &stamps);
    QCoro::Task<void> _rollbackRead(QList<MailRef> refs, QHash<MailRef, qint64> stamps);
    QCoro::Task<void> _pushRead(QList<MailRef> refs);
    QCoro::Task<void> _readInBackground(QList<MailRef> refs, QHash<MailRef, qint64> stamps);
    QCoro::Task<void> _sendStar(std::shared_ptr<ProfileApis> runtime, qint64 emailId, bool star);
    QCoro::Task<void> setStar(MailRef ref, bool star);
    QCoro::Task<void> setStarAll(QList<MailRef> refs, bool star);
    QCoro::Task<void> remove(QList<MailRef> refs);
    QCoro::Task<void> _reconcile(QList<MailRef> refs, bool deleting);
    QCoro::Task<void> openMail(MailRef ref);
    QCoro::Task<bool> ensureFull(MailRef ref);
    QCoro::Task<std::optional<MailRow>> locateAcrossPages(MailRef ref);
    QCoro::Task<bool> loadOlder(qint64 accountId, bool allReceive, CancelToken token, Profile profile, int kind);
    QCoro::Task<EmailRepository::StarredPage> loadStarred(std::optional<qint64> before, CancelToken token, Profile profile);
    QCoro::Task<std::optional<qint64>> probeMailboxTotal(qint64 accountId, Profile profile, bool allReceive, int type);
    QCoro::Task<int> persistSendResult(QString profileId, QList<MailRow> rows);
};

// The mail ids of refs grouped by profile: profiles in order of first appearance, ids in the
// given order.
QList<QPair<QString, QList<qint64>>> groupByProfile(const QList<MailRef> &refs);
