/*
 * Keeps the roaming preferences in memory beside a preference backend that may be absent. Until
 * load has run, the getters give the member defaults. The plain setters share one write helper
 * that logs failures instead of passing them on, while the pending-pull mark has two ways of being
 * removed, with and without reporting whether it was set.
 */
#include "roam/roam_settings.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <stdexcept>

namespace tavrin {
namespace {

std::optional<QString> trimmedAccount(const std::optional<QString> &text)
{
    // Blank text counts as no account both on loading and on setting: "  a1 " becomes "a1", and "
    // " becomes none.
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    return text->trimmed();
}

} // namespace

RoamSettings::RoamSettings(std::shared_ptr<PreferenceBackend> preferences) : _preferences(std::move(preferences)) {}

void RoamSettings::load()
{
    if (!_preferences)
        return;
    _enabled = _preferences->getBool(kEnabledKey).value_or(false);
    _account = trimmedAccount(_preferences->getString(kAccountKey));
    _pendingPull = _preferences->getBool(kPendingPullKey).value_or(false);
    const QStringList groups = _preferences->getStringList(kDisabledGroupsKey).value_or(QStringList());
    _disabledGroups = QSet<QString>(groups.begin(), groups.end());
}

template<typename Write>
void RoamSettings::write(Write write)
{
    try {
        // Thrown inside the try so that a missing backend ends in the same log line as a failed
        // write.
        if (!_preferences)
            throw std::runtime_error("no preference store");
        write(*_preferences);
    } catch (...) {
        DebugLog::write(QStringLiteral("配置漫游设置写入失败（本次运行内仍生效）：") + describeCurrentError());
    }
}

void RoamSettings::setEnabled(bool enabled)
{
    _enabled = enabled;
    write([enabled](PreferenceBackend &preferences) { preferences.setBool(kEnabledKey, enabled); });
}

void RoamSettings::setAccount(const std::optional<QString> &account)
{
    _account = trimmedAccount(account);
    const auto value = _account;
    write([value](PreferenceBackend &preferences) {
        if (value)
            preferences.setString(kAccountKey, *value);
        else
            preferences.remove(kAccountKey);
    });
}

void RoamSettings::markPendingPull()
{
    _pendingPull = true;
    write([](PreferenceBackend &preferences) { preferences.setBool(kPendingPullKey, true); });
}

void RoamSettings::clearPendingPull()
{
    _pendingPull = false;
    try {
        if (!_preferences)
            throw std::runtime_error("no preference store");
        // Reading first spares a removal when no mark is stored.
        if (_preferences->getBool(kPendingPullKey).value_or(false))
            _preferences->remove(kPendingPullKey);
    } catch (...) {
        DebugLog::write(QStringLiteral("配置漫游待拉标记清除失败：") + describeCurrentError());
    }
}

bool RoamSettings::consumePendingPull()
{
    // Memory is cleared before the backend is touched, so without a new mark a second call returns
    // true only while the stored copy survives, as after a failed removal.
    const bool inMemory = _pendingPull;
    _pendingPull = false;
    if (!_preferences)
        return inMemory;
    bool stored = false;
    try {
        stored = _preferences->getBool(kPendingPullKey).value_or(false);
        if (stored)
            _preferences->remove(kPendingPullKey);
    } catch (...) {
        // A mark read as set counts even when only its removal failed.
        DebugLog::write(QStringLiteral("配置漫游待拉标记读取失败（按内存快照处理）：") + describeCurrentError());
    }
    return inMemory || stored;
}

} // namespace tavrin
