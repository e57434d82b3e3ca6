#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// The mail server's response envelope {code, message, data}.
struct ApiEnvelope {
    qint64 code = 0;
    QString message; // empty when the body has none
    QJsonValue data; // null when absent

    // The envelope of a decoded body, or nullopt when the body is not one: it must be an
    // object holding "message" or "data" and a code that reads as a decimal integer.
    static std::optional<ApiEnvelope> tryParse(const QJsonValue &body);

    // "ApiEnvelope(<code>, <message>)".
    QString toString() const;
};
