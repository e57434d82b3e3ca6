#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class AppRouter;

// What a screen may ask of the router: the current location, whether it can go back, and
// "go" (replace the location), "push" (stack it) and "pop". The route table fills it from the
// router; tests record the calls.
struct ScreenNavigation {
    std::function<QString()> location;
    std::function<bool()> canPop;
    std::function<void(const QString &)> go;
    std::function<void(const QString &)> push;
    std::function<void()> pop;

    QString currentLocation() const { return location ? location() : QString(); }
    bool canGoBack() const { return canPop && canPop(); }
    void goTo(const QString &target) const
    {
        if (go)
            go(target);
    }
    void pushTo(const QString &target) const
    {
        if (push)
            push(target);
        else
            goTo(target);
    }
    void back() const
    {
        if (pop)
            pop();
    }
    // A query value of the current location ("" when absent).
    QString queryValue(const QString &key) const;
};

// The navigation of a screen shown by `router` (kept weakly: calls after the router is gone do
// nothing).
ScreenNavigation screenNavigationOf(AppRouter *router);
