/*
 * Stores mails, their attachments and the sync progress of each scope in SQLite, and reads them
 * back once or as streams that follow table changes. Incoming rows pass through storeMails, which
 * reads the stored versions, applies the merge rule and upserts the result inside one transaction.
 * Queries are built from Condition objects that carry SQL text and bound values together, so
 * filters can be combined without losing the parameter order. Upserts and deletions of mails are
 * announced only after their transaction has been awaited. In the unread column 0 means unread and
 * 1 means read, and every filter here relies on that.
 */
#include "core/db/daos/mail_dao.h"

#include "core/db/app_database.h"
#include "core/db/mail_store_events.h"
#include "core/db/mappers.h"
#include "core/db/mapping/like_pattern.h"
#include "core/db/mapping/table_writer.h"
#include "core/db/tables/mailboxes_table.h"
#include "core/db/tables/mails_table.h"
#include "core/util/email_address.h"

#include "platform/async/post.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_connection.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// Every awaited task is named first: g++ 12 destroys temporaries of a co_await operand twice.

namespace {

// Table lists handed to the watch calls. A stream must name each table whose changes can alter its
// result, which is why queries that count or test attachments use kMailsAndAttachments.
const QStringList kMails{QStringLiteral("mails")};
const QStringList kMailsAndAttachments{QStringLiteral("mails"), QStringLiteral("attachments")};
const QStringList kAttachments{QStringLiteral("attachments")};
const QStringList kSyncStates{QStringLiteral("sync_states")};

// Attachment count of the mail row aliased "m".
const QString kAttachmentCount = QStringLiteral(
    "(SELECT COUNT(a.att_id) FROM attachments a WHERE a.profile_id = m.profile_id AND a.email_id = m.email_id)");
// An attachment of the mail row "m" without a local file.
const QString kMissingAttachment = QStringLiteral(
    "EXISTS (SELECT 1 FROM attachments a WHERE a.profile_id = m.profile_id AND a.email_id = m.email_id "
    "AND a.local_path IS NULL)");

// A WHERE condition with its bound values.
struct Condition {
    // Holds the parts joined with AND, with a question mark for each entry of values. Text and
    // values have to grow in the same order, because binding goes purely by position.
    QString sql;
    std::vector<SqlValue> values;

    // Appends one part and its values and returns itself for chaining. A part that contains OR
    // must bring its own brackets: AND binds tighter, so a bare OR would let rows escape the other
    // parts.
    Condition &add(const QString &part, std::vector<SqlValue> partValues = {})
    {
        sql += sql.isEmpty() ? part : QStringLiteral(" AND ") + part;
        values.insert(values.end(), partValues.begin(), partValues.end());
        return *this;
    }
};

// Gives "?, ?, ?" for 3 and an empty string for 0. Most callers return early on an empty list or
// substitute an entry, so that the IN list has something in it.
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

std::vector<SqlValue> idValues(const QList<qint64> &ids)
{
    std::vector<SqlValue> values;
    values.reserve(ids.size());
    for (qint64 id : ids)
        values.emplace_back(id);
    return values;
}

// SQLite numbers parameters from 1, so the first value goes to index 1.
void bindValues(Statement &statement, const std::vector<SqlValue> &values)
{
    int index = 1;
    for (const auto &value : values)
        statement.bind(index++, value);
}

// Uses the cached statement for this SQL text, so loops such as the one in markRead go through one
// prepared statement and change only the bound values.
int execute(SqliteConnection &c, const QString &sql, const std::vector<SqlValue> &values)
{
    Statement &statement = c.prepareCached(sql);
    bindValues(statement, values);
    return statement.execute();
}

// Runs a query on a freshly prepared statement and maps each row while the statement stands on it.
// The map function has to copy what it needs out of the row, since the next step replaces it.
template<typename T, typename Map>
QList<T> selectRows(SqliteConnection &c, const QString &sql, const std::vector<SqlValue> &values, Map map)
{
    Statement statement = c.prepare(sql);
    bindValues(statement, values);
    QList<T> rows;
    while (statement.step())
        rows << map(statement);
    return rows;
}

// Reads a single number, with 0 for no row and for NULL. MAX, MIN and SUM over no rows give one
// row holding NULL, so an empty mailbox ends up as 0 here too.
qint64 selectInteger(SqliteConnection &c, const QString &sql, const std::vector<SqlValue> &values)
{
    Statement statement = c.prepare(sql);
    bindValues(statement, values);
    if (!statement.step())
        return 0;
    return statement.column<std::optional<qint64>>(0).value_or(0);
}

MailRow mailOf(const Statement &row) { return mailFromDb(DbMail::fromRow(row)); }

// Maps a row of a query that selects m.* followed by att_count. Use it only with queries that name
// such a column; mailOf serves those without a count.
MailRow mailWithCount(const Statement &row)
{
    MailRow mail = mailFromDb(DbMail::fromRow(row));
    static const char *const kCount = "att_count";
    // The count is found by name because m.* puts all columns of the mails table before it, so its
    // position shifts whenever that table gains a column.
    const int column = *row.columnPositions(&kCount, {}, 1, [](int) { return kCount; });
    mail.attachmentCount = int(row.column<std::optional<qint64>>(column).value_or(0));
    return mail;
}

MailAttachment attachmentOf(const Statement &row) { return attachmentFromDb(DbAttachment::fromRow(row)); }

// What the merge rule reads of a stored mails row.
struct StoredForMerge {
    qint64 accountId = 0;
    QString mailboxEmail;
    // 1 for a read mail and 0 for an unread one, as markRead writes it.
    qint64 unread = 0;
    qint64 isStar = 0;
    // Tells whether a source that knew the star state has ever supplied it; is_star alone cannot
    // tell "not starred" from "not known".
    bool starKnown = false;
    bool hasFullBody = false;
};

// The stored rows of a profile among `ids`, by email id (only the columns the merge reads).
QHash<qint64, StoredForMerge> storedForMerge(SqliteConnection &c, const QString &profileId, const QList<qint64> &ids)
{
    QHash<qint64, StoredForMerge> stored;
    stored.reserve(ids.size());
    // Limits how many ids go into one IN list. 1200 ids are read in three rounds of 500, 500 and
    // 200.
    constexpr qsizetype chunk = 500;
    for (qsizetype start = 0; start < ids.size(); start += chunk) {
        const qsizetype count = std::min(chunk, ids.size() - start);
        // The count is part of the key because the number of question marks differs with it: a
        // full chunk and a remainder of 200 need different SQL and must not share a statement.
        Statement &statement = c.prepareCached(
            StatementKey{QStringLiteral("mails"), 0, quint64(count), QStringLiteral("merge")}, [count] {
                return QStringLiteral("SELECT email_id, account_id, mailbox_email, unread, is_star, star_known, "
                                      "has_full_body FROM mails WHERE profile_id = ? AND email_id IN (") +
                       placeholders(count) + QLatin1Char(')');
            });
        // Parameter 1 is the profile, so the ids follow from 2 on. A chunk of 200 fills parameters
        // 2 to 201.
        statement.bind(1, profileId);
        for (qsizetype i = 0; i < count; ++i)
            statement.bind(int(i) + 2, ids.at(start + i));
        while (statement.step()) {
            StoredForMerge row;
            row.accountId = statement.column<qint64>(1);
            row.mailboxEmail = statement.column<QString>(2);
            row.unread = statement.column<qint64>(3);
            row.isStar = statement.column<qint64>(4);
            row.starKnown = statement.column<bool>(5);
            row.hasFullBody = statement.column<bool>(6);
            stored.insert(statement.column<qint64>(0), std::move(row));
        }
        // The cached statement outlives this loop. SQLite wants a stepped statement reset before
        // new values are bound, and the next chunk of the same size gets this very statement.
        statement.reset();
    }
    return stored;
}

// The merge rule of an incoming list or full row over the stored row. A list row keeps the
// stored body: its body columns are left out of the upsert, so the stored values stay.
DbMail merge(MailRow &&incoming, const StoredForMerge *stored, const QDateTime &cachedAt)
{
    // Both flags are read before the row is moved into mailToDb, since the moved-from row can no
    // longer be relied on.
    const bool starKnown = incoming.starKnown;
    const bool hasFullBody = incoming.hasFullBody;
    DbMail merged = mailToDb(std::move(incoming), cachedAt);
    // A mail seen for the first time has nothing to merge with and is stored as it came.
    if (!stored)
        return merged;
    // A row without star information keeps the stored star, so a star set through markStar
    // survives a list page that says nothing about stars.
    if (!starKnown)
        merged.isStar = stored->isStar;
    // Once known, the star state stays known, even when later rows do not carry it.
    merged.starKnown = stored->starKnown || starKnown;
    // An empty address or an account of 0 means that the incoming row could not name its mailbox.
    // The stored assignment is kept then, for example one made by reassignAccountIds.
    if (merged.mailboxEmail.isEmpty())
        merged.mailboxEmail = stored->mailboxEmail;
    if (merged.accountId == 0)
        merged.accountId = stored->accountId;
    // The larger value wins, so read beats unread. If the mail was read here (1) and a page still
    // reports it as unread (0), the result is 1. Going back to unread takes markRead with read set
    // to false.
    merged.unread = std::max(stored->unread, merged.unread);
    if (!hasFullBody) {
        // The flag has to be carried over along with the body. Without this, a list row would mark
        // a mail with a stored body as lacking one and put it back on the work lists.
        merged.hasFullBody = stored->hasFullBody;
        merged.content.reset();
        merged.bodyText.reset();
    }
    return merged;
}

// Takes the rows' values.
void storeMails(SqliteConnection &c, QList<MailRow> &rows, const QDateTime &cachedAt)
{
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const auto &row : rows)
        ids << row.emailId;
    // Every row is taken to belong to the first row's profile.
    const QString profileId = rows.first().profileId;
    // Read once before the loop, so every row is merged with the state from before the batch. The
    // hash is not changed afterwards, which keeps the pointer passed to merge valid.
    const QHash<qint64, StoredForMerge> stored = storedForMerge(c, profileId, ids);
    for (auto &row : rows) {
        const auto it = stored.constFind(row.emailId);
        // Moves the row's content out, so the ids were collected beforehand and callers that still
        // need a row must hold their own copy.
        DbMail merged = merge(std::move(row), it == stored.constEnd() ? nullptr : &*it, cachedAt);
        // Writes the profile whose stored rows were consulted, so the merge and the upsert speak
        // of the same key.
        merged.profileId = profileId;
        table_writer::upsert(c, merged);
    }
}

