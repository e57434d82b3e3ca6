/*
 * Carries the sync status as a plain value and announces replacements of it by a signal; the text
 * forms describe it.
 */
#include "draft_sync_status.h"

namespace tavrin {

QString draftSyncPhaseName(DraftSyncPhase phase)
{
    switch (phase) {
    case DraftSyncPhase::idle:
        return QStringLiteral("idle");
    case DraftSyncPhase::syncing:
        return QStringLiteral("syncing");
    case DraftSyncPhase::authFailed:
        return QStringLiteral("authFailed");
    case DraftSyncPhase::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("idle");
}

// An empty argument keeps the old value, so this cannot clear an error or quota; start from a
// fresh DraftSyncStatus for that. lastSuccess is carried over.
DraftSyncStatus DraftSyncStatus::copyWith(std::optional<DraftSyncPhase> newPhase, std::optional<QString> newError,
                                          std::optional<DraftQuota> newQuota) const
{
    DraftSyncStatus copy = *this;
    if (newPhase)
        copy.phase = *newPhase;
    if (newError)
        copy.lastError = std::move(newError);
    if (newQuota)
        copy.quota = std::move(newQuota);
    return copy;
}

QString DraftSyncStatus::toString() const
{
    QString text = QStringLiteral("DraftSyncStatus(") + draftSyncPhaseName(phase);
    if (lastError)
        text += QStringLiteral(", error: ") + *lastError;
    if (lastSuccess)
        text += QStringLiteral(", lastSuccess: ") + lastSuccess->toString(Qt::ISODate);
    if (quota)
        text += QStringLiteral(", quota: ") + quota->toString();
    return text + QLatin1Char(')');
}

// Stores before emitting, so listeners read the new value. Equal values are announced too.
void DraftSyncStatusValue::set(DraftSyncStatus value)
{
    _value = std::move(value);
    emit changed();
}

} // namespace tavrin
