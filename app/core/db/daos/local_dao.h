#pragma once

#include "extension/draft_attachment_folder.h"
#include "core/db/tables/compose_pages_table.h"
#include "core/db/tables/draft_tombstones_table.h"
#include "core/db/tables/drafts_table.h"
#include "core/db/tables/outbox_entries_table.h"
#include "core/db/tables/recipients_history_table.h"
#include "core/model/recipient.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AppDatabase;
class SqliteConnection;

// The values a compose page starts a new draft with.
struct ComposeDraftInit {
    QString accountEmail{};
    QString content{};
    QString recipientsJson{};
    QString subject{};
};

// Every value of a full draft save.
struct DraftValues {
    QString profileId{};
    QString accountEmail{};
    QString recipientsJson{}; // "" for none, else a JSON array of address texts
    QString subject{};
    QString content{};
    QStringList attachmentPaths{};
};

// The changed columns of an autosave; a missing value leaves its column as it is.
struct DraftFieldChanges {
    std::optional<QString> accountEmail{};
    std::optional<QStringList> attachmentPaths{};
    std::optional<QString> content{};
    std::optional<QString> recipientsJson{};
    std::optional<QString> subject{};
};

// A draft as it arrived from another device.
struct RemoteDraft {
    QString profileId{};
    QString uid{};
    qint64 rev = 1;
    QString accountEmail{};
    QString recipientsJson{};
    QString subject{};
    QString content{};
    QStringList attachmentPaths{};
    QDateTime updatedAt{};
};

// The data-access object of the outbox, drafts with their tombstones and compose page records,
// and the recipient history. Every operation is one job on the database's worker; the draft
// operations that read before they write do both in one transaction. Every statement binds
// its values; database errors reach the caller.
//
// Outbox statuses: "pending" (waiting; due once scheduledAt is empty or reached), "sending"
// (handed to the server right now), "failed" (only the user retries or discards it) and
// "unknown" (the server may or may not have taken it; never picked automatically).
class LocalDao {
public:
    static const QString statusPending;  // "pending"
    static const QString statusSending;  // "sending"
    static const QString statusFailed;   // "failed"
    static const QString statusUnknown;  // "unknown"
    // The note on entries that were being sent when the application ended.
    static const QString interruptedSendNote; // "发送过程中 App 退出，是否已送达未知"

    // `clock` gives "now" for the rows written and for what is due.
    explicit LocalDao(AppDatabase &db, Clock &clock = Clock::system());

