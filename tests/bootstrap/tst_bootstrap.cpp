// The start-up run and the attachment of the core's services to the extension registry.
#include "bootstrap/bootstrap.h"
#include "bootstrap/core_services.h"
#include "core/db/app_database.h"
#include "core/roaming/roam_profile_store.h"

#include "extension/app_extension_registry.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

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
        QCOMPARE(run.databasesMade, 2); // the failed one is dropped, a new unprobed one is carried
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

QTEST_GUILESS_MAIN(TestBootstrap)
#include "tst_bootstrap.moc"
