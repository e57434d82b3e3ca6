// The search index over SQLite FTS5, Chinese search checked against a brute-force scan, the
// indexer against a mail store in memory, and the service's start.
#include "fake_mail_store.h"

#include "search/search_index.h"
#include "search/search_indexer.h"
#include "search/search_service.h"
#include "search/search_text.h"

#include "extension/app_extension_registry.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/statement.h"
#include "support/lettra_test_main.h"

#include <sqlite3.h>

#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <random>

using namespace tavrin;

namespace {

IndexEntry entryOf(const QString &profileId, qint64 id, const QString &subject, const QString &body = {})
{
    LocalMail mail = testMail(profileId, id, subject, body);
    return IndexEntry::of(mail);
}

QList<qint64> idsOf(const QList<SearchHit> &hits)
{
    QList<qint64> ids;
    for (const SearchHit &hit : hits)
        ids.append(hit.emailId);
    return ids;
}

QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

qint64 countRows(SearchIndex &index, const QString &table)
{
    return index.connection().scalar<qint64>(QStringLiteral("SELECT count(*) FROM ") + table).value_or(-1);
}

// ---- the brute-force reading of Chinese search ----

// Tokens as the index sees them over this test's alphabet: every ideograph alone, runs of
// letters and digits (lower case), everything else (spaces, punctuation) separates.
QStringList tokensOf(const QString &text)
{
    QStringList tokens;
    QString word;
    auto endWord = [&] {
        if (!word.isEmpty())
            tokens.append(word.toLower());
        word.clear();
    };
    for (QChar c : text) {
        if (isIndexIdeograph(c.unicode())) {
            endWord();
            tokens.append(QString(c));
        } else if (c.isLetterOrNumber()) {
            word.append(c);
        } else {
            endWord();
        }
    }
    endWord();
    return tokens;
}

bool containsRun(const QStringList &haystack, const QStringList &needle)
{
    if (needle.isEmpty())
        return false;
    for (qsizetype i = 0; i + needle.size() <= haystack.size(); ++i)
        if (std::equal(needle.cbegin(), needle.cend(), haystack.cbegin() + i))
            return true;
    return false;
}

QList<QStringList> columnTokens(const IndexEntry &entry)
{
    return {tokensOf(entry.subject), tokensOf(entry.body), tokensOf(entry.sender), tokensOf(entry.recipients),
            tokensOf(entry.code)};
}

// A mail matches when every term of the query occurs as a run of tokens in one of its columns.
bool bruteForceMatches(const QList<QStringList> &columns, const QStringList &terms)
{
    for (const QString &term : terms) {
        const QStringList needle = tokensOf(term);
        bool found = false;
        for (const QStringList &column : columns)
            found = found || containsRun(column, needle);
        if (!found)
            return false;
    }
    return true;
}

// Runs the indexer's work that waits on the fake clock's zero-length pauses until `done`.
void settle(FakeClock &clock, const std::function<bool()> &done)
{
    for (int i = 0; i < 100000 && !done(); ++i) {
        clock.advance(0);
        QCoreApplication::processEvents();
    }
}

struct IndexerWorld {
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch()};
    std::shared_ptr<FakeMailStore> store = std::make_shared<FakeMailStore>();
    std::shared_ptr<SearchIndex> index = SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
    std::shared_ptr<SearchIndexer> indexer;
    QList<std::exception_ptr> uncaught;

    // A new indexer over the same store and index, as at a start of the program; runs it to the end.
    void startRun()
    {
        indexer.reset();
        SearchIndexer::Options options;
        options.store = store;
        options.index = index;
        options.clock = &clock;
        options.onUncaught = [this](std::exception_ptr error) { uncaught.append(error); };
        indexer = SearchIndexer::create(std::move(options));
        auto done = std::make_shared<bool>(false);
        auto running = [](std::shared_ptr<SearchIndexer> indexer, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            auto start = indexer->start();
            co_await start;
            *done = true;
        };
        startDetached(running(indexer, done));
        settle(clock, [done] { return *done; });
        QVERIFY(*done);
    }
    void put(const LocalMail &mail) { store->put(mail, clock.nowMs()); }
    QList<qint64> find(const QString &text) { return sorted(idsOf(index->search(SearchQuery::parse(text).match, 100000))); }
    int totalChanges() { return sqlite3_total_changes(index->connection().raw()); }
};

} // namespace

class TstSearchIndex : public QObject {
    Q_OBJECT
private slots:
    void openFailsWhereNoFileCanBe();
    void blankMatchAsksNothing();
    void bestTwoHundredAsTheRankedStatement();
    void rankedLikeTheStatementOverAGeneratedCorpus();
    void backgroundSearchStopsAndReadsOneSnapshot();
    void heldSecondStageEndsOnReleaseOrStop();
    void crowdedSecondSpillsOver();
    void olderIndexIsRefilledFromTheCache();
    void storingTwiceKeepsTheFirstRowid();
    void deleteAndReset();
    void unreadableStoredValues();
    void operatorsAreWords_data();
    void operatorsAreWords();
    void chineseMatchesBruteForce();
    void entryOfMail();
    void hugeBodyIsCut();
    void locationOfHit_data();
    void locationOfHit();
    void indexTimes();

    void firstStartScansEverything();
    void restartWithoutChangesWritesNothing();
    void changedSubjectRewrittenOnce();
    void eventsFollowTheStore();
    void largeUpsertIsFullySearchable();
    void vanishedMailRemovedAtNextStart();
    void failedColdScanStillFollowsNewMail();
    void catchUpWaitsForWhatItStartsAfter();

    void serviceStartsOnceTheStoreIsAttached();
    void serviceOpenFailureIsRetried();
};

void TstSearchIndex::openFailsWhereNoFileCanBe()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder where a file is.
    QVERIFY_THROWS_EXCEPTION(std::exception, SearchIndex::openNow(dir.filePath(QStringLiteral("file/index.sqlite"))));
}

void TstSearchIndex::blankMatchAsksNothing()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->putAll({entryOf(QStringLiteral("p"), 1, QStringLiteral("hello"))});
    QVERIFY(index->search(QString()).isEmpty());
    QVERIFY(index->search(QStringLiteral("   ")).isEmpty());
    QCOMPARE(idsOf(index->search(QStringLiteral("\"hello\""))), QList<qint64>{1});
}

