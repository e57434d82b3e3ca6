#pragma once

#include "core/error/app_exception.h"
#include "platform/http/tolvo_interceptor.h"

#include <QString>

#include <functional>

// Response step of the API client: unwraps the mail server's envelope. Code 200 replaces the
// body by the envelope's data; code 401 reports the ended sign-in and fails with
// AuthExpiredException; any other code fails with ApiException. A body that is not an
// envelope (a gateway's error page, a portal's HTML page with status 200, a bare value) is no
// answer of the mail server: it fails with ServerException, whatever the HTTP status.
class EnvelopeInterceptor : public TolvoInterceptor {
public:
    using ExpiryCallback = std::function<void(const QString &message)>;
    explicit EnvelopeInterceptor(ExpiryCallback onExpired) : _onExpired(std::move(onExpired)) {}

    QCoro::Task<TolvoResponse> onResponse(TolvoResponse response) override;

    // Line-break tags become one blank, other tags go, and the ends are trimmed.
    static QString stripHtml(const QString &text);
    // The failure of an answer without an envelope: "服务端返回异常（<status>）" for an error
    // status, else "返回内容不是 orvale 接口（检查服务器地址）"; the HTTP status and a preview
    // of the body ride along.
    static ServerException notAnEnvelope(const TolvoResponse &response);

private:
    ExpiryCallback _onExpired;
};
