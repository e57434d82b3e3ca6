/*
 * Classifies failures by their dynamic type and extracts the text to show. The exception_ptr
 * overloads rethrow to recover the object, then hand it to the reference overloads, which hold the
 * actual rules. A null pointer or an exception of an unhandled type yields a fallback value
 * instead of escaping.
 */
#include "core/error/outcome.h"

QString AnswerCutException::defaultMessage()
{
    return QStringLiteral("连接在答复前断开，服务端可能已经执行");
}

AnswerCutException::AnswerCutException(std::optional<QString> detail)
    : NetworkException(std::move(detail), defaultMessage())
{
}

AnswerLateException::AnswerLateException(std::optional<QString> detail) : TimeoutException(std::move(detail)) {}

UnsentTimeoutException::UnsentTimeoutException(std::optional<QString> detail) : TimeoutException(std::move(detail)) {}

bool outcomeUnknown(const AppException &failure)
{
    if (dynamic_cast<const AnswerCutException *>(&failure) || dynamic_cast<const AnswerLateException *>(&failure))
        return true;
    // A ServerException counts only when it carries an HTTP status; without one the result is
    // false, as it is for UnsentTimeoutException.
    const auto *server = dynamic_cast<const ServerException *>(&failure);
    return server && server->httpStatus().has_value();
}

bool outcomeUnknown(std::exception_ptr failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return outcomeUnknown(e);
    } catch (...) {
    }
    return false;
}

QString userMessageOf(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        return app->message();
    return QString::fromUtf8(error.what());
}

QString userMessageOf(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Caught by reference, so the overload's dynamic_cast still sees an AppException and picks
        // its message over what().
        return userMessageOf(e);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}
