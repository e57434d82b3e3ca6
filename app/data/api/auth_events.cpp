/*
 * Publishes ended sign-ins on a stream; once dispose() has closed it, later reports are dropped
 * silently.
 */
#include "data/api/auth_events.h"

void AuthEvents::emitAuthExpired(const QString &profileId, const QString &message)
{
    if (_controller.isClosed())
        return;
    _controller.add(AuthExpiredEvent{profileId, message});
}

QCoro::Task<void> AuthEvents::dispose()
{
    _controller.close();
    co_return;
}
