// Two devices, each with the core's draft store over its own database and attachment folder,
// syncing drafts through the add-on's fake service.

#include "core/db/app_database.h"
#include "core/db/core_draft_store.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/model/profile.h"

#include "account/device_identity_store.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/fake_draft_routes.h"
#include "support/lettra_test_main.h"
#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_engine.h"
#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_store.h"
#include "sync/draft_sync_transport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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

    Device(FakeAddonService &service, FakeClock &clock, std::shared_ptr<MemorySecureStore> secrets)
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
        DraftSyncTransport::Options options;
        options.config.baseAddress = service.baseUrl();
        options.config.trustedCertificates = {service.certificatePem()};
        options.identities = DeviceIdentityStore(PlatformSecretStore(secrets));
        options.signedIn = [] { return true; };
        options.clock = &clock;
        auto transport = std::make_shared<DraftSyncTransport>(std::move(options));
        auto cache = std::make_shared<DraftAttachmentCache>(transport, index, attachments);
        DraftSyncEngine::Options engineOptions;
        engineOptions.drafts = drafts;
        engineOptions.remote = draftSyncRemoteOver(transport, cache);
        engineOptions.index = index;
        engineOptions.clock = &clock;
        engineOptions.sleep = [](qint64) -> QCoro::Task<void> { co_return; };
        engine = std::make_shared<DraftSyncEngine>(std::move(engineOptions));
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
};

LETTRA_TEST_GUILESS_MAIN(tst_draft_two_devices, TestDraftTwoDevices)
#include "tst_draft_two_devices.moc"
