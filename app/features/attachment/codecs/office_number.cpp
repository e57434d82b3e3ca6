/*
 * Turns decimal text into integers held within limits: one function parses and saturates, the
 * other puts a fallback in place of unreadable text and clamps.
 */
#include "features/attachment/codecs/office_number.h"

#include <algorithm>

std::optional<qint64> OfficeNumber::parseInt(QStringView text)
{
    text = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    constexpr qint64 cap = qint64(1) << 62;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Testing before multiplying avoids signed overflow: a value below cap / 10 stays under
        // cap after another digit, and once at cap it remains there.
        value = value >= cap / 10 ? cap : value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

int OfficeNumber::clampedInt(QStringView text, int fallback, int lo, int hi)
{
    const qint64 v = parseInt(text).value_or(fallback);
    return int(std::clamp<qint64>(v, lo, hi));
}
