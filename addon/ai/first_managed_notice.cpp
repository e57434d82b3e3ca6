/*
 * Decides once per run whether to show the note about the managed channel, and remembers that it
 * was shown. evaluate() sets the flag for the run from preferences and the secret store;
 * markShown() stores the mark that makes later evaluations say no.
 */
#include "ai/first_managed_notice.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavrin {

FirstManagedNotice::FirstManagedNotice(std::shared_ptr<PreferenceBackend> preferences, PlatformSecretStore secrets)
    : _preferences(std::move(preferences)), _secrets(std::move(secrets))
{
}

QCoro::Task<void> FirstManagedNotice::evaluate(bool managed)
{
    // Cleared first, so the note stays hidden while the secret store is being read and after any
    // early return.
    _showThisRun = false;
    if (!managed)
        co_return;
    std::exception_ptr failure;
    bool show = false;
    try {
        if (!_preferences)
            throw std::runtime_error("no preference store");
        // An absent value does not equal "byok" and so counts as not picked.
        const bool ownKeyPicked = _preferences->getString(QStringLiteral("tm_ai_source")) == QStringLiteral("byok");
        const bool shown = _preferences->getBool(kShownKey).value_or(false);
        bool configured = false;
        const QString settings = _preferences->getString(QStringLiteral("tm_ai_settings")).value_or(QString());
        if (!settings.trimmed().isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson(settings.toUtf8());
            const auto filled = [&](const char *key) {
                const QJsonValue value = document.object().value(QLatin1String(key));
                return value.isString() && !value.toString().trimmed().isEmpty();
            };
            // Malformed JSON gives a document that is not an object, which means not configured
            // rather than a failure.
            configured = document.isObject() && filled("baseUrl") && filled("model");
        }
        // The key is read last and only when everything else already speaks for the note, so other
        // runs leave the secret store alone.
        if (!ownKeyPicked && !shown && configured) {
            auto reading = _secrets.read(QStringLiteral("ai_api_key"));
            const std::optional<QString> key = co_await std::move(reading);
            show = key && !key->trimmed().isEmpty();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        DebugLog::write(QStringLiteral("首次订阅通道说明评估失败（本次不显示）：") + describeError(failure));
        co_return;
    }
    // Runs after a possible suspension, so this object must outlive the task.
    _showThisRun = show;
}

// Leaves the flag of this run alone, so the note stays visible until hideForRun().
void FirstManagedNotice::markShown()
{
    try {
        if (!_preferences)
            throw std::runtime_error("no preference store");
        _preferences->setBool(kShownKey, true);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("首次订阅通道说明标记写入失败（下次启动会再提示一次）：") + QString::fromUtf8(error.what()));
    }
}

} // namespace tavrin