// Drops, for sync states, the upsert rule that keeps stored values under a null: every
// column is written, nulls included.
SyncStatesCompanion everyColumn(const DbSyncState &row)
{
    // Every field is assigned, even an empty one. That is what lets clearError in saveSyncStateOn
    // really remove a stored error text.
    SyncStatesCompanion values = SyncStatesCompanion::insert(row.profileId, row.scope);
    values.cursorEmailId = row.cursorEmailId;
    values.oldestEmailId = row.oldestEmailId;
    values.remoteTotal = row.remoteTotal;
    values.remoteTotalAt = row.remoteTotalAt;
    values.backfillDone = row.backfillDone;
    values.lastSyncAt = row.lastSyncAt;
    values.failCount = row.failCount;
    values.lastError = row.lastError;
    return values;
}

// Returns the state of one scope, or nothing if the scope was never saved. Runs on the caller's
// connection, so that it can take part in a transaction that goes on to write.
std::optional<DbSyncState> readSyncState(SqliteConnection &c, const QString &profileId, const QString &scope)
{
    Statement &statement = c.prepareCached(QStringLiteral("SELECT * FROM sync_states WHERE profile_id = ? AND scope = ?"));
    statement.bindAll(profileId, scope);
    std::optional<DbSyncState> row;
    if (statement.step())
        row = DbSyncState::fromRow(statement);
    // The row was copied out above, so the cached statement can be released for its next user
    // before returning.
    statement.reset();
    return row;
}

// Applies a partial change: fields not set in `changes` keep their stored value, or the default of
// DbSyncState when the scope has no row yet. It reads first and then writes the whole row, so it
// must run inside a transaction; otherwise a change made in between would be overwritten. Returns
// the row as written.
DbSyncState saveSyncStateOn(SqliteConnection &c, const QString &profileId, const QString &scope,
                            const SyncStateChanges &changes)
{
    const std::optional<DbSyncState> stored = readSyncState(c, profileId, scope);
    DbSyncState row;
    row.profileId = profileId;
    row.scope = scope;
    if (stored) {
        row = *stored;
    }
    if (changes.cursorEmailId)
        row.cursorEmailId = *changes.cursorEmailId;
    if (changes.oldestEmailId)
        row.oldestEmailId = *changes.oldestEmailId;
    if (changes.backfillDone)
        row.backfillDone = *changes.backfillDone;
    // An unset time means "leave alone", so this path can replace last_sync_at but not empty it.
    if (changes.lastSyncAt)
        row.lastSyncAt = changes.lastSyncAt;
    if (changes.failCount)
        row.failCount = *changes.failCount;
    if (changes.lastError)
        row.lastError = changes.lastError;
    // Comes after lastError on purpose: if both are set, clearing wins. It is needed because an
    // unset lastError already means "no change".
    if (changes.clearError)
        row.lastError.reset();
    // remote_total and remote_total_at are carried over; only recordMailboxTotal sets them.
    table_writer::upsert(c, everyColumn(row));
    return row;
}

// The mailbox predicate on "m": the profile's undeleted mail, narrowed to the account unless
// `allReceive`, and to the type when given.
Condition mailboxPredicate(const QString &profileId, qint64 accountId, bool allReceive, std::optional<int> type)
{
    Condition condition;
    condition.add(QStringLiteral("m.profile_id = ?"), {profileId}).add(QStringLiteral("m.is_del = 0"));
    if (!allReceive)
        condition.add(QStringLiteral("m.account_id = ?"), {accountId});
    // Without a type, mails of every type match.
    if (type)
        condition.add(QStringLiteral("m.type = ?"), {qint64(*type)});
    return condition;
}

// The predicate on "m" for several mailboxes at once. An empty list sets no limit on the profile
// and so means all of them. Apart from `keep` it uses only profile, account, type, deleted and
// unread, which lets countMailboxSet run it on the count rows.
Condition mailboxSetPredicate(const QList<MailboxFilter> &mailboxes, int type, bool unreadOnly,
                              const std::optional<MailRef> &keep)
{
    Condition base;
    base.add(QStringLiteral("m.is_del = 0"));
    if (!mailboxes.isEmpty()) {
        QStringList alternatives;
        std::vector<SqlValue> values;
        for (const auto &mailbox : mailboxes) {
            // Account 0 stands for the whole profile, so only the profile is compared.
            if (mailbox.accountId != 0) {
                alternatives << QStringLiteral("(m.profile_id = ? AND m.account_id = ?)");
                values.emplace_back(mailbox.profileId);
                values.emplace_back(mailbox.accountId);
            } else {
                alternatives << QStringLiteral("m.profile_id = ?");
                values.emplace_back(mailbox.profileId);
            }
        }
        // The brackets hold the alternatives together. Without them the deleted and type tests
        // would apply to just one of the OR branches.
        base.add(QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')'), values);
    }
    Condition c = base;
    c.add(QStringLiteral("m.type = ?"), {qint64(type)});
    if (!unreadOnly)
        return c;
    Condition result;
    // Unread filtering exists for type 0 alone. With any other type the condition asks for two
    // different types at once and matches nothing.
    QString sql = QStringLiteral("((") + c.sql + QStringLiteral(") AND m.unread = 0 AND m.type = 0)");
    std::vector<SqlValue> values = c.values;
    if (keep) {
        sql = QLatin1Char('(') + sql + QStringLiteral(" OR ((") + c.sql +
              QStringLiteral(") AND m.type = 0 AND m.profile_id = ? AND m.email_id = ?))");
        values.insert(values.end(), c.values.begin(), c.values.end());
        values.emplace_back(keep->profileId);
        values.emplace_back(keep->emailId);
    }
    result.add(sql, values);
    return result;
}

