#pragma once

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// One AI task run through a transport: the task's name ("draft", "review", "rewrite",
// "continuation", "reply_suggestions", "subject", "suggest") and its inputs.
struct AiCall {
    QString task;
    QJsonObject input;
    bool operator==(const AiCall &) const = default;
};

// The failure of an extension's AI transport (distinct from the core AI client's own error).
class AiTransportException : public std::runtime_error {
public:
    explicit AiTransportException(const QString &message);
    const QString &message() const { return _message; }
    QString toString() const;

private:
    QString _message;
};

enum class AiChannelTone { neutral, positive, warning, critical };
QString toString(AiChannelTone tone);

// A button the AI settings offer for a channel.
struct AiChannelAction {
    QString label;
    std::function<void()> onTap;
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
