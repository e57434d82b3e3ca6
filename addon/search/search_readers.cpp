#include "search/search_readers.h"

#include "search/search_text.h"

#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/sqlite_error.h"
#include "platform/text/text_bounds.h"

#include <sqlite3.h>

#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

namespace tavrin {

// The token counts of the rows of one range, as the table records them (one varint per column
// in its docsize rows), read in one pass: looking each row's count up on its own is about half
// of the cost of ranking a common word.
struct RowLengths {
    quint64 generation = 0;
    qint64 from = 0;
    qint64 to = 0;
    std::vector<qint64> rowids; // ascending
    std::vector<int> tokens;
};

namespace {

// Below this many mails one statement over all rows is as quick as several.
constexpr qint64 kRowsPerRange = 4000;
// A word of the query has at most this many rows: the ranges are ranked on the search's own
// thread.
constexpr qint64 kFewRows = 3000;
// When at least one row in this many matches (the rarest phrase's count), the rows' lengths
// are read in one pass per range rather than one by one.
constexpr qint64 kLengthsShare = 5;
// SQLite virtual-machine steps between two looks at a search's stop request.
constexpr int kProgressSteps = 1000;
// The statements of a search (see SearchReaders::run), named so that the warm-up compiles the
// very ones the searches take from each connection's cache.
const QString kWeighSql = QStringLiteral(
    "SELECT mail_fts.rowid, tavrin_weigh(mail_fts) FROM mail_fts "
    "WHERE mail_fts MATCH ?1 AND mail_fts.rowid BETWEEN ?2 AND ?3 ORDER BY mail_fts.rowid");
const QString kBoundedCountSql = QStringLiteral(
    "SELECT count(*), max(r) FROM (SELECT mail_fts.rowid AS r FROM mail_fts WHERE mail_fts MATCH ?1 LIMIT ?2)");
const QString kRowsBeforeSql =
    QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM mail_fts_docsize WHERE id <= ?1 LIMIT ?2)");
const QString kRangeCountSql =
    QStringLiteral("SELECT count(*) FROM mail_fts WHERE mail_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3");
const QString kStatsSql =
    QStringLiteral("SELECT tavrin_stats(mail_fts) FROM mail_fts WHERE mail_fts MATCH ?1 LIMIT 1");
const QString kRankSql = QStringLiteral(
    "SELECT mail_fts.rowid, tavrin_rank(mail_fts, ?4) AS rank FROM mail_fts "
    "WHERE mail_fts MATCH ?1 AND mail_fts.rowid BETWEEN ?2 AND ?3 ORDER BY rank LIMIT ?5");
const QString kDetailSql = QStringLiteral(
    "SELECT snippet(mail_fts, -1, '', '', '\u2026', 12), subject, sender, type, mailbox, sent_at "
    "FROM mail_fts WHERE mail_fts MATCH ?1 AND rowid = ?2");
const QString kMapRowSql = QStringLiteral("SELECT profile_id, email_id, rowid FROM mail_index_map WHERE rowid_ = ?1");
const QString kSnippetSql = QStringLiteral(
    "SELECT snippet(mail_fts, -1, '', '', '\u2026', 12) FROM mail_fts WHERE mail_fts MATCH ?1 AND rowid = ?2");
const QString kStoredViaFtsSql =
    QStringLiteral("SELECT NULL, subject, sender, type, mailbox, sent_at FROM mail_fts WHERE rowid = ?1");
// The stored columns of one row from the table the FTS table keeps its columns in (c0 subject,
// c2 sender, c5 type, c6 mailbox, c7 sent_at), the same values the FTS table answers with.
const QString kStoredColumnsSql =
    QStringLiteral("SELECT NULL, c0, c2, c5, c6, c7 FROM mail_fts_content WHERE id = ?1");

// bm25 exactly as SQLite's own (same constants, same operations in the same order, so the same
// bits), except that the table's average length and each phrase's IDF come in as one blob of
// doubles instead of being worked out by every statement: SQLite's bm25 counts each phrase's
// rows over the whole table once per statement, which a search over several ranges would
// otherwise repeat in every range.
// What the rank functions of one connection read the row lengths from, when anything, and
// where tavrin_weigh leaves the table's row and token counts.
struct RankSource {
    const RowLengths *lengths = nullptr;
    size_t cursor = 0; // rows come in rowid order: the next lookup starts here
    sqlite3_int64 tableRows = 0;
    sqlite3_int64 tableTokens = 0;

    std::optional<int> tokensOf(qint64 rowid)
    {
        if (!lengths)
            return std::nullopt;
        const std::vector<qint64> &ids = lengths->rowids;
        size_t at = cursor;
        if (at < ids.size() && ids[at] <= rowid) {
            while (at < ids.size() && ids[at] < rowid)
                ++at;
        } else {
            at = size_t(std::lower_bound(ids.cbegin(), ids.cend(), rowid) - ids.cbegin());
        }
        cursor = at;
        if (at < ids.size() && ids[at] == rowid)
            return lengths->tokens[at];
        return std::nullopt;
    }
};

// SQLite's varint (big-endian groups of 7 bits, the ninth byte whole); false past the end.
bool readVarint(const unsigned char *&at, const unsigned char *end, quint64 &value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end)
            return false;
        const unsigned char byte = *at++;
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return true;
    }
    return true;
}

