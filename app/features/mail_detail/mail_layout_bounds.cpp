#include "features/mail_detail/mail_layout_bounds.h"

#include "core/util/pool_run.h"
#include "core/util/unit_search.h"
#include "core/html/packed_tag_name.h"
#include "platform/async/work_pool.h"

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Where the printable ASCII characters from `i` on end, but "<" and "&" (of the renderer's
// HTML, a tag and a character reference), looking no further than `end`: text no pass needs to
// look at one by one (none is a break opportunity, each counts one in a run).
[[gnu::always_inline]] inline qsizetype plainAsciiEnd(QStringView text, qsizetype i, qsizetype end)
{
    const char16_t *data = reinterpret_cast<const char16_t *>(text.data());
#ifdef __SSE2__
    // Eight at a time (as signed numbers, every character from 0x8000 on is below the blank).
    const __m128i blank = _mm_set1_epi16(0x20);
    const __m128i del = _mm_set1_epi16(0x7F);
    const __m128i lt = _mm_set1_epi16(u'<');
    const __m128i amp = _mm_set1_epi16(u'&');
    while (end - i >= 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i plain = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(chars, lt), _mm_cmpeq_epi16(chars, amp)),
                                               _mm_and_si128(_mm_cmpgt_epi16(chars, blank), _mm_cmplt_epi16(chars, del)));
        const int mask = _mm_movemask_epi8(plain);
        if (mask != 0xFFFF)
            return i + __builtin_ctz(~mask & 0xFFFF) / 2;
        i += 8;
    }
#endif
    while (i < end) {
        const char16_t c = data[i];
        if (c <= u' ' || c >= 0x7F || c == u'<' || c == u'&')
            break;
        ++i;
    }
    return i;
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
            // A mail's own zero-width space where a run is full would be taken for an added
            // one (and left out of a copy): one is added before it.
            if (text.at(i).unicode() == kInsertedBreak && run >= kMaxUnbrokenChars)
                at(i);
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
constexpr std::u16string_view kInlineNames[] = {
    u"a",   u"abbr", u"b",     u"big",   u"cite",   u"code",   u"del", u"dfn", u"em",
    u"font", u"i",   u"ins",   u"kbd",   u"nobr",   u"q",      u"s",   u"samp", u"small",
    u"span", u"strike", u"strong", u"sub", u"sup",  u"tt",     u"u",   u"var"};
constexpr std::u16string_view kVoidNames[] = {u"area", u"br",  u"col",    u"embed", u"hr",    u"img",
                                              u"input", u"link", u"meta", u"source", u"track", u"wbr"};
constexpr std::u16string_view kTablePartNames[] = {u"table", u"tbody", u"thead",   u"tfoot",   u"tr",
                                                   u"td",    u"th",    u"caption", u"colgroup"};

enum class TagKind : quint8 { Block, Inline, Void, TablePart };

// A name outside ASCII may fold to ASCII letters ("\u017F" is an "s"): it takes Qt's comparison.
bool isAsciiName(QStringView name)
{
    char16_t any = 0;
    for (const QChar c : name)
        any |= c.unicode();
    return any < 0x80;
}

