/*
 * Builds the table of routes and matches locations against it. Parents are indices into the same
 * list, so a route is added before its children and the list only grows. Matching takes the first
 * pattern that fits, then walks the parent links upwards to produce the pages from the outermost
 * list down to the matched one, each with its own path, parameters and key. Declaration order is
 * therefore part of the behaviour.
 */
#include "features/shell/route_tree.h"

#include "features/shell/redirects.h"
#include "features/shell/routes.h"

namespace {

QStringList patternSegments(const QString &pattern)
{
    return pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

std::optional<QString> toSettings(const RouteState &, bool)
{
    return Routes::settings;
}

// Adapts the fold to the signature of a route's own redirect; it needs the full location, because
// the selection and filters sit in the query.
std::optional<QString> foldRedirect(const RouteState &state, bool panes)
{
    return foldSelectionAcrossBreakpoints(panes, state.location);
}

} // namespace

// The returned index serves as the parent of later routes and stays valid because routes are only
// appended.
int RouteTree::add(RouteDef route)
{
    _routes.append(std::move(route));
    return int(_routes.size() - 1);
}

// Returns the first route of that name, or -1, which must not be passed to route().
int RouteTree::indexOf(const QString &name) const
{
    for (int i = 0; i < _routes.size(); ++i)
        if (_routes.at(i).name == name)
            return i;
    return -1;
}

// Routes that share a shape are decided by their order here, so moving a line can change which
// page opens.
RouteTree RouteTree::application(const QList<ExtensionRoute> &topLevel, const QList<ExtensionRoute> &mailBranch)
{
    using B = RouteBranch;
    RouteTree tree;
    tree.add({QStringLiteral("startupFailure"), Routes::startupFailure, B::none});
    tree.add({QStringLiteral("setup"), Routes::setup, B::none, -1, false, toSettings});
    tree.add({QStringLiteral("login"), QStringLiteral("/login/:profileId"), B::none});
    tree.add({QStringLiteral("syncStatus"), Routes::syncStatus, B::none});

    tree.add({QStringLiteral("home"), Routes::home, B::mail});
    // The index is kept so that the detail names the list as its parent; opening "/mail/p1/42"
    // then yields the list page with the detail above it.
    const int mail = tree.add({QStringLiteral("mail"), QStringLiteral("/mail/:profileId"), B::mail});
    tree.add({QStringLiteral("mailDetail"), QStringLiteral("/mail/:profileId/:emailId"), B::mail, mail, true, foldRedirect});
    const int outbox = tree.add({QStringLiteral("outbox"), Routes::outbox, B::mail});
    tree.add({QStringLiteral("outboxEntry"), QStringLiteral("/outbox/:entryId"), B::mail, outbox});
    tree.add({QStringLiteral("drafts"), Routes::drafts, B::mail});
    tree.add({QStringLiteral("compose"), Routes::compose, B::mail});
    tree.add({QStringLiteral("attachmentCache"), Routes::attachmentCache, B::mail});
    // Coming after the built-in mail routes, an extension path such as "/mail/report" would be
    // taken by "/mail/:profileId" first. An extension path needs a shape that no earlier pattern
    // accepts.
    for (const auto &route : mailBranch)
        tree.add({QStringLiteral("extension:") + route.path, route.path, B::mail, -1, true, {}, route.builder});

    const int starred = tree.add({QStringLiteral("starred"), Routes::starred, B::starred});
    tree.add({QStringLiteral("starredDetail"), QStringLiteral("/starred/:emailId"), B::starred, starred, true,
              foldRedirect});

    const int settings = tree.add({QStringLiteral("settings"), Routes::settings, B::settings});
    // The settings sub-pages exist as locations but show no page of their own: their redirect
    // leads to the settings route.
    tree.add({QStringLiteral("diagnostics"), QStringLiteral("/settings/diagnostics"), B::settings, settings, false,
              toSettings});
    tree.add({QStringLiteral("aiSettings"), QStringLiteral("/settings/ai"), B::settings, settings, false, toSettings});
    const int push = tree.add({QStringLiteral("pushSettings"), QStringLiteral("/settings/push"), B::settings, settings,
                               false, toSettings});
    tree.add({QStringLiteral("pushSetupGuide"), QStringLiteral("/settings/push/guide"), B::settings, push, false,
              toSettings});
    tree.add({QStringLiteral("addInstance"), QStringLiteral("/settings/add-instance"), B::settings, settings, false,
              toSettings});

    // Appended last, so a built-in route wins over an extension's route for the same path.
    for (const auto &route : topLevel)
        tree.add({QStringLiteral("extension:") + route.path, route.path, B::none, -1, true, {}, route.builder});
    return tree;
}

std::optional<RouteMatch> RouteTree::match(const QString &location) const
{
    const Location parsed = Location::parse(location);
    const QStringList segments = parsed.segments();
    // Every page of the chain keeps the query as written.
    QString query = location.left(location.indexOf(QLatin1Char('#')));
    // The query is cut from the raw text, question mark included, so its encoding stays as
    // written: "/mail/p1/42?sel=1#top" gives "?sel=1". The fragment was dropped first, and without
    // a "#" the whole text is kept.
    query = query.indexOf(QLatin1Char('?')) >= 0 ? query.mid(query.indexOf(QLatin1Char('?'))) : QString();

    for (int i = 0; i < _routes.size(); ++i) {
        const QStringList pattern = patternSegments(_routes.at(i).path);
        // Segment counts must agree, so a pattern never matches a longer location by prefix. A
        // pattern without segments is skipped, which means "/" matches nothing.
        if (pattern.size() != segments.size() || pattern.isEmpty())
            continue;
        // Created anew for each route, so values gathered before a mismatch do not leak into the
        // next attempt.
        QMap<QString, QString> params;
        bool matches = true;
        for (qsizetype s = 0; s < pattern.size() && matches; ++s) {
            if (pattern.at(s).startsWith(QLatin1Char(':')))
                params.insert(pattern.at(s).mid(1), segments.at(s));
            else
                matches = pattern.at(s) == segments.at(s);
        }
        if (!matches)
            continue;

        RouteMatch result;
        result.location = location;
        // Prepending while climbing puts the top-level route first and the matched one last, as
        // RouteMatch::top() expects.
        for (int at = i; at >= 0; at = _routes.at(at).parent)
            result.chain.prepend(at);
        // Each page gets its own path filled from the shared parameters: for "/mail/p1/42" the
        // states are "/mail/p1" and "/mail/p1/42".
        for (int index : result.chain) {
            const RouteDef &route = _routes.at(index);
            RouteState state;
            state.name = route.name;
            QStringList path;
            for (const auto &segment : patternSegments(route.path))
                path << (segment.startsWith(QLatin1Char(':')) ? params.value(segment.mid(1)) : segment);
            state.path = QLatin1Char('/') + path.join(QLatin1Char('/'));
            state.location = state.path + query;
            // A parent receives only the parameters its own pattern names, so the list above has
            // "profileId" but no "emailId".
            for (auto it = params.cbegin(); it != params.cend(); ++it)
                if (route.path.contains(QLatin1Char(':') + it.key()))
                    state.params.insert(it.key(), it.value());
            // The key leaves out the query, so a changed filter or selection stays on the same
            // page. Compose keeps its subject in the query, so its path alone could not tell two
            // drafts apart.
            state.pageKey = route.name == QLatin1String("compose") ? composeArgsOf(state.location).pageIdentity
                                                                   : state.path;
            result.states.append(state);
        }
        return result;
    }
    return std::nullopt;
}
