// The SQLite layer: statements, transactions, the database worker, the schema step and
// watch queries.
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_error.h"
#include "platform/sqlite/transaction.h"
#include "support/lettra_test_main.h"

#include <sqlite3.h>

#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Exercises the database layer on real files and in-memory connections and checks what a caller
// sees: values, errors, threads and what stays on disk. The Database cases fill a DatabaseOptions
// with a fresh path, queue lambdas through read, write or transaction, and block on the returned
// tasks with syncWait. The binding, constraint and full-text cases need no queue and use a
// SqliteConnection on ":memory:" directly. Watch cases gather emissions in a Collector and settle
// the database before comparing, because a re-run is delivered through the event loop and not by
// the write itself.
void noop(SqliteConnection &) {}

void createAB(SqliteConnection &c)
{
    c.exec("CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT);");
}

// The table name is concatenated because SQL parameters cannot stand for identifiers, so pass only
// literal names. An empty table gives 0; -1 means that no value came back, which keeps the two
// apart.
qint64 countRows(SqliteConnection &c, const QString &table)
{
    return c.scalar<qint64>("SELECT count(*) FROM " + table).value_or(-1);
}

// Collects what a stream emits.
template<typename T>
struct Collector {
    // Kept in delivery order, so a test can compare the whole history: {0, 1} means the first
    // result and one re-run.
    QList<T> values;
    // A count instead of a flag, so a stream that ended twice would show up as 2.
    int done = 0;
    Subscription sub;
    // Both callbacks capture this, so a collector must stay at its address while the subscription
    // lives: do not copy or move it.
    explicit Collector(const Stream<T> &stream)
    {
        sub = stream.listen([this](const T &v) { values << v; }, [this] { ++done; });
    }
};

} // namespace

// Qt Test runs the cases on one object, so the directory and the path counter are shared by all of
// them, and separate paths keep their databases apart.
class TestSqlite : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    int _seq = 0;

    // Gives db1/test.sqlite, then db2/test.sqlite and so on. The subdirectory does not exist yet:
    // opening a Database has to create it, and a case that writes the file itself must call mkpath
    // first.
    QString newPath() { return _dir.filePath(QStringLiteral("db%1/test.sqlite").arg(++_seq)); }

    // Lets every queued operation of `db` and every delivery it posted run.
    void settle(Database &db)
    {
        // The order matters: draining first would miss deliveries posted by operations still in
        // the queue. The read throws when the database failed to open, which is why
        // settleAfterFailure exists.
        syncWait(db.read(noop));
        drainEvents();
    }

