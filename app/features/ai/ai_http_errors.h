#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

// The failures of the own-key AI client. Its AiTransportException is a class of its own,
// apart from the extension seam's class of the same name (extension/ai_transport.h).
namespace AiHttp {

inline const QString timeoutMessage = QStringLiteral("AI 响应超时，请稍后再试");
inline const QString tooLargeMessage = QStringLiteral("AI 服务返回的数据过大，已停止");

// A failed call: a message fit to show (the client redacts it) and the HTTP status, or none
// when no response came. Neither what() nor toString() carries the message, so a log line
// made from the exception can never hold a key echoed by the server.
class AiTransportException : public std::exception {
public:
    explicit AiTransportException(QString message, std::optional<int> status = std::nullopt);

    const QString &message() const { return _message; }
    std::optional<int> status() const { return _status; }
    // "AiTransportException(401)", "AiTransportException(null)" without a status.
    QString toString() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    QString _message;
    std::optional<int> _status;
    QByteArray _what;
};

// The call was cancelled through its AiStream.
class AiCancelledException : public std::exception {
public:
    const char *what() const noexcept override { return "AiCancelledException"; }
};

// The provider stopped at the token limit before any text came.
class AiTruncatedException : public std::exception {
public:
    const char *what() const noexcept override { return "AiTruncatedException"; }
};

} // namespace AiHttp
