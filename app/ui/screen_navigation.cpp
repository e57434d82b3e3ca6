/*
 * Wraps a router in callbacks that each hold a QPointer to it, so a screen may keep them longer
 * than the router lives: location then reads empty and canPop false.
 */
#include "ui/screen_navigation.h"

#include "features/shell/app_router.h"

#include <QPointer>
#include <QUrlQuery>

QString ScreenNavigation::queryValue(const QString &key) const
{
    // FullyDecoded turns percent escapes back into characters, so a%20b is returned as "a b".
    return QUrlQuery(QUrl(currentLocation())).queryItemValue(key, QUrl::FullyDecoded);
}

ScreenNavigation screenNavigationOf(AppRouter *router)
{
    const QPointer<AppRouter> r(router);
    ScreenNavigation nav;
    nav.location = [r] { return r ? r->location() : QString(); };
    nav.canPop = [r] { return r && r->canPop(); };
    nav.go = [r](const QString &target) {
        if (r)
            r->go(target);
    };
    nav.push = [r](const QString &target) {
        if (r)
            r->push(target);
    };
    nav.pop = [r] {
        if (r)
            r->pop();
    };
    return nav;
}
