/*
 * Saves three pictures: the AI channel card, the push panel and the draft sync panel. A block of
 * its own builds the fakes for a picture, stacks the views in a window with page(), lets events
 * run with settle() and saves the result with grabTo. Leaving the block destroys its window,
 * services and stores, so the pictures don't affect one another. The exception is the backend of
 * DraftSyncSettings, which is static and has to be reset by hand.
 */
#include "addon_screens.h"

#include "screen_world.h"

#include "account/device_identity_store.h"
#include "ai/ai_channel_settings.h"
#include "ai/ui/ai_channel_views.h"
#include "push/managed_push_service.h"
#include "push/ui/managed_push_panel.h"
#include "support/fake_addon_service.h"
#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"
#include "sync/draft_sync_store.h"
#include "sync/ui/draft_sync_panel.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/settings_section_header.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace tavrin;

namespace {

// A page on the window colour with the views stacked from the top.
std::unique_ptr<QWidget> page(const QList<QWidget *> &views, QSize size)
{
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    // The layout sits on the window, so adding a view makes the window its parent, and deleting
    // the window deletes the views.
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    for (QWidget *view : views)
        column->addWidget(view);
    // Takes up the spare height, so the views aren't spread over the window.
    column->addStretch(1);
    window->resize(size);
    window->show();
    return window;
}

// Runs the event loop for at least this many milliseconds. A plain sleep would also halt the
// timers, coroutines and network replies that fill the views.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The core's push control with everything in order.
class ReadyPushFacade : public PushFacade {
public:
    bool enabled() const override { return true; }
    QCoro::Task<PushActionResult> setEnabled(bool) override { co_return PushActionResult{true, {}}; }
    QCoro::Task<PushStatus> status() override { co_return PushStatus{true, true, true, true}; }
    QCoro::Task<PushActionResult> registerDevice() override { co_return PushActionResult{true, {}}; }
    QCoro::Task<PushActionResult> unregisterDevice() override { co_return PushActionResult{true, {}}; }
    QCoro::Task<PushActionResult> checkChain() override { co_return PushActionResult{true, {}}; }
    QCoro::Task<void> clearManualConfig() override { co_return; }
};

// A device without drafts and a service that holds none: draft sync starts and idles.
class NoDrafts final : public DraftStore {
public:
    QCoro::Task<QList<DraftSnapshot>> listAll() override { co_return QList<DraftSnapshot>{}; }
    Stream<QList<DraftSnapshot>> watchAll() override { return _changes.stream(); }
    QCoro::Task<std::optional<DraftSnapshot>> byUid(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<DraftSnapshot>> byLocalId(QString, qint64) override { co_return std::nullopt; }
    QCoro::Task<void> applyRemote(DraftSnapshot) override { co_return; }
    QCoro::Task<QList<DraftProfileRef>> profiles() override { co_return QList<DraftProfileRef>{}; }
    QCoro::Task<std::optional<QString>> profileIdFor(QString) override { co_return std::nullopt; }
    QCoro::Task<QList<DraftSnapshot>> listTombstones() override { co_return QList<DraftSnapshot>{}; }
    QCoro::Task<void> clearTombstones(QString, QStringList) override { co_return; }

private:
    // Nothing is added to it, so watchAll stays silent and reports no change to the sync service.
    StreamController<QList<DraftSnapshot>> _changes;
};

class QuietDraftService final : public DraftSyncRemote {
public:
    // In units of 1024 x 1024 the three quota figures are about 12.3, 100 and 25.
    QCoro::Task<DraftStateInfo> state() override { co_return DraftStateInfo{3, DraftQuota{12'897'485, 104'857'600, 26'214'400}, 0}; }
    // An empty page, so a sync pass finds nothing to apply.
    QCoro::Task<DraftChangesPage> changes(QString, qint64, QString) override { co_return DraftChangesPage{}; }
    QCoro::Task<DraftPushResponse> push(QList<DraftPushItem>, QString) override { co_return DraftPushResponse{}; }
    QCoro::Task<DraftAttachmentMeta> ensureUploaded(qint64, QString, QString, QString) override
    {
        // With no drafts there is nothing to upload, so a call here shows a mistake in the setup.
        // The method contains no co_await or co_return and is therefore no coroutine: it throws at
        // the call itself, not when the task is awaited.
        throw std::runtime_error("no uploads here");
    }
    QCoro::Task<QString> ensureDownloaded(qint64, QString, QString, QString, qint64) override
    {
        // Throws at the call, just like the upload above.
        throw std::runtime_error("no downloads here");
    }
};

} // namespace

// Results are gathered with &=, so a picture that fails doesn't stop the next one, and true means
// that all three were saved.
bool saveAddonScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        // Signed in, the older own-key preference still on: the card offers the way back.
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        // Written before load() below, which is when the settings read their backend.
        prefs->setBool(AiChannelSettings::kPreferByokKey, true);
        AiChannelViewsContext context;
        context.channel = std::make_shared<AiChannelSettings>(prefs);
        context.channel->load();
        context.channel->noteRegistered(false);
        context.isSignedIn = [] { return true; };
        context.copy = [] { return AiChannelCopy(true); };
        QList<QWidget *> views{new SettingsSectionHeader(QStringLiteral("AI"))};
        // Called with nullptr; the view gets its parent when page() adds it to the layout.
        views << buildAiChannelCard(context)(nullptr);
        for (const ViewBuilder &extra : buildAiUsageExtras(context))
            views << extra(nullptr);
        // The copy shares the channel settings with the first context and differs only in the
        // sign-in answer, so the picture shows the signed-out notices below the signed-in card.
        AiChannelViewsContext signedOut = context;
        signedOut.isSignedIn = [] { return false; };
        for (const ViewBuilder &extra : buildAiNoticeExtras(signedOut))
            views << extra(nullptr);
        auto window = page(views, QSize(720, 520));
        settle(200);
        ok &= grabTo(window.get(), out + QStringLiteral("/addon-ai-card-%1.png").arg(suffix));
    }
    {
        const QString secret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
        // Declared first in this block and so destroyed last, after the service and the window
        // that send requests to it.
        FakeAddonService addon;
        addon.registerDevice(QStringLiteral("dev-1"), secret);
        // Sealed with the secret that is registered above and stored for the device below. All
        // three must be the same, or the service couldn't open the blob.
        const QString blob = FakeAddonService::sealPushBlob(
            "{\"v\":1,\"relayUrl\":\"https://relay.example\",\"instanceId\":\"i1\",\"deviceCode\":\"c1\"}", secret,
            AddonServiceConfig().pushKeyLabel);
        // The handler keeps its own copy of the blob. It goes into the JSON as it stands, so it
        // must not contain characters that need escaping.
        addon.signedRoute(QStringLiteral("/v1/push/config"),
                          [blob](const PeerRequest &) { return PeerReply::json("{\"blob\":\"" + blob.toUtf8() + "\"}"); });
        auto secrets = std::make_shared<MemorySecureStore>();
        // Same id as the one registered with the fake service, which looks up the key by it.
        syncWait(secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
        syncWait(secrets->write(DeviceIdentityStore::kSecretKey, secret));
        ManagedPushService::Options options;
        options.config.baseAddress = addon.baseUrl();
        options.config.trustedCertificates = {addon.certificatePem()};
        options.secrets = PlatformSecretStore(secrets);
        options.preferences = std::make_shared<MemoryPreferenceBackend>();
        auto service = std::make_shared<ManagedPushService>(std::move(options));
        // Passed to the panel by address, so it is declared before the window and outlives it.
        ReadyPushFacade facade;
        auto window = page({new ManagedPushPanel(&facade, {}, service)}, QSize(720, 760));
        // Longer than for the other pictures, since the configuration has to be fetched from the
        // fake service first.
        settle(1500);
        ok &= grabTo(window.get(), out + QStringLiteral("/addon-push-panel-%1.png").arg(suffix));
    }
    {
        // Draft sync on and idle after a sync, with the service's quota figures.
        QTemporaryDir dir;
        AppExtensionRegistry registry;
        // The store must be attached before the service starts, as the service reaches the drafts
        // through the registry.
        registry.attachDraftStore(std::make_shared<NoDrafts>());
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        // The order matters: the flag goes into the backend, the backend into the settings, and
        // load() then reads it. The service is started only after that.
        prefs->setBool(DraftSyncSettings::kEnabledKey, true);
        DraftSyncSettings::setBackend(prefs);
        syncWait(DraftSyncSettings::load());
        DraftSyncService::Options options;
        options.registry = &registry;
        const QString folder = dir.path();
        // Captures the path by value, so the factory and the coroutine inside it don't depend on a
        // local variable when they run later.
        options.makeStore = [folder] {
            return std::make_shared<DraftSyncStore>([folder]() -> QCoro::Task<QString> { co_return folder; });
        };
        options.makeRemote = [](std::shared_ptr<DraftSyncStore>) { return std::make_shared<QuietDraftService>(); };
        options.accountId = [] { return std::optional<QString>(QStringLiteral("acct-1")); };
        DraftSyncService service(std::move(options));
        // Waits for the start to finish, so the status read next is the one after it.
        syncWait(service.ensureStarted());
        DraftSyncStatus shown = service.status().value();
        // A fixed time, 7 May 2025 at 09:03, keeps the picture the same on each run. The status
        // was copied first, so its other fields keep the values the service gave them.
        shown.lastSuccess = QDateTime(QDate(2025, 5, 7), QTime(9, 3));
        // Published before the panel is built, so the panel shows this time from the start.
        service.status().set(shown);
        auto window = page({new SettingsSectionHeader(QStringLiteral("Draft sync")),
                            new DraftSyncPanel(service, DraftSyncCopy::english())},
                           QSize(720, 760));
        settle(300);
        ok &= grabTo(window.get(), out + QStringLiteral("/draft-sync-%1.png").arg(suffix));
        // The panel refers to the service, so the window goes first and the service is stopped
        // after it.
        window.reset();
        syncWait(service.stop());
        // The settings are static and would otherwise keep this block's backend, with sync
        // switched on, for later code.
        DraftSyncSettings::setBackend(nullptr);
    }
    return ok;
}
