/*
 * Carries a sign-in request over the streaming HTTP client and collects the answer as text, under
 * time limits. The wait for the response head and the reading of the body each have their own
 * limit, and sendWithin puts one more around the whole exchange. A limit works by cancelling a
 * token and leaving a flag, which lets the error handlers report SsoHttpTimeout for it while a
 * cancellation by the caller passes through unchanged.
 */
#include "account/io_sso_http_client.h"

#include "addon_service_config.h"
#include "ai/io_ai_http_client.h"

#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/http/tolvo.h"

#include <QStringDecoder>

namespace tavrin {
namespace {

// Covers the timeouts the HTTP client reports itself. A PhaseLimit shows up as a cancellation
// instead, so callers check its flag as well.
bool isTimeout(const TolvoException &error)
{
    switch (error.kind()) {
    case TolvoExceptionKind::ConnectionTimeout:
    case TolvoExceptionKind::SendTimeout:
    case TolvoExceptionKind::ReceiveTimeout:
        return true;
    default:
        return false;
    }
}

// Cancels `cancel` after `ms`, remembering that the limit (not the caller) did it.
struct PhaseLimit {
    PhaseLimit(Clock &clock, int ms, CancelToken cancel) : fired(std::make_shared<bool>(false))
    {
        // The callback holds its own share of the flag, not a pointer to this object. The flag is
        // set before the cancel, so code woken by the cancellation already finds it.
        auto flag = fired;
        timer = clock.schedule(ms, [flag, cancel]() mutable {
            *flag = true;
            cancel.cancel(QStringLiteral("time limit"));
        });
    }
    std::shared_ptr<bool> fired;
    Subscription timer;
};

} // namespace

// Headers and body are left out of the text.
QString SsoHttpRequest::toString() const
{
    return QStringLiteral("SsoHttpRequest(%1 %2)")
        .arg(method == SsoHttpMethod::get ? QStringLiteral("GET") : QStringLiteral("POST"), uri.toString());
}

IoSsoHttpClient::IoSsoHttpClient(Clock *clock, QList<QByteArray> trustedCertificates)
    : _clock(clock),
      _tolvo(std::make_shared<Tolvo>(streamingClientOptions(kConnectTimeoutMs, clock, std::move(trustedCertificates))))
{
}

IoSsoHttpClient::~IoSsoHttpClient() = default;

QCoro::Task<SsoHttpResponse> IoSsoHttpClient::send(SsoHttpRequest request, CancelToken cancel)
{
    if (!AddonServiceConfig::isSafeAddress(request.uri))
        throw std::runtime_error("sign-in address refused: https only (plain http only to this machine)");
    // A local share keeps the HTTP client alive across the waits below; the clock is fetched up
    // front for the same reason, so no member pointer is read after a suspension.
    const std::shared_ptr<Tolvo> tolvo = _tolvo;
    Clock &clock = _clock ? *_clock : Clock::system();

    // One token for the exchange: the caller's cancellation and each phase's limit end it.
    CancelToken exchange;
    Subscription forward = cancel.onCancel([exchange](const QString &reason) mutable { exchange.cancel(reason); });

    TolvoRequest out;
    out.method = request.method == SsoHttpMethod::get ? QStringLiteral("GET") : QStringLiteral("POST");
    out.path = request.uri.toString(QUrl::FullyEncoded);
    for (const auto &[name, value] : request.headers)
        out.headers.set(name, value);
    if (!request.body.isEmpty())
        out.body = TolvoBody::bytes(request.body.toUtf8());
    out.cancelToken = exchange;

    SsoHttpResponse answer;
    std::shared_ptr<TolvoByteStream> stream;
    try {
        PhaseLimit head(clock, kPhaseTimeoutMs, exchange);
        try {
            auto sending = tolvo->send(std::move(out));
            TolvoResponse response = co_await std::move(sending);
            answer.statusCode = response.statusCode;
            stream = response.stream;
        } catch (const TolvoException &error) {
            if (*head.fired || isTimeout(error))
                throw SsoHttpTimeout();
            throw;
        }
        // Both phases share one token: a head timer left running would cut off the body while it
        // is still arriving.
        head.timer.cancel();

        PhaseLimit body(clock, kPhaseTimeoutMs, exchange);
        QByteArray bytes;
        try {
            // Each read asks for no more than the room left. Reaching kBodyLimit is not an error:
            // reading stops there and what has arrived becomes the answer.
            while (stream && bytes.size() < kBodyLimit) {
                auto reading = stream->next(kBodyLimit - bytes.size());
                const auto chunk = co_await std::move(reading);
                if (!chunk)
                    break;
                bytes += *chunk;
            }
        } catch (const TolvoException &error) {
            if (*body.fired || isTimeout(error))
                throw SsoHttpTimeout();
            throw;
        }
        // Reached with unread data when the limit ended the loop; the cancel ends the transfer.
        if (stream && !stream->isDone())
            stream->cancel();
        // Decoded only once all chunks are joined, so a character split between two chunks stays
        // whole. Invalid bytes become replacement characters instead of an error.
        QStringDecoder decoder(QStringDecoder::Utf8);
        answer.body = decoder.decode(bytes);
    } catch (...) {
        if (stream && !stream->isDone())
            stream->cancel();
        throw;
    }
    co_return answer;
}

// The client and the clock are held by reference and must outlive the task.
QCoro::Task<SsoHttpResponse> sendWithin(SsoHttpClient &client, SsoHttpRequest request, int ms, Clock &clock)
{
    CancelToken limit;
    PhaseLimit overall(clock, ms, limit);
    try {
        auto sending = client.send(std::move(request), limit);
        co_return co_await std::move(sending);
    } catch (const CancelledError &) {
        if (*overall.fired)
            throw SsoHttpTimeout();
        throw;
    } catch (const TolvoException &error) {
        // Only a cancellation is turned into a timeout. Another network error that arrives just as
        // the limit fires keeps its own kind.
        if (*overall.fired && error.kind() == TolvoExceptionKind::Cancelled)
            throw SsoHttpTimeout();
        throw;
    }
}

} // namespace tavrin
