/*
 * Fetches the update manifest over https and returns the release of the configured channel.
 * fetchLatest() checks the address, sends a request with a changing query, reads the body under a
 * size limit, then parses it and looks up the channel. Failures of the HTTP client and the
 * manifest parser are translated into UpdateException, whose kind tells callers what went wrong.
 * The client is set up once in the constructor and shared with running requests.
 */
#include "core/update/update_service.h"

#include "platform/async/clock.h"
#include "platform/http/tolvo.h"
#include "platform/http/tolvo_byte_stream.h"
#include "platform/http/tolvo_exception.h"

#include <QUrl>
#include <QUrlQuery>

#ifndef LETTRA_UPDATE_MANIFEST_URL
// Has to be a string literal, because configuredManifestUrl() passes it to QStringLiteral.
#define LETTRA_UPDATE_MANIFEST_URL ""
#endif

namespace {

// Applied to connecting and to receiving separately, 8 seconds each.
constexpr int kTimeoutMs = 8000;

bool isHttpsAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The body as text, read in chunks and refused beyond the manifest's size limit.
QCoro::Task<QString> readLimited(TolvoResponse response)
{
    // The empty text is refused later by UpdateManifest::parse(), so a response without a stream
    // ends as malformed.
    if (!response.stream)
        co_return QString();
    // Refuses by the declared length before reading anything. The loop below counts too, since a
    // declared length need not match what arrives.
    if (response.contentLength() > UpdateManifest::maxBytes)
        throw UpdateManifestException(QStringLiteral("清单超过 1 MiB"));
    QByteArray bytes;
    while (true) {
        auto reading = response.stream->next();
        const std::optional<QByteArray> chunk = co_await reading;
        if (!chunk)
            break;
        bytes += *chunk;
        // Checked after each chunk, so the buffer exceeds the limit by at most one chunk. Exactly
        // 1048576 bytes still pass.
        if (bytes.size() > UpdateManifest::maxBytes)
            throw UpdateManifestException(QStringLiteral("清单超过 1 MiB"));
    }
    co_return QString::fromUtf8(bytes);
}

} // namespace

QString updateFailureKindName(UpdateFailureKind kind)
{
    switch (kind) {
    case UpdateFailureKind::timeout: return QStringLiteral("timeout");
    case UpdateFailureKind::network: return QStringLiteral("network");
    case UpdateFailureKind::http: return QStringLiteral("http");
    case UpdateFailureKind::malformed: return QStringLiteral("malformed");
    case UpdateFailureKind::channelMissing: return QStringLiteral("channelMissing");
    }
    return QString();
}

UpdateException::UpdateException(UpdateFailureKind kind, const QString &message, std::optional<int> status)
    : std::runtime_error(message.toStdString()), _kind(kind), _message(message), _status(status)
{
}

QString UpdateException::toString() const
{
    // The status appears only when there is one, as in "UpdateException(http, HTTP 503): "
    // followed by the message.
    QString text = QStringLiteral("UpdateException(") + updateFailureKindName(_kind);
    if (_status)
        text += QStringLiteral(", HTTP ") + QString::number(*_status);
    return text + QStringLiteral("): ") + _message;
}

QString UpdateService::configuredManifestUrl()
{
    return QStringLiteral(LETTRA_UPDATE_MANIFEST_URL).trimmed();
}

// A clock passed in is not owned and must outlive the service; without one the system clock is
// used.
UpdateService::UpdateService(Options options)
    : _manifestUrl(options.manifestUrl.trimmed()), _channel(options.channel.trimmed()),
      _clock(options.clock ? options.clock : &Clock::system())
{
    TolvoOptions http;
    http.connectTimeoutMs = kTimeoutMs;
    http.receiveTimeoutMs = kTimeoutMs;
    // Streaming hands the body over in chunks, which lets readLimited() stop partway through an
    // oversized one.
    http.responseType = TolvoResponseType::Stream;
    // Accepts every status, so that fetchLatest() can judge it and report the number as an http
    // failure instead of a client error.
    http.acceptStatus = [](int) { return true; };
    http.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    http.headers.set(QStringLiteral("User-Agent"), QStringLiteral("orvale-client"));
    http.trustedCertificates = options.trustedCertificates;
    http.clock = _clock;
    _client = std::make_shared<Tolvo>(std::move(http));
}

UpdateService::~UpdateService()
{
    // Closed explicitly, because a running fetch holds its own reference and dropping this one
    // would not end the client.
    _client->close();
}

QString UpdateService::cacheBusted(const QString &address, qint64 nowMs)
{
    QUrl url(address);
    QUrlQuery query(url);
    // Removes an earlier marker so that only one remains, and keeps other parameters: at time
    // 1700, "a=1&_=5" becomes "a=1&_=1700". The new query makes caches see a different address.
    query.removeAllQueryItems(QStringLiteral("_"));
    query.addQueryItem(QStringLiteral("_"), QString::number(nowMs));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// Being a coroutine, it delivers even the configuration errors below through the returned task,
// when that is awaited.
QCoro::Task<UpdateRelease> UpdateService::fetchLatest()
{
    if (_manifestUrl.isEmpty())
        throw UpdateException(UpdateFailureKind::malformed, QStringLiteral("没有配置版本清单地址"));
    // The manifest is not signed: only a TLS-protected address is asked at all.
    if (!isHttpsAddress(_manifestUrl))
        throw UpdateException(UpdateFailureKind::malformed, QStringLiteral("版本清单地址必须是 https"));

    const auto client = _client; // the request holds the client, not the service
    TolvoRequest request;
    request.path = cacheBusted(_manifestUrl, _clock->nowMs());
    TolvoResponse response;
    QString text;
    try {
        auto sending = client->send(std::move(request));
        response = co_await sending;
        const int status = response.statusCode;
        // Tested before the body is read, so an error page is never parsed. The handlers below do
        // not match UpdateException, so it leaves the try block unchanged.
        if (status < 200 || status > 299)
            throw UpdateException(UpdateFailureKind::http,
                                  QStringLiteral("检查更新失败（错误 ") + QString::number(status) +
                                      QStringLiteral("），稍后重试"),
                                  status);
        auto reading = readLimited(response);
        text = co_await reading;
    } catch (const TolvoException &e) {
        switch (e.kind()) {
        case TolvoExceptionKind::ConnectionTimeout:
        case TolvoExceptionKind::SendTimeout:
        case TolvoExceptionKind::ReceiveTimeout:
            throw UpdateException(UpdateFailureKind::timeout, QStringLiteral("版本清单请求超时：") + e.message());
        // Whatever is not a timeout counts as a network failure.
        default:
            throw UpdateException(UpdateFailureKind::network,
                                  QStringLiteral("版本清单请求失败：") +
                                      (e.message().isEmpty() ? QStringLiteral("TolvoException") : e.message()));
        }
    } catch (const UpdateManifestException &e) {
        throw UpdateException(UpdateFailureKind::malformed, QStringLiteral("版本清单解析失败：") + e.message());
    }
    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::parse(text);
    } catch (const UpdateManifestException &e) {
        throw UpdateException(UpdateFailureKind::malformed, QStringLiteral("版本清单解析失败：") + e.message());
    }
    const auto release = manifest.releaseFor(_channel);
    // A well-formed manifest that lacks this channel gets its own kind, so callers can tell it
    // from a malformed one.
    if (!release)
        throw UpdateException(UpdateFailureKind::channelMissing, QStringLiteral("版本清单里没有渠道 ") + _channel);
    co_return *release;
}
