/*
 * Keeps the application's settings in a key-value backend and tells listeners when one is written.
 * Each preference is a constant that joins a key to a shape, and the overloaded read() and write()
 * for that shape decide how absent, empty or out-of-range values are treated. Getters read the
 * backend on each call, so no copy here can go stale. Setters pass through store(), which writes
 * first and signals afterwards. Phrases and signatures are kept as one JSON object per key, so
 * changing one address reads and rewrites them all.
 */
#include "core/storage/prefs_store.h"

#include "core/defaults/app_defaults.h"
#include "core/model/external_allowlist.h"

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

// --- how a preference is stored ---------------------------------------------------------------
// Each shape knows its key and what an absent value (or one of another type) reads as; read()
// and write() below are the only code that touches the backend for them.

// A switch; with `removeWhenFallback` the fallback is stored by removing the key.
struct Flag {
    // Held by reference, as in the shapes below: the string must outlive the shape, so never build
    // one from a temporary key.
    const QString &key;
    bool fallback;
    bool removeWhenFallback = false;
};
// A switch that is unknown until first stored.
struct MaybeFlag {
    const QString &key;
};
// A text that may be absent; with `emptyIsAbsent` an empty stored text reads as absent.
// Writing none or an empty text removes the key.
struct OptionalText {
    const QString &key;
    bool emptyIsAbsent = false;
};
// A text with a fallback. A plain text is stored as given; an optional one removes the key when
// it is none or empty.
struct Text {
    const QString &key;
    QString fallback;
};
// Whole seconds within [min, max]; written from a duration, cut to whole seconds and kept within.
struct Seconds {
    const QString &key;
    qint64 fallback;
    qint64 min;
    qint64 max;
};
// A whole number without bounds; it is stored and read as it is.
struct Integer {
    const QString &key;
    qint64 fallback;
};
// A fractional number, likewise without bounds.
struct Number {
    const QString &key;
    double fallback;
};
// A list of texts; an empty list removes the key.
struct TextList {
    const QString &key;
};
// A JSON object kept as text.
struct JsonText {
    const QString &key;
};

// --- every preference of the core, its shape and its default ----------------------------------
namespace Pref {
const OptionalText activeProfile{PrefKeys::activeProfile};
const OptionalText locale{PrefKeys::locale};
const Text themeMode{PrefKeys::themeMode, QStringLiteral("system")};
// The only text here whose stored empty value reads as none.
const OptionalText themePack{PrefKeys::themePack, true};

// 300 seconds unless stored; the bounds come from AppDefaults and apply to the stored value as
// well as to a new one.
const Seconds pollSeconds{PrefKeys::pollSeconds, 300, AppDefaults::pollMin.count(), AppDefaults::pollMax.count()};
const Flag prefetchFull{PrefKeys::prefetchFull, true};
const Flag notifyEnabled{PrefKeys::notifyEnabled, true};
const Flag notifyBanner{PrefKeys::notifyBanner, true};
// On is the fallback and is stored by removing the key, so only "off" ever gets written.
const Flag quietTrackingPixels{PrefKeys::quietTrackingPixels, true, true};
const TextList externalAllowedHosts{PrefKeys::externalAllowedHosts};
// Between 0 and 600 seconds, 60 unless stored.
const Seconds sendDelaySeconds{PrefKeys::sendDelaySeconds, 60, 0, 600};

const JsonText phrases{PrefKeys::phrases};
const JsonText signatures{PrefKeys::signatures};

const OptionalText aiSettings{PrefKeys::aiSettings};
const OptionalText aiSource{PrefKeys::aiSource};
const OptionalText aiUsage{PrefKeys::aiUsage};

const TextList mailboxFilter{PrefKeys::mailboxFilter};
const Number paneListWidth{PrefKeys::paneListWidth, 320};
const Flag sidebarMailboxesExpanded{PrefKeys::sidebarMailboxesExpanded, true};
const Flag sidebarComposeExpanded{PrefKeys::sidebarComposeExpanded, true};
const TextList sidebarCollapsedInstances{PrefKeys::sidebarCollapsedInstances};

const Flag updateCheckEnabled{PrefKeys::updateCheckEnabled, true};
const Integer updateLastCheckMs{PrefKeys::updateLastCheckMs, 0};
const Text updateLastNotified{PrefKeys::updateLastNotified, {}};
const Text promoDismissedUrl{PrefKeys::promoDismissedUrl, {}};

// The only switch that is off until the user turns it on.
const Flag pushEnabled{PrefKeys::pushEnabled, false};
const Text pushRelayUrl{PrefKeys::pushRelayUrl, {}};
const Text pushInstanceId{PrefKeys::pushInstanceId, {}};
const Text pushDeviceId{PrefKeys::pushDeviceId, {}};
const TextList pushMailboxes{PrefKeys::pushMailboxes};
// Three states: unknown, yes and no.
const MaybeFlag pushIsAdmin{PrefKeys::pushIsAdmin};
} // namespace Pref

