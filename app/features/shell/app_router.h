#pragma once

#include "features/shell/redirects.h"
#include "features/shell/route_tree.h"
#include "platform/state/provider.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The application's router without its widgets: the current location, the root page stack of
// full-window routes (the shell counts as one page there) and the three branch stacks of the
// shell, kept side by side. Every navigation and every refresh runs the redirects first: the
// top-level rules (`resolveRedirect`, then the fold), then the matched routes' own. A location
// that matches no route, or a redirect chain longer than five, shows the not-found page.
//
// Screens navigate with go (replace the location), push (stack it over the current page) and
// pop; the router view (app/router.h) turns the stacks into pages.
class AppRouter : public QObject {
    Q_OBJECT
public:
    // What the redirects read each time they run: start-up result, profile list, extension paths.
    using RedirectSource = std::function<RedirectContext()>;

    static inline const QString shellPage = QStringLiteral("shell");
    static inline const QString notFoundPage = QStringLiteral("notFound");
    static constexpr int maxRedirects = 5;

    AppRouter(RouteTree tree, RedirectSource source, double windowWidth = 1280,
              const QString &initialLocation = QStringLiteral("/mail/all"), QObject *parent = nullptr);

    const RouteTree &tree() const { return _tree; }

    // The window's logical width, which decides the compact flag and the pane layout of the
    // next redirect run; it changes nothing by itself (see refresh()).
    void setWindowWidth(double width) { _windowWidth = width; }
    double windowWidth() const { return _windowWidth; }
    bool panes() const;
    bool compact() const;

    void go(const QString &location);
    // Stacks the location on the current page stack: a shell route on its branch's stack while
    // the shell is shown, a full-window route on the root stack. A shell route while a
    // full-window page is shown is a go.
    void push(const QString &location);
    // Removes the top page: the top full-window page, else the top page of the current branch.
    void pop();
    bool canPop() const;
    // Shows a branch of the shell with its pages as they were left (its first location when it
    // was never shown); the redirects run on that location.
    void goBranch(int branch);
    // Runs the redirects on the current location again (sign-in changes, breakpoint crossing).
    void refresh();

    // The location shown: the top page of the root stack, or of the current branch.
    QString location() const;
    // Root pages; the shell is one entry named `shellPage`, the not-found page `notFoundPage`
    // (its location the one that could not be opened).
    const QList<RouteState> &rootStack() const { return _root; }
    int currentBranch() const { return _branch; }
    const QList<RouteState> &branchStack(int branch) const { return _branches.at(branch); }
    // Route definition of a page, or null for the shell and the not-found page.
    const RouteDef *routeOf(const RouteState &page) const;
    // How often refresh() ran (redirects re-run without a navigation).
    int refreshes() const { return _refreshes; }

    static QString initialLocationOf(int branch);

signals:
    // The stacks or the location changed.
    void changed();
    // A refresh ran (after changed(), when it moved anywhere).
    void refreshed();

private:
    struct Resolution {
        std::optional<RouteMatch> match; // none: not found
        QString location;
    };
    Resolution resolve(const QString &location) const;
    std::optional<QString> redirectOf(const RouteMatch &match) const;
    void applyGo(const Resolution &resolution);
    QList<RouteState> pagesOf(const RouteMatch &match) const;
    static RouteState notFound(const QString &location);
    static RouteState shell(const QString &location);
    void syncShellLocation();

    RouteTree _tree;
    RedirectSource _source;
    double _windowWidth;
    QList<RouteState> _root;
    QList<QList<RouteState>> _branches;
    int _branch = 0;
    int _refreshes = 0;
};

// The router of the application scope: built with the scope's route tree (extensions' routes
// included, fixed at creation), reading the start-up result and the profile list without
// subscribing, and refreshed by the profile list's sign-in signature (AuthRefresh). Disposed
// with the scope.
extern const Provider<std::shared_ptr<AppRouter>> routerProvider;

// Notifies when the profile list's signature changes: for each value of the list, the
// profiles' "id:userId:needsLogin:baseUrl" joined with "|", or "<loading>" while the list has
// no value. The router refreshes on each notification.
class AuthRefresh : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static QString signatureOf(const AsyncValue<QList<Profile>> &profiles);
    // Records the list's signature; emits changed() when it differs from the last one (the
    // empty text at first).
    void onProfiles(const AsyncValue<QList<Profile>> &profiles);

signals:
    void changed();

private:
    QString _signature;
};
