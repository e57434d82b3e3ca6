// The router's widgets: the not-found page, the page stacks kept alive, and the redirects
// re-run when the window crosses the pane breakpoint.
#include "router.h"
#include "ui/extension_navigation_host.h"

#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/state/await_value.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/profile_providers.h"

#include "navigation/profile_fixtures.h"
#include "search/search_index.h"
#include "search/search_service.h"
#include "search/ui/search_screen.h"
#include "support/lettra_test_main.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

std::shared_ptr<AppRouter> makeRouter(double width, const QString &start)
{
    return std::make_shared<AppRouter>(
        RouteTree::application({}, {}),
        [] { return RedirectContext{AsyncValue<QList<Profile>>::data({signedInProfile(QStringLiteral("p1"))})}; }, width,
        start);
}

} // namespace

class TestRouterUi : public QObject {
    Q_OBJECT

private slots:
    void theApplicationRouterFollowsTheProfileList()
    {
        QTemporaryDir dir;
        auto data = std::make_shared<BootstrapData>();
        auto signal = std::make_shared<SettingsChangeSignal>();
        data->database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        auto secure = std::make_shared<MemorySecureStore>();
        data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
        data->prefsStore = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
        ProviderScope scope({bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data))});

        auto router = scope.read(routerProvider);
        QCOMPARE(router->location(), QStringLiteral("/mail/all")); // the list is still loading
        // The first value, an empty list, re-runs the redirects: a new user lands in the settings.
        syncWait(awaitValue(scope, profilesProvider));
        scope.flush();
        QCOMPARE(router->location(), QStringLiteral("/settings"));

        // A profile that is not signed in yet: its sign-in page.
        Profile p = signedInProfile(QStringLiteral("p1"));
        p.userId = 0;
        auto write = data->database->profileDao().upsertProfile(p);
        syncWait(std::move(write));
        QTRY_COMPARE((scope.flush(), router->location()), QStringLiteral("/login/p1"));
    }

    void unknownLocationShowsTheNotFoundPage()
    {
        RouterView view(makeRouter(1280, QStringLiteral("/nowhere?x=1")));
        auto *page = qobject_cast<NotFoundScreen *>(view.currentPage());
        QVERIFY(page);
        QCOMPARE(page->message(), QStringLiteral("无法打开：/nowhere?x=1"));
        auto *back = page->findChild<QPushButton *>(QStringLiteral("notFound.back"));
        QVERIFY(back);
        QCOMPARE(back->text(), QStringLiteral("回到收件箱"));
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(view.router()->location(), QStringLiteral("/mail/all"));
        QCOMPARE(view.currentPage()->objectName(), QStringLiteral("mailListScreen"));
    }

    void pagesStayAliveInTheirStacks()
    {
        RouterView view(makeRouter(1280, QStringLiteral("/mail/p1")));
        QPointer<QWidget> list = view.currentPage();
        QVERIFY(list);
        // A new selection keeps the same list page.
        view.router()->go(QStringLiteral("/mail/p1?sel=42"));
        QCOMPARE(view.currentPage(), list.data());
        // Another branch and back: the mail branch's page is the one left.
        view.router()->go(QStringLiteral("/starred"));
        QCOMPARE(view.branchStacks()->currentIndex(), 1);
        QCOMPARE(view.currentPage()->objectName(), QStringLiteral("starredScreen"));
        view.router()->goBranch(0);
        QCOMPARE(view.currentPage(), list.data());
        // A full-window page covers the shell; popping it shows the shell again.
        view.router()->push(QStringLiteral("/sync"));
        QCOMPARE(view.currentPage()->objectName(), QStringLiteral("syncStatusScreen"));
        view.router()->pop();
        QCOMPARE(view.currentPage(), list.data());
        // A compose page is kept while only "from" changes, replaced otherwise.
        view.router()->go(QStringLiteral("/compose?draft=5&from=%2Fmail%2Fall"));
        QPointer<QWidget> compose = view.currentPage();
        view.router()->go(QStringLiteral("/compose?draft=5&from=%2Fstarred"));
        QCOMPARE(view.currentPage(), compose.data());
        view.router()->go(QStringLiteral("/compose?draft=6"));
        QVERIFY(view.currentPage() != compose.data());
    }

    // The add-on's "/search" in the mail branch: pushed over the list, a hit pushes its mail on
    // the router found from the screen (as the application's navigator does), back returns.
    void searchRouteOpensAndItsHitsNavigate()
    {
        QTemporaryDir dir;
        tavrin::SearchService::Options options;
        options.openIndex = [&dir]() -> QCoro::Task<std::shared_ptr<tavrin::SearchIndex>> {
            co_return tavrin::SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
        };
        tavrin::SearchService::configureInstance(std::move(options));
        auto router = std::make_shared<AppRouter>(
            RouteTree::application({}, tavrin::searchRoutes()),
            [] { return RedirectContext{AsyncValue<QList<Profile>>::data({signedInProfile(QStringLiteral("p1"))})}; },
            900, QStringLiteral("/mail/p1"));
        RouterView view(router);
        view.resize(900, 700);
        view.show();
        router->push(QStringLiteral("/search"));
        auto *screen = qobject_cast<tavrin::SearchScreen *>(view.currentPage());
        QVERIFY(screen);
        QCOMPARE(RouterView::routerOf(screen), router.get());
        RouterView::routerOf(screen)->push(QStringLiteral("/mail/p1/42?folder=send"));
        QCOMPARE(router->location(), QStringLiteral("/mail/p1/42?folder=send"));
        router->pop();
        QCOMPARE(view.currentPage(), screen);
        router->pop();
        QCOMPARE(router->location(), QStringLiteral("/mail/p1"));
    }

    // A location pushed from an extension's view goes on the router of the screen the view is
    // on; the push completes once that page is closed. Outside a router nothing is pushed.
    void extensionPushWaitsForThePage()
    {
        RouterView view(makeRouter(1280, QStringLiteral("/mail/p1")));
        auto *inside = new QWidget(view.currentPage());
        auto done = std::make_shared<std::optional<bool>>();
        startDetached([](QWidget *from, std::shared_ptr<std::optional<bool>> result) -> QCoro::Task<void> {
            auto pushing = pushFromExtension(from, QStringLiteral("/sync"));
            *result = co_await std::move(pushing);
        }(inside, done));
        QCOMPARE(view.currentPage()->objectName(), QStringLiteral("syncStatusScreen"));
        QTest::qWait(10);
        QVERIFY(!done->has_value());
        view.router()->pop();
        QTRY_COMPARE(*done, std::optional<bool>(true));
        QWidget outside;
        QCOMPARE(syncWait(pushFromExtension(&outside, QStringLiteral("/sync"))), false);
    }

    void growingPastTheBreakpointFoldsTheDetailOnce()
    {
        QWidget window;
        window.resize(900, 700);
        auto router = makeRouter(900, QStringLiteral("/mail/p1/42"));
        auto *view = new RouterView(router, &window);
        view->resize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(router->location(), QStringLiteral("/mail/p1/42"));
        QCOMPARE(router->refreshes(), 0);

        QSignalSpy refreshed(router.get(), &AppRouter::refreshed);
        window.resize(1100, 700);
        QTRY_COMPARE(refreshed.size(), 1);
        QCOMPARE(router->location(), QStringLiteral("/mail/p1?sel=42"));
        QCOMPARE(view->currentPage()->objectName(), QStringLiteral("mailListScreen"));
        // Within the pane layout a resize runs nothing.
        window.resize(1300, 700);
        QCoreApplication::processEvents();
        QCOMPARE(router->refreshes(), 1);
    }
};

LETTRA_TEST_MAIN(tst_router_ui, TestRouterUi)
#include "tst_router_ui.moc"
