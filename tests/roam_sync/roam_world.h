/*
 * Lets a test drive several roaming devices against one fake service under one fake clock.
 * device() registers an identity with the service, stores the same identity in the device's secure
 * store, signs the device in and only then builds its RoamService. Settings changed through a
 * FakeRoamHost are announced on its change stream, and what roaming applies goes through the same
 * path. Time has to be moved with advance(), which keeps the clock and both fakes in step.
 * Failures are scripted through public fields on the secure store and the host.
 */
#pragma once

// One fake roaming service and the devices that use it: each device has its own secure store
// (device identity, key bundle), preferences, account store with a signed-in session, roaming
// preferences, cache folder and roaming host.

#include "account/account_store.h"
#include "roam/roam_engine.h"
#include "roam/roam_keys.h"
#include "roam/roam_service.h"
#include "roam/roam_settings.h"
#include "roam/roam_store.h"
#include "roam/roam_transport.h"

#include "extension/app_extension_registry.h"
#include "extension/roam_config.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/fake_roam_routes.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

// A secure store in memory whose writes of chosen keys fail a given number of times, and
// whose reads all fail while `failReads` is set (a locked keyring, its unlock prompt timed out).
class ScriptedSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // reaches the caller when it awaits the result.
        if (failReads)
            throw std::runtime_error("secure store locked");
        auto reading = _memory.read(key);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        // Looking up an unlisted key inserts 0, so its writes pass. The reference makes the
        // countdown stick: with 2 set for a key, two writes are refused and the third goes
        // through.
        if (int &left = failWrites[key]; left > 0) {
            --left;
            // No co_await or co_return appears here, so this is an ordinary function and the
            // exception leaves the call itself, before any task is returned.
            throw std::runtime_error("secure store write refused");
        }
        return _memory.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override { return _memory.remove(key); }
    // Reads the memory directly, so a test can still look at the stored values while failReads is
    // set.
    const QHash<QString, QString> &values() const { return _memory.values(); }

    QHash<QString, int> failWrites;
    bool failReads = false;

private:
    MemorySecureStore _memory;
};

// The application's settings as a roaming host sees them: items by key, in insertion order.
class FakeRoamHost final : public RoamConfigHost {
public:
    QCoro::Task<QList<RoamConfigItem>> exportItems(bool includeSecrets) override
    {
        QList<RoamConfigItem> out;
        for (const RoamConfigItem &item : items)
            if (includeSecrets || !item.secret)
                out.append(item);
        co_return out;
    }
    QCoro::Task<QStringList> applyItems(QList<RoamConfigItem> incoming) override
    {
        QStringList failed;
        for (const RoamConfigItem &item : incoming) {
            // Counts refused items as well, so this is the number of items offered, not the number
            // stored.
            ++applied;
            // A refused key keeps its old item and is reported back to the caller, while the rest
            // of the batch is still applied.
            if (refuse.contains(item.key)) {
                failed.append(item.key);
                continue;
            }
            set(item.key, item.data.toObject(), item.group);
        }
        co_return failed;
    }
    QCoro::Task<void> deleteItems(QStringList keys) override
    {
        for (const QString &key : keys)
            remove(key);
        co_return;
    }
    QCoro::Task<std::optional<QString>> readSecret(QString key) override
    {
        for (const RoamConfigItem &item : items)
            if (item.key == key)
                co_return item.data.toObject().value(QStringLiteral("value")).toString();
        co_return std::nullopt;
    }
    QCoro::Task<void> writeSecret(QString key, QString value) override
    {
        set(key, QJsonObject{{QStringLiteral("value"), value}}, QStringLiteral("secrets"), true);
        co_return;
    }
    Stream<RoamConfigChange> changes() const override { return _changes.stream(); }

    // Replaces an item in place, so its position is kept, or appends a new one. A change is
    // announced in both cases, even when the data is equal, and also when the call comes from
    // applyItems().
    void set(const QString &key, const QJsonObject &data, const QString &group = QStringLiteral("app"), bool secret = false)
    {
        for (RoamConfigItem &item : items) {
            if (item.key == key) {
                // The whole item is replaced, so a call that leaves out group and secret resets
                // them to "app" and false.
                item = RoamConfigItem{key, group, secret, data};
                _changes.add({});
                return;
            }
        }
        items.append(RoamConfigItem{key, group, secret, data});
        _changes.add({});
    }
    void remove(const QString &key)
    {
        items.removeIf([&](const RoamConfigItem &item) { return item.key == key; });
        // Announced even if no item had the key.
        _changes.add({});
    }
    std::optional<QJsonObject> value(const QString &key) const
    {
        for (const RoamConfigItem &item : items)
            if (item.key == key)
                return item.data.toObject();
        return std::nullopt;
    }

    QList<RoamConfigItem> items;
    QSet<QString> refuse;
    int applied = 0;

private:
    StreamController<RoamConfigChange> _changes;
};

struct RoamWorld {
    static inline const QString kAccount = QStringLiteral("acct_0123456789abcdef01234567");

