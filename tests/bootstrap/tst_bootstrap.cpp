// The start-up run and the attachment of the core's services to the extension registry.
#include "bootstrap/bootstrap.h"
#include "bootstrap/core_services.h"
#include "core/db/app_database.h"
#include "core/db/database_check.h"
#include "core/db/daos/local_dao.h"
#include "core/roaming/roam_profile_store.h"
#include "features/startup/startup_failure_kind.h"
#include "support/full_disk_vfs.h"

#include "extension/app_extension_registry.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database_guard.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/sqlite_error.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/preference_recovery.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <cerrno>

namespace {

constexpr int kDrafts = 30;

// A profile's database with `kDrafts` drafts, each saved in its own transaction.
void fillDrafts(AppDatabase &db, int count, int contentSize)
{
    for (int i = 0; i < count; ++i) {
        DraftValues values;
        values.profileId = QStringLiteral("p1");
        values.subject = QStringLiteral("draft %1").arg(i);
        values.content = QString(contentSize, QLatin1Char('a' + i % 26));
        syncWait(db.localDao().saveDraft(std::nullopt, values));
    }
}

qint64 draftCount(AppDatabase &db)
{
    return syncWait(db.database().read(
        [](SqliteConnection &c) { return c.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM drafts")).value_or(0); }));
}

// What the profile folder holds, file by file (name and content hash).
QMap<QString, QByteArray> folderState(const QString &folder)
{
    QMap<QString, QByteArray> state;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile f(QDir(folder).filePath(name));
        f.open(QIODevice::ReadOnly);
        state.insert(name, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return state;
}

void overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(offset));
    f.write(bytes);
}

QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

// Copies the database files of a database that is still open: what a kill leaves behind.
void copyWhileOpen(const QString &from, const QString &to)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal")})
        QVERIFY(QFile::copy(from + suffix, to + suffix));
}

struct Run {
    QTemporaryDir dir;
    int databasesMade = 0;
    int prefsLoads = 0;
    int prefsFailures = 0; // the first N loads fail
    bool unopenable = false;
    std::shared_ptr<AppDatabase> prunedDatabase;
    bool pruneFails = false;

    BootstrapOptions options()
    {
        BootstrapOptions o;
        o.createDatabase = [this] {
            ++databasesMade;
            // A path below a regular file can never be opened.
            const QString path = unopenable ? dir.filePath(QStringLiteral("blocker/orvale.sqlite")) : dir.filePath(QStringLiteral("orvale.sqlite"));
            return std::make_shared<AppDatabase>(path);
        };
        o.afterOpen = [this](std::shared_ptr<AppDatabase> db) -> QCoro::Task<void> {
            prunedDatabase = db;
            if (pruneFails)
                throw std::runtime_error("no such table: compose_pages");
            co_return;
        };
        o.loadPreferences = [this]() -> std::shared_ptr<PreferenceBackend> {
            if (++prefsLoads <= prefsFailures)
                throw PreferenceWriteError(QStringLiteral("preferences locked"));
            return std::make_shared<MemoryPreferenceBackend>();
        };
        o.secureStore = [] { return std::make_shared<MemorySecureStore>(); };
        return o;
    }

    Run()
    {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        blocker.open(QIODevice::WriteOnly);
    }
};

class FakeMailStore final : public MailStore {
public:
    QCoro::Task<QSet<qint64>> existingEmailIds(QString, QList<qint64>) override { co_return {}; }
    QCoro::Task<QList<LocalMail>> pageAfter(qint64, std::optional<QString>, int, MailPageOptions) override { co_return {}; }
    QCoro::Task<QList<LocalMail>> updatedSince(QDateTime) override { co_return {}; }
    Stream<MailStoreEvent> changes() const override { return _events.stream(); }

private:
    StreamController<MailStoreEvent> _events;
};

class NoProfiles final : public RoamProfileStore {
public:
    QCoro::Task<QList<Profile>> allProfiles() override { co_return {}; }
    QCoro::Task<void> upsertProfile(Profile) override { co_return; }
    QCoro::Task<void> updateProfileFields(QString, std::optional<QString>, std::optional<int>, std::optional<int>) override { co_return; }
};

} // namespace

class TestBootstrap : public QObject {
    Q_OBJECT
private slots:
    void goodRunOpensEverything()
    {
        Run run;
        const auto data = syncWait(bootstrap(run.options()));
        QVERIFY(!data->failure);
        QVERIFY(data->database);
        QCOMPARE(run.databasesMade, 1);
        QCOMPARE(run.prunedDatabase, data->database);
        QVERIFY(QFile::exists(run.dir.filePath(QStringLiteral("orvale.sqlite"))));
        // Both stores fire the one change signal.
        QVERIFY(data->tokenStore && data->prefsStore);
        QCOMPARE(data->tokenStore->signal(), data->prefsStore->signal());
    }

