#include "platform/async/work_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

QThreadPool *workPool()
{
    static QThreadPool *pool = [] {
        // Never deleted; its tasks end before the application object goes, as Qt's global
        // pool's do, not while the statics they use are destroyed.
        auto *threads = new QThreadPool();
        threads->setObjectName(QStringLiteral("work pool"));
        threads->setMaxThreadCount(QThread::idealThreadCount());
        qAddPostRoutine([] { workPool()->waitForDone(); });
        return threads;
    }();
    return pool;
}
