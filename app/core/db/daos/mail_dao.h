#pragma once

#include "core/db/tables/attachments_table.h"
#include "core/db/tables/sync_states_table.h"
#include "core/model/mail_attachment.h"
#include "core/model/mail_list_rows.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/mailbox_filter.h"

#include "platform/async/clock.h"
#include "platform/sqlite/sql_value.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class AppDatabase;
class Database;

// One statement with its bound values.
struct MailQuerySql {
    QString sql;
    std::vector<SqlValue> values;
};

// Where a list is read on from: its last row's place in the order (creation time, then id)
// and the mails listed at exactly that place, which are left out. Rows without a creation
// time come after every row that has one.
struct MailListCursor {
    std::optional<QDateTime> createTime;
    qint64 emailId = 0;
    QList<MailRef> listed;
    // Read only rows without a creation time (all of them when `createTime` is set, else those
    // from `emailId` down).
    bool untimedOnly = false;
};

// The statements behind the first screen (the mail list's page and the counts), named here so
// their query plans can be checked: the page reads along an index, never the whole mailbox,
// and sorts nothing; the counts read the per-mailbox counts kept with every write.
namespace firstScreenSql {
MailQuerySql mailboxSetPage(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                            std::optional<MailRef> keep = std::nullopt, const MailListCursor *after = nullptr);
QString unreadByProfile();
QString unreadByMailbox();
QString receivedByProfile();
} // namespace firstScreenSql

// The values saveSyncState may change; unset members keep the stored value.
struct SyncStateChanges {
    std::optional<qint64> cursorEmailId;
    std::optional<qint64> oldestEmailId;
    std::optional<bool> backfillDone;
    std::optional<QDateTime> lastSyncAt;
    std::optional<qint64> failCount;
    std::optional<QString> lastError;
    bool clearError = false;
};

// Attachment counts of one mail.
struct AttachmentStats {
    int missing = 0;
    int total = 0;
    bool operator==(const AttachmentStats &) const = default;
};

// The data-access object of the cached mail: mails, attachments and sync states (it also
// removes reminders of removed mail and reads and deletes mailboxes rows). The only writer of
// cached mail. Every operation runs on the database's connection; writes that read stored
// rows first do the read and the writes in one transaction, so a read or star mark made in
// between cannot be overwritten. Events go out after the commit.
class MailDao {
public:
    explicit MailDao(AppDatabase &database, Clock &clock = Clock::system());

    // ---- writes ----
    // Stores a page of list rows merged with the stored rows (one query, one transaction) and
    // publishes MailUpserted with every id in page order. An empty page does nothing.
    QCoro::Task<void> upsertPage(QList<MailRow> rows, QDateTime cachedAt);
    // Stores one mail with its full body and publishes MailUpserted.
    QCoro::Task<void> upsertFull(MailRow row);
    QCoro::Task<void> upsertAttachments(QString profileId, qint64 emailId, QList<MailAttachment> attachments);
    QCoro::Task<void> markRead(QList<MailRef> refs, bool read);
    QCoro::Task<void> markStar(MailRef ref, bool star);
    QCoro::Task<void> setStarByEmailIds(QString profileId, QList<qint64> emailIds);
    QCoro::Task<void> deleteRefs(QList<MailRef> refs);
    // Removes a mailbox account with its mail (and unassigned mail addressed to it), its
    // sync scopes and its mailboxes row; returns the removed email ids.
    QCoro::Task<QList<qint64>> purgeMailbox(QString profileId, qint64 accountId);
    // Assigns unassigned mail by its address; `lookup` maps normalised addresses to account
    // ids, in order. Returns the number of mails assigned.
    QCoro::Task<int> reassignAccountIds(QString profileId, QList<std::pair<QString, qint64>> lookup);
    QCoro::Task<void> markAttachmentDownloaded(QString profileId, qint64 attId, QString localPath);
    QCoro::Task<void> clearAttachmentLocal(QString profileId, qint64 attId);
    QCoro::Task<void> forgetLocalPaths(QString profileId, QList<qint64> attIds);

    // ---- reads ----
    QCoro::Task<std::optional<MailRow>> find(QString profileId, qint64 emailId);
    Stream<std::optional<MailRow>> watch(QString profileId, qint64 emailId);
    QCoro::Task<QList<MailRow>> pageOfMailbox(QString profileId, qint64 accountId, int type);
    QCoro::Task<qint64> newestEmailIdOf(QString profileId, qint64 accountId, int type);
    QCoro::Task<qint64> oldestEmailIdOf(QString profileId, qint64 accountId, bool allReceive,
                                        std::optional<int> type = std::nullopt);
    QCoro::Task<int> countMailbox(QString profileId, qint64 accountId, bool allReceive, int type);
    QCoro::Task<QList<MailRow>> newestMissingBody(QString profileId, qint64 accountId);
    Stream<QList<MailRow>> watchMailbox(QString profileId);
    Stream<QList<MailRow>> watchMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                                           std::optional<MailRef> keep = std::nullopt);
    QCoro::Task<int> countMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly);
    // The first `limit` rows of the set as watchMailboxSet reads them, as a list that keeps the
    // pages of `base` whose rows are unchanged (compared on the database's thread).
    QCoro::Task<MailListRows> readMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                                             std::optional<MailRef> keep, MailListRows base);
    // Up to `count` rows of the set that follow `after` in the list's order.
    QCoro::Task<QList<MailRow>> readMailboxSetAfter(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int count,
                                                    std::optional<MailRef> keep, MailListCursor after);
    // An event after every committed write to the mails or their attachments (the first one
    // once the watch is set up).
    Stream<quint64> watchMailChanges();
    Stream<QList<MailRow>> watchStarred(int limit, QStringList profileIds);
    QCoro::Task<int> countStarred(QStringList profileIds);
    QCoro::Task<QList<MailRef>> pendingSyncRefs(QString profileId);
    Stream<QList<MailRow>> watchMissingBody(QString profileId);
    Stream<QList<MailRow>> watchMissingAttachments(QString profileId);
    QCoro::Task<QList<MailAttachment>> attachmentsOf(QString profileId, qint64 emailId);
    Stream<QList<MailAttachment>> watchAttachments(QString profileId, qint64 emailId);
    QCoro::Task<QList<MailAttachment>> downloadedAttachments(std::optional<QString> profileId = std::nullopt);
    Stream<QHash<qint64, AttachmentStats>> watchAttachmentStats(QString profileId, QList<qint64> emailIds);
    Stream<QHash<QString, int>> watchReceiveCountByProfile();
    Stream<QHash<QString, int>> watchUnreadByProfile();
    Stream<QHash<QString, QHash<qint64, int>>> watchUnreadByMailbox();

    // ---- sync states ----
    QCoro::Task<std::optional<DbSyncState>> syncState(QString profileId, QString scope);
    Stream<std::optional<DbSyncState>> watchSyncState(QString profileId, QString scope);
    Stream<QHash<QString, DbSyncState>> watchSyncStatesOfProfile(QString profileId);
    QCoro::Task<void> saveSyncState(QString profileId, QString scope, SyncStateChanges changes);
    QCoro::Task<void> advanceCursor(qint64 emailId, QString profileId, QString scope);
    QCoro::Task<void> invalidateCursor(QString profileId, QString scope);
    QCoro::Task<int> recordFailure(QString error, QString profileId, QString scope);
    QCoro::Task<void> recordMailboxTotal(QDateTime time, QString profileId, QString scope, qint64 total);
    QCoro::Task<void> markBackfillDone(QString profileId, QString scope);

private:
    Database &_db;
    Clock &_clock;
};