// The hits as the ranked statement over all rows gives them, followed by one lookup of the
// stored columns per row: the reading every search must match to the bit.
const QString kRankedStatement = QStringLiteral(
    "SELECT m.profile_id AS profile_id, m.email_id AS email_id, m.rowid_ AS rowid_, "
    "snippet(mail_fts, -1, '', '', '\u2026', 12) AS snip, bm25(mail_fts) AS rank FROM mail_fts "
    "JOIN mail_index_map m ON m.rowid_ = mail_fts.rowid WHERE mail_fts MATCH ? ORDER BY rank LIMIT ?");

QList<SearchHit> rankedStatementHits(SearchIndex &index, const QString &match, int limit = SearchIndex::kMaxHits)
{
    QList<SearchHit> hits;
    Statement ranked = index.connection().prepare(kRankedStatement);
    ranked.bindAll(match, limit);
    Statement stored = index.connection().prepare(
        QStringLiteral("SELECT subject, sender, type, mailbox, sent_at FROM mail_fts WHERE rowid = ?"));
    while (ranked.step()) {
        SearchHit hit;
        hit.profileId = ranked.column<QString>(0);
        hit.emailId = ranked.column<qint64>(1);
        hit.snippet = flattenForDisplay(ranked.column<std::optional<QString>>(3).value_or(QString()));
        hit.rank = ranked.column<double>(4);
        stored.reset();
        stored.bindAll(ranked.column<qint64>(2));
        if (stored.step()) {
            auto text = [&](int c) { return stored.column<std::optional<QString>>(c).value_or(QString()); };
            hit.subject = flattenForDisplay(text(0));
            hit.sender = flattenForDisplay(text(1));
            bool ok = false;
            const int type = text(2).trimmed().toInt(&ok);
            hit.type = ok ? type : 0;
            hit.mailbox = text(3);
            hit.sentAt = parseIndexTime(text(4));
        }
        hits.append(hit);
    }
    return hits;
}

// With 250 matching mails the hits are the 200 with the smallest bm25 score, smallest first,
// exactly as the ranked statement finds them (mails, order, snippets, scores), whatever order
// the mails were indexed in and however the rows are cut into ranges; the best match is the
// oldest mail and comes first.
void TstSearchIndex::bestTwoHundredAsTheRankedStatement()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    QList<IndexEntry> entries;
    QRandomGenerator random(5);
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 1; i <= 375; ++i) {
        // Mixed profiles, times unrelated to ids, every third mail without the word; bodies of
        // a few lengths, so many scores are equal.
        LocalMail mail = testMail(QStringLiteral("p%1").arg(i % 3), i,
                                  (i % 3 ? QStringLiteral("report ") : QStringLiteral("notes ")).repeated(1 + i % 4),
                                  QStringLiteral("filler ").repeated(5 + i % 3));
        mail.createTime = start.addSecs(qint64(random.bounded(1000000)) * 60 + i);
        entries.append(IndexEntry::of(mail));
    }
    // The best match of all: the word alone, in the oldest mail.
    LocalMail best = testMail(QStringLiteral("p9"), 9000, QStringLiteral("report report report report report"));
    best.createTime = start.addYears(-5);
    entries.append(IndexEntry::of(best));
    std::shuffle(entries.begin(), entries.end(), std::mt19937(9));
    index->putAll(entries);
    const QString match = QStringLiteral("\"report\"");
    QCOMPARE(rankedStatementHits(*index, match, 1000).size(), 251);

    for (qint64 rowsPerRange : {qint64(1000000), qint64(40), qint64(7)}) {
        index->setRowsPerRange(rowsPerRange);
        const QList<SearchHit> hits = index->search(match);
        QCOMPARE(hits.size(), SearchIndex::kMaxHits);
        QCOMPARE(hits, rankedStatementHits(*index, match));
        QCOMPARE(hits.first().profileId, QStringLiteral("p9"));
        QCOMPARE(hits.first().emailId, 9000);
        for (int i = 1; i < hits.size(); ++i)
            QVERIFY(hits.at(i - 1).rank <= hits.at(i).rank);
    }
    // Equal scores are many here: the cut fell inside them and still matched the statement.
    QSet<double> ranks;
    for (const SearchHit &hit : index->search(match))
        ranks.insert(hit.rank);
    QVERIFY(ranks.size() < 20);
}

