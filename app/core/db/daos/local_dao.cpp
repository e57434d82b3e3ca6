/*
 * Keeps the outbox: each mail waiting, being sent, failed or of unknown outcome is one row of
 * outbox_entries, and a sent mail is a row deleted. nextPending finds a due row, markSending takes
 * it out of that query's reach, and settleSent, markSent, markFailed or markUnknown closes the
 * attempt; a direct send starts at enqueueDirectSend instead. The shared state is the database and
 * the clock, with times read when a method is called and captured by value into the job. A row may
 * be tied to the draft holding its mail, and tieKeptDrafts finds missing ties by comparing
 * content.
 */
#include "core/db/daos/local_dao.h"

#include "core/db/app_database.h"
#include "core/db/mappers.h"
#include "core/db/mapping/table_writer.h"
#include "platform/async/clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The SQL below also spells these status texts out as literals ('pending', 'sending', 'unknown',
// 'failed'). Changing a constant alone would store rows that nextPending, resetStuckSending or
// replacePayload no longer recognise, so both have to change together, along with the rows already
// stored.
const QString LocalDao::statusPending = QStringLiteral("pending");
const QString LocalDao::statusSending = QStringLiteral("sending");
const QString LocalDao::statusFailed = QStringLiteral("failed");
const QString LocalDao::statusUnknown = QStringLiteral("unknown");
const QString LocalDao::interruptedSendNote = QStringLiteral("发送过程中 App 退出，是否已送达未知");

namespace {

// Names the table that watchOutbox watches. The statements write the table name out themselves, so
// this constant doesn't rename anything in them.
const QString kTable = QStringLiteral("outbox_entries");

// Runs a query for at most one entry. `args` has to follow the order of the placeholders, and rows
// after the first are never read, so the SQL itself must decide which one comes first.
std::optional<DbOutboxEntry> firstEntry(SqliteConnection &connection, const QString &sql, const std::vector<SqlValue> &args)
{
    Statement statement = connection.prepare(sql);
    // SQLite counts parameters from 1, hence args[0] goes to parameter 1.
    for (std::size_t i = 0; i < args.size(); ++i)
        statement.bind(int(i) + 1, args[i]);
    if (!statement.step())
        return std::nullopt;
    return DbOutboxEntry::fromRow(statement);
}

// What makes a kept draft the mail of an outbox entry, in a form both sides reduce to: the
// profile, the sender's address, the recipients and attachment files as sorted sets, the
// subject, and the text without any white space (the payload's text comes from the HTML the
// draft's document was turned into, which lays out lines and spaces its own way).
struct KeptMailKey {
    QString profileId;
    QString sender;
    QStringList recipients;
    QString subject;
    QStringList attachments;
    QString text;
    // Compares every member, so one difference is enough to keep a draft and an entry apart. The
    // lists compare in order, which is why both key builders sort them. A field added here must be
    // filled by both builders or nothing matches any more.
    bool operator==(const KeptMailKey &) const = default;
};

// "Hi  Bob" and "Hi\nBob" both become "HiBob". QChar::isSpace also covers the non-breaking space,
// which HTML text often carries.
QString keptTextWithoutSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out;
}

// Order, case, outer spaces and repeats don't count: "Bob ", "amy" and "bob" give "amy", "bob". An
// item that isn't a string reads as empty text and is skipped like a blank one.
QStringList keptAddressSet(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &value : array) {
        const QString address = value.toString().trimmed().toLower();
        if (!address.isEmpty())
            out.append(address);
    }
    out.sort();
    out.removeDuplicates();
    return out;
}

// Text that doesn't parse, or holds something other than an array, gives an empty array, so the
// draft simply counts as having no recipients.
QJsonArray keptJsonArray(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

// The text a stored editor document holds: its text inserts in order (embeds such as images
// hold none); stored text that is not an operation list is its own text.
QString keptDocumentText(const QString &content)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &error);
    // Plain text such as "Hello" fails to parse and is returned whole; so is a JSON object, since
    // only an array can be an operation list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return content;
    QString text;
    for (const QJsonValue &op : document.array()) {
        const QJsonValue insert = op.toObject().value(QStringLiteral("insert"));
        // An embed's insert is an object, not a string. The inserts "Hi ", an image and "Bob"
        // therefore give "Hi Bob".
        if (insert.isString())
            text += insert.toString();
    }
    return text;
}

