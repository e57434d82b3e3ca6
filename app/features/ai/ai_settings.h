#pragma once

#include "core/util/enum_text.h"
#include "features/ai/ai_provider.h"
#include "platform/json/json.h"

#include <QCoro/QCoroTask>
#include <QHashFunctions>
#include <QString>

#include <memory>
#include <optional>

class AiApiKeyStore;
class Clock;
class PrefsStore;

// Which AI path the user prefers: an extension's managed channel or the own key.
enum class AiSource { managed, byok };

template<>
struct EnumNames<AiSource> {
    static constexpr const char *type = "AiSource";
    static constexpr std::array<const char *, 2> names{"managed", "byok"};
};

// The AI configuration. The key itself is never part of it: `hasApiKey` says whether one is
// stored in the secure store.
struct AiSettings {
    static inline const QString defaultBaseUrl = QStringLiteral("https://api.openai.com/v1");
    static constexpr int defaultDailyCallLimit = 200;

    AiApiFormat apiFormat = AiApiFormat::openai;
    QString model;
    QString baseUrl = defaultBaseUrl;
    bool hasApiKey = false;
    AiSource aiSource = AiSource::managed;
    bool inlineContinuationEnabled = false;
    bool preflightEnabled = true;
    bool subjectSuggestEnabled = true;
    bool polishEnabled = true;
    bool mailSuggestEnabled = true;
    int dailyCallLimit = defaultDailyCallLimit;

    // A key is stored and neither the base address nor the model is blank.
    bool isUsable() const;
    // A key is stored and the base address is not blank.
    bool hasEndpoint() const;
    // The provider of the format with the trimmed model and base address.
    AiProvider toProvider() const;

    // Format, model, base address, key presence, source and the five switches; never the key.
    QString toString() const;
    bool operator==(const AiSettings &) const = default;
};

size_t qHash(const AiSettings &settings, size_t seed = 0);

// The stored JSON form of the non-secret fields ("tm_ai_settings").
struct AiSettingsCodec {
    // Tolerant: no text, malformed JSON or wrongly typed fields give the defaults. The model and
    // base address are read only when the object has an "apiFormat" key.
    static AiSettings decode(const std::optional<QString> &text);
    // "apiFormat", "baseUrl", "model", "inlineContinuation", "preflight", "subjectSuggest",
    // "polish", "suggest", "dailyCallLimit", in that order.
    static OrderedJson encode(const AiSettings &settings);
};

// Joins the settings JSON, the preferred source ("tm_ai_source") and the key in the secure
// store. Create it with std::make_shared: each operation keeps the store alive.
class AiSettingsStore : public std::enable_shared_from_this<AiSettingsStore> {
public:
    AiSettingsStore(std::shared_ptr<PrefsStore> prefs, std::shared_ptr<AiApiKeyStore> keys);

    QCoro::Task<AiSettings> load();
    // Writes the settings JSON, then the source name (each write fires the change signal). The
    // key is not touched.
    QCoro::Task<void> save(AiSettings settings);
    // byok only when "tm_ai_source" is exactly "byok".
    AiSource preferredSource() const;
    QCoro::Task<std::optional<QString>> readApiKey();
    QCoro::Task<void> setApiKey(QString key);
    bool isKeychainDegraded() const;

private:
    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<AiApiKeyStore> _keys;
};

// Counts the AI calls started today (local date) in "tm_ai_usage" ("2026-01-05:3").
class AiUsageCounter {
public:
    AiUsageCounter(std::shared_ptr<PrefsStore> prefs, Clock &clock);

    int usedToday() const;
    // Writes today's date with usedToday() + 1.
    QCoro::Task<void> record();

private:
    QString today() const;

    std::shared_ptr<PrefsStore> _prefs;
    Clock &_clock;
};
