/*
 * Derives limits for parsing and CSS work from the source's length and its count of "<" alone,
 * before anything is parsed.
 */
#include "features/mail_detail/mail_parse_budget.h"

#include <algorithm>

HtmlParseBudget ordinaryParseBudget(QStringView html)
{
    // A source of 1,000 characters with 10 "<" gets 84 elements and 564 attributes; the 0 leaves
    // rebuilt elements unbounded here.
    return HtmlParseBudget{2 * html.count(u'<') + 64, html.size() / 2 + 64, 0};
}

HtmlParseBudget interactiveParseBudget(QStringView html)
{
    // Zero is no bound: the mail budget's bound stands where the ordinary one has none.
    auto tighter = [](qsizetype a, qsizetype b) { return a <= 0 ? b : (b <= 0 ? a : std::min(a, b)); };
    const HtmlParseBudget ordinary = ordinaryParseBudget(html);
    return HtmlParseBudget{tighter(ordinary.elements, kMailParseBudget.elements),
                           tighter(ordinary.attributes, kMailParseBudget.attributes),
                           tighter(ordinary.rebuilt, kMailParseBudget.rebuilt)};
}

qint64 ordinaryCssSteps(QStringView html)
{
    return 64 * qint64(html.size()) + 200000;
}