// A generated mailbox (words and ideographs of skewed frequency, duplicated mails for equal
// scores): every kind of query gets the ranked statement's hits, by the blocking search and the
// background one, over one range and over many.
void TstSearchIndex::rankedLikeTheStatementOverAGeneratedCorpus()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    const QStringList words{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
                            QStringLiteral("delta"), QStringLiteral("omega"), QStringLiteral("会"),
                            QStringLiteral("议"), QStringLiteral("的"), QStringLiteral("是")};
    std::mt19937 random(17);
    // Word k is drawn with weight 1/(k+1).
    std::discrete_distribution<int> pick({1.0, 0.5, 0.33, 0.25, 0.2, 0.9, 0.45, 0.3, 0.2});
    QList<IndexEntry> entries;
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    for (int id = 1; id <= 1500; ++id) {
        QString subject;
        QString body;
        for (int i = 0; i < 3; ++i)
            subject += words.at(pick(random)) + QLatin1Char(' ');
        for (int i = 0, n = 3 + int(random() % 25); i < n; ++i)
            body += words.at(pick(random)) + (random() % 2 ? QStringLiteral(" ") : QString());
        LocalMail mail = testMail(QStringLiteral("p%1").arg(id % 4), id, subject, body);
        mail.createTime = start.addSecs(qint64(random() % 5000000));
        entries.append(IndexEntry::of(mail));
        // Now and then the same text again in another mail: equal scores.
        if (id % 9 == 0) {
            LocalMail twin = mail;
            twin.emailId = 100000 + id;
            twin.createTime = start.addSecs(qint64(random() % 5000000));
            entries.append(IndexEntry::of(twin));
        }
    }
    index->putAll(entries);
    const QStringList typed{QStringLiteral("alpha"), QStringLiteral("omega"), QStringLiteral("会议"),
                            QStringLiteral("的是"), QStringLiteral("议的是"), QStringLiteral("beta 会"),
                            QStringLiteral("gamma delta omega"), QStringLiteral("nothing")};
    // Over one range and many; with few matching rows ranked on one thread and without (the
    // workers then read the rows' lengths a whole range at a time).
    const std::pair<qint64, qint64> ways[] = {{1000000, 3000}, {100, 3000}, {100, 0}, {1000000, 0}};
    for (const auto &[rowsPerRange, fewRows] : ways) {
        index->setRowsPerRange(rowsPerRange);
        index->setFewRows(fewRows);
        for (const QString &text : typed) {
            const QString match = SearchQuery::parse(text).match;
            const QList<SearchHit> expected = rankedStatementHits(*index, match);
            QCOMPARE(index->search(match), expected);
            // A few hits only: the cut falls among many equal scores in every range.
            QCOMPARE(index->search(match, 7), rankedStatementHits(*index, match, 7));
            const SearchOutcome outcome = index->searchInBackground(match, std::make_shared<SearchStop>()).result();
            QVERIFY(!outcome.interrupted);
            QVERIFY(outcome.error.isEmpty());
            QVERIFY(!outcome.plain);
            QCOMPARE(outcome.hits, expected);
            // In stages (the screen's way): first every hit with the first three snippets only,
            // then all of them, from the same snapshot.
            const StagedSearch staged = index->searchInStages(match, std::make_shared<SearchStop>(), 3);
            const SearchOutcome first = staged.first.result();
            const SearchOutcome complete = staged.complete.result();
            QCOMPARE(complete.hits, expected);
            QCOMPARE(complete.snippetsFrom, -1);
            QCOMPARE(first.hits.size(), expected.size());
            QCOMPARE(first.snippetsFrom, expected.size() > 3 ? 3 : -1);
            for (qsizetype i = 0; i < expected.size(); ++i) {
                SearchHit shown = expected.at(i);
                if (i >= 3)
                    shown.snippet.clear();
                QCOMPARE(first.hits.at(i), shown);
            }
        }
    }
    // A mail written after a search read the lengths: the next search reads them again (the
    // last hit, rewritten short, ranks higher now).
    const QString common = SearchQuery::parse(QStringLiteral("alpha")).match;
    const SearchHit last = index->search(common).last();
    LocalMail shorter = testMail(last.profileId, last.emailId, QStringLiteral("alpha alpha alpha alpha"));
    shorter.createTime = last.sentAt;
    index->putAll({IndexEntry::of(shorter)});
    // Read ahead of the search this time, as the screen has it done while it opens.
    index->prepareInBackground();
    const QList<SearchHit> rewritten = index->search(common);
    QCOMPARE(rewritten, rankedStatementHits(*index, common));
    const auto moved = std::find_if(rewritten.cbegin(), rewritten.cend(), [&](const SearchHit &hit) {
        return hit.profileId == last.profileId && hit.emailId == last.emailId;
    });
    QVERIFY(moved != rewritten.cend() && moved - rewritten.cbegin() < rewritten.size() - 1);
    index->setFewRows(3000);

    // Not only quoted phrases, or a map that lost a row behind the index's back: the plain
    // statement decides, with the same hits.
    for (const QString &match : {QStringLiteral("alpha OR omega"), QStringLiteral("\"alpha\" NOT \"beta\"")}) {
        const SearchOutcome outcome = index->searchInBackground(match, std::make_shared<SearchStop>()).result();
        QVERIFY(outcome.plain);
        QCOMPARE(outcome.hits, rankedStatementHits(*index, match));
    }
    const QString alpha = SearchQuery::parse(QStringLiteral("alpha")).match;
    const SearchHit first = index->search(alpha).first();
    index->connection().execute(QStringLiteral("DELETE FROM mail_index_map WHERE profile_id = ? AND email_id = ?"),
                                first.profileId, first.emailId);
    const SearchOutcome damaged = index->searchInBackground(alpha, std::make_shared<SearchStop>()).result();
    QVERIFY(damaged.plain);
    QCOMPARE(damaged.hits, rankedStatementHits(*index, alpha));
    QVERIFY(damaged.hits.first() != first);
}

// A stop asked for while the search holds its snapshot ends its statements at their next
// progress check; the connections serve the next search as before. A write made meanwhile on
// the UI thread is not seen by the search that had begun (one snapshot for all its readers).
void TstSearchIndex::backgroundSearchStopsAndReadsOneSnapshot()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->setRowsPerRange(300);
    QList<IndexEntry> entries;
    for (int id = 1; id <= 3000; ++id)
        entries.append(entryOf(QStringLiteral("p%1").arg(id % 2), id, QStringLiteral("report number %1").arg(id),
                               QStringLiteral("filler ").repeated(id % 11)));
    index->putAll(entries);
    const QString match = QStringLiteral("\"report\"");
    const QList<SearchHit> before = index->search(match);

    auto stop = std::make_shared<SearchStop>();
    QThread *searchThread = nullptr;
    index->setSnapshotHook([&] {
        searchThread = QThread::currentThread();
        stop->request();
    });
    const SearchOutcome stopped = index->searchInBackground(match, stop).result();
    QVERIFY(stopped.interrupted);
    QVERIFY(stopped.hits.isEmpty());
    QVERIFY(searchThread && searchThread != QThread::currentThread());

    // Held after its snapshot while one profile is removed.
    QSemaphore entered;
    QSemaphore gate;
    index->setSnapshotHook([&] {
        entered.release();
        gate.tryAcquire(1, 10000);
    });
    // In stages: the snippets read after the first answer come from the same snapshot too.
    const StagedSearch held = index->searchInStages(match, std::make_shared<SearchStop>(), 5);
    QVERIFY(entered.tryAcquire(1, 10000));
    const quint64 generation = index->generation();
    index->resetProfile(QStringLiteral("p1"));
    QCOMPARE(index->generation(), generation + 1);
    gate.release();
    const SearchOutcome first = held.first.result();
    QCOMPARE(first.snippetsFrom, 5);
    QCOMPARE(first.hits.size(), before.size());
    const SearchOutcome outcome = held.complete.result();
    QVERIFY(!outcome.interrupted);
    QCOMPARE(outcome.hits, before);
    QCOMPARE(outcome.generation, generation);
    index->setSnapshotHook({});
    const QList<SearchHit> after = index->search(match);
    QVERIFY(!after.isEmpty());
    QVERIFY(std::none_of(after.cbegin(), after.cend(), [](const SearchHit &hit) { return hit.profileId == QStringLiteral("p1"); }));
    QCOMPARE(after, rankedStatementHits(*index, match));
}

