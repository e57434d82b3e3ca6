/*
 * The application object is the receiver, so the queued call runs in its thread.
 */
#include "platform/async/post.h"

#include <QCoreApplication>
#include <QMetaObject>

void postToMain(std::function<void()> fn)
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}