// Builds the entry's side of the comparison. Each field must be reduced exactly as keptKeyOfDraft
// reduces it, or equal mails stop matching.
std::optional<KeptMailKey> keptKeyOfPayload(const QString &profileId, const QString &payloadJson)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payloadJson.toUtf8(), &error);
    // A payload that can't be read gets no key, so its entry is never tied by content and stays as
    // it is.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject payload = document.object();
    KeptMailKey key;
    key.profileId = profileId;
    key.sender = payload.value(QStringLiteral("sendEmail")).toString().trimmed().toLower();
    key.recipients = keptAddressSet(payload.value(QStringLiteral("receiveEmail")).toArray());
    key.subject = payload.value(QStringLiteral("subject")).toString().trimmed();
    for (const QJsonValue &value : payload.value(QStringLiteral("attachments")).toArray()) {
        const QJsonObject attachment = value.toObject();
        QString path = attachment.value(QStringLiteral("path")).toString();
        // The file may be named under either key; "path" wins when both are filled, and an
        // attachment with neither is left out.
        if (path.isEmpty())
            path = attachment.value(QStringLiteral("localPath")).toString();
        if (!path.isEmpty())
            key.attachments.append(path);
    }
    key.attachments.sort();
    key.text = keptTextWithoutSpaces(payload.value(QStringLiteral("text")).toString());
    return key;
}

// The draft's side of the comparison. Recipients and attachments are stored as JSON text here and
// are decoded first; the subject is trimmed but keeps its case, as on the payload's side.
KeptMailKey keptKeyOfDraft(const DbDraft &draft)
{
    KeptMailKey key;
    key.profileId = draft.profileId;
    key.sender = draft.accountEmail.trimmed().toLower();
    key.recipients = keptAddressSet(keptJsonArray(draft.recipientsJson));
    key.subject = draft.subject.trimmed();
    key.attachments = decodeAttachmentPaths(draft.attachmentPathsJson);
    key.attachments.sort();
    key.text = keptTextWithoutSpaces(keptDocumentText(draft.content));
    return key;
}

} // namespace

// Builds keys for all untied entries, compares each untied draft with them, and writes only ties
// that are unique from both sides. It opens no transaction itself: settleSent and
// outboxEntryOfDraft call it inside theirs, so the reads and updates belong together.
int LocalDao::tieKeptDrafts(SqliteConnection &c)
{
    struct Untied {
        qint64 id = 0;
        KeptMailKey key;
    };
    QList<Untied> entries;
    {
        Statement select = c.prepare(QStringLiteral("SELECT id, profile_id, payload_json FROM outbox_entries WHERE draft_id IS NULL"));
        while (select.step()) {
            if (auto key = keptKeyOfPayload(select.column<QString>(1), select.column<QString>(2)))
                entries.append(Untied{select.column<qint64>(0), std::move(*key)});
        }
    }
    // Without untied entries there is nothing to match, which spares reading and decoding the
    // drafts.
    if (entries.isEmpty())
        return 0;
    QHash<qint64, QList<qint64>> draftsOfEntry; // entry id → matching drafts
    QHash<qint64, int> entriesOfDraft;          // draft id → number of matching entries
    {
        // The inner IS NOT NULL is essential: in SQL, NOT IN over a list containing a NULL is
        // never true, so one untied entry would hide every draft.
        Statement select = c.prepare(QStringLiteral(
            "SELECT * FROM drafts WHERE id NOT IN (SELECT draft_id FROM outbox_entries WHERE draft_id IS NOT NULL)"));
        while (select.step()) {
            const DbDraft draft = DbDraft::fromRow(select);
            const KeptMailKey key = keptKeyOfDraft(draft);
            // The loop goes on after a match, because the later counts need every pair, not just
            // the first.
            for (const Untied &entry : std::as_const(entries)) {
                if (entry.key == key) {
                    draftsOfEntry[entry.id].append(draft.id);
                    entriesOfDraft[draft.id] += 1;
                }
            }
        }
    }
    int tied = 0;
    for (auto it = draftsOfEntry.cbegin(); it != draftsOfEntry.cend(); ++it) {
        // Both directions must be unique. If entry 7 matches drafts 3 and 4, its list has two
        // items and it is skipped; if entries 8 and 9 both match draft 5, its count is 2 and both
        // are skipped. The hash's order doesn't matter, as the remaining pairs share no entry and
        // no draft.
        if (it.value().size() != 1 || entriesOfDraft.value(it.value().first()) != 1)
            continue;
        tied += c.execute(QStringLiteral("UPDATE outbox_entries SET draft_id = ? WHERE id = ? AND draft_id IS NULL"),
                          it.value().first(), it.key());
    }
    return tied;
}

