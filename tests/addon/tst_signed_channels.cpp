// Which refusals end the account's session, the same on the three signed channels (settings
// roaming, draft sync, the managed AI channel), each against the checking fake service: one the
// service gave (a 401 that held when the request was signed afresh, a "device_revoked" verdict)
// signs the account out on this device, once; a device identity this device cannot give (the
// keyring locked, the device secret missing) halts the channel and keeps the account, and the
// next pass once the keyring can be read again goes through.
#include "draft_engine/draft_engine_world.h"
#include "roam_sync/roam_world.h"

#include "ai/ai_channel_copy.h"
#include "ai/tavrin_ai_transport.h"
#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"
#include "sync/draft_sync_store.h"
#include "sync/draft_sync_transport.h"

#include "support/fake_draft_routes.h"
#include "support/lettra_test_main.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>

using namespace tavrin;

namespace {

enum class Channel { roaming, drafts, ai };
enum class Trouble { storeThrows, secretMissing, refusedTwice, revoked };

const QByteArray kUnauthorized = R"({"error":{"code":"unauthorized"}})";
const QByteArray kRevoked = R"({"code":"device_revoked","message":"这台设备已被移除"})";

// What one AI run gave.
struct AiOutcome {
    QStringList chunks;
    bool finished = false;
    QString code;
};

QCoro::Task<void> collect(std::shared_ptr<TavrinAiTransport> transport, std::shared_ptr<AiOutcome> out)
{
    auto chunks = transport->run(AiCall{QStringLiteral("draft"), QJsonObject{{QStringLiteral("points"), "a"}}});
    try {
        auto beginning = chunks.begin();
        auto it = co_await beginning;
        while (it != chunks.end()) {
            out->chunks << *it;
            auto advancing = ++it;
            co_await advancing;
        }
    } catch (const AiTransportException &error) {
        out->code = error.code();
    }
    out->finished = true;
}

// One signed-in device of the roaming world (its secure store, account store and roaming
// service), with draft sync and the AI channel built over the same secure store and account,
// all against the one fake service.
struct ChannelWorld {
    RoamWorld roam;
    RoamWorld::Device &device = roam.device(QStringLiteral("a"));
    FakeDraftRoutes draftRoutes{roam.addon};
    QTemporaryDir draftDir;
    AppExtensionRegistry draftRegistry;
    std::shared_ptr<MemoryDraftStore> drafts = std::make_shared<MemoryDraftStore>();
    std::unique_ptr<DraftSyncService> draftSync;
    std::shared_ptr<TavrinAiTransport> ai;
    // The AI route's next answers: 401s, then "device_revoked" verdicts, then the stream.
    std::shared_ptr<std::atomic<int>> aiRefusals = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> aiRevocations = std::make_shared<std::atomic<int>>(0);
    int signOuts = 0;
    // Every phase the roaming service published (it goes back to idle when a sign-out stops it).
    QList<RoamPhase> roamPhases;

    ChannelWorld()
    {
        QObject::connect(device.accounts.get(), &AccountStore::changed, device.accounts.get(),
                         [this] { signOuts += device.accounts->isSignedIn() ? 0 : 1; });
        QObject::connect(device.service.get(), &RoamService::statusChanged, device.service.get(),
                         [this] { roamPhases.append(device.service->status().phase); });
    }
    ~ChannelWorld()
    {
        if (draftSync) {
            syncWait(draftSync->stop());
            draftSync.reset();
            DraftSyncSettings::setBackend(nullptr);
        }
    }

    void startRoaming()
    {
        QVERIFY(syncWait(device.service->enableRoaming()).ok);
        QTRY_COMPARE(device.service->status().phase, RoamPhase::idle);
    }

