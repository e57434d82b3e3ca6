// Two devices, each with the core's draft store over its own database and attachment folder,
// syncing drafts through the add-on's fake service.

#include "core/db/app_database.h"
#include "core/db/core_draft_store.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/model/profile.h"

#include "account/account_store.h"
#include "account/device_identity_store.h"
#include "account/io_sso_http_client.h"
#include "account/sso_api.h"
#include "account/sso_client.h"
#include "account/sso_login_flow.h"
#include "platform/stores/preference_backend.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/fake_draft_routes.h"
#include "support/fake_sso_provider.h"
#include "support/lettra_test_main.h"
#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_engine.h"
#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_store.h"
#include "sync/draft_sync_transport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace tavrin;

namespace {

const QString kDeviceId = QStringLiteral("dev-drafts");
const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// What must be equal on both devices: a draft by uid.
struct Held {
    qint64 rev = 0;
    QString subject;
    QString content;
    QStringList attachmentHashes;
    bool operator==(const Held &) const = default;
};

QString hashOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

struct Device {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<CoreDraftStore> drafts;
    std::shared_ptr<DraftSyncStore> index;
    std::shared_ptr<DraftSyncEngine> engine;
    QString attachments;

    // Where the add-on's service is and which certificates it is trusted with.
    QString serviceUrl;
    QList<QByteArray> certificates;
    Clock *clock = nullptr;
    std::shared_ptr<MemorySecureStore> secrets;
    // Whether the device has an account session (always, unless a test says otherwise).
    std::function<bool()> signedIn = [] { return true; };

    Device(FakeAddonService &service_, FakeClock &clock_, std::shared_ptr<MemorySecureStore> secrets_)
        : Device(service_.baseUrl(), {service_.certificatePem()}, &clock_, std::move(secrets_))
    {
    }
    Device(QString serviceUrl_, QList<QByteArray> certificates_, Clock *clock_, std::shared_ptr<MemorySecureStore> secrets_)
        : serviceUrl(std::move(serviceUrl_)), certificates(std::move(certificates_)), clock(clock_), secrets(std::move(secrets_))
    {
        database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        attachments = dir.filePath(QStringLiteral("attachments"));
        QDir().mkpath(attachments);
        database->localDao().setDraftAttachmentFolder(attachments);
        Profile profile;
        profile.id = QStringLiteral("p1");
        profile.baseUrl = QStringLiteral("https://mail.example.com/api");
        profile.email = QStringLiteral("mei@example.com");
        profile.name = QStringLiteral("Mei");
        profile.userId = 7;
        profile.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        syncWait(database->profileDao().upsertProfile(profile));
        drafts = std::make_shared<CoreDraftStore>(database);
        const QString folder = dir.filePath(QStringLiteral("sync"));
        index = std::make_shared<DraftSyncStore>([folder]() -> QCoro::Task<QString> { co_return folder; });
        engine = makeEngine();
    }
    // The engine as a new process makes it, over the same database and index.
    void restart()
    {
        syncWait(engine->dispose());
        engine = makeEngine();
    }
    std::shared_ptr<DraftSyncEngine> makeEngine()
    {
        DraftSyncTransport::Options options;
        options.config.baseAddress = serviceUrl;
        options.config.trustedCertificates = certificates;
        options.identities = DeviceIdentityStore(PlatformSecretStore(secrets));
        options.signedIn = [this] { return signedIn(); };
        options.clock = clock;
        auto transport = std::make_shared<DraftSyncTransport>(std::move(options));
        auto cache = std::make_shared<DraftAttachmentCache>(transport, index, attachments);
        DraftSyncEngine::Options engineOptions;
        engineOptions.drafts = drafts;
        engineOptions.remote = draftSyncRemoteOver(transport, cache);
        engineOptions.index = index;
        engineOptions.clock = clock;
        engineOptions.sleep = [](qint64) -> QCoro::Task<void> { co_return; };
        return std::make_shared<DraftSyncEngine>(std::move(engineOptions));
    }
    ~Device()
    {
        syncWait(engine->dispose());
        syncWait(index->close());
    }

