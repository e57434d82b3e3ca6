/*
 * Holds the decisions behind the AI settings as plain functions: default addresses and labels per
 * format, checks on address and key, and the conversion between call limit and slider. None of
 * them keeps state. The address functions build on defaultBaseUrl, where an empty result means
 * that the format has no default.
 */
#include "features/settings/ai_settings_rules.h"

#include <algorithm>
#include <cmath>

namespace AiSettingsRules {

QString defaultBaseUrl(AiApiFormat format)
{
    switch (format) {
    case AiApiFormat::openai:
        return AiSettings::defaultBaseUrl;
    case AiApiFormat::anthropic:
        return QStringLiteral("https://api.anthropic.com");
    case AiApiFormat::newapi:
        break;
    }
    return {};
}

QString formatLabel(AiApiFormat format, bool zh)
{
    switch (format) {
    case AiApiFormat::openai:
        return zh ? QStringLiteral("OpenAI 兼容") : QStringLiteral("OpenAI-compatible");
    case AiApiFormat::anthropic:
        return QStringLiteral("Anthropic");
    case AiApiFormat::newapi:
        break;
    }
    return QStringLiteral("New API");
}

QString addressHint(AiApiFormat format, bool zh)
{
    if (format != AiApiFormat::newapi)
        return defaultBaseUrl(format);
    return zh ? QStringLiteral("https://your-newapi.example.com（带不带 /v1 都行）")
              : QStringLiteral("https://your-newapi.example.com (with or without /v1)");
}

QString baseAfterFormatSwitch(const AiSettings &stored, AiApiFormat chosen)
{
    const QString chosenDefault = defaultBaseUrl(chosen);
    if (chosenDefault.isEmpty())
        return stored.baseUrl;
    // Trimmed for the comparison only: an address of blanks counts as empty, but a custom one is
    // returned exactly as stored.
    const QString current = stored.baseUrl.trimmed();
    if (!current.isEmpty() && current != defaultBaseUrl(stored.apiFormat))
        return stored.baseUrl;
    return chosenDefault;
}

bool addressValid(const QString &address)
{
    // The same rule as where the AI client builds its requests.
    return AiProvider::isSafeEndpoint(address);
}

QString addressError(bool zh)
{
    return zh ? QStringLiteral("地址要以 https:// 开头（http:// 只限本机）")
              : QStringLiteral("The URL must start with https:// (http:// only for this computer)");
}

QString keyErrorText(const std::optional<QString> &code, bool zh)
{
    // An absent code equals neither string and so falls through to the empty text, as does an
    // unknown code.
    if (code == QLatin1String("emptyKey"))
        return zh ? QStringLiteral("请先填入 Key") : QStringLiteral("Enter a key first");
    if (code == QLatin1String("whitespaceInKey"))
        return zh ? QStringLiteral("Key 里有空格或换行 —— 检查一下粘贴")
                  : QStringLiteral("The key contains a space or newline — check the paste");
    return {};
}

int sliderPositionOf(int dailyCallLimit)
{
    // Limits only the range and does not round: 130 stays 130, while 1500 becomes 1000.
    return std::clamp(dailyCallLimit, 0, 1000);
}

int limitAtSliderPosition(double position)
{
    const double clamped = std::clamp(position, 0.0, 1000.0);
    // Rounds to the nearest step, with halves going up: 130 / 50 = 2.6 gives 150, 125 / 50 = 2.5
    // also gives 150, and 120 / 50 = 2.4 gives 100.
    return int(std::lround(clamped / 50.0)) * 50;
}

bool overLimit(int usedToday, int dailyCallLimit)
{
    // Reaching the limit is enough: 50 calls of 50 count as over.
    return usedToday >= dailyCallLimit;
}

} // namespace AiSettingsRules
