#pragma once

#include "extension/roam_config.h"

#include "platform/async/clock.h"
#include "platform/async/subscription.h"

#include <QJsonObject>

#include <functional>
#include <memory>

class AiApiKeyStore;
class PrefsStore;
class RoamProfileStore;
class TokenStore;
struct Profile;

// The core's side of settings roaming: exports the user's settings as items, applies items
// that came from another device, and reads and writes the two kinds of secret (an instance's
// sign-in token and the AI key). Secrets travel only as "secret." items, and only when asked
// for; applying never takes a secret from an item. The host keeps no state between calls.
// Create it with std::make_shared: each operation keeps the host alive until it finishes.
class RoamConfigHostImpl final : public RoamConfigHost, public std::enable_shared_from_this<RoamConfigHostImpl> {
public:
    using UuidGenerator = std::function<QString()>;

    RoamConfigHostImpl(std::shared_ptr<PrefsStore> prefs, std::shared_ptr<TokenStore> tokens,
                       std::shared_ptr<RoamProfileStore> profiles, std::shared_ptr<AiApiKeyStore> aiKeys,
                       UuidGenerator uuid = {}, const Clock &clock = Clock::system());
    ~RoamConfigHostImpl() override;

    QCoro::Task<QList<RoamConfigItem>> exportItems(bool includeSecrets) override;
    QCoro::Task<QStringList> applyItems(QList<RoamConfigItem> items) override;
    QCoro::Task<void> deleteItems(QStringList keys) override;
    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<void> writeSecret(QString key, QString value) override;
    Stream<RoamConfigChange> changes() const override { return _changes.stream(); }

private:
    QCoro::Task<void> applyItem(RoamConfigItem item);
    QCoro::Task<void> applyInstance(QString instanceKey, QJsonObject body);
    QCoro::Task<std::optional<Profile>> profileForInstance(QString instanceKey);

    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<TokenStore> _tokens;
    std::shared_ptr<RoamProfileStore> _profiles;
    std::shared_ptr<AiApiKeyStore> _aiKeys;
    UuidGenerator _uuid;
    const Clock &_clock;
    StreamController<RoamConfigChange> _changes;
    Subscription _forward;
};
