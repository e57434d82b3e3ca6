/*
 * Implements the exception family, where each kind passes its message, code and detail to the base
 * constructor and overrides typeName. The base builds toString, and from it what, through that
 * virtual name, so a new kind gets correct text by overriding typeName alone. Several kinds have a
 * fixed default message and put the variable cause in detail, which toString leaves out.
 */
#include "core/error/app_exception.h"

AppException::AppException(QString message, std::optional<int> code, std::optional<QString> detail)
    : _message(std::move(message)), _code(code), _detail(std::move(detail))
{
}

AppException::~AppException() = default;

QString AppException::typeName() const
{
    return QStringLiteral("AppException");
}

QString AppException::toString() const
{
    const QString code = _code ? QString::number(*_code) : QStringLiteral("null");
    return typeName() + QStringLiteral("(code: ") + code + QStringLiteral(", message: ") + _message + QLatin1Char(')');
}

// Built on first use and cached, because the returned pointer must outlive the call and typeName
// would not yet reach the derived class inside the base constructor. The catch keeps an allocation
// failure from escaping a noexcept function, which would terminate the program.
const char *AppException::what() const noexcept
{
    try {
        if (_what.empty())
            _what = toString().toStdString();
        return _what.c_str();
    } catch (...) {
        return "AppException";
    }
}

ApiException::ApiException(QString message, std::optional<int> code, std::optional<QString> detail, QJsonValue data)
    : AppException(std::move(message), code, std::move(detail)), _data(std::move(data))
{
}

QString ApiException::typeName() const
{
    return QStringLiteral("ApiException");
}

// The code is fixed at 401, so toString gives "AuthExpiredException(code: 401, message: ...)".
AuthExpiredException::AuthExpiredException(QString message, std::optional<QString> detail)
    : AppException(std::move(message), 401, std::move(detail))
{
}

QString AuthExpiredException::typeName() const
{
    return QStringLiteral("AuthExpiredException");
}

QString NetworkException::defaultMessage()
{
    return QStringLiteral("网络不可用");
}

// detail comes first here, the reverse of the base order: a single argument sets the diagnostic
// text and the message keeps its default.
NetworkException::NetworkException(std::optional<QString> detail, QString message)
    : AppException(std::move(message), std::nullopt, std::move(detail))
{
}

QString NetworkException::typeName() const
{
    return QStringLiteral("NetworkException");
}

QString TimeoutException::defaultMessage()
{
    return QStringLiteral("请求超时");
}

// Takes detail before message, as NetworkException does.
TimeoutException::TimeoutException(std::optional<QString> detail, QString message)
    : AppException(std::move(message), std::nullopt, std::move(detail))
{
}

QString TimeoutException::typeName() const
{
    return QStringLiteral("TimeoutException");
}

QString RequestCancelledException::defaultMessage()
{
    return QStringLiteral("已取消");
}

RequestCancelledException::RequestCancelledException() : AppException(defaultMessage()) {}

QString RequestCancelledException::typeName() const
{
    return QStringLiteral("RequestCancelledException");
}

ServerException::ServerException(QString message, std::optional<int> code, std::optional<QString> detail,
                                 std::optional<int> httpStatus)
    : AppException(std::move(message), code, std::move(detail)), _httpStatus(httpStatus)
{
}

QString ServerException::typeName() const
{
    return QStringLiteral("ServerException");
}

QString SendValidationException::defaultMessage()
{
    return QStringLiteral("邮件还没准备好发送");
}

// message() stays the general text; the individual problems are reached through problems() or
// describe().
SendValidationException::SendValidationException(QStringList problems)
    : AppException(defaultMessage()), _problems(std::move(problems))
{
}

QString SendValidationException::typeName() const
{
    return QStringLiteral("SendValidationException");
}

QString SendValidationException::describe() const
{
    // An empty list gives an empty string, and a single problem appears without a separator.
    return _problems.join(QStringLiteral("；"));
}

QString AttachmentNotAvailableException::defaultMessage()
{
    return QStringLiteral("附件不可用");
}

// The reason goes into detail, so message() is the same for every cause.
AttachmentNotAvailableException::AttachmentNotAvailableException(std::optional<QString> reason, std::optional<int> code)
    : AppException(defaultMessage(), code, std::move(reason))
{
}

QString AttachmentNotAvailableException::typeName() const
{
    return QStringLiteral("AttachmentNotAvailableException");
}
