#include "core/db/daos/local_dao.h"

#include "core/db/app_database.h"
#include "core/db/mapping/table_writer.h"
#include "platform/async/clock.h"

const QString LocalDao::statusPending = QStringLiteral("pending");
const QString LocalDao::statusSending = QStringLiteral("sending");
const QString LocalDao::statusFailed = QStringLiteral("failed");
const QString LocalDao::statusUnknown = QStringLiteral("unknown");
const QString LocalDao::interruptedSendNote = QStringLiteral("发送过程中 App 退出，是否已送达未知");

namespace {

const QString kTable = QStringLiteral("outbox_entries");

std::optional<DbOutboxEntry> firstEntry(SqliteConnection &connection, const QString &sql, const std::vector<SqlValue> &args)
{
    Statement statement = connection.prepare(sql);
    for (std::size_t i = 0; i < args.size(); ++i)
        statement.bind(int(i) + 1, args[i]);
    if (!statement.step())
        return std::nullopt;
    return DbOutboxEntry::fromRow(statement);
}

} // namespace

LocalDao::LocalDao(AppDatabase &db, Clock &clock) : _db(db), _clock(clock) {}

QCoro::Task<qint64> LocalDao::enqueue(QString profileId, QString payloadJson, qint64 attempts,
                                      std::optional<QDateTime> scheduledAt, QString status)
{
    OutboxEntriesCompanion row = OutboxEntriesCompanion::insert(profileId, payloadJson, _clock.nowUtc());
    row.status = status;
    row.attempts = attempts;
    row.scheduledAt = scheduledAt ? std::optional<QDateTime>(scheduledAt->toUTC()) : std::nullopt;
    return _db.database().write([row](SqliteConnection &c) { return table_writer::insert(c, row); });
}

QCoro::Task<qint64> LocalDao::enqueueDirectSend(QString profileId, QString payloadJson)
{
    const QDateTime now = _clock.nowUtc();
    OutboxEntriesCompanion row = OutboxEntriesCompanion::insert(profileId, payloadJson, now);
    row.status = statusSending;
    row.attempts = 0;
    row.lastAttemptAt = std::optional<QDateTime>(now);
    return _db.database().write([row](SqliteConnection &c) { return table_writer::insert(c, row); });
}

QCoro::Task<int> LocalDao::queueDirectSend(qint64 id)
{
    return _db.database().write([id](SqliteConnection &c) {
        return c.execute(QStringLiteral("UPDATE outbox_entries SET status = 'pending', attempts = 0, scheduled_at = NULL,"
                                        " last_error = NULL, last_attempt_at = NULL WHERE id = ?"),
                         id);
    });
}

QCoro::Task<int> LocalDao::recordLastError(qint64 id, std::optional<QString> error)
{
    return _db.database().write([id, error](SqliteConnection &c) {
        return c.execute(QStringLiteral("UPDATE outbox_entries SET last_error = ? WHERE id = ?"),
                         error ? SqlValue(*error) : SqlValue(nullptr), id);
    });
}

QCoro::Task<std::optional<DbOutboxEntry>> LocalDao::nextPending(QString profileId)
{
    const qint64 nowSeconds = _clock.nowMs() / 1000;
    return _db.database().read([profileId, nowSeconds](SqliteConnection &c) {
        return firstEntry(c,
                          QStringLiteral("SELECT * FROM outbox_entries WHERE profile_id = ? AND status = 'pending'"
                                         " AND (scheduled_at IS NULL OR scheduled_at <= ?) ORDER BY id ASC LIMIT 1"),
                          {SqlValue(profileId), SqlValue(nowSeconds)});
    });
}

QCoro::Task<int> LocalDao::markSending(qint64 id)
{
    return _db.database().write([id](SqliteConnection &c) {
        return c.execute(QStringLiteral("UPDATE outbox_entries SET status = 'sending' WHERE id = ?"), id);
    });
}

QCoro::Task<int> LocalDao::markSent(qint64 id)
{
    return deleteOutboxEntry(id);
}

QCoro::Task<void> LocalDao::markFailed(qint64 id, QString error, bool permanent)
{
    return recordAttempt(id, std::move(error), permanent ? statusFailed : statusPending);
}

QCoro::Task<void> LocalDao::markUnknown(qint64 id, QString error)
{
    return recordAttempt(id, std::move(error), statusUnknown);
}

