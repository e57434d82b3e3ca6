#pragma once

#include "platform/http/tolvo_interceptor.h"

#include <QString>

#include <functional>

// Response step of the API client: unwraps the mail server's envelope. Code 200 replaces the
// body by the envelope's data; code 401 reports the ended sign-in and fails with
// AuthExpiredException; any other code fails with ApiException. A body that is not an
// envelope passes unchanged, whatever the HTTP status, unless the request's private options
// hold "errorStatusFails": then an HTTP status of 400 or more fails as a bad response (a
// gateway's error page is not an answer of the mail server).
class EnvelopeInterceptor : public TolvoInterceptor {
public:
    // The private option of requests whose error status without an envelope is a failure.
    static const QString errorStatusFailsKey; // "errorStatusFails"

    using ExpiryCallback = std::function<void(const QString &message)>;
    explicit EnvelopeInterceptor(ExpiryCallback onExpired) : _onExpired(std::move(onExpired)) {}

    QCoro::Task<TolvoResponse> onResponse(TolvoResponse response) override;

    // Line-break tags become one blank, other tags go, and the ends are trimmed.
    static QString stripHtml(const QString &text);

private:
    ExpiryCallback _onExpired;
};
