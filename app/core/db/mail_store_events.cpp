/*
 * Sends the events of all three publishing functions through one shared controller, whose stream
 * mailStoreChanges hands to listeners.
 */
#include "core/db/mail_store_events.h"

namespace {

// The function-local static is initialised once even when threads race for the first call, and
// does not depend on initialisation order between source files.
StreamController<MailStoreEvent> &changes()
{
    // Created on first use and never closed.
    static StreamController<MailStoreEvent> controller;
    return controller;
}

void publish(MailStoreEvent event)
{
    if (!changes().isClosed())
        changes().add(std::move(event));
}

} // namespace

void publishMailsUpserted(const QString &profileId, const QList<qint64> &emailIds)
{
    if (!emailIds.isEmpty())
        publish(MailUpserted{profileId, emailIds});
}

void publishMailsDeleted(const QString &profileId, const QList<qint64> &emailIds)
{
    if (!emailIds.isEmpty())
        publish(MailDeleted{profileId, emailIds});
}

void publishMailStoreReset(const QString &profileId) { publish(MailStoreReset{profileId}); }

Stream<MailStoreEvent> mailStoreChanges() { return changes().stream(); }
