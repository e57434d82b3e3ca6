#pragma once

#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/profile.h"
#include "data/models/mail_page.h"
#include "platform/async/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class CapabilityRepository;
class Clock;
class PrefsStore;
class ProfileRepository;
class RuntimeLookup;

// The one way mail moves between the mail servers and the local database: the sync of a
// profile's lists from a stored cursor, the back-fill of missing bodies, and the user's mail
// actions and reads. Read marks change the cache first and are rolled back when the server
// refuses them; stars and deletions change the server first.
class EmailRepository {
public:
    // (profile id, number of cached mails given a mailbox)
    using AccountIdsRepaired = std::function<void(const QString &profileId, int repaired)>;
    // Removes the downloaded files of one mail.
    using DiskPurge = std::function<QCoro::Task<void>(QString profileId, qint64 emailId)>;
    // The mails whose bodies are being fetched now; an empty list: none.
    using InFlight = std::function<void(const QList<MailRef> &refs)>;

    struct Callbacks {
        AccountIdsRepaired onAccountIdsRepaired;
        DiskPurge onDiskPurge;
    };

    // What one list sync did: the server rows it stored and, when it failed, which scope and
    // why (the failure is also recorded on that scope's sync state).
    struct SyncResult {
        struct Failure {
            QString scope;
            QString message;
            std::exception_ptr error; // the AppException
        };
        int stored = 0;
        std::optional<Failure> failure;
        bool failed() const { return failure.has_value(); }
    };

    static constexpr int pageSize = 50;
    static constexpr int maxBackfillPage = 50;
    static constexpr int locatePages = 5;

    EmailRepository(std::shared_ptr<CapabilityRepository> capabilities, std::shared_ptr<AppDatabase> database,
                    std::shared_ptr<PrefsStore> prefs, std::shared_ptr<ProfileRepository> profiles,
                    std::shared_ptr<RuntimeLookup> registry, Callbacks callbacks = {}, Clock *clock = nullptr);
    ~EmailRepository();

    // "all:type:<kind>"
    static QString aggregateScope(int kind);
    // "mailbox:<account id>:type:<kind>"
    static QString mailboxScope(qint64 accountId, int kind);
    static QString scopeOf(qint64 accountId, bool allReceive, int kind);

    // ---- sync ----
    // Fetches the mail of one list kind newer than the stored cursor (the newest page when
    // there is none). Skipped (nothing stored, no failure) without a live, signed-in runtime.
    // An AppException is recorded on the scope's sync state and reported in the result;
    // other errors reach the caller.
    QCoro::Task<SyncResult> syncMailbox(qint64 accountId, CancelToken token, Profile profile, int kind);
    // Gives cached mail without a mailbox the mailbox of its address.
    QCoro::Task<int> repairOrphanedAccounts(QString profileId);
    // Fetches missing bodies of received mail of one mailbox (one request, at most 20 kept).
    QCoro::Task<int> backfillBodies(qint64 accountId, CancelToken token, InFlight onInFlight, Profile profile);

    // ---- actions and reads ----
    // Read marks go to the cache first; a server failure rolls back what no later mark
    // changed and is rethrown. Marking unread changes only the cache.
    QCoro::Task<void> markRead(QList<MailRef> refs, bool read);
    // Fails with NetworkException (detail "实例未就绪") without a live runtime.
    QCoro::Task<void> setStar(MailRef ref, bool star);
    QCoro::Task<void> setStarAll(QList<MailRef> refs, bool star);
    // Deletes on every profile's server, then locally, then the downloaded files. Fails with
    // NetworkException (detail "实例未就绪") before anything changes when a profile of the
    // batch has no live runtime.
    QCoro::Task<void> remove(QList<MailRef> refs);
    QCoro::Task<void> openMail(MailRef ref);
    QCoro::Task<bool> ensureFull(MailRef ref);
    QCoro::Task<std::optional<MailRow>> locateAcrossPages(MailRef ref);
    QCoro::Task<bool> loadOlder(qint64 accountId, bool allReceive, CancelToken token, Profile profile, int kind);
    // One page of the server's star list below `before` (the newest page without it), stored and
    // marked starred. Without a live runtime: no page and nothing more.
    struct StarredPage {
        bool more = false;                  // the page was full
        std::optional<qint64> smallestId;   // the page's smallest mail id; none for an empty page
    };
    QCoro::Task<StarredPage> loadStarred(std::optional<qint64> before, CancelToken token, Profile profile);
    QCoro::Task<std::optional<qint64>> probeMailboxTotal(qint64 accountId, Profile profile, bool allReceive = false,
                                                         int type = 0);
    QCoro::Task<int> persistSendResult(QString profileId, QList<MailRow> rows);

private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};
