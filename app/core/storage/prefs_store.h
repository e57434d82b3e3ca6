#pragma once

#include "core/model/mailbox_filter.h"
#include "core/model/writing_snippets.h"
#include "core/storage/settings_change_signal.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PreferenceBackend;

// The keys of the core's preferences; no other code reads or writes them.
namespace PrefKeys {
inline const QString activeProfile = QStringLiteral("tm_active_profile");
inline const QString locale = QStringLiteral("tm_locale");
inline const QString themeMode = QStringLiteral("tm_theme_mode");
inline const QString themePack = QStringLiteral("tm_theme_pack");
inline const QString pollSeconds = QStringLiteral("tm_poll_seconds");
inline const QString prefetchFull = QStringLiteral("tm_prefetch_full");
inline const QString notifyEnabled = QStringLiteral("tm_notify_enabled");
inline const QString notifyBanner = QStringLiteral("tm_notify_banner");
inline const QString quietTrackingPixels = QStringLiteral("tm_quiet_tracking_pixels");
inline const QString externalAllowedHosts = QStringLiteral("tm_external_allowed_hosts");
inline const QString sendDelaySeconds = QStringLiteral("tm_send_delay_seconds");
inline const QString phrases = QStringLiteral("tm_phrases");
inline const QString signatures = QStringLiteral("tm_signatures");
inline const QString aiSettings = QStringLiteral("tm_ai_settings");
inline const QString aiSource = QStringLiteral("tm_ai_source");
inline const QString aiUsage = QStringLiteral("tm_ai_usage");
inline const QString mailboxFilter = QStringLiteral("tm_mailbox_filter");
inline const QString paneListWidth = QStringLiteral("tm_pane_list_width");
inline const QString sidebarMailboxesExpanded = QStringLiteral("tm_sidebar_mailboxes_expanded");
inline const QString sidebarComposeExpanded = QStringLiteral("tm_sidebar_compose_expanded");
inline const QString sidebarCollapsedInstances = QStringLiteral("tm_sidebar_collapsed_instances");
inline const QString updateCheckEnabled = QStringLiteral("tm_update_check_enabled");
inline const QString updateLastCheckMs = QStringLiteral("tm_update_last_check_ms");
inline const QString updateLastNotified = QStringLiteral("tm_update_last_notified");
inline const QString promoDismissedUrl = QStringLiteral("tm_promo_dismissed_url");
inline const QString pushEnabled = QStringLiteral("tm_push_enabled");
inline const QString pushRelayUrl = QStringLiteral("tm_push_relay_url");
inline const QString pushInstanceId = QStringLiteral("tm_push_instance_id");
inline const QString pushDeviceId = QStringLiteral("tm_push_device_id");
inline const QString pushMailboxes = QStringLiteral("tm_push_mailboxes");
inline const QString pushIsAdmin = QStringLiteral("tm_push_is_admin");
} // namespace PrefKeys

// The typed gateway to the core's "tm_" preferences. Getters apply defaults and bounds and
// never fail (bad stored values read as the default). Setters normalise, write, and then fire
// the settings change signal once; a failed write raises PreferenceWriteError and fires
// nothing. The write happens when the setter is called, so a getter right after it sees the
// new value. Secrets never go here (see TokenStore and AiApiKeyStore).
class PrefsStore {
public:
    using BackendLoader = std::function<std::shared_ptr<PreferenceBackend>()>;

    PrefsStore(std::shared_ptr<PreferenceBackend> backend, std::shared_ptr<SettingsChangeSignal> signal = nullptr);

    // Loads the key-value store (`loader`, by default the JSON file "preferences.json" in the
    // application support folder) and wraps it; a missing signal gets a private one.
    static QCoro::Task<std::shared_ptr<PrefsStore>> open(std::shared_ptr<SettingsChangeSignal> signal,
                                                         BackendLoader loader = {});
    // The user's preference file; one shared backend per file for the whole process.
    static std::shared_ptr<PreferenceBackend> loadDefaultBackend();

    std::optional<QString> activeProfileId() const;
    QCoro::Task<void> setActiveProfileId(std::optional<QString> id);
    // None: follow the system language.
    std::optional<QString> localeCode() const;
    QCoro::Task<void> setLocaleCode(std::optional<QString> code);
    // "system", "light" or "dark"; "system" when absent.
    QString themeMode() const;
    QCoro::Task<void> setThemeMode(QString mode);
    std::optional<QString> themePackId() const;
    QCoro::Task<void> setThemePackId(std::optional<QString> id);