    // Inserts an entry: status (default "pending"), attempt count, schedule in UTC or none,
    // created now. The new id.
    QCoro::Task<qint64> enqueue(QString profileId, QString payloadJson, qint64 attempts,
                                std::optional<QDateTime> scheduledAt = std::nullopt, QString status = statusPending);
    // The mark of a direct send, written before its request goes out: an entry in "sending"
    // whose attempt started now (attempts 0, lastAttemptAt now). The flush never picks it; a
    // mark still there at the next start is a send whose outcome nobody knows. With `draftId`
    // (the draft the sending page keeps the mail in) the mark is tied to that draft, and no
    // other entry stays tied to it: a page opened from the draft after the process ended
    // finds the mark instead of sending the mail anew.
    QCoro::Task<qint64> enqueueDirectSend(QString profileId, QString payloadJson, std::optional<qint64> draftId = std::nullopt);
    // A mail went through (a direct send's mark, or an outbox entry): the entry and the draft
    // tied to it go in one transaction, so that after any end of the process either both are
    // there (a mark then counts as a send of unknown outcome, followed by the draft's page) or
    // neither. An untied entry is first tied as tieKeptDrafts does. The draft leaves a
    // tombstone as deleteDraft does. The draft removed, if any.
    QCoro::Task<std::optional<qint64>> settleSent(qint64 id);
    // A direct send that failed before the server had its request waits as a plain queued
    // entry: "pending", attempts 0, no schedule, lastError and lastAttemptAt cleared.
    QCoro::Task<int> queueDirectSend(qint64 id);
    // Sets lastError of that entry only; the number of rows changed.
    QCoro::Task<int> recordLastError(qint64 id, std::optional<QString> error);
    // The oldest (by id) "pending" entry of the profile whose schedule is empty or not later
    // than now.
    QCoro::Task<std::optional<DbOutboxEntry>> nextPending(QString profileId);
    QCoro::Task<int> markSending(qint64 id);
    // A sent mail leaves no row.
    QCoro::Task<int> markSent(qint64 id);
    // One more failed attempt: "failed" when permanent, else "pending" (due again at once
    // unless scheduled); lastError and lastAttemptAt set. Nothing happens for an unknown id.
    QCoro::Task<void> markFailed(qint64 id, QString error, bool permanent = false);
    // One more attempt whose outcome nobody knows (the server may have stored the mail):
    // "unknown", lastError and lastAttemptAt set; only the user sends it again.
    QCoro::Task<void> markUnknown(qint64 id, QString error);
    // At start: every entry left in "sending" gets interruptedSendNote. A send that was cut
    // off may have reached the server, so it is never sent again on its own: the mark of a
    // direct send and an outbox entry alike become "unknown", with the cut attempt counted.
    // The number of entries changed.
    QCoro::Task<int> resetStuckSending();
    // "pending" with lastError cleared; attempts and schedule stay.
    QCoro::Task<int> requeue(qint64 id);
    // A waiting entry takes a newer form of its mail: the payload is replaced unless the entry
    // is being sent right now. With `scheduledAt` the entry also waits again as "pending" due
    // then, its error cleared. The number of rows changed (0 for a sending or unknown id).
    QCoro::Task<int> replacePayload(qint64 id, QString payloadJson, std::optional<QDateTime> scheduledAt = std::nullopt);
    QCoro::Task<int> clearScheduledAt(qint64 id);
    QCoro::Task<std::optional<DbOutboxEntry>> findById(qint64 id);
    // Ties the entry to the draft its mail is kept in (a draft is tied to one entry at most).
    QCoro::Task<void> linkOutboxDraft(qint64 id, qint64 draftId);
    // The newest entry tied to the draft, if any (an untied entry holding the draft's mail is
    // tied first, see tieKeptDrafts).
    QCoro::Task<std::optional<qint64>> outboxEntryOfDraft(qint64 draftId);
    QCoro::Task<int> deleteOutboxEntry(qint64 id);
    // All entries: those not "failed" first, then by id.
    Stream<QList<DbOutboxEntry>> watchOutbox();
    // The number of entries, whatever their status or profile.
    QCoro::Task<qint64> attentionCount();

    // Where drafts from other devices may keep attachments (draftSyncAttachmentFolder() unless
    // set); paths outside it are dropped by applyRemoteDraft.
    void setDraftAttachmentFolder(const QString &folder) { _attachmentFolder = folder; }
    const QString &draftAttachmentFolder() const { return _attachmentFolder; }

    // ---- drafts ----