private slots:
    void newFileOpensInWalAndRunsTheLadderOnce()
    {
        const QString path = newPath();
        // Atomic because the callbacks that change them run on the database's thread while the
        // test reads them on its own.
        std::atomic<int> creates = 0, upgrades = 0, setups = 0;
        std::atomic<bool> setupSawSchema = false;
        auto options = [&] {
            DatabaseOptions o;
            o.path = path;
            o.schemaVersion = 3;
            o.setup = [&](SqliteConnection &c) {
                // Only the first run can tell whether setup precedes the schema step; on the
                // second opening table a is already in the file.
                ++setups;
                // The setup callback sees the connection before the schema step.
                if (setups == 1 && c.hasTable("a"))
                    setupSawSchema = true;
            };
            o.onCreate = [&](SqliteConnection &c) {
                ++creates;
                createAB(c);
            };
            o.onUpgrade = [&](SqliteConnection &, int, int) { ++upgrades; };
            return o;
        };
        {
            Database db(options());
            // The file is created by the first operation, which already sees the schema.
            QVERIFY(!QFile::exists(path));
            const auto [mode, timeout, version, hasA] = syncWait(db.read([](SqliteConnection &c) {
                return std::tuple(c.journalMode(), c.busyTimeout(), c.userVersion(), c.hasTable("a"));
            }));
            QCOMPARE(mode, QString("wal"));
            QCOMPARE(timeout, 5000);
            QCOMPARE(version, 3);
            QVERIFY(hasA);
            syncWait(db.read(noop));
        }
        {
            // WAL mode is stored in the file, but the busy timeout belongs to a connection, so the
            // second opening has to set it again.
            Database again(options());
            QCOMPARE(syncWait(again.read([](SqliteConnection &c) { return c.busyTimeout(); })), 5000);
        }
        // Across the two openings the schema is created once and never upgraded, since the stored
        // version is already 3, while setup runs for each connection.
        QCOMPARE(creates.load(), 1);
        QCOMPARE(upgrades.load(), 0);
        QCOMPARE(setups.load(), 2);
        QVERIFY(!setupSawSchema);
    }

    void upgradeRunsFromTheStoredVersionAndAFailureKeepsTheOldOne()
    {
        const QString path = newPath();
        {
            DatabaseOptions o;
            o.path = path;
            o.schemaVersion = 1;
            o.onCreate = createAB;
            Database db(std::move(o));
            syncWait(db.open());
        }
        // The options capture these two by reference, so they are declared outside the scopes of
        // the databases and outlive them. The flag changes only after the first database is gone.
        bool failNext = true;
        QList<std::pair<int, int>> calls;
        auto upgraded = [&] {
            DatabaseOptions o;
            o.path = path;
            o.schemaVersion = 2;
            o.onUpgrade = [&](SqliteConnection &c, int from, int to) {
                calls << std::pair(from, to);
                // SQLite refuses to add a column that exists. The guard makes the step repeatable,
                // but it would also hide a leftover column from the second attempt, so the file is
                // inspected separately in between.
                if (!c.columnsOf("a").contains("extra"))
                    c.exec("ALTER TABLE a ADD COLUMN extra INTEGER NOT NULL DEFAULT 0");
                c.exec("CREATE TABLE IF NOT EXISTS c (id INTEGER PRIMARY KEY)");
                // Thrown after both schema changes, so there is something to roll back.
                if (failNext)
                    throw std::runtime_error("rung failed");
            };
            return o;
        };
        {
            Database db(upgraded());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, syncWait(db.open()));
        }
        {
            // Nothing of the failed attempt stayed behind, and the version is the old one.
            SqliteConnection c(path);
            // A bare connection runs no schema step, so it shows the file exactly as the failed
            // attempt left it.
            QCOMPARE(c.userVersion(), 1);
            QVERIFY(!c.columnsOf("a").contains("extra"));
            QVERIFY(!c.hasTable("c"));
        }
        failNext = false;
        {
            Database db(upgraded());
            const auto [version, columns] = syncWait(
                db.read([](SqliteConnection &c) { return std::pair(c.userVersion(), c.columnsOf("a")); }));
            QCOMPARE(version, 2);
            QVERIFY(columns.contains("extra"));
        }
        // Both attempts go from 1 to 2. Had the failed one stored version 2, the second opening
        // would not have called the upgrade at all.
        QCOMPARE(calls, (QList<std::pair<int, int>>{{1, 2}, {1, 2}}));
    }

    void aFailedOpeningIsSticky()
    {
        std::atomic<int> attempts = 0;
        DatabaseOptions o;
        o.path = newPath();
        o.schemaVersion = 1;
        o.onCreate = [&](SqliteConnection &c) {
            // Raised before the faulty statement, so it counts tries and not successes.
            ++attempts;
            c.exec("CREATE TABLE broken (");
        };
        Database db(std::move(o));
        QString first;
        try {
            syncWait(db.read([](SqliteConnection &c) { return c.userVersion(); }));
            QFAIL("opening should have failed");
        } catch (const SqliteError &e) {
            first = e.message();
        }
        // The message must carry both the layer's own prefix and SQLite's reason. Either wording
        // of the reason is accepted.
        QVERIFY2(first.startsWith("Cannot open database "), qPrintable(first));
        QVERIFY2(first.contains("syntax error") || first.contains("incomplete input"), qPrintable(first));
        std::atomic<bool> ran = false;
        for (int i = 0; i < 2; ++i) {
            try {
                syncWait(db.write([&](SqliteConnection &) { ran = true; }));
                QFAIL("a later operation should fail too");
            } catch (const SqliteError &e) {
                // Later operations report the first failure word for word, and the single attempt
                // counted below shows that opening was not tried again.
                QCOMPARE(e.message(), first);
            }
        }
        QVERIFY(!ran);
        QCOMPARE(attempts.load(), 1);
        // A watch on a failed database ends instead of hanging.
        Collector<int> watched(db.watch({"a"}, [](SqliteConnection &) { return 1; }));
        settleAfterFailure(db);
        QCOMPARE(watched.done, 1);
        QVERIFY(watched.values.isEmpty());
    }

    void notADatabaseFailsClearlyAndIsLeftUntouched()
    {
        const QString path = newPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // SQLite takes a zero-length file for a new database, so the file needs real content. The
        // fixed seed gives the same bytes on every run.
        QByteArray garbage(8192, '\0');
        QRandomGenerator generator(42);
        for (auto &byte : garbage)
            byte = char(generator.bounded(256));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        std::atomic<int> creates = 0;
        DatabaseOptions o;
        o.path = path;
        o.schemaVersion = 1;
        o.onCreate = [&](SqliteConnection &) { ++creates; };
        {
            // The scope closes the database before the bytes are compared, so a change made while
            // closing would be noticed too.
            Database db(std::move(o));
            try {
                syncWait(db.open());
                QFAIL("opening should have failed");
            } catch (const SqliteError &e) {
                QVERIFY(e.isNotADatabase());
                QVERIFY2(e.message().contains(path), qPrintable(e.message()));
                QVERIFY2(e.message().contains("file is not a database"), qPrintable(e.message()));
            }
        }
        // The file is refused before the schema step, so onCreate never gets to write into it.
        QCOMPARE(creates.load(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
        QVERIFY(!QFile::exists(path + "-wal"));
    }

    void aWriteReRunsOnlyTheWatchersOfItsTables()
    {
        DatabaseOptions o;
        o.path = newPath();
        o.schemaVersion = 1;
        o.onCreate = createAB;
        Database db(std::move(o));
        std::atomic<int> runsA = 0, runsB = 0;
        Collector<qint64> a(db.watch({"a"}, [&](SqliteConnection &c) {
            ++runsA;
            return countRows(c, "a");
        }));
        // The capital letter is deliberate: the table is created as b, and the write to it further
        // down must still reach this watcher.
        Collector<qint64> b(db.watch({"B"}, [&](SqliteConnection &c) {
            ++runsB;
            return countRows(c, "b");
        }));
        settle(db);
        QCOMPARE(a.values, QList<qint64>{0});
        QCOMPARE(b.values, QList<qint64>{0});

        syncWait(db.write([](SqliteConnection &c) { c.execute("INSERT INTO a (v) VALUES (?)", "x"); }));
        settle(db);
        QCOMPARE(a.values, (QList<qint64>{0, 1}));
        QCOMPARE(b.values, QList<qint64>{0});
        // Runs are counted apart from the emitted values, so a needless re-run is caught even if
        // its result were not delivered.
        QCOMPARE(runsB.load(), 1);

        // A rolled-back transaction notifies nobody.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, syncWait(db.transaction([](SqliteConnection &c) {
            c.execute("INSERT INTO a (v) VALUES (?)", "y");
            c.execute("INSERT INTO b (v) VALUES (?)", "y");
            throw std::runtime_error("abandon");
        })));
        settle(db);
        // Two runs: the first query and the one after the committed insert.
        QCOMPARE(runsA.load(), 2);
        QCOMPARE(runsB.load(), 1);

        // A read changes nothing, so nothing re-runs.
        syncWait(db.read([](SqliteConnection &c) { return countRows(c, "a"); }));
        settle(db);
        QCOMPARE(runsA.load(), 2);

        // Deleting every row (SQLite's truncate path) and writing b inside one transaction.
        syncWait(db.transaction([](SqliteConnection &c) {
            // Without a WHERE clause SQLite can clear a table without visiting its rows, and its
            // update hook is not called then, so change tracking cannot rest on that hook alone.
            c.execute("DELETE FROM a");
            c.execute("INSERT INTO b (v) VALUES (?)", "z");
        }));
        settle(db);
        // The transaction causes one re-run per watcher. The abandoned "y" rows never appear: a
        // goes from 1 straight back to 0.
        QCOMPARE(a.values, (QList<qint64>{0, 1, 0}));
        QCOMPARE(b.values, (QList<qint64>{0, 1}));

        // After the listener left, the query no longer runs.
        a.sub.cancel();
        syncWait(db.write([](SqliteConnection &c) { c.execute("INSERT INTO a (v) VALUES (?)", "w"); }));
        settle(db);
        syncWait(db.write([](SqliteConnection &c) { c.execute("INSERT INTO a (v) VALUES (?)", "w"); }));
        settle(db);
        // Still three: the first query, the insert and the delete. The two writes after cancel add
        // nothing.
        QCOMPARE(runsA.load(), 3);
    }

    void aHeldStreamKeepsWatchingBetweenAwaits()
    {
        DatabaseOptions o;
        o.path = newPath();
        o.schemaVersion = 1;
        o.onCreate = createAB;
        Database db(std::move(o));
        auto stream = db.watch({"a"}, [](SqliteConnection &c) { return countRows(c, "a"); });
        // The result is optional because a stream can end without another value; here it is the
        // count of the empty table.
        QCOMPARE(syncWait(stream.next()), std::optional<qint64>(0));
        // Events reach the listeners of the moment: listen before writing, so the re-run that
        // the write causes cannot arrive between two awaits and be missed.
        QList<qint64> seen;
        auto sub = stream.listen([&](const qint64 &v) { seen << v; });
        syncWait(db.write([](SqliteConnection &c) { c.execute("INSERT INTO a (v) VALUES (?)", "x"); }));
        // Waits with the event loop running, since the re-run arrives as an event, and looks for
        // the value anywhere in the list so that extra emissions do no harm.
        QVERIFY(QTest::qWaitFor([&] { return seen.contains(1); }, 20000));
    }

    void aThrowingTransactionLeavesNothingBehind()
    {
        DatabaseOptions o;
        o.path = newPath();
        o.schemaVersion = 1;
        o.onCreate = createAB;
        Database db(std::move(o));
        // A type of its own shows that the exception reaches the caller unchanged and not as a
        // plain runtime_error.
        struct Boom : std::runtime_error {
            Boom() : std::runtime_error("boom") {}
        };
        QVERIFY_THROWS_EXCEPTION(Boom, syncWait(db.transaction([](SqliteConnection &c) {
            c.execute("INSERT INTO a (v) VALUES (?)", "1");
            c.execute("INSERT INTO b (v) VALUES (?)", "1");
            throw Boom();
        })));
        QCOMPARE(syncWait(db.read([](SqliteConnection &c) { return countRows(c, "a") + countRows(c, "b"); })), 0);

        // Nested: an inner failure undoes only the inner part.
        syncWait(db.transaction([](SqliteConnection &c) {
            c.execute("INSERT INTO a (v) VALUES (?)", "outer");
            try {
                // Unwinding destroys the inner transaction without a commit before the handler
                // runs, and that undoes its insert. Swallowing the exception lets the outer one
                // commit, so group_concat gives "outer" and not "outer,inner".
                Transaction inner(c);
                c.execute("INSERT INTO a (v) VALUES (?)", "inner");
                throw Boom();
            } catch (const Boom &) {
            }
        }));
        QCOMPARE(syncWait(db.read([](SqliteConnection &c) { return c.scalar<QString>("SELECT group_concat(v) FROM a"); })),
                 std::optional<QString>("outer"));

        // An operation that opens a transaction by hand and never ends it is rolled back.
        QVERIFY_THROWS_EXCEPTION(StateError, syncWait(db.write([](SqliteConnection &c) {
            // Both statements succeed, yet the write must fail with StateError. The read that
            // follows shows that the row is gone and the connection still works.
            c.exec("BEGIN");
            c.execute("INSERT INTO b (v) VALUES (?)", "left open");
        })));
        QCOMPARE(syncWait(db.read([](SqliteConnection &c) { return countRows(c, "b"); })), 0);
    }

    void aLongQueryDoesNotBlockTheUiThread()
    {
        DatabaseOptions o;
        o.path = newPath();
        Database db(std::move(o));
        syncWait(db.open());
        QSemaphore uiRan;
        std::atomic<bool> queryDone = false;
        // Starts as true so that the final check fails if the posted event never ran.
        bool doneWhenUiRan = true;
        Qt::HANDLE workerThread = nullptr;
        auto task = db.read([&](SqliteConnection &c) {
            workerThread = QThread::currentThreadId();
            // The query only starts once the UI thread has handled an event posted after the
            // operation was issued: with a blocked UI thread this would never finish.
            if (!uiRan.tryAcquire(1, 30000))
                throw std::runtime_error("the UI thread did not run");
            // Counts the generated numbers 1 to 3000000, which takes a while, needs no table and
            // gives a known result.
            const auto n = c.scalar<qint64>("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
                                            "3000000) SELECT count(*) FROM n");
            queryDone = true;
            return n.value_or(0);
        });
        // The flag is read before the semaphore is released: the query is still waiting at that
        // point, so the flag must be false. The other order would be a race.
        postToMain([&] {
            doneWhenUiRan = queryDone;
            uiRan.release();
        });
        // The posted event runs inside this wait, so syncWait has to keep handling events while it
        // blocks the test.
        QCOMPARE(syncWait(std::move(task)), 3000000);
        QVERIFY(!doneWhenUiRan);
        QVERIFY(workerThread != QThread::currentThreadId());
    }

    void resultsAndErrorsComeBackOnTheUiThread()
    {
        DatabaseOptions o;
        o.path = newPath();
        Database db(std::move(o));
        auto *ui = QThread::currentThread();
        QThread *after = nullptr;
        QString caught;
        // Capturing by reference works here because the lambda and the locals outlive the
        // coroutine, which syncWait runs to its end.
        auto probe = [&]() -> QCoro::Task<void> {
            try {
                co_await db.read([](SqliteConnection &c) { c.exec("SELECT * FROM missing"); });
            } catch (const SqliteError &e) {
                caught = e.message();
            }
            // Recorded after the failed await, so it names the thread on which the coroutine
            // resumed.
            after = QThread::currentThread();
        };
        syncWait(probe());
        QCOMPARE(after, ui);
        QVERIFY2(caught.contains("no such table: missing"), qPrintable(caught));
    }

    void queuedWritesFinishWhenTheDatabaseIsDestroyed()
    {
        const QString path = newPath();
        int finished = 0;
        int failed = 0;
        {
            DatabaseOptions o;
            o.path = path;
            o.schemaVersion = 1;
            o.onCreate = createAB;
            Database db(std::move(o));
            for (int i = 0; i < 5; ++i) {
                // The loop variable is copied, since the operation may run after the loop has
                // moved on.
                startDetached(db.write([i](SqliteConnection &c) { c.execute("INSERT INTO a (v) VALUES (?)", i); }),
                              [&](std::exception_ptr) { ++failed; });
            }
            // Coroutine lambdas take what they need as parameters: captures die with the lambda.
            auto counter = [](Database &d, int *count) -> QCoro::Task<void> {
                co_await d.read(noop);
                // Touches only the counter: the Database may already be destroyed when the
                // coroutine resumes.
                ++*count;
            };
            // This read queues behind the five writes, and the scope ends at once, so the
            // destructor meets a queue with work left in it.
            startDetached(counter(db, &finished));
        }
        // Destruction finishes the work, but the results still need the event loop to reach their
        // waiting coroutines.
        drainEvents();
        QCOMPARE(finished, 1);
        QCOMPARE(failed, 0);
        SqliteConnection c(path);
        QCOMPARE(countRows(c, "a"), 5);
    }

    void bindingIsLiteral_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << QString("it's \"quoted\"");
        QTest::newRow("injection") << QString("x'); DROP TABLE t; --");
        QTest::newRow("like wildcards") << QString("100% of_it \\ done");
        QTest::newRow("named-looking") << QString(":name ?1 @x $y");
        // Text after the embedded nul is lost if the length is taken from a terminator, and one
        // character needs four bytes in UTF-8.
        QTest::newRow("unicode and nul") << QString::fromUtf8("文本 \xF0\x9F\x93\xA7") + QChar(0) + "tail";
        // Must be stored as empty text and not as NULL, which the NOT NULL column would refuse.
        QTest::newRow("empty") << QString("");
    }

    void bindingIsLiteral()
    {
        QFETCH(QString, text);
        SqliteConnection c(":memory:");
        c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)");
        c.execute("INSERT INTO t (v) VALUES (?)", text);
        auto byName = c.prepare("INSERT INTO t (v) VALUES (:value)");
        // The name is given without its colon.
        byName.bind("value", text).execute();
        auto read = c.prepare("SELECT v, typeof(v) FROM t WHERE v = ? ORDER BY id");
        read.bind(1, text);
        int rows = 0;
        while (read.step()) {
            QCOMPARE(read.column<QString>(0), text);
            // An unnamed result column is looked up by its expression text. The type check shows
            // that the value was bound as text and not as a blob.
            QCOMPARE(read.column<QString>("typeof(v)"), QString("text"));
            ++rows;
        }
        QCOMPARE(rows, 2);
        QVERIFY(c.hasTable("t"));
        // Only whole matches count: a wildcard in the value does not widen an equality.
        QCOMPARE(c.scalar<qint64>("SELECT count(*) FROM t WHERE v = ?", text.left(1) + "%"), 0);
    }

    void bindingKindsAndNullHandling()
    {
        SqliteConnection c(":memory:");
        c.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, f INTEGER)");
        auto insert = c.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
        // The first value needs more than 32 bits, and the blob has an explicit length because its
        // leading zero byte would otherwise end it.
        insert.bindAll(qint64(1) << 40, 2.5, QString("s"), QByteArray("\x00\x01", 2), true).execute();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
        // Covers the different ways to pass NULL: empty optionals, nullptr and an SqlValue holding
        // null.
        insert.bindAll(std::optional<int>(), nullptr, std::optional<QString>(), SqlValue(nullptr), 7).execute();
        auto q = c.prepare("SELECT i, r, s, b, f FROM t ORDER BY rowid");
        QVERIFY(q.step());
        QCOMPARE(q.column<qint64>(0), qint64(1) << 40);
        QCOMPARE(q.column<double>("r"), 2.5);
        QCOMPARE(q.column<QString>(2), QString("s"));
        QCOMPARE(q.column<QByteArray>(3), QByteArray("\x00\x01", 2));
        QCOMPARE(q.column<bool>(4), true);
        QCOMPARE(q.column<SqlValue>(0), SqlValue(qint64(1) << 40));
        QVERIFY(q.step());
        QVERIFY(q.isNull(0));
        QCOMPARE(q.column<std::optional<qint64>>(0), std::nullopt);
        QCOMPARE(q.column<std::optional<QString>>("s"), std::nullopt);
        QVERIFY(isNull(q.column<SqlValue>(3)));
        // Any non-zero integer reads as true.
        QCOMPARE(q.column<bool>(4), true);
        try {
            q.column<QString>(2);
            QFAIL("reading NULL as a value should fail");
        } catch (const SqliteError &e) {
            // The column is read by index, but the message names it.
            QVERIFY2(e.message().contains("s is NULL"), qPrintable(e.message()));
        }
        QVERIFY(!q.step());
        // An unknown name and a position past the last parameter both throw; positions start at 1.
        QVERIFY_THROWS_EXCEPTION(SqliteError, c.prepare("SELECT :a").bind("b", 1));
        QVERIFY_THROWS_EXCEPTION(SqliteError, c.prepare("SELECT ?").bind(2, 1));
        // Text after the first statement is refused rather than ignored.
        QVERIFY_THROWS_EXCEPTION(SqliteError, c.prepare("SELECT 1; DROP TABLE t"));
    }

    void constraintErrorsAreDistinguishable_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("code");
        // Each statement breaks exactly one rule against the stored row (1, 1, 'first'), so the
        // code cannot come from another constraint.
        QTest::newRow("primary key") << "INSERT INTO t (id, flag, name) VALUES (1, 0, 'x')"
                                     << SQLITE_CONSTRAINT_PRIMARYKEY;
        QTest::newRow("unique") << "INSERT INTO t (id, flag, name) VALUES (2, 0, 'first')" << SQLITE_CONSTRAINT_UNIQUE;
        QTest::newRow("check") << "INSERT INTO t (id, flag, name) VALUES (3, 2, 'x')" << SQLITE_CONSTRAINT_CHECK;
        QTest::newRow("not null") << "INSERT INTO t (id, flag, name) VALUES (4, 0, NULL)" << SQLITE_CONSTRAINT_NOTNULL;
    }

    void constraintErrorsAreDistinguishable()
    {
        QFETCH(QString, sql);
        QFETCH(int, code);
        SqliteConnection c(":memory:");
        c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, flag INTEGER NOT NULL CHECK (\"flag\" IN (0, 1)), "
               "name TEXT NOT NULL UNIQUE)");
        c.exec("INSERT INTO t VALUES (1, 1, 'first')");
        try {
            c.exec(sql);
            QFAIL("the constraint should refuse the row");
        } catch (const SqliteConstraintError &e) {
            QCOMPARE(e.code(), code);
            QVERIFY(e.isConstraint());
            // SQLite keeps the primary code in the low byte of the extended one: the unique error
            // is 2067, which is 8 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
            QCOMPARE(e.primaryCode(), SQLITE_CONSTRAINT);
        }
        try {
            c.exec("INSERT INTO nowhere VALUES (1)");
            QFAIL("expected an error");
        } catch (const SqliteConstraintError &) {
            QFAIL("a missing table is not a constraint error");
        } catch (const SqliteError &e) {
            QVERIFY(!e.isConstraint());
            QCOMPARE(e.primaryCode(), SQLITE_ERROR);
        }
    }

    void fts5IsAvailable()
    {
        SqliteConnection c(":memory:");
        // Fails if the SQLite library in use was built without FTS5.
        c.exec("CREATE VIRTUAL TABLE notes USING fts5(body)");
        c.execute("INSERT INTO notes (body) VALUES (?)", "the quarterly report is attached");
        c.execute("INSERT INTO notes (body) VALUES (?)", "lunch on friday");
        QCOMPARE(c.scalar<QString>("SELECT body FROM notes WHERE notes MATCH ?", "report"),
                 std::optional<QString>("the quarterly report is attached"));
    }

private:
    void settleAfterFailure(Database &db)
    {
        try {
            // On a failed database the read throws, but it still takes its turn in the queue, so
            // what was queued earlier has been dealt with. Other exception types still reach the
            // test.
            syncWait(db.read(noop));
        } catch (const SqliteError &) {
        }
        drainEvents();
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_sqlite, TestSqlite)
#include "tst_sqlite.moc"
