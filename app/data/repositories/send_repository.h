#pragma once

#include "core/db/tables/outbox_entries_table.h"
#include "core/model/mail_row.h"
#include "data/api/api_client.h"
#include "data/api/profile_apis.h"
#include "data/models/send_payload.h"
#include "features/compose/stream_body_builder.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppException;
class Clock;
class LocalDao;
class SendGate;

// Sends mail to an instance and keeps the outbox: an immediate send, queuing (at once, later,
// or with an unknown outcome), the flush that sends due entries one at a time per profile,
// the outbox screens' actions and the recovery after a restart.
//
// At most one outbox send runs per profile; a second one (a flush and an action, or two
// actions) waits for it and goes on only when its entry is still the profile's next due one.
// A direct sendNow takes no part in this.
class SendRepository : public QObject {
    Q_OBJECT
public:
    // What the repository needs of its neighbours.
    struct Links {
        // Whether the profile is known (the profile list).
        std::function<QCoro::Task<bool>(QString profileId)> profileExists;
        // The live endpoints of a profile (the runtime registry); null when it has no runtime.
        ProfileApisLookup runtimes;
        // Stores the rows the instance returned for a sent mail (the email repository).
        std::function<QCoro::Task<void>(QString profileId, QList<MailRow> rows)> persistSendResult;
        // Opens an attachment's bytes; the local file at its path when not given.
        AttachmentOpener openAttachment;
    };

    // The result of one outbox send.
    enum class SendOutcome {
        sent,       // the entry is gone
        dead,       // the entry is "failed" and needs the user; the flush goes on
        retryLater, // the entry is "pending" again; the flush leaves the profile for now
        blocked,    // another send of the profile ran and this entry is no longer its next
    };

    SendRepository(LocalDao &dao, Links links, Clock &clock, QObject *parent = nullptr);
    ~SendRepository() override;

    // Checks the payload, then streams it to the profile's instance and stores the returned
    // rows. Throws SendValidationException (also for an attachment file that is missing,
    // unreadable or no longer of its recorded size), NetworkException "网络不可用" ("实例不存在",
    // "实例未就绪") and the HTTP client's failures; an error page (HTTP 400 or more) is a
    // ServerException naming the status, never an empty success.
    QCoro::Task<QList<MailRow>> sendNow(SendPayload payload, QString profileId, TransferProgress onSendProgress = {});
    // sendNow with a durable trace: once the payload passed its checks, a mark is written to
    // the outbox before the request goes out, so a send cut off by the end of the process is
    // found at the next start (as "unknown"). After the send the mark is settled by the
    // failure's route: removed when sent or refused, a queued "pending" entry when the server
    // never had the request, "unknown" with the failure's text when it may have stored it.
    // Throws as sendNow.
    // `onLeftInOutbox` hears of the entry the mail waits in when the send failed and its mark
    // stays as a queued or "unknown" entry. `draftId`, the draft the sending page keeps the
    // mail in, is tied to the mark from the start: a page reopened from it after the process
    // ended finds the mark (never sending anew), and a successful send removes the mark and
    // the draft in one step.
    QCoro::Task<QList<MailRow>> sendDirect(SendPayload payload, QString profileId, TransferProgress onSendProgress = {},
                                           std::function<void(qint64 entryId)> onLeftInOutbox = {},
                                           std::optional<qint64> draftId = std::nullopt);
    QCoro::Task<qint64> enqueue(SendPayload payload, QString profileId, std::optional<QDateTime> scheduledAt = std::nullopt);
    QCoro::Task<qint64> enqueueScheduled(SendPayload payload, std::chrono::milliseconds delay, QString profileId);
    // Queues with status "unknown", one attempt and the error text; never sent automatically.
    QCoro::Task<qint64> enqueueUnknownResult(SendPayload payload, QString profileId, QString errorText);

    // Sends the due entries of each profile in order; the number sent. A profile is left at
    // its first entry that has to wait. Only database failures reach the caller.
    QCoro::Task<int> flush(QStringList profileIds);
    // Puts any entry back to "pending" and sends it at once; whether it was sent.
    QCoro::Task<bool> retry(qint64 entryId);
    // Sends a pending entry at once, ignoring its schedule (others as retry); whether it was sent.
    QCoro::Task<bool> sendDueNow(qint64 entryId);
    // Deletes the entry; the draft linked to it stays.
    QCoro::Task<int> discard(qint64 entryId);

