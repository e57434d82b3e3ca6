#pragma once

#include "features/ai/ai_provider.h"
#include "features/ai/ai_settings.h"

#include <QString>

// What the AI settings section decides from the shown settings; the section only draws it.
namespace AiSettingsRules {
// The public API base address of a format; empty for `newapi`, which has none.
QString defaultBaseUrl(AiApiFormat format);
// "OpenAI-compatible" / "OpenAI 兼容", "Anthropic", "New API".
QString formatLabel(AiApiFormat format, bool zh);
// The address field's hint for a format.
QString addressHint(AiApiFormat format, bool zh);

// The address kept when the format changes from `stored.apiFormat` to `chosen`: a custom one
// survives, an empty one or the old format's default becomes the new format's default, and
// `newapi` (no default) never changes it.
QString baseAfterFormatSwitch(const AiSettings &stored, AiApiFormat chosen);

// Whether the key may be sent to the address: https, or http to this computer (localhost or a
// loopback address). Anything else would carry the key in the clear.
bool addressValid(const QString &address);
// The address field's error while the address is not valid.
QString addressError(bool zh);

// The text of a key error code ("emptyKey", "whitespaceInKey"); empty for none.
QString keyErrorText(const std::optional<QString> &code, bool zh);

// The slider's position for a stored limit (0 to 1000), and the limit a position stores (a
// multiple of 50).
int sliderPositionOf(int dailyCallLimit);
int limitAtSliderPosition(double position);
// Whether today's count has reached the limit (the count then shows the hint; calls go on).
bool overLimit(int usedToday, int dailyCallLimit);
} // namespace AiSettingsRules