// --- reading and writing each shape -----------------------------------------------------------

bool read(const PreferenceBackend &b, const Flag &p)
{
    return b.getBool(p.key).value_or(p.fallback);
}

void write(PreferenceBackend &b, const Flag &p, bool on)
{
    // For quietTrackingPixels, switching on removes the key and switching off stores false. The
    // other switches store both values.
    if (p.removeWhenFallback && on == p.fallback)
        b.remove(p.key);
    else
        b.setBool(p.key, on);
}

std::optional<bool> read(const PreferenceBackend &b, const MaybeFlag &p)
{
    // There is no fallback, so the caller can tell "never stored" from false.
    return b.getBool(p.key);
}

void write(PreferenceBackend &b, const MaybeFlag &p, bool on)
{
    b.setBool(p.key, on);
}

void putOrRemove(PreferenceBackend &b, const QString &key, const std::optional<QString> &value)
{
    // Shared by the optional texts and the optional form of Text, so neither ever stores an empty
    // text.
    if (value && !value->isEmpty())
        b.setString(key, *value);
    else
        b.remove(key);
}

std::optional<QString> read(const PreferenceBackend &b, const OptionalText &p)
{
    auto value = b.getString(p.key);
    // Writing never leaves an empty text behind, but the stored data may hold one from elsewhere.
    if (p.emptyIsAbsent && value && value->isEmpty())
        return std::nullopt;
    return value;
}

void write(PreferenceBackend &b, const OptionalText &p, const std::optional<QString> &value)
{
    putOrRemove(b, p.key, value);
}

QString read(const PreferenceBackend &b, const Text &p)
{
    // Only an absent value is replaced; a stored empty text is returned as it is.
    return b.getString(p.key).value_or(p.fallback);
}

void write(PreferenceBackend &b, const Text &p, const QString &value)
{
    // Chosen when a setter passes a QString, as setThemeMode does: even an empty text is stored.
    b.setString(p.key, value);
}

void write(PreferenceBackend &b, const Text &p, const std::optional<QString> &value)
{
    // Chosen when a setter passes an optional text. The argument's type alone decides between the
    // two forms, so changing a setter's parameter changes how an empty value is kept.
    putOrRemove(b, p.key, value);
}

seconds read(const PreferenceBackend &b, const Seconds &p)
{
    // Clamping follows the fallback, so an edited or outdated stored value is brought into range
    // too: a stored send delay of 5000 reads as 600. std::clamp requires min <= max.
    return seconds(std::clamp(b.getInt(p.key).value_or(p.fallback), p.min, p.max));
}

void write(PreferenceBackend &b, const Seconds &p, milliseconds value)
{
    // The cast cuts towards zero before the clamp: 1999 ms is stored as 1 second, and a send delay
    // of 900 ms as 0.
    const qint64 whole = std::chrono::duration_cast<seconds>(value).count();
    b.setInt(p.key, std::clamp(whole, p.min, p.max));
}

qint64 read(const PreferenceBackend &b, const Integer &p)
{
    return b.getInt(p.key).value_or(p.fallback);
}

void write(PreferenceBackend &b, const Integer &p, qint64 value)
{
    b.setInt(p.key, value);
}

double read(const PreferenceBackend &b, const Number &p)
{
    return b.getDouble(p.key).value_or(p.fallback);
}

void write(PreferenceBackend &b, const Number &p, double value)
{
    b.setDouble(p.key, value);
}

std::optional<QStringList> read(const PreferenceBackend &b, const TextList &p)
{
    return b.getStringList(p.key);
}