// A staged search with a hold reads the other snippets once the hold is released (the screen
// draws the first answer meanwhile), from the same snapshot and with the same hits; a hold never
// released ends when the search is asked to stop, or after its bound.
void TstSearchIndex::heldSecondStageEndsOnReleaseOrStop()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->setRowsPerRange(100);
    QList<IndexEntry> entries;
    for (int id = 1; id <= 600; ++id)
        entries.append(entryOf(QStringLiteral("p"), id, QStringLiteral("weekly report %1").arg(id),
                               QStringLiteral("the weekly numbers ").repeated(1 + id % 7)));
    index->putAll(entries);
    const QString match = SearchQuery::parse(QStringLiteral("weekly")).match;
    const QList<SearchHit> expected = index->search(match);
    QCOMPARE(expected.size(), SearchIndex::kMaxHits);

    auto hold = std::make_shared<SearchHold>();
    const StagedSearch released = index->searchInStages(match, std::make_shared<SearchStop>(), 5, SearchIndex::kMaxHits, hold);
    const SearchOutcome first = released.first.result();
    QCOMPARE(first.snippetsFrom, 5);
    QCOMPARE(first.hits.size(), expected.size());
    hold->release();
    const SearchOutcome complete = released.complete.result();
    QVERIFY(!complete.interrupted);
    QCOMPARE(complete.snippetsFrom, -1);
    QCOMPARE(complete.hits, expected);

    // Never released: a stop request ends the wait (and the stage).
    auto stop = std::make_shared<SearchStop>();
    const StagedSearch stopped =
        index->searchInStages(match, stop, 5, SearchIndex::kMaxHits, std::make_shared<SearchHold>());
    QCOMPARE(stopped.first.result().snippetsFrom, 5);
    stop->request();
    QVERIFY(stopped.complete.result().interrupted);

    // Never released nor stopped: the snippets still come, after the bound.
    const StagedSearch forgotten =
        index->searchInStages(match, std::make_shared<SearchStop>(), 5, SearchIndex::kMaxHits, std::make_shared<SearchHold>());
    QCOMPARE(forgotten.complete.result().hits, expected);
    // The connections serve the next search as before.
    QCOMPARE(index->search(match), expected);
}

// More mails of one second than its place in the order holds all get rows of their own, and a
// mail of the next second still comes first; mails without a time come last.
void TstSearchIndex::crowdedSecondSpillsOver()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    const QDateTime second(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    QList<IndexEntry> entries;
    for (int i = 1; i <= 1100; ++i) {
        LocalMail mail = testMail(QStringLiteral("p"), i, QStringLiteral("crowd"));
        mail.createTime = second;
        entries.append(IndexEntry::of(mail));
    }
    LocalMail timeless = testMail(QStringLiteral("p"), 5000, QStringLiteral("crowd"));
    timeless.createTime = std::nullopt;
    entries.append(IndexEntry::of(timeless));
    index->putAll(entries);
    LocalMail later = testMail(QStringLiteral("p"), 9000, QStringLiteral("crowd"));
    later.createTime = second.addSecs(1);
    index->putAll({IndexEntry::of(later)});
    QCOMPARE(countRows(*index, QStringLiteral("mail_fts")), 1102);
    Statement newest = index->connection().prepare(
        QStringLiteral("SELECT m.email_id FROM mail_fts JOIN mail_index_map m ON m.rowid_ = mail_fts.rowid "
                       "WHERE mail_fts MATCH '\"crowd\"' ORDER BY mail_fts.rowid DESC"));
    QList<qint64> order;
    while (newest.step())
        order.append(newest.column<qint64>(0));
    QCOMPARE(order.size(), 1102);
    QCOMPARE(order.first(), qint64(9000));
    QCOMPARE(order.last(), qint64(5000));
    QCOMPARE(QSet<qint64>(order.begin(), order.end()).size(), 1102);
}

// An index written before rowids followed time is emptied on opening (watermarks too), so the
// indexer refills it from the cache; one already in the new layout is kept.
void TstSearchIndex::olderIndexIsRefilledFromTheCache()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("i.sqlite"));
    {
        auto index = SearchIndex::openNow(path);
        index->putAll({entryOf(QStringLiteral("p"), 1, QStringLiteral("hello")), entryOf(QStringLiteral("p"), 2, QStringLiteral("world"))});
        index->setWatermark(QStringLiteral("p"), 2);
        // As the older layout left it: rowids in order of writing, no layout mark.
        index->connection().exec(QStringLiteral("DELETE FROM mail_index_meta WHERE k = 'rowid:order'"));
    }
    {
        auto index = SearchIndex::openNow(path);
        QCOMPARE(countRows(*index, QStringLiteral("mail_fts")), 0);
        QCOMPARE(countRows(*index, QStringLiteral("mail_index_map")), 0);
        QCOMPARE(index->watermark(QStringLiteral("p")), 0);
        index->putAll({entryOf(QStringLiteral("p"), 1, QStringLiteral("hello"))});
        index->setWatermark(QStringLiteral("p"), 1);
    }
    auto index = SearchIndex::openNow(path);
    QCOMPARE(idsOf(index->search(QStringLiteral("\"hello\""))), QList<qint64>{1});
    QCOMPARE(index->watermark(QStringLiteral("p")), 1);
}

void TstSearchIndex::storingTwiceKeepsTheFirstRowid()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->putAll({entryOf(QStringLiteral("p"), 7, QStringLiteral("old subject")),
                   entryOf(QStringLiteral("p"), 8, QStringLiteral("other"))});
    auto rowidOf7 = [&] {
        return index->connection().scalar<qint64>(
            QStringLiteral("SELECT rowid_ FROM mail_index_map WHERE profile_id = 'p' AND email_id = 7"));
    };
    const auto first = rowidOf7();
    const IndexEntry changed = entryOf(QStringLiteral("p"), 7, QStringLiteral("new subject"));
    index->putAll({changed});
    QCOMPARE(rowidOf7(), first);
    QCOMPARE(index->storedHash(QStringLiteral("p"), 7), std::optional<QString>(changed.hash));
    QCOMPARE(countRows(*index, QStringLiteral("mail_fts")), 2);
    QCOMPARE(countRows(*index, QStringLiteral("mail_index_map")), 2);
    QVERIFY(index->search(QStringLiteral("\"old\"")).isEmpty());
    QCOMPARE(idsOf(index->search(QStringLiteral("\"new\""))), QList<qint64>{7});
}

