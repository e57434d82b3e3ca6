#pragma once

#include "core/update/update_service.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

enum class UpdateCheckStatus { disabled, idle, checking, available, upToDate, failed };

QString updateCheckStatusName(UpdateCheckStatus status);

// The update check's state, shown by the update announcement and the settings' About section.
struct UpdateCheckState {
    UpdateCheckStatus status = UpdateCheckStatus::idle;
    std::optional<UpdateRelease> release;
    std::shared_ptr<const UpdateException> error;

    // Errors compare by identity.
    bool operator==(const UpdateCheckState &other) const
    {
        return status == other.status && release == other.release && error == other.error;
    }
    // "UpdateCheckState(<status>)"
    QString toString() const;
};

// Holds the update check: a manual check at any time, an automatic check at most once a day
// while the switch is on, and which release the user was told about (kept across restarts).
class UpdateController : public Notifier<UpdateCheckState>, public std::enable_shared_from_this<UpdateController> {
public:
    static constexpr qint64 autoCheckIntervalMs = 24LL * 60 * 60 * 1000;

    UpdateCheckState build(Ref &ref) override;

    // Checks now (whatever the automatic switch says); one check at a time. `nowMs` is the time
    // recorded as the last successful check (the clock's time when absent).
    QCoro::Task<UpdateCheckState> check(std::optional<qint64> nowMs = std::nullopt);
    // Checks when the switch is on and 24 hours have passed since the last successful check.
    QCoro::Task<UpdateCheckState> autoCheckIfDue();
    // Whether the available release has not been announced yet.
    bool shouldNotify() const;
    QCoro::Task<void> markNotified();
    // Puts an announced release away (back to idle).
    QCoro::Task<void> dismiss();

private:
    quint64 _generation = 0;
};

// The application's update service (the build's manifest address, the scope's clock).
extern const Provider<std::shared_ptr<UpdateService>> updateServiceProvider;
extern const NotifierProvider<UpdateController> updateCheckProvider;