// The newest rows of a set of mailboxes. Each mailbox is one arm read newest-first along an
// index (profile, type, time; one account keeps its rows of its profile's list); with several
// arms SQLite merges them in order, so no query sorts or scans a whole mailbox, and reading
// stops after `limit` rows. Mailboxes that
// another one of the set already holds are left out, so the arms never overlap.
MailQuerySql pageOfMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                              const std::optional<MailRef> &keep, const MailListCursor *after)
{
    QList<MailboxFilter> arms;
    for (const MailboxFilter &box : mailboxes) {
        // A single account is dropped when its whole profile is in the set as well. From (p, 0),
        // (p, 7), (q, 3), (q, 3) the arms (p, 0) and (q, 3) remain. UNION ALL does not remove
        // duplicates, so an overlap would list mails twice.
        const bool covered = std::any_of(mailboxes.cbegin(), mailboxes.cend(), [&](const MailboxFilter &other) {
            return other.profileId == box.profileId && other.accountId == 0 && box.accountId != 0;
        });
        const bool repeated = std::any_of(arms.cbegin(), arms.cend(), [&](const MailboxFilter &other) {
            return other.profileId == box.profileId && other.accountId == box.accountId;
        });
        if (!covered && !repeated)
            arms.append(box);
    }
    const QString select = QStringLiteral("SELECT m.*, ") + kAttachmentCount + QStringLiteral(" AS att_count FROM mails m WHERE ");
    QStringList parts;
    std::vector<SqlValue> values;
    // Reading on from a row: each arm starts at that row's place along its index.
    auto addArm = [&](Condition where) {
        if (after) {
            // Rows without a creation time need a pass of their own, because comparing NULL with
            // the cursor's time is never true.
            if (after->untimedOnly) {
                where.add(QStringLiteral("m.create_time IS NULL"));
                // A cursor that itself stands on an untimed row goes on by email id. One that
                // stands on a timed row has all untimed rows still ahead, so no id limit is added.
                if (!after->createTime)
                    where.add(QStringLiteral("m.email_id <= ?"), {after->emailId});
            } else {
                where.add(QStringLiteral("(m.create_time, m.email_id) <= (?, ?)"),
                          {toSqlValue(after->createTime), after->emailId});
            }
            // The cursor comparison includes its own place, because mails of different profiles
            // may share the same time and id and a strict "less than" would skip the ones not
            // shown yet. The rows already shown at that place are taken out here by profile and
            // id.
            for (const MailRef &ref : after->listed)
                where.add(QStringLiteral("NOT (m.profile_id = ? AND m.email_id = ?)"), {ref.profileId, ref.emailId});
        }
        // SQL text and values are appended together, arm by arm, which keeps the question marks of
        // the joined query in step with the values.
        parts << select + where.sql;
        values.insert(values.end(), where.values.begin(), where.values.end());
    };
    // Adds the type and, if asked for, the unread test to an arm; as in mailboxSetPredicate,
    // unread applies to type 0 alone.
    auto unreadArm = [&](Condition where) {
        where.add(QStringLiteral("m.type = ?"), {qint64(type)});
        if (unreadOnly)
            where.add(QStringLiteral("m.unread = 0")).add(QStringLiteral("m.type = 0"));
        return where;
    };
    // No arms means that no mailbox was given: an account is dropped only in favour of its whole
    // profile, which stays. One arm over all profiles serves this case.
    if (arms.isEmpty()) {
        Condition where;
        where.add(QStringLiteral("m.is_del = 0"));
        addArm(unreadArm(where));
    }
    for (const MailboxFilter &box : std::as_const(arms)) {
        Condition where;
        where.add(QStringLiteral("m.is_del = 0")).add(QStringLiteral("m.profile_id = ?"), {box.profileId});
        if (box.accountId != 0)
            where.add(QStringLiteral("m.account_id = ?"), {box.accountId});
        addArm(unreadArm(where));
    }
    // The unread test of this arm is the exact opposite of the one in the other arms and also
    // covers NULL, so the kept mail comes from one arm or the other, never from both.
    if (unreadOnly && keep) {
        // The mail on screen stays listed after it was read: one more arm, that mail alone
        // when it is in the set and no longer unread.
        Condition where = mailboxSetPredicate(mailboxes, type, false, std::nullopt);
        where.add(QStringLiteral("m.type = 0"))
            .add(QStringLiteral("m.profile_id = ?"), {keep->profileId})
            .add(QStringLiteral("m.email_id = ?"), {keep->emailId})
            .add(QStringLiteral("(m.unread = 0) IS NOT 1"));
        // Goes through addArm like the rest, so when reading on from a cursor the kept mail is
        // left out if it lies before that place or was already listed.
        addArm(where);
    }
    // The limit belongs to the last question mark and therefore must be added after the values of
    // every arm.
    values.emplace_back(qint64(limit));
    // A single SELECT can sort by columns of "m". In a UNION ALL the sort applies to the combined
    // result, where the alias no longer exists, so the other return names the bare result columns.
    // NULL sorts lowest in SQLite, which puts mails without a creation time last in both.
    if (parts.size() == 1)
        return {parts.first() + QStringLiteral(" ORDER BY m.create_time DESC, m.email_id DESC LIMIT ?"), values};
    return {parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" ORDER BY create_time DESC, email_id DESC LIMIT ?"),
            values};
}

// Appends the ids to `values` and returns their question marks. The caller must place the marks
// where these values fall in the overall order.
QString inList(const QStringList &ids, std::vector<SqlValue> &values)
{
    for (const auto &id : ids)
        values.emplace_back(id);
    return placeholders(ids.size());
}

} // namespace

namespace firstScreenSql {

MailQuerySql mailboxSetPage(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                            std::optional<MailRef> keep, const MailListCursor *after)
{
    return pageOfMailboxSet(std::move(mailboxes), type, unreadOnly, limit, keep, after);
}

// All three read the mail counts kept by triggers (a few rows per profile and mailbox), never
// the mails themselves.
QString unreadByProfile()
{
    // Profiles without unread mail have no row at all because of the HAVING clause, so whoever
    // reads the result must take a missing profile as 0.
    return QStringLiteral("SELECT profile_id, SUM(n) FROM mail_counts WHERE type = 0 AND is_del = 0 AND unread = 0 "
                          "GROUP BY profile_id HAVING SUM(n) > 0");
}

QString receivedByProfile()
{
    return QStringLiteral("SELECT profile_id, SUM(n) FROM mail_counts WHERE type = 0 AND is_del = 0 "
                          "GROUP BY profile_id HAVING SUM(n) > 0");
}

QString unreadByMailbox()
{
    // Account 0 forms a group of its own here: it holds the unread mails not yet assigned to a
    // mailbox.
    return QStringLiteral("SELECT profile_id, account_id, SUM(n) FROM mail_counts WHERE type = 0 AND is_del = 0 "
                          "AND unread = 0 GROUP BY profile_id, account_id HAVING SUM(n) > 0");
}

} // namespace firstScreenSql

MailDao::MailDao(AppDatabase &database, Clock &clock) : _db(database.database()), _clock(clock) {}

// ---- writes ----