    // A new draft (new uid, rev 1) with its compose page record, in one transaction.
    QCoro::Task<qint64> createComposeDraft(QString profileId, ComposeDraftInit init = {});
    // The full save of a compose page. Without an id a new draft is inserted. With an id the
    // draft is rewritten with rev + 1 (a draft without uid gets one). When the draft of that id
    // is gone (deleted from another device while its page was open), the text is stored as a
    // new draft instead, recorded as the open page's draft, and the new id is returned.
    QCoro::Task<qint64> saveDraft(std::optional<qint64> draftId, DraftValues values);
    // The autosave of changed columns (rev + 1, updatedAt now). 0 when the draft is gone.
    QCoro::Task<int> updateDraftFields(qint64 draftId, DraftFieldChanges changes);
    // Deletes the draft and its page record; a synced draft leaves a tombstone whose rev is
    // above every rev the draft had and never below an earlier tombstone. Returns it.
    QCoro::Task<std::optional<DbDraftTombstone>> deleteDraft(qint64 draftId);
    QCoro::Task<std::optional<DbDraft>> findDraft(qint64 draftId);
    // Drafts of a profile (or of all), newest first.
    Stream<QList<DbDraft>> watchDrafts(std::optional<QString> profileId = std::nullopt);
    // Drafts with a compose page record, newest first, then by id descending.
    Stream<QList<DbDraft>> watchOpenDrafts();
    // Synced drafts (non-empty uid), newest first, then by id descending.
    QCoro::Task<QList<DbDraft>> listAllDrafts();
    QCoro::Task<QList<DbDraft>> draftsByUid(QString uid);
    // Stores a draft from another device under (profile, uid), keeping the local id of an
    // existing one and taking the given rev unchanged, and removes its tombstone, in one
    // transaction. An attachment path is kept only when it lies inside the draft attachment
    // folder or is already attached to a draft of this profile here; others are dropped with
    // a debug line. A uid held by another profile's draft fails (unique index) and writes
    // nothing.
    QCoro::Task<void> applyRemoteDraft(RemoteDraft draft);
    // Removes the draft of (profile, uid) with its page record, and its tombstone; writes no
    // tombstone.
    QCoro::Task<void> deleteRemoteDraft(QString profileId, QString uid);
    // All tombstones, oldest deletion first.
    QCoro::Task<QList<DbDraftTombstone>> listDraftTombstones();
    QCoro::Task<void> deleteTombstones(QString profileId, QStringList uids);

    // ---- compose pages ----

    QCoro::Task<void> markComposeOpen(qint64 draftId);
    QCoro::Task<void> closeComposePage(qint64 draftId);
    // Removes the records whose draft is gone; returns how many.
    QCoro::Task<int> pruneComposePages();

    // ---- recipient history ----

    static constexpr int recipientHistoryLimit = 200;
    static constexpr int suggestionLimit = 8;

    // Counts one use of each recipient (address trimmed; blank addresses skipped).
    QCoro::Task<void> recordRecipients(QString profileId, QList<Recipient> recipients);
    // Keeps the 200 most recently used addresses of the profile.
    QCoro::Task<void> pruneRecipients(QString profileId);
    // At most 8 rows of the profile whose address or name contains `query` (ASCII letters in
    // either case; "%", "_" and "\" match only themselves), most used first.
    QCoro::Task<QList<DbRecipientHistory>> suggestRecipients(QString profileId, QString query);

    // ---- readers on a connection (for other objects' queries) ----

    // Drafts of a profile or of all, by updatedAt descending.
    static QList<DbDraft> queryDrafts(SqliteConnection &connection, const std::optional<QString> &profileId);
    // deleteDraft's work inside a transaction the caller holds.
    static std::optional<DbDraftTombstone> deleteDraftOn(SqliteConnection &connection, qint64 draftId, const QDateTime &now);
    // Ties outbox entries that no draft is tied to with the draft that holds the same mail:
    // a draft of the entry's profile with the payload's sender, recipients, subject,
    // attachment files and text, not tied to another entry. An earlier release kept the draft
    // of a mail it left in the outbox without recording the tie; untied, the entry would be
    // delivered while its draft stayed to be sent again. An entry or draft that could match
    // more than one of the other side is left alone. The number of entries tied.
    static int tieKeptDrafts(SqliteConnection &connection);

private:
    // One more attempt of the entry, leaving it in `status` with the error and the time.
    QCoro::Task<void> recordAttempt(qint64 id, QString error, QString status);

    AppDatabase &_db;
    Clock &_clock;
    QString _attachmentFolder = draftSyncAttachmentFolder();
};

// A fresh version-4 UUID in lower-case hyphenated form.
QString newDraftUid();