void TstSearchIndex::deleteAndReset()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->putAll({entryOf(QStringLiteral("a"), 1, QStringLiteral("alpha")), entryOf(QStringLiteral("a"), 2, QStringLiteral("alpha")),
                   entryOf(QStringLiteral("b"), 1, QStringLiteral("alpha"))});
    index->setWatermark(QStringLiteral("a"), 2);
    index->setWatermark(QStringLiteral("b"), 1);

    index->deleteAll(QStringLiteral("a"), {5, 6});
    index->deleteAll(QStringLiteral("c"), {1});
    index->deleteAll(QStringLiteral("a"), {});
    QCOMPARE(countRows(*index, QStringLiteral("mail_fts")), 3);

    index->deleteAll(QStringLiteral("a"), {2});
    QCOMPARE(index->indexedIds(QStringLiteral("a")), QSet<qint64>{1});
    QCOMPARE(countRows(*index, QStringLiteral("mail_fts")), 2);

    index->resetProfile(QStringLiteral("a"));
    QVERIFY(index->indexedIds(QStringLiteral("a")).isEmpty());
    QCOMPARE(index->watermark(QStringLiteral("a")), 0);
    QCOMPARE(index->indexedIds(QStringLiteral("b")), QSet<qint64>{1});
    QCOMPARE(index->watermark(QStringLiteral("b")), 1);
    QCOMPARE(index->profiles(), QStringList{QStringLiteral("b")});
    QCOMPARE(idsOf(index->search(QStringLiteral("\"alpha\""))), QList<qint64>{1});
}

void TstSearchIndex::unreadableStoredValues()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->putAll({entryOf(QStringLiteral("p"), 1, QStringLiteral("odd"))});
    index->connection().execute(QStringLiteral("UPDATE mail_fts SET type = 'x', sent_at = '' WHERE rowid = (SELECT rowid_ FROM mail_index_map)"));
    const QList<SearchHit> hits = index->search(QStringLiteral("\"odd\""));
    QCOMPARE(hits.size(), 1);
    QCOMPARE(hits.first().type, 0);
    QVERIFY(!hits.first().sentAt);
    index->connection().execute(QStringLiteral("UPDATE mail_fts SET type = '1', sent_at = 'garbage' WHERE rowid = (SELECT rowid_ FROM mail_index_map)"));
    QCOMPARE(index->search(QStringLiteral("\"odd\"")).first().type, 1);
    QVERIFY(!index->search(QStringLiteral("\"odd\"")).first().sentAt);
    // The same values where an early answer reads a row without its snippet.
    const SearchOutcome early =
        index->searchInStages(QStringLiteral("\"odd\""), std::make_shared<SearchStop>(), 0).first.result();
    QCOMPARE(early.snippetsFrom, 0);
    QCOMPARE(early.hits.size(), 1);
    QCOMPARE(early.hits.first().type, 1);
    QVERIFY(!early.hits.first().sentAt);
    QCOMPARE(early.hits.first().subject, QStringLiteral("odd"));

    index->setWatermark(QStringLiteral("p"), 12);
    index->connection().execute(QStringLiteral("UPDATE mail_index_meta SET v = 'twelve' WHERE k = 'watermark:p'"));
    QCOMPARE(index->watermark(QStringLiteral("p")), 0);
}

void TstSearchIndex::operatorsAreWords_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::newRow("NOT") << QStringLiteral("NOT") << QList<qint64>{1};
    QTest::newRow("parenthesis") << QStringLiteral("(") << QList<qint64>{};
    QTest::newRow("column filter") << QStringLiteral("subject:x") << QList<qint64>{2};
    QTest::newRow("OR between") << QStringLiteral("cats OR dogs") << QList<qint64>{3};
    QTest::newRow("star and caret") << QStringLiteral("* ^cats") << QList<qint64>{3};
    QTest::newRow("NEAR as words") << QStringLiteral("dogs NEAR(here") << QList<qint64>{3};
    QTest::newRow("lone quote") << QStringLiteral("\"") << QList<qint64>{};
    QTest::newRow("quote inside") << QStringLiteral("say\"hi") << QList<qint64>{4};
}

void TstSearchIndex::operatorsAreWords()
{
    QFETCH(QString, typed);
    QFETCH(QList<qint64>, expected);
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    index->putAll({entryOf(QStringLiteral("p"), 1, QStringLiteral("do not reply")),
                   entryOf(QStringLiteral("p"), 2, QStringLiteral("subject x marks")),
                   entryOf(QStringLiteral("p"), 3, QStringLiteral("cats or dogs near here")),
                   entryOf(QStringLiteral("p"), 4, QStringLiteral("say hi"))});
    QCOMPARE(sorted(idsOf(index->search(SearchQuery::parse(typed).match))), expected);
}

