#pragma once

#include "platform/async/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>
#include <utility>

class Clock;
class Tolvo;

namespace tavrin {

enum class SsoHttpMethod { get, post };

struct SsoHttpRequest {
    SsoHttpMethod method = SsoHttpMethod::get;
    QUrl uri;
    // Set in order; a repeated name replaces the earlier value.
    QList<std::pair<QString, QString>> headers;
    // Empty: no body.
    QString body;

    // Method and address only: headers and body may hold secrets.
    QString toString() const;
};

struct SsoHttpResponse {
    int statusCode = 0;
    // UTF-8 decoded (malformed bytes replaced); at most the first 65,536 bytes.
    QString body;
};

// A phase of the exchange took longer than its limit; the request was aborted.
class SsoHttpTimeout : public std::runtime_error {
public:
    SsoHttpTimeout() : std::runtime_error("sign-in request timed out") {}
};

// The sign-in's own HTTP client: one request per call, redirects returned as they are.
class SsoHttpClient {
public:
    virtual ~SsoHttpClient() = default;
    // Any status is an answer; transport failures throw (SsoHttpTimeout for a time-out).
    // Cancelling `cancel` aborts the exchange.
    virtual QCoro::Task<SsoHttpResponse> send(SsoHttpRequest request, CancelToken cancel = CancelToken::none()) = 0;
};

// Over our HTTP layer: 15 s to connect, 20 s for the response head, 20 s for the body, which is
// read up to 65,536 bytes; no cookies, no redirects followed. Secrets travel only over https
// (certificates checked) or to this machine: any other address is refused before connecting.
class IoSsoHttpClient final : public SsoHttpClient {
public:
    static constexpr int kConnectTimeoutMs = 15000;
    static constexpr int kPhaseTimeoutMs = 20000;
    static constexpr qint64 kBodyLimit = 65536;

    explicit IoSsoHttpClient(Clock *clock = nullptr, QList<QByteArray> trustedCertificates = {});
    ~IoSsoHttpClient() override;

    QCoro::Task<SsoHttpResponse> send(SsoHttpRequest request, CancelToken cancel = CancelToken::none()) override;

private:
    Clock *_clock;
    std::shared_ptr<Tolvo> _tolvo;
};

// Runs `task` with a limit of `ms` on `clock`: cancels `token` when the limit passes and then
// throws SsoHttpTimeout in place of the cancellation.
QCoro::Task<SsoHttpResponse> sendWithin(SsoHttpClient &client, SsoHttpRequest request, int ms, Clock &clock);

} // namespace tavrin
