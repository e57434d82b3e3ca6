#pragma once

#include "core/error/app_exception.h"

#include <QString>

#include <exception>

// A NetworkException whose connection broke only after the whole request had gone out (the
// answer was cut): the server may have carried the request out. Its message says so, never
// that there is no network.
class AnswerCutException : public NetworkException {
public:
    static QString defaultMessage(); // "连接在答复前断开，服务端可能已经执行"
    explicit AnswerCutException(std::optional<QString> detail = std::nullopt);
};

// A TimeoutException while waiting for the answer to a request that had gone out whole: the
// server may have carried the request out.
class AnswerLateException : public TimeoutException {
public:
    explicit AnswerLateException(std::optional<QString> detail = std::nullopt);
};

// A TimeoutException that came before the network had read the whole request body: the
// server never had the whole request, so it did not carry it out and it may be sent again.
class UnsentTimeoutException : public TimeoutException {
public:
    explicit UnsentTimeoutException(std::optional<QString> detail = std::nullopt);
};

// Whether the server may have carried out a request that failed: the whole request went out
// and the answer was cut or did not come in time, or the answer was not the server's envelope
// (an error or portal page, whatever its status, or an unreadable body).
bool outcomeUnknown(const AppException &failure);
bool outcomeUnknown(std::exception_ptr failure);

// The text to show a person for any failure: an AppException's message (never its type
// dump), else the exception's own text.
QString userMessageOf(const std::exception &error);
QString userMessageOf(std::exception_ptr error);
