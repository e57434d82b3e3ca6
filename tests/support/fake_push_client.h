#pragma once

#include "core/push/push_client.h"

// Push messaging for tests: supported or not as set, always permitted, with a fixed token.
// Header-only: the push layer lives in the engine, which the support library does not link.
class FakePushClient : public PushClient {
public:
    bool supported() const override { return isSupported; }
    bool hasConfigFile() const override { return true; }
    QCoro::Task<QString> start(bool *permission) override
    {
        ++starts;
        *permission = true;
        co_return token;
    }
    void listen(MessageHandler, MessageHandler, std::function<void(QString)>) override {}
    QCoro::Task<std::optional<QVariantMap>> launchMessage() override { co_return std::nullopt; }

    bool isSupported = true;
    QString token = QStringLiteral("push-token");
    int starts = 0;
};
