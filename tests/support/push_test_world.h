#pragma once

#include "core/push/push_client.h"
#include "core/push/push_service.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "platform/async/clock.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/test_peer.h"

#include <QHash>

// Header-only: the push layer lives in the engine, which the support library does not link.

// Push messaging for tests: supported or not as set, always permitted, with a fixed token.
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

// A push service over memory stores, the fake push client, a fake clock and a scripted relay
// over TLS on 127.0.0.1; its profiles and mailboxes are the lists below.
struct PushTestWorld {
    TestPeer relay{TestPeer::Tls::SelfSigned};
    FakeClock clock;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>());
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<FakePushClient> client = std::make_shared<FakePushClient>();
    QList<Profile> profiles;
    QHash<QString, QStringList> mailboxes;
    std::shared_ptr<PushService> service;
    int configChanges = 0;
    int draftChanges = 0;

    PushTestWorld()
    {
        auto store = secure;
        tokens = std::make_shared<TokenStore>(nullptr, [store] { return store; });
        PushService::Deps deps;
        deps.prefs = prefs;
        deps.tokens = tokens;
        deps.profiles = [this]() -> QCoro::Task<QList<Profile>> { co_return profiles; };
        deps.mailboxes = [this](QString id) -> QCoro::Task<QStringList> { co_return mailboxes.value(id); };
        deps.client = client;
        deps.clock = &clock;
        deps.relay.trustedCertificates = {relay.certificatePem()};
        deps.onConfigChanged = [this] { ++configChanges; };
        deps.onDraftChanged = [this] { ++draftChanges; };
        service = std::make_shared<PushService>(deps);
    }

    // A signed-in profile with one mailbox.
    static Profile profile(const QString &id, const QString &email)
    {
        Profile p;
        p.id = id;
        p.email = email;
        p.userId = 1;
        return p;
    }
};
