#include "search/search_readers.h"

#include "search/search_text.h"

#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <limits>

namespace tavrin {

namespace {

// Below this many mails one statement over all rows is as quick as several.
constexpr qint64 kRowsPerRange = 4000;
// SQLite virtual-machine steps between two looks at a search's stop request.
constexpr int kProgressSteps = 1000;

} // namespace

struct SearchReaders::Reader {
    std::unique_ptr<SqliteConnection> db;
    const SearchStop *stop = nullptr;

    static int onProgress(void *self)
    {
        const SearchStop *stop = static_cast<Reader *>(self)->stop;
        return stop && stop->requested() ? 1 : 0;
    }
};

// One matching row as the ranked statement orders it: by score, then in the order that
// statement walks its rows (FTS rowid, then the map row).
struct SearchReaders::Ranked {
    double rank = 0;
    qint64 ftsRow = 0;
    qint64 mapRow = 0;
    QString profileId;
    qint64 emailId = 0;
    int range = 0;

    bool operator<(const Ranked &other) const
    {
        if (rank != other.rank)
            return rank < other.rank;
        if (ftsRow != other.ftsRow)
            return ftsRow < other.ftsRow;
        return mapRow < other.mapRow;
    }
};

SearchReaders::SearchReaders(QString path) : _path(std::move(path)), _rowsPerRange(kRowsPerRange) {}

void SearchReaders::setRowsPerRange(qint64 rows)
{
    QMutexLocker locker(&_mutex);
    _rowsPerRange = std::max<qint64>(rows, 1);
    _boundsRows = -1;
}

SearchReaders::~SearchReaders() = default;

QThreadPool &SearchReaders::workers()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool();
        threads->setMaxThreadCount(rangeCount());
        threads->setExpiryTimeout(60000);
        return threads;
    }();
    return *pool;
}

QThreadPool &SearchReaders::driver()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool();
        threads->setMaxThreadCount(1);
        threads->setExpiryTimeout(60000);
        return threads;
    }();
    return *pool;
}

int SearchReaders::rangeCount()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

void SearchReaders::noteWrite(qint64 rows)
{
    _changedRows.fetch_add(std::max<qint64>(rows, 1));
    _generation.fetch_add(1);
}

void SearchReaders::setSnapshotHook(std::function<void()> hook)
{
    QMutexLocker locker(&_mutex);
    _snapshotHook = std::move(hook);
}

std::unique_ptr<SearchReaders::Reader> SearchReaders::lease()
{
    {
        QMutexLocker locker(&_mutex);
        if (!_idle.empty()) {
            std::unique_ptr<Reader> reader = std::move(_idle.back());
            _idle.pop_back();
            return reader;
        }
    }
    auto reader = std::make_unique<Reader>();
    reader->db = std::make_unique<SqliteConnection>(_path, SqliteConnection::OpenMode::ReadWrite);
    reader->db->exec(QStringLiteral("PRAGMA busy_timeout = 5000; PRAGMA query_only = 1"));
    sqlite3_progress_handler(reader->db->raw(), kProgressSteps, &Reader::onProgress, reader.get());
    return reader;
}

void SearchReaders::giveBack(std::unique_ptr<Reader> reader)
{
    reader->stop = nullptr;
    QMutexLocker locker(&_mutex);
    _idle.push_back(std::move(reader));
}

// Inner bounds cutting the FTS rowids into `ranges` parts of about as many mails, kept until a
// tenth of the index has changed. Any cut gives the same hits; an even one gives them sooner.
std::vector<qint64> SearchReaders::boundsFor(Reader &reader, int ranges)
{
    QMutexLocker locker(&_mutex);
    const qint64 changed = _changedRows.load();
    if (_boundsRows >= 0 && _boundsRanges == ranges && changed - _changedAtBounds <= _boundsRows / 10)
        return _bounds;
    const qint64 rows = reader.db->scalar<qint64>(QStringLiteral("SELECT count(*) FROM mail_index_map")).value_or(0);
    const int parts = int(std::clamp<qint64>(rows / _rowsPerRange, 1, ranges));
    std::vector<qint64> bounds;
    if (parts > 1) {
        Statement all = reader.db->prepare(QStringLiteral("SELECT rowid_ FROM mail_index_map ORDER BY rowid_"));
        qint64 position = 0;
        qint64 next = rows * qint64(bounds.size() + 1) / parts;
        while (int(bounds.size()) < parts - 1 && all.step()) {
            if (position++ == next) {
                const qint64 rowid = all.column<qint64>(0);
                if (bounds.empty() || rowid > bounds.back())
                    bounds.push_back(rowid);
                next = rows * qint64(bounds.size() + 1) / parts;
            }
        }
    }
    _bounds = bounds;
    _boundsRanges = ranges;
    _boundsRows = rows;
    _changedAtBounds = changed;
    return bounds;
}

