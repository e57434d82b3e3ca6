/*
 * Neutral answers for the extension hooks: the coroutines finish without awaiting anything,
 * notifications pass, and optional results come back empty.
 */
#include "extension/app_extension.h"

QCoro::Task<void> AppExtension::onBootstrap()
{
    // Makes the body a coroutine; left empty, it would be a plain function that returns no Task,
    // which is undefined behaviour when called.
    co_return;
}

QCoro::Task<void> AppExtension::prepareNotificationPolicy()
{
    co_return;
}

bool AppExtension::allowsNotification(const NotificationCandidate &) const
{
    return true;
}

QCoro::Task<void> AppExtension::onDraftChanged()
{
    co_return;
}

QCoro::Task<void> AppExtension::onQuitting()
{
    co_return;
}

QCoro::Task<void> AppExtension::onConfigChanged()
{
    co_return;
}

QCoro::Task<void> AppExtension::onComposeClosed(std::optional<QString>, std::optional<QString>)
{
    co_return;
}

QCoro::Task<std::optional<QString>> AppExtension::draftWarningFor(qint64, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<ManagedPushConfig>> AppExtension::managedPushConfig()
{
    co_return std::nullopt;
}

ViewBuilder AppExtension::pushSettings(PushFacade *, ViewBuilder fallback) const
{
    // The facade is not read, so a null one is harmless here.
    return fallback;
}

std::optional<QString> AppExtension::rewriteExternalResourceUrl(const QString &) const
{
    return std::nullopt;
}

std::optional<QString> AppExtension::routeForExternalUri(const QUrl &) const
{
    return std::nullopt;
}
