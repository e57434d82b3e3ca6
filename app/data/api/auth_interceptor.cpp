#include "data/api/auth_interceptor.h"

const QString AuthInterceptor::skipAuthKey = QStringLiteral("skipAuth");

QCoro::Task<TolvoRequest> AuthInterceptor::onRequest(TolvoRequest request)
{
    if (request.extra.value(skipAuthKey).toBool())
        co_return request;
    // Read at the moment the request is prepared, so a new or forgotten token counts at once.
    const std::optional<QString> token = _tokenReader ? _tokenReader() : std::nullopt;
    if (token && !token->isEmpty())
        request.headers.set(QStringLiteral("Authorization"), *token);
    co_return request;
}