// One phrase's part of bm25 before its IDF: `frequency` instances in a row of `length` tokens.
double phraseWeight(double frequency, double length, double avgdl)
{
    const double k1 = 1.2;
    const double b = 0.75;
    return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * length / avgdl));
}

// The IDF bm25 gives a phrase found in `hits` of the table's `rows` rows.
double phraseIdf(qint64 rows, qint64 hits)
{
    const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

// The token count of the current row.
int rowLength(const Fts5ExtensionApi *api, Fts5Context *fts, double &length)
{
    auto *source = static_cast<RankSource *>(api->xUserData(fts));
    if (const std::optional<int> known = source ? source->tokensOf(api->xRowid(fts)) : std::nullopt) {
        length = double(*known);
        return SQLITE_OK;
    }
    int tokens = 0;
    const int rc = api->xColumnSize(fts, -1, &tokens);
    length = double(tokens);
    return rc;
}

void rankFunction(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int count,
                  sqlite3_value **values)
{
    const int phrases = api->xPhraseCount(fts);
    if (count < 1 || sqlite3_value_bytes(values[0]) != int(sizeof(double)) * (phrases + 1)) {
        sqlite3_result_error(context, "rank statistics do not fit the query", -1);
        return;
    }
    // Called for every matching row: nothing here may allocate for the usual few phrases.
    QVarLengthArray<double, 16> stats(qsizetype(phrases) + 1);
    std::memcpy(stats.data(), sqlite3_value_blob(values[0]), size_t(stats.size()) * sizeof(double));
    const double avgdl = stats[0];
    QVarLengthArray<double, 16> frequency(qsizetype(phrases), 0.0);
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);
    // One phrase: every instance is one of its own (the sum of ones is the count, exactly).
    if (rc == SQLITE_OK && phrases == 1)
        frequency[0] = double(instances);
    for (int i = 0; rc == SQLITE_OK && phrases > 1 && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            frequency[qsizetype(phrase)] += 1.0;
    }
    double length = 0.0;
    if (rc == SQLITE_OK)
        rc = rowLength(api, fts, length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    double score = 0.0;
    for (int i = 0; i < phrases; ++i)
        score += stats[qsizetype(i) + 1] * phraseWeight(frequency[qsizetype(i)], length, avgdl);
    sqlite3_result_double(context, -1.0 * score);
}

// The score rankFunction gives a row of one phrase with that IDF and weight (phraseWeight).
double onePhraseScore(double idf, double weight)
{
    double score = 0.0;
    score += idf * weight;
    return -1.0 * score;
}

// How many instances of the query's one phrase the current row holds, as xInstCount counts
// them, read straight from the phrase's position list: one varint per position, a change of
// column as 1 followed by the column's number. xInstCount builds an array of every instance
// first, which for a common word is most of weighing it. Anything out of the ordinary is left
// to xInstCount.
int phraseInstances(const Fts5ExtensionApi *api, Fts5Context *fts, int &instances)
{
    Fts5PhraseIter iter;
    int column = -1;
    int offset = -1;
    int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
    if (rc != SQLITE_OK)
        return rc;
    if (column < 0 || !iter.a || !iter.b)
        return api->xInstCount(fts, &instances);
    const quint64 columns = quint64(std::max(api->xColumnCount(fts), 0));
    if (column >= int(columns))
        return api->xInstCount(fts, &instances);
    int count = 1; // the entry xPhraseFirst read
    const unsigned char *at = iter.a;
    const unsigned char *end = iter.b;
    while (at < end) {
        quint64 value = 0;
        if (!readVarint(at, end, value))
            return api->xInstCount(fts, &instances);
        if (value == 1) {
            quint64 next = 0;
            if (!readVarint(at, end, next) || next >= columns || !readVarint(at, end, next) || next < 2)
                return api->xInstCount(fts, &instances);
        }
        ++count;
    }
    instances = count;
    return SQLITE_OK;
}

// A row's weight in a query of one phrase, before the phrase's IDF is known (it needs the count
// of all its rows); the table's counts are left in the connection's RankSource.
void weighFunction(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int, sqlite3_value **)
{
    if (api->xPhraseCount(fts) != 1) {
        sqlite3_result_error(context, "weights are for queries of one phrase", -1);
        return;
    }
    auto *source = static_cast<RankSource *>(api->xUserData(fts));
    int rc = SQLITE_OK;
    if (source->tableRows <= 0) {
        rc = api->xRowCount(fts, &source->tableRows);
        if (rc == SQLITE_OK)
            rc = api->xColumnTotalSize(fts, -1, &source->tableTokens);
    }
    int instances = 0;
    if (rc == SQLITE_OK)
        rc = phraseInstances(api, fts, instances);
    double length = 0.0;
    if (rc == SQLITE_OK)
        rc = rowLength(api, fts, length);
    if (rc != SQLITE_OK || source->tableRows <= 0) {
        source->tableRows = 0;
        sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_CORRUPT_VTAB : rc);
        return;
    }
    const double avgdl = double(source->tableTokens) / double(source->tableRows);
    sqlite3_result_double(context, phraseWeight(double(instances), length, avgdl));
}