    qint64 save(std::optional<qint64> id, const QString &subject, const QString &content, QStringList paths = {})
    {
        DraftValues values;
        values.profileId = QStringLiteral("p1");
        values.accountEmail = QStringLiteral("mei@example.com");
        values.recipientsJson = QStringLiteral("[\"li@example.com\"]");
        values.subject = subject;
        values.content = content;
        values.attachmentPaths = paths;
        return syncWait(database->localDao().saveDraft(id, values));
    }
    qint64 localIdOf(const QString &uid)
    {
        const QList<DbDraft> found = syncWait(database->localDao().draftsByUid(uid));
        return found.isEmpty() ? 0 : found.first().id;
    }
    std::map<QString, Held> held()
    {
        std::map<QString, Held> all;
        for (const DraftSnapshot &draft : syncWait(drafts->listAll())) {
            Held one{draft.rev, draft.subject, draft.content, {}};
            for (const QString &path : draft.attachmentPaths)
                one.attachmentHashes.append(hashOfFile(path));
            all[draft.uid] = one;
        }
        return all;
    }
    std::optional<DraftSnapshot> byUid(const QString &uid)
    {
        for (const DraftSnapshot &draft : syncWait(drafts->listAll()))
            if (draft.uid == uid)
                return draft;
        return std::nullopt;
    }
    void sync()
    {
        syncWait(engine->syncNow());
        QCOMPARE(engine->currentStatus().phase, DraftSyncPhase::idle);
    }
};

// tavrin-fake as a person runs it: its own process on a free port, the sign-ins kept in `state`.
struct TavrinFake {
    QProcess process;
    int port = 0;
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    bool start(const QString &state)
    {
        if (port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            port = probe.serverPort();
        }
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(LETTRA_TAVRIN_FAKE),
                      {QStringLiteral("--port"), QString::number(port), QStringLiteral("--state"), state});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray said;
        std::ignore = QTest::qWaitFor([&] {
            said += process.readAll();
            return said.contains("serving") || process.state() != QProcess::Running;
        }, 10000);
        return process.state() == QProcess::Running;
    }
    // Stopped as Ctrl+C stops it: the sign-ins are written once more.
    void stop()
    {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    ~TavrinFake()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};


// One client's account half over tavrin-fake: the secure store (shared with its draft sync)
// and preferences that outlive a restart, and the account store a run makes over them.
struct ClientAccount {
    QString serviceUrl;
    Clock *clock = nullptr;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::shared_ptr<MemoryPreferenceBackend> prefs = std::make_shared<MemoryPreferenceBackend>();
    std::unique_ptr<AccountStore> store;

    SsoClient client() const
    {
        SsoConfig config;
        config.issuer = serviceUrl + QStringLiteral("/realms/ardelon");
        return SsoClient(config, std::make_shared<IoSsoHttpClient>(clock), clock);
    }
    // The account store as a new run of the client makes it, restored from what is kept.
    AccountStore &startRun()
    {
        AccountStore::Options options;
        options.secrets = PlatformSecretStore(secrets);
        options.preferences = prefs;
        options.clock = clock;
        options.client = client();
        store = std::make_unique<AccountStore>(std::move(options));
        syncWait(store->restore());
        return *store;
    }
    // Settings → Account → Sign in, the form sent in the provider's page, the device registered.
    void signIn(const QString &deviceName)
    {
        SsoApi::Options api;
        api.baseAddress = serviceUrl;
        api.clock = clock;
        api.locale = [] { return QLocale(QLocale::English); };
        api.facts = [deviceName] { return DeviceFacts{deviceName, QStringLiteral("6.1.0")}; };
        SsoLoginFlow::Options options{client(), std::make_shared<SsoApi>(std::move(api))};
        options.accounts = store.get();
        options.identities = DeviceIdentityStore(PlatformSecretStore(secrets));
        SsoLoginFlow flow(std::move(options));
        const QUrl back = submitProviderForm(flow.begin(SsoLoginMode::signIn).url, QStringLiteral("mei"), QStringLiteral("secret"));
        syncWait(flow.complete(back));
    }
};

} // namespace

