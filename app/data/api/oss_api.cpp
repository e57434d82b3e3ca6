/*
 * Downloads a file by streaming the response into a sink supplied by the caller. downloadTo()
 * awaits the response, checks stream, status and content type, and hands the stream over only
 * after these pass, so an error page is not written as a file. Transport failures from both the
 * request and the reading go through mapDownloadError().
 */
#include "data/api/oss_api.h"

#include "core/error/app_exception.h"
#include "core/network/api_envelope.h"
#include "platform/http/tolvo.h"

namespace {

const QString kNoBody = QStringLiteral("响应体为空");

} // namespace

// Broader than JSON: HTML and XML types match too. The substring test also accepts parameters, as
// in "text/html; charset=utf-8".
bool OssApi::looksLikeJson(const QString &contentType)
{
    const QString lower = contentType.toLower();
    return lower.contains(QLatin1String("application/json")) || lower.contains(QLatin1String("text/html"))
        || lower.contains(QLatin1String("application/xml"));
}

// Unlike mapTolvoException, the three timeouts share one result, whether or not the request was
// sent.
std::exception_ptr OssApi::mapDownloadError(const TolvoException &failure)
{
    switch (failure.kind()) {
    case TolvoExceptionKind::ConnectionTimeout:
    case TolvoExceptionKind::SendTimeout:
    case TolvoExceptionKind::ReceiveTimeout:
        return std::make_exception_ptr(TimeoutException(failure.message()));
    case TolvoExceptionKind::Cancelled:
        return std::make_exception_ptr(RequestCancelledException());
    default:
        break;
    }
    if (failure.response() && failure.response()->isJson()) {
        const auto envelope = ApiEnvelope::tryParse(failure.response()->json());
        // An envelope with code 200 does not explain the failure, so it falls through to
        // NetworkException.
        if (envelope && envelope->code != 200)
            return std::make_exception_ptr(AttachmentNotAvailableException(envelope->message));
    }
    return std::make_exception_ptr(NetworkException(failure.message()));
}

QCoro::Task<qint64> OssApi::downloadTo(TransferProgress onReceiveProgress, QString fileAddress, Sink sink, CancelToken cancelToken)
{
    // Refused before any request is made.
    if (fileAddress.isEmpty())
        throw AttachmentNotAvailableException(QStringLiteral("key 为空"));

    TolvoRequest request;
    request.method = QStringLiteral("GET");
    request.path = fileAddress;
    request.responseType = TolvoResponseType::Stream;
    request.onReceiveProgress = std::move(onReceiveProgress);
    request.cancelToken = cancelToken;

    auto client = _client;
    std::optional<TolvoResponse> response;
    std::exception_ptr mapped;
    try {
        auto pending = client->send(std::move(request));
        response = co_await pending;
    } catch (const TolvoException &failure) {
        mapped = mapDownloadError(failure);
    }
    if (mapped)
        std::rethrow_exception(mapped);

    // From here on the request itself succeeded, so response holds a value.
    if (!response->stream)
        throw AttachmentNotAvailableException(kNoBody);
    const int status = response->statusCode;
    if (status < 200 || status > 299)
        throw AttachmentNotAvailableException(QStringLiteral("HTTP %1").arg(status));
    const QString contentType = response->headers.value(QStringLiteral("content-type"));
    if (looksLikeJson(contentType))
        throw AttachmentNotAvailableException(QStringLiteral("服务端返回 JSON 而非文件（content-type: ") + contentType
                                              + QStringLiteral("）"));

    const qint64 length = response->contentLength();
    auto stream = response->stream;
    try {
        // The sink gets 0 when the length is missing or not positive, so it must read 0 as
        // unknown, not as an empty file.
        const qint64 expected = length > 0 ? length : 0;
        auto consuming = sink(stream, expected);
        // Reading can still fail midway, after the sink has taken some bytes. Transport failures
        // are mapped as above; the sink's own exceptions of other types reach the caller
        // unchanged.
        co_await consuming;
    } catch (const TolvoException &failure) {
        mapped = mapDownloadError(failure);
    }
    if (mapped)
        std::rethrow_exception(mapped);
    // Reports what was read from the stream, not the declared length.
    co_return stream->bytesRead();
}
