#include "main.h"

#include "bootstrap/bootstrap.h"
#include "bootstrap/bootstrap_data.h"
#include "bootstrap/core_services.h"
#include "core/db/app_database.h"
#include "core/db/core_draft_store.h"
#include "core/db/core_mail_store.h"
#include "core/db/daos/local_dao.h"
#include "core/diagnostics/crash_log.h"
#include "core/roaming/profile_dao_roam_store.h"
#include "core/startup/first_screen.h"
#include "core/storage/prefs_store.h"
#include "core/storage/secure_storage.h"
#include "core/theme/ui/app_theme_controller.h"
#include "features/startup/ui/bootstrap_gate.h"

#include "extension/app_extension_registry.h"
#include "platform_secret_store.h"
#include "search/search_service.h"
#include "tavrin_mail_pro.h"
#include "account/ui/account_page.h"
#include "ui/addon_views.h"
#include "platform/channel/links_channel.h"
#include "ui/extension_navigation_host.h"
#include "platform/async/task.h"
#include "platform/ui/engine_view.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

// How long a normal quit waits for the extensions' last work (a draft-sync flush).
constexpr int kQuitWaitMs = 5000;

struct QuitWait {
    QEventLoop loop;
    bool done = false;
};

// Runs when the event loop has ended: the extensions get a few seconds to hand their last
// changes to their services; the process ends after that whatever they did.
void finishExtensionsBeforeQuit()
{
    auto wait = std::make_shared<QuitWait>();
    startDetached([](std::shared_ptr<QuitWait> state) -> QCoro::Task<void> {
        try {
            auto quitting = AppExtensionRegistry::instance().notifyQuitting();
            co_await quitting;
        } catch (...) {
        }
        state->done = true;
        state->loop.quit();
    }(wait));
    if (wait->done)
        return;
    QTimer::singleShot(kQuitWaitMs, &wait->loop, &QEventLoop::quit);
    wait->loop.exec();
}

} // namespace

void appMain(EngineView *engine, AppMainOptions startOptions)
{
    // Uncaught errors from here on land in the crash log; the file is found afterwards.
    CrashLog::install();
    // The app theme, following the system's brightness, for everything drawn from here on.
    AppThemeController::instance();
    CrashLog::attachStorage();

    // The add-on shares the application's secure store and preference file.
    tavrin::PlatformSecretStore::setResolver(resolveSecureStorage);
    auto &registry = AppExtensionRegistry::instance();
    // Failures of the search indexer's event handling land in the crash log too.
    tavrin::SearchService::Options search = startOptions.search.value_or(tavrin::SearchService::Options());
    if (!search.onUncaught)
        search.onUncaught = &CrashLog::recordUncaught;
    // The index's catch-up waits until the first screen is drawn.
    if (!search.startAfter)
        search.startAfter = [] { return FirstScreen::drawn(); };
    FirstScreen::armFallback();
    tavrin::SearchService::configureInstance(std::move(search));
    const auto addonConfig = tavrin::AddonServiceConfig::fromEnvironment();
    const auto preferences = PrefsStore::loadDefaultBackend();
    const auto addon = std::make_shared<tavrin::TavrinMailPro>(addonConfig, preferences, tavrin::AddonServices{},
                                                               tavrin::addonViews(addonConfig, preferences));
    registry.registerAll({addon});
    tavrin::AccountPanelContext::defaults().resumed = addon->resumed();
    tavrin::AccountPanelContext::defaults().aiChannel = addon->aiChannelContext();
    // Extension screens navigate on the router of the window they are shown in.
    registry.attachNavigator(&pushFromExtension);
    registry.bootstrapAll(&CrashLog::recordUncaught);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &finishExtensionsBeforeQuit);

    // Links from the host (a later start hands its link over) and from this start's command line
    // reach the add-on's link stream; the link host routes them.
    const std::weak_ptr<tavrin::TavrinMailPro> weakAddon = addon;
    serveLinksChannel(engine->messenger(), [weakAddon](const QUrl &uri) {
        if (const auto target = weakAddon.lock())
            target->deliverExternalUri(uri);
    });
    if (const QString link = linkFromArguments(engine->arguments()); !link.isEmpty())
        addon->deliverExternalUri(QUrl(link, QUrl::StrictMode));

    BootstrapGate::Options options;
    options.bootstrap = [] {
        BootstrapOptions run;
        // Compose-page marks whose draft is gone are dropped at every start.
        run.afterOpen = [](std::shared_ptr<AppDatabase> database) -> QCoro::Task<void> {
            co_await database->localDao().pruneComposePages();
        };
        return bootstrap(std::move(run));
    };
    options.attachServices = [](const BootstrapData &data) {
        CoreServiceFactories factories;
        factories.mailStore = [](std::shared_ptr<AppDatabase> database) -> std::shared_ptr<MailStore> {
            // The store reads through the database it is given; keep that database alive with it.
            return std::shared_ptr<MailStore>(new CoreMailStore(*database), [database](MailStore *store) { delete store; });
        };
        factories.roamProfiles = [](std::shared_ptr<AppDatabase> database) {
            return std::make_shared<ProfileDaoRoamStore>(std::move(database));
        };
        factories.draftStore = [](std::shared_ptr<AppDatabase> database) {
            return std::make_shared<CoreDraftStore>(std::move(database));
        };
        attachCoreServices(data, AppExtensionRegistry::instance(), factories);
    };
    options.engine = engine;
    options.scopeOverrides = std::move(startOptions.scopeOverrides);
    engine->setRootView(new BootstrapGate(std::move(options)));
}
