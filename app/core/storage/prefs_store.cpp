#include "core/storage/prefs_store.h"

#include "core/defaults/app_defaults.h"
#include "features/mail_detail/external_allowlist.h"

#include "platform/json/json.h"
#include "platform/stores/preference_backend.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
constexpr qint64 defaultPollSeconds = 300;
constexpr qint64 defaultSendDelaySeconds = 60;
constexpr qint64 maxSendDelaySeconds = 600;
constexpr double defaultPaneListWidth = 320;

qint64 clampPollSeconds(qint64 value)
{
    return std::clamp(value, qint64(AppDefaults::pollMin.count()), qint64(AppDefaults::pollMax.count()));
}
} // namespace

PrefsStore::PrefsStore(std::shared_ptr<PreferenceBackend> backend, std::shared_ptr<SettingsChangeSignal> signal)
    : _backend(std::move(backend)), _signal(signal ? std::move(signal) : std::make_shared<SettingsChangeSignal>())
{
}

std::shared_ptr<PreferenceBackend> PrefsStore::loadDefaultBackend()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.tavrin-mail");
    const QString path = QDir(folder).filePath(QStringLiteral("preferences.json"));
    // One backend per file for the whole process: the add-on writes its own keys to the same
    // file, and two in-memory copies would overwrite each other's keys.
    static QHash<QString, std::weak_ptr<PreferenceBackend>> open;
    if (auto existing = open.value(path).lock())
        return existing;
    auto backend = std::make_shared<JsonFilePreferenceBackend>(path);
    open.insert(path, backend);
    return backend;
}

QCoro::Task<std::shared_ptr<PrefsStore>> PrefsStore::open(std::shared_ptr<SettingsChangeSignal> signal, BackendLoader loader)
{
    auto backend = loader ? loader() : loadDefaultBackend();
    co_return std::make_shared<PrefsStore>(std::move(backend), std::move(signal));
}

// --- shapes -----------------------------------------------------------------------------------

