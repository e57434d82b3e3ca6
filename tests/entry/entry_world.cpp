/*
 * Builds a client start for screen tests and takes it down again in a fixed order. The constructor
 * seeds and starts the fake server, then puts a shared BootstrapData and the fake clock behind the
 * scope's providers, so what a test later changes in data still reaches the screens. Tests then
 * store profiles as needed, hand navigation() to a screen and host that screen in a window
 * attached to the scope.
 */
#include "entry_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "extension/ui/kit/message_bar.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "instance/sync_scheduler.h"

#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

EntryWorld::EntryWorld(int demoMails)
{
    demo = seedDemoInstance(server.orvale(), demoMails);
    if (!server.start())
        qFatal("the fake orvale server did not start");
    data = std::make_shared<BootstrapData>();
    auto signal = std::make_shared<SettingsChangeSignal>();
    data->database = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("orvale.sqlite")));
    secure = std::make_shared<MemorySecureStore>();
    auto failing = std::make_shared<FailingSecureStore>();
    // The choice is made when the token store asks, not here, so a test can set secureFails after
    // the world is built.
    data->tokenStore = std::make_shared<TokenStore>(signal, [this, failing]() -> std::shared_ptr<SecureStore> {
        if (secureFails)
            return failing;
        return secure;
    });
    data->prefsStore = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
    scope = std::make_unique<ProviderScope>(std::vector<Override>{
        bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
        bootstrapRetryProvider.overrideWithValue(std::function<void()>([this] { ++retries; })),
        syncClockProvider.overrideWithValue(static_cast<Clock *>(&clock))});
}

EntryWorld::~EntryWorld()
{
    // A sync pass in flight goes on reading this world's clock and server after the scope has
    // let go of its engine: it ends before they do.
    try {
        if (scope && scope->contains(syncSchedulerProvider)) {
            const auto scheduler = scope->read(syncSchedulerProvider);
            if (!QTest::qWaitFor([&] { return !scheduler->isPassRunning() && !scheduler->isFlushing(); }, 20000))
                qWarning("EntryWorld: a sync pass was still running after 20 s; tearing down anyway");
        }
    } catch (...) {
    }
    // Both are reset by hand because members die in reverse order of declaration: left alone, the
    // server and the temporary folder would be gone before the scope. The window goes first, as it
    // is attached to the scope.
    _window.reset();
    scope.reset();
}

ScreenNavigation EntryWorld::navigation()
{
    ScreenNavigation nav;
    nav.location = [this] { return location; };
    nav.canPop = [this] { return canPop; };
    nav.go = [this](const QString &target) {
        visited.append(target);
        location = target;
    };
    // A push is recorded like a go and moves location too; a pop leaves location as it is.
    nav.push = nav.go;
    nav.pop = [this] { visited.append(QStringLiteral("<pop>")); };
    return nav;
}

Profile EntryWorld::store(Profile profile)
{
    syncWait(data->database->profileDao().upsertProfile(profile), 20000);
    // Up to 2000 rounds of 10 ms, about 20 s. qWait runs the event loop, and the flush before the
    // read lets the provider catch up with the database.
    for (int i = 0; i < 2000 && !(scope->flush(), scope->read(profileByIdProvider(profile.id)).has_value()); ++i)
        QTest::qWait(10);
    if (!scope->read(profileByIdProvider(profile.id)))
        qFatal("the stored profile did not reach the profile list");
    return profile;
}

Profile EntryWorld::demoProfile(bool signedIn)
{
    Profile p;
    p.id = QStringLiteral("p1");
    p.baseUrl = server.apiBase();
    p.name = QStringLiteral("Demo");
    if (signedIn) {
        p.email = demo.email;
        p.userId = demo.userId;
    }
    return p;
}

QWidget *EntryWorld::host(QWidget *screen, QSize size)
{
    _window = std::make_unique<QWidget>();
    scope->attachTo(_window.get());
    setActiveLanguage(_window.get(), QStringLiteral("zh"));
    auto *layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window the parent of the screen, so tests do not delete it; a second
    // host() call destroys the earlier window together with its screen.
    layout->addWidget(screen);
    MessageArea::install(_window.get(), clock);
    _window->resize(size);
    _window->show();
    QCoreApplication::processEvents();
    return _window.get();
}
