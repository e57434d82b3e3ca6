#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

// The error family that crosses subsystems. Every transport failure is turned into one of
// these once, at the HTTP layer. `message` is shown to the user unchanged; `detail` is for
// logs and diagnostics; `code` is a server or HTTP code when there is one.
class AppException : public std::exception {
public:
    AppException(QString message, std::optional<int> code = std::nullopt,
                 std::optional<QString> detail = std::nullopt);
    ~AppException() override;

    const QString &message() const { return _message; }
    const std::optional<int> &code() const { return _code; }
    const std::optional<QString> &detail() const { return _detail; }

    // The concrete kind's name ("NetworkException").
    virtual QString typeName() const;
    // typeName + "(code: " + code (or "null") + ", message: " + message + ")".
    QString toString() const;
    const char *what() const noexcept override;

private:
    QString _message;
    std::optional<int> _code;
    std::optional<QString> _detail;
    mutable std::string _what;
};

// The server answered with an envelope whose code is neither 200 nor 401.
class ApiException : public AppException {
public:
    ApiException(QString message, std::optional<int> code, std::optional<QString> detail = std::nullopt,
                 QJsonValue data = QJsonValue());
    QString typeName() const override;
    // The envelope's data.
    const QJsonValue &data() const { return _data; }

private:
    QJsonValue _data;
};

// The server answered with envelope code 401: the instance's sign-in has ended.
class AuthExpiredException : public AppException {
public:
    explicit AuthExpiredException(QString message, std::optional<QString> detail = std::nullopt);
    QString typeName() const override;
};

// No connection. `detail` is the transport's message.
class NetworkException : public AppException {
public:
    static QString defaultMessage(); // "网络不可用"
    explicit NetworkException(std::optional<QString> detail = std::nullopt, QString message = defaultMessage());
    QString typeName() const override;
};

// A connect, send or receive time-out.
class TimeoutException : public AppException {
public:
    static QString defaultMessage(); // "请求超时"
    explicit TimeoutException(std::optional<QString> detail = std::nullopt, QString message = defaultMessage());
    QString typeName() const override;
};

// The request was cancelled.
class RequestCancelledException : public AppException {
public:
    static QString defaultMessage(); // "已取消"
    RequestCancelledException();
    QString typeName() const override;
};

// An unexpected answer (bad status, rejected certificate, not the mail server's interface, a
// refused direct send).
class ServerException : public AppException {
public:
    explicit ServerException(QString message, std::optional<int> code = std::nullopt,
                             std::optional<QString> detail = std::nullopt,
                             std::optional<int> httpStatus = std::nullopt);
    QString typeName() const override;
    // The HTTP status of the answer, when the failure is one.
    const std::optional<int> &httpStatus() const { return _httpStatus; }

private:
    std::optional<int> _httpStatus;
};

// A send payload failed the local checks; carries the text of each problem in check order.
class SendValidationException : public AppException {
public:
    static QString defaultMessage(); // "邮件还没准备好发送"
    explicit SendValidationException(QStringList problems);
    QString typeName() const override;
    const QStringList &problems() const { return _problems; }
    // The problems joined by "；".
    QString describe() const;

private:
    QStringList _problems;
};

// An attachment cannot be fetched; the reason is the detail.
class AttachmentNotAvailableException : public AppException {
public:
    static QString defaultMessage(); // "附件不可用"
    explicit AttachmentNotAvailableException(std::optional<QString> reason = std::nullopt,
                                             std::optional<int> code = std::nullopt);
    QString typeName() const override;
};