    // A compose page whose mail went to the outbox after a failed send keeps its content and
    // its draft. The link ties the waiting entry to that draft: once the entry is sent, the
    // draft goes (entrySent tells the page), and a page that opens the draft finds the entry,
    // in this session or after a restart (the link is stored with the entry).
    QCoro::Task<void> linkDraft(qint64 entryId, qint64 draftId);
    QCoro::Task<std::optional<qint64>> entryOfDraft(qint64 draftId);
    // Whether this session delivered the entry (known from the moment its answer came).
    bool wasSent(qint64 entryId) const { return _sentEntries.contains(entryId); }

    // What became of a mail a compose page sends again while an earlier try of it waits in
    // the outbox.
    enum class ResendOutcome {
        gone,    // the entry is no longer there: the page sends as usual
        sent,    // sent now, or by the outbox meanwhile; the entry is gone
        queued,  // waits again as "pending", due at the time given
        waiting, // the send failed and the entry is "pending" again (no network, signed out)
        unknown, // the server may have it: not sent again without the user (the outbox's Retry)
        sending, // being sent right now by the outbox
        failed,  // refused; the entry is removed, the mail stays with the page
    };
    struct Resend {
        ResendOutcome outcome = ResendOutcome::gone;
        QString lastError;
    };
    // The entry takes the page's newer payload (not while it is being sent or after an unknown
    // outcome is recorded, where it only takes the payload), then is sent at once, or waits
    // until `scheduledAt` when given. Only database failures reach the caller.
    QCoro::Task<Resend> resendWaiting(qint64 entryId, SendPayload payload, std::optional<QDateTime> scheduledAt = std::nullopt);
    QCoro::Task<int> recoverStuck();
    QCoro::Task<qint64> attentionCount();
    Stream<QList<DbOutboxEntry>> watchOutbox();

    // The stored form of a queued mail and back (nullopt for an unreadable one).
    static QString encodePayload(const SendPayload &payload);
    static std::optional<SendPayload> decodePayload(const QString &text);

    // The text stored for a failure: the problems for a SendValidationException, else the message.
    static QString messageOf(const AppException &failure);
    // Whether a failed send may still have been delivered: the answer was cut after the whole
    // request went out, no answer came in time (any time-out but one that came before the
    // network had read the whole body), or the answer was not the server's envelope (an error
    // or portal page, whatever its status, or an unreadable body). The outbox keeps such an
    // entry "unknown" for the user to check; it is never sent again on its own.
    static bool deliveryUncertain(const AppException &failure);

    // Where a failed send goes: back to the outbox to be sent again on its own (the server
    // never had it: no network, an expired sign-in, an upload cut or timed out before its
    // whole body went out), to the outbox as "unknown" (it may have been stored; also any other
    // time-out and any failure outside the application's kinds), or
    // nowhere (refused by the server or the local checks: it stays with the user).
    enum class FailureRoute { retry, unknown, refused };
    static FailureRoute routeOf(std::exception_ptr failure);
    // Fails with SendValidationException when the payload may not be sent.
    static void check(const SendPayload &payload);
    // Fails with SendValidationException naming the first attachment whose file is gone,
    // unreadable, or no longer of its recorded size.
    static void checkFiles(const SendPayload &payload);

    static QString missingFileText(); // "附件已不在本地："
    static QString unreadableFileText(); // "附件无法读取："
    static QString changedFileText(); // "附件已被修改："
    static QString corruptPayloadText(); // "草稿已损坏，无法重发"
    static QString diskFullText(); // "磁盘空间已满，发件箱没法记下这次发送"

    // Why a waiting entry was not sent when that could not be written to the database (a full
    // disk): entry id → reason, kept in memory until the entry is written again, sent or
    // discarded. The outbox shows it as the entry's reason.
    QHash<qint64, QString> unrecordedReasons() const { return _unrecorded; }

signals:
    // An outbox entry was sent and removed (its linked draft, if any, is gone too).
    void entrySent(qint64 entryId);
    // unrecordedReasons() changed.
    void unrecordedChanged();

private:
    QCoro::Task<SendOutcome> sendEntry(DbOutboxEntry entry);
    // Throws CancelledError when the repository is gone or being destroyed.
    static void ensureAlive(const QPointer<SendRepository> &self);
    void noteUnrecorded(qint64 entryId, const QString &reason);
    void forgetUnrecorded(qint64 entryId);

    LocalDao &_dao;
    Links _links;
    Clock &_clock;
    QHash<QString, SendGate *> _sending;
    QHash<qint64, qint64> _draftOfEntry;
    QSet<qint64> _sentEntries; // entries this session sent (ids are never reused)
    QHash<qint64, QString> _unrecorded;
    bool _closed = false;
};

// "SendOutcome.sent" ...
QString toString(SendRepository::SendOutcome outcome);
