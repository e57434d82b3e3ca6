/*
 * Signs a user in and out through the shared ApiClient. login() posts the credentials and passes
 * the answer's data to tokenOf(), which either returns the token or throws; logout() waits for its
 * request and discards the data.
 */
#include "data/api/auth_api.h"

#include "data/api/api_client.h"
#include "platform/async/errors.h"

#include <QJsonObject>

QString AuthApi::tokenOf(const QJsonValue &data)
{
    // toObject() on a non-object gives an empty object, so this lookup cannot fail; the check
    // below rejects the result.
    const QJsonValue token = data.toObject().value(QStringLiteral("token"));
    if (!data.isObject() || !token.isString())
        throw StateError(QStringLiteral("登录没有成功，请重试"));
    return token.toString();
}

QCoro::Task<QString> AuthApi::login(QString address, QString password)
{
    ApiRequestArgs args;
    args.method = "POST";
    args.data = OrderedJson::object({{QStringLiteral("email"), address}, {QStringLiteral("password"), password}});
    args.skipAuth = true;
    args.maxResponseBytes = ApiClient::recordAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/login");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return tokenOf(data);
}

QCoro::Task<void> AuthApi::logout()
{
    // skipAuth stays false, so the stored token can go along with this request.
    ApiRequestArgs args;
    args.method = "DELETE";
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/logout");
    auto pending = client->request(path, std::move(args));
    co_await pending;
}
