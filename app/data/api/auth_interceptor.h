#pragma once

#include "platform/http/tolvo_interceptor.h"

#include <QString>

#include <functional>
#include <optional>

// Request step of the API client: adds the profile's sign-in token as "Authorization",
// exactly as stored (no scheme word), unless the request's private options hold "skipAuth".
class AuthInterceptor : public TolvoInterceptor {
public:
    // The private option that keeps the header off one request.
    static const QString skipAuthKey; // "skipAuth"

    using TokenReader = std::function<std::optional<QString>()>;
    explicit AuthInterceptor(TokenReader tokenReader) : _tokenReader(std::move(tokenReader)) {}

    QCoro::Task<TolvoRequest> onRequest(TolvoRequest request) override;

private:
    TokenReader _tokenReader;
};
