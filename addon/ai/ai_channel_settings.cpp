/*
 * Decides whether the managed AI channel serves this run and keeps the stored own-key preference
 * behind that decision. load() has to run before the launch value means anything; until then both
 * flags are false.
 */
#include "ai_channel_settings.h"

#include "ai/ai_channel_context.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

namespace tavrin {

bool AiChannelViewsContext::managedEffective() const
{
    // An answer of false counts as well: the test asks whether an answer was noted, not what it
    // was.
    if (channel && channel->registeredManaged())
        return *channel->registeredManaged();
    // The value of the start is used, so a later setPreferByok() does not move the result within
    // the run. Missing settings count as no own-key preference.
    return signedIn() && !(channel && channel->launchPreferByok());
}

AiChannelSettings::AiChannelSettings(std::shared_ptr<PreferenceBackend> preferences)
    : _preferences(std::move(preferences))
{
}

void AiChannelSettings::load()
{
    try {
        if (!_preferences)
            throw std::runtime_error("no preference store");
        _preferByok = _preferences->getBool(kPreferByokKey).value_or(false);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("AI 通道模式偏好读取失败（按订阅通道处理）：") + QString::fromUtf8(error.what()));
        _preferByok = false;
    }
    // Set after the try block, so the two values also agree when reading failed.
    _launchPreferByok = _preferByok;
}

void AiChannelSettings::setPreferByok(bool value)
{
    _preferByok = value;
    try {
        // A missing store is thrown as an error so that it ends in the same log line as a failed
        // write.
        if (!_preferences)
            throw std::runtime_error("no preference store");
        _preferences->setBool(kPreferByokKey, value);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("AI 通道模式偏好写入失败：") + QString::fromUtf8(error.what()));
    }
}

} // namespace tavrin
