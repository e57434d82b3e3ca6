// The search indexer over the client's own mail cache (CoreMailStore): a start with nothing
// changed since the last one reads a few rows however many mails are cached, and a start still
// catches what changed while the program was not running (new, changed and vanished mail).
#include "search/search_index.h"
#include "search/search_indexer.h"
#include "search/search_text.h"

#include "core/db/app_database.h"
#include "core/db/core_mail_store.h"
#include "core/db/daos/mail_dao.h"

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "support/lettra_test_main.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;

namespace {

// The client's store, counting every row (mail, id, profile id, count) it hands the indexer.
class CountingStore final : public MailStore {
public:
    explicit CountingStore(AppDatabase &database) : _inner(database) {}

    qint64 rows = 0;

    QCoro::Task<QSet<qint64>> existingEmailIds(QString profileId, QList<qint64> mailIds) override
    {
        auto reading = _inner.existingEmailIds(profileId, mailIds);
        QSet<qint64> found = co_await reading;
        rows += found.size();
        co_return found;
    }
    QCoro::Task<QList<LocalMail>> pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId, int limit,
                                            MailPageOptions options) override
    {
        auto reading = _inner.pageAfter(afterMailId, afterProfileId, limit, options);
        QList<LocalMail> page = co_await reading;
        rows += page.size();
        co_return page;
    }
    QCoro::Task<QStringList> profileIds() override
    {
        auto reading = _inner.profileIds();
        QStringList ids = co_await reading;
        rows += ids.size();
        co_return ids;
    }
    QCoro::Task<std::optional<qint64>> mailCount(QString profileId) override
    {
        auto reading = _inner.mailCount(profileId);
        std::optional<qint64> count = co_await reading;
        rows += 1;
        co_return count;
    }
    QCoro::Task<QList<LocalMail>> updatedSince(QDateTime time) override
    {
        auto reading = _inner.updatedSince(time);
        QList<LocalMail> mails = co_await reading;
        rows += mails.size();
        co_return mails;
    }
    Stream<MailStoreEvent> changes() const override { return _inner.changes(); }

private:
    CoreMailStore _inner;
};

MailRow mailRow(const QString &profileId, qint64 id, const QString &subject)
{
    MailRow row;
    row.profileId = profileId;
    row.emailId = id;
    row.accountId = 1;
    row.sendEmail = QStringLiteral("sender%1@example.com").arg(id % 13);
    row.name = QStringLiteral("Sender %1").arg(id % 13);
    row.subject = subject;
    row.text = QStringLiteral("body of mail %1").arg(id);
    row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + id * 60, Qt::UTC);
    return row;
}

