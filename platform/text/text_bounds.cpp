#include "platform/text/text_bounds.h"

#include <QChar>

#include <algorithm>

namespace TextBounds {
namespace {
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char16_t kEllipsis = 0x2026;

bool isMark(char32_t cp)
{
    if (cp < 0x0300)
        return false;
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// What an emoji sequence joins after a zero-width joiner: the pictographs (the blocks of
// Extended_Pictographic; near enough for a bound, and never a character of markup).
bool isPictograph(char32_t cp)
{
    return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2300 && cp <= 0x23FF)
        || (cp >= 0x2B00 && cp <= 0x2BFF) || (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x25A0 && cp <= 0x25FF)
        || cp == 0x00A9 || cp == 0x00AE || cp == 0x203C || cp == 0x2049 || cp == 0x2122 || cp == 0x2139
        || cp == 0x3030 || cp == 0x303D || cp == 0x3297 || cp == 0x3299;
}

// Whether `cp` continues the cluster before it other than as a combining mark: the joiners, an
// emoji's skin tone or tag characters, a pictograph after a zero-width joiner.
bool extendsCluster(char32_t cp, bool afterJoiner)
{
    return cp == kZeroWidthJoiner || cp == kZeroWidthNonJoiner || (cp >= 0x1F3FB && cp <= 0x1F3FF)
        || (cp >= 0xE0020 && cp <= 0xE007F) || (afterJoiner && isPictograph(cp));
}

bool isJoiner(QChar c)
{
    return c.unicode() == kZeroWidthJoiner || c.unicode() == kZeroWidthNonJoiner;
}

// The one pass both bounds make. `maxUnits` < 0: no line length.
QString bounded(QStringView text, qsizetype maxUnits, Spaces spaces)
{
    QString out;
    out.reserve(maxUnits >= 0 ? std::min(text.size(), maxUnits + 1) : text.size());
    const bool collapse = spaces == Spaces::Collapse;
    qsizetype clusterStart = -1;  // in `out`; -1 before the first cluster
    qsizetype clusterUnits = 0;
    int marks = 0;
    bool afterJoiner = false;  // the code point read last (kept or not) was a zero-width joiner
    bool dropping = false;     // the rest of the current cluster is dropped
    bool pendingSpace = false; // Spaces::Collapse: a space goes before the next cluster
    bool cut = false;
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at < end) {
        char32_t cp = *at;
        qsizetype units = 1;
        if (QChar::isHighSurrogate(cp) && at + 1 < end && QChar::isLowSurrogate(at[1])) {
            cp = QChar::surrogateToUcs4(char16_t(cp), at[1]);
            units = 2;
        }
        const char16_t *const here = at;
        at += units;
        if (collapse && QChar::isSpace(cp)) {
            pendingSpace = !out.isEmpty();
            afterJoiner = false;
            clusterStart = -1;
            continue;
        }
        const bool mark = isMark(cp);
        const bool joins = clusterStart >= 0 && (mark || extendsCluster(cp, afterJoiner));
        afterJoiner = cp == kZeroWidthJoiner;
        if (!joins) {
            // A new cluster: where a line may end.
            const qsizetype start = out.size() + (pendingSpace ? 1 : 0);
            if (maxUnits >= 0 && start + units > maxUnits) {
                cut = true;
                break;
            }
            if (pendingSpace)
                out += u' ';
            pendingSpace = false;
            clusterStart = out.size();
            clusterUnits = 0;
            marks = 0;
            dropping = false;
        } else if (dropping) {
            continue;
        }
        if (mark && marks >= kMarksKept)
            continue;
        const bool overCluster = joins && clusterUnits + units > kClusterUnits;
        const bool overLine = joins && maxUnits >= 0 && out.size() + units > maxUnits;
        if (overLine && !overCluster && clusterStart > 0) {
            // The line ends before this cluster rather than inside it.
            out.truncate(clusterStart);
            cut = true;
            break;
        }
        if (overCluster || overLine) {
            // The cluster is cut here: the rest of it is dropped (and, at the line's end, the
            // rest of the line).
            while (out.size() > clusterStart && isJoiner(out.back()))
                out.chop(1);
            if (overLine) {
                cut = true;
                break;
            }
            dropping = true;
            continue;
        }
        if (mark)
            ++marks;
        out.append(reinterpret_cast<const QChar *>(here), units);
        clusterUnits += units;
    }
    if (cut) {
        while (!out.isEmpty() && (out.back().isSpace() || isJoiner(out.back())))
            out.chop(1);
        out += QChar(kEllipsis);
    }
    return out;
}
} // namespace

QString boundGraphemes(const QString &text)
{
    // Nothing below U+0300 combines or joins.
    const QStringView view(text);
    if (std::all_of(view.utf16(), view.utf16() + view.size(), [](char16_t c) { return c < 0x0300; }))
        return text;
    QString out = bounded(text, -1, Spaces::Keep);
    // Only ever dropped from: the same length is the same text.
    return out.size() == text.size() ? text : out;
}

QString boundLine(QStringView text, qsizetype maxUnits, Spaces spaces)
{
    return bounded(text, std::max<qsizetype>(maxUnits, 0), spaces);
}
} // namespace TextBounds
