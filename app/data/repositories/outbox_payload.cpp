/*
 * Turns a SendPayload into the JSON text kept for an outbox entry and back. encode() starts from
 * the payload's own send JSON and adds each attachment's path. decode() parses the text and reads
 * it field by field through the helpers, which throw WrongKind on a mistyped text field so that a
 * single catch gives up the whole payload. Ids, sizes and list entries are treated more leniently:
 * a bad one becomes 0 or is skipped.
 */
#include "data/repositories/outbox_payload.h"

#include "core/util/json_utils.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace {

// Raised inside decode() for a value of the wrong kind; decode() turns it into nullopt.
struct WrongKind {};

// A text field: absent or null gives "", a text is taken, anything else is the wrong kind.
QString textField(const QJsonObject &object, const QString &key, const QString &fallback = QString())
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        throw WrongKind{};
    return value.toString();
}

// An optional text field: nullopt when absent or null.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw WrongKind{};
    return value.toString();
}

// An id: a whole number as it is, another number truncated, a text read as a decimal integer
// (0 when it is none), anything else 0.
qint64 idField(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble()) {
        if (JsonUtils::isInteger(value))
            return value.toInteger();
        const double d = value.toDouble();
        // Casting a double outside the qint64 range is undefined behaviour, and that range ends
        // near 9.22e18, so NaN, infinities and magnitudes from 9.2e18 up give 0 before the cast.
        // 12.7 passes and becomes 12; -12.7 becomes -12.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.isString())
        return JsonUtils::parseDecimal(value.toString()).value_or(0);
    return 0;
}

// Expects a path the caller has already found non-empty. A filename or type of the wrong kind
// throws WrongKind and so rejects the whole payload, not just this attachment.
SendAttachment readAttachment(const QJsonObject &object, const QString &path)
{
    SendAttachment attachment;
    attachment.path = path;
    const QJsonValue size = object.value(QStringLiteral("size"));
    // A missing or non-numeric size, even digits given as text, becomes 0 without rejecting the
    // payload; the file check before sending then refuses the entry unless the file is really
    // empty.
    attachment.size = size.isDouble() && JsonUtils::isInteger(size) ? size.toInteger() : 0;
    attachment.filename = textField(object, QStringLiteral("filename"), QStringLiteral("attachment"));
    std::optional<QString> type = optionalText(object, QStringLiteral("mimeType"));
    // contentType counts only when mimeType is absent or null; an empty mimeType is taken as given
    // and kept.
    if (!type)
        type = optionalText(object, QStringLiteral("contentType"));
    attachment.contentType = type.value_or(QStringLiteral("application/octet-stream"));
    return attachment;
}

} // namespace

namespace OutboxPayload {

QString encode(const SendPayload &payload)
{
    OrderedJson json = payload.toJson();
    if (!payload.attachments.isEmpty()) {
        OrderedJson::Array list;
        for (const SendAttachment &attachment : payload.attachments) {
            OrderedJson item = attachment.toJson();
            item.insert(QStringLiteral("path"), attachment.path);
            list.push_back(std::move(item));
        }
        json.insert(QStringLiteral("attachments"), OrderedJson(std::move(list)));
    }
    return QString::fromUtf8(json.toJson());
}

std::optional<SendPayload> decode(const QString &text)
{
    const QJsonValue root = tryParseJson(text.toUtf8());
    if (!root.isObject())
        return std::nullopt;
    const QJsonObject object = root.toObject();
    try {
        SendPayload payload;
        payload.accountId = idField(object, QStringLiteral("accountId"));
        payload.name = textField(object, QStringLiteral("name"));
        payload.sendEmail = textField(object, QStringLiteral("sendEmail"));
        const QJsonValue recipients = object.value(QStringLiteral("receiveEmail"));
        if (recipients.isArray()) {
            for (const QJsonValue &entry : recipients.toArray()) {
                // Unusable entries are dropped without failing the payload: ["a", 5, ""] gives one
                // recipient, and the list can end up empty.
                if (entry.isString() && !entry.toString().isEmpty())
                    payload.receiveEmail.append(entry.toString());
            }
        }
        payload.subject = textField(object, QStringLiteral("subject"));
        payload.content = textField(object, QStringLiteral("content"));
        payload.text = textField(object, QStringLiteral("text"));
        payload.sendType = sendKindFromWire(textField(object, QStringLiteral("sendType")));
        payload.emailId = idField(object, QStringLiteral("emailId"));
        const QJsonValue attachments = object.value(QStringLiteral("attachments"));
        if (attachments.isArray()) {
            for (const QJsonValue &entry : attachments.toArray()) {
                if (!entry.isObject())
                    continue;
                const QJsonObject item = entry.toObject();
                QJsonValue path = item.value(QStringLiteral("path"));
                // Only an absent or null path falls back to localPath; an empty path text does
                // not, and the attachment is skipped below.
                if (path.isUndefined() || path.isNull())
                    path = item.value(QStringLiteral("localPath"));
                if (!path.isString() || path.toString().isEmpty())
                    continue;
                payload.attachments.append(readAttachment(item, path.toString()));
            }
        }
        return payload;
    } catch (const WrongKind &) {
        return std::nullopt;
    }
}

} // namespace OutboxPayload
