#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

// A push relay configuration an extension supplies.
struct ManagedPushConfig {
    QString relayUrl;
    QString instanceId;
    QString deviceCode;
    std::optional<QDateTime> expiresAt;

    bool operator==(const ManagedPushConfig &) const = default;
    // All three texts are non-empty after trimming.
    bool usable() const;
};

// Prefills of the push relay settings form; empty in this build.
struct PushDefaults {
    static QString relayUrl() { return {}; }
    static QString instanceId() { return {}; }
    static QString deviceCode() { return {}; }
};

struct PushStatus {
    bool enabled = false;
    bool hasConfigFile = false; // always false while push is disabled
    bool configured = false;    // the relay settings are complete
    bool deviceIdValid = false;
    bool operator==(const PushStatus &) const = default;
};

struct PushChainCheck {
    bool checked = false;
    bool relayHealthy = false;
    std::optional<bool> codeOk;
    std::optional<bool> urlOk;
    std::optional<QString> lastEventAt;
    QString summary;
    bool operator==(const PushChainCheck &) const = default;
};

struct PushActionResult {
    bool success = false;
    QString message;
    std::optional<PushChainCheck> chain;
    bool operator==(const PushActionResult &) const = default;
};

// The core's push control, handed to an extension's push settings page.
class PushFacade {
public:
    virtual ~PushFacade() = default;

    virtual bool enabled() const = 0;
    virtual QCoro::Task<PushActionResult> setEnabled(bool on) = 0;
    virtual QCoro::Task<PushStatus> status() = 0;
    virtual QCoro::Task<PushActionResult> registerDevice() = 0;
    virtual QCoro::Task<PushActionResult> unregisterDevice() = 0;
    virtual QCoro::Task<PushActionResult> checkChain() = 0;
    virtual QCoro::Task<void> clearManualConfig() = 0;
};
