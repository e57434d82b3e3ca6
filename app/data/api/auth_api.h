#pragma once

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>

#include <memory>

class ApiClient;

// Sign-in and sign-out.
class AuthApi {
public:
    explicit AuthApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

    // POST "/login" without "Authorization"; the token text of the answer. Anything but a map
    // with a text "token" fails with StateError "登录没有成功，请重试".
    QCoro::Task<QString> login(QString address, QString password);
    // DELETE "/logout".
    QCoro::Task<void> logout();

    // The token of a login answer's data (see login()).
    static QString tokenOf(const QJsonValue &data);

private:
    std::shared_ptr<ApiClient> _client;
};
