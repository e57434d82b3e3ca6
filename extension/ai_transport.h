#pragma once

#include "platform/async/cancel_token.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

class QWidget;

#include <functional>
#include <optional>
#include <stdexcept>

// One AI task run through a transport: the task's name ("draft", "review", "rewrite",
// "continuation", "reply_suggestions", "subject", "suggest") and its inputs.
struct AiCall {
    QString task;
    QJsonObject input;
    // Cancelled when the caller stops listening: the transport aborts the exchange and its
    // generator ends without an error.
    CancelToken cancel = CancelToken::none();
    bool operator==(const AiCall &other) const { return task == other.task && input == other.input; }
};

// The failure of an extension's AI transport (distinct from the core AI client's own error).
class AiTransportException : public std::runtime_error {
public:
    explicit AiTransportException(const QString &message, const QString &code = {});
    const QString &message() const { return _message; }
    // A short machine-readable code ("network", "unauthorized", …); empty when none.
    const QString &code() const { return _code; }
    QString toString() const;

private:
    QString _message;
    QString _code;
};

enum class AiChannelTone { neutral, positive, warning, critical };
QString toString(AiChannelTone tone);

// A button the AI settings offer for a channel: run with the screen it was tapped on, it
// completes with a short text to show there, or none; it may fail.
struct AiChannelAction {
    QString label;
    std::function<QCoro::Task<std::optional<QString>>(QWidget *context)> run;
};

struct AiChannelState {
    bool ready = false; // the channel can run now
    QString message;    // what to tell the user
    AiChannelTone tone = AiChannelTone::neutral;
    std::optional<AiChannelAction> action;
    QString statusLabel;
};

// An extension's AI channel (the add-on's managed gateway).
class AiTransport {
public:
    virtual ~AiTransport() = default;

    // Text chunks of the answer; the generator fails with AiTransportException.
    virtual QCoro::AsyncGenerator<QString> run(AiCall call) = 0;
    virtual QCoro::Task<AiChannelState> state() = 0;
    virtual QString sourceLabel() const = 0;
    virtual QString channelLabel() const = 0;
};