LocalDao::LocalDao(AppDatabase &db, Clock &clock) : _db(db), _clock(clock) {}

// The creation time is the moment of the call, not the moment the job gets its turn on the
// database.
QCoro::Task<qint64> LocalDao::enqueue(QString profileId, QString payloadJson, qint64 attempts,
                                      std::optional<QDateTime> scheduledAt, QString status)
{
    OutboxEntriesCompanion row = OutboxEntriesCompanion::insert(profileId, payloadJson, _clock.nowUtc());
    row.status = status;
    row.attempts = attempts;
    row.scheduledAt = scheduledAt ? std::optional<QDateTime>(scheduledAt->toUTC()) : std::nullopt;
    return _db.database().write([row](SqliteConnection &c) { return table_writer::insert(c, row); });
}

QCoro::Task<qint64> LocalDao::enqueueDirectSend(QString profileId, QString payloadJson, std::optional<qint64> draftId)
{
    const QDateTime now = _clock.nowUtc();
    OutboxEntriesCompanion row = OutboxEntriesCompanion::insert(profileId, payloadJson, now);
    row.status = statusSending;
    row.attempts = 0;
    row.lastAttemptAt = std::optional<QDateTime>(now);
    // An id of zero or below counts as no draft. Resetting draftId then also makes the job skip
    // the update that releases other entries.
    if (draftId && *draftId > 0)
        row.draftId = std::optional<qint64>(*draftId);
    else
        draftId.reset();
    return _db.database().transaction([row, draftId](SqliteConnection &c) {
        // Releases the draft from earlier entries before the new mark is inserted with the tie;
        // the transaction keeps a failed insert from losing the old tie.
        if (draftId)
            c.execute(QStringLiteral("UPDATE outbox_entries SET draft_id = NULL WHERE draft_id = ?"), *draftId);
        return table_writer::insert(c, row);
    });
}

QCoro::Task<std::optional<qint64>> LocalDao::settleSent(qint64 id)
{
    const QDateTime now = _clock.nowUtc();
    return _db.database().transaction([id, now](SqliteConnection &c) -> std::optional<qint64> {
        // The filter makes an untied entry give no row, just like an unknown id. The second query
        // below tells the two apart, so the content search runs only for an entry that exists.
        const QString tiedDraft = QStringLiteral("SELECT draft_id FROM outbox_entries WHERE id = ? AND draft_id IS NOT NULL");
        std::optional<qint64> draftId = c.scalar<qint64>(tiedDraft, id);
        if (!draftId && c.scalar<qint64>(QStringLiteral("SELECT id FROM outbox_entries WHERE id = ?"), id)) {
            // A mail queued by an earlier release, or one whose page ended before the tie was
            // written, may still have its draft: it goes with the mail.
            tieKeptDrafts(c);
            draftId = c.scalar<qint64>(tiedDraft, id);
        }
        // Must come after the draft id is read, since the tie is stored in the row deleted here.
        c.execute(QStringLiteral("DELETE FROM outbox_entries WHERE id = ?"), id);
        if (draftId)
            deleteDraftOn(c, *draftId, now);
        return draftId;
    });
}