std::optional<QString> PrefsStore::nonEmptyString(const QString &key) const
{
    auto value = _backend->getString(key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

bool PrefsStore::boolOr(const QString &key, bool fallback) const
{
    return _backend->getBool(key).value_or(fallback);
}

void PrefsStore::putOrRemove(const QString &key, const std::optional<QString> &value)
{
    if (value && !value->isEmpty())
        _backend->setString(key, *value);
    else
        _backend->remove(key);
}

void PrefsStore::putList(const QString &key, const QStringList &list)
{
    if (list.isEmpty())
        _backend->remove(key);
    else
        _backend->setStringList(key, list);
}

void PrefsStore::notifyChanged()
{
    _signal->notify();
}

Stream<SettingsChanged> PrefsStore::changes() const
{
    return _signal->changes();
}

// --- texts ------------------------------------------------------------------------------------

std::optional<QString> PrefsStore::activeProfileId() const
{
    return _backend->getString(PrefKeys::activeProfile);
}

QCoro::Task<void> PrefsStore::setActiveProfileId(std::optional<QString> id)
{
    putOrRemove(PrefKeys::activeProfile, id);
    notifyChanged();
    co_return;
}

std::optional<QString> PrefsStore::localeCode() const
{
    return _backend->getString(PrefKeys::locale);
}

QCoro::Task<void> PrefsStore::setLocaleCode(std::optional<QString> code)
{
    putOrRemove(PrefKeys::locale, code);
    notifyChanged();
    co_return;
}

QString PrefsStore::themeMode() const
{
    return _backend->getString(PrefKeys::themeMode).value_or(QStringLiteral("system"));
}

QCoro::Task<void> PrefsStore::setThemeMode(QString mode)
{
    _backend->setString(PrefKeys::themeMode, mode);
    notifyChanged();
    co_return;
}

std::optional<QString> PrefsStore::themePackId() const
{
    return nonEmptyString(PrefKeys::themePack);
}

QCoro::Task<void> PrefsStore::setThemePackId(std::optional<QString> id)
{
    putOrRemove(PrefKeys::themePack, id);
    notifyChanged();
    co_return;
}

// --- polling and sending ----------------------------------------------------------------------

seconds PrefsStore::pollInterval() const
{
    return seconds(clampPollSeconds(_backend->getInt(PrefKeys::pollSeconds).value_or(defaultPollSeconds)));
}

QCoro::Task<void> PrefsStore::setPollInterval(milliseconds interval)
{
    const qint64 whole = std::chrono::duration_cast<seconds>(interval).count();
    _backend->setInt(PrefKeys::pollSeconds, clampPollSeconds(whole));
    notifyChanged();
    co_return;
}

bool PrefsStore::prefetchFull() const
{
    return boolOr(PrefKeys::prefetchFull, true);
}

QCoro::Task<void> PrefsStore::setPrefetchFull(bool on)
{
    _backend->setBool(PrefKeys::prefetchFull, on);
    notifyChanged();
    co_return;
}

bool PrefsStore::notifyEnabled() const
{
    return boolOr(PrefKeys::notifyEnabled, true);
}

QCoro::Task<void> PrefsStore::setNotifyEnabled(bool on)
{
    _backend->setBool(PrefKeys::notifyEnabled, on);
    notifyChanged();
    co_return;
}

bool PrefsStore::notifyBanner() const
{
    return boolOr(PrefKeys::notifyBanner, true);
}

QCoro::Task<void> PrefsStore::setNotifyBanner(bool on)
{
    _backend->setBool(PrefKeys::notifyBanner, on);
    notifyChanged();
    co_return;
}

bool PrefsStore::quietTrackingPixels() const
{
    return boolOr(PrefKeys::quietTrackingPixels, true);
}

QCoro::Task<void> PrefsStore::setQuietTrackingPixels(bool on)
{
    if (on)
        _backend->remove(PrefKeys::quietTrackingPixels);
    else
        _backend->setBool(PrefKeys::quietTrackingPixels, false);
    notifyChanged();
    co_return;
}

QStringList PrefsStore::externalAllowedHosts() const
{
    return _backend->getStringList(PrefKeys::externalAllowedHosts).value_or(QStringList());
}

QCoro::Task<void> PrefsStore::setExternalAllowedHosts(QStringList patterns)
{
    QStringList normalised;
    for (const auto &pattern : patterns) {
        const auto value = normalizeDomainPattern(pattern);
        if (value && !normalised.contains(*value))
            normalised.append(*value);
    }
    putList(PrefKeys::externalAllowedHosts, normalised);
    notifyChanged();
    co_return;
}

seconds PrefsStore::sendDelay() const
{
    const qint64 stored = _backend->getInt(PrefKeys::sendDelaySeconds).value_or(defaultSendDelaySeconds);
    return seconds(std::clamp(stored, qint64(0), maxSendDelaySeconds));
}

QCoro::Task<void> PrefsStore::setSendDelay(milliseconds delay)
{
    const qint64 whole = std::chrono::duration_cast<seconds>(delay).count();
    _backend->setInt(PrefKeys::sendDelaySeconds, std::clamp(whole, qint64(0), maxSendDelaySeconds));
    notifyChanged();
    co_return;
}

// --- snippets and signatures ------------------------------------------------------------------

QMap<QString, QList<WritingSnippet>> PrefsStore::phrases() const
{
    QMap<QString, QList<WritingSnippet>> out;
    const auto text = _backend->getString(PrefKeys::phrases);
    if (!text || text->isEmpty())
        return out;
    const QJsonValue parsed = tryParseJson(text->toUtf8());
    if (!parsed.isObject())
        return out;
    const QJsonObject object = parsed.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            continue;
        QList<WritingSnippet> snippets;
        for (const auto &element : it.value().toArray())
            if (auto snippet = WritingSnippet::fromJson(element))
                snippets.append(*snippet);
        if (!snippets.isEmpty())
            out.insert(it.key(), snippets);
    }
    return out;
}

QList<WritingSnippet> PrefsStore::phrasesFor(const QString &address) const
{
    return phrases().value(address);
}

void PrefsStore::writePhrases(const QMap<QString, QList<WritingSnippet>> &map)
{
    OrderedJson object = OrderedJson::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        OrderedJson list = OrderedJson::array();
        for (const auto &snippet : it.value())
            list.append(snippet.toJson());
        object.insert(it.key(), std::move(list));
    }
    _backend->setString(PrefKeys::phrases, QString::fromUtf8(object.toJson()));
}