void write(PreferenceBackend &b, const TextList &p, const QStringList &list)
{
    // An empty list and a list never stored are therefore the same to a reader: both give nullopt.
    if (list.isEmpty())
        b.remove(p.key);
    else
        b.setStringList(p.key, list);
}

// The stored object; empty when absent, empty or not an object.
QJsonObject read(const PreferenceBackend &b, const JsonText &p)
{
    const auto text = b.getString(p.key);
    if (!text || text->isEmpty())
        return {};
    // Text that is not an object counts as empty, so the next setter builds on an empty map and
    // replaces it.
    const QJsonValue parsed = tryParseJson(text->toUtf8());
    return parsed.isObject() ? parsed.toObject() : QJsonObject();
}

void write(PreferenceBackend &b, const JsonText &p, const OrderedJson &object)
{
    // Unlike a list, an empty object is stored as text and does not remove the key.
    b.setString(p.key, QString::fromUtf8(object.toJson()));
}

// Writes when called (the task starts at once), then fires the change signal; a failed write
// reaches the awaiting caller and fires nothing.
template<typename Shape, typename Value>
QCoro::Task<void> store(PreferenceBackend &backend, SettingsChangeSignal &signal, const Shape &pref, Value value)
{
    // The parameters are references, and nothing here suspends, so they are used only while the
    // caller's objects surely exist. A co_await added before the last use would end that
    // guarantee.
    write(backend, pref, value);
    // Fires on each write, even when the new value equals the old one.
    signal.notify();
    co_return;
}

} // namespace

// The backend must not be null, because each getter and setter dereferences it unchecked. A
// missing signal is replaced by a private one, which only listeners of this store can hear.
PrefsStore::PrefsStore(std::shared_ptr<PreferenceBackend> backend, std::shared_ptr<SettingsChangeSignal> signal)
    : _backend(std::move(backend)), _signal(signal ? std::move(signal) : std::make_shared<SettingsChangeSignal>())
{
}

std::shared_ptr<PreferenceBackend> PrefsStore::loadDefaultBackend()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With no application data folder the file goes into a hidden folder in the user's home.
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.tavrin-mail");
    const QString path = QDir(folder).filePath(QStringLiteral("preferences.json"));
    // One backend per file for the whole process: the add-on writes its own keys to the same
    // file, and two in-memory copies would overwrite each other's keys.
    static QHash<QString, std::weak_ptr<PreferenceBackend>> open;
    // The map holds weak pointers, so it keeps no backend alive. While some store still uses the
    // file, its backend is handed out again; once the last is gone, lock() gives null and a new
    // one is created. The map has no lock of its own, so calls must come from one thread.
    if (auto existing = open.value(path).lock())
        return existing;
    auto backend = std::make_shared<JsonFilePreferenceBackend>(path);
    // Also replaces an expired entry for the same path.
    open.insert(path, backend);
    return backend;
}

QCoro::Task<std::shared_ptr<PrefsStore>> PrefsStore::open(std::shared_ptr<SettingsChangeSignal> signal, BackendLoader loader)
{
    // A given loader takes the place of the shared default, so its backend is not entered in the
    // map above. An exception from either reaches the caller who awaits the task.
    auto backend = loader ? loader() : loadDefaultBackend();
    co_return std::make_shared<PrefsStore>(std::move(backend), std::move(signal));
}


// For changes made directly on the backend, without store(), as in clearPushConfig.
void PrefsStore::notifyChanged()
{
    _signal->notify();
}

Stream<SettingsChanged> PrefsStore::changes() const
{
    // The event comes after the write, so a listener that calls a getter sees the new value.
    return _signal->changes();
}

// --- texts ------------------------------------------------------------------------------------

std::optional<QString> PrefsStore::activeProfileId() const { return read(*_backend, Pref::activeProfile); }
// None and an empty id both remove the key. Like the other one-line setters, this is no coroutine
// itself: it hands on the task of store(), whose work is done by the time it returns.
QCoro::Task<void> PrefsStore::setActiveProfileId(std::optional<QString> id)
{
    return store(*_backend, *_signal, Pref::activeProfile, id);
}

std::optional<QString> PrefsStore::localeCode() const { return read(*_backend, Pref::locale); }
QCoro::Task<void> PrefsStore::setLocaleCode(std::optional<QString> code)
{
    return store(*_backend, *_signal, Pref::locale, code);
}

