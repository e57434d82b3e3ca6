/*
 * Keeps the AI configuration, joins it with the stored key and counts the day's uses. Settings
 * live in three places: a JSON text and a source code in the preferences, and the key in its own
 * store. load() decodes the JSON and then fills in the two fields the JSON leaves out, key
 * presence and source; save() writes the JSON and the source one after the other. Decoding reports
 * no errors, falling back to defaults, so a damaged text reads like a fresh setup. The usage
 * counter keeps date and count in one string and so needs no reset at midnight.
 */
#include "features/ai/ai_settings.h"

#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "platform/async/clock.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

// Trims as toProvider() does, so a model made of spaces counts as missing here and is not sent as
// an empty name.
bool AiSettings::isUsable() const
{
    return hasApiKey && !baseUrl.trimmed().isEmpty() && !model.trimmed().isEmpty();
}

bool AiSettings::hasEndpoint() const
{
    return hasApiKey && !baseUrl.trimmed().isEmpty();
}

AiProvider AiSettings::toProvider() const
{
    return AiProvider(apiFormat, model.trimmed(), baseUrl.trimmed());
}

QString AiSettings::toString() const
{
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    // The first arg() call fills %1 to %9 in one pass and leaves %10, which the second call then
    // fills.
    return QStringLiteral("AiSettings(format: %1, model: %2, baseUrl: %3, hasApiKey: %4, source: %5, "
                          "inline: %6, preflight: %7, subject: %8, polish: %9, suggest: %10)")
        .arg(enumName(apiFormat), model, baseUrl, flag(hasApiKey), enumName(aiSource), flag(inlineContinuationEnabled),
             flag(preflightEnabled), flag(subjectSuggestEnabled), flag(polishEnabled))
        .arg(flag(mailSuggestEnabled));
}

// Hashes the same fields that operator== compares. A field left out of the comparison but hashed
// here would let equal settings hash differently.
size_t qHash(const AiSettings &s, size_t seed)
{
    return qHashMulti(seed, int(s.apiFormat), s.model, s.baseUrl, s.hasApiKey, int(s.aiSource),
                      s.inlineContinuationEnabled, s.preflightEnabled, s.subjectSuggestEnabled, s.polishEnabled,
                      s.mailSuggestEnabled, s.dailyCallLimit);
}

namespace {

// Accepts JSON true and false only: a missing key, the number 1 or the string "true" all give the
// fallback.
bool boolOr(const QJsonObject &json, const QString &key, bool fallback)
{
    const QJsonValue value = json.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

// Blank text counts as missing. A base address saved as "" therefore comes back as the default
// address, while a blank model stays empty.
QString trimmedOr(const QJsonObject &json, const QString &key, const QString &fallback)
{
    const QJsonValue value = json.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return fallback;
    return value.toString().trimmed();
}

// Cuts fractions towards zero: 12.9 becomes 12 and -3.7 becomes -3. A missing value or a string
// such as "50" gives the default of 200.
int limitOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return AiSettings::defaultDailyCallLimit;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number))
        return AiSettings::defaultDailyCallLimit;
    // Numbers beyond the integer range are held at its ends.
    if (number >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // Both range checks must come before the cast, because converting a double outside the int
    // range is undefined behaviour in C++.
    if (number <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(number);
}

} // namespace

// Starts from the defaults and overwrites what it can read. `hasApiKey` and `aiSource` are left at
// their defaults; load() sets them.
AiSettings AiSettingsCodec::decode(const std::optional<QString> &text)
{
    AiSettings settings;
    if (!text || text->trimmed().isEmpty())
        return settings;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return settings;
    const QJsonObject json = document.object();

    const QJsonValue format = json.value(QStringLiteral("apiFormat"));
    if (format.isString())
        enumTryParse(format.toString(), &settings.apiFormat);
    // Without this key a stored "model" is ignored, so isUsable() is false until settings are
    // saved again, though the switches below are still read.
    if (json.contains(QStringLiteral("apiFormat"))) {
        settings.model = trimmedOr(json, QStringLiteral("model"), QString());
        settings.baseUrl = trimmedOr(json, QStringLiteral("baseUrl"), AiSettings::defaultBaseUrl);
    }
    // These fallbacks repeat the member initialisers of AiSettings. Change both together, or an
    // empty text and an empty object would decode differently.
    settings.inlineContinuationEnabled = boolOr(json, QStringLiteral("inlineContinuation"), false);
    settings.preflightEnabled = boolOr(json, QStringLiteral("preflight"), true);
    settings.subjectSuggestEnabled = boolOr(json, QStringLiteral("subjectSuggest"), true);
    settings.polishEnabled = boolOr(json, QStringLiteral("polish"), true);
    settings.mailSuggestEnabled = boolOr(json, QStringLiteral("suggest"), true);
    settings.dailyCallLimit = limitOf(json.value(QStringLiteral("dailyCallLimit")));
    return settings;
}

