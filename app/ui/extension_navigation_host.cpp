#include "ui/extension_navigation_host.h"

#include "router.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

QCoro::Task<bool> pushFromExtension(QWidget *context, QString location)
{
    QPointer<AppRouter> router = context ? RouterView::routerOf(context) : nullptr;
    if (!router)
        co_return false;
    const int branch = router->currentBranch();
    const qsizetype rootBefore = router->rootStack().size();
    const qsizetype branchBefore = router->branchStack(branch).size();
    router->push(location);
    const qsizetype rootAfter = router->rootStack().size();
    const qsizetype branchAfter = router->branchStack(branch).size();
    // The page went on the root stack or on the branch's; it is closed once that stack is
    // shorter again. A push that became a go has nothing to wait for.
    const auto closed = [&] {
        if (rootAfter > rootBefore)
            return router->rootStack().size() < rootAfter;
        if (branchAfter > branchBefore)
            return router->branchStack(branch).size() < branchAfter;
        return true;
    };
    while (router && !closed()) {
        auto changing = qCoro(router.data(), &AppRouter::changed);
        co_await std::move(changing);
    }
    co_return true;
}
