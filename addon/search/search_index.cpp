/*
 * Keeps a full-text table and a map from (profile, mail) to its row in step, and hands searches
 * over them to reader connections. A mail becomes an IndexEntry with a fingerprint; putAll groups
 * entries by profile, and put picks a rowid from the mail's time and writes both tables. Those
 * writes and the deletes run in inTransaction, which holds the readers' write lock and reports
 * each commit to them. Searches never use the write connection: they run on the shared
 * SearchReaders and come back as futures or a plain list.
 */
#include "search/search_index.h"

#include "search/search_readers.h"
#include "search/search_text.h"

#include "extension/local_mail.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/transaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace tavrin {

namespace {

// Limit for subject, sender and recipients; the body is normalised without passing it.
constexpr qsizetype kShortColumnMax = 500;

const QString kWatermarkPrefix = QStringLiteral("watermark:");
const QString kScanAtKey = QStringLiteral("scan:at");
// Marks an index whose FTS rowids follow the mails' times (see rowidBlockOf).
const QString kRowidOrderKey = QStringLiteral("rowid:order");
const QString kRowidOrderByTime = QStringLiteral("sent_at");

// A mail's FTS rowid lies in the block of its time: the whole seconds since 1970 (0 for mail
// without a time or before 1970) times 2^10, plus a place within the second. So "ORDER BY
// rowid DESC" lists the newest mail first, and a search reads only the hits it returns. The
// block stays small because FTS5 stores rowids as deltas: wider gaps make a larger index.
constexpr int kRowidSecondBits = 10;
constexpr qint64 kRowidBlock = qint64(1) << kRowidSecondBits;
// The largest second, shifted by 10 bits, stays below 2^62, so a rowid fits a signed 64-bit
// integer with room left for spilling into later blocks.
constexpr qint64 kMaxRowidSecond = (qint64(1) << 52) - 1;

qint64 rowidBlockOf(const std::optional<QDateTime> &sentAt)
{
    if (!sentAt || !sentAt->isValid())
        return 0;
    // The clamp comes before the shift, so neither a negative nor a huge time can leave the range.
    // Second 1000 gives block 1024000, whose places run to 1025023.
    return std::clamp<qint64>(sentAt->toSecsSinceEpoch(), 0, kMaxRowidSecond) << kRowidSecondBits;
}

// One column of a mail's map row (`column` is one of our own names, never outside text).
template<typename T>
std::optional<T> mapValue(SqliteConnection &db, const QString &column, const QString &profileId, qint64 emailId)
{
    Statement &lookup = db.prepareCached(QStringLiteral("SELECT ") + column +
                                         QStringLiteral(" FROM mail_index_map WHERE profile_id = ? AND email_id = ?"));
    lookup.bindAll(profileId, emailId);
    std::optional<T> value;
    if (lookup.step())
        value = lookup.column<T>(0);
    // A SELECT left standing on a row keeps its read open on the connection, so the cached
    // statement is reset once the value is copied out.
    lookup.reset();
    return value;
}

} // namespace

QString indexTimeText(const std::optional<QDateTime> &time)
{
    // No time is stored as empty text, which parseIndexTime reads back as no time.
    if (!time || !time->isValid())
        return QString();
    return time->toString(Qt::ISODateWithMs);
}

