#include "features/mail_detail/mail_layout_bounds.h"

#include <algorithm>
#include <string_view>

namespace MailLayoutBounds {

namespace {

// The code point starting at `i` (a lone surrogate stands for itself).
char32_t codePointAt(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    return c.unicode();
}

// Letters of scripts written without spaces, between which lines break (ideographs, kana,
// Hangul syllables): a long run of them needs nothing added.
bool isIdeographic(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)
           || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Inlined into the per-character loops, where the ASCII answer is most of the work.
[[gnu::always_inline]] inline bool breaksAt(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    // ASCII, the most of any text, answered here: only its blanks break.
    if (c.unicode() < 0x80)
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
    if (isBreakOpportunity(c))
        return true;
    return c.unicode() >= 0x3040 && isIdeographic(codePointAt(text, i));
}

// Whether a break may be added before position `i`: never inside a grapheme cluster (before a
// low surrogate, a combining mark, a joiner, a variation selector or a skin tone; after a joiner).
bool mayBreakBefore(QStringView text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isLowSurrogate())
        return false;
    if (i > 0 && text.at(i - 1).unicode() == 0x200D)
        return false;
    const char32_t code = codePointAt(text, i);
    if (code == 0x200D || (code >= 0xFE00 && code <= 0xFE0F) || (code >= 0x1F3FB && code <= 0x1F3FF)
        || (code >= 0xE0100 && code <= 0xE01EF))
        return false;
    const QChar::Category category = QChar::category(code);
    return category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
           && category != QChar::Mark_Enclosing;
}

// Where `text` needs a break added, continuing a run of `run` characters; `run` is left at the
// length the text ends with.
template <typename At>
void forEachNeededBreak(QStringView text, int &run, At at)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (breaksAt(text, i)) {
            run = 0;
            continue;
        }
        if (run >= kMaxUnbrokenChars && mayBreakBefore(text, i)) {
            at(i);
            run = 0;
        }
        ++run;
    }
}