// Over a generated corpus of mixed Chinese and English mail, every sampled query finds exactly
// the mails a brute-force scan of the indexed text finds (ignoring whitespace and punctuation
// between ideographs), counted without the 200 cap.
void TstSearchIndex::chineseMatchesBruteForce()
{
    QTemporaryDir dir;
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("i.sqlite")));
    QRandomGenerator random(20261214);
    const QString ideographs = QStringLiteral("我们中国会议明天报告项目发票你好的是在有人这个上来到时大地为子");
    const QStringList words{QStringLiteral("meeting"), QStringLiteral("Report"), QStringLiteral("invoice"),
                            QStringLiteral("hello"), QStringLiteral("project"), QStringLiteral("Q3")};
    const QStringList separators{QStringLiteral(" "), QStringLiteral("，"), QStringLiteral("。"), QString(), QString(),
                                 QStringLiteral("  "), QStringLiteral("！")};
    auto sentence = [&](int pieces) {
        QString text;
        for (int i = 0; i < pieces; ++i) {
            if (random.bounded(3) == 0) {
                text += words.at(random.bounded(words.size()));
            } else {
                const int run = 1 + random.bounded(6);
                for (int k = 0; k < run; ++k)
                    text += ideographs.at(random.bounded(ideographs.size()));
            }
            text += separators.at(random.bounded(separators.size()));
        }
        return text;
    };
    QList<IndexEntry> entries;
    for (int id = 1; id <= 400; ++id) {
        LocalMail mail = testMail(QStringLiteral("p%1").arg(id % 3), id, sentence(3));
        mail.name = sentence(1);
        if (id % 4 == 0) { // HTML only
            mail.text.reset();
            mail.content = QStringLiteral("<div><p>") + sentence(6) + QStringLiteral("</p><p>") + sentence(4) +
                           QStringLiteral("</p></div>");
        } else {
            mail.text = sentence(10);
        }
        entries.append(IndexEntry::of(mail));
    }
    index->putAll(entries);

    // Queries: ideograph runs taken from the corpus (across punctuation too), runs that may not
    // occur, and mixed two-term queries.
    QStringList queries;
    for (int i = 0; i < 60; ++i) {
        const IndexEntry &entry = entries.at(random.bounded(entries.size()));
        const QStringList tokens = tokensOf(entry.body + QLatin1Char(' ') + entry.subject);
        QStringList run;
        const int length = 1 + i % 3;
        const int start = tokens.isEmpty() ? 0 : random.bounded(int(tokens.size()));
        for (int k = start; k < tokens.size() && run.size() < length && isIndexIdeograph(tokens.at(k).at(0).unicode()); ++k)
            run.append(tokens.at(k));
        if (!run.isEmpty())
            queries.append(run.join(QString()));
    }
    for (int i = 0; i < 20; ++i) {
        QString made;
        for (int k = 0; k < 1 + i % 3; ++k)
            made += ideographs.at(random.bounded(ideographs.size()));
        queries.append(made);
        queries.append(made + QLatin1Char(' ') + words.at(i % words.size()));
    }
    queries.append(QStringLiteral("中国 meeting"));
    queries.append(QStringLiteral("我们"));

    QList<QList<QStringList>> tokens;
    for (const IndexEntry &entry : std::as_const(entries))
        tokens.append(columnTokens(entry));
    int nonEmpty = 0;
    for (const QString &query : std::as_const(queries)) {
        const SearchQuery parsed = SearchQuery::parse(query);
        QList<qint64> expected;
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (bruteForceMatches(tokens.at(i), parsed.terms))
                expected.append(entries.at(i).emailId);
        // Mail ids are unique across the generated profiles.
        const QList<qint64> found = sorted(idsOf(index->search(parsed.match, 100000)));
        QVERIFY2(found == expected, qPrintable(QStringLiteral("%1: found %2, expected %3")
                                                   .arg(query).arg(found.size()).arg(expected.size())));
        nonEmpty += expected.isEmpty() ? 0 : 1;
    }
    QVERIFY(nonEmpty > queries.size() / 2);
}

void TstSearchIndex::entryOfMail()
{
    LocalMail mail = testMail(QStringLiteral("p"), 3, QStringLiteral("季度报告"));
    mail.name = QStringLiteral("张三");
    mail.sendEmail = QStringLiteral("zs@example.org");
    mail.toName = QStringLiteral("Li");
    mail.toEmail = QStringLiteral("li@example.org");
    mail.text.reset();
    mail.content = QStringLiteral("<p>Hello</p><p>世界</p>");
    mail.code = QStringLiteral("123456");
    mail.type = 1;
    const IndexEntry entry = IndexEntry::of(mail);
    QCOMPARE(entry.subject, QStringLiteral("季 度 报 告")); // spaced, then collapsed
    QCOMPARE(entry.body, QStringLiteral("Hello 世 界"));
    QCOMPARE(entry.sender, QStringLiteral("张 三 zs@example.org"));
    QCOMPARE(entry.recipients, QStringLiteral("Li li@example.org"));
    QCOMPARE(entry.code, QStringLiteral("123456"));
    QCOMPARE(entry.type, 1);
    QCOMPARE(entry.hash.size(), 40);
    // The plain body wins when it has text.
    mail.text = QStringLiteral("plain");
    QCOMPARE(IndexEntry::of(mail).body, QStringLiteral("plain"));
    QVERIFY(IndexEntry::of(mail).hash != entry.hash);
    // Any field changes the fingerprint; the same mail gives the same one.
    QCOMPARE(IndexEntry::of(mail).hash, IndexEntry::of(mail).hash);
    mail.createTime.reset();
    QVERIFY(IndexEntry::of(mail).hash != IndexEntry::of(testMail(QStringLiteral("p"), 3, QStringLiteral("季度报告"), QStringLiteral("plain"))).hash);
}

void TstSearchIndex::hugeBodyIsCut()
{
    LocalMail mail = testMail(QStringLiteral("p"), 1, QStringLiteral("big"));
    mail.text = QStringLiteral("word ").repeated(2 * 1024 * 1024); // 10 MiB of text (bench_search times 50)
    QCOMPARE(IndexEntry::of(mail).body.size(), 20000 + 2);
    mail.text.reset();
    mail.content = QStringLiteral("<p>") + QStringLiteral("word ").repeated(2 * 1024 * 1024) + QStringLiteral("</p>");
    const IndexEntry entry = IndexEntry::of(mail);
    QVERIFY(entry.body.startsWith(QStringLiteral("word word")));
    QVERIFY(entry.body.endsWith(QStringLiteral(" …")));
}

void TstSearchIndex::locationOfHit_data()
{
    QTest::addColumn<QString>("profileId");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("location");
    QTest::newRow("sent") << QStringLiteral("p1") << 1 << QStringLiteral("/mail/p1/42?folder=send");
    QTest::newRow("received") << QStringLiteral("p1") << 0 << QStringLiteral("/mail/p1/42");
    QTest::newRow("escaped") << QStringLiteral("a b?#%") << 0 << QStringLiteral("/mail/a%20b%3F%23%25/42");
}

void TstSearchIndex::locationOfHit()
{
    QFETCH(QString, profileId);
    QFETCH(int, type);
    QFETCH(QString, location);
    SearchHit hit;
    hit.profileId = profileId;
    hit.emailId = 42;
    hit.type = type;
    QCOMPARE(SearchHit::locationOf(hit), location);
}