namespace {

// The form indexTimeText writes ("2026-12-14T08:00:00.000Z", or without "Z" for local time),
// read without QDateTime's general parser, which costs more than the rest of a hit.
std::optional<QDateTime> parseWrittenTime(QStringView text)
{
    const bool utc = text.endsWith(QLatin1Char('Z'));
    if (utc)
        text.chop(1);
    // 23 is the length of "2026-12-14T08:00:00.000" once the "Z" is gone. Text with an offset such
    // as "+02:00" is longer and is left to the general parser.
    if (text.size() != 23 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') ||
        text.at(10) != QLatin1Char('T') || text.at(13) != QLatin1Char(':') || text.at(16) != QLatin1Char(':') ||
        text.at(19) != QLatin1Char('.'))
        return std::nullopt;
    auto number = [&](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + int(c - u'0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    // Digits in the right places are not yet a time: month 13 or hour 24 ends here, and
    // parseIndexTime then tries the general parser.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, utc ? Qt::UTC : Qt::LocalTime);
}

} // namespace

std::optional<QDateTime> parseIndexTime(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    if (auto written = parseWrittenTime(text))
        return written;
    // Reached by other shapes, such as times without milliseconds, with an offset or with blanks
    // around them; the quick reader does not trim.
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// The hash is taken last, over the normalised fields rather than the raw mail. A difference that
// normalising removes therefore does not count as a change, while a change to the normalising
// itself makes the affected mails look changed.
IndexEntry IndexEntry::of(const LocalMail &mail)
{
    IndexEntry entry;
    entry.profileId = mail.profileId;
    entry.emailId = mail.emailId;
    entry.subject = normalizeForIndex(mail.subject, kShortColumnMax);
    // HTML is converted only when the mail has no text part or an empty one.
    const QString body = mail.text && !mail.text->isEmpty() ? *mail.text : htmlToPlainText(mail.content.value_or(QString()));
    entry.body = normalizeForIndex(body);
    entry.sender = normalizeForIndex(mail.name + QLatin1Char(' ') + mail.sendEmail, kShortColumnMax);
    entry.recipients = normalizeForIndex(mail.toName + QLatin1Char(' ') + mail.toEmail, kShortColumnMax);
    entry.code = mail.code;
    entry.type = mail.type;
    entry.mailbox = mail.mailboxEmail;
    entry.sentAt = mail.createTime;
    entry.hash = fingerprint(entry.profileId, entry.emailId, entry.subject, entry.body, entry.sender, entry.recipients,
                             entry.code, entry.type, entry.mailbox, entry.sentAt);
    return entry;
}

QString IndexEntry::fingerprint(const QString &profileId, qint64 emailId, const QString &subject, const QString &body,
                                const QString &sender, const QString &recipients, const QString &code, int type,
                                const QString &mailbox, const std::optional<QDateTime> &sentAt)
{
    // The separator keeps field borders visible: "ab" then "c" hashes differently from "a" then
    // "bc". The order and number of values are part of the hash, so altering either makes every
    // stored mail look changed.
    const QStringList values{profileId, QString::number(emailId), subject, body, sender, recipients, code,
                             QString::number(type), mailbox, indexTimeText(sentAt)};
    return QString::fromLatin1(
        QCryptographicHash::hash(values.join(QChar(0)).toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString SearchHit::locationOf(const SearchHit &hit)
{
    QUrl url;
    // Decoded mode takes the profile id literally, so a "%" in it is not read as an escape:
    // profile "a%b" with mail 7 gives "/mail/a%25b/7".
    url.setPath(QStringLiteral("/mail/") + hit.profileId + QLatin1Char('/') + QString::number(hit.emailId),
                QUrl::DecodedMode);
    if (hit.type == 1) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("folder"), QStringLiteral("send"));
        url.setQuery(query);
    }
    return url.toString(QUrl::FullyEncoded);
}

QString SearchHit::toString() const
{
    return QStringLiteral("SearchHit(%1, %2, %3, rank=%4)").arg(profileId).arg(emailId).arg(subject).arg(rank);
}

QString SearchIndex::defaultPath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("tavrin_search/index.sqlite"));
}

QCoro::Task<std::shared_ptr<SearchIndex>> SearchIndex::open(QString path)
{
    // Nothing is awaited, so the file is opened on the calling thread before the task is returned;
    // a failure is thrown to whoever awaits it.
    co_return openNow(path);
}

std::shared_ptr<SearchIndex> SearchIndex::openNow(const QString &path)
{
    // The constructor is private, which std::make_shared could not call.
    return std::shared_ptr<SearchIndex>(new SearchIndex(path.isEmpty() ? defaultPath() : path));
}

SearchIndex::SearchIndex(const QString &path) : _path(path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the search index folder " + folder.toStdString());
    _db = std::make_unique<SqliteConnection>(path);
    // The timeout first, so that switching to WAL waits for a lock held a moment elsewhere.
    _db->exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    // With WAL, the readers' connections can go on reading their snapshot while this one writes.
    _db->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    // The readers must exist before ensureSchema, whose transactions take their write lock.
    _readers = std::make_shared<SearchReaders>(path);
    ensureSchema();
}

SearchIndex::~SearchIndex() = default;

void SearchIndex::ensureSchema()
{
    // Runs on every opening, hence IF NOT EXISTS throughout. UNINDEXED columns are stored for
    // showing a hit but cannot be matched. The definition of mail_fts is repeated in the rebuild
    // below, and the two must stay the same.
    _db->exec(QStringLiteral(
        "CREATE VIRTUAL TABLE IF NOT EXISTS mail_fts USING fts5("
        "subject, body, sender, recipients, code, type UNINDEXED, mailbox UNINDEXED, sent_at UNINDEXED, "
        "tokenize = 'unicode61 remove_diacritics 2');"
        "CREATE TABLE IF NOT EXISTS mail_index_map ("
        "profile_id TEXT NOT NULL, email_id INTEGER NOT NULL, rowid_ INTEGER NOT NULL, hash TEXT NOT NULL, "
        "PRIMARY KEY (profile_id, email_id));"
        "CREATE INDEX IF NOT EXISTS idx_map_profile ON mail_index_map(profile_id, email_id);"
        // Hits join the map by FTS row; without this every hit and every new row scans the map.
        "CREATE INDEX IF NOT EXISTS idx_map_rowid ON mail_index_map(rowid_);"
        "CREATE TABLE IF NOT EXISTS mail_index_meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"));
    // The number of indexed mails per profile, kept by triggers with every write to the map, so
    // the start-up reconcile compares counts instead of reading every indexed id. An index
    // written before the counts existed has them filled once from the map.
    const bool counted = _db->scalar<qint64>(QStringLiteral(
                                                 "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'mail_index_counts'"))
                             .value_or(0) > 0;
    if (!counted) {
        // Creating and filling the table commit together. If the empty table could be committed
        // alone, the next opening would find it, take the counts as done and never fill them.
        inTransaction([&] {
            _db->exec(QStringLiteral(
                "CREATE TABLE mail_index_counts (profile_id TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;"
                "INSERT INTO mail_index_counts SELECT profile_id, count(*) FROM mail_index_map GROUP BY profile_id;"));
        });
    }
    // The upsert in put changes only rowid_ and hash for a known mail, so no trigger fires and the
    // count stays. A profile's first mail creates its row with 1; deletes lower the number but
    // leave the row, even at 0.
    _db->exec(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS mail_index_counts_insert AFTER INSERT ON mail_index_map BEGIN "
        "INSERT INTO mail_index_counts VALUES (new.profile_id, 1) ON CONFLICT(profile_id) DO UPDATE SET n = n + 1; END;"
        "CREATE TRIGGER IF NOT EXISTS mail_index_counts_delete AFTER DELETE ON mail_index_map BEGIN "
        "UPDATE mail_index_counts SET n = n - 1 WHERE profile_id = old.profile_id; END;"
        "CREATE TRIGGER IF NOT EXISTS mail_index_counts_update AFTER UPDATE OF profile_id ON mail_index_map "
        "WHEN old.profile_id IS NOT new.profile_id BEGIN "
        "UPDATE mail_index_counts SET n = n - 1 WHERE profile_id = old.profile_id; "
        "INSERT INTO mail_index_counts VALUES (new.profile_id, 1) ON CONFLICT(profile_id) DO UPDATE SET n = n + 1; END;"));
    if (meta(kRowidOrderKey) == kRowidOrderByTime)
        return;
    // An index written before rowids followed time cannot be renumbered in place (FTS5 keys
    // its term lists by rowid). It holds nothing but what the mail cache holds, so it is
    // emptied, watermarks and scan time included, and the indexer's next scan fills it again
    // from the cache; the cache itself is not touched.
    const bool hasRows = _db->scalar<qint64>(QStringLiteral("SELECT count(*) FROM mail_index_map")).value_or(0) > 0
                         || _db->scalar<qint64>(QStringLiteral("SELECT count(*) FROM mail_fts")).value_or(0) > 0;
    // The triggers already exist here, so emptying the map also brings the counts down to zero. A
    // new, empty index skips the rebuild and only gets the marker.
    inTransaction([&] {
        if (hasRows) {
            _db->exec(QStringLiteral(
                "DROP TABLE mail_fts;"
                "CREATE VIRTUAL TABLE mail_fts USING fts5("
                "subject, body, sender, recipients, code, type UNINDEXED, mailbox UNINDEXED, sent_at UNINDEXED, "
                "tokenize = 'unicode61 remove_diacritics 2');"
                "DELETE FROM mail_index_map;"
                "DELETE FROM mail_index_meta;"));
        }
        // Set after the meta table is emptied, which would otherwise remove it, and in the same
        // transaction, so an interrupted rebuild leaves no marker and is repeated on the next
        // opening.
        setMeta(kRowidOrderKey, kRowidOrderByTime);
    });
}

void SearchIndex::inTransaction(const std::function<void()> &action, qint64 rows)
{
    // No search takes its snapshot while a write is under way (see SearchReaders::run).
    std::unique_lock lock(_readers->writeLock());
    Transaction transaction(*_db);
    action();
    transaction.commit();
    // Still under the lock, so no search can take a snapshot holding the new rows before the write
    // is counted. When the action or the commit throws, this is not reached and nothing is
    // counted.
    _readers->noteWrite(rows);
}

QList<SearchHit> SearchIndex::search(const QString &match, int limit)
{
    if (match.trimmed().isEmpty() || limit <= 0)
        return {};
    return _readers->run(match, limit, nullptr).hits;
}

QFuture<SearchOutcome> SearchIndex::searchInBackground(const QString &match, std::shared_ptr<SearchStop> stop, int limit)
{
    // The early answer's future is dropped, which does not cancel the search; only the complete
    // answer is handed on.
    return searchInStages(match, std::move(stop), -1, limit).complete;
}

void SearchHold::release()
{
    {
        // Setting the flag under the mutex means wait cannot check it, miss the change and then
        // sleep through the notification. The flag is never cleared: a hold works once, and a
        // release before the wait makes the wait return at once.
        std::lock_guard lock(_mutex);
        _released = true;
    }
    _changed.notify_all();
}

void SearchHold::wait(const SearchStop *stop)
{
    // A stop request does not signal the hold: it is looked at every few milliseconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWaitMs);
    std::unique_lock lock(_mutex);
    // The loop checks both conditions again after every wake-up, including spurious ones. With
    // slices of 5 ms a stop is noticed soon, and the last slice is cut so that it does not pass
    // the bound.
    while (!_released && !(stop && stop->requested())) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        _changed.wait_until(lock, std::min(until, now + std::chrono::milliseconds(5)));
    }
}

