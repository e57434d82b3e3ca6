#pragma once

#include <QString>

#include <stdexcept>

// A local file operation failed (a folder that cannot be created, a copy or rename that did
// not happen, a target path that would leave its folder).
class FileSystemError : public std::runtime_error {
public:
    explicit FileSystemError(const QString &message);
    const QString &message() const { return _message; }

private:
    QString _message;
};
