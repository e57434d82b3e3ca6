#pragma once

#include "sync/draft_wire.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace tavrin {

// What the draft sync engine is doing, or why it stopped.
enum class DraftSyncPhase { idle, syncing, authFailed, error };

QString draftSyncPhaseName(DraftSyncPhase phase);

// The engine's published state: the phase, the end of the last run without a failure (local
// time), the last failure or warning (Chinese) and the service's storage figures.
struct DraftSyncStatus {
    DraftSyncPhase phase = DraftSyncPhase::idle;
    std::optional<QDateTime> lastSuccess;
    std::optional<QString> lastError;
    std::optional<DraftQuota> quota;

    // Each given field replaces the old one; lastSuccess always stays and lastError cannot be
    // cleared this way (only a fresh status can).
    DraftSyncStatus copyWith(std::optional<DraftSyncPhase> phase, std::optional<QString> lastError = std::nullopt,
                             std::optional<DraftQuota> quota = std::nullopt) const;
    bool operator==(const DraftSyncStatus &) const = default;
    QString toString() const;
};

// A status holder that tells its listeners about every assignment.
class DraftSyncStatusValue : public QObject {
    Q_OBJECT
public:
    explicit DraftSyncStatusValue(QObject *parent = nullptr) : QObject(parent) {}

    const DraftSyncStatus &value() const { return _value; }
    void set(DraftSyncStatus value);

signals:
    void changed();

private:
    DraftSyncStatus _value;
};

} // namespace tavrin