StagedSearch SearchIndex::searchInStages(const QString &match, std::shared_ptr<SearchStop> stop, int snippetsFirst,
                                         int limit, std::shared_ptr<SearchHold> hold)
{
    // Held by pointer because a QPromise can only be moved, while the loop below and the task's
    // closure both take copies.
    auto first = std::make_shared<QPromise<SearchOutcome>>();
    auto complete = std::make_shared<QPromise<SearchOutcome>>();
    StagedSearch staged{first->future(), complete->future()};
    first->start();
    complete->start();
    if (match.trimmed().isEmpty() || limit <= 0) {
        // Both futures are already finished when the caller gets them, so callers need no special
        // case for a blank query.
        for (const auto &promise : {first, complete}) {
            promise->addResult(SearchOutcome{{}, false, {}, generation()});
            promise->finish();
        }
        return staged;
    }
    // The readers outlive this index while a search still runs on them.
    std::shared_ptr<SearchReaders> readers = _readers;
    SearchReaders::driver().start([first, complete, readers, match, stop = std::move(stop), limit, snippetsFirst,
                                   hold = std::move(hold)] {
        SearchOutcome outcome;
        // Ensures that `first` gets exactly one result. A search stopped before it starts, failing
        // early or having no early answer gives its final outcome to both futures; one that fails
        // after the early answer reports the error in `complete` only.
        bool answered = false;
        auto answerFirst = [&](const SearchOutcome &early) {
            first->addResult(early);
            first->finish();
            answered = true;
        };
        if (stop && stop->requested()) {
            outcome.interrupted = true;
        } else {
            try {
                outcome = readers->run(match, limit, stop.get(), snippetsFirst, [&](const SearchOutcome &early) {
                    // The first answer is finished before the hold is waited on. In the other
                    // order, whoever releases the hold after showing that answer would have
                    // nothing to show, and the wait would run to its bound.
                    answerFirst(early);
                    if (hold)
                        hold->wait(stop.get());
                });
            } catch (const std::exception &error) {
                outcome = SearchOutcome();
                outcome.error = QString::fromUtf8(error.what());
            }
        }
        if (!answered)
            answerFirst(outcome);
        complete->addResult(std::move(outcome));
        complete->finish();
    });
    return staged;
}

