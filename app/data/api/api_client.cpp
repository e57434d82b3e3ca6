/*
 * Turns one API call into one HTTP request and hands back the answer's body as a JSON value.
 * request() cleans the query, copies the headers, builds the body and awaits the shared Tolvo
 * client. A TolvoException is converted through mapTolvoException before it reaches the caller,
 * while other errors pass through untouched. The two static size functions compute limits that
 * callers put into maxResponseBytes before they call request().
 */
#include "data/api/api_client.h"

#include "core/util/json_utils.h"
#include "data/api/auth_interceptor.h"
#include "data/api/envelope_interceptor.h"
#include "data/api/map_tolvo_exception.h"
#include "features/compose/stream_body_builder.h"
#include "platform/http/tolvo.h"

#include <algorithm>

ApiClient::ApiClient(std::shared_ptr<Tolvo> tolvo) : _tolvo(std::move(tolvo)) {}

ApiClient::~ApiClient() = default;

// Zero and false count as real values and stay: size=50, q="", timeSort=0, x=null becomes size=50,
// timeSort=0.
std::optional<QList<QPair<QString, QString>>> ApiClient::cleanQuery(const std::optional<QList<QPair<QString, QJsonValue>>> &query)
{
    if (!query || query->isEmpty())
        return std::nullopt;
    QList<QPair<QString, QString>> cleaned;
    for (const auto &entry : *query) {
        const QJsonValue &value = entry.second;
        if (value.isNull() || value.isUndefined() || (value.isString() && value.toString().isEmpty()))
            continue;
        cleaned.append({entry.first, JsonUtils::textOf(value)});
    }
    if (cleaned.isEmpty())
        return std::nullopt;
    return cleaned;
}

namespace {

QJsonValue bodyValue(const TolvoResponse &response)
{
    if (const auto *json = std::get_if<QJsonValue>(&response.body))
        return *json;
    if (const auto *text = std::get_if<QString>(&response.body))
        return *text;
    if (const auto *bytes = std::get_if<QByteArray>(&response.body))
        return QString::fromUtf8(*bytes);
    return QJsonValue();
}

// The content type matters to a streamed body alone. The producer holds its own shared pointer to
// the source, so the source lives as long as the body does; a null source ends the stream at once.
TolvoBody toTolvoBody(ApiRequestArgs &args, QString &contentType)
{
    if (auto *json = std::get_if<OrderedJson>(&args.data))
        return TolvoBody::json(*json);
    if (auto *stream = std::get_if<StreamedBody>(&args.data)) {
        auto source = stream->source;
        TolvoChunkProducer producer = [source]() -> QCoro::Task<std::optional<QByteArray>> {
            co_return source ? source->next() : std::nullopt;
        };
        return TolvoBody::stream(stream->length, std::move(producer), contentType);
    }
    return {};
}

} // namespace

QCoro::Task<QJsonValue> ApiClient::request(QString path, ApiRequestArgs args)
{
    TolvoRequest request;
    request.method = QString::fromLatin1(args.method);
    request.path = path;
    if (const auto query = cleanQuery(args.query))
        for (const auto &item : *query)
            request.query.append(TolvoQueryItem{item.first, item.second});
    QString contentType;
    for (const auto &header : args.headers) {
        // A streamed body declares its own length; the client writes the header from it.
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue;
        if (header.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = QString::fromLatin1(header.second);
        request.headers.set(QString::fromLatin1(header.first), QString::fromLatin1(header.second));
    }
    // Must come after the header loop, which fills contentType.
    request.body = toTolvoBody(args, contentType);
    request.extra = QVariantMap{};
    if (args.skipAuth)
        request.extra.insert(AuthInterceptor::skipAuthKey, true);
    request.cancelToken = args.cancelToken;
    request.maxResponseBytes = args.maxResponseBytes;
    request.onSendProgress = args.onSendProgress;

    // The local copy keeps the HTTP client alive while this coroutine is suspended, even if the
    // ApiClient is destroyed meanwhile.
    auto tolvo = _tolvo;
    std::exception_ptr mapped;
    try {
        auto pending = tolvo->send(std::move(request));
        const TolvoResponse response = co_await pending;
        co_return bodyValue(response);
    } catch (const TolvoException &failure) {
        // The body stream's own failure (an attachment that cannot be read) is not a
        // transport failure: it reaches the caller as it is.
        if (failure.kind() == TolvoExceptionKind::Other && failure.cause()) {
            // Rethrowing is how the type behind the exception pointer is tested. Any other cause
            // leaves mapped null, so mapTolvoException decides below.
            try {
                std::rethrow_exception(failure.cause());
            } catch (const AttachmentReadError &) {
                mapped = failure.cause();
            } catch (...) {
            }
        }
        if (!mapped)
            mapped = mapTolvoException(failure);
    }
    std::rethrow_exception(mapped);
}

qint64 ApiClient::pageAnswerBytes(qint64 rows, qint64 perRow)
{
    // Zero or negative row counts are treated as one row.
    const qint64 count = std::clamp<qint64>(rows, 1, anyAnswerBytes);
    // Dividing first keeps count * perRow from overflowing. With 64 KiB rows, 50 rows give 1 MiB +
    // 3.125 MiB = 4325376 bytes, and more than 1008 rows return the 64 MiB cap; with 4 MiB rows
    // the cap starts at 16 rows.
    if (perRow > 0 && count > (anyAnswerBytes - actionAnswerBytes) / perRow)
        return anyAnswerBytes;
    return actionAnswerBytes + count * std::max<qint64>(perRow, 0);
}

qint64 ApiClient::sendAnswerBytes(qint64 textBytes)
{
    const qint64 text = std::max<qint64>(textBytes, 0);
    // The threshold is (64 - 4) MiB / 6 = 10 MiB of text; below it, 1 MiB of text allows 4 + 6 =
    // 10 MiB.
    if (text > (anyAnswerBytes - recordAnswerBytes) / 6)
        return anyAnswerBytes;
    return recordAnswerBytes + 6 * text;
}
