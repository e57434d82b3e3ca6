#pragma once

#include "roam/roam_failure.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

namespace tavrin {

// What the roaming engine is doing, or why it stopped.
enum class RoamPhase {
    idle,
    syncing,
    locked,
    authFailed,
    quotaExceeded,
    versionUnsupported,
    offline,
    keychainUnavailable,
    cloudHasConfig,
    error,
};

QString roamPhaseName(RoamPhase phase);

// The roaming engine's published status; the roaming service mirrors it and the settings
// section shows it.
struct RoamSyncStatus {
    RoamPhase phase = RoamPhase::idle;
    std::optional<QDateTime> lastSyncAt;
    std::optional<RoamFailure> error;
    std::optional<QString> errorMessage;
    int items = 0;
    int instances = 0;
    int pendingSecrets = 0;
    QSet<QString> pendingSecretKeys;
    int pendingUploads = 0;
    qint64 epoch = 0;
    QSet<QString> skippedDeviceIds;
    int corruptRows = 0;
    int decryptFailures = 0;
    bool rotationNeedsCommit = false;
    bool rotationIncomplete = false;

    struct Changes {
        std::optional<RoamPhase> phase;
        std::optional<RoamFailure> error;
        std::optional<QString> errorMessage;
        std::optional<qint64> epoch;
        std::optional<QSet<QString>> skippedDeviceIds;
        std::optional<bool> rotationNeedsCommit;
        std::optional<bool> rotationIncomplete;
        bool clearError = false;
    };
    // The given fields replaced; `clearError` empties the error and its message.
    RoamSyncStatus copyWith(const Changes &changes) const;
    // "RoamSyncStatus(<phase>, items: n, instances: n, epoch: n[, error: <failure>])".
    QString toString() const;
};

} // namespace tavrin