QFuture<void> SearchIndex::prepareInBackground()
{
    // The task keeps its own reference, so the readers stay alive even if the index is destroyed
    // before it runs.
    std::shared_ptr<SearchReaders> readers = _readers;
    return QtConcurrent::run(&SearchReaders::driver(), [readers] { readers->prepare(); });
}

quint64 SearchIndex::generation() const
{
    return _readers->generation();
}

// Reads through the write connection, so it belongs on the thread that writes, as do the other
// lookups below.
bool SearchIndex::holds(const QString &profileId, qint64 emailId)
{
    return rowidOf(profileId, emailId).has_value();
}

void SearchIndex::setSnapshotHook(std::function<void()> hook)
{
    _readers->setSnapshotHook(std::move(hook));
}

void SearchIndex::setRowsPerRange(qint64 rows)
{
    _readers->setRowsPerRange(rows);
}

void SearchIndex::setFewRows(qint64 rows)
{
    _readers->setFewRows(rows);
}

std::optional<qint64> SearchIndex::rowidOf(const QString &profileId, qint64 emailId)
{
    return mapValue<qint64>(*_db, QStringLiteral("rowid_"), profileId, emailId);
}

std::optional<QString> SearchIndex::storedHash(const QString &profileId, qint64 emailId)
{
    return mapValue<QString>(*_db, QStringLiteral("hash"), profileId, emailId);
}