QCoro::Task<void> MailDao::upsertPage(QList<MailRow> rows, QDateTime cachedAt)
{
    if (rows.isEmpty())
        co_return;
    // Profile and ids are copied out first, because the rows move into the transaction and
    // storeMails uses them up, while the event still needs both afterwards.
    const QString profileId = rows.first().profileId;
    QList<qint64> ids;
    for (const auto &row : rows)
        ids << row.emailId;
    // The lambda is mutable because storeMails moves the values out of the captured rows.
    auto work = _db.transaction([rows = std::move(rows), cachedAt](SqliteConnection &c) mutable { storeMails(c, rows, cachedAt); });
    co_await work;
    // Sent after the transaction was awaited, so a listener that reads the store on this event
    // finds the new rows.
    publishMailsUpserted(profileId, ids);
}

QCoro::Task<void> MailDao::upsertFull(MailRow row)
{
    // Makes merge treat the row as the complete mail, so its body is taken over rather than
    // dropped in favour of the stored one.
    row.hasFullBody = true;
    const QDateTime now = _clock.nowUtc();
    auto work = _db.transaction([row, now](SqliteConnection &c) {
        // storeMails consumes its list, so it gets a copy; the outer row is still needed for the
        // event.
        QList<MailRow> rows{row};
        storeMails(c, rows, now);
    });
    co_await work;
    publishMailsUpserted(row.profileId, {row.emailId});
}

// Inserts or refreshes attachment records without touching what is known about local files. Both
// steps share one transaction, so a download recorded meanwhile cannot slip in between the read
// and the write.
QCoro::Task<void> MailDao::upsertAttachments(QString profileId, qint64 emailId, QList<MailAttachment> attachments)
{
    if (attachments.isEmpty())
        co_return;
    auto work = _db.transaction([profileId, emailId, attachments](SqliteConnection &c) {
        // The profile comes first and the ids after it, matching the order of the question marks
        // in the query below.
        std::vector<SqlValue> values{profileId};
        QList<qint64> ids;
        for (const auto &attachment : attachments)
            ids << attachment.attId;
        const auto idList = idValues(ids);
        values.insert(values.end(), idList.begin(), idList.end());
        QHash<qint64, DbAttachment> stored;
        for (auto &row : selectRows<DbAttachment>(
                 c, QStringLiteral("SELECT * FROM attachments WHERE profile_id = ? AND att_id IN (") + placeholders(ids.size()) + ")",
                 values, [](const Statement &s) { return DbAttachment::fromRow(s); }))
            stored.insert(row.attId, row);
        for (const auto &attachment : attachments) {
            DbAttachment row;
            row.profileId = profileId;
            row.attId = attachment.attId;
            // An attachment that does not name its mail is filed under the mail passed by the
            // caller.
            row.emailId = attachment.emailId != 0 ? attachment.emailId : emailId;
            row.key = attachment.key;
            row.filename = attachment.filename;
            row.mimeType = attachment.mimeType;
            row.size = attachment.size;
            row.type = attachment.type;
            row.contentId = attachment.contentId;
            row.localPath = attachment.localPath;
            row.downloadedAt = attachment.downloadedAt;
            const auto it = stored.constFind(attachment.attId);
            // For a known attachment the stored path and download time win over the incoming ones.
            // Otherwise refreshing a mail could make a downloaded file look missing, or point to a
            // different one.
            if (it != stored.constEnd()) {
                row.localPath = it->localPath;
                row.downloadedAt = it->downloadedAt;
            }
            table_writer::upsert(c, row);
        }
    });
    co_await work;
}

QCoro::Task<void> MailDao::markRead(QList<MailRef> refs, bool read)
{
    if (refs.isEmpty())
        co_return;
    // One transaction for the whole list: either all refs change or none, and a mail that is not
    // stored simply matches no row.
    auto work = _db.transaction([refs, read](SqliteConnection &c) {
        for (const auto &ref : refs)
            execute(c, QStringLiteral("UPDATE mails SET unread = ? WHERE profile_id = ? AND email_id = ?"),
                    {qint64(read ? 1 : 0), ref.profileId, ref.emailId});
    });
    co_await work;
}

// Changes is_star and leaves star_known as it is. A later row that knows its star state overrides
// the value; one that does not keeps it.
QCoro::Task<void> MailDao::markStar(MailRef ref, bool star)
{
    auto work = _db.write([ref, star](SqliteConnection &c) {
        execute(c, QStringLiteral("UPDATE mails SET is_star = ? WHERE profile_id = ? AND email_id = ?"),
                {qint64(star ? 1 : 0), ref.profileId, ref.emailId});
    });
    co_await work;
}

// Only ever adds stars. Mails of the profile that are not listed keep the star they have, so this
// cannot be used to mirror a complete list of starred mails.
QCoro::Task<void> MailDao::setStarByEmailIds(QString profileId, QList<qint64> emailIds)
{
    if (emailIds.isEmpty())
        co_return;
    auto work = _db.write([profileId, emailIds](SqliteConnection &c) {
        std::vector<SqlValue> values{profileId};
        const auto ids = idValues(emailIds);
        values.insert(values.end(), ids.begin(), ids.end());
        execute(c, QStringLiteral("UPDATE mails SET is_star = 1 WHERE profile_id = ? AND email_id IN (") +
                       placeholders(emailIds.size()) + ")",
                values);
    });
    co_await work;
}

QCoro::Task<void> MailDao::deleteRefs(QList<MailRef> refs)
{
    if (refs.isEmpty())
        co_return;
    auto work = _db.transaction([refs](SqliteConnection &c) {
        // Attachments and reminders go in the same transaction as their mail, so no rows are left
        // that refer to a mail that is gone.
        for (const auto &ref : refs) {
            const std::vector<SqlValue> key{ref.profileId, ref.emailId};
            execute(c, QStringLiteral("DELETE FROM attachments WHERE profile_id = ? AND email_id = ?"), key);
            execute(c, QStringLiteral("DELETE FROM reminders WHERE profile_id = ? AND email_id = ?"), key);
            execute(c, QStringLiteral("DELETE FROM mails WHERE profile_id = ? AND email_id = ?"), key);
        }
    });
    co_await work;
    // Grouped by profile in the order of first appearance, ids in list order.
    QStringList order;
    // The hash has no dependable order, hence the separate list that fixes the order of the
    // events. Refs (a, 5), (b, 2), (a, 9) give one event for a with 5 and 9, then one for b with
    // 2.
    QHash<QString, QList<qint64>> byProfile;
    for (const auto &ref : refs) {
        if (!byProfile.contains(ref.profileId))
            order << ref.profileId;
        byProfile[ref.profileId] << ref.emailId;
    }
    for (const auto &profileId : order)
        publishMailsDeleted(profileId, byProfile.value(profileId));
}