    struct Device {
        QString id;
        QString secret;
        std::shared_ptr<ScriptedSecureStore> secrets = std::make_shared<ScriptedSecureStore>();
        std::shared_ptr<MemoryPreferenceBackend> prefs = std::make_shared<MemoryPreferenceBackend>();
        std::unique_ptr<tavrin::AccountStore> accounts;
        std::shared_ptr<tavrin::RoamSettings> settings;
        std::shared_ptr<RoamConfigHost> host;
        std::unique_ptr<AppExtensionRegistry> registry = std::make_unique<AppExtensionRegistry>();
        QTemporaryDir dir;
        // Declared last so that it is destroyed first: it was given raw pointers to accounts and
        // registry, and its data lies in dir.
        std::unique_ptr<tavrin::RoamService> service;

        // The cast is unchecked, so use it only on a device whose host is a FakeRoamHost, as it is
        // when device() is called without a host.
        FakeRoamHost &fakeHost() { return static_cast<FakeRoamHost &>(*host); }
        tavrin::RoamEngine &engine() { return *service->engine(); }
    };

    FakeAddonService addon;
    FakeRoamRoutes roam{addon};
    FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
    // Declared after the fakes and the clock, so the devices go first on destruction, while what
    // their services point to still exists.
    std::map<QString, std::unique_ptr<Device>> devices;

    RoamWorld()
    {
        // The addon service takes whole seconds and the roaming routes take milliseconds, both
        // from the same clock.
        addon.setNowSeconds(clock.nowMs() / 1000);
        roam.setNowMs(clock.nowMs());
    }

    // Keeps the service's clock with the fake one (signatures carry the time).
    void advance(qint64 ms)
    {
        clock.advance(ms);
        addon.setNowSeconds(clock.nowMs() / 1000);
        roam.setNowMs(clock.nowMs());
    }

    Device &device(const QString &name, std::shared_ptr<RoamConfigHost> host = {})
    {
        auto d = std::make_unique<Device>();
        d->id = QStringLiteral("dev-") + name;
        // The byte follows the number of devices so far: the first gets 01 repeated 32 times,
        // written as 64 hex digits, and the second gets 02.
        d->secret = QString::fromLatin1(QByteArray(32, char(devices.size() + 1)).toHex());
        addon.addDevice(d->id, d->secret);
        // The id and secret must be the pair just registered with the service, and must be in
        // place before anything signs with them.
        syncWait(d->secrets->write(tavrin::DeviceIdentityStore::kIdKey, d->id));
        syncWait(d->secrets->write(tavrin::DeviceIdentityStore::kSecretKey, d->secret));
        tavrin::AccountStore::Options accountOptions;
        accountOptions.secrets = tavrin::PlatformSecretStore(d->secrets);
        accountOptions.preferences = d->prefs;
        accountOptions.clock = &clock;
        d->accounts = std::make_unique<tavrin::AccountStore>(std::move(accountOptions));
        d->settings = std::make_shared<tavrin::RoamSettings>(d->prefs);
        d->host = host ? host : std::make_shared<FakeRoamHost>();
        d->registry->registerRoamConfigHost(d->host);
        // Signing in comes before the service is built, so the service starts with a session
        // already saved.
        signIn(*d);
        d->service = std::make_unique<tavrin::RoamService>(serviceOptions(*d));
        // Taken before the pointer is moved into the map. The device stays where it is on the
        // heap, so the reference survives later additions, but asking for the same name again
        // destroys the old device.
        Device &ref = *d;
        devices[name] = std::move(d);
        return ref;
    }

    // The options refer to the device's existing stores and folder, so a service built from them
    // again picks up the state left by the previous one.
    tavrin::RoamService::Options serviceOptions(Device &d)
    {
        tavrin::RoamService::Options options;
        options.settings = d.settings;
        options.accounts = d.accounts.get();
        options.identities = tavrin::DeviceIdentityStore(tavrin::PlatformSecretStore(d.secrets));
        options.secrets = tavrin::PlatformSecretStore(d.secrets);
        options.config.baseAddress = addon.baseUrl();
        options.config.trustedCertificates = {addon.certificatePem()};
        options.clock = &clock;
        options.dataRoot = d.dir.path();
        options.registry = d.registry.get();
        return options;
    }

    void signIn(Device &d, const QString &account = kAccount)
    {
        tavrin::SsoTokens tokens;
        tokens.accessToken = QStringLiteral("access-") + d.id;
        // The session lasts 3,600,000 ms, one hour of the fake clock; a test that advances further
        // has to reckon with an expired token.
        tokens.expiresAt = QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000);
        syncWait(d.accounts->saveSession(tavrin::AccountProfile{account, QStringLiteral("mei@example.com"),
                                                                QStringLiteral("Mei"), true},
                                         tokens));
    }

    // A transport as the given device signs.
    tavrin::RoamTransport transport(Device &d)
    {
        tavrin::RoamTransport::Options options;
        options.config.baseAddress = addon.baseUrl();
        options.config.trustedCertificates = {addon.certificatePem()};
        options.identities = tavrin::DeviceIdentityStore(tavrin::PlatformSecretStore(d.secrets));
        options.clock = &clock;
        // Always answers yes, so this transport does not depend on the device's saved session.
        options.signedIn = [] { return true; };
        return tavrin::RoamTransport(std::move(options));
    }

    int requests(const QString &name) const
    {
        int n = 0;
        // Compares the whole path, so a request to a longer path under the same name is not
        // counted. The cast is there because peer() is called from a const method.
        for (const PeerRequest &request : const_cast<FakeAddonService &>(addon).peer().requests())
            if (request.path == QStringLiteral("/v1/roam/") + name)
                ++n;
        return n;
    }
};