// The table's row and token counts as SQLite's bm25 reads them (and the phrase count of the query
// it was called in).
void statsFunction(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_int64 values[3] = {0, 0, api->xPhraseCount(fts)};
    int rc = api->xRowCount(fts, &values[0]);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &values[1]);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    sqlite3_result_blob(context, values, sizeof values, SQLITE_TRANSIENT);
}

void addRankFunctions(sqlite3 *db, RankSource *source)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (!api || api->iVersion < 2)
        return; // the searches then take the plain statement
    api->xCreateFunction(api, "tavrin_rank", source, &rankFunction, nullptr);
    api->xCreateFunction(api, "tavrin_weigh", source, &weighFunction, nullptr);
    api->xCreateFunction(api, "tavrin_stats", nullptr, &statsFunction, nullptr);
}

// Compiles a search's statements on a read connection and has FTS5 read what it reads before
// its first query on a connection (its settings, the list of segments, the term index), so that
// the first search after the screen opened does not wait for that.
void warmUp(SqliteConnection &db)
{
    for (const QString *sql : {&kWeighSql, &kRowsBeforeSql, &kRangeCountSql, &kStatsSql, &kRankSql, &kDetailSql,
                               &kMapRowSql, &kSnippetSql}) {
        try {
            db.prepareCached(*sql);
        } catch (const SqliteError &) {
            // our functions missing (the plain way then), or a damaged index: the search reports it
        }
    }
    try {
        Statement &bounded = db.prepareCached(kBoundedCountSql);
        bounded.bindAll(QStringLiteral("\"tavrin\""), 1);
        bounded.step();
        bounded.reset();
    } catch (const SqliteError &) {
    }
}

// The phrases of a match expression made only of quoted phrases, each with a letter or digit in
// it (what SearchQuery builds); nothing for any other expression.
std::optional<QStringList> phrasesOf(const QString &match)
{
    QStringList phrases;
    qsizetype i = 0;
    const qsizetype n = match.size();
    while (true) {
        while (i < n && match.at(i).isSpace())
            ++i;
        if (i == n)
            break;
        if (match.at(i) != QLatin1Char('"'))
            return std::nullopt;
        QString phrase(QLatin1Char('"'));
        bool closed = false;
        bool wordy = false;
        for (++i; i < n; ++i) {
            const QChar c = match.at(i);
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && match.at(i + 1) == QLatin1Char('"')) {
                    phrase += QStringLiteral("\"\"");
                    ++i;
                    continue;
                }
                closed = true;
                ++i;
                break;
            }
            wordy = wordy || c.isLetterOrNumber();
            phrase += c;
        }
        if (!closed || !wordy || (i < n && !match.at(i).isSpace()))
            return std::nullopt;
        phrases.append(phrase + QLatin1Char('"'));
    }
    if (phrases.isEmpty())
        return std::nullopt;
    return phrases;
}

