/*
 * Translates transport failures into application exceptions and makes short previews of response
 * bodies. mapTolvoException first looks for an application exception already carried as the cause,
 * then decides by failure kind, and last by whether a body arrived and whether the request had
 * gone out. The difference between "sent" and "not sent" matters to callers, because a sent
 * request that changes state may have taken effect although no answer came.
 */
#include "data/api/map_tolvo_exception.h"

#include "core/error/app_exception.h"
#include "core/error/outcome.h"
#include "core/network/api_envelope.h"
#include "data/api/envelope_interceptor.h"
#include "platform/http/tolvo_exception.h"
#include "platform/json/json.h"

namespace {

constexpr qsizetype kPreviewChars = 500;

// Counts UTF-16 units: a text of 500 is returned unchanged, one of 501 becomes its first 500 plus
// the ellipsis.
QString shorten(const QString &text)
{
    if (text.size() <= kPreviewChars)
        return text;
    return text.left(kPreviewChars) + QStringLiteral("…");
}

std::optional<ApiEnvelope> envelopeOf(const std::optional<TolvoResponse> &response)
{
    if (!response || !response->isJson())
        return std::nullopt;
    return ApiEnvelope::tryParse(response->json());
}

// A read (GET, HEAD) changes nothing on the server: an answer cut after it went out is only a
// broken connection, never "the server may have done it".
bool changesState(const TolvoException &failure)
{
    // With no request to look at, the cautious answer is that the server may have changed
    // something.
    if (!failure.request())
        return true;
    const QString method = failure.request()->method.toUpper();
    return method != QLatin1String("GET") && method != QLatin1String("HEAD");
}

} // namespace

std::optional<QString> bodyPreview(const TolvoResponse::Body &body)
{
    if (std::holds_alternative<std::monostate>(body))
        return std::nullopt;
    if (const auto *text = std::get_if<QString>(&body))
        return shorten(*text);
    if (const auto *json = std::get_if<QJsonValue>(&body))
        return shorten(QString::fromUtf8(toJsonText(*json)));
    // Bytes are the one alternative left here; std::get would throw for any other, so a new body
    // type needs its own branch above.
    return shorten(QString::fromUtf8(std::get<QByteArray>(body)));
}

std::exception_ptr mapTolvoException(const TolvoException &failure)
{
    if (auto cause = failure.cause()) {
        // The type behind an exception pointer can only be learned by rethrowing it. The original
        // pointer is returned, so the concrete exception type survives; causes of other types are
        // ignored and the kind decides.
        try {
            std::rethrow_exception(cause);
        } catch (const AppException &) {
            return cause;
        } catch (...) {
        }
    }
    const auto &response = failure.response();
    const std::optional<QString> preview = response ? bodyPreview(response->body) : std::nullopt;
    switch (failure.kind()) {
    case TolvoExceptionKind::ConnectionTimeout:
    case TolvoExceptionKind::SendTimeout:
    case TolvoExceptionKind::ReceiveTimeout:
        // The order matters: a request that went out completely is reported as a late answer,
        // whatever its method. Only then is a body cut short considered, and a plain timeout is
        // what remains.
        if (failure.requestSent())
            return std::make_exception_ptr(AnswerLateException(failure.message()));
        if (failure.bodyCut())
            return std::make_exception_ptr(UnsentTimeoutException(failure.message()));
        return std::make_exception_ptr(TimeoutException(failure.message()));
    case TolvoExceptionKind::BadCertificate:
        return std::make_exception_ptr(ServerException(QStringLiteral("证书校验失败")));
    case TolvoExceptionKind::BadResponse: {
        // An envelope says more than the HTTP status, so its code and message win when the body
        // has one.
        if (const auto envelope = envelopeOf(response)) {
            const QString stripped = EnvelopeInterceptor::stripHtml(envelope->message);
            return std::make_exception_ptr(ApiException(stripped, int(envelope->code), stripped, envelope->data));
        }
        const QString status = response ? QString::number(response->statusCode) : QStringLiteral("null");
        return std::make_exception_ptr(ServerException(QStringLiteral("服务端返回异常（") + status + QStringLiteral("）"),
                                                       std::nullopt, preview,
                                                       response ? std::optional<int>(response->statusCode) : std::nullopt));
    }
    case TolvoExceptionKind::Cancelled:
        return std::make_exception_ptr(RequestCancelledException());
    case TolvoExceptionKind::ConnectionError:
        // A cut connection after a sent POST gives AnswerCutException; after a sent GET it is a
        // plain NetworkException.
        if (failure.requestSent() && changesState(failure))
            return std::make_exception_ptr(AnswerCutException(failure.message()));
        return std::make_exception_ptr(NetworkException(failure.message()));
    case TolvoExceptionKind::Other:
        break;
    }
    // Reached for kind Other. A body that arrived proves something answered, so this is reported
    // as a wrong server instead of a network problem.
    if (preview)
        return std::make_exception_ptr(
            ServerException(QStringLiteral("返回内容不是 orvale 接口（检查服务器地址）"), std::nullopt, preview,
                            response ? std::optional<int>(response->statusCode) : std::nullopt));
    if (failure.requestSent() && changesState(failure))
        return std::make_exception_ptr(AnswerCutException(failure.message()));
    return std::make_exception_ptr(NetworkException(failure.message()));
}
