#pragma once

#include "core/db/tables/outbox_entries_table.h"
#include "data/models/send_payload.h"
#include "extension/theme_data.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What the outbox shows for an entry, in this order.
enum class OutboxStatus { scheduled, pending, sending, failed, unknown };

// The status of an entry and its texts; `now` is the current time (UTC) of the injected clock.
namespace OutboxStatusX {
// "sending", "failed" and "unknown" as stored; a "pending" entry whose time lies ahead is
// scheduled; anything else is pending (also a pending entry whose time has come or that has
// none).
OutboxStatus of(const DbOutboxEntry &entry, const QDateTime &now);
bool isScheduled(const DbOutboxEntry &entry, const QDateTime &now);
// Milliseconds left until the scheduled time of a scheduled entry; none for any other.
std::optional<qint64> remainingMs(const DbOutboxEntry &entry, const QDateTime &now);
// The countdown of a scheduled entry: minutes rounded up above 10 s ("Sends in 1 min"),
// seconds 0..10 below ("Sends in 8s").
QString countdownLabel(std::optional<qint64> remainingMs, bool zh);
QString label(OutboxStatus status, bool zh, const DbOutboxEntry &entry, const QDateTime &now);
ColorRole color(OutboxStatus status);
QString iconName(OutboxStatus status);
// The entries with the reasons that could not be written (SendRepository::unrecordedReasons):
// a waiting entry shows such a reason as its last error.
QList<DbOutboxEntry> withUnrecorded(QList<DbOutboxEntry> entries, const QHash<qint64, QString> &reasons);
} // namespace OutboxStatusX

// The texts of an outbox entry shared by its tile, its preview and the send queue.
namespace OutboxTexts {
QString corrupted(bool zh);   // "Draft is corrupted and can't be resent"
QString noSubject(bool zh);   // "(no subject)"
QString empty(bool zh);       // "Outbox is empty"
QString hint(bool zh);        // the note over the list
QString mayHaveGone(bool zh); // the warning of an "unknown" entry
// The title: the subject, "(no subject)" when blank, the corrupted text without a payload.
QString title(const std::optional<SendPayload> &payload, bool zh);
// "Addressed to a, b · 2 attachments"; empty without a payload.
QString summary(const std::optional<SendPayload> &payload, bool zh);
QString addressedTo(const QStringList &recipients, bool zh);
QString reason(const QString &error, bool zh);
QString attempts(qint64 count, bool zh);
// The send queue's count and countdown: "2 queued · sending in 30s"; the seconds to `nextAt`
// are kept within 0..3600.
QString queueLine(int count, const std::optional<QDateTime> &nextAt, const QDateTime &now, bool zh);
QString queueCount(int count, bool zh);
// The result of "Send all now": how many went, or that none did.
QString flushResult(int sent, bool zh);
QString sent(bool zh);
QString failed(bool zh);
} // namespace OutboxTexts
