#pragma once

#include "platform/http/tolvo_headers.h"
#include "platform/http/tolvo_request.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <variant>

class TolvoByteStream;

// One response as the response steps and the caller see it.
struct TolvoResponse {
    // No body (a streamed response, or one a step removed), decoded JSON, text, or raw bytes.
    using Body = std::variant<std::monostate, QJsonValue, QString, QByteArray>;

    int statusCode = 0;
    QString statusMessage;
    TolvoHeaders headers;
    Body body;
    // The request this answers (after the request steps; for a redirect chain, the last hop).
    TolvoRequest request;
    // The address that answered, and the addresses that redirected to it, in order.
    QUrl url;
    QList<QUrl> redirects;
    // The body's chunks, for TolvoResponseType::Stream; null otherwise.
    std::shared_ptr<TolvoByteStream> stream;

    bool hasBody() const { return !std::holds_alternative<std::monostate>(body); }
    bool isJson() const { return std::holds_alternative<QJsonValue>(body); }
    bool isText() const { return std::holds_alternative<QString>(body); }
    bool isBytes() const { return std::holds_alternative<QByteArray>(body); }
    // The decoded JSON (undefined when the body is not JSON).
    QJsonValue json() const;
    // The text body (empty when the body is not text).
    QString text() const;
    // The raw body (empty when the body is not bytes).
    QByteArray bytes() const;
    // The "Content-Length" header as a number, -1 when absent or not a number.
    qint64 contentLength() const;
    QString contentType() const { return headers.value(QStringLiteral("Content-Type")); }
};

// Whether a content type declares JSON: application/json, text/json or a "+json" subtype.
bool isJsonContentType(const QString &contentType);
