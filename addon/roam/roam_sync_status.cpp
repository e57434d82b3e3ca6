/*
 * Names the sync phases, derives changed copies of a status and renders a status as one line of
 * text.
 */
#include "roam/roam_sync_status.h"

namespace tavrin {

QString roamPhaseName(RoamPhase phase)
{
    // Indexed by the enum's numeric value, so a phase added or moved in the enum needs the same
    // change here.
    static const char *names[] = {"idle",    "syncing",             "locked",         "authFailed", "quotaExceeded",
                                  "versionUnsupported", "offline", "keychainUnavailable", "cloudHasConfig", "error"};
    return QString::fromLatin1(names[int(phase)]);
}

RoamSyncStatus RoamSyncStatus::copyWith(const Changes &changes) const
{
    RoamSyncStatus copy = *this;
    if (changes.phase)
        copy.phase = *changes.phase;
    // Clearing comes before the new error is applied, so one call can replace both parts:
    // clearError with a new error and no message drops the old message, which would otherwise
    // stay. Fields without a branch here, such as items, keep their values.
    if (changes.clearError) {
        copy.error.reset();
        copy.errorMessage.reset();
    }
    if (changes.error)
        copy.error = changes.error;
    if (changes.errorMessage)
        copy.errorMessage = changes.errorMessage;
    if (changes.epoch)
        copy.epoch = *changes.epoch;
    if (changes.skippedDeviceIds)
        copy.skippedDeviceIds = *changes.skippedDeviceIds;
    if (changes.rotationNeedsCommit)
        copy.rotationNeedsCommit = *changes.rotationNeedsCommit;
    if (changes.rotationIncomplete)
        copy.rotationIncomplete = *changes.rotationIncomplete;
    return copy;
}

QString RoamSyncStatus::toString() const
{
    QString text = QStringLiteral("RoamSyncStatus(%1, items: %2, instances: %3, epoch: %4")
                       .arg(roamPhaseName(phase))
                       .arg(items)
                       .arg(instances)
                       .arg(epoch);
    // Only the error's name is added; errorMessage is left out of the text.
    if (error)
        text += QStringLiteral(", error: ") + roamFailureName(*error);
    return text + QLatin1Char(')');
}

} // namespace tavrin