class TestDraftTwoDevices : public QObject {
    Q_OBJECT

private slots:
    void draftsTravelBetweenDevicesAndEveryEditSurvives()
    {
        FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
        FakeAddonService service;
        FakeDraftRoutes routes(service);
        service.registerDevice(kDeviceId, kSecret);
        service.setNowSeconds(clock.nowMs() / 1000);
        auto secrets = std::make_shared<MemorySecureStore>();
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, kDeviceId));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
        Device a(service, clock, secrets);
        Device b(service, clock, secrets);

        // A's new draft with a 2 MiB attachment reaches B, the file inside B's folder.
        const QByteArray report(2 * 1024 * 1024, 'r');
        const QString own = a.dir.filePath(QStringLiteral("own/report.pdf"));
        QDir().mkpath(QFileInfo(own).path());
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(report);
        file.close();
        const qint64 idA = a.save(std::nullopt, QStringLiteral("Plan"), QStringLiteral("first"), {own});
        const qint64 gone = a.save(std::nullopt, QStringLiteral("Scratch"), QStringLiteral("to delete"));
        syncWait(a.engine->start());
        QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::idle);
        syncWait(b.engine->start());
        QCOMPARE(b.engine->currentStatus().phase, DraftSyncPhase::idle);
        const QString uid = syncWait(a.database->localDao().findDraft(idA))->uid;
        const QString goneUid = syncWait(a.database->localDao().findDraft(gone))->uid;
        const std::optional<DraftSnapshot> arrived = b.byUid(uid);
        QVERIFY(arrived);
        QCOMPARE(arrived->attachmentPaths.size(), 1);
        QVERIFY(arrived->attachmentPaths[0].startsWith(b.attachments + QLatin1Char('/')));
        QCOMPARE(hashOfFile(arrived->attachmentPaths[0]), hashOfFile(own));
        QVERIFY(b.byUid(goneUid));

        // Both edit the draft offline, then sync A, B, A.
        a.save(idA, QStringLiteral("Plan"), QStringLiteral("edited on A"), {own});
        b.save(b.localIdOf(uid), QStringLiteral("Plan"), QStringLiteral("edited on B"), arrived->attachmentPaths);
        a.sync();
        b.sync();
        a.sync();
        const QRegularExpression copySubject(QStringLiteral("^冲突副本 \\d\\d-\\d\\d \\d\\d:\\d\\d Plan$"));
        for (Device *device : {&a, &b}) {
            const std::map<QString, Held> all = device->held();
            QCOMPARE(all.size(), size_t(3));
            QCOMPARE(all.at(uid).content, QStringLiteral("edited on A"));
            const QString key = device->byUid(uid)->profileKey;
            QCOMPARE(all.at(uid).rev, routes.draft(key, uid)->rev);
            int copies = 0;
            for (const auto &[id, draft] : all) {
                if (!copySubject.match(draft.subject).hasMatch())
                    continue;
                ++copies;
                QCOMPARE(draft.content, QStringLiteral("edited on B"));
                QCOMPARE(draft.attachmentHashes, QStringList{hashOfFile(own)});
            }
            QCOMPARE(copies, 1);
        }

        // A deletion on A reaches B.
        QVERIFY(syncWait(a.database->localDao().deleteDraft(gone)).has_value());
        a.sync();
        b.sync();
        QVERIFY(!b.byUid(goneUid));
        QVERIFY(a.index->dirtyEntries().isEmpty());
        QVERIFY(b.index->dirtyEntries().isEmpty());

        // Both hold the same drafts, and both edits survive.
        const std::map<QString, Held> onA = a.held();
        QCOMPARE(onA.size(), size_t(2));
        QVERIFY(onA == b.held());
        QCOMPARE(onA.at(uid).attachmentHashes, QStringList{hashOfFile(own)});
    }

    // A push the service applied but whose answer was lost is sent again (at once, or by the
    // next process) on base revision 0. It must end as the one draft it is, on both devices,
    // whether the service knows the repeat by its key or only its content tells.
    void lostPushAnswerLeavesOneDraft_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("honourKeys");
        QTest::addColumn<bool>("restart");
        const int cut = int(FakeAddonService::Fault::CutAfterApplying);
        const int badGateway = int(FakeAddonService::Fault::BadGatewayAfterApplying);
        const int held = int(FakeAddonService::Fault::HoldAnswer);
        QTest::newRow("answer cut, sent again with its key") << cut << true << false;
        QTest::newRow("answer cut, service without keys") << cut << false << false;
        QTest::newRow("502 page after applying, service without keys") << badGateway << false << false;
        QTest::newRow("answer cut, next process pulls it first") << cut << false << true;
        QTest::newRow("answer held, process killed, next process") << held << true << true;
    }

    void lostPushAnswerLeavesOneDraft()
    {
        QFETCH(int, fault);
        QFETCH(bool, honourKeys);
        QFETCH(bool, restart);
        FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
        FakeAddonService service;
        FakeDraftRoutes routes(service);
        routes.setHonourPushKeys(honourKeys);
        service.registerDevice(kDeviceId, kSecret);
        service.setNowSeconds(clock.nowMs() / 1000);
        auto secrets = std::make_shared<MemorySecureStore>();
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, kDeviceId));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
        Device a(service, clock, secrets);
        Device b(service, clock, secrets);
        const QString push = QStringLiteral("/v1/drafts/push");

        const QByteArray bytes(40 * 1024, 'q');
        const QString own = a.dir.filePath(QStringLiteral("own/quote.pdf"));
        QDir().mkpath(QFileInfo(own).path());
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const qint64 id = a.save(std::nullopt, QStringLiteral("Quote"), QStringLiteral("the text"), {own});
        const QString uid = syncWait(a.database->localDao().findDraft(id))->uid;
        const QString key = a.byUid(uid)->profileKey;

        if (!restart) {
            // The first push is applied and its answer lost; the run's retry sends it again.
            service.setFault(push, FakeAddonService::Fault(fault));
            syncWait(a.engine->start());
        } else if (FakeAddonService::Fault(fault) == FakeAddonService::Fault::HoldAnswer) {
            // The process dies while the applied push's answer is held.
            // (The old engine is only left waiting; it hears its answer once the new one is done.)
            service.setFault(push, FakeAddonService::Fault::HoldAnswer);
            QCoro::Task<void> dying = a.engine->start();
            QTRY_VERIFY_WITH_TIMEOUT(routes.draft(key, uid).has_value(), 10000);
            auto old = a.engine;
            a.restart();
            syncWait(a.engine->start());
            QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::idle);
            service.peer().release();
            syncWait(std::move(dying), 10000);
        } else {
            // Every attempt of the run fails after the first was applied; the next process
            // meets the draft in the change feed before it pushes.
            service.setFault(push, FakeAddonService::Fault(fault));
            service.setFault(push, FakeAddonService::Fault::CloseWithoutAnswer, 3);
            syncWait(a.engine->start());
            QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::error);
            QCOMPARE(a.index->dirtyEntries().size(), 1);
            a.restart();
            syncWait(a.engine->start());
        }
        QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::idle);
        syncWait(b.engine->start());
        QCOMPARE(b.engine->currentStatus().phase, DraftSyncPhase::idle);
        a.sync();

        QCOMPARE(routes.drafts(key).size(), 1);
        QCOMPARE(routes.draft(key, uid)->rev, 1);
        for (Device *device : {&a, &b}) {
            const std::map<QString, Held> all = device->held();
            QCOMPARE(all.size(), size_t(1));
            QCOMPARE(all.begin()->first, uid);
            QCOMPARE(all.at(uid).subject, QStringLiteral("Quote"));
            QCOMPARE(all.at(uid).content, QStringLiteral("the text"));
            QCOMPARE(all.at(uid).attachmentHashes, QStringList{hashOfFile(own)});
            QVERIFY(device->index->dirtyEntries().isEmpty());
            QCOMPARE(device->index->entry(key, uid)->serverRev, 1);
        }

        // A later edit goes on from the adopted revision, without a conflict.
        a.save(id, QStringLiteral("Quote"), QStringLiteral("the text, edited"), {own});
        a.sync();
        QCOMPARE(routes.draft(key, uid)->rev, 2);
        QCOMPARE(routes.drafts(key).size(), 1);
    }

    // The service's copy changed elsewhere while the answer was lost: the repeat is a real
    // conflict, and the local text survives as a copy.
    void lostPushAnswerThenAnotherEditIsStillAConflict()
    {
        FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
        FakeAddonService service;
        FakeDraftRoutes routes(service);
        service.registerDevice(kDeviceId, kSecret);
        service.setNowSeconds(clock.nowMs() / 1000);
        auto secrets = std::make_shared<MemorySecureStore>();
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, kDeviceId));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kSecret));
        Device a(service, clock, secrets);
        const QString push = QStringLiteral("/v1/drafts/push");
        const qint64 id = a.save(std::nullopt, QStringLiteral("Quote"), QStringLiteral("the text"));
        const QString uid = syncWait(a.database->localDao().findDraft(id))->uid;
        const QString key = a.byUid(uid)->profileKey;

        service.setFault(push, FakeAddonService::Fault::CutAfterApplying);
        service.setFault(push, FakeAddonService::Fault::CloseWithoutAnswer, 3);
        syncWait(a.engine->start());
        QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::error);
        FakeDraftRoutes::Draft elsewhere = *routes.draft(key, uid);
        elsewhere.body = QStringLiteral("changed on another device");
        routes.putDraft(elsewhere);
        a.restart();
        syncWait(a.engine->start());
        QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::idle);
        a.sync();

        const std::map<QString, Held> all = a.held();
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all.at(uid).content, QStringLiteral("changed on another device"));
        const QRegularExpression copySubject(QStringLiteral("^冲突副本 \\d\\d-\\d\\d \\d\\d:\\d\\d Quote$"));
        for (const auto &[other, draft] : all) {
            if (other == uid)
                continue;
            QVERIFY2(copySubject.match(draft.subject).hasMatch(), qPrintable(draft.subject));
            QCOMPARE(draft.content, QStringLiteral("the text"));
        }
        QCOMPARE(routes.drafts(key).size(), 2);
    }
    // Two clients signed in to the same account at tavrin-fake (kept in a state file): each is
    // a device with a session of its own. Both clients restart (and the fake too), both are
    // still signed in, their sessions refresh, and a draft edited on each arrives on the other.
    void twoSignedInDevicesKeepTheirSessionsAndSyncDrafts()
    {
        QTemporaryDir stateDir;
        const QString state = stateDir.filePath(QStringLiteral("sign-ins.json"));
        TavrinFake fake;
        QVERIFY(fake.start(state));
        FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
        ClientAccount accountA{fake.baseUrl(), &clock};
        ClientAccount accountB{fake.baseUrl(), &clock};
        for (auto [account, name] : {std::pair{&accountA, "laptop"}, std::pair{&accountB, "desktop"}}) {
            QVERIFY(!account->startRun().isSignedIn());
            account->signIn(QString::fromLatin1(name));
            QVERIFY(account->store->isSignedIn());
            QCOMPARE(account->store->session()->profile.id, QStringLiteral("acct-1"));
        }
        // Both clients quit; the fake is stopped and started again on its state file.
        accountA.store.reset();
        accountB.store.reset();
        fake.stop();
        QVERIFY(fake.start(state));
        for (ClientAccount *account : {&accountA, &accountB}) {
            AccountStore &store = account->startRun();
            QVERIFY(store.isSignedIn());
            // The session refreshes: the other device's sign-in did not end it.
            QVERIFY(syncWait(store.ensureFresh(true)).has_value());
            QVERIFY(store.isSignedIn());
            QVERIFY(!store.sessionExpired());
        }

        Device a(fake.baseUrl(), {}, &clock, accountA.secrets);
        Device b(fake.baseUrl(), {}, &clock, accountB.secrets);
        a.signedIn = [&] { return accountA.store->isSignedIn(); };
        b.signedIn = [&] { return accountB.store->isSignedIn(); };
        const qint64 idA = a.save(std::nullopt, QStringLiteral("Plan"), QStringLiteral("written on the laptop"));
        const QString uid = syncWait(a.database->localDao().findDraft(idA))->uid;
        syncWait(a.engine->start());
        QCOMPARE(a.engine->currentStatus().phase, DraftSyncPhase::idle);
        syncWait(b.engine->start());
        QCOMPARE(b.engine->currentStatus().phase, DraftSyncPhase::idle);
        QVERIFY(b.byUid(uid));
        QCOMPARE(b.byUid(uid)->content, QStringLiteral("written on the laptop"));

        // Edited on B: it arrives on A. Edited on A again: it arrives on B.
        b.save(b.localIdOf(uid), QStringLiteral("Plan"), QStringLiteral("edited on the desktop"));
        b.sync();
        a.sync();
        QCOMPARE(a.byUid(uid)->content, QStringLiteral("edited on the desktop"));
        a.save(idA, QStringLiteral("Plan"), QStringLiteral("edited on the laptop"));
        a.sync();
        b.sync();
        QCOMPARE(b.byUid(uid)->content, QStringLiteral("edited on the laptop"));
        QVERIFY(a.held() == b.held());
        QCOMPARE(a.held().size(), size_t(1));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_draft_two_devices, TestDraftTwoDevices)
#include "tst_draft_two_devices.moc"