QCoro::Task<void> PrefsStore::setPhrases(QString address, QList<WritingSnippet> snippets)
{
    auto map = phrases();
    if (snippets.isEmpty())
        map.remove(address);
    else
        map.insert(address, snippets);
    writePhrases(map);
    notifyChanged();
    co_return;
}

QMap<QString, QString> PrefsStore::signatures() const
{
    QMap<QString, QString> out;
    const auto text = _backend->getString(PrefKeys::signatures);
    if (!text || text->isEmpty())
        return out;
    const QJsonValue parsed = tryParseJson(text->toUtf8());
    if (!parsed.isObject())
        return out;
    const QJsonObject object = parsed.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString() && !it.value().toString().isEmpty())
            out.insert(it.key(), it.value().toString());
    return out;
}

QString PrefsStore::signatureFor(const QString &address) const
{
    return signatures().value(address);
}

QCoro::Task<void> PrefsStore::setSignature(QString address, QString text)
{
    auto map = signatures();
    if (text.isEmpty())
        map.remove(address);
    else
        map.insert(address, text);
    OrderedJson object = OrderedJson::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    _backend->setString(PrefKeys::signatures, QString::fromUtf8(object.toJson()));
    notifyChanged();
    co_return;
}

// --- AI ---------------------------------------------------------------------------------------

std::optional<QString> PrefsStore::aiSettingsJson() const
{
    return _backend->getString(PrefKeys::aiSettings);
}

QCoro::Task<void> PrefsStore::setAiSettingsJson(std::optional<QString> json)
{
    putOrRemove(PrefKeys::aiSettings, json);
    notifyChanged();
    co_return;
}

std::optional<QString> PrefsStore::aiSourceCode() const
{
    return _backend->getString(PrefKeys::aiSource);
}

QCoro::Task<void> PrefsStore::setAiSourceCode(std::optional<QString> code)
{
    putOrRemove(PrefKeys::aiSource, code);
    notifyChanged();
    co_return;
}

std::optional<QString> PrefsStore::aiUsage() const
{
    return _backend->getString(PrefKeys::aiUsage);
}

QCoro::Task<void> PrefsStore::setAiUsage(std::optional<QString> usage)
{
    putOrRemove(PrefKeys::aiUsage, usage);
    notifyChanged();
    co_return;
}

// --- layout -----------------------------------------------------------------------------------

std::optional<QList<MailboxFilter>> PrefsStore::mailboxFilter() const
{
    return prefsToMailboxes(_backend->getStringList(PrefKeys::mailboxFilter));
}

QCoro::Task<void> PrefsStore::setMailboxFilter(std::optional<QList<MailboxFilter>> mailboxes)
{
    putList(PrefKeys::mailboxFilter, mailboxes ? mailboxesToPrefs(*mailboxes) : QStringList());
    notifyChanged();
    co_return;
}

double PrefsStore::paneListWidth() const
{
    return _backend->getDouble(PrefKeys::paneListWidth).value_or(defaultPaneListWidth);
}

QCoro::Task<void> PrefsStore::setPaneListWidth(double width)
{
    _backend->setDouble(PrefKeys::paneListWidth, width);
    notifyChanged();
    co_return;
}

bool PrefsStore::sidebarMailboxesExpanded() const
{
    return boolOr(PrefKeys::sidebarMailboxesExpanded, true);
}

QCoro::Task<void> PrefsStore::setSidebarMailboxesExpanded(bool expanded)
{
    _backend->setBool(PrefKeys::sidebarMailboxesExpanded, expanded);
    notifyChanged();
    co_return;
}

bool PrefsStore::sidebarComposeExpanded() const
{
    return boolOr(PrefKeys::sidebarComposeExpanded, true);
}

QCoro::Task<void> PrefsStore::setSidebarComposeExpanded(bool expanded)
{
    _backend->setBool(PrefKeys::sidebarComposeExpanded, expanded);
    notifyChanged();
    co_return;
}