// Removes a mailbox with everything stored for it: its mails, the unassigned mails that were
// addressed to it or sent from it, their attachments and reminders, its sync states and the
// mailbox row. Returns the ids of the removed mails after announcing them.
QCoro::Task<QList<qint64>> MailDao::purgeMailbox(QString profileId, qint64 accountId)
{
    auto work = _db.transaction([profileId, accountId](SqliteConnection &c) {
        struct Candidate {
            qint64 emailId;
            qint64 type;
            QString sendEmail;
            QString toEmail;
        };
        auto idsOf = [](const Statement &s) { return s.column<qint64>(0); };
        const QList<qint64> owned = selectRows<qint64>(
            c, QStringLiteral("SELECT email_id FROM mails WHERE profile_id = ? AND account_id = ? ORDER BY email_id"), {profileId, accountId},
            idsOf);
        // If the mailbox owns no mail, -1 fills the exclusion list, so that NOT IN still has one
        // value to compare with.
        const QList<qint64> excluded = owned.isEmpty() ? QList<qint64>{-1} : owned;
        std::vector<SqlValue> values{profileId};
        const auto excludedValues = idValues(excluded);
        values.insert(values.end(), excludedValues.begin(), excludedValues.end());
        // Mails with account 0 were never tied to a mailbox. They are only candidates; the
        // addresses decide below whether they belong to the purged one.
        const QList<Candidate> candidates = selectRows<Candidate>(
            c,
            QStringLiteral("SELECT email_id, type, send_email, to_email FROM mails WHERE profile_id = ? AND account_id = 0 "
                           "AND email_id NOT IN (") +
                placeholders(excluded.size()) + ") ORDER BY email_id",
            values, [](const Statement &s) {
                return Candidate{s.column<qint64>(0), s.column<qint64>(1), s.column<QString>(2), s.column<QString>(3)};
            });
        QList<qint64> orphans;
        if (!candidates.isEmpty()) {
            QString purgedAddress;
            QHash<QString, qint64> lookup;
            struct Box {
                qint64 accountId;
                QString email;
            };
            // Has to be read before the mailbox row is deleted further down, since the address of
            // the purged mailbox comes from here.
            const QList<Box> boxes = selectRows<Box>(
                c, QStringLiteral("SELECT account_id, email FROM mailboxes WHERE profile_id = ?"), {profileId},
                [](const Statement &s) { return Box{s.column<qint64>(0), s.column<QString>(1)}; });
            for (const auto &box : boxes)
                if (box.accountId == accountId)
                    purgedAddress = box.email;
            // Without a known address no unassigned mail can be attributed to the mailbox, so none
            // is removed as an orphan.
            if (!purgedAddress.isEmpty()) {
                for (const auto &box : boxes)
                    if (!box.email.isEmpty() && box.accountId != accountId)
                        lookup.insert(box.email.trimmed().toLower(), box.accountId);
                // -1 marks the purged mailbox in the lookup. It is inserted last, so it replaces
                // the entry of another mailbox that has the same key.
                lookup.insert(normalizeEmail(purgedAddress), -1);
                for (const auto &candidate : candidates) {
                    // Type 1 is matched by its sender and every other type by its recipient, the
                    // same rule reassignAccountIds uses.
                    const QString &address = candidate.type == 1 ? candidate.sendEmail : candidate.toEmail;
                    if (accountIdForEmail(lookup, address) == std::optional<qint64>(-1))
                        orphans << candidate.emailId;
                }
            }
        }
        const QList<qint64> removedIds = owned + orphans;
        for (qint64 id : removedIds) {
            // Done by id for owned mails and orphans alike, while the id list is at hand; these
            // two tables are addressed by mail, not by account.
            execute(c, QStringLiteral("DELETE FROM attachments WHERE profile_id = ? AND email_id = ?"), {profileId, id});
            execute(c, QStringLiteral("DELETE FROM reminders WHERE profile_id = ? AND email_id = ?"), {profileId, id});
        }
        execute(c, QStringLiteral("DELETE FROM mails WHERE profile_id = ? AND account_id = ?"), {profileId, accountId});
        if (!orphans.isEmpty()) {
            std::vector<SqlValue> orphanValues{profileId};
            const auto ids = idValues(orphans);
            orphanValues.insert(orphanValues.end(), ids.begin(), ids.end());
            execute(c, QStringLiteral("DELETE FROM mails WHERE profile_id = ? AND email_id IN (") + placeholders(orphans.size()) + ")",
                    orphanValues);
        }
        // The colon after the number closes it off: purging account 7 matches "mailbox:7:type:0"
        // but not "mailbox:70:type:0". The prefix is escaped so that only the appended "%" acts as
        // a wildcard.
        const QString prefix = QStringLiteral("mailbox:%1:type:").arg(accountId);
        execute(c, QStringLiteral("DELETE FROM sync_states WHERE profile_id = ? AND scope LIKE ? ESCAPE '\\'"),
                {profileId, escapeLike(prefix) + QLatin1Char('%')});
        execute(c, QStringLiteral("DELETE FROM mailboxes WHERE profile_id = ? AND account_id = ?"), {profileId, accountId});
        return removedIds;
    });
    const QList<qint64> removed = co_await work;
    // Runs after the commit, and also when the list is empty, as for a mailbox that held no mail.
    publishMailsDeleted(profileId, removed);
    co_return removed;
}

// Assigns mails that have no account yet to a mailbox by their address and returns how many were
// assigned. Mails that already have an account, and deleted ones, are left alone, so calling it
// again touches only what is still open.
QCoro::Task<int> MailDao::reassignAccountIds(QString profileId, QList<std::pair<QString, qint64>> lookup)
{
    if (lookup.isEmpty())
        co_return 0;
    auto work = _db.transaction([profileId, lookup](SqliteConnection &c) {
        QHash<QString, qint64> accounts;
        QHash<qint64, QString> mailboxEmail;
        for (const auto &[address, account] : lookup) {
            // The first entry wins in both directions. If account 7 is listed with two addresses,
            // mails to either one are assigned to 7, but both get the first address as their
            // mailbox_email.
            if (!accounts.contains(address))
                accounts.insert(address, account);
            if (!mailboxEmail.contains(account))
                mailboxEmail.insert(account, address);
        }
        struct Candidate {
            qint64 emailId;
            QString address;
        };
        const QList<Candidate> candidates = selectRows<Candidate>(
            c,
            QStringLiteral("SELECT email_id, CASE WHEN type = 1 THEN send_email ELSE to_email END FROM mails "
                           "WHERE profile_id = ? AND account_id = 0 AND is_del = 0"),
            {profileId}, [](const Statement &s) { return Candidate{s.column<qint64>(0), s.column<QString>(1)}; });
        int assigned = 0;
        for (const auto &candidate : candidates) {
            const auto account = accountIdForEmail(accounts, candidate.address);
            // Account 0 means "unassigned", so writing it would change nothing of use and would
            // inflate the returned count.
            if (!account || *account == 0)
                continue;
            execute(c, QStringLiteral("UPDATE mails SET account_id = ?, mailbox_email = ? WHERE profile_id = ? AND email_id = ?"),
                    {*account, mailboxEmail.value(*account), profileId, candidate.emailId});
            ++assigned;
        }
        return assigned;
    });
    co_return co_await work;
}

QCoro::Task<void> MailDao::markAttachmentDownloaded(QString profileId, qint64 attId, QString localPath)
{
    // Taken when the call starts, before the write is queued, so downloaded_at does not depend on
    // when the database gets to it.
    const QDateTime now = _clock.nowUtc();
    auto work = _db.write([profileId, attId, localPath, now](SqliteConnection &c) {
        AttachmentsCompanion values;
        values.localPath = std::optional(localPath);
        values.downloadedAt = std::optional(now);
        table_writer::update(c, values, QStringLiteral("profile_id = ? AND att_id = ?"), {profileId, attId});
    });
    co_await work;
}

QCoro::Task<void> MailDao::clearAttachmentLocal(QString profileId, qint64 attId)
{
    auto work = _db.write([profileId, attId](SqliteConnection &c) {
        // Path and time are emptied together. With the path gone the attachment counts as missing
        // again, so a type 0 mail it belongs to can return to the lists of pendingSyncRefs and
        // watchMissingAttachments.
        execute(c, QStringLiteral("UPDATE attachments SET local_path = NULL, downloaded_at = NULL WHERE profile_id = ? AND att_id = ?"),
                {profileId, attId});
    });
    co_await work;
}

QCoro::Task<void> MailDao::forgetLocalPaths(QString profileId, QList<qint64> attIds)
{
    if (attIds.isEmpty())
        co_return;
    auto work = _db.write([profileId, attIds](SqliteConnection &c) {
        std::vector<SqlValue> values{profileId};
        const auto ids = idValues(attIds);
        values.insert(values.end(), ids.begin(), ids.end());
        execute(c, QStringLiteral("UPDATE attachments SET local_path = NULL, downloaded_at = NULL WHERE profile_id = ? AND att_id IN (") +
                       placeholders(attIds.size()) + ")",
                values);
    });
    co_await work;
}

// ---- reads ----

