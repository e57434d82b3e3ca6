/*
 * Walks the address matches from left to right and cuts the text into alternating plain and
 * weighted runs that, joined again, give back the whole text.
 */
#include "core/text/email_address_spans.h"

#include "core/util/email_address.h"

QList<AddressTextSpan> emailAddressSpans(const QString &text, int weight)
{
    QList<AddressTextSpan> spans;
    if (text.isEmpty())
        return spans;
    qsizetype plainStart = 0;
    auto it = emailAddressInTextPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        const qsizetype at = text.indexOf(QLatin1Char('@'), start);
        if (at <= start || at >= end)
            continue;
        if (start > plainStart)
            spans.append({text.mid(plainStart, start - plainStart), std::nullopt});
        spans.append({text.mid(start, at - start), weight});
        plainStart = at;
    }
    if (plainStart < text.size())
        spans.append({text.mid(plainStart), std::nullopt});
    return spans;
}
