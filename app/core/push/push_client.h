#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// The platform's push messaging as the push service uses it. Neither Linux nor Windows offers
// it to this client: there `supported` is false and nothing else is called. Tests use a fake.
class PushClient {
public:
    using MessageHandler = std::function<void(const QVariantMap &data)>;

    virtual ~PushClient() = default;

    virtual bool supported() const = 0;
    // Whether this build carries the push platform's configuration file.
    virtual bool hasConfigFile() const = 0;
    // Starts the platform's push messaging; throws on failure. `permission` receives whether
    // notifications were allowed; the answer is this device's push token (empty when none).
    virtual QCoro::Task<QString> start(bool *permission) = 0;
    // Foreground messages, messages that opened the application, token refreshes.
    virtual void listen(MessageHandler onForeground, MessageHandler onOpened, std::function<void(QString)> onToken) = 0;
    // The message that launched the application, if any.
    virtual QCoro::Task<std::optional<QVariantMap>> launchMessage() = 0;
};

// The platforms without system push for this client (Linux, Windows).
class NoPushClient final : public PushClient {
public:
    bool supported() const override { return false; }
    bool hasConfigFile() const override { return false; }
    QCoro::Task<QString> start(bool *) override { co_return QString(); }
    void listen(MessageHandler, MessageHandler, std::function<void(QString)>) override {}
    QCoro::Task<std::optional<QVariantMap>> launchMessage() override { co_return std::nullopt; }
};