void TstSearchIndex::indexTimes()
{
    const QDateTime utc(QDate(2026, 12, 14), QTime(8, 5, 9, 42), Qt::UTC);
    const QDateTime local(QDate(2026, 3, 1), QTime(23, 59, 59, 999), Qt::LocalTime);
    QCOMPARE(indexTimeText(utc), QStringLiteral("2026-12-14T08:05:09.042Z"));
    QCOMPARE(parseIndexTime(indexTimeText(utc)), std::optional<QDateTime>(utc));
    QCOMPARE(parseIndexTime(indexTimeText(local)), std::optional<QDateTime>(local));
    // Other ISO forms still read; what is no time reads as none.
    QCOMPARE(parseIndexTime(QStringLiteral("2026-12-14T08:05:09Z")), std::optional<QDateTime>(utc.addMSecs(-42)));
    QVERIFY(!parseIndexTime(QStringLiteral("2026-13-14T08:05:09.042Z")));
    QVERIFY(!parseIndexTime(QStringLiteral("2026-12-14T08:05:09.04xZ")));
    QVERIFY(!parseIndexTime(QStringLiteral(" ")));
}

void TstSearchIndex::firstStartScansEverything()
{
    IndexerWorld world;
    for (int id = 1; id <= 1203; ++id)
        world.put(testMail(id % 2 ? QStringLiteral("a") : QStringLiteral("b"), id, QStringLiteral("mail %1").arg(id)));
    world.startRun();
    QVERIFY(world.index->scanStartedAt());
    QCOMPARE(world.index->indexedIds(QStringLiteral("a")).size(), 602);
    QCOMPARE(world.index->indexedIds(QStringLiteral("b")).size(), 601);
    QCOMPARE(world.index->watermark(QStringLiteral("a")), 1203);
    QCOMPARE(world.index->watermark(QStringLiteral("b")), 1202);
    QCOMPARE(world.find(QStringLiteral("1202")), QList<qint64>{1202});
    QVERIFY(world.indexer->isSubscribed());
    QVERIFY(world.uncaught.isEmpty());
}

