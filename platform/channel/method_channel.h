#pragma once

#include "platform/channel/standard_codec.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <stdexcept>

// Carries encoded messages between the application module and the host inside one process.
// A message to a channel without a handler gets an empty reply ("not implemented").
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QByteArray(const QByteArray &message)>;

    explicit BinaryMessenger(QObject *parent = nullptr) : QObject(parent) {}

    void setHandler(const QString &channel, Handler handler);
    bool hasHandler(const QString &channel) const { return _handlers.contains(channel); }

    // Delivers `message` on the main event loop after this call returns and completes with the
    // reply. The reply is empty when no handler is registered.
    QCoro::Task<QByteArray> send(const QString &channel, QByteArray message);

private:
    QHash<QString, Handler> _handlers;
};

// A failed method call: the other side answered with an error or the call could not be encoded.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details = {})
        : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
          _code(std::move(code)), _message(std::move(message)), _details(std::move(details)) {}
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }
    const QVariant &details() const { return _details; }

private:
    QString _code;
    QString _message;
    QVariant _details;
};

// The handler answered "not implemented" for a method it does not know.
class MissingMethodException : public std::runtime_error {
public:
    MissingMethodException(const QString &channel, const QString &method)
        : std::runtime_error(QStringLiteral("no implementation for method %1 on channel %2").arg(method, channel).toStdString()) {}
};

// A named method channel with the standard method codec, like the host's platform channels.
class MethodChannel {
public:
    using CallHandler = std::function<MethodResult(const MethodCall &call)>;

    MethodChannel(QString name, BinaryMessenger *messenger) : _name(std::move(name)), _messenger(messenger) {}

    const QString &name() const { return _name; }

    // Serves calls on this channel; a handler that throws answers with an error reply.
    void setMethodCallHandler(CallHandler handler);

    // Calls `method` on the other side. Returns its value; throws PlatformException on an error
    // reply or an argument the codec cannot carry, and MissingMethodException when the other
    // side does not implement the method. When nobody serves the channel at all, the call
    // returns normally with a null value.
    QCoro::Task<QVariant> invokeMethod(const QString &method, QVariant arguments = {});

private:
    QString _name;
    QPointer<BinaryMessenger> _messenger;
};