QSet<QString> PrefsStore::collapsedSidebarInstances() const
{
    const auto list = _backend->getStringList(PrefKeys::sidebarCollapsedInstances).value_or(QStringList());
    return QSet<QString>(list.begin(), list.end());
}

QCoro::Task<void> PrefsStore::setCollapsedSidebarInstances(QSet<QString> profileIds)
{
    QStringList list(profileIds.begin(), profileIds.end());
    list.sort();
    putList(PrefKeys::sidebarCollapsedInstances, list);
    notifyChanged();
    co_return;
}

// --- updates and promotion --------------------------------------------------------------------

bool PrefsStore::updateCheckEnabled() const
{
    return boolOr(PrefKeys::updateCheckEnabled, true);
}

QCoro::Task<void> PrefsStore::setUpdateCheckEnabled(bool on)
{
    _backend->setBool(PrefKeys::updateCheckEnabled, on);
    notifyChanged();
    co_return;
}

qint64 PrefsStore::updateLastCheckMs() const
{
    return _backend->getInt(PrefKeys::updateLastCheckMs).value_or(0);
}

QCoro::Task<void> PrefsStore::setUpdateLastCheckMs(qint64 ms)
{
    _backend->setInt(PrefKeys::updateLastCheckMs, ms);
    notifyChanged();
    co_return;
}

QString PrefsStore::updateLastNotified() const
{
    return _backend->getString(PrefKeys::updateLastNotified).value_or(QString());
}

QCoro::Task<void> PrefsStore::setUpdateLastNotified(std::optional<QString> version)
{
    putOrRemove(PrefKeys::updateLastNotified, version);
    notifyChanged();
    co_return;
}

QString PrefsStore::promoDismissedUrl() const
{
    return _backend->getString(PrefKeys::promoDismissedUrl).value_or(QString());
}

QCoro::Task<void> PrefsStore::dismissPromo(std::optional<QString> url)
{
    putOrRemove(PrefKeys::promoDismissedUrl, url);
    notifyChanged();
    co_return;
}

// --- push -------------------------------------------------------------------------------------

bool PrefsStore::pushEnabled() const
{
    return boolOr(PrefKeys::pushEnabled, false);
}

QCoro::Task<void> PrefsStore::setPushEnabled(bool on)
{
    _backend->setBool(PrefKeys::pushEnabled, on);
    notifyChanged();
    co_return;
}

QString PrefsStore::pushRelayUrl() const
{
    return _backend->getString(PrefKeys::pushRelayUrl).value_or(QString());
}

QCoro::Task<void> PrefsStore::setPushRelayUrl(std::optional<QString> url)
{
    putOrRemove(PrefKeys::pushRelayUrl, url);
    notifyChanged();
    co_return;
}

QString PrefsStore::pushInstanceId() const
{
    return _backend->getString(PrefKeys::pushInstanceId).value_or(QString());
}

QCoro::Task<void> PrefsStore::setPushInstanceId(std::optional<QString> id)
{
    putOrRemove(PrefKeys::pushInstanceId, id);
    notifyChanged();
    co_return;
}

QString PrefsStore::pushDeviceId() const
{
    return _backend->getString(PrefKeys::pushDeviceId).value_or(QString());
}

QCoro::Task<void> PrefsStore::setPushDeviceId(std::optional<QString> id)
{
    putOrRemove(PrefKeys::pushDeviceId, id);
    notifyChanged();
    co_return;
}

QCoro::Task<void> PrefsStore::setPushMailboxes(QStringList mailboxes)
{
    putList(PrefKeys::pushMailboxes, mailboxes);
    notifyChanged();
    co_return;
}

std::optional<bool> PrefsStore::pushIsAdmin() const
{
    return _backend->getBool(PrefKeys::pushIsAdmin);
}

QCoro::Task<void> PrefsStore::setPushIsAdmin(bool admin)
{
    _backend->setBool(PrefKeys::pushIsAdmin, admin);
    notifyChanged();
    co_return;
}

QCoro::Task<void> PrefsStore::clearPushConfig()
{
    _backend->remove(PrefKeys::pushRelayUrl);
    _backend->remove(PrefKeys::pushInstanceId);
    _backend->remove(PrefKeys::pushMailboxes);
    notifyChanged();
    co_return;
}