QCoro::Task<std::optional<MailRow>> MailDao::find(QString profileId, qint64 emailId)
{
    // Looks the mail up by its key alone, without testing is_del, so a mail marked as deleted is
    // still returned.
    auto work = _db.read([profileId, emailId](SqliteConnection &c) -> std::optional<MailRow> {
        const auto rows = selectRows<MailRow>(c, QStringLiteral("SELECT * FROM mails WHERE profile_id = ? AND email_id = ?"),
                                              {profileId, emailId}, mailOf);
        return rows.isEmpty() ? std::nullopt : std::optional(rows.first());
    });
    co_return co_await work;
}

Stream<std::optional<MailRow>> MailDao::watch(QString profileId, qint64 emailId)
{
    return _db.watch(kMails, [profileId, emailId](SqliteConnection &c) -> std::optional<MailRow> {
        const auto rows = selectRows<MailRow>(c, QStringLiteral("SELECT * FROM mails WHERE profile_id = ? AND email_id = ?"),
                                              {profileId, emailId}, mailOf);
        return rows.isEmpty() ? std::nullopt : std::optional(rows.first());
    });
}

QCoro::Task<QList<MailRow>> MailDao::pageOfMailbox(QString profileId, qint64 accountId, int type)
{
    const Condition where = mailboxPredicate(profileId, accountId, true, type);
    auto work = _db.read([where](SqliteConnection &c) {
        return selectRows<MailRow>(c, QStringLiteral("SELECT * FROM mails m WHERE ") + where.sql +
                                          QStringLiteral(" ORDER BY m.email_id DESC LIMIT 50"),
                                   where.values, mailOf);
    });
    co_return co_await work;
}

// Gives 0 if no mail matches, the same value that an invalidated cursor has.
QCoro::Task<qint64> MailDao::newestEmailIdOf(QString profileId, qint64 accountId, int type)
{
    const Condition where = mailboxPredicate(profileId, accountId, true, type);
    auto work = _db.read([where](SqliteConnection &c) {
        return selectInteger(c, QStringLiteral("SELECT MAX(m.email_id) FROM mails m WHERE ") + where.sql, where.values);
    });
    co_return co_await work;
}

QCoro::Task<qint64> MailDao::oldestEmailIdOf(QString profileId, qint64 accountId, bool allReceive, std::optional<int> type)
{
    const Condition where = mailboxPredicate(profileId, accountId, allReceive, type);
    auto work = _db.read([where](SqliteConnection &c) {
        return selectInteger(c, QStringLiteral("SELECT MIN(m.email_id) FROM mails m WHERE ") + where.sql, where.values);
    });
    co_return co_await work;
}

QCoro::Task<int> MailDao::countMailbox(QString profileId, qint64 accountId, bool allReceive, int type)
{
    const Condition where = mailboxPredicate(profileId, accountId, allReceive, type);
    // Counts the mails themselves, leaving out deleted ones; a mailbox without matches gives 0.
    auto work = _db.read([where](SqliteConnection &c) {
        return int(selectInteger(c, QStringLiteral("SELECT COUNT(m.email_id) FROM mails m WHERE ") + where.sql, where.values));
    });
    co_return co_await work;
}

QCoro::Task<QList<MailRow>> MailDao::newestMissingBody(QString profileId, qint64 accountId)
{
    // Limited to type 0 of one account; the query then takes the 20 newest by creation time, with
    // the email id deciding between equal times.
    Condition where = mailboxPredicate(profileId, accountId, false, 0);
    where.add(QStringLiteral("m.has_full_body = 0"));
    auto work = _db.read([where](SqliteConnection &c) {
        return selectRows<MailRow>(c, QStringLiteral("SELECT * FROM mails m WHERE ") + where.sql +
                                          QStringLiteral(" ORDER BY m.create_time DESC, m.email_id DESC LIMIT 20"),
                                   where.values, mailOf);
    });
    co_return co_await work;
}

Stream<QList<MailRow>> MailDao::watchMailbox(QString profileId)
{
    // With allReceive set the account is not compared, so the 0 passed here has no effect and the
    // stream covers type 0 of the whole profile.
    const Condition where = mailboxPredicate(profileId, 0, true, 0);
    return _db.watch(kMails, [where](SqliteConnection &c) {
        return selectRows<MailRow>(c, QStringLiteral("SELECT * FROM mails m WHERE ") + where.sql +
                                          QStringLiteral(" ORDER BY m.create_time DESC, m.email_id DESC LIMIT 100"),
                                   where.values, mailOf);
    });
}

Stream<QList<MailRow>> MailDao::watchMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                                                std::optional<MailRef> keep)
{
    // Built once when the stream is set up and reused for every run, so a change of filter, limit
    // or kept mail calls for a new stream.
    const MailQuerySql query = firstScreenSql::mailboxSetPage(mailboxes, type, unreadOnly, limit, keep);
    return _db.watch(kMailsAndAttachments, [query](SqliteConnection &c) {
        return selectRows<MailRow>(c, query.sql, query.values, mailWithCount);
    });
}

// Reads the list anew and expresses it as a change to `base`. As the result can share only as many
// rows as the query returns, the limit has to cover the length of the earlier list for its pages
// to survive.
QCoro::Task<MailListRows> MailDao::readMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly, int limit,
                                                  std::optional<MailRef> keep, MailListRows base)
{
    const MailQuerySql query = firstScreenSql::mailboxSetPage(mailboxes, type, unreadOnly, limit, keep);
    auto work = _db.read([query, base = std::move(base)](SqliteConnection &c) {
        QList<MailRow> rows = selectRows<MailRow>(c, query.sql, query.values, mailWithCount);
        // The leading pages of the earlier list that read the same stay shared, so a reader of
        // that list sees the rows after them as added, or nothing changed at all.
        qsizetype kept = 0;
        qsizetype start = 0;
        // Compares page by page from the top and stops at the first difference. With pages of 50,
        // 50 and 20 rows and one new mail at the very end, all three pages are kept and only row
        // 121 is added. A new mail at the top shifts everything, so no page is kept.
        for (; kept < base.pageCount(); ++kept) {
            const QList<MailRow> &page = base.page(kept);
            // The size is tested first, because comparing a page longer than the remaining rows
            // would run past their end.
            if (start + page.size() > rows.size() || !std::equal(page.begin(), page.end(), rows.begin() + start))
                break;
            start += page.size();
        }
        // Both conditions are needed: all pages may match while the new result has further rows
        // behind them.
        if (kept == base.pageCount() && start == rows.size())
            return base;
        return base.withFirstPages(kept, rows.mid(start));
    });
    co_return co_await work;
}

QCoro::Task<QList<MailRow>> MailDao::readMailboxSetAfter(QList<MailboxFilter> mailboxes, int type, bool unreadOnly,
                                                         int count, std::optional<MailRef> keep, MailListCursor after)
{
    // Both queries run inside one read, so the timed and the untimed part are put together within
    // the same piece of work.
    auto work = _db.read([mailboxes, type, unreadOnly, count, keep, after](SqliteConnection &c) {
        MailQuerySql query = firstScreenSql::mailboxSetPage(mailboxes, type, unreadOnly, count, keep, &after);
        QList<MailRow> rows = selectRows<MailRow>(c, query.sql, query.values, mailWithCount);
        // The second query runs only if the timed rows did not fill the page. If 50 were asked for
        // and 30 came back, it asks for the remaining 20. A cursor already among the untimed rows
        // was fully served by the first query.
        if (after.createTime && !after.untimedOnly && rows.size() < count) {
            // Rows without a creation time come last.
            MailListCursor untimed = after;
            untimed.untimedOnly = true;
            // The listed rows lie at the cursor's timed place, so none of them can turn up among
            // the untimed ones. The creation time stays set, which makes the query start at the
            // first untimed row.
            untimed.listed.clear();
            query = firstScreenSql::mailboxSetPage(mailboxes, type, unreadOnly, count - int(rows.size()), keep, &untimed);
            rows += selectRows<MailRow>(c, query.sql, query.values, mailWithCount);
        }
        return rows;
    });
    co_return co_await work;
}