// draft_id is not among the reset columns, so the entry stays tied to its draft while it waits.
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
    // No error is stored as NULL. Status, attempts and times stay as they are.
    return _db.database().write([id, error](SqliteConnection &c) {
        return c.execute(QStringLiteral("UPDATE outbox_entries SET last_error = ? WHERE id = ?"),
                         error ? SqlValue(*error) : SqlValue(nullptr), id);
    });
}

QCoro::Task<std::optional<DbOutboxEntry>> LocalDao::nextPending(QString profileId)
{
    // The schedule is compared in whole seconds, rounded down: at 1999 ms the value is 1, so an
    // entry scheduled for second 2 has to wait. The query only reads; the entry stays "pending"
    // until markSending.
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

// Removes only the entry. A draft tied to it stays, unlike with settleSent.
QCoro::Task<int> LocalDao::markSent(qint64 id)
{
    return deleteOutboxEntry(id);
}

// The schedule isn't touched, so an entry that was already due can be picked by nextPending again
// straight away when the failure isn't permanent.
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
        // The entry may have been deleted while its request was under way; nothing is written
        // then.
        if (!attempts)
            return;
        // Counts on from the stored value, so 2 attempts become 3, whichever status the attempt
        // ends in.
        c.execute(QStringLiteral("UPDATE outbox_entries SET status = ?, attempts = ?, last_error = ?, last_attempt_at = ?"
                                 " WHERE id = ?"),
                  status, *attempts + 1, error, now, id);
    });
}

// Must run before any sending starts, because it can't tell a live send from one left behind.
// last_attempt_at is kept, so a direct send's mark still shows when it began. A second run finds
// no "sending" rows and changes nothing.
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
        // Without a new time only the mail changes: a "failed" or "unknown" entry keeps its status
        // and error. The status test sits in the statement itself, so no separate check can go
        // stale before the write.
        if (!due)
            return c.execute(QStringLiteral("UPDATE outbox_entries SET payload_json = ? WHERE id = ? AND status != 'sending'"),
                             payloadJson, id);
        return c.execute(QStringLiteral("UPDATE outbox_entries SET payload_json = ?, status = 'pending', scheduled_at = ?,"
                                        " last_error = NULL WHERE id = ? AND status != 'sending'"),
                         payloadJson, *due, id);
    });
}

// A "pending" entry becomes due at once; an entry of another status keeps it and is still not
// picked.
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
        // Other entries let go of the draft first, so that it never has two ties; the entry's own
        // tie is excluded.
        c.execute(QStringLiteral("UPDATE outbox_entries SET draft_id = NULL WHERE draft_id = ? AND id != ?"), draftId, id);
        c.execute(QStringLiteral("UPDATE outbox_entries SET draft_id = ? WHERE id = ?"), draftId, id);
    });
}

// A lookup that may write: when no tie is stored it tries to create one, which is why it runs as a
// transaction rather than a read.
QCoro::Task<std::optional<qint64>> LocalDao::outboxEntryOfDraft(qint64 draftId)
{
    return _db.database().transaction([draftId](SqliteConnection &c) {
        const QString tiedEntry = QStringLiteral("SELECT id FROM outbox_entries WHERE draft_id = ? ORDER BY id DESC LIMIT 1");
        std::optional<qint64> entry = c.scalar<qint64>(tiedEntry, draftId);
        if (!entry) {
            // The draft may hold a mail that waits untied (see tieKeptDrafts).
            tieKeptDrafts(c);
            entry = c.scalar<qint64>(tiedEntry, draftId);
        }
        return entry;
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
        // The CASE gives 1 to failed rows and 0 to the others. With 1 failed, 2 pending and 3
        // unknown the order is 2, 3, 1.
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