QString PrefsStore::themeMode() const { return read(*_backend, Pref::themeMode); }
// The mode is not checked, and an empty one is stored as given instead of bringing back "system".
QCoro::Task<void> PrefsStore::setThemeMode(QString mode)
{
    return store(*_backend, *_signal, Pref::themeMode, mode);
}

std::optional<QString> PrefsStore::themePackId() const { return read(*_backend, Pref::themePack); }
QCoro::Task<void> PrefsStore::setThemePackId(std::optional<QString> id)
{
    return store(*_backend, *_signal, Pref::themePack, id);
}

// --- polling and sending ----------------------------------------------------------------------

seconds PrefsStore::pollInterval() const { return read(*_backend, Pref::pollSeconds); }
// Accepts milliseconds but keeps whole seconds within the polling bounds, so pollInterval() may
// give another value than was set.
QCoro::Task<void> PrefsStore::setPollInterval(milliseconds interval)
{
    return store(*_backend, *_signal, Pref::pollSeconds, interval);
}

bool PrefsStore::prefetchFull() const { return read(*_backend, Pref::prefetchFull); }
QCoro::Task<void> PrefsStore::setPrefetchFull(bool on)
{
    return store(*_backend, *_signal, Pref::prefetchFull, on);
}

bool PrefsStore::notifyEnabled() const { return read(*_backend, Pref::notifyEnabled); }
QCoro::Task<void> PrefsStore::setNotifyEnabled(bool on)
{
    return store(*_backend, *_signal, Pref::notifyEnabled, on);
}

bool PrefsStore::notifyBanner() const { return read(*_backend, Pref::notifyBanner); }
QCoro::Task<void> PrefsStore::setNotifyBanner(bool on)
{
    return store(*_backend, *_signal, Pref::notifyBanner, on);
}

bool PrefsStore::quietTrackingPixels() const { return read(*_backend, Pref::quietTrackingPixels); }
QCoro::Task<void> PrefsStore::setQuietTrackingPixels(bool on)
{
    return store(*_backend, *_signal, Pref::quietTrackingPixels, on);
}

QStringList PrefsStore::externalAllowedHosts() const
{
    return read(*_backend, Pref::externalAllowedHosts).value_or(QStringList());
}

QCoro::Task<void> PrefsStore::setExternalAllowedHosts(QStringList patterns)
{
    QStringList normalised;
    for (const auto &pattern : patterns) {
        // Patterns that cannot be normalised are dropped. Duplicates are looked for after
        // normalising, so two spellings of one pattern leave a single entry, at the place of the
        // first.
        const auto value = normalizeDomainPattern(pattern);
        if (value && !normalised.contains(*value))
            normalised.append(*value);
    }
    // If no pattern survives, the list is empty and the key is removed.
    return store(*_backend, *_signal, Pref::externalAllowedHosts, normalised);
}

seconds PrefsStore::sendDelay() const { return read(*_backend, Pref::sendDelaySeconds); }
// Fifteen minutes becomes 900 whole seconds and is stored as 600, the upper bound.
QCoro::Task<void> PrefsStore::setSendDelay(milliseconds delay)
{
    return store(*_backend, *_signal, Pref::sendDelaySeconds, delay);
}

// --- snippets and signatures ------------------------------------------------------------------

QMap<QString, QList<WritingSnippet>> PrefsStore::phrases() const
{
    QMap<QString, QList<WritingSnippet>> out;
    const QJsonObject object = read(*_backend, Pref::phrases);
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Damaged entries are skipped one by one, so a bad address or snippet does not cost the
        // user the others.
        if (!it.value().isArray())
            continue;
        QList<WritingSnippet> snippets;
        for (const auto &element : it.value().toArray())
            if (auto snippet = WritingSnippet::fromJson(element))
                snippets.append(*snippet);
        // An address without a usable snippet is left out, as if it had never been stored.
        if (!snippets.isEmpty())
            out.insert(it.key(), snippets);
    }
    return out;
}

QList<WritingSnippet> PrefsStore::phrasesFor(const QString &address) const
{
    // An unknown address gives an empty list. The whole object is parsed on each call.
    return phrases().value(address);
}

