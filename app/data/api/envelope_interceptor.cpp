/*
 * Checks each answer for the server's envelope and either unwraps it or throws. onResponse()
 * passes on just the envelope's data for code 200; the other outcomes throw a TolvoException whose
 * cause is an application exception. mapTolvoException later returns that cause as it is, so the
 * kind chosen here is what the caller of ApiClient sees.
 */
#include "data/api/envelope_interceptor.h"

#include "core/error/app_exception.h"
#include "core/network/api_envelope.h"
#include "data/api/map_tolvo_exception.h"

#include <QRegularExpression>

ServerException EnvelopeInterceptor::notAnEnvelope(const TolvoResponse &response)
{
    const int status = response.statusCode;
    const QString message = status >= 400 ? QStringLiteral("服务端返回异常（%1）").arg(status)
                                          : QStringLiteral("返回内容不是 orvale 接口（检查服务器地址）");
    return ServerException(message, std::nullopt, bodyPreview(response.body), status);
}

// Line breaks must be replaced before the general tag removal, which would otherwise glue words
// together: "a<br>b<i>c</i>" becomes "a bc".
QString EnvelopeInterceptor::stripHtml(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString out = text;
    out.replace(lineBreak, QStringLiteral(" "));
    out.remove(tag);
    return out.trimmed();
}

QCoro::Task<TolvoResponse> EnvelopeInterceptor::onResponse(TolvoResponse response)
{
    const auto envelope = response.isJson() ? ApiEnvelope::tryParse(response.json()) : std::nullopt;
    if (!envelope) {
        // Every endpoint of the mail server answers with its envelope. Anything else (a
        // gateway's error page, a portal's HTML, a bare value) is no answer of the server,
        // whatever its status: never read as an empty success.
        throw TolvoException(TolvoExceptionKind::BadResponse,
                             QStringLiteral("HTTP %1 without an envelope").arg(response.statusCode))
            .setResponse(response)
            .setCause(std::make_exception_ptr(notAnEnvelope(response)));
    }
    if (envelope->code == 200) {
        response.body = envelope->data;
        co_return response;
    }
    if (envelope->code == 401) {
        // The callback runs before the throw, so the expiry is reported even if the caller
        // swallows the exception.
        if (_onExpired)
            _onExpired(envelope->message);
        throw TolvoException(TolvoExceptionKind::BadResponse, envelope->message)
            .setResponse(response)
            .setCause(std::make_exception_ptr(AuthExpiredException(envelope->message)));
    }
    // The application exception carries the stripped text for code 200's and 401's remaining
    // siblings, while the TolvoException around it keeps the raw message.
    const QString stripped = stripHtml(envelope->message);
    throw TolvoException(TolvoExceptionKind::BadResponse, envelope->message)
        .setResponse(response)
        .setCause(std::make_exception_ptr(ApiException(stripped, int(envelope->code), stripped, envelope->data)));
}