struct CacheWorld {
    QTemporaryDir dir;
    FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch()};
    AppDatabase database{dir.filePath(QStringLiteral("orvale.sqlite"))};
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>(database);
    std::shared_ptr<SearchIndex> index = SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
    std::shared_ptr<SearchIndexer> indexer;
    QList<std::exception_ptr> uncaught;

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(clock.nowMs(), Qt::UTC); }

    // Mails 1..count of the profile, written as a sync writes them, at the clock's time.
    void fill(const QString &profileId, qint64 count)
    {
        QList<MailRow> rows;
        for (qint64 id = 1; id <= count; ++id)
            rows << mailRow(profileId, id, QStringLiteral("quarterly note %1").arg(id));
        syncWait(database.mailDao().upsertPage(rows, now()), 120000);
    }

    // Writes to the cache with no indexer listening, as while the program was not running.
    void stop() { indexer.reset(); }

    // A new indexer over the same cache and index, as at a start of the program; runs it to the
    // end and gives the rows it read from the cache.
    qint64 startRun()
    {
        indexer.reset();
        SearchIndexer::Options options;
        options.store = store;
        options.index = index;
        options.clock = &clock;
        options.onUncaught = [this](std::exception_ptr error) { uncaught.append(error); };
        indexer = SearchIndexer::create(std::move(options));
        const qint64 before = store->rows;
        auto done = std::make_shared<bool>(false);
        auto running = [](std::shared_ptr<SearchIndexer> indexer, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            auto start = indexer->start();
            co_await start;
            *done = true;
        };
        startDetached(running(indexer, done));
        // The cache answers on its own thread; the guard only ends a hang.
        QDeadlineTimer guard(300'000);
        while (!*done && !guard.hasExpired()) {
            clock.advance(0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!*done)
            qFatal("the indexer's run did not end");
        return store->rows - before;
    }

    QList<qint64> find(const QString &text)
    {
        QList<qint64> ids;
        for (const SearchHit &hit : index->search(SearchQuery::parse(text).match, 100000))
            ids << hit.emailId;
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

} // namespace

class TstSearchCatchUp : public QObject {
    Q_OBJECT
private slots:
    // A warm start with nothing changed reads the same few rows from a cache of 1,000 mails as
    // from one of 10,000: the profile list, a count per profile, the empty page above each
    // watermark; no page of the whole cache, no id set of the index.
    void warmStartReadsRowsBoundedByAConstant()
    {
        QMap<qint64, qint64> warmRows;
        for (const qint64 size : {qint64(1'000), qint64(10'000)}) {
            CacheWorld world;
            world.fill(QStringLiteral("p"), size);
            world.fill(QStringLiteral("q"), size / 10);
            const qint64 cold = world.startRun();
            QVERIFY2(cold >= size, qPrintable(QString::number(cold)));
            QCOMPARE(world.index->indexedCount(QStringLiteral("p")), size);
            world.clock.advance(60'000);
            warmRows[size] = world.startRun();
            QCOMPARE(world.index->indexedIds(QStringLiteral("p")).size(), size);
            QCOMPARE(world.index->watermark(QStringLiteral("p")), size);
            QVERIFY(world.indexer->isSubscribed());
            QVERIFY(world.uncaught.isEmpty());
        }
        QCOMPARE(warmRows.value(10'000), warmRows.value(1'000));
        QVERIFY2(warmRows.value(1'000) <= 10, qPrintable(QString::number(warmRows.value(1'000))));
    }

    // What changed while the program was not running reaches the index at the next start:
    // new mail, a renamed mail, and mail that vanished from the cache without an event, also
    // when as many mails came as went (the counts alone would balance before the catch-up).
    void startCatchesWhatChangedWhileNotRunning_data()
    {
        QTest::addColumn<int>("gone");
        QTest::addColumn<int>("added");
        QTest::newRow("one gone") << 1 << 0;
        QTest::newRow("two gone, one new") << 2 << 1;
        QTest::newRow("one gone, one new") << 1 << 1;
        QTest::newRow("nothing gone, two new") << 0 << 2;
    }
    void startCatchesWhatChangedWhileNotRunning()
    {
        QFETCH(int, gone);
        QFETCH(int, added);
        CacheWorld world;
        world.fill(QStringLiteral("p"), 300);
        world.fill(QStringLiteral("q"), 40);
        world.startRun();
        world.stop();
        world.clock.advance(60'000);

        QList<qint64> removed;
        for (int i = 0; i < gone; ++i)
            removed << 10 + i * 7;
        syncWait(world.database.database().write([removed](SqliteConnection &c) {
            for (qint64 id : removed)
                c.execute(QStringLiteral("DELETE FROM mails WHERE profile_id = 'p' AND email_id = ?"), id);
        }));
        QList<MailRow> rows{mailRow(QStringLiteral("p"), 20, QStringLiteral("renamed letter"))};
        for (int i = 1; i <= added; ++i)
            rows << mailRow(QStringLiteral("p"), 300 + i, QStringLiteral("newcomer %1").arg(i));
        syncWait(world.database.mailDao().upsertPage(rows, world.now()));
        world.clock.advance(60'000);

        const qint64 read = world.startRun();
        QSet<qint64> expected;
        for (qint64 id = 1; id <= 300 + added; ++id)
            if (!removed.contains(id))
                expected.insert(id);
        QCOMPARE(world.index->indexedIds(QStringLiteral("p")), expected);
        QCOMPARE(world.index->indexedCount(QStringLiteral("p")), qint64(expected.size()));
        QCOMPARE(world.index->indexedIds(QStringLiteral("q")).size(), 40);
        QCOMPARE(world.find(QStringLiteral("renamed")), QList<qint64>{20});
        QCOMPARE(world.find(QStringLiteral("newcomer")).size(), added);
        QVERIFY(world.uncaught.isEmpty());
        // Only a profile with vanished mail has its indexed ids looked up in the cache.
        if (gone == 0)
            QVERIFY2(read <= 10 + added + 1, qPrintable(QString::number(read)));

        // And the start after that, with nothing changed, is quiet again.
        world.stop();
        world.clock.advance(60'000);
        QVERIFY(world.startRun() <= 10);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_search_catch_up, TstSearchCatchUp)
#include "tst_search_catch_up.moc"
