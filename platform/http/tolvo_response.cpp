/*
 * Gives typed access to a response body and interprets its size and content type headers; an
 * accessor that does not match the held type returns an undefined or empty value instead of
 * throwing.
 */
#include "platform/http/tolvo_response.h"

QJsonValue TolvoResponse::json() const
{
    if (const auto *value = std::get_if<QJsonValue>(&body))
        return *value;
    return QJsonValue(QJsonValue::Undefined);
}

QString TolvoResponse::text() const
{
    if (const auto *value = std::get_if<QString>(&body))
        return *value;
    return {};
}

QByteArray TolvoResponse::bytes() const
{
    if (const auto *value = std::get_if<QByteArray>(&body))
        return *value;
    return {};
}

qint64 TolvoResponse::contentLength() const
{
    const QString value = headers.value(QStringLiteral("Content-Length")).trimmed();
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    // A negative number is treated like a missing header.
    return ok && length >= 0 ? length : -1;
}

bool isJsonContentType(const QString &contentType)
{
    // "Application/Problem+JSON; charset=utf-8" is cut and lowered to "application/problem+json",
    // which counts as JSON.
    const QString mediaType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return mediaType == QLatin1String("application/json") || mediaType == QLatin1String("text/json")
           || (mediaType.contains(QLatin1Char('/')) && mediaType.endsWith(QLatin1String("+json")));
}
