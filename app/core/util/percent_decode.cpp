/*
 * Decodes percent escapes in a single pass, so decoded bytes are not decoded again: "%2541" gives
 * "%41".
 */
#include "core/util/percent_decode.h"

#include "platform/text/hex_digit.h"

std::optional<QByteArray> percentDecode(QByteArrayView text, bool strict)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "%4" is incomplete.
        const int hi = c == '%' && i + 2 < n ? hexDigitValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (lo >= 0) {
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else if (c == '%' && strict) {
            return std::nullopt;
        } else {
            bytes.append(c);
        }
    }
    return bytes;
}
