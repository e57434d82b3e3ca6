#pragma once

#include <QString>

#include <stdexcept>

namespace tavrin {

// A caller passed a value of the wrong size or combination (a 31-byte key, half a key pair).
class RoamArgumentError : public std::invalid_argument {
public:
    explicit RoamArgumentError(const QString &message) : std::invalid_argument(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// A text does not have the required form (a recovery code that is not 20 Base32 characters).
class RoamFormatError : public std::runtime_error {
public:
    explicit RoamFormatError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

} // namespace tavrin