qint64 SearchIndex::nextRowid(qint64 block)
{
    // The next free place in the block, after the last one taken (in either table); a block
    // that is full (over a thousand mails of one second) spills into the following ones.
    Statement &inFts = _db->prepareCached(QStringLiteral("SELECT max(rowid) FROM mail_fts WHERE rowid BETWEEN ? AND ?"));
    Statement &inMap =
        _db->prepareCached(QStringLiteral("SELECT max(rowid_) FROM mail_index_map WHERE rowid_ BETWEEN ? AND ?"));
    auto lastIn = [](Statement &statement, qint64 from, qint64 to) {
        statement.bindAll(from, to);
        std::optional<qint64> last;
        // max() over no rows still yields one row, holding NULL; the inner optional turns that
        // into none.
        if (statement.step())
            last = statement.column<std::optional<qint64>>(0);
        statement.reset();
        return last;
    };
    for (;; block += kRowidBlock) {
        const qint64 end = block + kRowidBlock - 1;
        // An empty block counts as ending at block - 1, so its first place is taken. In block
        // 1024000 a last row of 1024002 gives 1024003, while 1025023 is the block's end and moves
        // the search to 1025024. Places freed below the last row are not used again.
        const qint64 last = std::max(lastIn(inFts, block, end).value_or(block - 1), lastIn(inMap, block, end).value_or(block - 1));
        if (last < end)
            return last + 1;
    }
}