void TstSearchIndex::restartWithoutChangesWritesNothing()
{
    IndexerWorld world;
    for (int id = 1; id <= 30; ++id)
        world.put(testMail(QStringLiteral("a"), id, QStringLiteral("mail %1").arg(id)));
    world.startRun();
    world.clock.advance(60'000);
    const int before = world.totalChanges();
    world.startRun();
    // Only the start time of the scan is written.
    QCOMPARE(world.totalChanges() - before, 1);
}

void TstSearchIndex::changedSubjectRewrittenOnce()
{
    IndexerWorld world;
    for (int id = 1; id <= 5; ++id)
        world.put(testMail(QStringLiteral("a"), id, QStringLiteral("first %1").arg(id)));
    world.startRun();
    const auto rowid = world.index->connection().scalar<qint64>(
        QStringLiteral("SELECT rowid_ FROM mail_index_map WHERE email_id = 3"));
    const auto hash = world.index->storedHash(QStringLiteral("a"), 3);

    world.clock.advance(60'000);
    world.put(testMail(QStringLiteral("a"), 3, QStringLiteral("renamed")));
    world.clock.advance(60'000);
    const int before = world.totalChanges();
    world.startRun();
    // scan:at, then the one mail: FTS delete and insert and the map update.
    QVERIFY(world.totalChanges() - before > 1);
    QCOMPARE(world.index->connection().scalar<qint64>(QStringLiteral("SELECT rowid_ FROM mail_index_map WHERE email_id = 3")),
             rowid);
    QVERIFY(world.index->storedHash(QStringLiteral("a"), 3) != hash);
    QCOMPARE(world.find(QStringLiteral("renamed")), QList<qint64>{3});
    QVERIFY(world.find(QStringLiteral("first 3")).isEmpty());

    // Stored again unchanged: skipped.
    world.clock.advance(60'000);
    world.put(testMail(QStringLiteral("a"), 3, QStringLiteral("renamed")));
    world.clock.advance(60'000);
    const int again = world.totalChanges();
    world.startRun();
    QCOMPARE(world.totalChanges() - again, 1);
}

void TstSearchIndex::eventsFollowTheStore()
{
    IndexerWorld world;
    for (int id = 1; id <= 4; ++id) {
        world.put(testMail(QStringLiteral("a"), id, QStringLiteral("alpha %1").arg(id)));
        world.put(testMail(QStringLiteral("b"), id, QStringLiteral("alpha %1").arg(id)));
    }
    world.startRun();
    QCOMPARE(world.find(QStringLiteral("alpha")).size(), 8);

    // New mail.
    world.put(testMail(QStringLiteral("a"), 9, QStringLiteral("fresh arrival")));
    world.store->publish(MailUpserted{QStringLiteral("a"), {9}});
    settle(world.clock, [&] { return !world.find(QStringLiteral("fresh")).isEmpty(); });
    QCOMPARE(world.find(QStringLiteral("fresh")), QList<qint64>{9});

    // An upsert of ids that are gone removes them.
    world.store->remove(QStringLiteral("a"), 2);
    world.store->publish(MailUpserted{QStringLiteral("a"), {2}});
    settle(world.clock, [&] { return !world.index->indexedIds(QStringLiteral("a")).contains(2); });
    QVERIFY(!world.index->indexedIds(QStringLiteral("a")).contains(2));

    // Deleted.
    world.store->remove(QStringLiteral("a"), 3);
    world.store->publish(MailDeleted{QStringLiteral("a"), {3}});
    settle(world.clock, [&] { return !world.index->indexedIds(QStringLiteral("a")).contains(3); });
    QCOMPARE(world.index->indexedIds(QStringLiteral("a")), (QSet<qint64>{1, 4, 9}));

    // Reset: the profile and its watermark go; the other profile stays.
    world.store->publish(MailStoreReset{QStringLiteral("b")});
    settle(world.clock, [&] { return world.index->indexedIds(QStringLiteral("b")).isEmpty(); });
    QVERIFY(world.index->indexedIds(QStringLiteral("b")).isEmpty());
    QCOMPARE(world.index->watermark(QStringLiteral("b")), 0);
    QCOMPARE(world.index->indexedIds(QStringLiteral("a")).size(), 3);
    QVERIFY(world.uncaught.isEmpty());
}

// An upsert naming mails far apart (beyond one page of the profile) indexes all of them.
void TstSearchIndex::largeUpsertIsFullySearchable()
{
    IndexerWorld world;
    for (int id = 1; id <= 2000; ++id)
        world.put(testMail(QStringLiteral("a"), id, QStringLiteral("plain %1").arg(id)));
    world.startRun();
    QList<qint64> upserted;
    for (int id = 3; id <= 1800; id += 6) {
        world.put(testMail(QStringLiteral("a"), id, QStringLiteral("marked %1").arg(id)));
        upserted.append(id);
    }
    QCOMPARE(upserted.size(), 300);
    const int readsBefore = world.store->pageReads;
    world.store->publish(MailUpserted{QStringLiteral("a"), upserted});
    settle(world.clock, [&] { return world.find(QStringLiteral("marked")).size() == 300; });
    QCOMPARE(world.find(QStringLiteral("marked")), upserted);
    // Pages of 200 from the first named mail: 1798 mails in 9 reads.
    QVERIFY(world.store->pageReads - readsBefore <= 10);
}

void TstSearchIndex::vanishedMailRemovedAtNextStart()
{
    IndexerWorld world;
    for (int id = 1; id <= 6; ++id)
        world.put(testMail(QStringLiteral("a"), id, QStringLiteral("kept %1").arg(id)));
    world.startRun();
    world.store->remove(QStringLiteral("a"), 2);
    world.store->remove(QStringLiteral("a"), 5);
    world.startRun();
    QCOMPARE(world.index->indexedIds(QStringLiteral("a")), (QSet<qint64>{1, 3, 4, 6}));
}

void TstSearchIndex::failedColdScanStillFollowsNewMail()
{
    IndexerWorld world;
    world.put(testMail(QStringLiteral("a"), 1, QStringLiteral("early")));
    world.store->failReads = true;
    world.startRun();
    QVERIFY(world.index->indexedIds(QStringLiteral("a")).isEmpty());
    QVERIFY(world.indexer->isSubscribed());

    world.store->failReads = false;
    world.put(testMail(QStringLiteral("a"), 2, QStringLiteral("later arrival")));
    world.store->publish(MailUpserted{QStringLiteral("a"), {2}});
    settle(world.clock, [&] { return !world.find(QStringLiteral("later")).isEmpty(); });
    QCOMPARE(world.find(QStringLiteral("later")), QList<qint64>{2});

    // The next start catches up on the rest.
    world.startRun();
    QCOMPARE(world.find(QStringLiteral("early")), QList<qint64>{1});
}

// The catch-up reads nothing from the cache and writes nothing but its start time until what it
// waits for (the application's first screen) has come; then it runs as at any start.
void TstSearchIndex::catchUpWaitsForWhatItStartsAfter()
{
    IndexerWorld world;
    world.put(testMail(QStringLiteral("a"), 1, QStringLiteral("patient mail")));
    Completer<bool> drawn;
    SearchIndexer::Options options;
    options.store = world.store;
    options.index = world.index;
    options.clock = &world.clock;
    options.startAfter = [drawn]() -> QCoro::Task<void> {
        auto waiting = drawn.future();
        co_await waiting;
    };
    world.indexer = SearchIndexer::create(std::move(options));
    bool done = false;
    auto running = [](std::shared_ptr<SearchIndexer> indexer, bool *done) -> QCoro::Task<void> {
        auto start = indexer->start();
        co_await start;
        *done = true;
    };
    startDetached(running(world.indexer, &done));
    for (int i = 0; i < 50; ++i) {
        world.clock.advance(0);
        QCoreApplication::processEvents();
    }
    QVERIFY(!done);
    QCOMPARE(world.store->pageReads, 0);
    QVERIFY(world.index->indexedIds(QStringLiteral("a")).isEmpty());
    QVERIFY(!world.indexer->isSubscribed());
    // Its start time is taken before the wait: mail cached meanwhile is newer than it.
    QVERIFY(world.index->scanStartedAt());

    drawn.complete(true);
    settle(world.clock, [&] { return done; });
    QVERIFY(done);
    QCOMPARE(world.find(QStringLiteral("patient")), QList<qint64>{1});
    QVERIFY(world.indexer->isSubscribed());
}

void TstSearchIndex::serviceStartsOnceTheStoreIsAttached()
{
    QTemporaryDir dir;
    AppExtensionRegistry registry;
    FakeClock clock;
    int opens = 0;
    SearchService::Options options;
    options.registry = &registry;
    options.clock = &clock;
    options.openIndex = [&]() -> QCoro::Task<std::shared_ptr<SearchIndex>> {
        ++opens;
        co_return SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
    };
    SearchService service(options);
    bool started = false;
    auto starting = [](SearchService *service, bool *started) -> QCoro::Task<void> {
        auto first = service->start();
        co_await first;
        auto second = service->start();
        co_await second;
        *started = true;
    };
    startDetached(starting(&service, &started));
    QCoreApplication::processEvents();
    QVERIFY(!started);
    QCOMPARE(opens, 0);

    auto store = std::make_shared<FakeMailStore>();
    store->put(testMail(QStringLiteral("a"), 1, QStringLiteral("indexed at start")), clock.nowMs());
    registry.attachMailStore(store);
    settle(clock, [&] { return started && service.indexer() && service.indexer()->isSubscribed(); });
    QVERIFY(started);
    QCOMPARE(opens, 1);
    QCOMPARE(idsOf(service.index()->search(SearchQuery::parse(QStringLiteral("indexed")).match)), QList<qint64>{1});
    auto again = service.ensureOpen();
    QCOMPARE(syncWait(std::move(again)), service.index());
    QCOMPARE(opens, 1);
}

void TstSearchIndex::serviceOpenFailureIsRetried()
{
    QTemporaryDir dir;
    int opens = 0;
    SearchService::Options options;
    options.openIndex = [&]() -> QCoro::Task<std::shared_ptr<SearchIndex>> {
        if (++opens == 1)
            throw std::runtime_error("disk says no");
        co_return SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
    };
    SearchService service(options);
    auto first = service.ensureOpen();
    QVERIFY(!syncWait(std::move(first)));
    auto second = service.ensureOpen();
    QVERIFY(syncWait(std::move(second)));
    QCOMPARE(opens, 2);
}

LETTRA_TEST_GUILESS_MAIN(tst_search_index, TstSearchIndex)
#include "tst_search_index.moc"