// Elements that stay in the line of text around them (what the renderer writes of them).
bool isInlineTag(QStringView name)
{
    static constexpr std::u16string_view names[] = {
        u"a",   u"abbr", u"b",     u"big",   u"cite",   u"code",   u"del", u"dfn", u"em",
        u"font", u"i",   u"ins",   u"kbd",   u"nobr",   u"q",      u"s",   u"samp", u"small",
        u"span", u"strike", u"strong", u"sub", u"sup",  u"tt",     u"u",   u"var"};
    // A name of ASCII characters (what the renderer writes) is lowered and compared in place;
    // others may fold to ASCII letters ("\u017F" is an "s"), and take Qt's comparison.
    constexpr qsizetype kLongest = 6;
    char16_t lowered[kLongest];
    bool ascii = true;
    for (qsizetype i = 0; i < name.size() && ascii; ++i) {
        const char16_t c = name.at(i).unicode();
        ascii = c < 0x80;
        if (i < kLongest)
            lowered[i] = c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
    }
    if (ascii) {
        if (name.size() > kLongest)
            return false;
        const std::u16string_view key(lowered, size_t(name.size()));
        return std::find(std::begin(names), std::end(names), key) != std::end(names);
    }
    for (const std::u16string_view inlineName : names) {
        if (name.compare(QStringView(inlineName.data(), qsizetype(inlineName.size())), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool isBreakOpportunity(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case u'\f':
    case kInsertedBreak:
    case 0x2028:
    case 0x2029:
    case 0x3000:
    case 0xFFFC:  // an image in the view's text
        return true;
    case 0x00A0:
    case 0x2007:
    case 0x202F:
        return false;
    default:
        return c.unicode() > 0x7F && c.category() == QChar::Separator_Space;
    }
}

std::optional<int> clampedSpan(QStringView value, int max)
{
    qsizetype i = 0;
    while (i < value.size() && (value.at(i) == u' ' || value.at(i) == u'\t' || value.at(i) == u'\n'
                                || value.at(i) == u'\r' || value.at(i) == u'\f'))
        ++i;
    if (i < value.size() && value.at(i) == u'+')
        ++i;
    qint64 number = 0;
    bool digits = false;
    for (; i < value.size() && value.at(i) >= u'0' && value.at(i) <= u'9'; ++i) {
        digits = true;
        number = std::min<qint64>(qint64(max) + 1, number * 10 + (value.at(i).unicode() - u'0'));
    }
    if (!digits || number <= max)
        return std::nullopt;
    return max;
}

int spanOf(QStringView value, int max)
{
    if (const std::optional<int> clamped = clampedSpan(value, max))
        return *clamped;
    const int number = value.trimmed().toInt();
    return number >= 1 ? number : 1;
}

QString withBreakOpportunities(const QString &text)
{
    QString out;
    qsizetype from = 0;
    int run = 0;
    forEachNeededBreak(text, run, [&](qsizetype at) {
        if (out.isNull())
            out.reserve(text.size() + text.size() / kMaxUnbrokenChars + 1);
        out += QStringView(text).mid(from, at - from);
        out += QChar(kInsertedBreak);
        from = at;
    });
    if (out.isNull())
        return text;
    out += QStringView(text).mid(from);
    return out;
}

QString withBreakOpportunitiesInHtml(QString html)
{
    const QStringView in(html);
    QString out;  // written from the first break added on
    qsizetype from = 0;
    int run = 0;
    const auto breakBefore = [&](qsizetype at) {
        if (out.isNull())
            out.reserve(html.size() + html.size() / 64);
        out += in.mid(from, at - from);
        out += QChar(kInsertedBreak);
        from = at;
    };
    for (qsizetype i = 0; i < in.size();) {
        const QChar c = in.at(i);
        if (c == u'<') {
            // A tag: the run ends at any tag but an inline element's.
            const qsizetype end = in.indexOf(u'>', i);
            if (run > 0) {
                qsizetype nameEnd = i + 1 + (i + 1 < in.size() && in.at(i + 1) == u'/' ? 1 : 0);
                const qsizetype nameStart = nameEnd;
                while (nameEnd < in.size() && in.at(nameEnd).isLetterOrNumber())
                    ++nameEnd;
                if (!isInlineTag(in.mid(nameStart, nameEnd - nameStart)))
                    run = 0;
            }
            i = end < 0 ? in.size() : end + 1;
            continue;
        }
        if (c == u'&') {
            // A character reference: one character, never a break.
            const qsizetype end = in.indexOf(u';', i);
            if (run >= kMaxUnbrokenChars) {
                breakBefore(i);
                run = 0;
            }
            ++run;
            i = end < 0 || end - i > 10 ? i + 1 : end + 1;
            continue;
        }
        if (breaksAt(in, i)) {
            run = 0;
        } else {
            if (run >= kMaxUnbrokenChars && mayBreakBefore(in, i)) {
                breakBefore(i);
                run = 0;
            }
            ++run;
        }
        ++i;
    }
    if (out.isNull())
        return html;
    out += in.mid(from);
    return out;
}

QList<qsizetype> insertedBreaks(QStringView text, int before)
{
    QList<qsizetype> found;
    int run = before;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() == kInsertedBreak && run >= kMaxUnbrokenChars)
            found.append(i);
        if (breaksAt(text, i))
            run = 0;
        else
            ++run;
    }
    return found;
}

int runAtEnd(QStringView text)
{
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        run = breaksAt(text, i) ? 0 : run + 1;
    return run;
}

QString withoutInsertedBreaks(QStringView text, int before)
{
    const QList<qsizetype> breaks = insertedBreaks(text, before);
    if (breaks.isEmpty())
        return text.toString();
    QString out;
    out.reserve(text.size() - breaks.size());
    qsizetype from = 0;
    for (const qsizetype at : breaks) {
        out += text.mid(from, at - from);
        from = at + 1;
    }
    out += text.mid(from);
    return out;
}

} // namespace MailLayoutBounds