// Leaves out `hasApiKey` and `aiSource`, which are stored elsewhere. The names must match those in
// decode(), where an unknown name is simply not read.
OrderedJson AiSettingsCodec::encode(const AiSettings &s)
{
    return OrderedJson::object({
        {QStringLiteral("apiFormat"), enumName(s.apiFormat)},
        {QStringLiteral("baseUrl"), s.baseUrl},
        {QStringLiteral("model"), s.model},
        {QStringLiteral("inlineContinuation"), s.inlineContinuationEnabled},
        {QStringLiteral("preflight"), s.preflightEnabled},
        {QStringLiteral("subjectSuggest"), s.subjectSuggestEnabled},
        {QStringLiteral("polish"), s.polishEnabled},
        {QStringLiteral("suggest"), s.mailSuggestEnabled},
        {QStringLiteral("dailyCallLimit"), s.dailyCallLimit},
    });
}

AiSettingsStore::AiSettingsStore(std::shared_ptr<PrefsStore> prefs, std::shared_ptr<AiApiKeyStore> keys)
    : _prefs(std::move(prefs)), _keys(std::move(keys))
{
}

QCoro::Task<AiSettings> AiSettingsStore::load()
{
    auto self = shared_from_this();
    AiSettings settings = AiSettingsCodec::decode(_prefs->aiSettingsJson());
    auto read = self->_keys->read();
    const auto key = co_await read;
    settings.hasApiKey = key.has_value();
    // Read after the wait for the key, so it is the preference at that moment, while the JSON was
    // read before the wait.
    settings.aiSource = self->preferredSource();
    co_return settings;
}

// Between the two writes the preferences hold the new JSON with the old source, so a listener that
// reacts to the first change can still read the old source. `hasApiKey` is ignored.
QCoro::Task<void> AiSettingsStore::save(AiSettings settings)
{
    auto self = shared_from_this();
    auto json = self->_prefs->setAiSettingsJson(QString::fromUtf8(AiSettingsCodec::encode(settings).toJson()));
    co_await json;
    auto source = self->_prefs->setAiSourceCode(enumName(settings.aiSource));
    co_await source;
}

// An unset or unknown code means managed. AiService still takes the own-key path then if it has no
// transport.
AiSource AiSettingsStore::preferredSource() const
{
    return _prefs->aiSourceCode() == QStringLiteral("byok") ? AiSource::byok : AiSource::managed;
}

QCoro::Task<std::optional<QString>> AiSettingsStore::readApiKey()
{
    auto self = shared_from_this();
    auto read = self->_keys->read();
    co_return co_await read;
}

QCoro::Task<void> AiSettingsStore::setApiKey(QString key)
{
    auto self = shared_from_this();
    auto write = self->_keys->write(std::move(key));
    co_await write;
}

bool AiSettingsStore::isKeychainDegraded() const
{
    return _keys->isDegraded();
}

AiUsageCounter::AiUsageCounter(std::shared_ptr<PrefsStore> prefs, Clock &clock) : _prefs(std::move(prefs)), _clock(clock)
{
}

// Uses local time, so the count starts over at local midnight. usedToday() compares this text with
// the stored date, so the format must stay the same on both sides.
QString AiUsageCounter::today() const
{
    return QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// For "2026-01-05:3" the colon is at 10, the ten characters before it are compared with today, and
// the result is 3 on that day and 0 on any other. No colon, a leading colon or an unreadable count
// also gives 0.
int AiUsageCounter::usedToday() const
{
    const QString stored = _prefs->aiUsage().value_or(QString());
    const qsizetype colon = stored.indexOf(QLatin1Char(':'));
    if (colon <= 0 || stored.left(colon) != today())
        return 0;
    bool ok = false;
    const int count = stored.mid(colon + 1).toInt(&ok);
    return ok ? count : 0;
}

QCoro::Task<void> AiUsageCounter::record()
{
    const QString value = today() + QLatin1Char(':') + QString::number(usedToday() + 1);
    // This class can't keep itself alive, so the coroutine holds the preferences and touches no
    // member after the wait.
    const auto prefs = _prefs;
    auto write = prefs->setAiUsage(value);
    co_await write;
}