SearchOutcome SearchReaders::run(const QString &match, int limit, const SearchStop *stop)
{
    SearchOutcome outcome;
    const int wanted = rangeCount();
    std::vector<std::unique_ptr<Reader>> readers;
    // Every connection ends its read transaction and goes back to the pool, whatever happens.
    struct Release {
        SearchReaders &owner;
        std::vector<std::unique_ptr<Reader>> &readers;
        ~Release()
        {
            for (auto &reader : readers) {
                if (reader->db->inTransaction()) {
                    try {
                        reader->stop = nullptr;
                        reader->db->exec(QStringLiteral("COMMIT"));
                    } catch (const std::exception &) {
                        continue; // a connection that cannot end its transaction is dropped
                    }
                }
                owner.giveBack(std::move(reader));
            }
        }
    } release{*this, readers};
    for (int i = 0; i < wanted; ++i)
        readers.push_back(lease());
    {
        // One snapshot for all: no write transaction commits while they start reading.
        std::shared_lock lock(_writeLock);
        for (auto &reader : readers) {
            reader->db->exec(QStringLiteral("BEGIN"));
            reader->db->scalar<qint64>(QStringLiteral("SELECT count(*) FROM mail_index_meta"));
        }
        outcome.generation = _generation.load();
    }
    std::function<void()> hook;
    {
        QMutexLocker locker(&_mutex);
        hook = _snapshotHook;
    }
    if (hook)
        hook();
    const std::vector<qint64> bounds = boundsFor(*readers.front(), wanted);
    for (auto &reader : readers)
        reader->stop = stop;
    const int ranges = int(bounds.size()) + 1;
    std::vector<std::vector<Ranked>> ranked(ranges);
    std::vector<std::exception_ptr> failures(ranges);

    // Runs `work(range)` for every range on the workers (the last one on this thread) and waits.
    auto inParallel = [&](const std::function<void(int)> &work) {
        QSemaphore done;
        for (int range = 0; range + 1 < ranges; ++range)
            workers().start([&, range] {
                try {
                    work(range);
                } catch (...) {
                    failures[range] = std::current_exception();
                }
                done.release();
            });
        try {
            work(ranges - 1);
        } catch (...) {
            failures[ranges - 1] = std::current_exception();
        }
        done.acquire(ranges - 1);
        for (const std::exception_ptr &failure : failures) {
            if (!failure)
                continue;
            try {
                std::rethrow_exception(failure);
            } catch (const SqliteError &error) {
                if (error.primaryCode() == SQLITE_INTERRUPT) {
                    outcome.interrupted = true;
                    continue;
                }
                throw;
            }
        }
        return !outcome.interrupted;
    };

    // The ranked statement, each worker over its range of FTS rows.
    const bool rankedAll = inParallel([&](int range) {
        Reader &reader = *readers.at(range);
        Statement &query = reader.db->prepareCached(QStringLiteral(
            "SELECT m.profile_id, m.email_id, mail_fts.rowid, m.rowid, bm25(mail_fts) AS rank "
            "FROM mail_fts JOIN mail_index_map m ON m.rowid_ = mail_fts.rowid "
            "WHERE mail_fts MATCH ?1 AND mail_fts.rowid BETWEEN ?2 AND ?3 ORDER BY rank LIMIT ?4"));
        const qint64 from = range == 0 ? std::numeric_limits<qint64>::min() : bounds.at(range - 1);
        const qint64 to = range + 1 == ranges ? std::numeric_limits<qint64>::max() : bounds.at(range) - 1;
        query.bindAll(match, from, to, limit);
        std::vector<Ranked> &rows = ranked.at(range);
        while (query.step())
            rows.push_back(Ranked{query.column<double>(4), query.column<qint64>(2), query.column<qint64>(3),
                                  query.column<QString>(0), query.column<qint64>(1), range});
        query.reset();
    });
    if (!rankedAll)
        return outcome;

    std::vector<Ranked> best;
    for (std::vector<Ranked> &rows : ranked)
        std::move(rows.begin(), rows.end(), std::back_inserter(best));
    std::sort(best.begin(), best.end());
    if (int(best.size()) > limit)
        best.resize(limit);

    // Snippet and stored columns of the chosen rows, each by the worker of its range.
    QList<SearchHit> hits(qsizetype(best.size()));
    const bool detailedAll = inParallel([&](int range) {
        Reader &reader = *readers.at(range);
        Statement &detail = reader.db->prepareCached(QStringLiteral(
            "SELECT snippet(mail_fts, -1, '', '', '\u2026', 12), subject, sender, type, mailbox, sent_at "
            "FROM mail_fts WHERE mail_fts MATCH ?1 AND rowid = ?2"));
        auto text = [&](int column) { return detail.column<std::optional<QString>>(column).value_or(QString()); };
        for (size_t i = 0; i < best.size(); ++i) {
            const Ranked &row = best.at(i);
            if (row.range != range)
                continue;
            SearchHit &hit = hits[qsizetype(i)];
            hit.profileId = row.profileId;
            hit.emailId = row.emailId;
            hit.rank = row.rank;
            detail.reset();
            detail.bindAll(match, row.ftsRow);
            if (detail.step()) {
                hit.snippet = flattenForDisplay(text(0));
                hit.subject = flattenForDisplay(text(1));
                hit.sender = flattenForDisplay(text(2));
                bool ok = false;
                const int type = text(3).trimmed().toInt(&ok);
                hit.type = ok ? type : 0;
                hit.mailbox = text(4);
                hit.sentAt = parseIndexTime(text(5));
            }
        }
        detail.reset();
    });
    if (!detailedAll)
        return outcome;
    outcome.hits = hits;
    return outcome;
}

} // namespace tavrin