// Whether a phrase of phrasesOf is one word to the tokenizer: letters and digits only (an
// ideograph always stands alone in its phrase).
bool isOneWordPhrase(const QString &phrase)
{
    if (phrase.size() < 3)
        return false;
    for (qsizetype i = 1; i + 1 < phrase.size(); ++i) {
        const QChar c = phrase.at(i);
        if (c.isHighSurrogate() || c.isLowSurrogate() || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

// The rows of one range that may be among the best of a query of one phrase, kept while the
// range is weighed, before the phrase's IDF is known. The IDF multiplies every weight alike, so
// a row that comes after `limit` rows at least as heavy (rows come in rowid order) can never
// rank above them, nor can a row lighter than the `limit`-th heaviest by more than rounding the
// product could hide; every other row is kept.
class WeighedRows {
public:
    struct Row {
        double weight = 0;
        qint64 rowid = 0;
    };

    explicit WeighedRows(int limit) : _limit(size_t(std::max(limit, 1))), _pruneAt(4 * _limit) {}

    void add(double weight, qint64 rowid)
    {
        if (_cut && weight <= *_cut)
            return;
        _rows.push_back(Row{weight, rowid});
        if (_rows.size() >= _pruneAt)
            prune();
    }

    std::vector<Row> take()
    {
        prune();
        return std::move(_rows);
    }

private:
    void prune()
    {
        if (_rows.size() < _limit)
            return;
        auto heavier = [](const Row &a, const Row &b) { return a.weight > b.weight; };
        std::nth_element(_rows.begin(), _rows.begin() + std::ptrdiff_t(_limit - 1), _rows.end(), heavier);
        _cut = _rows[_limit - 1].weight;
        // Far wider than a rounding of the product (a few parts in 10^16).
        const double keep = *_cut * (1.0 - 1e-9);
        _rows.erase(std::remove_if(_rows.begin(), _rows.end(), [&](const Row &row) { return row.weight < keep; }),
                    _rows.end());
        // Many rows of the cut's own weight may stay: the next pruning waits until they doubled.
        _pruneAt = std::max(4 * _limit, 2 * _rows.size());
    }

    size_t _limit;
    size_t _pruneAt;
    std::optional<double> _cut; // the limit-th heaviest weight so far, once there were that many
    std::vector<Row> _rows;
};

} // namespace

struct SearchReaders::Reader {
    std::unique_ptr<SqliteConnection> db;
    const SearchStop *stop = nullptr;
    RankSource source;
    bool directContent = false; // the stored columns are read from the content table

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

SearchReaders::SearchReaders(QString path) : _path(std::move(path)), _fewRows(kFewRows), _rowsPerRange(kRowsPerRange) {}

void SearchReaders::setFewRows(qint64 rows)
{
    _fewRows.store(std::max<qint64>(rows, 0));
}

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
    // The stored columns straight from the table FTS5 keeps them in, when it has the expected
    // form: through the FTS table, a lookup by rowid opens a cursor over its index and copies
    // every column of the row, the body included.
    try {
        reader->db->prepareCached(kStoredColumnsSql);
        reader->directContent = true;
    } catch (const SqliteError &) {
        reader->directContent = false;
    }
    sqlite3_progress_handler(reader->db->raw(), kProgressSteps, &Reader::onProgress, reader.get());
    addRankFunctions(reader->db->raw(), &reader->source);
    return reader;
}

void SearchReaders::giveBack(std::unique_ptr<Reader> reader)
{
    reader->stop = nullptr;
    reader->source = RankSource();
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

std::shared_ptr<const RowLengths> SearchReaders::lengthsFor(Reader &reader, int range, qint64 from, qint64 to,
                                                            quint64 generation, bool read)
{
    {
        QMutexLocker locker(&_mutex);
        if (size_t(range) < _lengths.size()) {
            const std::shared_ptr<const RowLengths> &known = _lengths[size_t(range)];
            if (known && known->generation == generation && known->from == from && known->to == to)
                return known;
        }
    }
    if (!read)
        return nullptr;
    auto lengths = std::make_shared<RowLengths>();
    lengths->generation = generation;
    lengths->from = from;
    lengths->to = to;
    Statement &sizes = reader.db->prepareCached(
        QStringLiteral("SELECT id, sz FROM mail_fts_docsize WHERE id BETWEEN ?1 AND ?2 ORDER BY id"));
    sizes.bindAll(from, to);
    try {
        while (sizes.step()) {
            sqlite3_stmt *raw = sizes.raw();
            const auto *at = static_cast<const unsigned char *>(sqlite3_column_blob(raw, 1));
            const unsigned char *end = at + sqlite3_column_bytes(raw, 1);
            quint64 total = 0;
            quint64 value = 0;
            while (at && at < end && readVarint(at, end, value))
                total += value;
            lengths->rowids.push_back(sqlite3_column_int64(raw, 0));
            lengths->tokens.push_back(int(total));
        }
    } catch (...) {
        sizes.reset();
        throw;
    }
    sizes.reset();
    std::shared_ptr<const RowLengths> done = std::move(lengths);
    QMutexLocker locker(&_mutex);
    if (_lengths.size() <= size_t(range))
        _lengths.resize(size_t(range) + 1);
    _lengths[size_t(range)] = done;
    return done;
}

// Connections taken for one search: each ends its read transaction and goes back to the pool,
// whatever happens.
struct SearchReaders::Leased {
    SearchReaders &owner;
    std::vector<std::unique_ptr<Reader>> readers;

    ~Leased()
    {
        // Back in reverse, so that the next search leases them in the same order and each range
        // meets the connection that read it last time (its pages are in that one's cache).
        for (auto it = readers.rbegin(); it != readers.rend(); ++it) {
            auto &reader = *it;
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
};

void SearchReaders::prepare()
{
    const int wanted = rangeCount();
    Leased leased{*this, {}};
    quint64 generation = 0;
    std::vector<qint64> bounds;
    try {
        for (int i = 0; i < wanted; ++i)
            leased.readers.push_back(lease());
        {
            std::shared_lock lock(_writeLock);
            for (auto &reader : leased.readers) {
                reader->db->exec(QStringLiteral("BEGIN"));
                reader->db->scalar<qint64>(QStringLiteral("SELECT count(*) FROM mail_index_meta"));
            }
            generation = _generation.load();
        }
        bounds = boundsFor(*leased.readers.front(), wanted);
    } catch (const std::exception &) {
        return; // the next search meets the same failure and reports it
    }
    // Every range's row lengths, side by side, one connection each.
    const int ranges = int(bounds.size()) + 1;
    QSemaphore done;
    auto readLengths = [&](int range) {
        try {
            const qint64 from = range == 0 ? std::numeric_limits<qint64>::min() : bounds.at(size_t(range) - 1);
            const qint64 to = range + 1 == ranges ? std::numeric_limits<qint64>::max() : bounds.at(size_t(range)) - 1;
            lengthsFor(*leased.readers.at(size_t(range)), range, from, to, generation, true);
            warmUp(*leased.readers.at(size_t(range))->db);
        } catch (const std::exception &) {
            // read again by the search that needs them
        }
    };
    for (int range = 0; range + 1 < ranges; ++range)
        workers().start([&, range] {
            readLengths(range);
            done.release();
        });
    readLengths(ranges - 1);
    done.acquire(ranges - 1);
    for (size_t i = size_t(ranges); i < leased.readers.size(); ++i)
        warmUp(*leased.readers.at(i)->db);
}

SearchOutcome SearchReaders::run(const QString &match, int limit, const SearchStop *stop, int snippetsFirst,
                                 const std::function<void(const SearchOutcome &)> &early)
{
    SearchOutcome outcome;
    const int wanted = rangeCount();
    Leased leased{*this, {}};
    std::vector<std::unique_ptr<Reader>> &readers = leased.readers;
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
    std::vector<qint64> bounds = boundsFor(*readers.front(), wanted);
    for (auto &reader : readers)
        reader->stop = stop;
    int ranges = int(bounds.size()) + 1;
    std::vector<std::vector<Ranked>> ranked(ranges);
    std::vector<std::exception_ptr> failures(ranges);
    // Few matching rows: one range, ranked on this thread (see inParallel).
    auto oneRange = [&] {
        bounds.clear();
        ranges = 1;
        ranked.assign(1, {});
        failures.assign(1, nullptr);
    };

    // Runs `work(range)` for every range on the workers (the last one on this thread) and waits.
    // Few matching rows: waking the workers would cost more than their work, so every range
    // is done here, one after the other.
    bool few = false;
    auto inParallel = [&](const std::function<void(int)> &work) {
        std::fill(failures.begin(), failures.end(), nullptr);
        QSemaphore done;
        const int parallel = few ? 0 : ranges - 1;
        for (int range = 0; range < parallel; ++range)
            workers().start([&, range] {
                try {
                    work(range);
                } catch (...) {
                    failures[range] = std::current_exception();
                }
                done.release();
            });
        for (int range = parallel; range < ranges; ++range) {
            try {
                work(range);
            } catch (...) {
                failures[range] = std::current_exception();
            }
        }
        done.acquire(parallel);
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

    auto rangeOf = [&](int range) {
        return std::pair<qint64, qint64>{range == 0 ? std::numeric_limits<qint64>::min() : bounds.at(range - 1),
                                         range + 1 == ranges ? std::numeric_limits<qint64>::max()
                                                             : bounds.at(range) - 1};
    };
    std::vector<Ranked> best;
    auto keepBest = [&] {
        best.clear();
        for (std::vector<Ranked> &rows : ranked) {
            std::move(rows.begin(), rows.end(), std::back_inserter(best));
            rows.clear();
        }
        std::sort(best.begin(), best.end());
        if (int(best.size()) > limit)
            best.resize(limit);
    };

    // A query of one phrase of several words, whose position checks are most of its cost: each
    // range counts the phrase's rows and weighs them in the same pass, keeping those that may be
    // among the best; the IDF from the count over all ranges then gives them the scores bm25
    // gives them. Nothing when stopped or when nothing matches; false when our functions are
    // missing (the plain way then).
    // `readLengths`: the phrase is in so many rows that reading whole ranges' row lengths in one
    // pass costs less than looking each row's up.
    auto rankOnePhrase = [&](bool readLengths) -> std::optional<bool> {
        auto kept = std::vector<WeighedRows>(size_t(ranges), WeighedRows(limit));
        std::vector<qint64> counts(size_t(ranges), 0);
        std::vector<sqlite3_int64> tableRows(size_t(ranges), 0);
        bool weighed = false;
        try {
            weighed = inParallel([&](int range) {
                Reader &reader = *readers.at(range);
                const auto [from, to] = rangeOf(range);
                const std::shared_ptr<const RowLengths> lengths =
                    lengthsFor(reader, range, from, to, outcome.generation, readLengths);
                reader.source = RankSource();
                reader.source.lengths = lengths.get();
                Statement &query = reader.db->prepareCached(kWeighSql);
                query.bindAll(match, from, to);
                try {
                    // Every matching row passes here: read straight from SQLite, without the
                    // checks of Statement::column (neither value can be NULL).
                    sqlite3_stmt *raw = query.raw();
                    WeighedRows &rows = kept[size_t(range)];
                    qint64 &count = counts[size_t(range)];
                    while (query.step()) {
                        rows.add(sqlite3_column_double(raw, 1), sqlite3_column_int64(raw, 0));
                        ++count;
                    }
                } catch (...) {
                    reader.source = RankSource();
                    query.reset();
                    throw;
                }
                tableRows[size_t(range)] = reader.source.tableRows;
                reader.source = RankSource();
                query.reset();
            });
        } catch (const SqliteError &) {
            return false;
        }
        if (!weighed)
            return std::nullopt;
        qint64 hits = 0;
        for (qint64 count : counts)
            hits += count;
        const sqlite3_int64 rows = *std::max_element(tableRows.cbegin(), tableRows.cend());
        if (hits == 0 || rows <= 0)
            return std::nullopt;
        const double idf = phraseIdf(rows, hits);
        for (int range = 0; range < ranges; ++range)
            for (const WeighedRows::Row &row : kept[size_t(range)].take())
                ranked[size_t(range)].push_back(Ranked{onePhraseScore(idf, row.weight), row.rowid, 0, {}, 0, range});
        keepBest();
        return true;
    };

    // Other queries of quoted phrases: each phrase's rows counted once, split over the ranges;
    // then every range ranked by our bm25 with those counts, without the map; then the map rows
    // of the chosen rows.
    bool ranked1 = false;
    bool fastRows = false; // the chosen rows still lack their map rows
    const std::optional<QStringList> phrases = phrasesOf(match);
    if (phrases && phrases->size() == 1 && !isOneWordPhrase(phrases->front())) {
        // Whole ranges' row lengths only when an earlier search of this snapshot read them.
        const std::optional<bool> done = rankOnePhrase(false);
        if (!done)
            return outcome;
        ranked1 = *done;
        fastRows = ranked1;
    } else if (phrases) {
        const qint64 fewRows = _fewRows.load();
        const size_t phraseCount = size_t(phrases->size());
        std::vector<qint64> phraseHits(phraseCount, 0);
        std::vector<bool> counted(phraseCount, false);
        qint64 lastCounted = 0; // the FTS rowid of the last row the bounded count reached
        // A phrase of one word is counted here first, up to a bound: its rows are read straight
        // from its list, so a rare word is counted in full for next to nothing, and a query of
        // rare words needs no workers at all. The others (a phrase of several words is checked
        // position by position) are counted by all workers.
        try {
            Statement &bounded = readers.front()->db->prepareCached(kBoundedCountSql);
            for (size_t i = 0; i < phraseCount; ++i) {
                if (!isOneWordPhrase(phrases->at(qsizetype(i))))
                    continue;
                bounded.reset();
                bounded.bindAll(phrases->at(qsizetype(i)), fewRows + 1);
                const qint64 rows = bounded.step() ? bounded.column<qint64>(0) : 0;
                lastCounted = rows > 0 ? bounded.column<qint64>(1) : 0;
                if (rows <= fewRows) {
                    phraseHits[i] = rows;
                    counted[i] = true;
                    if (rows == 0)
                        break;
                }
            }
            bounded.reset();
        } catch (const SqliteError &error) {
            if (error.primaryCode() != SQLITE_INTERRUPT)
                throw;
            outcome.interrupted = true;
            return outcome;
        }
        for (size_t i = 0; i < phraseCount; ++i)
            if (counted[i] && phraseHits[i] == 0)
                return outcome; // a phrase found nowhere: every phrase is required
        if (phraseCount == 1 && !counted[0]) {
            // A common word alone: its rows are counted and weighed in one pass (the IDF is the
            // same for all of them) instead of counted first and ranked after. Its rows' lengths
            // are read a whole range at a time when at least one row in kLengthsShare matches,
            // judged by how many rows of the table lie up to where the bounded count stopped.
            const qint64 span = kLengthsShare * (fewRows + 1);
            Statement &before = readers.front()->db->prepareCached(kRowsBeforeSql);
            before.bindAll(lastCounted, span);
            bool dense = false;
            try {
                dense = before.step() && before.column<qint64>(0) < span;
            } catch (const SqliteError &error) {
                before.reset();
                if (error.primaryCode() != SQLITE_INTERRUPT)
                    throw;
                outcome.interrupted = true;
                return outcome;
            }
            before.reset();
            const std::optional<bool> done = rankOnePhrase(dense);
            if (!done)
                return outcome;
            ranked1 = *done;
            fastRows = ranked1;
        } else {
            if (std::find(counted.cbegin(), counted.cend(), false) != counted.cend()) {
                std::vector<std::vector<qint64>> hitsPerRange(size_t(ranges), std::vector<qint64>(phraseCount, 0));
                const bool countedAll = inParallel([&](int range) {
                    Statement &count = readers.at(range)->db->prepareCached(kRangeCountSql);
                    const auto [from, to] = rangeOf(range);
                    for (size_t i = 0; i < phraseCount; ++i) {
                        if (counted[i])
                            continue;
                        count.reset();
                        count.bindAll(phrases->at(qsizetype(i)), from, to);
                        if (count.step())
                            hitsPerRange[size_t(range)][i] = count.column<qint64>(0);
                    }
                    count.reset();
                });
                if (!countedAll)
                    return outcome;
                for (const auto &counts : hitsPerRange)
                    for (size_t i = 0; i < phraseCount; ++i)
                        if (!counted[i])
                            phraseHits[i] += counts[i];
            }
            if (std::find(phraseHits.cbegin(), phraseHits.cend(), 0) != phraseHits.cend())
                return outcome; // a phrase found nowhere: every phrase is required
            // A rare word among the phrases: the statements read little beyond that word's rows. A
            // phrase of several words has the rows of its words checked position by position however
            // few rows it has, which the workers share.
            few = std::find(counted.cbegin(), counted.cend(), true) != counted.cend();
            if (few)
                oneRange();
            // The table's statistics, read where the commonest phrase is (it has a row at once).
            const size_t commonest = size_t(std::max_element(phraseHits.cbegin(), phraseHits.cend()) - phraseHits.cbegin());
            Statement &statsQuery = readers.front()->db->prepareCached(kStatsSql);
            statsQuery.bindAll(phrases->at(qsizetype(commonest)));
            std::optional<QByteArray> statsBlob;
            try {
                if (statsQuery.step())
                    statsBlob = statsQuery.column<QByteArray>(0);
            } catch (const SqliteError &error) {
                if (error.primaryCode() == SQLITE_INTERRUPT) {
                    outcome.interrupted = true;
                    return outcome;
                }
                // No such function (an SQLite without the FTS5 interface): the plain way below.
            }
            statsQuery.reset();
            sqlite3_int64 stats[3] = {0, 0, 0};
            if (statsBlob && statsBlob->size() == int(sizeof stats)) {
                std::memcpy(stats, statsBlob->constData(), sizeof stats);
            }
            if (stats[0] > 0) {
                const sqlite3_int64 rows = stats[0];
                QByteArray arguments(int(sizeof(double)) * int(phrases->size() + 1), Qt::Uninitialized);
                std::vector<double> values;
                values.push_back(double(stats[1]) / double(rows));
                for (qint64 hits : phraseHits)
                    values.push_back(phraseIdf(rows, hits));
                std::memcpy(arguments.data(), values.data(), values.size() * sizeof(double));
                std::atomic<bool> unfit{false};
                bool rankedRanges = false;
                try {
                    // Most rows match: every range reads its rows' lengths in one pass (or finds them
                    // read by an earlier search of the same snapshot) instead of one by one.
                    const qint64 fewest = *std::min_element(phraseHits.cbegin(), phraseHits.cend());
                    const bool readLengths = !few && fewest * kLengthsShare >= rows;
                    rankedRanges = inParallel([&](int range) {
                        Reader &reader = *readers.at(range);
                        const auto [from, to] = rangeOf(range);
                        std::shared_ptr<const RowLengths> lengths =
                            few ? nullptr : lengthsFor(reader, range, from, to, outcome.generation, readLengths);
                        reader.source.lengths = lengths.get();
                        reader.source.cursor = 0;
                        Statement &query = reader.db->prepareCached(kRankSql);
                        query.bindAll(match, from, to, arguments, limit);
                        std::vector<Ranked> &rows = ranked.at(range);
                        try {
                            while (query.step())
                                rows.push_back(Ranked{query.column<double>(1), query.column<qint64>(0), 0, {}, 0, range});
                        } catch (...) {
                            reader.source = RankSource();
                            query.reset();
                            throw;
                        }
                        reader.source = RankSource();
                        query.reset();
                    });
                } catch (const SqliteError &) {
                    // Our function refused the query (its phrases did not fit): the plain way below.
                    unfit = true;
                    for (std::vector<Ranked> &rows : ranked)
                        rows.clear();
                }
                if (outcome.interrupted)
                    return outcome;
                if (rankedRanges)
                    keepBest();
                if (!rankedRanges)
                    unfit = true;
                ranked1 = !unfit;
                fastRows = ranked1;
            }
        }
    }

    // The plain way: the ranked statement itself, joined with the map, over each range.
    auto rankPlain = [&] {
        outcome.plain = true;
        fastRows = false;
        const bool rankedAll = inParallel([&](int range) {
            Reader &reader = *readers.at(range);
            Statement &query = reader.db->prepareCached(QStringLiteral(
                "SELECT m.profile_id, m.email_id, mail_fts.rowid, m.rowid, bm25(mail_fts) AS rank "
                "FROM mail_fts JOIN mail_index_map m ON m.rowid_ = mail_fts.rowid "
                "WHERE mail_fts MATCH ?1 AND mail_fts.rowid BETWEEN ?2 AND ?3 ORDER BY rank LIMIT ?4"));
            const auto [from, to] = rangeOf(range);
            query.bindAll(match, from, to, limit);
            std::vector<Ranked> &rows = ranked.at(range);
            while (query.step())
                rows.push_back(Ranked{query.column<double>(4), query.column<qint64>(2), query.column<qint64>(3),
                                      query.column<QString>(0), query.column<qint64>(1), range});
            query.reset();
        });
        if (rankedAll)
            keepBest();
        return rankedAll;
    };
    if (!ranked1 && !rankPlain())
        return outcome;

    // Snippet and stored columns of the chosen rows, shared out among the connections (they all
    // read the same snapshot), with their map rows when ranked without the map: each must have
    // exactly one for these to be the joined statement's hits too; otherwise (a damaged index)
    // the plain way decides. A snippet costs a lookup of the row through the query's terms and a
    // pass over its texts, so an early answer has only the first rows' snippets and the others'
    // stored columns, read by FTS row alone.
    QList<SearchHit> hits;
    std::atomic<bool> unfitMap{false};
    const auto snippetsUpTo = [&] {
        return early && snippetsFirst >= 0 ? std::min(best.size(), size_t(snippetsFirst)) : best.size();
    };
    auto detailAll = [&] {
        hits = QList<SearchHit>(qsizetype(best.size()));
        const size_t withSnippets = snippetsUpTo();
        return inParallel([&](int part) {
            Reader &reader = *readers.at(part);
            Statement &detail = reader.db->prepareCached(kDetailSql);
            Statement &stored = reader.db->prepareCached(
                reader.directContent ? kStoredColumnsSql : kStoredViaFtsSql);
            Statement &map = reader.db->prepareCached(kMapRowSql);
            for (size_t i = size_t(part); i < best.size(); i += size_t(ranges)) {
                Ranked &row = best.at(i);
                if (fastRows) {
                    map.reset();
                    map.bindAll(row.ftsRow);
                    if (!map.step()) {
                        unfitMap = true;
                        continue;
                    }
                    row.profileId = map.column<QString>(0);
                    row.emailId = map.column<qint64>(1);
                    row.mapRow = map.column<qint64>(2);
                    if (map.step())
                        unfitMap = true;
                }
                SearchHit &hit = hits[qsizetype(i)];
                hit.profileId = row.profileId;
                hit.emailId = row.emailId;
                hit.rank = row.rank;
                const bool snippet = i < withSnippets;
                Statement &columns = snippet ? detail : stored;
                columns.reset();
                if (snippet)
                    columns.bindAll(match, row.ftsRow);
                else
                    columns.bindAll(row.ftsRow);
                auto text = [&](int column) { return columns.column<std::optional<QString>>(column).value_or(QString()); };
                if (columns.step()) {
                    if (snippet)
                        hit.snippet = flattenForDisplay(text(0));
                    hit.subject = flattenForDisplay(text(1));
                    hit.sender = flattenForDisplay(text(2));
                    bool ok = false;
                    const int type = text(3).trimmed().toInt(&ok);
                    hit.type = ok ? type : 0;
                    hit.mailbox = TextBounds::boundLine(text(4));
                    hit.sentAt = parseIndexTime(text(5));
                }
            }
            detail.reset();
            stored.reset();
            map.reset();
        });
    };
    if (!detailAll())
        return outcome;
    if (unfitMap && (!rankPlain() || !detailAll()))
        return outcome;
    outcome.hits = hits;
    const size_t withSnippets = snippetsUpTo();
    if (withSnippets == best.size())
        return outcome;
    // The early answer; then the other rows' snippets from the same snapshot.
    outcome.snippetsFrom = qsizetype(withSnippets);
    early(outcome);
    // The early answer shares the list: the workers below write into a copy of their own.
    outcome.hits.clear();
    hits.detach();
    // Asked to stop meanwhile (a newer text): each snippet's statement is too short for the
    // progress check to end it, so the stop is looked at between rows; a newer search waits
    // for this thread.
    auto stopped = [stop] { return stop && stop->requested(); };
    const bool snippeted = !stopped() && inParallel([&](int part) {
        Reader &reader = *readers.at(part);
        Statement &detail = reader.db->prepareCached(kSnippetSql);
        for (size_t i = withSnippets + size_t(part); i < best.size() && !stopped(); i += size_t(ranges)) {
            detail.reset();
            detail.bindAll(match, best.at(i).ftsRow);
            if (detail.step())
                hits[qsizetype(i)].snippet = flattenForDisplay(detail.column<std::optional<QString>>(0).value_or(QString()));
        }
        detail.reset();
    });
    if (!snippeted || stopped()) {
        outcome.interrupted = true;
        return outcome;
    }
    outcome.hits = hits;
    outcome.snippetsFrom = -1;
    return outcome;
}

} // namespace tavrin
