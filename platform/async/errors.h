#pragma once

#include <QString>

#include <stdexcept>

// Thrown by platform operations that were cancelled through a CancelToken.
class CancelledError : public std::runtime_error {
public:
    explicit CancelledError(const QString &reason = {})
        : std::runtime_error(reason.isEmpty() ? "cancelled" : reason.toStdString()), _reason(reason) {}
    const QString &reason() const { return _reason; }

private:
    QString _reason;
};

// A programming or state error with a readable message (a missing override, a closed object,
// an argument of the wrong kind). Never used for expected runtime failures.
class StateError : public std::logic_error {
public:
    explicit StateError(const QString &message) : std::logic_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};
