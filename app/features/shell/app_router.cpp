/*
 * Keeps the navigation state: a root stack of pages, and one stack per branch shown through a
 * single shell page in the root. A location is first resolved through redirects, then go()
 * replaces stacks with the result and push() adds to them. The shell copies the location of its
 * branch's top page, so that copy is renewed after pushes and pops. The provider at the end wires
 * in start-up state, profiles and extension routes, and re-runs the redirects when the profile
 * signature changes.
 */
#include "features/shell/app_router.h"

#include "core/theme/instance_colors.h"
#include "extension/app_extension_registry.h"
#include "platform/async/errors.h"
#include "features/shell/routes.h"
#include "providers/bootstrap_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"

#include <QDebug>

AppRouter::AppRouter(RouteTree tree, RedirectSource source, double windowWidth, const QString &initialLocation,
                     QObject *parent)
    : QObject(parent), _tree(std::move(tree)), _source(std::move(source)), _windowWidth(windowWidth),
      _branches(kBranchCount)
{
    // The first location takes the same path as go(), so redirects apply to it too.
    applyGo(resolve(initialLocation));
}

bool AppRouter::panes() const
{
    return Breakpoints::panesOf(_windowWidth);
}

bool AppRouter::compact() const
{
    return Breakpoints::compactOf(_windowWidth);
}

QString AppRouter::initialLocationOf(int branch)
{
    switch (static_cast<RouteBranch>(branch)) {
    case RouteBranch::starred:
        return Routes::starred;
    case RouteBranch::settings:
        return Routes::settings;
    default:
        return Routes::mailAll;
    }
}

const RouteDef *AppRouter::routeOf(const RouteState &page) const
{
    const int index = _tree.indexOf(page.name);
    // Null for pages that are not in the tree, such as the shell and not-found pages made here.
    return index >= 0 ? &_tree.route(index) : nullptr;
}

std::optional<QString> AppRouter::redirectOf(const RouteMatch &match) const
{
    // Without a source the profiles count as loaded and empty, not as loading.
    RedirectContext context = _source ? _source() : RedirectContext{AsyncValue<QList<Profile>>::data({})};
    // The router's own width decides, whatever the source filled in.
    context.compact = compact();
    const RouteState &top = match.top();
    const auto profileId = top.params.contains(QStringLiteral("profileId"))
                               ? std::optional<QString>(top.params.value(QStringLiteral("profileId")))
                               : std::nullopt;
    // The first target wins: the general redirect, then the fold across breakpoints, then the
    // routes' own redirects from the start of the chain to its end.
    if (auto target = resolveRedirect(context, top.path, profileId))
        return target;
    if (auto folded = foldSelectionAcrossBreakpoints(panes(), match.location))
        return folded;
    for (int i = 0; i < match.chain.size(); ++i) {
        const RouteDef &route = _tree.route(match.chain.at(i));
        if (!route.redirect)
            continue;
        if (auto target = route.redirect(match.states.at(i), panes()))
            return target;
    }
    return std::nullopt;
}

AppRouter::Resolution AppRouter::resolve(const QString &location) const
{
    QString current = location;
    int redirects = 0;
    for (;;) {
        auto match = _tree.match(current);
        if (!match)
            return {std::nullopt, current};
        const auto target = redirectOf(*match);
        // A redirect to the same location counts as settled; following it would only use up the
        // limit.
        if (!target || *target == current)
            return {std::move(match), current};
        // With a limit of N, N redirects are followed and the next one gives up. The result keeps
        // the last location reached, which the not-found page then carries.
        if (++redirects > maxRedirects) {
            qDebug().noquote() << QStringLiteral("路由重定向超过 %1 次：%2").arg(maxRedirects).arg(location);
            return {std::nullopt, current};
        }
        current = *target;
    }
}

QList<RouteState> AppRouter::pagesOf(const RouteMatch &match) const
{
    QList<RouteState> pages;
    for (int i = 0; i < match.chain.size(); ++i)
        if (_tree.route(match.chain.at(i)).showsPage)
            pages.append(match.states.at(i));
    return pages;
}

RouteState AppRouter::notFound(const QString &location)
{
    RouteState state;
    state.name = notFoundPage;
    state.location = location;
    state.path = Location::parse(location).path;
    // The location is part of the key, so two unknown locations are different pages. The shell's
    // key is fixed instead, so it remains one page while its location changes.
    state.pageKey = notFoundPage + QLatin1Char(':') + location;
    return state;
}

RouteState AppRouter::shell(const QString &location)
{
    RouteState state;
    state.name = shellPage;
    state.location = location;
    state.path = Location::parse(location).path;
    state.pageKey = shellPage;
    return state;
}

void AppRouter::syncShellLocation()
{
    if (!_root.isEmpty() && _root.last().name == shellPage && !_branches.at(_branch).isEmpty())
        _root.last() = shell(_branches.at(_branch).last().location);
}

void AppRouter::applyGo(const Resolution &resolution)
{
    const QList<RouteState> pages = resolution.match ? pagesOf(*resolution.match) : QList<RouteState>();
    if (pages.isEmpty()) {
        // Only the root is replaced; the branch stacks stay, so goBranch() can return to them.
        _root = {notFound(resolution.location)};
    } else {
        const RouteBranch branch = _tree.route(resolution.match->chain.last()).branch;
        if (branch == RouteBranch::none) {
            _root = pages;
        } else {
            _branch = static_cast<int>(branch);
            // The target branch gets the whole page chain, while the other branches keep theirs.
            _branches[_branch] = pages;
            _root = {shell(resolution.location)};
        }
    }
    emit changed();
}