Stream<quint64> MailDao::watchMailChanges()
{
    // Shared so that every copy of the callback raises the same counter. The value counts runs of
    // the callback and begins at 1; it says that something may have changed, not what or how much,
    // and no query is run for it.
    auto seen = std::make_shared<std::atomic<quint64>>(0);
    return _db.watch(kMailsAndAttachments, [seen](SqliteConnection &) { return quint64(++*seen); });
}

QCoro::Task<int> MailDao::countMailboxSet(QList<MailboxFilter> mailboxes, int type, bool unreadOnly)
{
    // The predicate names only columns that the per-mailbox counts kept by the triggers hold, so
    // the count sums a few of those rows instead of reading every mail of the set.
    const Condition where = mailboxSetPredicate(mailboxes, type, unreadOnly, std::nullopt);
    // `keep` stays empty here because it would compare m.email_id, and a count row stands for many
    // mails. A set without any count rows sums to NULL, which selectInteger turns into 0.
    auto work = _db.read([where](SqliteConnection &c) {
        return int(selectInteger(c, QStringLiteral("SELECT SUM(m.n) FROM mail_counts m WHERE ") + where.sql, where.values));
    });
    co_return co_await work;
}

namespace {
// No profile ids means all profiles. Shared by the list and the count, so that both always speak
// of the same mails.
Condition starredPredicate(const QStringList &profileIds)
{
    Condition where;
    where.add(QStringLiteral("m.is_star = 1")).add(QStringLiteral("m.is_del = 0"));
    if (!profileIds.isEmpty()) {
        std::vector<SqlValue> values;
        const QString marks = inList(profileIds, values);
        where.add(QStringLiteral("m.profile_id IN (") + marks + QLatin1Char(')'), values);
    }
    return where;
}

// The base of the lists of mails still to be completed. `further` is inserted as it is, so it must
// not need bound values, and it has to be bracketed if it contains OR.
Condition workListPredicate(const QString &profileId, const QString &further)
{
    Condition where;
    where.add(QStringLiteral("m.profile_id = ?"), {profileId})
        .add(QStringLiteral("m.is_del = 0"))
        .add(QStringLiteral("m.type = 0"))
        .add(further);
    return where;
}

// Shared by the three work lists: newest first and at most 200 rows, so what lies beyond shows up
// only as earlier entries are completed.
const QString kWorkListOrder = QStringLiteral(" ORDER BY m.create_time DESC, m.email_id DESC LIMIT 200");
} // namespace

Stream<QList<MailRow>> MailDao::watchStarred(int limit, QStringList profileIds)
{
    // The limit is added behind the values of the predicate because its question mark is the last
    // one in the query.
    Condition where = starredPredicate(profileIds);
    where.values.emplace_back(qint64(limit));
    return _db.watch(kMailsAndAttachments, [where](SqliteConnection &c) {
        return selectRows<MailRow>(c, QStringLiteral("SELECT m.*, ") + kAttachmentCount +
                                          QStringLiteral(" AS att_count FROM mails m WHERE ") + where.sql +
                                          QStringLiteral(" ORDER BY m.email_id DESC LIMIT ?"),
                                   where.values, mailWithCount);
    });
}

// Applies no limit, so the number can be larger than the list that watchStarred delivers.
QCoro::Task<int> MailDao::countStarred(QStringList profileIds)
{
    const Condition where = starredPredicate(profileIds);
    auto work = _db.read([where](SqliteConnection &c) {
        return int(selectInteger(c, QStringLiteral("SELECT COUNT(*) FROM mails m WHERE ") + where.sql, where.values));
    });
    co_return co_await work;
}

QCoro::Task<QList<MailRef>> MailDao::pendingSyncRefs(QString profileId)
{
    // The brackets around the OR matter: without them a missing attachment would qualify mails of
    // other profiles, other types and deleted ones. A mail that lacks both its body and files is
    // returned once.
    const Condition where = workListPredicate(profileId, QStringLiteral("(m.has_full_body = 0 OR ") + kMissingAttachment + ")");
    auto work = _db.read([where](SqliteConnection &c) {
        return selectRows<MailRef>(c, QStringLiteral("SELECT m.profile_id, m.email_id FROM mails m WHERE ") + where.sql + kWorkListOrder,
                                   where.values, [](const Statement &s) {
                                       return MailRef{s.column<QString>(0), s.column<qint64>(1)};
                                   });
    });
    co_return co_await work;
}

Stream<QList<MailRow>> MailDao::watchMissingBody(QString profileId)
{
    // Together with watchMissingAttachments this splits what pendingSyncRefs selects: mails
    // without a body come here, whatever their attachments lack.
    const Condition where = workListPredicate(profileId, QStringLiteral("m.has_full_body = 0"));
    return _db.watch(kMails, [where](SqliteConnection &c) {
        return selectRows<MailRow>(c, QStringLiteral("SELECT m.* FROM mails m WHERE ") + where.sql + kWorkListOrder, where.values, mailOf);
    });
}

Stream<QList<MailRow>> MailDao::watchMissingAttachments(QString profileId)
{
    // Requires the body, so a mail is never in this list and in the one of watchMissingBody at
    // once. It watches the attachments table as well, since recording a downloaded file changes
    // the result without touching the mail.
    const Condition where = workListPredicate(profileId, QStringLiteral("m.has_full_body = 1 AND ") + kMissingAttachment);
    return _db.watch(kMailsAndAttachments, [where](SqliteConnection &c) {
        return selectRows<MailRow>(c, QStringLiteral("SELECT m.* FROM mails m WHERE ") + where.sql + kWorkListOrder, where.values, mailOf);
    });
}

QCoro::Task<QList<MailAttachment>> MailDao::attachmentsOf(QString profileId, qint64 emailId)
{
    auto work = _db.read([profileId, emailId](SqliteConnection &c) {
        return selectRows<MailAttachment>(
            c, QStringLiteral("SELECT * FROM attachments WHERE profile_id = ? AND email_id = ? ORDER BY att_id ASC"),
            {profileId, emailId}, attachmentOf);
    });
    co_return co_await work;
}

Stream<QList<MailAttachment>> MailDao::watchAttachments(QString profileId, qint64 emailId)
{
    return _db.watch(kAttachments, [profileId, emailId](SqliteConnection &c) {
        return selectRows<MailAttachment>(
            c, QStringLiteral("SELECT * FROM attachments WHERE profile_id = ? AND email_id = ? ORDER BY att_id ASC"),
            {profileId, emailId}, attachmentOf);
    });
}

// Lists attachments with a recorded local path, latest download first. Without a profile it covers
// all of them. Only the record is consulted; whether the file still exists is not checked.
QCoro::Task<QList<MailAttachment>> MailDao::downloadedAttachments(std::optional<QString> profileId)
{
    auto work = _db.read([profileId](SqliteConnection &c) {
        Condition where;
        where.add(QStringLiteral("local_path IS NOT NULL"));
        if (profileId)
            where.add(QStringLiteral("profile_id = ?"), {*profileId});
        return selectRows<MailAttachment>(
            c, QStringLiteral("SELECT * FROM attachments WHERE ") + where.sql + QStringLiteral(" ORDER BY downloaded_at DESC"),
            where.values, attachmentOf);
    });
    co_return co_await work;
}

