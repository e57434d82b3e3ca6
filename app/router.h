#pragma once

#include "features/shell/app_router.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

// The router's widgets: the root page stack (full-window routes, the shell as one page, the
// not-found page) and the shell's three branch stacks, kept alive side by side in a
// QStackedWidget; only the current branch is shown. Every page of a stack stays built while
// it is in the stack, so going back shows it as it was left.
//
// Pages come from the route page table (app/ui/route_pages.cpp): one builder per route name.
// A page whose location changes while its page key stays (a list whose "sel" changes) is kept
// when it implements RoutedPage, and rebuilt otherwise.

// Implemented by pages that take a new location in place instead of being rebuilt.
class RoutedPage {
public:
    virtual ~RoutedPage() = default;
    virtual void setRouteState(const RouteState &state) = 0;
};

class RouterView;

// Builds the page of one route. `view` gives the router (for navigation) and the layout flags.
using RoutePageBuilder = std::function<QWidget *(const RouteState &state, RouterView *view)>;
// Builds the shell page around the branch stacks (`branches` becomes the shell's child).
using ShellPageBuilder = std::function<QWidget *(QWidget *branches, RouterView *view)>;

class RouterView : public QWidget {
    Q_OBJECT
public:
    explicit RouterView(std::shared_ptr<AppRouter> router, QWidget *parent = nullptr);
    ~RouterView() override;

    AppRouter *router() const { return _router.get(); }
    // The router of the view a widget sits in, or null outside one.
    static AppRouter *routerOf(const QWidget *widget);
    // Whether the page a widget sits in has list and detail side by side, or none outside a
    // view. A window lays out its children before the view hears of its new size, so a page
    // asking in the middle of a resize brings the router's width up to the window's first.
    static std::optional<bool> panesOf(const QWidget *widget);

    // The page widget shown now (the top page of the root stack or of the current branch).
    QWidget *currentPage() const;
    QWidget *shellPage() const { return _shell; }
    QStackedWidget *branchStacks() const { return _branchStack; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Slot {
        RouteState state;
        QPointer<QWidget> widget;
    };
    void sync();
    void syncStack(QStackedWidget *stack, QList<Slot> &entries, const QList<RouteState> &pages);
    QWidget *buildPage(const RouteState &state);
    QWidget *buildPageWidget(const RouteState &state);
    void watchWindow();
    void onWindowResized();

    std::shared_ptr<AppRouter> _router;
    QStackedWidget *_rootStack = nullptr;
    QStackedWidget *_branchStack = nullptr;
    QList<QStackedWidget *> _branches;
    QWidget *_shell = nullptr;
    QList<Slot> _rootSlots;
    QList<QList<Slot>> _branchSlots;
    QPointer<QWidget> _window;
    // The breakpoint watcher: whether the last layout seen was the pane layout.
    bool _lastPanes = false;
    bool _refreshPosted = false;
};

// The page of a location that matches no route (or whose redirects never settle).
class NotFoundScreen : public QWidget {
    Q_OBJECT
public:
    NotFoundScreen(const QString &location, RouterView *view);
    QString message() const;

private:
    QString _message;
};

// The route page table, built from app/ui/route_pages.cpp.
struct RoutePageEntry {
    QString routeName;
    RoutePageBuilder build;
};
const QList<RoutePageEntry> &routePageTable();
ShellPageBuilder shellPageBuilder();
