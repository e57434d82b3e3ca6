/*
 * Keeps three values in process memory and mirrors them to a preference store. Setters change
 * memory first and then try the write, so a failure costs only persistence. Although declared as
 * tasks, these methods wait for nothing and finish within the call.
 */
#include "draft_sync_settings.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <atomic>
#include <stdexcept>

namespace tavrin {

namespace {

std::shared_ptr<PreferenceBackend> &backend()
{
    static std::shared_ptr<PreferenceBackend> value;
    return value;
}

// Throws when no backend is set. Callers catch this like a failed read or write, so the settings
// then work from memory alone.
PreferenceBackend &store()
{
    if (!backend())
        throw std::runtime_error("no preference store");
    return *backend();
}

bool enabledFlag = false;
bool pendingFlag = false;
std::optional<QString> accountId;

QString what(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

void DraftSyncSettings::setBackend(std::shared_ptr<PreferenceBackend> value)
{
    backend() = std::move(value);
}

bool DraftSyncSettings::enabled()
{
    return enabledFlag;
}

bool DraftSyncSettings::pendingPull()
{
    return pendingFlag;
}

// The two reads fail separately: a bad switch still lets the account load. An absent or empty
// account leaves the memory copy alone. The owed-pull flag is not read here, so pendingPull()
// knows only this run's marks.
QCoro::Task<void> DraftSyncSettings::load()
{
    try {
        enabledFlag = store().getBool(kEnabledKey).value_or(false);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿开关读取失败，按默认（关闭）处理：") + what(error));
        enabledFlag = false;
    }
    try {
        const std::optional<QString> stored = store().getString(kAccountKey);
        if (stored && !stored->isEmpty())
            accountId = stored;
    } catch (const std::exception &) {
        // The memory copy stays; a start then treats the index as it finds it.
    }
    co_return;
}

QCoro::Task<void> DraftSyncSettings::setEnabled(bool value)
{
    enabledFlag = value;
    try {
        store().setBool(kEnabledKey, value);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿开关写入失败（本次运行内仍生效）：") + what(error));
    }
    co_return;
}

QCoro::Task<void> DraftSyncSettings::markPendingPull()
{
    pendingFlag = true;
    try {
        store().setBool(kPendingPullKey, true);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿待拉标志写入失败（本进程内仍生效）：") + what(error));
    }
    co_return;
}

QCoro::Task<void> DraftSyncSettings::clearPendingPull()
{
    pendingFlag = false;
    try {
        // Looks before removing, so the preferences are left untouched when no flag is stored.
        if (store().getBool(kPendingPullKey).value_or(false))
            store().remove(kPendingPullKey);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿待拉标志清除失败：") + what(error));
    }
    co_return;
}

QCoro::Task<bool> DraftSyncSettings::consumePendingPull()
{
    // Either source is enough: with memory false and a stored true from an earlier run, the result
    // is true and both are cleared. If the removal throws, the answer is still true, and the
    // stored flag remains for the next call.
    bool owed = pendingFlag;
    pendingFlag = false;
    try {
        if (store().getBool(kPendingPullKey).value_or(false)) {
            owed = true;
            store().remove(kPendingPullKey);
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿待拉标志读取失败（按内存快照处理）：") + what(error));
    }
    co_return owed;
}

std::optional<QString> DraftSyncSettings::account()
{
    return accountId;
}

void DraftSyncSettings::setAccount(const QString &value)
{
    accountId = value;
    try {
        store().setString(kAccountKey, value);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿账号记录写入失败（本次运行内仍生效）：") + what(error));
    }
}

} // namespace tavrin