bool amongFolded(QStringView name, const auto &names)
{
    for (const std::u16string_view wanted : names) {
        if (name.compare(QStringView(wanted.data(), qsizetype(wanted.size())), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The kind of an ASCII name: looked up by its packed form (an ASCII name that cannot be packed
// is none of the names).
TagKind kindOfAsciiName(QStringView name)
{
    static const PackedTagName::Table<TagKind> kinds = [] {
        PackedTagName::Table<TagKind> table;
        for (const std::u16string_view tag : kTablePartNames)
            table.insert(PackedTagName::of(tag), TagKind::TablePart);
        for (const std::u16string_view tag : kVoidNames)
            table.insert(PackedTagName::of(tag), TagKind::Void);
        for (const std::u16string_view tag : kInlineNames)
            table.insert(PackedTagName::of(tag), TagKind::Inline);
        return table;
    }();
    return kinds.value(PackedTagName::of(name.utf16(), name.size()), TagKind::Block);
}

TagKind tagKindOf(QStringView name)
{
    if (isAsciiName(name))
        return kindOfAsciiName(name);
    if (amongFolded(name, kInlineNames))
        return TagKind::Inline;
    if (amongFolded(name, kVoidNames))
        return TagKind::Void;
    if (amongFolded(name, kTablePartNames))
        return TagKind::TablePart;
    return TagKind::Block;
}

bool isInlineTag(QStringView name)
{
    return tagKindOf(name) == TagKind::Inline;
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

qsizetype longRunCharacters(QStringView text)
{
    qsizetype chars = 0;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (breaksAt(text, i)) {
            chars += run > kMaxUnbrokenChars ? run : 0;
            run = 0;
        } else {
            ++run;
        }
    }
    return chars + (run > kMaxUnbrokenChars ? run : 0);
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

namespace {
// Whether a tag that ends any run starts at `at`: no run goes on over it, so the reading may
// start there afresh.
bool endsRunsAt(QStringView in, qsizetype at)
{
    if (in.at(at) != u'<')
        return false;
    qsizetype nameEnd = at + 1 + (at + 1 < in.size() && in.at(at + 1) == u'/' ? 1 : 0);
    const qsizetype nameStart = nameEnd;
    while (nameEnd < in.size() && in.at(nameEnd).isLetterOrNumber())
        ++nameEnd;
    return !isInlineTag(in.mid(nameStart, nameEnd - nameStart));
}

// Where the renderer's HTML in [from, to) needs an added break, reading it from `from` with no
// run open; `landing` gets where the reading stopped (past `to` when a tag or a reference that
// starts before it runs over it).
std::vector<qsizetype> breakPlaces(QStringView in, qsizetype from, qsizetype to, qsizetype &landing)
{
    std::vector<qsizetype> places;
    int run = 0;
    qsizetype i = from;
    while (i < to) {
        if (run < kMaxUnbrokenChars) {
            // Up to where the run is full, the most of a text needs nothing but counting.
            const qsizetype end = plainAsciiEnd(in, i, std::min(to, i + (kMaxUnbrokenChars - run)));
            run += int(end - i);
            i = end;
            if (i >= to)
                break;
        }
        const QChar c = in.at(i);
        if (c == u'<') {
            // A tag: the run ends at any tag but an inline element's.
            const qsizetype end = indexOfUnit(in, u'>', i);
            if (run > 0 && endsRunsAt(in, i))
                run = 0;
            i = end < 0 ? in.size() : end + 1;
            continue;
        }
        if (c == u'&') {
            // A character reference: one character, never a break.
            const qsizetype end = indexOfUnit(in, u';', i);
            if (run >= kMaxUnbrokenChars) {
                places.push_back(i);
                run = 0;
            }
            ++run;
            i = end < 0 || end - i > 10 ? i + 1 : end + 1;
            continue;
        }
        if (breaksAt(in, i)) {
            if (c.unicode() == kInsertedBreak && run >= kMaxUnbrokenChars)
                places.push_back(i);  // the mail's own, where a run is full (see forEachNeededBreak)
            run = 0;
        } else {
            if (run >= kMaxUnbrokenChars && mayBreakBefore(in, i)) {
                places.push_back(i);
                run = 0;
            }
            ++run;
        }
        ++i;
    }
    landing = i;
    return places;
}

} // namespace

QString withBreakOpportunitiesInHtml(QString html)
{
    const QStringView in(html);
    // A large text is read in stretches at once, each from a tag that ends any run. A stretch
    // whose reading does not stop right at the next one's start (a tag running over it) has the
    // whole read in one go instead.
    constexpr qsizetype kMinStretch = 128 * 1024;
    const int wanted = int(std::min<qsizetype>(workPool()->maxThreadCount(), in.size() / kMinStretch));
    std::vector<qsizetype> starts{0};
    for (int k = 1; k < wanted; ++k) {
        qsizetype at = std::max(starts.back() + 1, in.size() * k / wanted);
        while (at < in.size()) {
            at = indexOfUnit(in, u'<', at);
            if (at < 0 || endsRunsAt(in, at))
                break;
            ++at;
        }
        if (at < 0 || at >= in.size())
            break;
        starts.push_back(at);
    }
    std::vector<std::vector<qsizetype>> places(starts.size());
    std::vector<qsizetype> landings(starts.size());
    const auto read = [&](qsizetype k) {
        const qsizetype to = size_t(k) + 1 < starts.size() ? starts[size_t(k) + 1] : in.size();
        places[size_t(k)] = breakPlaces(in, starts[size_t(k)], to, landings[size_t(k)]);
    };
    runOnPool(qsizetype(starts.size()), read);
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        if (landings[k] != starts[k + 1]) {
            starts.assign(1, 0);
            places.resize(1);
            read(0);
            break;
        }
    }
    qsizetype count = 0;
    for (const std::vector<qsizetype> &stretch : places)
        count += qsizetype(stretch.size());
    if (count == 0)
        return html;
    QString out;
    out.reserve(html.size() + count);
    qsizetype from = 0;
    for (const std::vector<qsizetype> &stretch : places) {
        for (const qsizetype at : stretch) {
            out += in.mid(from, at - from);
            out += QChar(kInsertedBreak);
            from = at;
        }
    }
    out += in.mid(from);
    return out;
}

namespace {

// The name of the tag starting at `lt` ("<" or "</"), and where the tag ends (after ">").
struct TagAt {
    QStringView name;
    qsizetype end = 0;
    bool closing = false;
    bool selfClosing = false;
};

TagAt tagAt(QStringView html, qsizetype lt)
{
    TagAt tag;
    const qsizetype gt = indexOfUnit(html, u'>', lt);
    tag.end = gt < 0 ? html.size() : gt + 1;
    tag.closing = lt + 1 < html.size() && html.at(lt + 1) == u'/';
    const qsizetype nameStart = lt + (tag.closing ? 2 : 1);
    qsizetype nameEnd = nameStart;
    while (nameEnd < tag.end) {
        // ASCII (the renderer's names) answered here, the rest by Qt.
        const char16_t c = html.at(nameEnd).unicode();
        const bool letterOrDigit = c < 0x80 ? (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                                            : html.at(nameEnd).isLetterOrNumber();
        if (!letterOrDigit)
            break;
        ++nameEnd;
    }
    tag.name = html.mid(nameStart, nameEnd - nameStart);
    tag.selfClosing = gt > 0 && html.at(gt - 1) == u'/';
    return tag;
}

} // namespace

void BlockNestingCounter::tag(QStringView name, bool closing, bool selfClosing)
{
    const TagKind kind = tagKindOf(name);
    Event event = Boundary;
    if (kind == TagKind::Inline || kind == TagKind::Void || name.isEmpty())
        event = Boundary;
    else if (closing)
        event = Close;
    else if (selfClosing)
        event = Boundary;
    else
        event = kind == TagKind::TablePart ? OpenPart : OpenBlock;
    if (_recording)
        _events.push_back(event);
    else
        apply(event);
}

void BlockNestingCounter::text(QStringView text)
{
    if (_lineInText && !_recording)
        return;
    for (const QChar c : text) {
        if (c != u' ' && c != u'\n' && c != u'\t' && c != u'\r') {
            if (_recording)
                _events.push_back(Line);
            else
                apply(Line);
            return;
        }
    }
}

void BlockNestingCounter::replay(const BlockNestingCounter &recording, qsizetype from, qsizetype to)
{
    const qsizetype end = to < 0 ? qsizetype(recording._events.size()) : to;
    for (qsizetype k = from; k < end; ++k)
        apply(recording._events[size_t(k)]);
}

int BlockNestingCounter::blockDepth() const
{
    return std::min(kMaxBlockDepth + 1, _depth - (_parts.empty() ? 0 : _parts.back()));
}

void BlockNestingCounter::apply(Event event)
{
    constexpr int kPast = kMaxBlockDepth + 1;
    if (event == Line) {
        // A line: text other than blanks since the last tag.
        if (_lineInText)
            return;
        _lineInText = true;
        const int at = blockDepth();
        ++_lines[size_t(at)];
        _work += at > kMaxBlockDepth ? kPast : 0;
        if (++_windowLines == kNestWindowLines)
            endWindow();
        return;
    }
    _lineInText = false;
    switch (event) {
    case Line:
    case Boundary:
        return;
    case Close:
        _depth = std::max(0, _depth - 1);
        while (!_parts.empty() && _parts.back() > _depth)
            _parts.pop_back();
        return;
    case OpenPart:
    case OpenBlock:
        _nesting.deeper = ++_depth > kMaxBlockDepth || _nesting.deeper;
        if (event == OpenPart) {
            _parts.push_back(_depth);
        } else if (const int at = blockDepth(); at <= kMaxBlockDepth) {
            ++_opened[size_t(at)];
            _work += at;
        }
        return;
    }
}

void BlockNestingCounter::endWindow()
{
    constexpr int kPast = kMaxBlockDepth + 1;
    const auto cost = [&](int bound) {
        qsizetype total = 0;
        for (int d = 1; d <= kPast; ++d)
            total += d <= bound ? _opened[size_t(d)] * d : _lines[size_t(d)] * (bound + 1);
        return total;
    };
    if (_work > kMaxNestWork) {
        while (_nesting.bound > 1 && cost(_nesting.bound) > kMaxNestWork)
            --_nesting.bound;
    }
    _opened.fill(0);
    _lines.fill(0);
    _work = 0;
    _windowLines = 0;
}

BlockNesting BlockNestingCounter::result()
{
    endWindow();
    return _nesting;
}

BlockNesting blockNestingOf(QStringView html)
{
    BlockNestingCounter counter;
    qsizetype textFrom = 0;
    for (qsizetype lt = indexOfUnit(html, u'<');; lt = indexOfUnit(html, u'<', lt + 1)) {
        // A line: text other than blanks since the last tag.
        const qsizetype textTo = lt < 0 ? html.size() : lt;
        if (textTo > textFrom)
            counter.text(html.sliced(textFrom, textTo - textFrom));
        if (lt < 0)
            break;
        const TagAt tag = tagAt(html, lt);
        textFrom = tag.end;
        counter.tag(tag.name, tag.closing, tag.selfClosing);
    }
    return counter.result();
}

namespace {

constexpr std::u16string_view kListNames[] = {u"ul", u"ol", u"li", u"dl", u"dt", u"dd"};
constexpr std::u16string_view kCopiedBlockNames[] = {u"p",  u"div", u"blockquote", u"center", u"pre", u"h1",
                                                     u"h2", u"h3",  u"h4",         u"h5",     u"h6",  u"address"};

// Whether `name` is one of `names`: an ASCII name by its packed form, any other through Qt's
// case folding (a few characters fold to ASCII letters).
bool isOneOf(QStringView name, const auto &names)
{
    if (!isAsciiName(name))
        return amongFolded(name, names);
    const quint64 packed = PackedTagName::of(name.utf16(), name.size());
    if (packed == 0)
        return false;
    for (const std::u16string_view wanted : names) {
        if (PackedTagName::of(wanted) == packed)
            return true;
    }
    return false;
}

bool isListName(QStringView name)
{
    return isOneOf(name, kListNames);
}

// Blocks whose text may go on in a copy of them right after them (a list item would get
// another marker, a cell would be another cell).
bool continuesInCopy(QStringView name)
{
    return isOneOf(name, kCopiedBlockNames);
}

// The ends of a plain text's lines (the view starts a block or a line after each).
bool endsLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f' || c.unicode() == 0x2028 || c.unicode() == 0x2029;
}

// A blank the line breaker may break after: a space of the text's own, not a zero-width space
// (which may be one the renderer added) nor an object or a line end.
bool isBlank(QChar c)
{
    if (c.unicode() < 0x80)
        return c == u' ' || c == u'\t';
    return c.unicode() != kInsertedBreak && c.unicode() != 0xFFFC && !endsLine(c) && isBreakOpportunity(c);
}

// Whether the text right inside an element with the start tag `tag` keeps its line ends (a pre,
// or a style of "white-space:pre…", as the renderer writes the declaration); none when the tag
// says nothing of it.
std::optional<bool> keepsLineEndsBy(QStringView name, QStringView tag)
{
    const qsizetype at = tag.indexOf(u"white-space:");
    if (at >= 0)
        return tag.mid(at + 12).startsWith(u"pre");
    if (name.compare(u"pre", Qt::CaseInsensitive) == 0)
        return true;
    return std::nullopt;
}

// Whether a line of the renderer's HTML is longer than a block of the view should hold (see
// kMaxLineBlockChars): text and images between the tags that end lines (blocks, table parts,
// line breaks), their characters (an image weighed as kMaxLineBlockChars / kMaxLineImages) or
// the HTML they are written in. Line ends kept in a pre are
// not looked at, so a long pre of short lines answers yes (the walk then writes it as it is).
bool hasLongLines(QStringView html)
{
    if (html.size() < kMaxLineBlockChars)
        return false;
    qsizetype chars = 0;
    qsizetype lineStart = 0;
    qsizetype textFrom = 0;
    for (qsizetype lt = indexOfUnit(html, u'<');; lt = indexOfUnit(html, u'<', lt + 1)) {
        const qsizetype textTo = lt < 0 ? html.size() : lt;
        chars += textTo - textFrom;
        if (chars >= kMaxLineBlockChars || textTo - lineStart >= kMaxLineBlockMarkup)
            return true;
        if (lt < 0)
            return false;
        const TagAt tag = tagAt(html, lt);
        textFrom = tag.end;
        const TagKind kind = tagKindOf(tag.name);
        if (kind == TagKind::Inline || (kind == TagKind::Void && !tag.name.startsWith(u"br", Qt::CaseInsensitive))) {
            chars += kind == TagKind::Void ? kMaxLineBlockChars / kMaxLineImages : 0;
            continue;
        }
        chars = 0;
        lineStart = tag.end;
    }
}

// The walk of boundBlocksInHtml: the elements open in the HTML read (`input`) and in the HTML
// written (`output`), which differ where a block is written beside its parent or a block was
// cut. What the output lacks of the input is opened again before the next content.
class BlockBounder {
public:
    BlockBounder(const QString &html, bool cutRuns, bool cutLines, int maxDepth, QString scratch)
        : _in(html), _cutRuns(cutRuns), _cutLines(cutLines), _maxDepth(maxDepth)
    {
        _out = std::move(scratch);
        _out.resize(0);  // keeps the memory when it is not shared
        _out.reserve(html.size() + html.size() / 16);
    }

    QString run()
    {
        const qsizetype n = _in.size();
        qsizetype i = 0;
        while (i < n) {
            if (_in.at(i) == u'<') {
                const TagAt tag = tagAt(_in, i);
                handleTag(tag, _in.mid(i, tag.end - i));
                i = tag.end;
                continue;
            }
            qsizetype lt = indexOfUnit(_in, u'<', i);
            if (lt < 0)
                lt = n;
            writeText(i, lt);
            i = lt;
        }
        // (A division added to text in no block is still open.)
        while (!_output.empty())
            closeInOutput();
        return std::move(_out);
    }

private:
    // The text from `from` to `to` (no tag in it), its long runs and lines cut.
    void writeText(qsizetype from, qsizetype to)
    {
        beforeContent();
        if (!_cutRuns && !_cutLines) {
            _out += _in.mid(from, to - from);
            return;
        }
        const bool keepsEnds = !_inputEnds.empty() && _inputEnds.back();
        qsizetype written = from;
        for (qsizetype i = from; i < to;) {
            if (_lineBreakable && lineIsLong() && mayCutLineBefore(i)) {
                _out += _in.mid(written, i - written);
                written = i;
                cutLine();
            }
            const qsizetype plain = plainAsciiEnd(_in, i, to);
            _run += int(plain - i);
            _line += plain - i;
            _lineMarkup += plain - i;
            if (plain > i)
                _lineBreakable = false;
            i = plain;
            if (i >= to)
                break;
            const QChar c = _in.at(i);
            ++_line;
            ++_lineMarkup;
            if (c == u'&') {
                const qsizetype end = indexOfUnit(_in, u';', i);
                i = end < 0 || end - i > 10 ? i + 1 : end + 1;
                ++_run;
                _lineBreakable = false;
                continue;
            }
            const bool breaks = breaksAt(_in, i);
            _lineBreakable = breaks;
            if (keepsEnds && endsLine(c)) {
                _line = 0;
                _lineMarkup = 0;
                _lineBreakable = false;
            }
            if (c.unicode() == kInsertedBreak && _run >= kMaxUnbrokenChars) {
                // An added break: the long run goes on, in a block of its own past the bound.
                _stretch += _run;
                _run = 0;
                ++i;
                if (_cutRuns && _stretch >= kMaxBlockRunChars && i < to) {
                    _out += _in.mid(written, i - written);
                    written = i;
                    cutBlock();
                    _stretch = 0;
                    sync();
                    startLine();
                }
                continue;
            }
            if (breaks) {
                _run = 0;
                _stretch = 0;
            } else {
                ++_run;
            }
            ++i;
        }
        _out += _in.mid(written, to - written);
    }

    // Lines (what a block of the view holds between line ends): a line longer than
    // kMaxLineBlockChars characters or written in more than kMaxLineBlockMarkup characters of HTML
    // goes on in another block at the next place it may break, marked as the line's continuation.
    bool lineIsLong() const
    {
        return _cutLines && (_line >= kMaxLineBlockChars || _lineMarkup >= kMaxLineBlockMarkup);
    }

    // After a place to break (a blank, a zero-width space, an image, an ideograph): before
    // anything but a blank (a run of blanks stays whole at the end of its line, unless it is
    // itself that long) and never inside a grapheme cluster.
    bool mayCutLineBefore(qsizetype i) const
    {
        return (!isBlank(_in.at(i)) || _line >= 2 * kMaxLineBlockChars) && mayBreakBefore(_in, i);
    }

    void startLine()
    {
        _line = 0;
        _lineMarkup = 0;
        _lineBreakable = false;
    }

    void cutLine()
    {
        cutBlock(true);
        sync();
        startLine();
    }

    struct Element {
        QStringView name;
        QStringView written;  // the name it is written with
        QStringView tag;      // the start tag to write (in the HTML read, or `renamed`)
        QString renamed;
        QString again;        // the start tag to write when opened again (empty: `tag`)
        TagKind kind = TagKind::Block;
        bool beside = false;  // a block past the depth bound, written beside its parent
        bool added = false;   // a division the cut of a long run added
        bool open = false;    // open in the output
        bool closed = false;  // closed in the input and the output: its place may be taken
        bool continues = false;  // opens next as the continuation of a line cut before it
        qsizetype tagAt = 0;  // where its start tag is in the output while open
        qsizetype tagLength = 0;
    };

    void handleTag(const TagAt &tag, QStringView text)
    {
        const TagKind kind = tagKindOf(tag.name);
        if (kind != TagKind::Inline) {
            _run = 0;
            _stretch = 0;
        }
        if (_cutLines) {
            if (kind == TagKind::Inline || (kind == TagKind::Void && !tag.name.startsWith(u"br", Qt::CaseInsensitive))) {
                // An image (a place to break after) or an inline element's tag: the line goes on.
                // A long line is cut before the next one opens after a place to break.
                if (!tag.closing && _lineBreakable && lineIsLong())
                    cutLine();
                _lineMarkup += text.size();
                if (kind == TagKind::Void) {
                    _line += kMaxLineBlockChars / kMaxLineImages;
                    _lineBreakable = true;
                }
            } else {
                startLine();
            }
        }
        if (tag.closing) {
            if (kind != TagKind::Inline)
                _resumeInCopy = false;
            close(tag.name);
            return;
        }
        if (kind == TagKind::Void || tag.selfClosing || tag.name.isEmpty() || kind == TagKind::Inline)
            beforeContent();
        else
            _resumeInCopy = false;
        if (kind == TagKind::Void || tag.selfClosing || tag.name.isEmpty()) {
            _out += text;
            return;
        }
        Element element;
        element.name = tag.name;
        element.written = tag.name;
        element.tag = text;
        element.kind = kind;
        if (kind == TagKind::Block && blockDepth() >= _maxDepth) {
            // Past the depth a block stands beside its parent: a list element becomes a
            // division (its marker and indent would need the list around it).
            element.beside = true;
            if (isListName(tag.name)) {
                element.renamed = QStringLiteral("<div") + text.mid(1 + tag.name.size()).toString();
                element.tag = element.renamed;
                element.written = u"div";
            }
            _dirty = true;
        }
        const bool beside = element.beside;
        _elements.push_back(std::move(element));
        pushInput(int(_elements.size() - 1));
        // A block beside its parent opens with what it holds (one holding only deeper blocks
        // would be an empty line).
        if (beside)
            return;
        if (_dirty)
            sync();
        else
            openInOutput(_input.back());
    }

    // Before text, an image or a line break: what is open in the input opens in the output.
    // Where a block written beside its parent ended, the parent goes on in a copy of it (the
    // view's import would add text right after the end of a block to that block's last line,
    // and a block that held nothing was not written at all).
    void beforeContent()
    {
        if (std::exchange(_resumeInCopy, false))
            cutBlock();
        if (_dirty)
            sync();
    }

    // The blocks open in the input since the innermost table part (a cell starts anew).
    int blockDepth() const { return _inputDepths.empty() ? 0 : _inputDepths.back(); }

    // The block depth with the input's element at `at` open (kept beside the input).
    int depthAt(size_t at) const
    {
        const Element &element = _elements[size_t(_input[at])];
        if (element.kind == TagKind::TablePart)
            return 0;
        return (at > 0 ? _inputDepths[at - 1] : 0) + (element.kind == TagKind::Block ? 1 : 0);
    }

    void pushInput(int index)
    {
        _input.push_back(index);
        _inputDepths.push_back(depthAt(_input.size() - 1));
        const Element &element = _elements[size_t(index)];
        const bool inherited = !_inputEnds.empty() && _inputEnds.back();
        _inputEnds.push_back(keepsLineEndsBy(element.name, element.tag).value_or(inherited));
    }

    void close(QStringView name)
    {
        // The renderer writes well-formed markup: the end tag closes the innermost element
        // but the divisions the cut added inside it.
        while (!_input.empty() && _elements[size_t(_input.back())].added)
            closeElement(_input.back());
        if (_input.empty())
            return;
        const int index = _input.back();
        Q_UNUSED(name);
        closeElement(index);
    }

    void closeElement(int index)
    {
        _input.pop_back();
        _inputDepths.pop_back();
        _inputEnds.pop_back();
        Element &element = _elements[size_t(index)];
        if (element.beside) {
            _dirty = true;  // its parent goes on beside it
            _resumeInCopy = true;
        }
        if (element.open) {
            while (!_output.empty()) {
                const int top = _output.back();
                closeInOutput();
                if (top == index)
                    break;
                _dirty = true;  // an element still open in the input: opened again on demand
            }
        }
        // Only what is open is looked up again: the elements closed last give their places back
        // (a body of many elements would otherwise keep one for each).
        element.closed = true;
        while (!_elements.empty() && _elements.back().closed)
            _elements.pop_back();
    }

    void openInOutput(int index)
    {
        Element &element = _elements[size_t(index)];
        element.tagAt = _out.size();
        const QStringView tag = element.again.isEmpty() ? element.tag : QStringView(element.again);
        if (std::exchange(element.continues, false))
            _out += withStyle(tag, kContinuedLineStyle);
        else
            _out += tag;
        element.tagLength = _out.size() - element.tagAt;
        element.open = true;
        _output.push_back(index);
    }

    void closeInOutput()
    {
        Element &element = _elements[size_t(_output.back())];
        _output.pop_back();
        element.open = false;
        _out += u"</";
        _out += element.written;
        _out += u'>';
    }

    // The elements the output should have open: the input's, where of the blocks written beside
    // their parent only the innermost of each run of them (up to a table part) stands, in the
    // place of the outermost one.
    const std::vector<int> &wanted()
    {
        std::vector<int> &want = _want;
        want.clear();
        qsizetype besideAt = -1;
        for (const int index : _input) {
            const Element &element = _elements[size_t(index)];
            if (element.kind == TagKind::TablePart)
                besideAt = -1;
            if (element.beside && besideAt >= 0) {
                want[size_t(besideAt)] = index;
                continue;
            }
            if (element.beside)
                besideAt = qsizetype(want.size());
            want.push_back(index);
        }
        return want;
    }

    void sync()
    {
        _dirty = false;
        const std::vector<int> &want = wanted();
        size_t same = 0;
        while (same < want.size() && same < _output.size() && want[same] == _output[same])
            ++same;
        while (_output.size() > same) {
            // What is closed to make way is opened again without the edge it has at the top.
            Element &element = _elements[size_t(_output.back())];
            if (element.kind == TagKind::Block && element.again.isEmpty())
                element.again = withStyle(element.tag, u"padding-top:0;margin-top:0;border-top:0");
            closeInOutput();
        }
        for (size_t k = same; k < want.size(); ++k)
            openInOutput(want[k]);
    }

    // Ends the block the long run is in after the break just written; the run goes on in a
    // copy of it (or, in a block that cannot go on in a copy, in a division added to it). A long
    // line cut (`line`) goes on in a block marked as its continuation.
    void cutBlock(bool line = false)
    {
        qsizetype at = qsizetype(_input.size()) - 1;
        while (at >= 0 && _elements[size_t(_input[size_t(at)])].kind == TagKind::Inline)
            --at;
        const Element *innermost = at >= 0 ? &_elements[size_t(_input[size_t(at)])] : nullptr;
        if (!innermost || !(innermost->added || innermost->beside || continuesInCopy(innermost->name))) {
            Element division;
            division.name = u"div";
            division.written = u"div";
            division.tag = u"<div>";
            division.added = true;
            division.continues = line;
            _elements.push_back(std::move(division));
            _input.insert(_input.begin() + (at + 1), int(_elements.size() - 1));
            _inputEnds.insert(_inputEnds.begin() + (at + 1), at >= 0 && _inputEnds[size_t(at)]);
            _inputDepths.resize(_input.size());
            for (size_t k = size_t(at + 1); k < _input.size(); ++k)
                _inputDepths[k] = depthAt(k);
            _dirty = true;
            sync();  // the text before stays where it is, the division opens here
            return;
        }
        const int index = _input[size_t(at)];
        Element &block = _elements[size_t(index)];
        if (block.open) {
            const QString current = _out.mid(block.tagAt, block.tagLength);
            const QString edged = withStyle(current, u"padding-bottom:0;margin-bottom:0;border-bottom:0");
            _out.replace(block.tagAt, current.size(), edged);
            while (!_output.empty()) {
                const int top = _output.back();
                closeInOutput();
                if (top == index)
                    break;
            }
        }
        block.again = withStyle(block.tag, u"padding-top:0;margin-top:0;border-top:0");
        block.continues = line;
        _dirty = true;
    }

    QStringView _in;
    bool _cutRuns = false;
    bool _cutLines = false;
    int _maxDepth = kMaxBlockDepth;
    QString _out;
    std::vector<Element> _elements;
    std::vector<int> _input;
    std::vector<int> _inputDepths;  // blockDepth() with each element of `_input` open
    std::vector<bool> _inputEnds;   // whether the text inside each element of `_input` keeps line ends
    std::vector<int> _want;         // wanted()'s answer, kept between calls
    std::vector<int> _output;
    bool _dirty = false;
    bool _resumeInCopy = false;
    int _run = 0;
    qsizetype _stretch = 0;
    qsizetype _line = 0;           // characters of the line the text is in (an image weighs more)
    qsizetype _lineMarkup = 0;     // the HTML the line is written in so far
    bool _lineBreakable = false;   // the line may break after what was written last
};

} // namespace

namespace {
QString boundBlocks(QString html, QString scratch, std::optional<BlockNesting> known)
{
    // Whether the breaks could make a run that long: found by the quick search for a character,
    // up to the number that could.
    qsizetype breaks = 0;
    for (qsizetype at = html.indexOf(QChar(kInsertedBreak));
         at >= 0 && breaks * kMaxUnbrokenChars < kMaxBlockRunChars; at = html.indexOf(QChar(kInsertedBreak), at + 1))
        ++breaks;
    const bool longRuns = breaks * kMaxUnbrokenChars >= kMaxBlockRunChars;
    const bool longLines = hasLongLines(html);
    const BlockNesting nesting = known ? *known : blockNestingOf(html);
    if (!longRuns && !longLines && !nesting.deeper && nesting.bound == kMaxBlockDepth)
        return html;
    return BlockBounder(html, longRuns, longLines, nesting.bound, std::move(scratch)).run();
}
} // namespace


namespace {
// Whether a long line goes on in another block at `i`, the block holding `lineChars` characters
// of the line (see lineBlockStarts).
bool startsLineBlock(QStringView text, qsizetype i, qsizetype lineChars)
{
    return lineChars >= kMaxLineBlockChars && isBlank(text.at(i - 1)) && !isBlank(text.at(i)) && mayBreakBefore(text, i);
}

// `text` escaped as the text of HTML.
void appendEscaped(QString &html, QStringView text)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != u'&' && c != u'<' && c != u'>')
            continue;
        html += text.mid(from, i - from);
        html += c == u'&' ? QStringView(u"&amp;") : c == u'<' ? QStringView(u"&lt;") : QStringView(u"&gt;");
        from = i + 1;
    }
    html += text.mid(from);
}
} // namespace

QList<qsizetype> lineBlockStarts(QStringView text)
{
    QList<qsizetype> starts;
    qsizetype blockStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (endsLine(text.at(i))) {
            blockStart = i + 1;
            continue;
        }
        if (startsLineBlock(text, i, i - blockStart)) {
            starts.append(i);
            blockStart = i;
        }
    }
    return starts;
}

PlainTextBlockWriter::PlainTextBlockWriter(QString text, QString blockStart, QString continuedStart, QString blockEnd)
    : _text(std::move(text)),
      _blockStart(std::move(blockStart)),
      _continuedStart(std::move(continuedStart)),
      _blockEnd(std::move(blockEnd))
{
}

void PlainTextBlockWriter::writeNext(QString &html, qsizetype chars, qsizetype lines)
{
    const QStringView text(_text);
    const qsizetype n = text.size();
    if (_at >= n)
        return;
    const qsizetype stop = _at + std::max<qsizetype>(chars, 1);  // the stretch may end at a block end from here
    qsizetype from = _at;       // the text not written yet
    qsizetype blockFrom = _at;  // where the open block's text starts
    qsizetype tagAt = 0;        // where its start tag is in `html`
    qsizetype tagSize = 0;
    // A block opens for a line, a line going on after a blank, or a run going on after a cut:
    // then as a copy of the block the run was cut in without its top edge.
    const auto open = [&](qsizetype at, Opening opening) {
        if (opening != Opening::Run)
            _runCopy = opening == Opening::ContinuedLine ? _continuedStart : _blockStart;
        const QString tag = opening == Opening::Run ? withStyle(_runCopy, u"padding-top:0;margin-top:0;border-top:0")
                                                    : _runCopy;
        tagAt = html.size();
        tagSize = tag.size();
        html += tag;
        if (text.at(at) == u'\n')
            html += u'\n';
        blockFrom = at;
    };
    // `lineEnd`: a line end at `at` ends the block (it is not written).
    const auto close = [&](qsizetype at, bool lineEnd) {
        appendEscaped(html, text.mid(from, at - from));
        from = at;
        if (lineEnd && at > blockFrom && text.at(at - 1) == u'\n')
            html += u'\n';
        html += _blockEnd;
    };
    open(_at, std::exchange(_opening, Opening::Line));
    qsizetype lineChars = _lineChars;
    qsizetype lineEnds = 0;
    int run = 0;     // characters since the last break opportunity
    int breaks = 0;  // breaks added to that run in this block
    for (qsizetype i = _at; i < n; ++i) {
        const QChar c = text.at(i);
        if (endsLine(c)) {
            // A stretch ends at a line end, but at the one that ends the text.
            const bool full = c == u'\n' && (++lineEnds >= lines || i >= stop);
            if (full && i + 1 < n) {
                close(i, true);
                _at = i + 1;
                _lineChars = 0;
                return;
            }
            run = 0;
            breaks = 0;
            lineChars = 0;
            continue;
        }
        if (i > blockFrom && startsLineBlock(text, i, lineChars)) {
            close(i, false);
            lineChars = 0;
            breaks = 0;
            if (i >= stop) {
                _at = i;
                _opening = Opening::ContinuedLine;
                _lineChars = 0;
                return;
            }
            open(i, Opening::ContinuedLine);
        }
        ++lineChars;
        if (breaksAt(text, i)) {
            // A mail's own zero-width space where a run is full would be taken for an added one.
            if (c.unicode() == kInsertedBreak && run >= kMaxUnbrokenChars) {
                appendEscaped(html, text.mid(from, i - from));
                from = i;
                html += QChar(kInsertedBreak);
            }
            run = 0;
            breaks = 0;
            continue;
        }
        if (run >= kMaxUnbrokenChars && mayBreakBefore(text, i)) {
            appendEscaped(html, text.mid(from, i - from));
            from = i;
            html += QChar(kInsertedBreak);
            run = 0;
            // A long run goes on in another block after the break (the block ends in it).
            if (++breaks * kMaxUnbrokenChars >= kMaxBlockRunChars) {
                const QString edged = withStyle(QStringView(html).mid(tagAt, tagSize),
                                                u"padding-bottom:0;margin-bottom:0;border-bottom:0");
                html.replace(tagAt, tagSize, edged);
                close(i, false);
                breaks = 0;
                if (i >= stop) {
                    _at = i;
                    _opening = Opening::Run;
                    _lineChars = lineChars - 1;
                    return;
                }
                open(i, Opening::Run);
            }
        }
        ++run;
        // The rest of a run of printable ASCII (most text): nothing to look at in it until its
        // break is due (a long line goes on only after a blank).
        if (c.unicode() > u' ' && c.unicode() < 0x7F) {
            const qsizetype end = std::min(n, i + 1 + (kMaxUnbrokenChars - run));
            qsizetype j = i + 1;
            while (j < end && text.at(j).unicode() > u' ' && text.at(j).unicode() < 0x7F)
                ++j;
            run += int(j - i - 1);
            lineChars += j - i - 1;
            i = j - 1;
        }
    }
    close(n, false);
    _at = n;
}

QString boundBlocksInHtml(QString html, QString scratch)
{
    return boundBlocks(std::move(html), std::move(scratch), std::nullopt);
}

QString boundBlocksInHtml(QString html, QString scratch, BlockNesting nesting)
{
    return boundBlocks(std::move(html), std::move(scratch), nesting);
}

bool continuesInNextBlock(QStringView blockText, int before)
{
    if (blockText.isEmpty() || blockText.back().unicode() != kInsertedBreak)
        return false;
    const QList<qsizetype> breaks = insertedBreaks(blockText, before);
    return !breaks.isEmpty() && breaks.back() == blockText.size() - 1;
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

QString withStyle(QStringView tag, QStringView declarations)
{
    const qsizetype style = tag.indexOf(u" style=\"");
    if (style >= 0) {
        const qsizetype close = tag.indexOf(u'"', style + 8);
        if (close > 0)
            return tag.left(close).toString() + u';' + declarations.toString() + tag.mid(close).toString();
    }
    const qsizetype end = tag.endsWith(u"/>") ? tag.size() - 2 : tag.size() - 1;
    return tag.left(end).toString() + QStringLiteral(" style=\"") + declarations.toString() + u'"'
           + tag.mid(end).toString();
}

} // namespace MailLayoutBounds
