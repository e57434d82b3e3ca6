/*
 * Holds the texts as one plain struct of strings, with functions that turn counts, ids and
 * failures into sentences. A caller gets a filled set from forLocale(), chinese() or english(); a
 * default-constructed RoamCopy holds only empty strings. Most fields can be shown as they are, but
 * four are templates and must go through the member function that fills them.
 */
#pragma once

#include "roam/roam_failure.h"

#include <QLocale>
#include <QSet>
#include <QString>

#include <optional>

namespace tavrin {

// The texts of the roaming section and its dialogs, in Chinese or English.
struct RoamCopy {
    QString title;
    QString intro;
    QString enableTitle;
    QString enableSubtitle;
    QString enabledNotice;
    QString signInFirst;
    QString syncNow;
    QString lastSync;
    QString neverSynced;
    QString statsTitle;
    QString pendingUploads;
    QString decryptFailures;
    QString corruptRows;
    QString devicesLeftBehind;
    QString failureAuth;
    QString failureNetwork;
    QString failureRateLimited;
    QString failureQuota;
    QString failureItemLimit;
    QString failureVersion;
    QString failureEpochConflict;
    QString failureKeyEpochChanged;
    QString failureRecoveryExists;
    QString failureGeneric;
    QString failureUnavailable;
    QString statusOff;
    // Template with {instances} and {items}; show it through syncedLine(), or the braces appear on
    // screen.
    QString statusSynced;
    QString statusLocked;
    QString secretsHint;
    // Template for instancesItemsLine(), with {epoch} besides the two counts.
    QString statsLine;
    // Template whose {count} is filled by instancesNoteText().
    QString instancesNote;
    QString recoveryTitle;
    QString recoveryWarning;
    QString recoverySaved;
    QString recoveryInputLabel;
    QString recoveryInputHint;
    QString restoreTitle;
    QString restoreSubtitle;
    QString replaceKeysTitle;
    QString replaceKeysSubtitle;
    QString restoreAction;
    QString replaceKeysConfirmTitle;
    QString replaceKeysConfirmBody;
    QString restoreDone;
    QString restoreFailed;
    QString resetTitle;
    QString resetQuestion;
    QString resetSubtitle;
    QString resetKeysNotCleared;
    QString switchDeviceTitle;
    QString switchDeviceIntro;
    QString pairingTitle;
    QString receiveTitle;
    QString receiveSubtitle;
    QString offerTitle;
    QString offerSubtitle;
    QString pairingWaiting;
    QString pairingNoneWaiting;
    QString pairingChooseDevice;
    QString pairingDone;
    QString pairingFailed;
    QString pairingCancelled;
    QString pairingExpired;
    QString sasTitle;
    QString sasWarning;
    QString sasConfirm;
    QString cancel;
    QString confirm;
    QString close;
    QString keychainUnavailable;
    QString lockedHint;
    QString statusSyncing;
    QString rotateTitle;
    QString rotateSubtitle;
    QString rotateConfirmTitle;
    QString rotateConfirmBody;
    QString rotateConfirmAction;
    QString rotateDone;
    QString commitFailedTitle;
    QString commitFailedBody;
    QString commitPendingLine;
    QString commitPendingSubtitle;
    QString commitRetry;
    QString rotateSkippedTitle;
    // Template whose {devices} is filled by rotateSkippedText() with the shortened ids.
    QString rotateSkippedBody;
    QString rotateIncomplete;
    QString advancedTitle;
    QString advancedSubtitle;
    QString diagnosticsHeading;

    // Chinese when `copyFor` says the locale's language is Chinese, else English.
    static RoamCopy forLocale(const QLocale &locale);
    // Returns a copy, so editing it does not affect later calls.
    static RoamCopy chinese();
    static RoamCopy english();

    // "Synced · instances 2 · items 17".
    QString syncedLine(qint64 instances, qint64 items) const;
    // The epoch is the first parameter though it stands last in the sentence. All three are
    // qint64, so arguments in the wrong order compile and show up only as wrong numbers.
    QString instancesItemsLine(qint64 epoch, qint64 instances, qint64 items) const;
    QString instancesNoteText(qint64 count) const;
    // An empty set leaves nothing after the colon, so this text makes sense only when at least one
    // device was skipped.
    QString rotateSkippedText(const QSet<QString> &deviceIds) const;
};

// The ids in ascending order, each longer than 12 characters cut to 8 and "…", joined by ", ".
QString shortDeviceIds(const QSet<QString> &deviceIds);

// The sentence the user sees for a failure (none: the generic text).
QString roamFailureText(const RoamCopy &copy, std::optional<RoamFailure> failure);

} // namespace tavrin
