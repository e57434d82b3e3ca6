#pragma once

#include "extension/view_builder.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// The route tree: which locations exist, which shell branch each lives in, and the redirects
// of single routes. Pure data and matching; the page stacks are AppRouter's, the widgets the
// router view's.

// The shell's branches in their order; full-window routes have none.
enum class RouteBranch { none = -1, mail = 0, starred = 1, settings = 2 };
inline constexpr int kBranchCount = 3;

// One matched route as a page sees it.
struct RouteState {
    QString name;                  // route name ("mail", "mailDetail", …; "extension:<path>")
    QString location;              // path and query of this page
    QString path;                  // path only
    QMap<QString, QString> params; // ":name" path parameters
    QString pageKey;               // pages with equal keys in one stack are the same page

    bool operator==(const RouteState &) const = default;
};

// One route of the tree. `path` is the full pattern ("/mail/:profileId/:emailId").
struct RouteDef {
    QString name;
    QString path;
    RouteBranch branch = RouteBranch::none;
    int parent = -1;       // index of the enclosing route in the tree, -1 at top level
    bool showsPage = true; // false for routes that only redirect
    // The route's own redirect (after the top-level one); none means stay.
    std::function<std::optional<QString>(const RouteState &state, bool panes)> redirect;
    // Set for routes an extension contributes; others are built by the router view's page table.
    std::function<QWidget *(const QVariantMap &params, QWidget *parent)> extensionBuilder;
};

// A location matched against the tree: the chain of routes from the top level down to the
// matched one, each with its own state.
struct RouteMatch {
    QString location;
    QList<int> chain;         // route indices, outermost first
    QList<RouteState> states; // one per chain entry
    const RouteState &top() const { return states.last(); }
};

class RouteTree {
public:
    // The application's routes, with the extensions' top-level routes appended at the end and
    // their mail-branch routes after the mail branch's own.
    static RouteTree application(const QList<ExtensionRoute> &topLevel, const QList<ExtensionRoute> &mailBranch);

    int add(RouteDef route);
    const RouteDef &route(int index) const { return _routes.at(index); }
    const QList<RouteDef> &routes() const { return _routes; }
    int indexOf(const QString &name) const;

    // The first route, in declaration order, whose pattern matches the location's path
    // segment for segment (":name" matches any one segment); none when nothing matches.
    std::optional<RouteMatch> match(const QString &location) const;

private:
    QList<RouteDef> _routes;
};
