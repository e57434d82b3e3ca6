/*
 * Turns this device's settings, profiles and secrets into keyed JSON items and writes such items
 * back into the stores. Export gives each value a fixed key or a prefix plus an address or
 * instance key; applying picks its branch by the same keys and checks the types of the fields it
 * reads. Profiles are matched between devices by a key made from base URL and email, because their
 * ids are created locally. An instance has to be applied before its token can be written, since
 * writeSecret looks for a stored profile. Changes in the prefs store are passed on to listeners as
 * plain change events.
 */
#include "core/roaming/roam_config_host_impl.h"

#include "core/roaming/roam_profile_store.h"
#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "core/theme/instance_colors.h"
#include "core/util/url_utils.h"

#include "platform/diag/debug_log.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QUuid>

#include <cmath>
#include <limits>

namespace {

// Export and apply share these keys, and so do the devices that exchange items: after a rename,
// items under the old key are no longer recognised. Those ending in a colon are prefixes and need
// something after them. A secret's key has to start with "secret.", because applyItem tests for
// that text.
const QString schemaKey = QStringLiteral("app.schema");
const QString appearanceKey = QStringLiteral("app.appearance");
const QString composeKey = QStringLiteral("app.compose");
const QString readingKey = QStringLiteral("app.reading");
const QString aiKey = QStringLiteral("app.ai");
const QString signaturePrefix = QStringLiteral("sig:");
const QString phrasesPrefix = QStringLiteral("phrases:");
const QString instancePrefix = QStringLiteral("instance:");
const QString secretInstancePrefix = QStringLiteral("secret.instance:");
const QString secretAiKey = QStringLiteral("secret.ai_key");

RoamConfigItem item(const QString &key, const QString &group, const QJsonObject &body, bool secret = false)
{
    return RoamConfigItem{key, group, secret, QJsonValue(body)};
}

// Writes an explicit null instead of leaving the field out. applyItem tells the two apart: a null
// clears the setting on the other device, a missing field leaves it as it is.
QJsonValue textOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// A JSON number truncated toward zero and kept within int; none for anything else.
std::optional<int> truncatedInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = std::trunc(value.toDouble());
    if (!std::isfinite(d))
        return std::nullopt;
    // Clamped before the cast, because converting a double outside int's range is undefined. So
    // 3.9 gives 3, -3.9 gives -3 and 1e12 gives 2147483647.
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

std::optional<qint64> truncatedInt64(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = std::trunc(value.toDouble());
    if (!std::isfinite(d))
        return std::nullopt;
    // The limit lies just below 2^53 (about 9.007e15), so each whole number in the range is held
    // exactly by a double and the cast changes nothing.
    return qint64(std::clamp(d, -9.0e15, 9.0e15));
}

// A non-empty JSON text, else none. (A function, not a ?: inside the co_await expression:
// GCC 12 destroys a class temporary of a conditional operator in a co_await expression twice.)
std::optional<QString> nonEmptyText(const QJsonValue &value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

// The identity of a profile across devices. Profiles for which no key can be formed give none;
// they are left out of the export and never match an incoming item.
std::optional<QString> instanceKeyOf(const Profile &profile)
{
    return roamInstanceKey(profile.baseUrl, profile.email);
}

} // namespace

// An empty generator is replaced by random UUIDs without braces. The clock is kept as a reference,
// so it has to outlive the host.
RoamConfigHostImpl::RoamConfigHostImpl(std::shared_ptr<PrefsStore> prefs, std::shared_ptr<TokenStore> tokens,
                                       std::shared_ptr<RoamProfileStore> profiles, std::shared_ptr<AiApiKeyStore> aiKeys,
                                       UuidGenerator uuid, const Clock &clock)
    : _prefs(std::move(prefs)), _tokens(std::move(tokens)), _profiles(std::move(profiles)), _aiKeys(std::move(aiKeys)),
      _uuid(uuid ? std::move(uuid) : UuidGenerator([] { return QUuid::createUuid().toString(QUuid::WithoutBraces); })),
      _clock(clock)
{
    // The listener takes a pointer to the member, as shared_from_this() cannot be used in a
    // constructor. It must not run once the host is gone; _forward is declared after _changes and
    // is therefore destroyed before it.
    auto *controller = &_changes;
    _forward = _prefs->changes().listen([controller](const SettingsChanged &) { controller->add(RoamConfigChange{}); });
}

RoamConfigHostImpl::~RoamConfigHostImpl() = default;

QCoro::Task<QList<RoamConfigItem>> RoamConfigHostImpl::exportItems(bool includeSecrets)
{
    const auto self = shared_from_this();
    QList<RoamConfigItem> items;
    items.append(item(schemaKey, QStringLiteral("meta"), QJsonObject{{QStringLiteral("v"), 1}}));
    items.append(item(appearanceKey, QStringLiteral("appearance"),
                      QJsonObject{{QStringLiteral("themeMode"), _prefs->themeMode()},
                                  {QStringLiteral("themePackId"), textOrNull(_prefs->themePackId())},
                                  {QStringLiteral("locale"), textOrNull(_prefs->localeCode())}}));
    items.append(item(composeKey, QStringLiteral("compose"),
                      QJsonObject{{QStringLiteral("sendDelaySeconds"), qint64(_prefs->sendDelay().count())}}));
    const auto signatures = _prefs->signatures();
    for (auto it = signatures.begin(); it != signatures.end(); ++it)
        items.append(item(signaturePrefix + it.key(), QStringLiteral("compose"), QJsonObject{{QStringLiteral("text"), it.value()}}));
    const auto phrases = _prefs->phrases();
    for (auto it = phrases.begin(); it != phrases.end(); ++it) {
        QJsonArray list;
        for (const auto &snippet : it.value())
            list.append(snippet.toJson().toQJson());
        items.append(item(phrasesPrefix + it.key(), QStringLiteral("compose"), QJsonObject{{QStringLiteral("items"), list}}));
    }
    items.append(item(readingKey, QStringLiteral("reading"),
                      QJsonObject{{QStringLiteral("pollSeconds"), qint64(_prefs->pollInterval().count())},
                                  {QStringLiteral("prefetchFull"), _prefs->prefetchFull()},
                                  {QStringLiteral("notifyEnabled"), _prefs->notifyEnabled()},
                                  {QStringLiteral("notifyBanner"), _prefs->notifyBanner()},
                                  {QStringLiteral("quietTrackingPixels"), _prefs->quietTrackingPixels()},
                                  {QStringLiteral("externalAllowedHosts"), QJsonArray::fromStringList(_prefs->externalAllowedHosts())}}));
    // Stays an empty object when nothing is stored or the stored text does not parse to a JSON
    // object, so "settings" is an object in every export.
    QJsonObject aiSettings;
    if (const auto stored = _prefs->aiSettingsJson(); stored && !stored->isEmpty()) {
        const QJsonValue parsed = tryParseJson(stored->toUtf8());
        if (parsed.isObject())
            aiSettings = parsed.toObject();
    }
    items.append(item(aiKey, QStringLiteral("ai"),
                      QJsonObject{{QStringLiteral("settings"), aiSettings}, {QStringLiteral("source"), textOrNull(_prefs->aiSourceCode())}}));

    const QList<Profile> profiles = co_await _profiles->allProfiles();
    // The list keeps the order of the profiles, which a QHash would lose. When several profiles
    // share an instance key, the first one supplies the exported fields and the others are
    // skipped.
    QStringList keys;
    QHash<QString, Profile> firstProfile;
    for (const auto &profile : profiles) {
        const auto key = instanceKeyOf(profile);
        if (!key || firstProfile.contains(*key))
            continue;
        keys.append(*key);
        firstProfile.insert(*key, profile);
    }
    QHash<QString, QString> tokens;
    if (includeSecrets) {
        // Goes through all profiles again, not just the first of each key: if profiles A and B
        // share a key and only B has a token, B's token is exported beside A's fields. Once a key
        // has a token, the remaining profiles with that key are not read.
        for (const auto &profile : profiles) {
            const auto key = instanceKeyOf(profile);
            if (!key || tokens.contains(*key))
                continue;
            const auto token = co_await _tokens->read(profile.id);
            if (token && !token->isEmpty())
                tokens.insert(*key, *token);
        }
    }
    for (const auto &key : std::as_const(keys)) {
        // Each entry of keys was inserted into firstProfile together with it, so operator[] finds
        // it and adds nothing, and the reference stays valid through the loop body.
        const Profile &profile = firstProfile[key];
        items.append(item(instancePrefix + key, QStringLiteral("instances"),
                          QJsonObject{{QStringLiteral("baseUrl"), profile.baseUrl},
                                      {QStringLiteral("name"), profile.name},
                                      {QStringLiteral("email"), profile.email},
                                      {QStringLiteral("colorIndex"), profile.colorIndex},
                                      {QStringLiteral("sort"), profile.sort}}));
        // An instance without a token gets no secret item at all. An item with an empty value
        // would mean something else, as writeSecret takes an empty value as a request to remove
        // the token.
        if (tokens.contains(key))
            items.append(item(secretInstancePrefix + key, QStringLiteral("secrets"),
                              QJsonObject{{QStringLiteral("value"), tokens.value(key)}}, true));
    }
    if (includeSecrets) {
        // A failing secure store does not break the export here: AiApiKeyStore::read() catches the
        // error itself and answers with none or with a key it still holds in memory.
        const auto aiKeyValue = co_await _aiKeys->read();
        if (aiKeyValue && !aiKeyValue->isEmpty())
            items.append(item(secretAiKey, QStringLiteral("secrets"), QJsonObject{{QStringLiteral("value"), *aiKeyValue}}, true));
    }
    co_return items;
}

// Applies the items one after another in the given order and returns the keys of those that threw.
// Items that applyItem passes over, such as secrets, unknown keys or fields of the wrong type, do
// not count as failed.
QCoro::Task<QStringList> RoamConfigHostImpl::applyItems(QList<RoamConfigItem> items)
{
    const auto self = shared_from_this();
    QStringList failed;
    for (const auto &entry : items) {
        // The try block sits inside the loop so that one failing write costs only its own item.
        // Fields of that item written before the error stay written. The log line names the key
        // and the error, not the item's data.
        try {
            co_await applyItem(entry);
        } catch (...) {
            DebugLog::write(QStringLiteral("配置条目 ") + entry.key + QStringLiteral(" 写回失败（已跳过）：") + describeCurrentError());
            failed.append(entry.key);
        }
    }
    co_return failed;
}

QCoro::Task<void> RoamConfigHostImpl::applyItem(RoamConfigItem entry)
{
    const QString &key = entry.key;
    // Either mark is enough: an item whose key starts with "secret." is skipped even when its flag
    // is not set, and a flagged item is skipped whatever its key.
    if (entry.secret || key.startsWith(QStringLiteral("secret.")))
        co_return;
    // Data that is not an object becomes an empty object here. The branches below then find no
    // fields and write nothing.
    const QJsonObject body = entry.data.toObject();

    if (key == appearanceKey) {
        const QJsonValue mode = body.value(QStringLiteral("themeMode"));
        static const QStringList modes = {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
        // A mode outside the three known ones is ignored and the current mode stays.
        if (mode.isString() && modes.contains(mode.toString()))
            co_await _prefs->setThemeMode(mode.toString());
        // Three cases: a missing field keeps the stored pack, a non-empty text replaces it, and a
        // null, an empty text or another type clears it. The locale below and the AI source follow
        // the same rule.
        if (body.contains(QStringLiteral("themePackId"))) {
            const QJsonValue pack = body.value(QStringLiteral("themePackId"));
            co_await _prefs->setThemePackId(nonEmptyText(pack));
        }
        if (body.contains(QStringLiteral("locale"))) {
            const QJsonValue locale = body.value(QStringLiteral("locale"));
            co_await _prefs->setLocaleCode(nonEmptyText(locale));
        }
        co_return;
    }
    if (key == composeKey) {
        // Fractions are cut, so 2.7 becomes 2 seconds. A value that is not a number leaves the
        // delay as it is.
        if (const auto seconds = truncatedInt64(body.value(QStringLiteral("sendDelaySeconds"))))
            co_await _prefs->setSendDelay(std::chrono::seconds(*seconds));
        co_return;
    }
    if (key.startsWith(signaturePrefix)) {
        const QString address = key.mid(signaturePrefix.size());
        const QJsonValue text = body.value(QStringLiteral("text"));
        // An empty text is accepted and written; only a missing address or a value that is not
        // text is refused.
        if (!address.isEmpty() && text.isString())
            co_await _prefs->setSignature(address, text.toString());
        co_return;
    }
    if (key.startsWith(phrasesPrefix)) {
        const QString address = key.mid(phrasesPrefix.size());
        const QJsonValue list = body.value(QStringLiteral("items"));
        if (address.isEmpty() || !list.isArray())
            co_return;
        const QJsonArray array = list.toArray();
        QList<WritingSnippet> snippets;
        for (const auto &element : array)
            if (auto snippet = WritingSnippet::fromJson(element))
                snippets.append(*snippet);
        // Tells a list that is meant to be empty from one that cannot be read. An empty array
        // clears the phrases. Three elements of which none can be read leave the stored phrases
        // untouched, while three with one readable element store that one.
        if (snippets.isEmpty() && !array.isEmpty())
            co_return;
        co_await _prefs->setPhrases(address, snippets);
        co_return;
    }
    // The fields are independent: each is written only when it is there with the right type, so an
    // item that carries just some of them changes just those.
    if (key == readingKey) {
        if (const auto seconds = truncatedInt64(body.value(QStringLiteral("pollSeconds"))))
            co_await _prefs->setPollInterval(std::chrono::seconds(*seconds));
        const QJsonValue prefetch = body.value(QStringLiteral("prefetchFull"));
        if (prefetch.isBool())
            co_await _prefs->setPrefetchFull(prefetch.toBool());
        const QJsonValue notify = body.value(QStringLiteral("notifyEnabled"));
        if (notify.isBool())
            co_await _prefs->setNotifyEnabled(notify.toBool());
        const QJsonValue banner = body.value(QStringLiteral("notifyBanner"));
        if (banner.isBool())
            co_await _prefs->setNotifyBanner(banner.toBool());
        const QJsonValue quiet = body.value(QStringLiteral("quietTrackingPixels"));
        if (quiet.isBool())
            co_await _prefs->setQuietTrackingPixels(quiet.toBool());
        const QJsonValue hosts = body.value(QStringLiteral("externalAllowedHosts"));
        // The incoming list replaces the stored one as a whole and is not merged with it. Elements
        // that are not text are left out.
        if (hosts.isArray()) {
            QStringList patterns;
            for (const auto &host : hosts.toArray())
                if (host.isString())
                    patterns.append(host.toString());
            co_await _prefs->setExternalAllowedHosts(patterns);
        }
        co_return;
    }
    if (key == aiKey) {
        const QJsonValue settings = body.value(QStringLiteral("settings"));
        if (settings.isObject())
            co_await _prefs->setAiSettingsJson(QString::fromUtf8(toJsonText(settings)));
        if (body.contains(QStringLiteral("source"))) {
            const QJsonValue source = body.value(QStringLiteral("source"));
            co_await _prefs->setAiSourceCode(nonEmptyText(source));
        }
        co_return;
    }
    // The rest of the key is passed on so that applyInstance can compare it with the body. Keys
    // that match no branch, app.schema among them, end here without any effect.
    if (key.startsWith(instancePrefix)) {
        co_await applyInstance(key.mid(instancePrefix.size()), body);
        co_return;
    }
}

// Updates the profile that has this instance key or creates one. Nothing is written when the base
// URL or the email is missing, or when the body does not belong to the key.
QCoro::Task<void> RoamConfigHostImpl::applyInstance(QString instanceKey, QJsonObject body)
{
    const QJsonValue baseValue = body.value(QStringLiteral("baseUrl"));
    const QJsonValue emailValue = body.value(QStringLiteral("email"));
    if (!baseValue.isString() || !emailValue.isString())
        co_return;
    const QString baseUrl = UrlUtils::normalizeApiBase(baseValue.toString());
    const QString email = emailValue.toString();
    const auto key = roamInstanceKey(baseUrl, email);
    // The key is computed again from the body and has to equal the one in the item's name.
    // Otherwise an item named for one instance could change or create the profile of another. The
    // base URL is normalized first, and the normalized form is also what a new profile stores.
    if (!key || *key != instanceKey)
        co_return;
    const QJsonValue nameValue = body.value(QStringLiteral("name"));
    const std::optional<QString> name = nameValue.isString() ? std::optional<QString>(nameValue.toString()) : std::nullopt;
    const auto colorIndex = truncatedInt(body.value(QStringLiteral("colorIndex")));
    const auto sort = truncatedInt(body.value(QStringLiteral("sort")));

    const QList<Profile> profiles = co_await _profiles->allProfiles();
    // Points into the profiles list, which therefore has to stay unchanged until the update below
    // has been given the id.
    const Profile *target = nullptr;
    for (const auto &profile : profiles) {
        // The first match wins, the same profile whose fields exportItems sends. A profile without
        // a key cannot match, since key is known to hold a value here.
        if (instanceKeyOf(profile) == key) {
            target = &profile;
            break;
        }
    }
    if (target) {
        // Only name, color and position are taken over, and only those the item carries. Base URL
        // and email already match through the key, and the sign-in state is left alone.
        co_await _profiles->updateProfileFields(target->id, name, colorIndex, sort);
    } else {
        QList<int> colors;
        for (const auto &profile : profiles)
            colors.append(profile.colorIndex);
        Profile created;
        // A new local id: the exported item carries none, so the same instance has a different id
        // on each device.
        created.id = _uuid();
        created.baseUrl = baseUrl;
        created.name = name.value_or(QString());
        created.email = email;
        created.userId = 0;
        created.ossBase = UrlUtils::ossBase(baseUrl);
        // Without a position in the item, the count of existing profiles is used: with three
        // profiles the new one gets 3. A missing color is chosen from the colors already in use.
        created.sort = sort.value_or(int(profiles.size()));
        created.colorIndex = colorIndex.value_or(InstanceColors::nextIndex(colors));
        // Items carry no token into this method, so a profile created here starts out signed out.
        created.needsLogin = true;
        created.createdAt = _clock.nowUtc();
        co_await _profiles->upsertProfile(created);
    }
    // Profiles are not written through the prefs store, so it has to be told of the change
    // explicitly. This is reached after an update as well as after a creation, but not after an
    // early return.
    _prefs->notifyChanged();
}

// Handles only signatures and phrases, the settings kept per address, by writing an empty value
// for each. Other keys, instances and secrets included, are ignored, so a deletion coming from
// elsewhere removes no profile and no token here.
QCoro::Task<void> RoamConfigHostImpl::deleteItems(QStringList keys)
{
    const auto self = shared_from_this();
    for (const auto &key : keys) {
        if (key.startsWith(signaturePrefix)) {
            const QString address = key.mid(signaturePrefix.size());
            // Only the test uses the trimmed address; the store is given the address exactly as it
            // stands in the key.
            if (!address.trimmed().isEmpty())
                co_await _prefs->setSignature(address, QString());
        } else if (key.startsWith(phrasesPrefix)) {
            const QString address = key.mid(phrasesPrefix.size());
            if (!address.trimmed().isEmpty())
                co_await _prefs->setPhrases(address, {});
        }
    }
}

// Looks through the current profiles on each call and returns a copy of the first one with this
// key, or none. Both secret methods use it to get from the shared instance key to the local
// profile id under which the token is stored.
QCoro::Task<std::optional<Profile>> RoamConfigHostImpl::profileForInstance(QString instanceKey)
{
    const QList<Profile> profiles = co_await _profiles->allProfiles();
    for (const auto &profile : profiles) {
        if (instanceKeyOf(profile) == instanceKey) {
            std::optional<Profile> found = profile;
            co_return found;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> RoamConfigHostImpl::readSecret(QString key)
{
    const auto self = shared_from_this();
    if (key == secretAiKey) {
        const auto value = co_await _aiKeys->read();
        co_return value;
    }
    // The size test refuses a key that is only the prefix with no instance after it.
    if (!key.startsWith(secretInstancePrefix) || key.size() == secretInstancePrefix.size())
        co_return std::nullopt;
    const auto profile = co_await profileForInstance(key.mid(secretInstancePrefix.size()));
    if (!profile)
        co_return std::nullopt;
    const auto token = co_await _tokens->read(profile->id);
    co_return token;
}

// Writes the AI key or an instance's token. An empty value removes the secret in both cases:
// AiApiKeyStore::write() does so itself, for tokens it is decided below.
QCoro::Task<void> RoamConfigHostImpl::writeSecret(QString key, QString value)
{
    const auto self = shared_from_this();
    if (key == secretAiKey) {
        co_await _aiKeys->write(value);
        // The AI key lives outside the prefs store, so the change is announced by hand.
        _prefs->notifyChanged();
        co_return;
    }
    if (!key.startsWith(secretInstancePrefix) || key.size() == secretInstancePrefix.size())
        co_return;
    const auto profile = co_await profileForInstance(key.mid(secretInstancePrefix.size()));
    // Without a matching profile there is no id to store the token under, so the value is dropped
    // without an error. The instance item has to be applied first.
    if (!profile)
        co_return;
    if (value.isEmpty())
        co_await _tokens->remove(profile->id);
    else
        co_await _tokens->write(profile->id, value);
}