// Must run inside inTransaction, since it touches both tables in separate statements. It writes
// whatever it is given: comparing storedHash with the entry's hash to skip unchanged mail is up to
// the caller.
void SearchIndex::put(const IndexEntry &entry)
{
    qint64 rowid = 0;
    const qint64 block = rowidBlockOf(entry.sentAt);
    if (const auto existing = rowidOf(entry.profileId, entry.emailId)) {
        Statement &remove = _db->prepareCached(QStringLiteral("DELETE FROM mail_fts WHERE rowid = ?"));
        remove.bindAll(*existing);
        remove.execute();
        remove.reset();
        // The same place while the mail's time stays; a new time moves it to that time's block.
        rowid = (*existing >> kRowidSecondBits) == (block >> kRowidSecondBits) ? *existing : nextRowid(block);
    } else {
        rowid = nextRowid(block);
    }
    Statement &insert = _db->prepareCached(QStringLiteral(
        "INSERT INTO mail_fts (rowid, subject, body, sender, recipients, code, type, mailbox, sent_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.bindAll(rowid, entry.subject, entry.body, entry.sender, entry.recipients, entry.code, entry.type,
                   entry.mailbox, indexTimeText(entry.sentAt));
    insert.execute();
    insert.reset();
    // The map must end up with the rowid just inserted, because it is the only way back from a
    // mail to its text row for later replacing or deleting.
    Statement &map = _db->prepareCached(QStringLiteral(
        "INSERT INTO mail_index_map (profile_id, email_id, rowid_, hash) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(profile_id, email_id) DO UPDATE SET rowid_ = excluded.rowid_, hash = excluded.hash"));
    map.bindAll(entry.profileId, entry.emailId, rowid, entry.hash);
    map.execute();
    map.reset();
}

void SearchIndex::putAll(const QList<IndexEntry> &entries)
{
    // QHash has no fixed order, so the order of first appearance is kept apart. The groups hold
    // pointers into `entries`, which stays unchanged until the loop ends.
    QStringList order;
    QHash<QString, QList<const IndexEntry *>> groups;
    for (const IndexEntry &entry : entries) {
        if (!groups.contains(entry.profileId))
            order.append(entry.profileId);
        groups[entry.profileId].append(&entry);
    }
    // An error ends the loop: profiles before the failing one stay committed, and those after it
    // are not tried.
    for (const QString &profileId : std::as_const(order))
        inTransaction(
            [&] {
                for (const IndexEntry *entry : std::as_const(groups[profileId]))
                    put(*entry);
            },
            groups[profileId].size());
}

void SearchIndex::deleteAll(const QString &profileId, const QList<qint64> &emailIds)
{
    const QList<qint64> ids = emailIds;
    if (ids.isEmpty())
        return;
    inTransaction([&] {
        for (qint64 id : ids) {
            // Looked up before the map row goes, as the text row could not be found afterwards.
            // Unknown ids are skipped, and so is an id listed twice the second time.
            const auto rowid = rowidOf(profileId, id);
            if (!rowid)
                continue;
            _db->execute(QStringLiteral("DELETE FROM mail_fts WHERE rowid = ?"), *rowid);
            _db->execute(QStringLiteral("DELETE FROM mail_index_map WHERE profile_id = ? AND email_id = ?"), profileId,
                         id);
        }
    }, ids.size());
}

void SearchIndex::resetProfile(const QString &profileId)
{
    // mail_fts has no profile column, so its rows are reached through the map and must be deleted
    // while the map still lists them. The scan time is shared by all profiles and stays.
    const QSet<qint64> ids = indexedIds(profileId);
    inTransaction([&] {
        for (qint64 id : ids)
            if (const auto rowid = rowidOf(profileId, id))
                _db->execute(QStringLiteral("DELETE FROM mail_fts WHERE rowid = ?"), *rowid);
        _db->execute(QStringLiteral("DELETE FROM mail_index_map WHERE profile_id = ?"), profileId);
        _db->execute(QStringLiteral("DELETE FROM mail_index_meta WHERE k = ?"), kWatermarkPrefix + profileId);
    }, ids.size());
}

QSet<qint64> SearchIndex::indexedIds(const QString &profileId)
{
    QSet<qint64> ids;
    Statement query = _db->prepare(QStringLiteral("SELECT email_id FROM mail_index_map WHERE profile_id = ?"));
    query.bindAll(profileId);
    while (query.step())
        ids.insert(query.column<qint64>(0));
    return ids;
}

qint64 SearchIndex::indexedCount(const QString &profileId)
{
    return _db->scalar<qint64>(QStringLiteral("SELECT n FROM mail_index_counts WHERE profile_id = ?"), profileId)
        .value_or(0);
}

QStringList SearchIndex::profiles()
{
    QStringList ids;
    // The profiles that have rows in the map, from the counts kept with it (a row per profile,
    // not one per mail).
    Statement query = _db->prepare(QStringLiteral("SELECT profile_id FROM mail_index_counts WHERE n > 0 ORDER BY profile_id"));
    while (query.step())
        ids.append(query.column<QString>(0));
    return ids;
}

void SearchIndex::setMeta(const QString &key, const QString &value)
{
    _db->execute(QStringLiteral("INSERT INTO mail_index_meta (k, v) VALUES (?, ?) "
                                "ON CONFLICT(k) DO UPDATE SET v = excluded.v"),
                 key, value);
}

std::optional<QString> SearchIndex::meta(const QString &key)
{
    // The outer optional says whether the key has a row, the inner whether its value is NULL; both
    // cases come back as none.
    return _db->scalar<std::optional<QString>>(QStringLiteral("SELECT v FROM mail_index_meta WHERE k = ?"), key)
        .value_or(std::nullopt);
}

qint64 SearchIndex::metaInt(const QString &key)
{
    bool ok = false;
    const qint64 value = meta(key).value_or(QString()).trimmed().toLongLong(&ok);
    // A missing key and text that is not a whole number both give 0, so a profile without a
    // watermark cannot be told from one set to 0.
    return ok ? value : 0;
}

qint64 SearchIndex::watermark(const QString &profileId)
{
    return metaInt(kWatermarkPrefix + profileId);
}

void SearchIndex::setWatermark(const QString &profileId, qint64 emailId)
{
    // Written outside inTransaction, so the generation does not move: a watermark changes nothing
    // a search can find. It also commits separately from the rows putAll stores.
    setMeta(kWatermarkPrefix + profileId, QString::number(emailId));
}

std::optional<QDateTime> SearchIndex::scanStartedAt()
{
    return parseIndexTime(meta(kScanAtKey).value_or(QString()));
}

void SearchIndex::setScanStartedAt(const QDateTime &time)
{
    // An invalid time is stored as empty text, and scanStartedAt then answers none, as it does
    // before the first scan.
    setMeta(kScanAtKey, indexTimeText(time));
}

} // namespace tavrin

QDebug operator<<(QDebug debug, const tavrin::SearchHit &hit)
{
    // Restores the caller's quoting when the function returns, so noquote affects this hit alone.
    QDebugStateSaver saver(debug);
    debug.noquote() << hit.toString();
    return debug;
}