    // Draft sync as the add-on builds it (the signed transport and the attachment cache), its
    // session ended through the account store.
    void startDrafts()
    {
        DraftSyncSettings::setBackend(std::make_shared<MemoryPreferenceBackend>());
        syncWait(DraftSyncSettings::load());
        syncWait(DraftSyncSettings::setEnabled(true));
        drafts->addProfile(QStringLiteral("p1"), QStringLiteral("k1"), QStringLiteral("mei@example.com"));
        DraftSyncService::Options options;
        options.registry = &draftRegistry;
        const QString folder = draftDir.path();
        options.makeStore = [folder] {
            return std::make_shared<DraftSyncStore>([folder]() -> QCoro::Task<QString> { co_return folder; });
        };
        AccountStore *accounts = device.accounts.get();
        options.makeRemote = [this, accounts, folder](std::shared_ptr<DraftSyncStore> index) {
            DraftSyncTransport::Options transportOptions;
            transportOptions.config.baseAddress = roam.addon.baseUrl();
            transportOptions.config.trustedCertificates = {roam.addon.certificatePem()};
            transportOptions.identities = DeviceIdentityStore(PlatformSecretStore(device.secrets));
            transportOptions.signedIn = [accounts] { return accounts->isSignedIn(); };
            transportOptions.clock = &roam.clock;
            auto transport = std::make_shared<DraftSyncTransport>(std::move(transportOptions));
            auto cache = std::make_shared<DraftAttachmentCache>(transport, std::move(index),
                                                                folder + QStringLiteral("/attachments"));
            return draftSyncRemoteOver(transport, cache);
        };
        options.clock = &roam.clock;
        options.sleep = [](qint64) -> QCoro::Task<void> { co_return; };
        options.accounts = accounts;
        draftSync = std::make_unique<DraftSyncService>(std::move(options));
        draftRegistry.attachDraftStore(drafts);
        syncWait(draftSync->ensureStarted());
        QTRY_COMPARE(draftSync->status().value().phase, DraftSyncPhase::idle);
        QVERIFY(draftSync->status().value().lastSuccess.has_value());
    }

    // The managed AI channel as the add-on builds it: its session ended through the account store.
    void startAi()
    {
        roam.addon.signedRoute(TavrinAiTransport::kAiPath, [refusals = aiRefusals, revocations = aiRevocations](const PeerRequest &) {
            if (refusals->fetch_sub(1) > 0)
                return PeerReply::json(kUnauthorized, 401);
            refusals->store(0);
            if (revocations->fetch_sub(1) > 0)
                return PeerReply::json(kRevoked, 403);
            revocations->store(0);
            return PeerReply::eventStream([](PeerStreamWriter &w) {
                w.writeEvent("{\"text\":\"Hello\"}", "delta");
                w.writeEvent("{\"credits\":{\"charged\":1}}", "done");
            });
        });
        TavrinAiTransport::Options options;
        options.config.baseAddress = roam.addon.baseUrl();
        options.config.trustedCertificates = {roam.addon.certificatePem()};
        options.preferences = device.prefs;
        options.identities = DeviceIdentityStore(PlatformSecretStore(device.secrets));
        options.clock = &roam.clock;
        options.copy = [] { return AiChannelCopy(false); };
        AccountStore *accounts = device.accounts.get();
        options.endSession = [accounts]() -> QCoro::Task<void> {
            if (!accounts->isSignedIn())
                co_return;
            auto clearing = accounts->clearSession();
            co_await std::move(clearing);
        };
        ai = std::make_shared<TavrinAiTransport>(std::move(options));
    }

    void start(Channel channel)
    {
        switch (channel) {
        case Channel::roaming: startRoaming(); break;
        case Channel::drafts: startDrafts(); break;
        case Channel::ai: startAi(); break;
        }
    }

    void cause(Channel channel, Trouble trouble)
    {
        switch (trouble) {
        case Trouble::storeThrows:
            device.secrets->failReads = true;
            return;
        case Trouble::secretMissing:
            syncWait(device.secrets->remove(DeviceIdentityStore::kSecretKey));
            return;
        case Trouble::refusedTwice:
        case Trouble::revoked:
            break;
        }
        const bool twice = trouble == Trouble::refusedTwice;
        const PeerReply reply = twice ? PeerReply::json(kUnauthorized, 401) : PeerReply::json(kRevoked, 403);
        switch (channel) {
        case Channel::roaming:
            for (int i = 0; i < (twice ? 2 : 1); ++i)
                roam.roam.failNext(QStringLiteral("/v1/roam/state"), reply);
            break;
        case Channel::drafts:
            // The state request only refreshes the quota; the change feed is the first that counts.
            for (int i = 0; i < (twice ? 2 : 1); ++i)
                draftRoutes.failNext(QStringLiteral("/v1/drafts/changes"), reply);
            break;
        case Channel::ai:
            (twice ? *aiRefusals : *aiRevocations) = twice ? 2 : 1;
            break;
        }
    }

    void mend()
    {
        device.secrets->failReads = false;
        syncWait(device.secrets->write(DeviceIdentityStore::kSecretKey, device.secret));
    }