Stream<QHash<qint64, AttachmentStats>> MailDao::watchAttachmentStats(QString profileId, QList<qint64> emailIds)
{
    using Stats = QHash<qint64, AttachmentStats>;
    if (emailIds.isEmpty()) {
        // One empty map and the end, without a query; emitted on a later turn so that the
        // caller has subscribed by then.
        auto controller = std::make_shared<StreamController<Stats>>();
        // The controller is captured by the posted callback, which keeps it alive after this
        // method has returned.
        postToMain([controller] {
            controller->add(Stats());
            controller->close();
            // Keeps the stream alive until the deliveries just posted have run.
            postToMain([controller] {});
        });
        return controller->stream();
    }
    std::vector<SqlValue> values{profileId};
    const auto ids = idValues(emailIds);
    values.insert(values.end(), ids.begin(), ids.end());
    // A mail with three attachments of which one has a local path gives a total of 3 and 2
    // missing. A mail without attachments forms no group, so it has no entry in the map.
    const QString sql = QStringLiteral("SELECT email_id, COUNT(att_id), SUM(CASE WHEN local_path IS NULL THEN 1 ELSE 0 END) "
                                       "FROM attachments WHERE profile_id = ? AND email_id IN (") +
                        placeholders(emailIds.size()) + QStringLiteral(") GROUP BY email_id");
    return _db.watch(kAttachments, [sql, values](SqliteConnection &c) {
        Stats stats;
        // The text with its question marks was built once for this list of ids; each run binds the
        // same values again.
        Statement s = c.prepare(sql);
        bindValues(s, values);
        while (s.step()) {
            AttachmentStats entry;
            entry.total = int(s.column<std::optional<qint64>>(1).value_or(0));
            entry.missing = int(s.column<std::optional<qint64>>(2).value_or(0));
            stats.insert(s.column<qint64>(0), entry);
        }
        return stats;
    });
}


// Follows the mails table although the numbers come from mail_counts, because triggers update the
// counts when mails change. Profiles with nothing to count are absent from the map.
Stream<QHash<QString, int>> MailDao::watchReceiveCountByProfile()
{
    return _db.watch(kMails, [](SqliteConnection &c) {
        QHash<QString, int> counts;
        Statement s = c.prepare(firstScreenSql::receivedByProfile());
        while (s.step()) {
            // A row without a profile cannot be keyed and is passed over.
            if (s.isNull(0))
                continue;
            counts.insert(s.column<QString>(0), int(s.column<std::optional<qint64>>(1).value_or(0)));
        }
        return counts;
    });
}

Stream<QHash<QString, int>> MailDao::watchUnreadByProfile()
{
    return _db.watch(kMails, [](SqliteConnection &c) {
        QHash<QString, int> counts;
        Statement s = c.prepare(firstScreenSql::unreadByProfile());
        while (s.step()) {
            if (s.isNull(0))
                continue;
            counts.insert(s.column<QString>(0), int(s.column<std::optional<qint64>>(1).value_or(0)));
        }
        return counts;
    });
}

// Two levels, profile and then account. A profile or account that is absent has no unread mail, so
// look values up with a default of 0.
Stream<QHash<QString, QHash<qint64, int>>> MailDao::watchUnreadByMailbox()
{
    return _db.watch(kMails, [](SqliteConnection &c) {
        QHash<QString, QHash<qint64, int>> counts;
        Statement s = c.prepare(firstScreenSql::unreadByMailbox());
        while (s.step()) {
            if (s.isNull(0) || s.isNull(1))
                continue;
            counts[s.column<QString>(0)].insert(s.column<qint64>(1), int(s.column<std::optional<qint64>>(2).value_or(0)));
        }
        return counts;
    });
}

// ---- sync states ----

QCoro::Task<std::optional<DbSyncState>> MailDao::syncState(QString profileId, QString scope)
{
    auto work = _db.read([profileId, scope](SqliteConnection &c) { return readSyncState(c, profileId, scope); });
    co_return co_await work;
}

Stream<std::optional<DbSyncState>> MailDao::watchSyncState(QString profileId, QString scope)
{
    return _db.watch(kSyncStates, [profileId, scope](SqliteConnection &c) { return readSyncState(c, profileId, scope); });
}

// Keyed by scope alone, which is enough because all rows belong to one profile.
Stream<QHash<QString, DbSyncState>> MailDao::watchSyncStatesOfProfile(QString profileId)
{
    return _db.watch(kSyncStates, [profileId](SqliteConnection &c) {
        QHash<QString, DbSyncState> states;
        for (const auto &row : selectRows<DbSyncState>(c, QStringLiteral("SELECT * FROM sync_states WHERE profile_id = ?"),
                                                       {profileId}, [](const Statement &s) { return DbSyncState::fromRow(s); }))
            states.insert(row.scope, row);
        return states;
    });
}

// Wrapped in a transaction because saveSyncStateOn reads the row and then writes all of it.
QCoro::Task<void> MailDao::saveSyncState(QString profileId, QString scope, SyncStateChanges changes)
{
    auto work = _db.transaction([profileId, scope, changes](SqliteConnection &c) { saveSyncStateOn(c, profileId, scope, changes); });
    co_await work;
}

// Records a successful sync: moves the cursor, sets the time and wipes the traces of earlier
// failures, all in one write.
QCoro::Task<void> MailDao::advanceCursor(qint64 emailId, QString profileId, QString scope)
{
    const QDateTime now = _clock.nowUtc();
    auto work = _db.transaction([emailId, profileId, scope, now](SqliteConnection &c) {
        const auto stored = readSyncState(c, profileId, scope);
        SyncStateChanges changes;
        // The cursor only moves forward here. With 120 stored, a late call with 100 leaves it at
        // 120; with no stored row the comparison starts from 0. To set it back, use
        // invalidateCursor.
        changes.cursorEmailId = std::max(stored ? stored->cursorEmailId : 0, emailId);
        changes.lastSyncAt = now;
        changes.failCount = 0;
        changes.clearError = true;
        saveSyncStateOn(c, profileId, scope, changes);
    });
    co_await work;
}

QCoro::Task<void> MailDao::invalidateCursor(QString profileId, QString scope)
{
    SyncStateChanges changes;
    // An explicit 0 is a change, unlike an unset field, so both marks really return to the start.
    // The time of the last sync and the mailbox total are not named and stay as stored.
    changes.cursorEmailId = 0;
    changes.oldestEmailId = 0;
    changes.failCount = 0;
    changes.clearError = true;
    auto work = saveSyncState(profileId, scope, changes);
    co_await work;
}

// Raises the failure count by one and returns the new value, starting at 1 for a scope without a
// row. Reading and writing share a transaction, so two failures cannot both be counted as the same
// one. The cursor and the last sync time are untouched; advanceCursor or invalidateCursor resets
// the count.
QCoro::Task<int> MailDao::recordFailure(QString error, QString profileId, QString scope)
{
    auto work = _db.transaction([error, profileId, scope](SqliteConnection &c) {
        const auto stored = readSyncState(c, profileId, scope);
        SyncStateChanges changes;
        changes.failCount = (stored ? stored->failCount : 0) + 1;
        changes.lastError = error;
        return int(saveSyncStateOn(c, profileId, scope, changes).failCount);
    });
    co_return co_await work;
}

QCoro::Task<void> MailDao::recordMailboxTotal(QDateTime time, QString profileId, QString scope, qint64 total)
{
    auto work = _db.transaction([time, profileId, scope, total](SqliteConnection &c) {
        // Only the two total columns are set, so the update leaves cursor, failure count and error
        // of an existing row alone.
        SyncStatesCompanion values;
        values.remoteTotal = total;
        values.remoteTotalAt = std::optional(time);
        const int changed =
            table_writer::update(c, values, QStringLiteral("profile_id = ? AND scope = ?"), {profileId, scope});
        // No changed row means that the scope has no state yet, so one is created with just the
        // total. Being in the same transaction, the test and the insert cannot be separated by
        // another write.
        if (changed == 0) {
            SyncStatesCompanion row = SyncStatesCompanion::insert(profileId, scope);
            row.remoteTotal = total;
            row.remoteTotalAt = std::optional(time);
            table_writer::upsert(c, row);
        }
    });
    co_await work;
}

QCoro::Task<void> MailDao::markBackfillDone(QString profileId, QString scope)
{
    SyncStateChanges changes;
    // The only field set, so cursor, failures and times stay as stored; a scope without a row gets
    // one with default values.
    changes.backfillDone = true;
    auto work = saveSyncState(profileId, scope, changes);
    co_await work;
}