QCoro::Task<void> PrefsStore::setPhrases(QString address, QList<WritingSnippet> snippets)
{
    // All addresses share one key, so the others are read first and written back together with
    // this one. What phrases() skipped is not in the map and disappears with this write.
    auto map = phrases();
    // Passing no snippets is how an address is removed.
    if (snippets.isEmpty())
        map.remove(address);
    else
        map.insert(address, snippets);
    OrderedJson object = OrderedJson::object();
    // QMap runs in key order, so the addresses are added in the same order whatever order they
    // were set in.
    for (auto it = map.begin(); it != map.end(); ++it) {
        OrderedJson list = OrderedJson::array();
        for (const auto &snippet : it.value())
            list.append(snippet.toJson());
        object.insert(it.key(), std::move(list));
    }
    return store(*_backend, *_signal, Pref::phrases, std::move(object));
}

QMap<QString, QString> PrefsStore::signatures() const
{
    QMap<QString, QString> out;
    const QJsonObject object = read(*_backend, Pref::signatures);
    // Only non-empty texts count, which matches setSignature: it removes an address instead of
    // storing an empty signature.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString() && !it.value().toString().isEmpty())
            out.insert(it.key(), it.value().toString());
    return out;
}

QString PrefsStore::signatureFor(const QString &address) const
{
    // Empty when the address has no signature.
    return signatures().value(address);
}

QCoro::Task<void> PrefsStore::setSignature(QString address, QString text)
{
    // The same read, change and rewrite of the whole object as in setPhrases.
    auto map = signatures();
    if (text.isEmpty())
        map.remove(address);
    else
        map.insert(address, text);
    OrderedJson object = OrderedJson::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    return store(*_backend, *_signal, Pref::signatures, std::move(object));
}

// --- AI ---------------------------------------------------------------------------------------

std::optional<QString> PrefsStore::aiSettingsJson() const { return read(*_backend, Pref::aiSettings); }
// The JSON is kept as opaque text: it is neither parsed nor checked here, so a reader must be
// ready for text that does not parse.
QCoro::Task<void> PrefsStore::setAiSettingsJson(std::optional<QString> json)
{
    return store(*_backend, *_signal, Pref::aiSettings, json);
}

std::optional<QString> PrefsStore::aiSourceCode() const { return read(*_backend, Pref::aiSource); }
QCoro::Task<void> PrefsStore::setAiSourceCode(std::optional<QString> code)
{
    return store(*_backend, *_signal, Pref::aiSource, code);
}

std::optional<QString> PrefsStore::aiUsage() const { return read(*_backend, Pref::aiUsage); }
QCoro::Task<void> PrefsStore::setAiUsage(std::optional<QString> usage)
{
    return store(*_backend, *_signal, Pref::aiUsage, usage);
}

// --- layout -----------------------------------------------------------------------------------

std::optional<QList<MailboxFilter>> PrefsStore::mailboxFilter() const
{
    // With nothing stored, prefsToMailboxes is given nullopt and decides what that means.
    return prefsToMailboxes(read(*_backend, Pref::mailboxFilter));
}

QCoro::Task<void> PrefsStore::setMailboxFilter(std::optional<QList<MailboxFilter>> mailboxes)
{
    // No filter becomes an empty list, which removes the key; the next read then starts from
    // nullopt.
    return store(*_backend, *_signal, Pref::mailboxFilter, mailboxes ? mailboxesToPrefs(*mailboxes) : QStringList());
}

double PrefsStore::paneListWidth() const { return read(*_backend, Pref::paneListWidth); }
// No bounds are applied; keeping the width sensible is up to the caller.
QCoro::Task<void> PrefsStore::setPaneListWidth(double width)
{
    return store(*_backend, *_signal, Pref::paneListWidth, width);
}

bool PrefsStore::sidebarMailboxesExpanded() const { return read(*_backend, Pref::sidebarMailboxesExpanded); }
QCoro::Task<void> PrefsStore::setSidebarMailboxesExpanded(bool expanded)
{
    return store(*_backend, *_signal, Pref::sidebarMailboxesExpanded, expanded);
}

bool PrefsStore::sidebarComposeExpanded() const { return read(*_backend, Pref::sidebarComposeExpanded); }
QCoro::Task<void> PrefsStore::setSidebarComposeExpanded(bool expanded)
{
    return store(*_backend, *_signal, Pref::sidebarComposeExpanded, expanded);
}

