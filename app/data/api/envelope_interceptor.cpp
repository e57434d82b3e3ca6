#include "data/api/envelope_interceptor.h"

#include "core/error/app_exception.h"
#include "data/api/api_envelope.h"

#include <QRegularExpression>

const QString EnvelopeInterceptor::errorStatusFailsKey = QStringLiteral("errorStatusFails");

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
        if (response.statusCode >= 400 && response.request.extra.value(errorStatusFailsKey).toBool())
            throw TolvoException(TolvoExceptionKind::BadResponse,
                                 QStringLiteral("HTTP %1 without an envelope").arg(response.statusCode))
                .setResponse(response);
        co_return response;
    }
    if (envelope->code == 200) {
        response.body = envelope->data;
        co_return response;
    }
    if (envelope->code == 401) {
        if (_onExpired)
            _onExpired(envelope->message);
        throw TolvoException(TolvoExceptionKind::BadResponse, envelope->message)
            .setResponse(response)
            .setCause(std::make_exception_ptr(AuthExpiredException(envelope->message)));
    }
    const QString stripped = stripHtml(envelope->message);
    throw TolvoException(TolvoExceptionKind::BadResponse, envelope->message)
        .setResponse(response)
        .setCause(std::make_exception_ptr(ApiException(stripped, int(envelope->code), stripped, envelope->data)));
}