QCoro::Task<void> LocalDao::recordAttempt(qint64 id, QString error, QString status)
{
    const SqlValue now = toSqlValue(_clock.nowUtc());
    return _db.database().write([id, error, status, now](SqliteConnection &c) {
        const std::optional<qint64> attempts =
            c.scalar<qint64>(QStringLiteral("SELECT attempts FROM outbox_entries WHERE id = ?"), id);
        if (!attempts)
            return;
        c.execute(QStringLiteral("UPDATE outbox_entries SET status = ?, attempts = ?, last_error = ?, last_attempt_at = ?"
                                 " WHERE id = ?"),
                  status, *attempts + 1, error, now, id);
    });
}

QCoro::Task<int> LocalDao::resetStuckSending()
{
    return _db.database().write([](SqliteConnection &c) {
        // The request of either kind may have reached the server before the end came: the
        // user checks it, as after a send whose answer was lost.
        return c.execute(QStringLiteral("UPDATE outbox_entries SET status = 'unknown', attempts = attempts + 1,"
                                        " last_error = ? WHERE status = 'sending'"),
                         interruptedSendNote);
    });
}

QCoro::Task<int> LocalDao::requeue(qint64 id)
{
    return _db.database().write([id](SqliteConnection &c) {
        return c.execute(QStringLiteral("UPDATE outbox_entries SET status = 'pending', last_error = NULL WHERE id = ?"), id);
    });
}

QCoro::Task<int> LocalDao::replacePayload(qint64 id, QString payloadJson, std::optional<QDateTime> scheduledAt)
{
    const std::optional<SqlValue> due = scheduledAt ? std::optional<SqlValue>(toSqlValue(scheduledAt->toUTC())) : std::nullopt;
    return _db.database().write([id, payloadJson, due](SqliteConnection &c) {
        if (!due)
            return c.execute(QStringLiteral("UPDATE outbox_entries SET payload_json = ? WHERE id = ? AND status != 'sending'"),
                             payloadJson, id);
        return c.execute(QStringLiteral("UPDATE outbox_entries SET payload_json = ?, status = 'pending', scheduled_at = ?,"
                                        " last_error = NULL WHERE id = ? AND status != 'sending'"),
                         payloadJson, *due, id);
    });
}

QCoro::Task<int> LocalDao::clearScheduledAt(qint64 id)
{
    return _db.database().write([id](SqliteConnection &c) {
        return c.execute(QStringLiteral("UPDATE outbox_entries SET scheduled_at = NULL WHERE id = ?"), id);
    });
}

QCoro::Task<std::optional<DbOutboxEntry>> LocalDao::findById(qint64 id)
{
    return _db.database().read([id](SqliteConnection &c) {
        return firstEntry(c, QStringLiteral("SELECT * FROM outbox_entries WHERE id = ?"), {SqlValue(id)});
    });
}

QCoro::Task<void> LocalDao::linkOutboxDraft(qint64 id, qint64 draftId)
{
    return _db.database().transaction([id, draftId](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE outbox_entries SET draft_id = NULL WHERE draft_id = ? AND id != ?"), draftId, id);
        c.execute(QStringLiteral("UPDATE outbox_entries SET draft_id = ? WHERE id = ?"), draftId, id);
    });
}

QCoro::Task<std::optional<qint64>> LocalDao::outboxEntryOfDraft(qint64 draftId)
{
    return _db.database().read([draftId](SqliteConnection &c) {
        return c.scalar<qint64>(QStringLiteral("SELECT id FROM outbox_entries WHERE draft_id = ? ORDER BY id DESC LIMIT 1"),
                                draftId);
    });
}

QCoro::Task<int> LocalDao::deleteOutboxEntry(qint64 id)
{
    return _db.database().write([id](SqliteConnection &c) {
        return c.execute(QStringLiteral("DELETE FROM outbox_entries WHERE id = ?"), id);
    });
}

Stream<QList<DbOutboxEntry>> LocalDao::watchOutbox()
{
    return _db.database().watch({kTable}, [](SqliteConnection &c) {
        QList<DbOutboxEntry> entries;
        Statement statement = c.prepare(QStringLiteral(
            "SELECT * FROM outbox_entries ORDER BY CASE WHEN status = 'failed' THEN 1 ELSE 0 END ASC, id ASC"));
        while (statement.step())
            entries.append(DbOutboxEntry::fromRow(statement));
        return entries;
    });
}

QCoro::Task<qint64> LocalDao::attentionCount()
{
    return _db.database().read([](SqliteConnection &c) {
        return c.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM outbox_entries")).value_or(0);
    });
}
