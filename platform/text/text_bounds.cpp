#include "platform/text/text_bounds.h"

#include <QChar>

#include <algorithm>
#include <limits>

namespace TextBounds {
namespace {
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char16_t kEllipsis = 0x2026;

// A combining mark, or one of the few letters that attach to the one before as marks do (Thai
// and Lao AM, the half-width kana sound marks).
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
        return cp == 0x0E33 || cp == 0x0EB3 || cp == 0xFF9E || cp == 0xFF9F;
    }
}

// The characters that join the one after them (Arabic number signs and their kin).
bool isPrepend(char32_t cp)
{
    return (cp >= 0x0600 && cp <= 0x0605) || cp == 0x06DD || cp == 0x070F || cp == 0x0890 || cp == 0x0891
        || cp == 0x08E2 || cp == 0x0D4E || cp == 0x110BD || cp == 0x110CD || cp == 0x111C2 || cp == 0x111C3
        || cp == 0x1193F || cp == 0x11941 || cp == 0x11A3A || (cp >= 0x11A84 && cp <= 0x11A89) || cp == 0x11D46;
}

// Hangul: leading consonants, vowels, trailing consonants and the syllables they form.
enum class Hangul { None, L, V, T, LV, LVT };

Hangul hangulOf(char32_t cp)
{
    if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xA960 && cp <= 0xA97C))
        return Hangul::L;
    if ((cp >= 0x1160 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6))
        return Hangul::V;
    if ((cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB))
        return Hangul::T;
    if (cp >= 0xAC00 && cp <= 0xD7A3)
        return (cp - 0xAC00) % 28 == 0 ? Hangul::LV : Hangul::LVT;
    return Hangul::None;
}

// Whether a Hangul character continues the syllable of the one before.
bool continuesSyllable(Hangul before, Hangul now)
{
    switch (before) {
    case Hangul::L:
        return now == Hangul::L || now == Hangul::V || now == Hangul::LV || now == Hangul::LVT;
    case Hangul::LV:
    case Hangul::V:
        return now == Hangul::V || now == Hangul::T;
    case Hangul::LVT:
    case Hangul::T:
        return now == Hangul::T;
    case Hangul::None:
        return false;
    }
    return false;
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

// What came before the current code point, as far as the clusters go.
struct Before {
    bool joiner = false;   // the code point read last is a zero-width joiner
    bool prepend = false;  // the code point read last joins the one after it
    // The Hangul kind of the code point kept last: what is dropped between two jamo makes them
    // neighbours.
    Hangul hangul = Hangul::None;
    // The code point kept last is a regional indicator that waits for the second of its flag.
    bool regionalOdd = false;
};

bool isRegional(char32_t cp)
{
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Whether `cp` continues the cluster before it other than as a combining mark: the joiners, an
// emoji's skin tone or tag characters, a pictograph after a zero-width joiner, the second
// regional indicator of a flag, a character after one that joins the next, the jamo of one
// Hangul syllable.
bool extendsCluster(char32_t cp, const Before &before)
{
    if (cp == kZeroWidthJoiner || cp == kZeroWidthNonJoiner || (cp >= 0x1F3FB && cp <= 0x1F3FF)
        || (cp >= 0xE0020 && cp <= 0xE007F) || (before.joiner && isPictograph(cp))
        || (before.regionalOdd && isRegional(cp)))
        return true;
    if (before.prepend && cp != u'\r' && cp != u'\n' && QChar::category(cp) != QChar::Other_Control)
        return true;
    return before.hangul != Hangul::None && continuesSyllable(before.hangul, hangulOf(cp));
}

bool isJoiner(QChar c)
{
    return c.unicode() == kZeroWidthJoiner || c.unicode() == kZeroWidthNonJoiner;
}

// The units of the last code point of `text` when it would join what follows it (a joiner, or
// a character that joins the next one), else 0.
qsizetype trailingGlue(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const QChar last = text.back();
    if (isJoiner(last) || isPrepend(last.unicode()))
        return 1;
    if (last.isLowSurrogate() && text.size() > 1 && text.at(text.size() - 2).isHighSurrogate())
        return isPrepend(QChar::surrogateToUcs4(text.at(text.size() - 2), last)) ? 2 : 0;
    return 0;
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
    Before before;             // the code point read last, kept or not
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
            before = {};
            clusterStart = -1;
            continue;
        }
        const bool mark = isMark(cp);
        const bool joins = clusterStart >= 0 && (mark || extendsCluster(cp, before));
        before.joiner = cp == kZeroWidthJoiner;
        before.prepend = isPrepend(cp);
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
            // rest of the line), and nothing left at its end joins what comes next.
            while (out.size() > clusterStart && trailingGlue(out) > 0)
                out.chop(trailingGlue(out));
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
        before.hangul = cp >= 0x1100 ? hangulOf(cp) : Hangul::None;
        before.regionalOdd = isRegional(cp) && !before.regionalOdd;
    }
    if (cut) {
        while (!out.isEmpty() && (out.back().isSpace() || trailingGlue(out) > 0))
            out.chop(out.back().isSpace() ? 1 : trailingGlue(out));
        out += QChar(kEllipsis);
    }
    return out;
}

bool nothingJoins(QStringView text)
{
    // Nothing below U+0300 combines or joins.
    return std::all_of(text.utf16(), text.utf16() + text.size(), [](char16_t c) { return c < 0x0300; });
}

// What was dropped can leave two neighbours that join (the jamo of one syllable, a character
// that joins the next before another): the bound is taken again while it drops anything.
QString settled(QString out, qsizetype readSize)
{
    for (qsizetype size = readSize; out.size() < size && !nothingJoins(out);) {
        size = out.size();
        out = bounded(out, -1, Spaces::Keep);
    }
    return out;
}
} // namespace

QString boundGraphemes(const QString &text)
{
    if (nothingJoins(text))
        return text;
    QString out = bounded(text, -1, Spaces::Keep);
    // Only ever dropped from: the same length is the same text.
    return out.size() == text.size() ? text : settled(std::move(out), text.size());
}

QString boundLine(QStringView text, qsizetype maxUnits, Spaces spaces)
{
    QString out = bounded(text, std::max<qsizetype>(maxUnits, 0), spaces);
    // A line taken whole, or cut, may have dropped too: settled from the first pass's length on.
    return settled(out, std::numeric_limits<qsizetype>::max());
}
} // namespace TextBounds
