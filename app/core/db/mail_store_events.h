#pragma once

#include "extension/mail_store.h"

#include "platform/async/stream.h"

#include <QList>
#include <QString>

// The one process-wide stream of mail store events. Delivery is asynchronous (after the
// publishing call returns), in publishing order; an event nobody listens to is dropped.

// MailUpserted, unless `emailIds` is empty.
void publishMailsUpserted(const QString &profileId, const QList<qint64> &emailIds);
// MailDeleted, unless `emailIds` is empty.
void publishMailsDeleted(const QString &profileId, const QList<qint64> &emailIds);
// MailStoreReset, always.
void publishMailStoreReset(const QString &profileId);
// A new view on the stream; any number of listeners.
Stream<MailStoreEvent> mailStoreChanges();