void AppRouter::go(const QString &location)
{
    applyGo(resolve(location));
}

void AppRouter::push(const QString &location)
{
    const Resolution resolution = resolve(location);
    const QList<RouteState> pages = resolution.match ? pagesOf(*resolution.match) : QList<RouteState>();
    if (pages.isEmpty()) {
        _root.append(notFound(resolution.location));
        emit changed();
        return;
    }
    const RouteBranch branch = _tree.route(resolution.match->chain.last()).branch;
    if (branch == RouteBranch::none) {
        // Only the top page of the match is added, not its parents, so one pop() undoes one push.
        _root.append(pages.last());
    } else if (!_root.isEmpty() && _root.last().name == shellPage) {
        _branch = static_cast<int>(branch);
        _branches[_branch].append(pages.last());
        syncShellLocation();
    } else {
        // A branch page cannot be stacked over a root page without the shell, so this acts like
        // go() and drops the root stack. applyGo() emits changed() itself, hence the early return.
        applyGo(resolution);
        return;
    }
    emit changed();
}

bool AppRouter::canPop() const
{
    if (_root.size() > 1)
        return true;
    return !_root.isEmpty() && _root.last().name == shellPage && _branches.at(_branch).size() > 1;
}

void AppRouter::pop()
{
    if (!canPop())
        return;
    // Root pages go first. With a root of [shell, X] and two pages in the branch, the first pop
    // removes X, the second the branch's top page, and then canPop() is false.
    if (_root.size() > 1) {
        _root.removeLast();
    } else {
        _branches[_branch].removeLast();
    }
    syncShellLocation();
    emit changed();
}

void AppRouter::goBranch(int branch)
{
    if (branch < 0 || branch >= kBranchCount)
        return;
    if (_branches.at(branch).isEmpty()) {
        go(initialLocationOf(branch));
        return;
    }
    const QString shown = _branches.at(branch).last().location;
    // Profiles or width may have changed since the branch was left, so its location is resolved
    // again. The stack is kept only if that location still leads to itself; otherwise the new
    // result replaces it.
    const Resolution resolution = resolve(shown);
    if (resolution.match && resolution.location == shown) {
        _branch = branch;
        _root = {shell(shown)};
        emit changed();
        return;
    }
    applyGo(resolution);
}

void AppRouter::refresh()
{
    ++_refreshes;
    const QString current = location();
    const Resolution resolution = resolve(current);
    // An unchanged location keeps the stacks as they are, so pushed pages survive a refresh.
    // refreshed() is emitted in both cases, changed() only after a redirect.
    if (resolution.location != current)
        applyGo(resolution);
    emit refreshed();
}

QString AppRouter::location() const
{
    if (_root.isEmpty())
        return QString();
    if (_root.last().name == shellPage && !_branches.at(_branch).isEmpty())
        return _branches.at(_branch).last().location;
    return _root.last().location;
}

QString AuthRefresh::signatureOf(const AsyncValue<QList<Profile>> &profiles)
{
    if (!profiles.hasValue())
        return QStringLiteral("<loading>");
    return SyncController::signatureOf(*profiles.valueOrNull());
}

void AuthRefresh::onProfiles(const AsyncValue<QList<Profile>> &profiles)
{
    const QString signature = signatureOf(profiles);
    // Updates that leave the signature alone stop here and do not re-run the redirects.
    if (signature == _signature)
        return;
    _signature = signature;
    emit changed();
}

const Provider<std::shared_ptr<AppRouter>> routerProvider{"routerProvider", [](Ref &ref) {
    const Ref reader = ref; // reads after the build record nothing
    auto source = [reader]() {
        RedirectContext context;
        try {
            const auto data = reader.read(bootstrapProvider);
            // Missing bootstrap data counts as success; only a recorded failure blocks the
            // profiles.
            context.startupSucceeded = !data || !data->failure;
            // A failed start-up pins every location to its page; the database is not touched.
            if (context.startupSucceeded)
                context.profiles = reader.read(profilesProvider);
        } catch (const StateError &) {
            // The scope has ended: stay wherever the router is.
            context.profiles = AsyncValue<QList<Profile>>::loading();
        }
        for (const auto &route : AppExtensionRegistry::instance().routes())
            context.extensionPaths << route.path;
        return context;
    };
    const auto &registry = AppExtensionRegistry::instance();
    auto router = std::make_shared<AppRouter>(RouteTree::application(registry.routes(), registry.mailBranchRoutes()),
                                              std::move(source));

    auto *auth = new AuthRefresh();
    // The object has no parent, so the scope's end deletes it, which also cuts its connection to
    // the router.
    ref.onDispose([auth] { delete auth; });
    const auto data = ref.read(bootstrapProvider);
    if (data && data->failure)
        return router; // a retry opens a new scope with a new router
    // The list as it stands now is the starting point, so the first value that arrives
    // (an empty list included) re-runs the redirects.
    auth->onProfiles(reader.read(profilesProvider));
    // A weak pointer, because a shared one held by the connection would keep the router alive for
    // as long as auth exists.
    QObject::connect(auth, &AuthRefresh::changed, router.get(), [weak = std::weak_ptr<AppRouter>(router)] {
        if (auto live = weak.lock())
            live->refresh();
    });
    ref.listen(profilesProvider, [auth](const AsyncValue<QList<Profile>> &profiles) { auth->onProfiles(profiles); });
    return router;
}};
