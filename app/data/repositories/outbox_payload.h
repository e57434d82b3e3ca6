#pragma once

#include "data/models/send_payload.h"

#include <QString>

#include <optional>

// The stored form of a queued mail (an outbox entry's payload JSON): the send JSON with each
// attachment's local "path" added. File contents are never stored.
namespace OutboxPayload {

// The send JSON; each attachment object gets "path"; no "attachments" key without attachments.
QString encode(const SendPayload &payload);

// The payload, or nullopt when the text is not a JSON object or a field has the wrong kind of
// value (a number where a text belongs, ...): such an entry cannot be sent, whatever happens.
// Lenient where the format allows: numbers given as texts, missing texts, non-object
// attachment entries and attachments without a path (both skipped).
std::optional<SendPayload> decode(const QString &text);

} // namespace OutboxPayload