    void unopenableDatabaseGivesAFreshOneAndTheFailure()
    {
        Run run;
        run.unopenable = true;
        DebugLogCapture log;
        const auto data = syncWait(bootstrap(run.options()));
        QVERIFY(data->failure);
        QCOMPARE(data->failure->message, QStringLiteral("本地数据打不开"));
        QVERIFY(data->failure->toString().startsWith(QStringLiteral("本地数据打不开：")));
        QVERIFY(!data->failure->errorText().isEmpty());
        QVERIFY(data->database);
        // The failed one is dropped; the data carries a new one for the same file, which is
        // refused until the next run.
        QCOMPARE(run.databasesMade, 2);
        QCOMPARE(data->database->path(), run.dir.filePath(QStringLiteral("blocker/orvale.sqlite")));
        QVERIFY_THROWS_EXCEPTION(SqliteError, syncWait(data->database->database().open()));
        QVERIFY(!run.prunedDatabase);
        QVERIFY(data->tokenStore && data->prefsStore);
    }

    void failedHousekeepingIsLoggedAndStartContinues()
    {
        Run run;
        run.pruneFails = true;
        DebugLogCapture log;
        const auto data = syncWait(bootstrap(run.options()));
        QVERIFY(!data->failure);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("撰写页标记清理失败（不影响启动）：no such table: compose_pages")});
        QCOMPARE(data->database, run.prunedDatabase);
    }

    void preferencesGetASecondAttempt()
    {
        Run run;
        run.prefsFailures = 1;
        DebugLogCapture log;
        const auto data = syncWait(bootstrap(run.options()));
        QVERIFY(data->prefsStore);
        QCOMPARE(run.prefsLoads, 2);
        QVERIFY(log.lines().first().startsWith(QStringLiteral("偏好设置打不开，本次运行不落盘：preferences locked")));
    }

    void preferencesFailingTwiceFailTheRun()
    {
        Run run;
        run.prefsFailures = 2;
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, syncWait(bootstrap(run.options())));
        QCOMPARE(run.prefsLoads, 2);
    }

    // A damaged profile never starts as a fresh or emptied database: the run ends with the
    // failure, the data's database never touches the files, and they stay byte for byte.
    // An intact log, and a log cut inside its last frame (an interrupted write), open as usual.
    void damagedProfile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qint64>("draftsKept");
        QTest::newRow("0-byte database") << "empty" << true << qint64(0);
        QTest::newRow("garbage mid-file") << "garbage" << true << qint64(0);
        QTest::newRow("garbled log") << "garbled-wal" << true << qint64(0);
        QTest::newRow("log header garbled") << "wal-header" << true << qint64(0);
        QTest::newRow("intact log after a kill") << "intact-wal" << false << qint64(kDrafts);
        QTest::newRow("log cut in its last frame") << "cut-wal" << false << qint64(kDrafts - 1);
        QTest::newRow("corrupt preferences") << "preferences" << false << qint64(0);
    }
    void damagedProfile()
    {
        QFETCH(QString, damage);
        QFETCH(bool, fails);
        QFETCH(qint64, draftsKept);
        Run run;
        const QString path = run.dir.filePath(QStringLiteral("orvale.sqlite"));
        if (damage == u"preferences") {
            // The settings are kept aside and named once (the application shows the notice);
            // the database starts as usual.
            const QString prefs = run.dir.filePath(QStringLiteral("preferences.json"));
            QFile f(prefs);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"tm_locale\": \"zh\",");
            f.close();
            BootstrapOptions options = run.options();
            options.loadPreferences = [prefs] { return std::make_shared<JsonFilePreferenceBackend>(prefs); };
            const auto data = syncWait(bootstrap(options));
            QVERIFY(!data->failure);
            QCOMPARE(data->prefsStore->localeCode(), std::nullopt);
            QCOMPARE(PreferenceRecovery::takeKeptAside(), std::optional<QString>(prefs + QStringLiteral(".corrupt")));
            QVERIFY(!PreferenceRecovery::takeKeptAside());
            QFile kept(prefs + QStringLiteral(".corrupt"));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("{\"tm_locale\": \"zh\","));
            return;
        }
        QTemporaryDir scratch;
        const QString original = scratch.filePath(QStringLiteral("orvale.sqlite"));
        {
            auto db = std::make_unique<AppDatabase>(damage == u"empty" ? path : original);
            if (damage == u"garbage" || damage == u"empty") {
                fillDrafts(*db, damage == u"garbage" ? 200 : kDrafts, 2000);
                db.reset(); // closed: everything is in the database file
                if (damage == u"empty") {
                    QFile f(path);
                    QVERIFY(f.resize(0));
                } else {
                    QVERIFY(QFile::copy(original, path));
                    const qint64 size = QFileInfo(path).size();
                    overwrite(path, (size / 2) / 4096 * 4096, noise(4096, 7));
                }
            } else {
                // The log holds the drafts; the copy is what a kill leaves behind.
                fillDrafts(*db, kDrafts, 300);
                copyWhileOpen(original, path);
                const QString wal = path + QStringLiteral("-wal");
                const qint64 size = QFileInfo(wal).size();
                QVERIFY(size > 32 * 1024);
                if (damage == u"garbled-wal")
                    overwrite(wal, size * 2 / 5, noise(64, 11));
                else if (damage == u"wal-header")
                    overwrite(wal, 8, noise(8, 13));
                else if (damage == u"cut-wal")
                    QVERIFY(QFile(wal).resize(size - 100));
            }
        }
        const auto before = folderState(run.dir.path());

        const auto data = syncWait(bootstrap(run.options()));
        QCOMPARE(bool(data->failure), fails);
        QVERIFY(!data->quickCheckPending); // a small file is checked before anything shows
        if (!fails) {
            QCOMPARE(draftCount(*data->database), draftsKept);
            return;
        }
        QVERIFY(isDatabaseCorruption(data->failure->error));
        QVERIFY(data->failure->toString().startsWith(QStringLiteral("本地数据打不开：")));
        QVERIFY(!run.prunedDatabase); // no housekeeping on a damaged database
        QCOMPARE(run.databasesMade, 2);
        // The data's database is refused the file, so nothing (the add-on's search index
        // reconciling against it, say) sees an empty store or replays the log.
        QCOMPARE(data->database->path(), path);
        QVERIFY_THROWS_EXCEPTION(SqliteError, draftCount(*data->database));
        QCOMPARE(folderState(run.dir.path()), before);
    }

    // A full disk at start: the failure says so (the start-up failure screen shows it and offers
    // only the retry), and a retry once there is room opens the database.
    // A file too large to read whole before the first frame starts without its quick_check;
    // the check then runs in the background and reports the damage it finds (the gate turns
    // that into the failure screen); an intact large file opens as usual.
    void largeFileIsCheckedAfterTheStart_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("damaged") << true;
        QTest::newRow("intact") << false;
    }
    void largeFileIsCheckedAfterTheStart()
    {
        QFETCH(bool, damaged);
        Run run;
        const QString path = run.dir.filePath(QStringLiteral("orvale.sqlite"));
        {
            AppDatabase db(path);
            fillDrafts(db, 200, 2000);
        }
        if (damaged)
            overwrite(path, (QFileInfo(path).size() / 2) / 4096 * 4096, noise(4096, 7));
        BootstrapOptions options = run.options();
        options.quickCheckAtStartMaxBytes = 4096;
        const auto data = syncWait(bootstrap(options));
        QVERIFY(!data->failure);
        QVERIFY(data->quickCheckPending);

        if (!damaged) {
            QCOMPARE(draftCount(*data->database), qint64(200));
            return;
        }
        std::vector<std::exception_ptr> reports;
        quickCheckInBackground(path, [&](std::exception_ptr error) { reports.push_back(error); });
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), size_t(1), 20000);
        QVERIFY(isDatabaseCorruption(reports.front()));
    }

    void fullDiskAtStart()
    {
        Run run;
        {
            FullDiskVfs::Scope full;
            const auto data = syncWait(bootstrap(run.options()));
            QVERIFY(data->failure);
            QVERIFY(isDiskFull(data->failure->error));
            QVERIFY(!isDatabaseCorruption(data->failure->error));
            QVERIFY(FullDiskVfs::refusedWrites() > 0);
        }
        const auto data = syncWait(bootstrap(run.options()));
        QVERIFY(!data->failure);
        QCOMPARE(draftCount(*data->database), qint64(0));
    }

    // Every way the file system says it has no room is a full disk at start, whatever code
    // SQLite gives it (the "-shm" file that cannot grow was "disk I/O error (code 4874)").
    void noSpaceAtStartIsAFullDisk_data()
    {
        QTest::addColumn<int>("writeCode");
        QTest::addColumn<int>("shmMapCode");
        QTest::addColumn<int>("systemErrno");
        QTest::addColumn<bool>("full");
        QTest::newRow("short write") << int(SQLITE_FULL) << 0 << 0 << true;
        QTest::newRow("shm cannot grow") << 0 << int(SQLITE_IOERR_SHMSIZE) << 0 << true;
        QTest::newRow("write refused, no space") << int(SQLITE_IOERR_WRITE) << 0 << int(ENOSPC) << true;
        QTest::newRow("write refused, quota") << int(SQLITE_IOERR_WRITE) << 0 << int(EDQUOT) << true;
        QTest::newRow("write refused, device error") << int(SQLITE_IOERR_WRITE) << 0 << int(EIO) << false;
    }
    void noSpaceAtStartIsAFullDisk()
    {
        QFETCH(int, writeCode);
        QFETCH(int, shmMapCode);
        QFETCH(int, systemErrno);
        QFETCH(bool, full);
        Run run;
        std::shared_ptr<const BootstrapData> data;
        {
            FullDiskVfs::Scope disk({writeCode, shmMapCode, systemErrno});
            data = syncWait(bootstrap(run.options()));
            QVERIFY(FullDiskVfs::refusedWrites() > 0);
        }
        QVERIFY(data->failure);
        QVERIFY2(isDiskFull(data->failure->error) == full, qPrintable(data->failure->toString()));
        // The disk of the test has room: only the failure's own words decide.
        const auto kind = classifyStartupFailure(data->failure->error, freeBytesAt(data->database->path()));
        QCOMPARE(kind, full ? StartupFailureKind::diskFull : StartupFailureKind::other);
        QVERIFY(!syncWait(bootstrap(run.options()))->failure);
    }

    // The classification of a failure: by its own words first, then by the space left.
    void startupFailureKinds_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<qint64>("freeBytes"); // -1: unknown
        QTest::addColumn<int>("kind");
        const int full = int(StartupFailureKind::diskFull);
        const int locked = int(StartupFailureKind::locked);
        const int other = int(StartupFailureKind::other);
        const qint64 plenty = qint64(50) << 30;
        QTest::newRow("full") << int(SQLITE_FULL) << plenty << full;
        QTest::newRow("shm size") << int(SQLITE_IOERR_SHMSIZE) << plenty << full;
        QTest::newRow("busy") << int(SQLITE_BUSY) << plenty << locked;
        QTest::newRow("busy recovering a log") << int(SQLITE_BUSY_RECOVERY) << qint64(0) << locked;
        QTest::newRow("locked") << int(SQLITE_LOCKED) << plenty << locked;
        QTest::newRow("write error, room left") << int(SQLITE_IOERR_WRITE) << plenty << other;
        QTest::newRow("write error, 0 bytes free") << int(SQLITE_IOERR_WRITE) << qint64(0) << full;
        QTest::newRow("fsync error, 4 KB free") << int(SQLITE_IOERR_FSYNC) << qint64(4096) << full;
        QTest::newRow("cannot open, 0 bytes free") << int(SQLITE_CANTOPEN) << qint64(0) << full;
        QTest::newRow("write error, space unknown") << int(SQLITE_IOERR_WRITE) << qint64(-1) << other;
        QTest::newRow("damaged, 0 bytes free") << int(SQLITE_CORRUPT) << qint64(0) << other;
        QTest::newRow("not a database") << int(SQLITE_NOTADB) << plenty << other;
    }
    void startupFailureKinds()
    {
        QFETCH(int, code);
        QFETCH(qint64, freeBytes);
        QFETCH(int, kind);
        const auto error = std::make_exception_ptr(SqliteError(code, QString::fromUtf8(sqlite3_errstr(code))));
        const std::optional<qint64> free = freeBytes < 0 ? std::nullopt : std::optional<qint64>(freeBytes);
        QCOMPARE(int(classifyStartupFailure(error, free)), kind);
        QCOMPARE(int(classifyStartupFailure(std::make_exception_ptr(std::runtime_error("x")), 0)),
                 int(StartupFailureKind::other));
        QCOMPARE(formatFreeSpace(0), QStringLiteral("0 B"));
        QCOMPARE(formatFreeSpace(3 * 1024 * 1024 + 400 * 1024), QStringLiteral("3.4 MB"));
    }

    // Another program holding the database a moment at start (here: a write of another
    // connection in rollback mode, which also blocks the switch to WAL) is waited for; one that
    // holds it past the wait fails the start as a lock, which the page offers only to retry.
    void lockAtStart_data()
    {
        QTest::addColumn<int>("holdMs"); // 0: until the start is over
        QTest::newRow("released after 1 s") << 1000;
        QTest::newRow("held past the wait") << 0;
    }
    void lockAtStart()
    {
        QFETCH(int, holdMs);
        Run run;
        const QString path = run.dir.filePath(QStringLiteral("orvale.sqlite"));
        auto other = std::make_unique<SqliteConnection>(path);
        other->exec(QStringLiteral("CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1)"));
        if (holdMs > 0)
            QTimer::singleShot(holdMs, [&other] { other->exec(QStringLiteral("COMMIT")); });
        const auto data = syncWait(bootstrap(run.options()), 30000);
        if (holdMs > 0) {
            QVERIFY2(!data->failure, data->failure ? qPrintable(data->failure->toString()) : "");
            QCOMPARE(syncWait(data->database->database().read(
                         [](SqliteConnection &c) { return c.journalMode(); })),
                     QStringLiteral("wal"));
            return;
        }
        QVERIFY(data->failure);
        QVERIFY2(isDatabaseLocked(data->failure->error), qPrintable(data->failure->toString()));
        QCOMPARE(classifyStartupFailure(data->failure->error, freeBytesAt(path)), StartupFailureKind::locked);
        other->exec(QStringLiteral("COMMIT"));
        QVERIFY(!syncWait(bootstrap(run.options()))->failure); // the retry, once it let go
    }

    void servicesAttachOnlyFromAGoodResult()
    {
        AppExtensionRegistry registry;
        int mailStoresMade = 0;
        CoreServiceFactories factories;
        factories.mailStore = [&](std::shared_ptr<AppDatabase>) {
            ++mailStoresMade;
            return std::make_shared<FakeMailStore>();
        };
        factories.roamProfiles = [](std::shared_ptr<AppDatabase>) { return std::make_shared<NoProfiles>(); };

        Run failedRun;
        failedRun.unopenable = true;
        const auto failed = syncWait(bootstrap(failedRun.options()));
        attachCoreServices(*failed, registry, factories);
        QVERIFY(!registry.mailStore());
        QVERIFY(!registry.roamConfigHost());
        QCOMPARE(mailStoresMade, 0);

        Run retried;
        const auto good = syncWait(bootstrap(retried.options()));
        attachCoreServices(*good, registry, factories);
        const auto attached = registry.mailStore();
        QVERIFY(attached);
        QVERIFY(registry.roamConfigHost());
        QVERIFY(!registry.draftStore());
        // The same result again, or a later one, keeps the first services.
        attachCoreServices(*good, registry, factories);
        Run later;
        attachCoreServices(*syncWait(bootstrap(later.options())), registry, factories);
        QCOMPARE(registry.mailStore(), attached);
        QCOMPARE(mailStoresMade, 1);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_bootstrap, TestBootstrap)
#include "tst_bootstrap.moc"