QSet<QString> PrefsStore::collapsedSidebarInstances() const
{
    const auto list = read(*_backend, Pref::sidebarCollapsedInstances).value_or(QStringList());
    // Going through a set also drops any duplicates in the stored list.
    return QSet<QString>(list.begin(), list.end());
}

QCoro::Task<void> PrefsStore::setCollapsedSidebarInstances(QSet<QString> profileIds)
{
    QStringList list(profileIds.begin(), profileIds.end());
    // A QSet has no fixed order; sorting makes equal sets give the same stored list.
    list.sort();
    return store(*_backend, *_signal, Pref::sidebarCollapsedInstances, list);
}

// --- updates and promotion --------------------------------------------------------------------

bool PrefsStore::updateCheckEnabled() const { return read(*_backend, Pref::updateCheckEnabled); }
QCoro::Task<void> PrefsStore::setUpdateCheckEnabled(bool on)
{
    return store(*_backend, *_signal, Pref::updateCheckEnabled, on);
}

// 0 when no check has been stored.
qint64 PrefsStore::updateLastCheckMs() const { return read(*_backend, Pref::updateLastCheckMs); }
QCoro::Task<void> PrefsStore::setUpdateLastCheckMs(qint64 ms)
{
    return store(*_backend, *_signal, Pref::updateLastCheckMs, ms);
}

QString PrefsStore::updateLastNotified() const { return read(*_backend, Pref::updateLastNotified); }
// The optional argument picks the removing form of write(): none or an empty version clears the
// key.
QCoro::Task<void> PrefsStore::setUpdateLastNotified(std::optional<QString> version)
{
    return store(*_backend, *_signal, Pref::updateLastNotified, version);
}

QString PrefsStore::promoDismissedUrl() const { return read(*_backend, Pref::promoDismissedUrl); }
// None or an empty address forgets the dismissal. Only one address is kept, so a new one replaces
// the last.
QCoro::Task<void> PrefsStore::dismissPromo(std::optional<QString> url)
{
    return store(*_backend, *_signal, Pref::promoDismissedUrl, url);
}

// --- push -------------------------------------------------------------------------------------

bool PrefsStore::pushEnabled() const { return read(*_backend, Pref::pushEnabled); }
QCoro::Task<void> PrefsStore::setPushEnabled(bool on)
{
    return store(*_backend, *_signal, Pref::pushEnabled, on);
}

QString PrefsStore::pushRelayUrl() const { return read(*_backend, Pref::pushRelayUrl); }
QCoro::Task<void> PrefsStore::setPushRelayUrl(std::optional<QString> url)
{
    // None or an empty address removes the key, just as clearPushConfig does.
    return store(*_backend, *_signal, Pref::pushRelayUrl, url);
}

QString PrefsStore::pushInstanceId() const { return read(*_backend, Pref::pushInstanceId); }
QCoro::Task<void> PrefsStore::setPushInstanceId(std::optional<QString> id)
{
    return store(*_backend, *_signal, Pref::pushInstanceId, id);
}

QString PrefsStore::pushDeviceId() const { return read(*_backend, Pref::pushDeviceId); }
QCoro::Task<void> PrefsStore::setPushDeviceId(std::optional<QString> id)
{
    return store(*_backend, *_signal, Pref::pushDeviceId, id);
}

// An empty list removes the key.
QCoro::Task<void> PrefsStore::setPushMailboxes(QStringList mailboxes)
{
    return store(*_backend, *_signal, Pref::pushMailboxes, mailboxes);
}

std::optional<bool> PrefsStore::pushIsAdmin() const { return read(*_backend, Pref::pushIsAdmin); }
// Both answers are stored, so after the first call the value never returns to unknown through this
// class.
QCoro::Task<void> PrefsStore::setPushIsAdmin(bool admin)
{
    return store(*_backend, *_signal, Pref::pushIsAdmin, admin);
}

QCoro::Task<void> PrefsStore::clearPushConfig()
{
    // Removes the keys directly, not through three setters, so listeners get one event and find
    // all three gone. The push switch, the device id and the admin mark stay as they are.
    _backend->remove(PrefKeys::pushRelayUrl);
    _backend->remove(PrefKeys::pushInstanceId);
    _backend->remove(PrefKeys::pushMailboxes);
    notifyChanged();
    co_return;
}
