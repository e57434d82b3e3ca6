#include "core/network/api_envelope.h"

#include "core/util/json_utils.h"

#include <QJsonObject>

std::optional<ApiEnvelope> ApiEnvelope::tryParse(const QJsonValue &body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject map = body.toObject();
    if (!map.contains(QStringLiteral("message")) && !map.contains(QStringLiteral("data")))
        return std::nullopt;

    const QJsonValue rawCode = map.value(QStringLiteral("code"));
    std::optional<qint64> code;
    if (rawCode.isDouble() && JsonUtils::isInteger(rawCode))
        code = qint64(rawCode.toDouble());
    else if (!rawCode.isUndefined() && !rawCode.isNull())
        code = JsonUtils::parseDecimal(JsonUtils::textOf(rawCode));
    if (!code)
        return std::nullopt;

    ApiEnvelope envelope;
    envelope.code = *code;
    const QJsonValue message = map.value(QStringLiteral("message"));
    envelope.message = (message.isUndefined() || message.isNull()) ? QString() : JsonUtils::textOf(message);
    const QJsonValue data = map.value(QStringLiteral("data"));
    envelope.data = data.isUndefined() ? QJsonValue() : data;
    return envelope;
}

QString ApiEnvelope::toString() const
{
    return QStringLiteral("ApiEnvelope(%1, %2)").arg(code).arg(message);
}
