#pragma once

#include "core/storage/settings_change_signal.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SecureStore;

// The sign-in token of every profile, the push relay tokens and the push set-up witnesses, kept
// in the operating system's secure store with a memory cache in front. None of them ever goes
// to the preferences or a log. When the secure store fails, the store goes on from memory for
// the rest of the run and isDegraded() tells the start-up failure screen to warn.
//
// Create it with std::make_shared: each operation keeps the store alive until it finishes.
class TokenStore : public std::enable_shared_from_this<TokenStore> {
public:
    using SecureStoreResolver = std::function<std::shared_ptr<SecureStore>()>;

    // `resolver` obtains the secure store on first use (resolveSecureStorage by default).
    explicit TokenStore(std::shared_ptr<SettingsChangeSignal> signal = nullptr, SecureStoreResolver resolver = {});

    // The token: from memory, else (once per run) from the secure store.
    QCoro::Task<std::optional<QString>> read(QString profileId);
    // Memory only; the token reader of the API client's "Authorization" header.
    std::optional<QString> readCached(const QString &profileId) const;
    // Asks the secure store again.
    QCoro::Task<std::optional<QString>> readFresh(QString profileId);
    bool wantsRefresh(const QString &profileId) const { return _refresh.contains(profileId); }
    // Whether the last look-up of the profile's token failed in the secure store itself (as
    // opposed to finding none). A later successful read, write or removal clears it.
    bool readFailed(const QString &profileId) const { return _readFailed.contains(profileId); }
    // Empty id or token: nothing happens. Fires the change signal.
    QCoro::Task<void> write(QString profileId, QString token);
    // Forgets the token here and in the secure store. Fires the change signal.
    QCoro::Task<void> remove(QString profileId);
    // Drops the memory copy after an ended sign-in; the secure store keeps the token.
    void invalidateMemory(const QString &profileId);

    QCoro::Task<std::optional<QString>> readPushToken(QString instanceId);
    QCoro::Task<void> writePushToken(QString instanceId, QString token);
    QCoro::Task<void> deletePushToken(QString instanceId);
    QCoro::Task<std::optional<QString>> readPushStepWitness(QString instanceId, QString step);
    // An empty witness deletes the step's entry.
    QCoro::Task<void> writePushStepWitness(QString instanceId, QString step, QString witness);

    bool isDegraded() const { return _degraded; }
    // What the user is told while the store is degraded.
    static QString degradedNotice(bool chinese);
    const std::shared_ptr<SettingsChangeSignal> &signal() const { return _signal; }

    static QString tokenKey(const QString &profileId) { return QStringLiteral("token_") + profileId; }
    static QString pushKey(const QString &instanceId) { return QStringLiteral("push_") + instanceId; }
    static QString pushStepKey(const QString &instanceId, const QString &step)
    {
        return QStringLiteral("pushstep_") + step + QLatin1Char('_') + instanceId;
    }

private:
    std::shared_ptr<SecureStore> secureStore();
    void degrade(const QString &line);

    std::shared_ptr<SettingsChangeSignal> _signal;
    SecureStoreResolver _resolver;
    std::shared_ptr<SecureStore> _store;
    QHash<QString, QString> _memory;
    QSet<QString> _lookedUp;
    QSet<QString> _refresh;
    QSet<QString> _readFailed;
    bool _degraded = false;
};