    // Kept within 60 s … 3600 s; 300 s when absent.
    std::chrono::seconds pollInterval() const;
    QCoro::Task<void> setPollInterval(std::chrono::milliseconds interval);
    bool prefetchFull() const;
    QCoro::Task<void> setPrefetchFull(bool on);
    bool notifyEnabled() const;
    QCoro::Task<void> setNotifyEnabled(bool on);
    bool notifyBanner() const;
    QCoro::Task<void> setNotifyBanner(bool on);
    bool quietTrackingPixels() const;
    // True removes the key (the default); false stores false.
    QCoro::Task<void> setQuietTrackingPixels(bool on);
    QStringList externalAllowedHosts() const;
    // Each pattern normalised; invalid ones and later duplicates dropped; empty removes the key.
    QCoro::Task<void> setExternalAllowedHosts(QStringList patterns);
    // Kept within 0 … 600 s; 60 s when absent.
    std::chrono::seconds sendDelay() const;
    QCoro::Task<void> setSendDelay(std::chrono::milliseconds delay);

    // Sender address → snippets; addresses without a readable snippet are left out.
    QMap<QString, QList<WritingSnippet>> phrases() const;
    QList<WritingSnippet> phrasesFor(const QString &address) const;
    // An empty list removes the address; the whole map is written back (also when empty).
    QCoro::Task<void> setPhrases(QString address, QList<WritingSnippet> snippets);
    // Sender address → signature (non-empty texts only).
    QMap<QString, QString> signatures() const;
    QString signatureFor(const QString &address) const;
    QCoro::Task<void> setSignature(QString address, QString text);

    std::optional<QString> aiSettingsJson() const;
    QCoro::Task<void> setAiSettingsJson(std::optional<QString> json);
    std::optional<QString> aiSourceCode() const;
    QCoro::Task<void> setAiSourceCode(std::optional<QString> code);
    std::optional<QString> aiUsage() const;
    QCoro::Task<void> setAiUsage(std::optional<QString> usage);

    // None: all mailboxes.
    std::optional<QList<MailboxFilter>> mailboxFilter() const;
    QCoro::Task<void> setMailboxFilter(std::optional<QList<MailboxFilter>> mailboxes);
    double paneListWidth() const;
    QCoro::Task<void> setPaneListWidth(double width);
    bool sidebarMailboxesExpanded() const;
    QCoro::Task<void> setSidebarMailboxesExpanded(bool expanded);
    bool sidebarComposeExpanded() const;
    QCoro::Task<void> setSidebarComposeExpanded(bool expanded);
    QSet<QString> collapsedSidebarInstances() const;
    QCoro::Task<void> setCollapsedSidebarInstances(QSet<QString> profileIds);

    bool updateCheckEnabled() const;
    QCoro::Task<void> setUpdateCheckEnabled(bool on);
    qint64 updateLastCheckMs() const;
    QCoro::Task<void> setUpdateLastCheckMs(qint64 ms);
    QString updateLastNotified() const;
    QCoro::Task<void> setUpdateLastNotified(std::optional<QString> version);
    QString promoDismissedUrl() const;
    QCoro::Task<void> dismissPromo(std::optional<QString> url);

    bool pushEnabled() const;
    QCoro::Task<void> setPushEnabled(bool on);
    QString pushRelayUrl() const;
    QCoro::Task<void> setPushRelayUrl(std::optional<QString> url);
    QString pushInstanceId() const;
    QCoro::Task<void> setPushInstanceId(std::optional<QString> id);
    QString pushDeviceId() const;
    QCoro::Task<void> setPushDeviceId(std::optional<QString> id);
    QCoro::Task<void> setPushMailboxes(QStringList mailboxes);
    // None until an answer was stored.
    std::optional<bool> pushIsAdmin() const;
    QCoro::Task<void> setPushIsAdmin(bool admin);
    // Removes the relay address, the instance id and the push mailboxes; fires once.
    QCoro::Task<void> clearPushConfig();

    // Fires the change signal without writing.
    void notifyChanged();
    Stream<SettingsChanged> changes() const;
    const std::shared_ptr<SettingsChangeSignal> &signal() const { return _signal; }
    const std::shared_ptr<PreferenceBackend> &backend() const { return _backend; }

private:
    // Every getter and setter reads or writes one entry of the table in prefs_store.cpp.
    std::shared_ptr<PreferenceBackend> _backend;
    std::shared_ptr<SettingsChangeSignal> _signal;
};