    // One pass of the channel; for the AI channel, one run.
    std::shared_ptr<AiOutcome> pass(Channel channel)
    {
        switch (channel) {
        case Channel::roaming:
            syncWait(device.service->syncNow());
            return {};
        case Channel::drafts:
            syncWait(draftSync->syncNow());
            return {};
        case Channel::ai: {
            auto out = std::make_shared<AiOutcome>();
            startDetached(collect(ai, out));
            if (!QTest::qWaitFor([out] { return out->finished; }, 20'000))
                qWarning("the AI run did not end");
            return out;
        }
        }
        return {};
    }
};

} // namespace

Q_DECLARE_METATYPE(Channel)
Q_DECLARE_METATYPE(Trouble)

class TestSignedChannels : public QObject {
    Q_OBJECT

private slots:
    void refusals_data()
    {
        QTest::addColumn<Channel>("channel");
        QTest::addColumn<Trouble>("trouble");
        QTest::addColumn<bool>("ends");
        const std::pair<Channel, const char *> channels[] = {
            {Channel::roaming, "roaming"}, {Channel::drafts, "draft sync"}, {Channel::ai, "AI channel"}};
        const std::tuple<Trouble, const char *, bool> troubles[] = {
            {Trouble::storeThrows, "the store throws", false},
            {Trouble::secretMissing, "the device secret is missing", false},
            {Trouble::refusedTwice, "401 twice", true},
            {Trouble::revoked, "device_revoked", true}};
        for (const auto &[channel, channelName] : channels)
            for (const auto &[trouble, troubleName, ends] : troubles)
                QTest::addRow("%s, %s", channelName, troubleName) << channel << trouble << ends;
    }
    void refusals()
    {
        QFETCH(Channel, channel);
        QFETCH(Trouble, trouble);
        QFETCH(bool, ends);
        ChannelWorld world;
        world.start(channel);
        if (QTest::currentTestFailed())
            return;
        const int requestsBefore = world.roam.addon.peer().requestCount();

        world.cause(channel, trouble);
        const auto out = world.pass(channel);

        // The channel stops and says why.
        switch (channel) {
        case Channel::roaming:
            QTRY_VERIFY(world.roamPhases.contains(RoamPhase::authFailed));
            if (ends)
                QTRY_VERIFY(!world.device.service->engine());
            else
                QCOMPARE(world.device.service->status().phase, RoamPhase::authFailed);
            break;
        case Channel::drafts:
            if (ends)
                QTRY_VERIFY(!world.draftSync->isRunning());
            QTRY_COMPARE(world.draftSync->status().value().phase, DraftSyncPhase::authFailed);
            break;
        case Channel::ai: {
            QVERIFY(out->finished);
            QVERIFY(out->chunks.isEmpty());
            const char *code = trouble == Trouble::refusedTwice ? "unauthorized"
                               : trouble == Trouble::revoked    ? "device_revoked"
                                                                : "storage_unavailable";
            QCOMPARE(out->code, QString::fromLatin1(code));
            QVERIFY(!syncWait(world.ai->state()).ready);
            break;
        }
        }

        if (ends) {
            // The service's refusal signs the account out here, once.
            QTRY_VERIFY(!world.device.accounts->isSignedIn());
            drainEvents();
            QCOMPARE(world.signOuts, 1);
            // Another pass (roaming and draft sync have stopped with the session) changes nothing.
            if (channel == Channel::ai)
                world.cause(channel, trouble);
            world.pass(channel);
            drainEvents();
            QCOMPARE(world.signOuts, 1);
            QVERIFY(!world.device.accounts->isSignedIn());
            return;
        }

        // A device identity that cannot be read here is no refusal: nothing was sent and the
        // account stays.
        drainEvents();
        QCOMPARE(world.roam.addon.peer().requestCount(), requestsBefore);
        QCOMPARE(world.signOuts, 0);
        QVERIFY(world.device.accounts->isSignedIn());
        if (channel == Channel::drafts)
            QVERIFY(world.draftSync->isRunning());

        // Once the keyring opens (the secret back), the next pass goes through.
        world.mend();
        const auto again = world.pass(channel);
        switch (channel) {
        case Channel::roaming:
            QTRY_COMPARE(world.device.service->status().phase, RoamPhase::idle);
            QVERIFY(world.device.service->status().lastSyncAt.has_value());
            break;
        case Channel::drafts:
            QTRY_COMPARE(world.draftSync->status().value().phase, DraftSyncPhase::idle);
            break;
        case Channel::ai:
            QVERIFY(again->finished);
            QCOMPARE(again->code, QString());
            QCOMPARE(again->chunks, QStringList{QStringLiteral("Hello")});
            QVERIFY(syncWait(world.ai->state()).ready);
            break;
        }
        QVERIFY(world.roam.addon.peer().requestCount() > requestsBefore);
        drainEvents();
        QCOMPARE(world.signOuts, 0);
        QVERIFY(world.device.accounts->isSignedIn());
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_signed_channels, TestSignedChannels)
#include "tst_signed_channels.moc"
