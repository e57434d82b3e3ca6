#include "platform/async/work_pool.h"

#include <QThread>
#include <QThreadPool>

QThreadPool *workPool()
{
    static QThreadPool *pool = [] {
        // Never deleted: a task still running at exit keeps a pool to return to.
        auto *threads = new QThreadPool();
        threads->setObjectName(QStringLiteral("work pool"));
        threads->setMaxThreadCount(QThread::idealThreadCount());
        return threads;
    }();
    return pool;
}
