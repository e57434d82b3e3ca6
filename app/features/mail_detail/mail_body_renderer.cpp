#include "features/mail_detail/mail_body_renderer.h"

#include "core/html/html_dom.h"
#include "core/html/mail_html_prepass.h"
#include "core/util/pool_run.h"
#include "core/util/unit_search.h"
#include "core/util/url_utils.h"
#include "features/mail_detail/css_declarations.h"
#include "features/mail_detail/css_escapes.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/email_css.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "core/html/packed_tag_name.h"
#include "platform/async/work_pool.h"
#include "platform/text/text_bounds.h"

#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrl>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A string literal as a view of known length (a view made from the array alone measures it
// when the program runs).
template <size_t N>
constexpr QStringView literal(const char16_t (&text)[N])
{
    return QStringView(text, qsizetype(N - 1));
}

// Elements dropped with everything inside them.
const QSet<QString> &droppedElements()
{
    static const QSet<QString> names{
        QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("title"),   QStringLiteral("head"),
        QStringLiteral("noscript"), QStringLiteral("template"), QStringLiteral("svg"),     QStringLiteral("math"),
        QStringLiteral("select"),   QStringLiteral("textarea"), QStringLiteral("iframe"),  QStringLiteral("object"),
        QStringLiteral("embed"),    QStringLiteral("frame"),    QStringLiteral("frameset"), QStringLiteral("noembed"),
        QStringLiteral("noframes"), QStringLiteral("applet"),   QStringLiteral("audio"),   QStringLiteral("video"),
        QStringLiteral("canvas"),   QStringLiteral("input"),    QStringLiteral("button"),  QStringLiteral("datalist"),
        QStringLiteral("xmp"),      QStringLiteral("plaintext")};
    return names;
}

// Elements written as they are; everything else not dropped is unwrapped (its content stays).
const QSet<QString> &keptElements()
{
    static const QSet<QString> names{
        QStringLiteral("a"),      QStringLiteral("abbr"),  QStringLiteral("address"), QStringLiteral("b"),
        QStringLiteral("big"),    QStringLiteral("blockquote"), QStringLiteral("br"), QStringLiteral("caption"),
        QStringLiteral("center"), QStringLiteral("cite"),  QStringLiteral("code"),    QStringLiteral("dd"),
        QStringLiteral("del"),    QStringLiteral("dfn"),   QStringLiteral("div"),     QStringLiteral("dl"),
        QStringLiteral("dt"),     QStringLiteral("em"),    QStringLiteral("font"),    QStringLiteral("h1"),
        QStringLiteral("h2"),     QStringLiteral("h3"),    QStringLiteral("h4"),      QStringLiteral("h5"),
        QStringLiteral("h6"),     QStringLiteral("hr"),    QStringLiteral("i"),       QStringLiteral("img"),
        QStringLiteral("ins"),    QStringLiteral("kbd"),   QStringLiteral("li"),      QStringLiteral("nobr"),
        QStringLiteral("ol"),     QStringLiteral("p"),     QStringLiteral("pre"),     QStringLiteral("q"),
        QStringLiteral("s"),      QStringLiteral("samp"),  QStringLiteral("small"),   QStringLiteral("span"),
        QStringLiteral("strike"), QStringLiteral("strong"), QStringLiteral("sub"),    QStringLiteral("sup"),
        QStringLiteral("table"),  QStringLiteral("tbody"), QStringLiteral("td"),      QStringLiteral("tfoot"),
        QStringLiteral("th"),     QStringLiteral("thead"), QStringLiteral("tr"),      QStringLiteral("tt"),
        QStringLiteral("u"),      QStringLiteral("ul"),    QStringLiteral("var")};
    return names;
}

// Block elements of HTML5 that the view does not know: written as div.
const QSet<QString> &divElements()
{
    static const QSet<QString> names{QStringLiteral("article"), QStringLiteral("section"), QStringLiteral("header"),
                                   QStringLiteral("footer"), QStringLiteral("main"), QStringLiteral("nav"),
                                   QStringLiteral("aside"), QStringLiteral("figure"), QStringLiteral("figcaption"),
                                   QStringLiteral("details"), QStringLiteral("summary"), QStringLiteral("fieldset"),
                                   QStringLiteral("legend"), QStringLiteral("hgroup")};
    return names;
}

// Attributes written as they are (names in lower case, sorted: searched by halves, which
// costs less than hashing the name).
bool isKeptAttribute(QStringView name)
{
    static constexpr std::array<std::u16string_view, 19> names{
        u"align", u"alt",   u"bgcolor", u"border", u"cellpadding", u"cellspacing", u"color",
        u"colspan", u"dir", u"face",    u"height", u"name",        u"rowspan",     u"size",
        u"start",  u"title", u"type",   u"valign", u"width"};
    static_assert(std::is_sorted(names.begin(), names.end()));
    // Names of up to ten letters (every kept one but two) by their packed form.
    static const PackedTagName::Table<bool, 64> packed = [] {
        PackedTagName::Table<bool, 64> table;
        for (const std::u16string_view kept : names)
            table.insert(PackedTagName::of(kept), true);
        return table;
    }();
    if (name.size() <= 10) {
        // A packed name is folded: only a lower-case one is looked up so.
        const bool lower = std::none_of(name.begin(), name.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
        if (const quint64 key = PackedTagName::of(name.utf16(), name.size()); key != 0 && lower)
            return packed.value(key, false);
    }
    const std::u16string_view key(name.utf16(), size_t(name.size()));
    return std::binary_search(names.begin(), names.end(), key);
}

// What the renderer does with an element, by its (lower-case) name.
enum class TagKind : quint8 { Unwrapped, Dropped, Image, Div, Kept };

// What the renderer knows of an element name (lower case), looked up once per element.
struct TagFacts {
    // Names compared often while writing.
    enum class Name : quint8 { Other, A, P, Heading, Table, Cell, Row, Div, Span };
    TagKind kind = TagKind::Unwrapped;
    Name name = Name::Other;
    bool known = false;        // one of the names below (the rest: unwrapped, none of these)
    bool inlineKind = false;   // isInlineKind for a kept element
    bool voidElement = false;  // isHtmlVoidElement
    bool structural = false;   // isStructural
    bool tablePart = false;    // isTablePart
    bool mayBecomeSpan = false;  // a block element that may be written as a span
};

bool isInlineName(QStringView tag);
bool isStructuralName(QStringView tag);
bool isTablePartName(QStringView tag);

// The facts of `tag` (lower case): the known names by their packed form.
const TagFacts &tagFactsOf(QStringView tag)
{
    static const PackedTagName::Table<TagFacts> table = [] {
        QHash<QString, TagKind> map;
        for (const QString &name : keptElements())
            map.insert(name, TagKind::Kept);
        for (const QString &name : divElements())
            map.insert(name, TagKind::Div);
        map.insert(QStringLiteral("img"), TagKind::Image);
        for (const QString &name : droppedElements())
            map.insert(name, TagKind::Dropped);
        // Names unwrapped that the checks below know as well.
        for (const char16_t *name : {u"area", u"base", u"basefont", u"bgsound", u"col", u"keygen", u"link", u"meta",
                                     u"param", u"source", u"track", u"wbr", u"colgroup"}) {
            if (!map.contains(QString::fromUtf16(name)))
                map.insert(QString::fromUtf16(name), TagKind::Unwrapped);
        }
        PackedTagName::Table<TagFacts> facts;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QString &name = it.key();
            TagFacts entry;
            entry.kind = it.value();
            entry.known = true;
            entry.inlineKind = entry.kind == TagKind::Unwrapped || entry.kind == TagKind::Image || isInlineName(name);
            entry.voidElement = isHtmlVoidElement(name);
            entry.structural = isStructuralName(name);
            entry.tablePart = isTablePartName(name);
            entry.mayBecomeSpan = entry.kind == TagKind::Div || name == u"div" || name == u"p" || name == u"center"
                                  || name == u"address" || name == u"h1" || name == u"h2" || name == u"h3"
                                  || name == u"h4" || name == u"h5" || name == u"h6";
            if (name == u"a")
                entry.name = TagFacts::Name::A;
            else if (name == u"p")
                entry.name = TagFacts::Name::P;
            else if (name == u"h1" || name == u"h2" || name == u"h3" || name == u"h4")
                entry.name = TagFacts::Name::Heading;
            else if (name == u"table")
                entry.name = TagFacts::Name::Table;
            else if (name == u"td" || name == u"th")
                entry.name = TagFacts::Name::Cell;
            else if (name == u"tr")
                entry.name = TagFacts::Name::Row;
            else if (name == u"div")
                entry.name = TagFacts::Name::Div;
            else if (name == u"span")
                entry.name = TagFacts::Name::Span;
            Q_ASSERT(PackedTagName::of(QStringView(name).utf16(), name.size()) != 0);
            facts.insert(PackedTagName::of(QStringView(name).utf16(), name.size()), entry);
        }
        return facts;
    }();
    static const TagFacts unknown = [] {
        TagFacts entry;
        entry.inlineKind = true;  // unwrapped: only its content, which is inline
        return entry;
    }();
    const quint64 key = PackedTagName::of(tag.utf16(), tag.size());
    if (key == 0)
        return unknown;
    // (Looked up by hand to hand out a reference into the table.)
    return table.find(key, unknown);
}

TagKind tagKindOf(const QString &tag)
{
    return tagFactsOf(tag).kind;
}

// The name in lower case; `name` itself when it already is (the parser's names are), else a
// lowered copy kept in `buffer`.
const QString &loweredName(const QString &name, QString &buffer)
{
    for (QChar c : name) {
        if ((c >= u'A' && c <= u'Z') || c.unicode() > 0x7F) {
            buffer = name.toLower();
            return buffer;
        }
    }
    return name;
}

// Text and attribute values as written for the view: the serialiser's escaping
// (appendEscapedHtmlText), with "<" and ">" escaped in attribute values too. One pass: most
// characters are let through after one comparison, and runs without any to escape are appended
// whole.
template <bool Attribute>
void appendEscapedForView(QString &out, QStringView value)
{
    const QChar *run = value.data();
    const QChar *end = run + value.size();
    for (const QChar *p = run; p != end; ++p) {
        const char16_t c = p->unicode();
        if (c > u'>' && c != 0x00A0)
            continue;
        QStringView escaped;
        switch (c) {
        case u'&':
            escaped = literal(u"&amp;");
            break;
        case u'"':
            if (!Attribute)
                continue;
            escaped = literal(u"&quot;");
            break;
        case 0x00A0:
            escaped = literal(u"&nbsp;");
            break;
        case u'<':
            escaped = literal(u"&lt;");
            break;
        case u'>':
            escaped = literal(u"&gt;");
            break;
        default:
            continue;
        }
        if (p != run)
            out.append(run, p - run);
        out += escaped;
        run = p + 1;
    }
    if (run != end)
        out.append(run, end - run);
}

// Appends the pieces in one step (what a tag is made of: each append of its own costs more than
// copying the few characters).
void appendJoined(QString &out, std::initializer_list<QStringView> pieces)
{
    std::array<char16_t, 64> buffer;
    qsizetype size = 0;
    for (const QStringView piece : pieces) {
        if (size + piece.size() > qsizetype(buffer.size())) {
            out.append(reinterpret_cast<const QChar *>(buffer.data()), size);
            size = 0;
            if (piece.size() > qsizetype(buffer.size())) {
                out += piece;
                continue;
            }
        }
        std::copy(piece.utf16(), piece.utf16() + piece.size(), buffer.data() + size);
        size += piece.size();
    }
    out.append(reinterpret_cast<const QChar *>(buffer.data()), size);
}

// Appends ` name="value"` with the value escaped for the view.
void appendAttribute(QString &out, QStringView name, QStringView value)
{
    appendJoined(out, {literal(u" "), name, literal(u"=\"")});
    appendEscapedForView<true>(out, value);
    out += u'"';
}


std::optional<int> pixelAttribute(const QString &raw)
{
    // Whole pixels in digits alone (nearly every width and height) read without the pattern.
    if (!raw.isEmpty() && raw.size() <= 5
        && std::all_of(raw.begin(), raw.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        int value = 0;
        for (const QChar c : raw)
            value = value * 10 + (c.unicode() - u'0');
        return value;
    }
    static const QRegularExpression px(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(?:px)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = px.match(raw);
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.capturedView(1).toDouble();
    return value < 100000 ? std::optional<int>(int(value)) : std::nullopt;
}

// A style value with CSS comments, escapes and blanks removed, lower case: what to look in for
// functions that load or run something.
QString flattenedCss(const QString &value)
{
    static const QRegularExpression comments(QStringLiteral("/\\*[\\s\\S]*?(\\*/|$)"));
    static const QRegularExpression ignored(QStringLiteral("[\\s\\\\\\x{0000}-\\x{001F}]"));
    QString flat = value.toLower();
    flat.remove(comments);
    flat.remove(ignored);
    return flat;
}

// A property name as CSS writes one: a letter, then letters, digits and hyphens (lower case
// here). Anything else (a function, a url, a stray token) is no declaration worth keeping.
bool isPlainPropertyName(QStringView name)
{
    if (name.isEmpty() || name.front() < u'a' || name.front() > u'z')
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

// A declaration with CSS escapes in it, decoded as the view will read it; none when decoding
// leaves a backslash or an escape stood for a character that changes how the declaration list
// is read (";", braces, quotes, angle brackets, control characters).
std::optional<std::pair<QString, QString>> decodedDeclaration(const QString &name, const QString &value)
{
    // How many structural characters a text holds, by kind (control characters together).
    auto tally = [](const QString &text) {
        std::array<qsizetype, 8> counts{};
        for (QChar c : text) {
            static constexpr char16_t kinds[] = u";{}\"'<>";
            const char16_t *kind = std::char_traits<char16_t>::find(kinds, 7, c.unicode());
            if (kind)
                ++counts[size_t(kind - kinds)];
            else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                ++counts[7];
        }
        return counts;
    };
    std::pair<QString, QString> decoded{decodeCssEscapes(name).trimmed().toLower(), decodeCssEscapes(value).trimmed()};
    for (const auto &[raw, text] : {std::pair{&name, &decoded.first}, std::pair{&value, &decoded.second}}) {
        if (text->contains(u'\\'))
            return std::nullopt;
        const std::array<qsizetype, 8> before = tally(*raw);
        const std::array<qsizetype, 8> after = tally(*text);
        for (size_t k = 0; k < after.size(); ++k) {
            if (after[k] > before[k])
                return std::nullopt;
        }
    }
    return decoded;
}

bool isActiveCss(QStringView name, QStringView value)
{
    if (name.startsWith(u'-') || name == u"behavior" || name == u"position" || name == u"float")
        return true;
    if (!containsAnyOf(value, u"(\\:@/"))
        return false;
    const QString flat = flattenedCss(value.toString());
    static const QStringList functions{QStringLiteral("url("), QStringLiteral("expression("),
                                       QStringLiteral("image-set("), QStringLiteral("javascript:"),
                                       QStringLiteral("@import")};
    for (const QString &function : functions) {
        if (flat.contains(function))
            return true;
    }
    return false;
}

std::optional<QString> firstCssUrl(const QString &value)
{
    static const QRegularExpression urlValue(
        QStringLiteral("url\\(\\s*(?:\"([^\"]*)\"|'([^']*)'|([^)\"'\\s]+))\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = urlValue.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    for (int group = 1; group <= 3; ++group) {
        if (match.hasCaptured(group))
            return match.captured(group);
    }
    return std::nullopt;
}

// A run of siblings written by a worker thread: its text, and the places where the calling
// thread writes what depends on the policy (images, the address of a link around an image,
// backgrounds), so the policy and the extensions behind it are only asked on that thread and
// resources and image taps are numbered in document order.
// An image or background source as read, before the policy is asked.
struct SourceFacts {
    enum class Kind : quint8 { None, Data, Cid, Web };
    Kind kind = Kind::None;
    QByteArray bytes;           // Data: decoded and checked
    QString cid;                // Cid: the content id
    std::optional<QString> url;  // Web: the resolved address; none: file:, UNC, relative, …
    QString host;                // Web: the address's host, lower case
};

// What an image element says, before the policy is asked.
struct ImageFacts {
    std::optional<int> width;
    std::optional<int> height;
    std::optional<QString> label;
    SourceFacts source;
    bool underNavigableLink = false;
};

// What a link around an image says: its address, and the images it holds.
struct LinkFacts {
    std::optional<QString> target;
    QList<std::optional<QString>> imageUrls;  // resolved sources
};

struct Deferred {
    enum class Kind : quint8 { Image, LinkTarget, Background };
    Kind kind;
    qsizetype at;  // where in the part's text
    qsizetype nestingAt = 0;  // the part's nesting events before it (BlockNestingCounter::recorded)
    ImageFacts image;                  // Image
    LinkFacts link;                    // LinkTarget
    QString tag;                       // Background: the element's name
    std::vector<SourceFacts> sources;  // Background: its candidate sources, in order
};

struct RenderedPart {
    QString text;
    std::vector<Deferred> deferred;
    MailLayoutBounds::BlockNestingCounter nesting{true};  // what the text holds, recorded
};

// How a large body is written: runs of siblings by worker threads; the start and end tags of
// the elements around them by the calling thread.
struct PlanStep {
    enum class Kind : quint8 { Part, Open, Close };
    Kind kind;
    const HtmlNode *first = nullptr;  // Part: the run, up to `end`; Open: the element
    const HtmlNode *end = nullptr;
    int part = -1;
};

int subtreeSize(const HtmlNode *top)
{
    int count = 1;
    const HtmlNode *node = top->firstChild();
    while (node) {
        ++count;
        if (node->firstChild()) {
            node = node->firstChild();
            continue;
        }
        while (node != top && !node->nextSibling())
            node = node->parent();
        if (node == top)
            break;
        node = node->nextSibling();
    }
    return count;
}

// The subtree sizes (a node and everything below it) of the nodes below `top`, counted in one
// walk. Only sizes from `minSize` are kept; a smaller node is counted when asked, which the
// plan does only for the nodes it does not descend into, so no node is walked more than twice
// however deep the large elements are nested (counting each level's children afresh walked the
// whole body once per level of the layout tables around it).
class SubtreeSizes {
public:
    SubtreeSizes(const HtmlNode *top, int minSize)
    {
        std::vector<std::pair<const HtmlNode *, int>> open;  // entered elements, their count at entry
        int count = 0;
        const HtmlNode *node = top->firstChild();
        while (node) {
            ++count;
            if (node->firstChild()) {
                open.emplace_back(node, count);
                node = node->firstChild();
                continue;
            }
            while (!node->nextSibling() && !open.empty()) {
                const auto [parent, entered] = open.back();
                open.pop_back();
                const int size = count - entered + 1;
                if (size >= minSize)
                    _large.emplace(parent, size);
                node = parent;
            }
            node = node->nextSibling();
        }
    }

    int of(const HtmlNode *node) const
    {
        const auto found = _large.find(node);
        return found != _large.end() ? found->second : subtreeSize(node);
    }

private:
    std::unordered_map<const HtmlNode *, int> _large;
};


// ---- Layouts the view cannot draw, drawn with tables.

std::optional<MailDisplay> mailDisplayOf(QStringView value)
{
    if (value == u"inline-block" || value == u"inline-table")
        return MailDisplay::InlineBlock;
    if (value == u"flex" || value == u"inline-flex")
        return MailDisplay::Flex;
    if (value == u"block" || value == u"list-item" || value == u"table" || value == u"flow-root")
        return MailDisplay::Block;
    if (value == u"inline")
        return MailDisplay::Inline;
    return std::nullopt;
}

// Elements that sit in a line of text unless told otherwise (the unwrapped ones write only their
// content, which is inline as well).
bool isInlineName(QStringView tag)
{
    static constexpr std::array<std::u16string_view, 27> names{
        u"a",    u"abbr", u"b",      u"big",  u"cite", u"code",   u"del", u"dfn",   u"em",
        u"font", u"i",    u"ins",    u"kbd",  u"nobr", u"q",      u"s",   u"samp",  u"small",
        u"span", u"strike", u"strong", u"sub", u"sup", u"tt",     u"u",   u"var",   u"img"};
    const std::u16string_view key(tag.utf16(), size_t(tag.size()));
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Parts of tables and lists, which cannot be moved into a cell of their own or hold a row.
bool isStructuralName(QStringView tag)
{
    static constexpr std::array<std::u16string_view, 12> names{u"tr", u"td",      u"th", u"tbody", u"thead", u"tfoot",
                                                               u"caption", u"li", u"dt", u"dd",    u"br",    u"hr"};
    const std::u16string_view key(tag.utf16(), size_t(tag.size()));
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Table structure, written as plain blocks inside a table that is.
bool isTablePartName(QStringView tag)
{
    return tag == u"tr" || tag == u"td" || tag == u"th" || tag == u"tbody" || tag == u"thead" || tag == u"tfoot"
           || tag == u"caption";
}

bool isTablePart(const QString &tag)
{
    return tagFactsOf(tag).tablePart;
}

} // namespace

// How the emulation writes one element, from the element alone, and where its rows go on: read
// for every element when the body is prepared (prepare(): measureLayout), so the renderer only
// looks them up.
struct MailLayoutFacts {
    struct Element {
        enum class Role : quint8 {
            Plain,    // as without the emulation
            Hidden,   // display: none
            Cell,     // an inline block: a cell of a row with its siblings
            FlexRow,  // a horizontal flex container: its children share one row
            Block,    // an inline element on a line of its own
            Inline,   // a block element written as a span
        };
        Role role = Role::Plain;
        bool inlineKind = false;
        QString width;     // Cell: the declared width as a cell's width attribute ("280", "50%"); empty: none
        int flexItems = 0; // FlexRow: its children that are written (blank text, hidden elements and
                           // what is not written left out)
    };
    // The elements whose role is not Plain.
    std::unordered_map<const HtmlNode *, Element> elements;
    // The cells that start a new row of their run of inline blocks, and the children of flex rows
    // that start a new row of it: every kMaxLayoutRowCells-th one.
    std::unordered_set<const HtmlNode *> runRowStarts;
    std::unordered_set<const HtmlNode *> flexRowStarts;
};

namespace {

using LayoutFacts = MailLayoutFacts::Element;

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// `raw` in lower case as QString::toLower gives it: short ASCII texts lowered into `small`, the
// rest by Qt into `buffer`.
QStringView loweredValue(QStringView raw, std::array<char16_t, 16> &small, QString &buffer)
{
    if (raw.size() <= qsizetype(small.size()) && isAscii(raw)) {
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const char16_t c = raw.at(i).unicode();
            small[size_t(i)] = c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c;
        }
        return QStringView(small.data(), raw.size());
    }
    buffer = raw.toString().toLower();
    return buffer;
}

// A declared width as a cell's width attribute: pixels or a percentage. What it reads, in any
// case: blanks, a number ("120", "12.5", ".5"), blanks, "px" or "%" or nothing, blanks, an
// "!important" (blanks after the "!"), blanks.
QString cellWidthOf(QStringView value)
{
    const qsizetype n = value.size();
    qsizetype i = 0;
    const auto isBlank = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    const auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    const auto skipBlanks = [&] {
        while (i < n && isBlank(value.at(i).unicode()))
            ++i;
    };
    // Whether the ASCII letters `word` (lower case) stand at i, in any case.
    const auto letters = [&](std::u16string_view word) {
        if (i + qsizetype(word.size()) > n)
            return false;
        for (size_t k = 0; k < word.size(); ++k) {
            if ((value.at(i + qsizetype(k)).unicode() | 0x20) != word[k])
                return false;
        }
        i += qsizetype(word.size());
        return true;
    };
    skipBlanks();
    const qsizetype numberStart = i;
    while (i < n && isDigit(value.at(i).unicode()))
        ++i;
    bool whole = true;
    if (i < n && value.at(i) == u'.') {
        const qsizetype fraction = ++i;
        while (i < n && isDigit(value.at(i).unicode()))
            ++i;
        if (i == fraction)
            return {};
        whole = false;
    } else if (i == numberStart) {
        return {};
    }
    const QStringView number = value.sliced(numberStart, i - numberStart);
    skipBlanks();
    bool percent = false;
    if (i < n && value.at(i) == u'%') {
        percent = true;
        ++i;
    } else {
        letters(u"px");
    }
    skipBlanks();
    if (i < n && value.at(i) == u'!') {
        ++i;
        skipBlanks();
        if (!letters(u"important"))
            return {};
    }
    skipBlanks();
    if (i != n)
        return {};
    if (!percent && whole) {
        // Whole pixels, the common case, without a conversion to a double.
        qsizetype first = 0;
        while (first < number.size() - 1 && number.at(first) == u'0')
            ++first;
        const QStringView digits = number.sliced(first);
        if (digits.size() > 5)
            return {};
        int pixels = 0;
        for (QChar c : digits)
            pixels = pixels * 10 + (c.unicode() - u'0');
        return pixels >= 1 ? QString::number(pixels) : QString();
    }
    const double amount = number.toDouble();
    if (percent)
        return amount > 0 && amount <= 100 ? QString::number(amount) + u'%' : QString();
    return amount >= 1 && amount < 100000 ? QString::number(int(amount)) : QString();
}

// Whether a style names "display" or "float", in any case: a quick look before the declarations
// are read (most styles name neither).
bool mentionsLayout(QStringView style)
{
    auto matchesAt = [&style](qsizetype at, std::u16string_view rest) {
        if (at + qsizetype(rest.size()) > style.size())
            return false;
        for (size_t k = 0; k < rest.size(); ++k) {
            if ((style.at(at + qsizetype(k)).unicode() | 0x20) != rest[k])
                return false;
        }
        return true;
    };
    for (qsizetype i = 0; i < style.size(); ++i) {
        const char16_t c = style.at(i).unicode() | 0x20;
        if ((c == u'd' && matchesAt(i + 1, u"isplay")) || (c == u'f' && matchesAt(i + 1, u"loat")))
            return true;
        // An escape may spell either name ("d\69splay").
        if (style.at(i) == u'\\')
            return true;
    }
    return false;
}

// The element's own "display" declaration as CSS reads it (see readCssDeclarations).
std::optional<CssDeclaration> ownDisplayOf(const HtmlNode *node)
{
    const QString style = node->attribute(u"style");
    if (style.isEmpty() || !mentionsLayout(style))
        return std::nullopt;
    for (CssDeclaration &declaration : readCssDeclarations(style)) {
        if (declaration.name == u"display") {
            declaration.value = declaration.value.toLower();
            return std::move(declaration);
        }
    }
    return std::nullopt;
}

// The declarations of a style attribute the emulation reads, as readCssDeclarations weighs
// them (of one name the last wins unless an earlier one is important), as they are written (not
// lowered); null where the style has none. A style without escapes and comments (nearly every
// one) is read in place; the others are decoded by readCssDeclarations into `decoded`, which the
// views then point into.
struct LayoutDeclarations {
    QStringView display;
    QStringView floating;
    QStringView flexDirection;
    QStringView width;
    QList<CssDeclaration> decoded;
};

// The position of the first `separator` in `text` outside strings and parentheses (a backslash
// skips the character after it), or the text's size; `from` carries the state of a text read in
// steps.
struct OutsideScan {
    QChar quote;
    int parens = 0;
};

qsizetype indexOutside(QStringView text, qsizetype from, QChar separator, OutsideScan &scan)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (!scan.quote.isNull()) {
            if (c == scan.quote)
                scan.quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'')
            scan.quote = c;
        else if (c == u'(')
            ++scan.parens;
        else if (c == u')')
            scan.parens = qMax(0, scan.parens - 1);
        else if (c == separator && scan.parens == 0)
            return i;
    }
    return text.size();
}

// Which of the four names `name` (trimmed, as written) is in lower case; -1: none of them.
int layoutNameIndex(QStringView name)
{
    static constexpr std::array<std::u16string_view, 4> names{u"display", u"float", u"flex-direction", u"width"};
    std::array<char16_t, 16> small{};
    QString buffer;
    const QStringView lowered = loweredValue(name, small, buffer);
    for (size_t k = 0; k < names.size(); ++k) {
        if (lowered == QStringView(names[k].data(), qsizetype(names[k].size())))
            return int(k);
    }
    return -1;
}

void readLayoutDeclarations(const QString &style, LayoutDeclarations &out)
{
    std::array<QStringView *, 4> targets{&out.display, &out.floating, &out.flexDirection, &out.width};
    if (style.contains(u'\\') || style.contains(QStringLiteral("/*"))) {
        out.decoded = readCssDeclarations(style);
        for (const CssDeclaration &declaration : std::as_const(out.decoded)) {
            const int index = layoutNameIndex(declaration.name);
            if (index >= 0)
                *targets[size_t(index)] = declaration.value;
        }
        return;
    }
    // As readCssDeclarations reads a style without escapes or comments, in place.
    std::array<bool, 4> important{};
    const QStringView text(style);
    OutsideScan pieces;
    for (qsizetype start = 0; start <= text.size();) {
        const qsizetype end = indexOutside(text, start, u';', pieces);
        const QStringView piece = text.sliced(start, end - start);
        start = end + 1;
        OutsideScan halves;
        const qsizetype colon = indexOutside(piece, 0, u':', halves);
        if (colon >= piece.size())
            continue;
        const QStringView name = piece.first(colon).trimmed();
        if (name.isEmpty())
            continue;
        const int index = layoutNameIndex(name);
        if (index < 0)
            continue;
        QStringView value = piece.sliced(colon + 1);
        const bool isImportant = takeCssImportant(value);
        value = value.trimmed();
        if (value.isEmpty() || (important[size_t(index)] && !isImportant))
            continue;
        *targets[size_t(index)] = value;
        important[size_t(index)] = isImportant;
    }
}

// What the emulation reads of one style attribute (see layoutFactsOf). Mail repeats a style on
// many elements, often on every one of a long run, so the last one read is kept.
struct StyleLayout {
    bool ownDeclared = false;  // the style gives a display of its own
    bool ownNone = false;      // that display is "none"
    std::optional<MailDisplay> own;
    bool floats = false;
    bool column = false;
    QString width;
};

class StyleLayoutMemo {
public:
    const StyleLayout &of(const QString &style)
    {
        if (_read && style == _style)
            return _layout;
        _style = style;
        _read = true;
        _layout = StyleLayout();
        LayoutDeclarations declared;
        readLayoutDeclarations(style, declared);
        std::array<char16_t, 16> small{};
        QString buffer;
        if (!declared.display.isNull()) {
            const QStringView value = loweredValue(declared.display, small, buffer);
            _layout.ownDeclared = true;
            _layout.ownNone = value == u"none";
            _layout.own = mailDisplayOf(value);
        }
        if (!declared.floating.isNull()) {
            const QStringView value = loweredValue(declared.floating, small, buffer);
            _layout.floats = value == u"left" || value == u"right";
        }
        if (!declared.flexDirection.isNull())
            _layout.column = loweredValue(declared.flexDirection, small, buffer).startsWith(u"column");
        if (!declared.width.isNull())
            _layout.width = cellWidthOf(declared.width);
        return _layout;
    }

    // Whether the style names display or float (mentionsLayout), for the last one asked.
    bool namesLayout(const QString &style)
    {
        if (!_mentionsAsked || style != _mentionsStyle) {
            _mentionsStyle = style;
            _mentionsAsked = true;
            _mentions = mentionsLayout(style);
        }
        return _mentions;
    }

private:
    QString _style;
    bool _read = false;
    StyleLayout _layout;
    QString _mentionsStyle;
    bool _mentionsAsked = false;
    bool _mentions = false;
};

LayoutFacts layoutFactsOf(const HtmlNode *node, const std::unordered_map<const HtmlNode *, MailDisplay> &displays,
                          StyleLayoutMemo &memo)
{
    LayoutFacts facts;
    if (!node->isElement() || node->elementNamespace() != HtmlNamespace::Html)
        return facts;
    // Most elements have no display from the sheet, no style and no hidden attribute: plain.
    if (!displays.contains(node)) {
        bool plain = true;
        for (const HtmlAttribute &attribute : node->attributes()) {
            if ((attribute.name == literal(u"style") && !attribute.value.isEmpty()) || attribute.name == literal(u"hidden")) {
                plain = false;
                break;
            }
        }
        if (plain)
            return facts;
    }
    QString lowered;
    const QString &tag = loweredName(node->tagName(), lowered);
    const TagFacts &tagFacts = tagFactsOf(tag);
    const TagKind kind = tagFacts.kind;
    if (kind == TagKind::Dropped)
        return facts;
    std::optional<MailDisplay> display;
    if (!displays.empty()) {
        if (const auto found = displays.find(node); found != displays.end())
            display = found->second;
    }
    // The element's own style: display, float, flex-direction and width; only read when it names
    // one of the first two.
    bool floats = false;
    bool column = false;
    QString width;
    const QString style = node->attribute(u"style");
    bool ownDeclared = false;  // the element's style gives a display of its own
    if (!style.isEmpty() && (display || memo.namesLayout(style))) {
        const StyleLayout &declared = memo.of(style);
        ownDeclared = declared.ownDeclared;
        floats = declared.floats;
        column = declared.column;
        width = declared.width;
        if (!display) {
            if (declared.ownNone) {
                facts.role = LayoutFacts::Role::Hidden;
                return facts;
            }
            display = declared.own;
        }
    }
    // The hidden attribute hides unless a style gives the element a display (the mail CSS's
    // are weighed when the body is prepared, see prepareMailBody).
    if (!display && !ownDeclared && node->hasAttribute(u"hidden")) {
        facts.role = LayoutFacts::Role::Hidden;
        return facts;
    }
    if (floats)
        display = MailDisplay::InlineBlock;
    if (!display)
        return facts;
    facts.inlineKind = tagFacts.inlineKind;
    const bool isTable = tagFacts.name == TagFacts::Name::Table;
    switch (*display) {
    case MailDisplay::InlineBlock:
        if (tagFacts.structural)
            break;
        facts.role = LayoutFacts::Role::Cell;
        facts.width = width;
        if (facts.width.isEmpty() && (kind == TagKind::Image || isTable))
            facts.width = cellWidthOf(node->attribute(u"width"));
        break;
    case MailDisplay::Flex:
        if (!column && !tagFacts.structural && !isTable && kind != TagKind::Image && !tagFacts.voidElement)
            facts.role = LayoutFacts::Role::FlexRow;
        break;
    case MailDisplay::Block:
        if (facts.inlineKind)
            facts.role = LayoutFacts::Role::Block;
        break;
    case MailDisplay::Inline:
        if (tagFacts.mayBecomeSpan)
            facts.role = LayoutFacts::Role::Inline;
        break;
    }
    return facts;
}

bool isBlankText(const HtmlNode *node)
{
    const QString &text = node->data();
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The table a row or cell belongs to (through a body, head or foot); none when it is in no table.
const HtmlNode *tableOfRow(const HtmlNode *row)
{
    const HtmlNode *table = row ? row->parent() : nullptr;
    if (table && (table->is(u"tbody") || table->is(u"thead") || table->is(u"tfoot")))
        table = table->parent();
    return table && table->is(u"table") ? table : nullptr;
}

const HtmlNode *tableOfCell(const HtmlNode *cell)
{
    return tableOfRow(cell->parent());
}

// The layout bounds in force where a node is written (mail_layout_bounds.h): what is open
// around it.
struct Level {
    int tables = 0;          // tables: declared ones written as tables, and emulated rows
    int inlines = 0;         // inline elements written
    bool flatTable = false;  // inside a table written as plain blocks
};

// What closes an element that enter() opened: its end tag, and what the emulation wrote around
// it or inside it.
struct Closing {
    enum : quint8 { EndCell = 1, EndRow = 2, EndDiv = 4, EndInnerRow = 8 };
    QString name;        // the end tag's name; empty: none
    quint8 ends = 0;
    bool rowGoesOn = false;  // a cell of a run of inline blocks whose row the next cell continues
    QString flexShare;   // the element holds a flex row: the width of each of its cells
    Level level;         // where the element's children are written
};

class Renderer {
public:
    // `part` set: writes a run of siblings for a worker thread, leaving the policy's part to
    // the calling thread.
    Renderer(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
             const MailBodyRenderOptions &options, RenderedPart *part = nullptr)
        : _prepared(prepared),
          _policy(policy),
          _options(options),
          _part(part),
          _base(parseBaseUrl(prepared.baseUrl)),
          _facts(prepared.layoutFacts.get()),
          _nesting(part != nullptr),
          _linkStyle(QStringLiteral("color:%1;text-decoration:none").arg(options.linkColor.name(QColor::HexRgb)))
    {
    }

    // How deep the blocks of what was written nest (blockNestingOf of it).
    MailLayoutBounds::BlockNesting nesting() { return _nesting.result(); }

    RenderedMailBody run()
    {
        _out.reserve(1024);
        writeRange(_prepared.document->root()->firstChild(), nullptr);
        _result.html = _out;
        return std::move(_result);
    }

    // The body from its start, written until at least `chars` characters are and a node ends
    // where the elements open can be closed; false when the whole body was written.
    bool runStart(qsizetype chars, RenderedMailBody &rendered)
    {
        _out.reserve(chars + 1024);
        _stopAt = chars;
        writeRange(_prepared.document->root()->firstChild(), nullptr);
        _result.html = _out;
        rendered = std::move(_result);
        return _stopped;
    }

    // Writes the siblings from `first` up to `end` (none: to the last) with everything inside.
    void writeRange(const HtmlNode *first, const HtmlNode *end)
    {
        if (!first)
            return;
        const HtmlNode *top = first->parent();
        // Whether the elements of the run are cells of their parent's flex row, and the bounds
        // in force there: what the elements around the run give.
        const Closing around = levelBelow(top);
        // An iterative walk that writes start tags on the way down and end tags on the way up.
        std::vector<Closing> open;  // what to write after each open element's children
        const HtmlNode *node = first;
        while (node && node != end) {
            Closing closing;
            const Closing &parent = open.empty() ? around : open.back();
            if (enter(node, closing, parent.flexShare, parent.level) && node->firstChild()) {
                open.push_back(std::move(closing));
                node = node->firstChild();
                continue;
            }
            close(closing);
            if (stopsAfter(node, closing)) {
                stop(open);
                return;
            }
            while (node->parent() != top && !node->nextSibling()) {
                node = node->parent();
                close(open.back());
                const Closing ended = std::move(open.back());
                open.pop_back();
                if (stopsAfter(node, ended)) {
                    stop(open);
                    return;
                }
            }
            node = node->nextSibling();
        }
    }

    // The whole body in parts on worker threads, joined here; false when it is too small to
    // be worth it (nothing is written then).
    bool runInParts(int maxParts, int minPartNodes, RenderedMailBody &rendered)
    {
        const HtmlNode *root = _prepared.document->root();
        // The nodes the parse made (some removed since): enough to size the parts.
        const qsizetype total = _prepared.document->nodeCount();
        const int parts = int(std::min<qsizetype>(maxParts, total / std::max(1, minPartNodes)));
        if (parts < 2)
            return false;
        std::vector<PlanStep> plan;
        int partCount = 0;
        // The plan descends only into nodes over a share of about a part; smaller ones are
        // counted when met.
        const SubtreeSizes sizes(root, int(std::max<qsizetype>(2, total / (8 * qsizetype(parts)))));
        planChildren(root, parts, sizes, plan, partCount);
        if (partCount < 2)
            return false;

        std::vector<RenderedPart> written(static_cast<size_t>(partCount));
        std::vector<const PlanStep *> partSteps;
        for (const PlanStep &step : plan) {
            if (step.kind == PlanStep::Kind::Part)
                partSteps.push_back(&step);
        }
        // The parts start at once; this thread joins each as soon as it is written, so the
        // policy's share runs while later parts are still being written, and writes the parts
        // nobody took yet while it waits for one.
        PoolRun writing(partCount, [this, &partSteps, &written](qsizetype k) {
            const PlanStep &step = *partSteps[size_t(k)];
            RenderedPart &part = written[size_t(k)];
            Renderer worker(_prepared, _policy, _options, &part);
            worker.writeRange(step.first, step.end);
            part.text = std::move(worker._out);
            part.nesting = std::move(worker._nesting);
        });
        writing.waitFor(0);
        _out.reserve(written.front().text.size() * qsizetype(written.size()) * 9 / 8);
        std::vector<Closing> open;
        for (const PlanStep &step : plan) {
            switch (step.kind) {
            case PlanStep::Kind::Part:
                writing.waitFor(step.part);
                join(written[size_t(step.part)]);
                break;
            case PlanStep::Kind::Open: {
                Closing closing;
                const Closing top;
                const Closing &parent = open.empty() ? top : open.back();
                enter(step.first, closing, parent.flexShare, parent.level);
                open.push_back(std::move(closing));
                break;
            }
            case PlanStep::Kind::Close:
                close(open.back());
                open.pop_back();
                break;
            }
        }
        _result.html = _out;
        rendered = std::move(_result);
        return true;
    }

private:
    // Whether a start written so far (runStart) ends after `node`, which `closing` closed: once
    // enough is written, after a node that is written and leaves no row of inline blocks open
    // among its siblings (blank text, comments and hidden elements may lie between two cells).
    bool stopsAfter(const HtmlNode *node, const Closing &closing)
    {
        if (_stopAt < 0 || _out.size() < _stopAt || closing.rowGoesOn || isInsignificant(node))
            return false;
        _stopped = true;
        return true;
    }

    // Closes what is open where the start ends, innermost first: each element, and the row of
    // inline blocks an open cell would have gone on in.
    void stop(std::vector<Closing> &open)
    {
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            close(*it);
            if (it->rowGoesOn)
                endRowTable();
        }
        open.clear();
    }

    void close(const Closing &closing)
    {
        if (closing.ends & Closing::EndInnerRow)
            endRowTable();
        if (!closing.name.isEmpty()) {
            appendJoined(_out, {literal(u"</"), closing.name, literal(u">")});
            _nesting.tag(closing.name, true);
        }
        if (closing.ends & Closing::EndDiv) {
            _out += QLatin1StringView("</div>");
            _nesting.tag(u"div", true);
        }
        if (closing.ends & Closing::EndCell) {
            _out += QLatin1StringView("</td>");
            _nesting.tag(u"td", true);
        }
        if (closing.ends & Closing::EndRow)
            endRowTable();
    }

    void endRowTable()
    {
        _out += QLatin1StringView("</tr></table>");
        _nesting.tag(u"tr", true);
        _nesting.tag(u"table", true);
    }

    // An element's facts, read when the body was prepared (plain for every other node).
    const LayoutFacts &layoutOf(const HtmlNode *node) const
    {
        static const LayoutFacts plain;
        if (!_facts || _facts->elements.empty() || !node->isElement())
            return plain;
        const auto found = _facts->elements.find(node);
        return found != _facts->elements.end() ? found->second : plain;
    }

    // Whether a node is left out of the layout of its siblings: blank text, comments and the
    // rest that is not written, hidden elements.
    bool isInsignificant(const HtmlNode *node) const
    {
        if (node->isText())
            return isBlankText(node);
        if (!node->isElement() || node->elementNamespace() != HtmlNamespace::Html)
            return true;
        QString lowered;
        return tagKindOf(loweredName(node->tagName(), lowered)) == TagKind::Dropped
               || layoutOf(node).role == LayoutFacts::Role::Hidden;
    }

    // Whether the nearest written sibling before (or after) `node` is an inline block.
    bool cellBeside(const HtmlNode *node, bool before) const
    {
        for (const HtmlNode *sibling = before ? node->previousSibling() : node->nextSibling(); sibling;
             sibling = before ? sibling->previousSibling() : sibling->nextSibling()) {
            if (sibling->isText() && !isBlankText(sibling))
                return false;
            if (isInsignificant(sibling))
                continue;
            return layoutOf(sibling).role == LayoutFacts::Role::Cell;
        }
        return false;
    }

    // The width of each cell of the flex row `node` holds ("33.3333%"); empty when it holds none.
    QString flexShareOf(const HtmlNode *node) const
    {
        const LayoutFacts &layout = layoutOf(node);
        if (layout.role != LayoutFacts::Role::FlexRow)
            return {};
        // A row of more cells than that goes on in the next row.
        const int items = std::min(layout.flexItems, MailLayoutBounds::kMaxLayoutRowCells);
        return items > 0 ? QString::number(100.0 / items, 'g', 6) + u'%' : QString();
    }

    // Whether a cell starts a new row: every kMaxLayoutRowCells cells of a run of inline blocks,
    // or of the significant children of a flex container (`flex`).
    bool startsRow(const HtmlNode *node, bool flex) const
    {
        if (!_facts)
            return false;
        const auto &starts = flex ? _facts->flexRowStarts : _facts->runRowStarts;
        return !starts.empty() && starts.contains(node);
    }

    // The level and flex share below `top` (none: the body's top level), as writing the
    // elements from the top down to it gives them, without writing anything.
    Closing levelBelow(const HtmlNode *top)
    {
        Closing below;
        std::vector<const HtmlNode *> chain;
        for (const HtmlNode *up = top; up && up != _prepared.document->root(); up = up->parent())
            chain.push_back(up);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Closing next;
            plan(*it, next, below.flexShare, below.level);
            below = std::move(next);
        }
        return below;
    }

    // Whether enter() writes the children of `node`.
    bool descends(const HtmlNode *node) const
    {
        if (!node->isElement() || node->elementNamespace() != HtmlNamespace::Html)
            return false;
        if (layoutOf(node).role == LayoutFacts::Role::Hidden)
            return false;
        QString lowered;
        const QString &tag = loweredName(node->tagName(), lowered);
        switch (tagKindOf(tag)) {
        case TagKind::Dropped:
        case TagKind::Image:
            return false;
        case TagKind::Unwrapped:
            return true;
        case TagKind::Div:
            return true;
        case TagKind::Kept:
            return !isHtmlVoidElement(tag);
        }
        return false;
    }

    // Splits the children of `parent` into about `wanted` runs. Many children are shared out
    // by number (counting the nodes below each would cost about as much as writing them); few
    // by size, a child much larger than a run opened here and its own children split in turn.
    void planChildren(const HtmlNode *parent, int wanted, const SubtreeSizes &subtreeSizes, std::vector<PlanStep> &plan,
                      int &partCount)
    {
        std::vector<const HtmlNode *> children;
        for (const HtmlNode *child = parent->firstChild(); child; child = child->nextSibling())
            children.push_back(child);
        if (children.empty())
            return;
        if (children.size() >= size_t(4 * wanted)) {
            for (int k = 0; k < wanted; ++k) {
                const size_t from = children.size() * size_t(k) / size_t(wanted);
                const size_t to = children.size() * size_t(k + 1) / size_t(wanted);
                plan.push_back({PlanStep::Kind::Part, children[from], to < children.size() ? children[to] : nullptr,
                                partCount++});
            }
            return;
        }
        std::vector<int> sizes;
        sizes.reserve(children.size());
        qsizetype total = 0;
        for (const HtmlNode *child : children) {
            sizes.push_back(subtreeSizes.of(child));
            total += sizes.back();
        }
        const qsizetype target = std::max<qsizetype>(1, total / wanted);
        const HtmlNode *runStart = nullptr;
        qsizetype runSize = 0;
        auto flush = [&](const HtmlNode *end) {
            if (runStart)
                plan.push_back({PlanStep::Kind::Part, runStart, end, partCount++});
            runStart = nullptr;
            runSize = 0;
        };
        for (size_t i = 0; i < children.size(); ++i) {
            const HtmlNode *child = children[i];
            const qsizetype size = sizes[i];
            if (size > target + target / 2 && child->firstChild() && descends(child)) {
                flush(child);
                plan.push_back({PlanStep::Kind::Open, child});
                planChildren(child, int(std::max<qsizetype>(2, (size + target / 2) / target)), subtreeSizes, plan,
                             partCount);
                plan.push_back({PlanStep::Kind::Close});
                continue;
            }
            if (!runStart)
                runStart = child;
            runSize += size;
            if (runSize >= target)
                flush(child->nextSibling());
        }
        flush(nullptr);
    }

    // Appends a worker's text, writing its deferred places on the way.
    void join(const RenderedPart &part)
    {
        qsizetype from = 0;
        qsizetype nestingFrom = 0;
        for (const Deferred &place : part.deferred) {
            _out += QStringView(part.text).mid(from, place.at - from);
            from = place.at;
            _nesting.replay(part.nesting, nestingFrom, place.nestingAt);
            nestingFrom = place.nestingAt;
            switch (place.kind) {
            case Deferred::Kind::Image:
                writeImage(place.image);
                break;
            case Deferred::Kind::LinkTarget:
                writeLinkTarget(place.link);
                break;
            case Deferred::Kind::Background:
                _backgroundWritten = false;
                for (const SourceFacts &source : place.sources)
                    background(source);
                break;
            }
        }
        _out += QStringView(part.text).mid(from);
        _nesting.replay(part.nesting, nestingFrom);
    }

    Deferred &defer(Deferred::Kind kind)
    {
        Deferred &place = _part->deferred.emplace_back();
        place.kind = kind;
        place.at = _out.size();
        place.nestingAt = _nesting.recorded();
        return place;
    }

    // Writes the start of `node`; returns whether its children are written. `closing` gets what
    // to write after them. `parentShare`: the node is a cell of its parent's flex row, this wide.
    // What writing an element adds around it and how it is named (see plan()).
    struct Writing {
        bool written = false;     // false: nothing of it is written
        bool flexCell = false;    // a cell of its parent's flex row
        bool cell = false;        // an inline block: a cell of a row with its siblings
        bool afterCell = false;   // a cell: the one before it is one too
        bool beforeCell = false;  // a cell: the one after it is one too
        bool blockWrap = false;   // an inline element on a line of its own
        QString name;             // the start tag's name; empty: only the content is written
        bool nameIsVoid = false;  // `name` is a void element's
        QString tag;              // the element's name in lower case
        const TagFacts *facts = nullptr;  // of `tag`
    };

    // How `node` is written among its parent's children (`parentShare`, `parent`): what the
    // emulation puts around it, the name it is written with, and the level and flex share of its
    // children (in `closing`). Returns whether its children are written. Nothing is written here.
    bool plan(const HtmlNode *node, Closing &closing, const QString &parentShare, const Level &parent,
              Writing *writing = nullptr)
    {
        using namespace MailLayoutBounds;
        const int maxTables = _prepared.layoutTableDepth;
        Writing scratch;
        Writing &w = writing ? *writing : scratch;
        closing.level = parent;
        if (!node->isElement() || node->elementNamespace() != HtmlNamespace::Html)
            return false;  // comments, foreign content and the rest are not written
        QString lowered;
        const QString &tag = loweredName(node->tagName(), lowered);
        const TagFacts &tagFacts = tagFactsOf(tag);
        const TagKind kind = tagFacts.kind;
        if (kind == TagKind::Dropped)
            return false;
        const LayoutFacts &layout = layoutOf(node);
        if (layout.role == LayoutFacts::Role::Hidden)
            return false;
        w.written = true;
        w.tag = tag;
        w.facts = &tagFacts;
        Level &level = closing.level;
        if (!parentShare.isEmpty()) {
            w.flexCell = true;
        } else if (layout.role == LayoutFacts::Role::Cell) {
            // A run of inline blocks is one row; a lone inline element stays in its line. Below
            // the table depth the elements stay as they are.
            if (parent.tables < maxTables) {
                w.afterCell = cellBeside(node, true);
                w.beforeCell = cellBeside(node, false);
                if (w.afterCell || w.beforeCell || !layout.inlineKind) {
                    w.cell = true;
                    ++level.tables;
                }
            }
        } else if (layout.role == LayoutFacts::Role::Block) {
            w.blockWrap = true;
        }
        switch (kind) {
        case TagKind::Dropped:
        case TagKind::Image:
            return false;
        case TagKind::Unwrapped:
            return true;  // only the content is written
        case TagKind::Div:
        case TagKind::Kept:
            break;
        }
        static const QString span = QStringLiteral("span");
        static const QString div = QStringLiteral("div");
        // (A void element keeps its name: span and div are none.)
        bool renamed = layout.role == LayoutFacts::Role::Inline || kind == TagKind::Div;
        const QString *name = layout.role == LayoutFacts::Role::Inline ? &span : kind == TagKind::Div ? &div : &tag;
        // A table nested too deeply, with its rows and cells, is written as plain blocks.
        if (tagFacts.name == TagFacts::Name::Table) {
            if (parent.flatTable || level.tables >= maxTables || _prepared.flatTables.count(node)) {
                name = &div;
                renamed = true;
                level.flatTable = true;
            } else {
                ++level.tables;
            }
        } else if (parent.flatTable && tagFacts.tablePart) {
            name = &div;
            renamed = true;
        }
        // Formatting nested too deeply writes only its content (a link keeps its address).
        if (layout.role == LayoutFacts::Role::Inline || (kind == TagKind::Kept && tagFacts.inlineKind)) {
            if (level.inlines >= kMaxInlineDepth && tagFacts.name != TagFacts::Name::A)
                return true;
            ++level.inlines;
        }
        w.name = *name;
        w.nameIsVoid = !renamed && tagFacts.voidElement;
        if (w.nameIsVoid)
            return false;
        if (layout.role == LayoutFacts::Role::FlexRow && level.tables < maxTables) {
            closing.flexShare = flexShareOf(node);
            if (!closing.flexShare.isEmpty())
                ++level.tables;
        }
        return true;
    }

    // Writes the start of `node`; returns whether its children are written. `closing` gets what
    // to write after them. `parentShare`: the node is a cell of its parent's flex row, this wide;
    // `parent`: the bounds in force among its siblings.
    bool enter(const HtmlNode *node, Closing &closing, const QString &parentShare, const Level &parent)
    {
        if (node->isText()) {
            closing.level = parent;
            if (!parentShare.isEmpty()) {
                if (isBlankText(node))
                    return false;
                openFlexCell(node, parentShare);
                closing.ends |= Closing::EndCell;
            } else if (isBlankText(node) && cellBeside(node, true) && cellBeside(node, false)) {
                return false;  // between two cells of a row
            }
            // A grapheme carries a few combining marks and a few dozen units at most: Qt shapes
            // one whole, at every layout of the view.
            appendEscapedForView<false>(_out, TextBounds::boundGraphemes(node->data()));
            _nesting.text(node->data());
            return false;
        }
        Writing writing;
        const bool descends = plan(node, closing, parentShare, parent, &writing);
        if (!writing.written)
            return false;
        const LayoutFacts &layout = layoutOf(node);
        if (writing.flexCell) {
            openFlexCell(node, parentShare);
            closing.ends |= Closing::EndCell;
        } else if (writing.cell) {
            if (!writing.afterCell) {
                openRowTable(false, rowBackgroundOf(node->parent(), false));
            } else if (startsRow(node, false)) {
                endRowTable();
                openRowTable(false, rowBackgroundOf(node->parent(), false));
            }
            _out += QLatin1StringView("<td valign=\"middle\"");
            if (!layout.width.isEmpty() && _prepared.fixedCellWidths)
                appendAttribute(_out, u"width", layout.width);
            _out += u'>';
            _nesting.tag(u"td", false);
            closing.ends |= Closing::EndCell | (writing.beforeCell ? 0 : Closing::EndRow);
            closing.rowGoesOn = writing.beforeCell;
        } else if (writing.blockWrap) {
            _out += QLatin1StringView("<div>");
            _nesting.tag(u"div", false);
            closing.ends |= Closing::EndDiv;
        }
        const TagFacts &tagFacts = *writing.facts;
        const QString &tag = writing.tag;
        if (tagFacts.kind == TagKind::Image) {
            if (_part)
                defer(Deferred::Kind::Image).image = imageFacts(node);
            else
                writeImage(imageFacts(node));
            return false;
        }
        if (writing.name.isEmpty())
            return descends;  // only the content is written
        const QString &name = writing.name;
        appendJoined(_out, {literal(u"<"), name});
        _backgroundWritten = false;
        _backgroundSources.clear();
        QString loweredAttribute;
        // The style and background attributes, read below (the first of each name).
        const QString *styleValue = nullptr;
        const QString *backgroundValue = nullptr;
        for (const HtmlAttribute &attribute : node->attributes()) {
            if (!styleValue && attribute.name == literal(u"style"))
                styleValue = &attribute.value;
            else if (!backgroundValue && attribute.name == literal(u"background"))
                backgroundValue = &attribute.value;
            const QString &attributeName = loweredName(attribute.name, loweredAttribute);
            if (!isKeptAttribute(attributeName))
                continue;
            // Spans as HTML clamps them (a table lays out every column of a span in every row).
            if (attributeName == u"rowspan" && !_prepared.rowSpans.empty()) {
                if (const auto bounded = _prepared.rowSpans.find(node); bounded != _prepared.rowSpans.end()) {
                    appendAttribute(_out, attributeName, QString::number(bounded->second));
                    continue;
                }
            }
            if (attributeName == u"colspan" || attributeName == u"rowspan") {
                const bool columns = attributeName == u"colspan";
                const int max = columns ? MailLayoutBounds::kMaxColSpan : MailLayoutBounds::kMaxRowSpan;
                std::optional<int> written = MailLayoutBounds::clampedSpan(attribute.value, max);
                // A table too wide has its spans divided (see prepare()).
                if (columns && !_prepared.spanDivisors.empty()) {
                    if (const auto found = _prepared.spanDivisors.find(tableOfCell(node)); found != _prepared.spanDivisors.end())
                        written = std::max(1, MailLayoutBounds::spanOf(attribute.value, max) / found->second);
                }
                if (written) {
                    appendAttribute(_out, attributeName, QString::number(*written));
                    continue;
                }
            }
            appendAttribute(_out, attributeName, attribute.value);
        }
        const CustomStyle &custom = customStyle(tagFacts);
        // The style attribute as written for the last element of the same style and look, when
        // reading that style wrote nothing else (no background).
        const bool styleKnown = styleValue && !styleValue->isEmpty() && _lastStyle.custom == &custom
                                && *styleValue == _lastStyle.source;
        _styleLoadsBackground = false;
        QString style = styleKnown ? QString() : filteredStyle(styleValue, tagFacts);
        if (tagFacts.name == TagFacts::Name::A)
            writeLinkTarget(node);
        if (backgroundValue)
            background(*backgroundValue, tagFacts);
        if (!_backgroundSources.empty()) {
            Deferred &place = defer(Deferred::Kind::Background);
            place.tag = tag;
            place.sources = std::move(_backgroundSources);
            _backgroundSources.clear();
        }
        if (styleKnown) {
            _out += _lastStyle.attribute;
        } else {
            const qsizetype attributeAt = _out.size();
            if (style.isEmpty()) {
                _out += custom.attribute;  // ` style="…"` as appendAttribute writes it, or nothing
            } else {
                if (!custom.declarations.isEmpty()) {
                    style += u';';
                    style += custom.declarations;
                }
                appendAttribute(_out, u"style", style);
            }
            if (styleValue && !styleValue->isEmpty() && !_styleLoadsBackground) {
                _lastStyle.source = *styleValue;
                _lastStyle.custom = &custom;
                _lastStyle.attribute = QStringView(_out).sliced(attributeAt).toString();
            }
        }
        _out += u'>';
        _nesting.tag(name, false);
        if (writing.nameIsVoid)
            return false;
        closing.name = name;
        if (!closing.flexShare.isEmpty()) {
            openRowTable(true, rowBackgroundOf(node, true));
            closing.ends |= Closing::EndInnerRow;
        }
        return true;
    }

    // The start of a row table: borderless, no spacing, marked (kLayoutRowMarker); a flex row
    // spans its container.
    // `background`: the colour the table is filled with (empty: none).
    void openRowTable(bool fullWidth, const QString &background)
    {
        _out += fullWidth ? QLatin1StringView("<table width=\"100%\"") : QLatin1StringView("<table");
        _out += QLatin1StringView(" cellspacing=\"0\" cellpadding=\"0\" border=\"0\" bordercolor=\"");
        _out += QLatin1StringView(kLayoutRowMarker);
        _out += u'"';
        if (!background.isEmpty())
            appendAttribute(_out, u"bgcolor", background);
        _out += QLatin1StringView("><tr>");
        _nesting.tag(u"table", false);
        _nesting.tag(u"tr", false);
    }

    // The background colour of the element a row table is written in (`own`: the element holds
    // the table itself, a flex container), so that the table carries it: the view paints a
    // block's background only behind the block's own lines, so a container whose children are
    // laid out as a row would show a thin bar of its colour over the row, its text below it on
    // the page's colour. Table cells paint theirs behind what they hold already.
    static QString rowBackgroundOf(const HtmlNode *container, bool own)
    {
        if (!container || !container->isElement())
            return {};
        if (!own && (container->is(u"td") || container->is(u"th")))
            return {};
        QString colour;
        const QString style = container->attribute(u"style");
        if (style.contains(u"background", Qt::CaseInsensitive)) {
            for (const CssDeclaration &declaration : readCssDeclarations(style)) {
                if (declaration.name == u"background-color") {
                    colour = declaration.value;
                } else if (declaration.name == u"background") {
                    // The shorthand's colour: the first of its words that names one.
                    colour.clear();
                    for (QStringView word : QStringView(declaration.value).split(u' ', Qt::SkipEmptyParts)) {
                        if (!word.contains(u'(') && QColor::isValidColor(word)) {
                            colour = word.toString();
                            break;
                        }
                    }
                }
            }
        }
        if (colour.isEmpty())
            colour = container->attribute(u"bgcolor");
        colour = colour.trimmed();
        if (colour.isEmpty() || colour.compare(u"transparent", Qt::CaseInsensitive) == 0 || !QColor::isValidColor(colour))
            return {};
        const QColor parsed = QColor::fromString(colour);
        return parsed.alpha() == 0 ? QString() : parsed.name(QColor::HexRgb);
    }

    // A cell of a flex row; every kMaxLayoutRowCells cells the row goes on in a new one.
    void openFlexCell(const HtmlNode *node, const QString &share)
    {
        if (startsRow(node, true)) {
            endRowTable();
            openRowTable(true, rowBackgroundOf(node->parent(), true));
        }
        _out += QLatin1StringView("<td valign=\"middle\" width=\"");
        _out += share;
        _out += QLatin1StringView("\">");
        _nesting.tag(u"td", false);
    }

    // The declarations the view's look adds to an element's style, and the style attribute they
    // make alone.
    struct CustomStyle {
        QString declarations;
        QString attribute;

        explicit CustomStyle(const QString &text = {}) : declarations(text)
        {
            if (!text.isEmpty())
                appendAttribute(attribute, u"style", text);
        }
    };

    const CustomStyle &customStyle(const TagFacts &tag) const
    {
        static const CustomStyle none;
        static const CustomStyle paragraph(QStringLiteral("margin:0"));
        static const CustomStyle heading(QStringLiteral("font-size:18px;font-weight:700"));
        static const CustomStyle table(QStringLiteral("border-collapse:collapse"));
        switch (tag.name) {
        case TagFacts::Name::A:
            return _linkStyle;
        case TagFacts::Name::P:
            return paragraph;
        case TagFacts::Name::Heading:
            return heading;
        case TagFacts::Name::Table:
            return table;
        default:
            return none;
        }
    }

    // The element's own style without anything that loads or runs; a background image becomes a
    // background attribute with a resource key where the view supports one.
    // A font size in pixels or points past kMaxFontPixels is written as that: Qt lays text of a
    // size of thousands of pixels out a glyph a line, each at a cost of its own (14 KB of text in
    // a span of font-size:9999px held the view for minutes).
    // (None: the value is written as it stands.)
    static std::optional<QString> boundedFontSize(QStringView value)
    {
        // A number of at most two digits before any point is below the bound in either unit:
        // nothing to match (most sizes are written so).
        qsizetype digit = 0;
        while (digit < value.size() && value.at(digit).isSpace())
            ++digit;
        qsizetype digits = 0;
        while (digit + digits < value.size() && value.at(digit + digits) >= u'0' && value.at(digit + digits) <= u'9')
            ++digits;
        static_assert(100 * 4.0 / 3.0 <= MailLayoutBounds::kMaxFontPixels);
        if (digits <= 2)
            return std::nullopt;
        static const QRegularExpression absolute(QStringLiteral("^\\s*(\\d+(?:\\.\\d*)?)\\s*(px|pt)\\s*(!\\s*important)?\\s*$"),
                                                 QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = absolute.match(value.toString());
        if (!match.hasMatch())
            return std::nullopt;
        const double size = match.capturedView(1).toDouble() * (match.capturedView(2).compare(u"pt", Qt::CaseInsensitive) == 0 ? 4.0 / 3.0 : 1.0);
        if (size <= MailLayoutBounds::kMaxFontPixels)
            return std::nullopt;
        return QStringLiteral("%1px").arg(MailLayoutBounds::kMaxFontPixels) + (match.capturedView(3).isEmpty() ? QString() : QStringLiteral(" !important"));
    }

    // `styleValue`: the element's style attribute (none: it has none).
    // The declarations as parseCssDeclarations gives them (split at every ";", names lowered, of
    // one name only the last, in the order of the last ones), read in place: a style is written
    // for nearly every element, and most keep every declaration as written.
    QString filteredStyle(const QString *styleValue, const TagFacts &tag)
    {
        QString kept;
        if (!styleValue || styleValue->isEmpty())
            return kept;
        const QStringView style(*styleValue);
        std::vector<StylePiece> &pieces = _stylePieces;
        pieces.clear();
        forEachStylePiece(style, [&](QStringView name, QStringView value) {
            StylePiece &added = pieces.emplace_back();
            added.name = name;
            added.value = value;
        });
        // Names lowered as QString::toLower does (those of lower-case ASCII, nearly all, stay
        // views of the style); only then are views taken into the lowered copies.
        for (StylePiece &piece : pieces) {
            const bool lower = std::all_of(piece.name.begin(), piece.name.end(), [](QChar c) {
                return c.unicode() < 0x80 && !(c >= u'A' && c <= u'Z');
            });
            if (!lower)
                piece.lowered = piece.name.toString().toLower();
        }
        for (StylePiece &piece : pieces) {
            if (!piece.lowered.isNull())
                piece.name = piece.lowered;
        }
        for (size_t k = 0; k < pieces.size(); ++k) {
            const bool overridden = std::any_of(pieces.begin() + qsizetype(k) + 1, pieces.end(),
                                                [&](const StylePiece &later) { return later.name == pieces[k].name; });
            if (overridden)
                continue;
            QStringView name = pieces[k].name;
            QStringView value = pieces[k].value;
            // What is checked is what the view reads: escapes decoded first, and a declaration
            // whose name is not a property name (e.g. "url(javascript" before a colon) dropped.
            std::optional<std::pair<QString, QString>> decoded;
            if (name.contains(u'\\') || value.contains(u'\\')) {
                decoded = decodedDeclaration(name.toString(), value.toString());
                if (!decoded)
                    continue;
                name = decoded->first;
                value = decoded->second;
            }
            if (!isPlainPropertyName(name))
                continue;
            if ((name == u"background" || name == u"background-image") && value.contains(u"url(", Qt::CaseInsensitive)) {
                _styleLoadsBackground = true;
                if (const std::optional<QString> url = firstCssUrl(value.toString()))
                    background(*url, tag);
                continue;
            }
            if (isActiveCss(name, value) || containsAnyOf(value, u"<>\""))
                continue;
            std::optional<QString> bounded;
            if (name == u"font-size" && (bounded = boundedFontSize(value)))
                value = *bounded;
            if (kept.isNull())
                kept.reserve(style.size() + 40);  // room for the view's own declarations too
            else
                kept += u';';
            kept += name;
            kept += u':';
            kept += value;
        }
        return kept;
    }

    // At most one background per element: the first source that yields a key.
    void background(const QString &source, const TagFacts &tag)
    {
        if (!(tag.name == TagFacts::Name::Table || tag.name == TagFacts::Name::Cell) || _backgroundWritten)
            return;
        if (_part) {
            _backgroundSources.push_back(sourceFacts(source));
            return;
        }
        background(sourceFacts(source));
    }

    void background(const SourceFacts &source)
    {
        if (_backgroundWritten)
            return;
        const std::optional<QString> key = sourceKey(source, -1, -1, std::nullopt, /*tileWhenBlocked=*/false);
        if (key) {
            appendAttribute(_out, u"background", *key);
            _backgroundWritten = true;
        }
    }

    void writeLinkTarget(const HtmlNode *anchor)
    {
        if (!anchor->hasAttribute(u"href"))
            return;
        LinkFacts facts;
        bool holdsImage = false;
        anchor->forEachDescendant([&](HtmlNode *inner) {
            if (inner->is(u"img")) {
                holdsImage = true;
                facts.imageUrls.append(resolvedSource(inner->attribute(u"src")));
            }
            return true;
        });
        facts.target = linkTarget(anchor->attribute(u"href"));
        if (_part && holdsImage)
            defer(Deferred::Kind::LinkTarget).link = std::move(facts);
        else
            writeLinkTarget(facts);
    }

    // A link holding a blocked image gives its tap to the image until the image is shown.
    void writeLinkTarget(const LinkFacts &facts)
    {
        for (const std::optional<QString> &url : facts.imageUrls) {
            if (url && isBlocked(*url))
                return;
        }
        if (facts.target)
            appendAttribute(_out, u"href", *facts.target);
    }

    // What a link keeps: http, https, mailto and tel addresses (resolved); in-page references
    // nothing; anything else only the name of its scheme, for the view's refusal message.
    std::optional<QString> linkTarget(const QString &href)
    {
        // Plain web addresses (most links) are cheaper to check again than to keep.
        if (std::optional<QString> plain = plainWebUrl(href.trimmed()))
            return plain;
        auto found = _linkTargets.constFind(href);
        if (found == _linkTargets.constEnd())
            found = _linkTargets.insert(href, computeLinkTarget(href));
        return *found;
    }

    std::optional<QString> computeLinkTarget(const QString &href) const
    {
        const QString trimmed = href.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            return std::nullopt;
        QUrl url(trimmed);
        if (!url.isValid())
            return std::nullopt;  // keeps its text; a tap does nothing
        if (url.scheme().isEmpty() && _base.isValid())
            url = _base.resolved(url);
        const QString scheme = url.scheme().toLower();
        if (isNavigableScheme(scheme) && (scheme == u"mailto" || scheme == u"tel" || !url.host().isEmpty()))
            return url.toString(QUrl::FullyEncoded);
        static const QRegularExpression schemeForm(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
        const QString shown = schemeForm.match(scheme).hasMatch() ? scheme : QString();
        return QString::fromUtf16(kBlockedLinkScheme) + u':' + shown;
    }

    bool hasNavigableLinkAncestor(const HtmlNode *node)
    {
        for (const HtmlNode *up = node->parent(); up; up = up->parent()) {
            if (up->is(u"a") && up->hasAttribute(u"href")) {
                const std::optional<QString> target = linkTarget(up->attribute(u"href"));
                return target && !target->startsWith(QString::fromUtf16(kBlockedLinkScheme));
            }
        }
        return false;
    }

    ImageFacts imageFacts(const HtmlNode *img)
    {
        ImageFacts facts;
        facts.width = pixelAttribute(img->attribute(u"width"));
        facts.height = pixelAttribute(img->attribute(u"height"));
        for (const char16_t *name : {u"alt", u"title"}) {
            const QString value = img->attribute(QStringView(name)).trimmed();
            if (!facts.label && !value.isEmpty())
                facts.label = value;
        }
        facts.source = sourceFacts(img->attribute(u"src"));
        facts.underNavigableLink = hasNavigableLinkAncestor(img);
        return facts;
    }

    void writeImage(const ImageFacts &facts)
    {
        const std::optional<int> &width = facts.width;
        const std::optional<int> &height = facts.height;
        const std::optional<QString> &label = facts.label;
        const std::optional<QString> key =
            sourceKey(facts.source, width.value_or(-1), height.value_or(-1), label, true);
        if (!key)
            return;
        const MailBodyResource &resource = _result.resources[*key];
        QString tag = QStringLiteral("<img src=\"") + *key + u'"';
        const MailBodyResource::Kind kind = resource.kind;
        const QString tileUrl = resource.url;
        int shownWidth = width.value_or(-1);
        int shownHeight = height.value_or(-1);
        if (resource.kind == MailBodyResource::Kind::Tile) {
            shownWidth = shownWidth > 0 ? shownWidth : 220;
            shownHeight = shownHeight > 0 ? qMax(24, shownHeight) : 64;
        }
        if (shownWidth > 0)
            tag += QStringLiteral(" width=\"%1\"").arg(shownWidth);
        if (shownHeight > 0)
            tag += QStringLiteral(" height=\"%1\"").arg(shownHeight);
        if (label)
            appendAttribute(tag, u"alt", *label);
        tag += u'>';
        const bool blocked = kind == MailBodyResource::Kind::Tile;
        if (!blocked && facts.underNavigableLink) {
            _out += tag;  // the image follows its link
            _nesting.tag(u"img", false);
            return;
        }
        const QString tapKey = QString::fromUtf16(kImageTapScheme) + u':' + QString::number(_result.imageTaps.size());
        _result.imageTaps.insert(tapKey, blocked ? tileUrl : facts.source.url.value_or(QString()));
        _out += QStringLiteral("<a href=\"") + tapKey + QStringLiteral("\">") + tag + QStringLiteral("</a>");
        _nesting.tag(u"a", false);
        _nesting.tag(u"img", false);
        _nesting.tag(u"a", true);
    }

    // The resolved http(s) address of an image source, once per source text.
    const std::optional<QString> &resolvedSource(const QString &source)
    {
        auto found = _resolved.constFind(source);
        if (found == _resolved.constEnd()) {
            std::optional<QString> text = plainWebUrl(source.trimmed());
            if (text) {
                if (const qsizetype hash = text->indexOf(u'#'); hash >= 0)
                    text->truncate(hash);
            } else if (const std::optional<QUrl> url = resolveWebUrl(source, _base)) {
                text = url->toString(QUrl::FullyEncoded);
            }
            found = _resolved.insert(source, text);
        }
        return *found;
    }

    // The host of a resolved address, lower case, once per address.
    const QString &hostOf(const QString &url)
    {
        auto found = _hosts.constFind(url);
        if (found == _hosts.constEnd()) {
            const std::optional<QUrl> parsed = resolveWebUrl(url, _base);
            found = _hosts.insert(url, parsed ? parsed->host().toLower() : QString());
        }
        return *found;
    }

    // The policy's answer for a resolved address, once per address (the policy does not change
    // while a body renders).
    bool isBlocked(const QString &url)
    {
        auto found = _blocked.constFind(url);
        if (found == _blocked.constEnd())
            found = _blocked.insert(url, _policy.isBlocked(url));
        return *found;
    }

    // An image source read without the policy: a checked data image, a content id, or a web
    // address resolved against the base (none for file:, UNC, relative without a base, …).
    SourceFacts sourceFacts(const QString &rawSource)
    {
        SourceFacts facts;
        const QString source = rawSource.trimmed();
        if (source.isEmpty())
            return facts;
        if (source.startsWith(u"data:", Qt::CaseInsensitive)) {
            if (std::optional<QByteArray> bytes = decodeMailDataImage(source)) {
                facts.kind = SourceFacts::Kind::Data;
                facts.bytes = std::move(*bytes);
            }
        } else if (source.startsWith(u"cid:", Qt::CaseInsensitive)) {
            facts.kind = SourceFacts::Kind::Cid;
            facts.cid = QUrl::fromPercentEncoding(source.mid(4).toUtf8()).trimmed();
        } else {
            facts.kind = SourceFacts::Kind::Web;
            facts.url = resolvedSource(source);
            if (facts.url)
                facts.host = hostOf(*facts.url);
        }
        return facts;
    }

    // The resource key for an image source, or none when nothing is to be shown in its place.
    std::optional<QString> sourceKey(const SourceFacts &source, int width, int height,
                                     const std::optional<QString> &label, bool tileWhenBlocked)
    {
        MailBodyResource resource;
        QString identity;
        switch (source.kind) {
        case SourceFacts::Kind::None:
            return std::nullopt;
        case SourceFacts::Kind::Data:
            resource.kind = MailBodyResource::Kind::Inline;
            resource.bytes = source.bytes;
            identity = QStringLiteral("data:") + QString::number(qHash(source.bytes)) + u':'
                       + QString::number(source.bytes.size());
            break;
        case SourceFacts::Kind::Cid:
            resource.kind = MailBodyResource::Kind::Cid;
            resource.url = source.cid;
            identity = QStringLiteral("cid:") + resource.url;
            break;
        case SourceFacts::Kind::Web: {
            if (!source.url)
                return std::nullopt;  // file:, UNC, relative without a base, other schemes: never
            const QString &url = *source.url;
            if (isBlocked(url)) {
                if (!tileWhenBlocked || (width >= 0 && height >= 0 && width <= 2 && height <= 2))
                    return std::nullopt;
                resource.kind = MailBodyResource::Kind::Tile;
                resource.url = url;
                resource.label = label.value_or(QString());
                identity = QStringLiteral("tile:") + url + u'\n' + resource.label;
                if (const auto found = _keys.constFind(identity); found != _keys.constEnd())
                    return *found;
                resource.host = source.host;  // what the policy's hostOf gives
            } else {
                const QString load = _policy.loadUrl(url);
                const QString scheme = QUrl(load).scheme().toLower();
                resource.kind = scheme == u"http" || scheme == u"https" ? MailBodyResource::Kind::Remote
                                                                          : MailBodyResource::Kind::Broken;
                resource.url = resource.kind == MailBodyResource::Kind::Remote ? load : QString();
                resource.host = source.host;  // the image's own server, also when it is proxied
                identity = QStringLiteral("remote:") + load;
            }
            break;
        }
        }
        resource.width = width;
        resource.height = height;
        auto found = _keys.constFind(identity);
        if (found != _keys.constEnd())
            return *found;
        const QString key = QString::fromUtf16(kResourceScheme) + u':' + QString::number(_result.resources.size());
        _keys.insert(identity, key);
        _result.resources.insert(key, resource);
        return key;
    }

    const PreparedMailBody &_prepared;
    const ExternalResourcePolicy &_policy;
    const MailBodyRenderOptions &_options;
    RenderedPart *_part;
    QUrl _base;
    const MailLayoutFacts *_facts;  // read when the body was prepared
    // How deep the blocks written nest (recorded in a part, for the thread that joins it).
    MailLayoutBounds::BlockNestingCounter _nesting;
    CustomStyle _linkStyle;
    QString _out;
    qsizetype _stopAt = -1;  // runStart: the length after which the walk ends; -1: none
    bool _stopped = false;
    // A declaration of the style being written (see filteredStyle), kept between elements so
    // that the list is not allocated again for each.
    struct StylePiece {
        QStringView name;   // lowered (a view of `lowered` when lowering changed it)
        QStringView value;
        QString lowered;
    };
    std::vector<StylePiece> _stylePieces;
    // The style attribute last written: its value as the mail gives it, the look added to it,
    // and what was written for them (see enter()).
    struct WrittenStyle {
        QString source;
        const CustomStyle *custom = nullptr;
        QString attribute;
    };
    WrittenStyle _lastStyle;
    bool _styleLoadsBackground = false;  // the style being read names a background image
    bool _backgroundWritten = false;  // for the element being written
    std::vector<SourceFacts> _backgroundSources;  // a part's: for the element being written
    RenderedMailBody _result;
    QHash<QString, QString> _keys;
    QHash<QString, std::optional<QString>> _linkTargets;  // by raw href
    QHash<QString, std::optional<QString>> _resolved;     // by raw image source
    QHash<QString, bool> _blocked;                        // by resolved address
    QHash<QString, QString> _hosts;                       // by resolved address
};

QString escapeForBody(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'&', QStringLiteral("&amp;"));
    escaped.replace(u'<', QStringLiteral("&lt;"));
    escaped.replace(u'>', QStringLiteral("&gt;"));
    return escaped;
}

} // namespace

bool isNavigableScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"tel";
}

std::optional<QByteArray> decodeMailDataImage(const QString &address)
{
    static const QRegularExpression form(QStringLiteral("^data:image/(png|jpeg|jpg|gif|webp|bmp);base64,"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(address);
    if (!match.hasMatch())
        return std::nullopt;
    const qsizetype encodedLength = address.size() - match.capturedEnd();
    if (encodedLength > kMaxInlineImageBytes / 3 * 4 + 1024)
        return std::nullopt;
    QByteArray encoded = QStringView(address).mid(match.capturedEnd()).toLatin1();
    encoded = encoded.simplified().replace(' ', QByteArray());
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > kMaxInlineImageBytes)
        return std::nullopt;
    const QByteArray &bytes = decoded.decoded;
    const QString kind = match.captured(1).toLower();
    bool ok = false;
    if (kind == u"png")
        ok = bytes.startsWith("\x89PNG\r\n\x1a\n");
    else if (kind == u"jpeg" || kind == u"jpg")
        ok = bytes.startsWith("\xFF\xD8\xFF");
    else if (kind == u"gif")
        ok = bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
    else if (kind == u"webp")
        ok = bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
    else if (kind == u"bmp")
        ok = bytes.startsWith("BM");
    return ok ? std::optional<QByteArray>(bytes) : std::nullopt;
}

namespace {
// The start tag of a plain text's block without its closing quote and bracket.
QString plainTextStart()
{
    return QStringLiteral("<pre style=\"font-family: inherit; word-break: break-word; white-space: pre-wrap; margin: 0");
}
} // namespace

QString plainTextBodyHtml(const QString &text)
{
    if (text.trimmed().isEmpty())
        return {};
    return plainTextStart() + QStringLiteral("\">") + escapeForBody(text) + QStringLiteral("</pre>");
}

MailLayoutBounds::PlainTextBlockWriter plainTextBlockWriter(QString text)
{
    return MailLayoutBounds::PlainTextBlockWriter(
        std::move(text), plainTextStart() + QStringLiteral("\">"),
        plainTextStart() + QStringLiteral("; -qt-user-state: %1\">").arg(MailLayoutBounds::kContinuedLineState),
        QStringLiteral("</pre>"));
}

PlainTextBody plainTextBodyOf(const PreparedMailBody &prepared, const MailBodyRenderOptions &options)
{
    PlainTextBody body;
    // The view lays out all it is given, on the UI thread: of a fallback of tens of megabytes
    // only the start is written (the cut copies no more than it keeps).
    const qsizetype shown = std::min(prepared.shownChars, kMaxPlainBodyChars);
    const bool cut = prepared.tooLarge && prepared.plainText.size() > shown;
    body.text = cut ? prepared.plainText.left(shown) : prepared.plainText;
    if (cut && body.text.back().isHighSurrogate())
        body.text.chop(1);
    // The too-large forms' graphemes are bounded once cut, in one way for both (only what is
    // shown is read); the formatted plain text was bounded when it was prepared.
    if (prepared.tooLarge)
        body.text = TextBounds::boundGraphemes(body.text);
    const QString muted = QStringLiteral("<p style=\"color:%1\">%2</p>");
    if (prepared.tooLarge) {
        body.notices = muted.arg(options.mutedColor.name(QColor::HexRgb),
                                 options.chinese ? QStringLiteral("邮件过大，仅显示纯文本")
                                                 : QStringLiteral("This message is too large to show formatted"));
    }
    if (cut)
        body.notices += onlyStartShownNotice(shown, options);
    return body;
}

QString onlyStartShownNotice(qsizetype chars, const MailBodyRenderOptions &options)
{
    return QStringLiteral("<p style=\"color:%1\">%2</p>")
        .arg(options.mutedColor.name(QColor::HexRgb),
             options.chinese ? QStringLiteral("只显示前 %1 个字符").arg(chars)
                             : QStringLiteral("Only the first %1 characters are shown").arg(chars));
}

namespace {
// The row spans the renderer writes where they differ from the mail's: a span is cut at the end
// of its row group, as HTML cuts it, and once the body's cells span kMaxSpannedRows rows beyond
// their own in all, further cells are written without a span. Qt's table layout grows with the
// cube of overlapping spans (a staircase of 200 rows, each starting a span to the table's end,
// held the window 9 s; 5 KB of mail), where a browser's does not. Rows also go on under spans
// (one cell's, or overlapping ones') for at most kMaxRowsUnderSpans rows: a span that would carry
// them further ends there. The view's pieces are cut only between rows no span crosses, so a
// table of 400 rows beside one cell would otherwise be laid out whole before the first paint.
std::unordered_map<const HtmlNode *, int> boundedRowSpans(const HtmlNode *root)
{
    std::unordered_map<const HtmlNode *, int> written;
    std::unordered_map<const HtmlNode *, std::pair<int, int>> rowPlaces;  // row -> index, rows in its group
    // Row group -> the row its spans started going on at, and the row they reach (exclusive).
    std::unordered_map<const HtmlNode *, std::pair<int, int>> underSpans;
    qsizetype spanned = 0;
    root->forEachDescendant([&](HtmlNode *node) {
        if (!node->isElement())
            return false;
        if (!node->is(u"td") && !node->is(u"th"))
            return true;
        if (!node->hasAttribute(u"rowspan"))
            return true;
        const HtmlNode *row = node->parent();
        if (!row || !row->is(u"tr") || !row->parent())
            return true;
        auto place = rowPlaces.find(row);
        if (place == rowPlaces.end()) {
            int rows = 0;
            for (const HtmlNode *sibling = row->parent()->firstChild(); sibling; sibling = sibling->nextSibling()) {
                if (sibling->is(u"tr"))
                    rowPlaces[sibling].first = rows++;
            }
            for (const HtmlNode *sibling = row->parent()->firstChild(); sibling; sibling = sibling->nextSibling()) {
                if (sibling->is(u"tr"))
                    rowPlaces[sibling].second = rows;
            }
            place = rowPlaces.find(row);
        }
        const int asked = MailLayoutBounds::spanOf(node->attribute(u"rowspan"), MailLayoutBounds::kMaxRowSpan);
        const int index = place->second.first;
        int span = std::min(asked, std::max(1, place->second.second - index));
        if (span > 1 && spanned + (span - 1) > MailLayoutBounds::kMaxSpannedRows)
            span = 1;
        if (span > 1) {
            auto &[from, reach] = underSpans.try_emplace(row->parent(), 0, 0).first->second;
            if (index >= reach)
                from = index;
            span = std::min(span, from + MailLayoutBounds::kMaxRowsUnderSpans - index);
            span = std::max(span, 1);
            reach = std::max(reach, index + span);
        }
        spanned += span - 1;
        if (span != asked)
            written[node] = span;
        return true;
    });
    return written;
}

std::optional<PreparedMailBody> prepare(const QString &html, const QString &baseUrl, const HtmlParseBudget &budget,
                                        bool fallBackPastBudget);
} // namespace

PreparedMailBody prepareMailBody(const QString &html, const QString &baseUrl)
{
    return *prepare(html, baseUrl, kMailParseBudget, true);
}

std::optional<PreparedMailBody> preparePlainTextMailBody(const QString &text, const QString &baseUrl)
{
    PreparedMailBody prepared;
    prepared.baseUrl = baseUrl;
    const QString substituted = TextBounds::boundGraphemes(UrlUtils::substituteDomainToken(text, baseUrl));
    // One look at every character: blank or not, what escaping adds, and whether the line ends
    // or NULs need the reading HTML gives them.
    bool blank = true;
    bool rewrite = false;
    qsizetype escapedChars = 0;
    for (const QChar c : substituted) {
        const char16_t u = c.unicode();
        if (u > u' ') {
            blank = blank && c.isSpace();
            if (u == u'&' || u == u'<' || u == u'>')
                escapedChars += u == u'&' ? 4 : 3;
        } else if (u == u'\r' || u == 0) {
            rewrite = true;
        }
    }
    if (blank)
        return prepared;
    if (substituted.size() + escapedChars + plainTextStart().size() + 8 > kMaxFormattedHtmlChars)
        return std::nullopt;
    prepared.form = PreparedMailBody::Form::PlainText;
    prepared.plainText = substituted;
    if (rewrite) {
        // As HTML reads text: a CR LF pair or a lone CR ends a line, a NUL is dropped.
        prepared.plainText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        prepared.plainText.replace(u'\r', u'\n');
        prepared.plainText.remove(QChar(0));
    }
    return prepared;
}

namespace {
// The text the too-large form of HTML gives a plain text (HtmlDepthGuard::plainText of its "pre"
// form): its lines (ended by LF, CR or CR LF) trimmed, blank ones dropped, joined by LF; no more
// than `limit` characters of it, read only as far as they need.
QString fallbackLinesOf(QStringView text, qsizetype limit)
{
    QString out;
    out.reserve(std::min(text.size(), limit));
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at < end && out.size() < limit) {
        const char16_t *stop = at;
        while (stop < end && *stop != u'\n' && *stop != u'\r')
            ++stop;
        const QStringView line = QStringView(at, stop).trimmed();
        if (!line.isEmpty()) {
            if (!out.isEmpty())
                out += u'\n';
            out += line.first(std::min(line.size(), limit - out.size()));
        }
        at = stop + 1;
    }
    out.truncate(limit);
    return out;
}
} // namespace

namespace {
PreparedMailBody tooLargeBody(PreparedMailBody prepared, const QString &text, const EmailBodyStyle &bodyStyle);
} // namespace

PreparedMailBody prepareTooLargeMailBody(const QString &html, const QString &baseUrl)
{
    PreparedMailBody prepared;
    prepared.baseUrl = baseUrl;
    const QString text = UrlUtils::substituteDomainToken(html, baseUrl);
    if (text.trimmed().isEmpty())
        return prepared;
    return tooLargeBody(std::move(prepared), text, readEmailBodyStyle(text));
}

PreparedMailBody failSafeMailBody(PreparedMailBody plainTextForm)
{
    PreparedMailBody prepared = std::move(plainTextForm);
    prepared.form = PreparedMailBody::Form::PlainText;
    prepared.tooLarge = true;
    prepared.document.reset();
    prepared.displays.clear();
    prepared.rowSpans.clear();
    prepared.scan = {};
    prepared.shownChars = kFailSafeShownChars;
    // Only what is shown, and one character more (which says the text goes on), is kept.
    prepared.plainText.truncate(kFailSafeShownChars + 1);
    return prepared;
}

PreparedMailBody prepareTooLargePlainTextMailBody(const QString &text, const QString &baseUrl)
{
    PreparedMailBody prepared;
    prepared.baseUrl = baseUrl;
    prepared.form = PreparedMailBody::Form::PlainText;
    prepared.tooLarge = true;
    prepared.plainText = fallbackLinesOf(UrlUtils::substituteDomainToken(text, baseUrl), kMaxPlainBodyChars + 1);
    return prepared;
}

std::optional<PreparedMailBody> prepareMailBodyWithin(const QString &html, const QString &baseUrl,
                                                      const HtmlParseBudget &budget)
{
    return prepare(html, baseUrl, budget, false);
}

namespace {

// Whether a style element is one a browser does not apply: inside a template (its content is
// inert) or a noscript element (raw text where scripts run). (A "style" read inside svg or math
// is an SVG or MathML element, which the parse does not name style: see html_parse_guard.h.)
bool isInertStyle(const HtmlNode *style)
{
    for (const HtmlNode *up = style->parent(); up; up = up->parent()) {
        if (up->is(u"template") || up->is(u"noscript"))
            return true;
    }
    return false;
}

bool hasInertStyle(const QList<HtmlNode *> &elements)
{
    return std::any_of(elements.begin(), elements.end(),
                       [](const HtmlNode *element) { return element->is(u"style") && isInertStyle(element); });
}

// The text of the style elements a browser applies, joined, with the range of each.
std::pair<QString, QList<std::pair<qsizetype, qsizetype>>> appliedStyleText(const QList<HtmlNode *> &elements)
{
    std::pair<QString, QList<std::pair<qsizetype, qsizetype>>> sheet;
    for (const HtmlNode *element : elements) {
        if (!element->is(u"style") || isInertStyle(element))
            continue;
        const qsizetype start = sheet.first.size();
        sheet.first += element->textContent();
        sheet.second.append({start, sheet.first.size()});
        sheet.first += u'\n';
    }
    return sheet;
}

// A body over one of the limits: its text without markup, under the too-large notice.
PreparedMailBody tooLargeBody(PreparedMailBody prepared, const QString &text, const EmailBodyStyle &bodyStyle)
{
    prepared.bodyStyle = bodyStyle;
    prepared.form = PreparedMailBody::Form::PlainText;
    prepared.tooLarge = true;
    prepared.document.reset();
    prepared.displays.clear();
    prepared.rowSpans.clear();
    prepared.flatTables.clear();
    prepared.scan = {};
    prepared.plainText = HtmlDepthGuard::plainText(text);
    return prepared;
}

// What the view's layout of a body would hold, counted in one walk before anything is written:
// the cells of its tables as Qt allots them (every table's rows by its widest row, spans clamped
// as the renderer writes them, and one for each element the display emulation puts in a cell),
// the tables it nests (declared ones and the emulation's rows, each at its depth, per stretch of
// kNestedTableWindow characters of text) and what their cells hold at each depth, the emulated
// cells of a declared width, and the columns of each table.
struct LayoutMeasure {
    using ByDepth = std::array<qsizetype, MailLayoutBounds::kMaxLayoutTableDepth + 1>;
    // What one stretch of text holds at each depth (1: the top level): the tables that begin in
    // it; the cells Qt gives their rows (their grid); the parts of those tables (sections, rows,
    // cells), written as blocks where the table is; and the text and lines of their cells (in
    // the innermost table), tables past the depth bound being lines too.
    struct Stretch {
        ByDepth tables{};
        ByDepth grid{};
        ByDepth parts{};
        ByDepth characters{};
        ByDepth lines{};
        // What the stretch lays out inside emulated cells of a fixed declared width, weighed as
        // in contentWork at the depth it is found, and once more for each such cell around it.
        qsizetype fitted = 0;
    };
    qsizetype cells = 0;
    qsizetype fixedCells = 0;
    std::vector<Stretch> stretches;
    std::unordered_map<const HtmlNode *, qsizetype> columns;  // tables: the columns of the widest row
};

// Also reads, into `facts`, what the emulation makes of each element and where the rows of its
// runs of inline blocks and of its flex containers go on in a new row, as the renderer writes
// them.
LayoutMeasure measureLayout(const HtmlNode *root, const std::unordered_map<const HtmlNode *, MailDisplay> &displays,
                            MailLayoutFacts &emulation)
{
    using namespace MailLayoutBounds;
    LayoutMeasure measure;
    std::unordered_map<const HtmlNode *, qsizetype> rows;
    // Tables written as tables (counted at a depth): the stretch and depth they begin at, and
    // the emulated cells of a fixed width around them.
    struct Placed {
        size_t stretch;
        int depth;
        int fixed;
    };
    std::unordered_map<const HtmlNode *, Placed> placed;
    qsizetype text = 0;  // characters of text before the node
    auto stretchAt = [&]() -> LayoutMeasure::Stretch & {
        const auto stretch = size_t(text / kNestedTableWindow);
        if (measure.stretches.size() <= stretch)
            measure.stretches.resize(stretch + 1);
        return measure.stretches[stretch];
    };
    // What the current row of a run of inline blocks holds (the outermost run's, opened among the
    // siblings at `runRowLevel`, the size of `open` there): a line, a table, a part of one and
    // kTextPerTableLayout characters each a layout at 2^(d-1) for the depth d they are at.
    bool inRunRow = false;
    size_t runRowLevel = 0;
    qsizetype runRowWork = 0;
    const auto held = [&](int depth, qsizetype layouts) {
        if (inRunRow && depth > 0)
            runRowWork += layouts << (depth - 1);
    };
    auto countTable = [&](int depth, qsizetype count) {
        stretchAt().tables[size_t(depth)] += count;
        held(depth, count);
    };
    // An iterative walk; the depth counts tables as the renderer nests them (not past
    // kMaxLayoutTableDepth: deeper ones are plain blocks, `plain` of them open), `run` the
    // inline blocks in a row among the current siblings (a new row table every
    // kMaxLayoutRowCells).
    // The renderer's rows among the current siblings (its own, as it writes them: `cells`, the
    // inline blocks since the last text or other element written, which end a run; `items`, the
    // children written so far, for a flex container).
    struct SiblingRows {
        int cells = 0;
        int rowFrom = 0;  // of `cells`, the first in the current row
        int items = 0;
        const HtmlNode *flexRow = nullptr;  // the parent, when it is a flex container
        // One of the siblings is an emulated cell of a fixed declared width: fitting their row
        // to the width lays out what every cell of it holds again, not only that one's.
        bool fitted = false;
    };
    struct Open {
        int depth;
        qsizetype run;
        int plain;
        SiblingRows siblings;
        bool narrow;
        int fixed;
        int room;
        int rowCells;
    };
    std::vector<Open> open;
    int depth = 0;
    int plain = 0;
    // Inside a table cell of a narrow width, declared or its share of its row's (see `room`; Qt
    // widens it to the longest word at most): its text breaks at about every word, a line per
    // word in each of the table's passes.
    bool narrow = false;
    // The width the node's content is laid out in, as far as the tables around it tell (px): a
    // table or cell of a declared width has it, a cell of none its share of its row's (of
    // `rowCells` cells). A cell nested in rows of several cells that leave it no more than a
    // narrow width breaks its text as a narrow one does.
    int room = kLayoutViewWidth;
    int rowCells = 1;
    const auto widthIn = [](const HtmlNode *element, int around) -> std::optional<int> {
        const QString value = element->attribute(u"width").trimmed();
        qsizetype digits = 0;
        while (digits < value.size() && digits < 6 && value.at(digits).isDigit())
            ++digits;
        if (digits == 0 || digits >= 6)
            return std::nullopt;
        const int number = QStringView(value).left(digits).toInt();
        if (digits < value.size() && value.at(digits) == u'%')
            return int(qint64(around) * std::min(number, 100) / 100);
        return number;
    };
    // The emulated rows around the node that hold a cell of a fixed declared width (each cell of
    // such a row is laid out again when the row is fitted): fitMailLayoutRows lays the body out
    // again for each round that cuts such rows (one a nesting level), and Qt lays a table whose
    // cells stick out of it out once more.
    int fixed = 0;
    const auto fit = [&](qsizetype work) {
        if (fixed > 0 && depth > 0)
            stretchAt().fitted += (work << (depth - 1)) * fixed;
    };
    qsizetype run = 0;
    SiblingRows siblings;
    // A sibling the renderer writes (`cell`: as a cell of a run). Returns whether it starts
    // another row of its run before kMaxLayoutRowCells cells: the view's pieces are never cut
    // inside a row of cells beside each other, so a row is laid out whole to show any of it and
    // on every resize; once its cells hold more than kMaxRowContentWork layouts, the run goes
    // on in another row.
    const auto written = [&](const HtmlNode *node, bool cell) {
        if (siblings.flexRow) {
            const int index = siblings.items++;
            if (index > 0 && index % kMaxLayoutRowCells == 0)
                emulation.flexRowStarts.insert(node);
        }
        const bool thisRun = inRunRow && open.size() == runRowLevel;
        if (!cell) {
            siblings.cells = 0;
            siblings.rowFrom = 0;
            inRunRow = inRunRow && !thisRun;
            return false;
        }
        const int index = siblings.cells++;
        const bool heavy = thisRun && index > siblings.rowFrom && runRowWork > kMaxRowContentWork;
        const bool full = index - siblings.rowFrom == kMaxLayoutRowCells;
        if (index > 0 && (full || heavy)) {
            emulation.runRowStarts.insert(node);
            siblings.rowFrom = index;
        }
        if (index == siblings.rowFrom && (!inRunRow || thisRun)) {
            inRunRow = true;
            runRowLevel = open.size();
            runRowWork = 0;
        }
        return heavy && !full;
    };
    StyleLayoutMemo styles;
    const auto hasFixedCell = [&](const HtmlNode *parent) {
        for (const HtmlNode *child = parent->firstChild(); child; child = child->nextSibling()) {
            if (!child->isElement())
                continue;
            const LayoutFacts facts = layoutFactsOf(child, displays, styles);
            if (facts.role == LayoutFacts::Role::Cell && !facts.width.isEmpty() && !facts.width.endsWith(u'%'))
                return true;
        }
        return false;
    };
    siblings.fitted = hasFixedCell(root);
    const HtmlNode *node = root->firstChild();
    while (node) {
        // A run's row ends with its siblings.
        if (inRunRow && open.size() < runRowLevel)
            inRunRow = false;
        int inner = depth;
        int innerPlain = plain;
        bool innerNarrow = narrow;
        int innerFixed = fixed;
        int innerRoom = room;
        int innerRowCells = rowCells;
        qsizetype runAfter = run;
        bool descends = false;
        bool flexRow = false;
        if (node->isText()) {
            if (depth > 0 && narrow) {
                const qsizetype lines = (node->data().size() + kTextPerNarrowLine - 1) / kTextPerNarrowLine;
                stretchAt().lines[size_t(depth)] += lines;
                held(depth, lines);
            } else if (depth > 0) {
                stretchAt().characters[size_t(depth)] += node->data().size();
                held(depth, node->data().size() / kTextPerTableLayout);
            }
            fit(narrow ? (node->data().size() + kTextPerNarrowLine - 1) / kTextPerNarrowLine
                       : node->data().size() / kTextPerTableLayout);
            text += node->data().size();
            if (!isBlankText(node)) {
                runAfter = 0;
                written(node, false);
            }
        } else if (node->isElement()) {
            const LayoutFacts facts = layoutFactsOf(node, displays, styles);
            QString lowered;
            const QString &tag = loweredName(node->tagName(), lowered);
            bool splitRow = false;
            if (facts.role != LayoutFacts::Role::Hidden && node->elementNamespace() == HtmlNamespace::Html) {
                if (tagKindOf(tag) != TagKind::Dropped)
                    splitRow = written(node, facts.role == LayoutFacts::Role::Cell);
            }
            flexRow = facts.role == LayoutFacts::Role::FlexRow;
            if (facts.role != LayoutFacts::Role::Plain)
                emulation.elements.emplace(node, facts);
            if (facts.role != LayoutFacts::Role::Hidden) {
                descends = true;
                runAfter = 0;
                if (depth > 0 && (!facts.inlineKind || facts.role != LayoutFacts::Role::Plain)) {
                    // A line of its own in a cell: a block, a line break, an inline element made
                    // one; the parts of a table, blocks where the table is written as blocks.
                    const bool table = tag == QStringView(u"table");
                    if (!(table || isTablePart(tag)) || plain > 0 || (table && depth >= kMaxLayoutTableDepth)) {
                        ++stretchAt().lines[size_t(depth)];
                        held(depth, 1);
                    } else if (!table) {
                        ++stretchAt().parts[size_t(depth)];
                        held(depth, 1);
                    }
                    fit(1);
                }
                if (facts.role == LayoutFacts::Role::Cell) {
                    ++measure.cells;
                    measure.fixedCells += facts.width.isEmpty() ? 0 : 1;
                    if (siblings.fitted)
                        ++innerFixed;
                    if (depth < kMaxLayoutTableDepth) {
                        if (run % kMaxLayoutRowCells == 0 || splitRow)
                            countTable(depth + 1, 1);
                        inner = depth + 1;
                    }
                    runAfter = run + 1;
                } else if (facts.role == LayoutFacts::Role::FlexRow) {
                    qsizetype items = 0;
                    for (const HtmlNode *child = node->firstChild(); child; child = child->nextSibling())
                        items += child->isElement() || (child->isText() && !isBlankText(child)) ? 1 : 0;
                    measure.cells += items;
                    if (items > 0 && depth < kMaxLayoutTableDepth) {
                        countTable(depth + 1, (items + kMaxLayoutRowCells - 1) / kMaxLayoutRowCells);
                        inner = depth + 1;
                    }
                }
                if (node->is(u"table")) {
                    if (inner < kMaxLayoutTableDepth) {
                        countTable(inner + 1, 1);
                        ++inner;
                        placed.emplace(node, Placed{size_t(text / kNestedTableWindow), inner, innerFixed});
                        innerRoom = widthIn(node, room).value_or(room);
                    } else {
                        ++innerPlain;
                    }
                } else if ((node->is(u"td") || node->is(u"th")) && depth > 0 && plain == 0) {
                    innerRoom = widthIn(node, room).value_or(room / std::max(1, rowCells));
                    if (innerRoom <= kMaxNarrowCellWidth)
                        innerNarrow = true;
                } else if (node->is(u"tr")) {
                    if (const HtmlNode *table = tableOfRow(node)) {
                        qsizetype columns = 0;
                        innerRowCells = 0;
                        for (const HtmlNode *cell = node->firstChild(); cell; cell = cell->nextSibling()) {
                            if (cell->is(u"td") || cell->is(u"th")) {
                                columns += spanOf(cell->attribute(u"colspan"), kMaxColSpan);
                                ++innerRowCells;
                            }
                        }
                        ++rows[table];
                        qsizetype &widest = measure.columns[table];
                        widest = std::max(widest, columns);
                    }
                }
            }
        }
        if (descends && node->firstChild()) {
            open.push_back({depth, runAfter, plain, siblings, narrow, fixed, room, rowCells});
            depth = inner;
            plain = innerPlain;
            narrow = innerNarrow;
            fixed = innerFixed;
            room = innerRoom;
            rowCells = innerRowCells;
            run = 0;
            siblings = SiblingRows();
            siblings.flexRow = flexRow ? node : nullptr;
            siblings.fitted = hasFixedCell(node);
            node = node->firstChild();
            continue;
        }
        run = runAfter;
        while (!node->nextSibling() && !open.empty()) {
            if (siblings.flexRow)
                emulation.elements[siblings.flexRow].flexItems = siblings.items;
            node = node->parent();
            depth = open.back().depth;
            run = open.back().run;
            plain = open.back().plain;
            narrow = open.back().narrow;
            fixed = open.back().fixed;
            room = open.back().room;
            rowCells = open.back().rowCells;
            siblings = open.back().siblings;
            open.pop_back();
        }
        node = node->nextSibling();
    }
    for (const auto &[table, count] : rows) {
        const qsizetype grid = count * measure.columns[table];
        measure.cells += grid;
        if (const auto found = placed.find(table); found != placed.end()) {
            LayoutMeasure::Stretch &stretch = measure.stretches[found->second.stretch];
            stretch.grid[size_t(found->second.depth)] += grid;
            stretch.fitted += (grid << (found->second.depth - 1)) * found->second.fixed;
        }
    }
    return measure;
}

// Tables with a row of several cells whose text holds more than kMaxRowRunChars characters in
// runs too long to break (a word of 20,000 letters a cell): Qt widens each cell to its longest
// run's width at least and lays the whole row out again, several times over for a row far wider
// than the view, on every resize; the cutter never cuts inside a row of cells beside each other.
// A row's text counts for the rows around it too.
std::unordered_set<const HtmlNode *> tablesOfLongRunRows(const HtmlNode *root)
{
    using namespace MailLayoutBounds;
    std::unordered_set<const HtmlNode *> tables;
    struct OpenRow {
        const HtmlNode *row;
        qsizetype runChars;
    };
    std::vector<OpenRow> rows;
    std::vector<const HtmlNode *> path;  // the elements open, for where a row ends
    const HtmlNode *node = root->firstChild();
    const auto closeRow = [&](const HtmlNode *element) {
        if (rows.empty() || rows.back().row != element)
            return;
        const OpenRow row = rows.back();
        rows.pop_back();
        if (row.runChars > kMaxRowRunChars) {
            if (const HtmlNode *table = tableOfRow(row.row))
                tables.insert(table);
        }
        if (!rows.empty())
            rows.back().runChars += row.runChars;
    };
    while (node) {
        if (node->isText()) {
            if (!rows.empty())
                rows.back().runChars += longRunCharacters(node->data());
        } else if (node->isElement() && node->is(u"tr")) {
            int cells = 0;
            for (const HtmlNode *cell = node->firstChild(); cell && cells < 2; cell = cell->nextSibling())
                cells += cell->is(u"td") || cell->is(u"th") ? 1 : 0;
            if (cells >= 2)
                rows.push_back({node, 0});
        }
        if (node->isElement() && node->firstChild()) {
            path.push_back(node);
            node = node->firstChild();
            continue;
        }
        while (!node->nextSibling() && !path.empty()) {
            node = path.back();
            path.pop_back();
            closeRow(node);
        }
        node = node->nextSibling();
    }
    return tables;
}

// The depth to which a body's tables are written as tables: the deepest at which no stretch of
// text costs more than kMaxNestedTableWork layouts of tables (a table at depth d is laid out
// 2^(d-1) times) nor more than kMaxNestedContentWork of what their cells hold, the top level at
// least.
int layoutTableDepthOf(const LayoutMeasure &measure)
{
    using namespace MailLayoutBounds;
    const auto tableWork = [](const LayoutMeasure::Stretch &stretch, int kept) {
        qsizetype work = 0;
        for (int d = 1; d <= kept; ++d)
            work += stretch.tables[size_t(d)] << (d - 1);
        return work;
    };
    // What the cells hold is laid out with the innermost table kept around it: a line, a cell of
    // a table's grid, and kTextPerTableLayout characters of text each cost one such layout. What
    // lies deeper goes with the deepest table kept, the tables there and their parts written as
    // blocks, each a line.
    const auto contentWork = [](const LayoutMeasure::Stretch &stretch, int kept) {
        qsizetype work = 0;
        for (int d = 1; d <= kMaxLayoutTableDepth; ++d) {
            const auto at = size_t(d);
            qsizetype held = stretch.lines[at] + stretch.characters[at] / kTextPerTableLayout;
            held += d <= kept ? stretch.grid[at] : stretch.tables[at] + stretch.parts[at];
            work += held << (std::min(d, kept) - 1);
        }
        return work;
    };
    int depth = kMaxLayoutTableDepth;
    for (const LayoutMeasure::Stretch &stretch : measure.stretches) {
        while (depth > 1
               && (tableWork(stretch, depth) > kMaxNestedTableWork || contentWork(stretch, depth) > kMaxNestedContentWork))
            --depth;
    }
    return depth;
}

std::optional<PreparedMailBody> prepare(const QString &html, const QString &baseUrl, const HtmlParseBudget &budget,
                                        bool fallBackPastBudget)
{
    PreparedMailBody prepared;
    prepared.baseUrl = baseUrl;
    const QString text = UrlUtils::substituteDomainToken(html, baseUrl);
    if (text.trimmed().isEmpty())
        return prepared;
    if (text.size() > kMaxFormattedHtmlChars)
        return tooLargeBody(std::move(prepared), text, readEmailBodyStyle(text));
    // One pass over the text finds what the steps before the parse need: the nesting check, the
    // fragment without body and html tags, the body tags and the style blocks. Large bodies
    // read the rules of their style blocks on another thread while the fragment is parsed, and
    // look for hidden elements there while the resource scan runs here; both only read.
    const MailHtmlPrepass prepass = prepassMailHtml(text, HtmlDepthGuard::kMaxDepth);
    const EmailBodyStyle bodyStyle = readEmailBodyStyle(text, prepass.bodyTags);
    // Formatting is dropped here as for a body over the size limits: the reader is told.
    if (prepass.tooDeep)
        return tooLargeBody(std::move(prepared), text, bodyStyle);
    const bool concurrent = text.size() >= kAsyncPrepareChars;
    QFuture<EmailCss> cssReading;
    if (concurrent) {
        cssReading = QtConcurrent::run(workPool(),
            [text, blocks = prepass.styleBlocks] { return EmailCss::fromStyleBlocks(text, blocks); });
    }
    const QString &fragment = prepass.fragment;
    QList<HtmlNode *> parsedElements;
    std::shared_ptr<HtmlDocument> document = HtmlDocument::parseFragment(fragment, parsedElements, budget);
    if (document->overBudget() && !fallBackPastBudget)
        return std::nullopt;
    HtmlNode *root = document->root();
    const QList<HtmlNode *> elements = std::move(parsedElements);
    if (document->overBudget() || elements.size() > kMaxFormattedElements)
        return tooLargeBody(std::move(prepared), text, bodyStyle);
    // Style elements a browser does not apply (inside a template or noscript element)
    // are no part of the sheet. When there are any, the sheet is read from the style elements
    // of the tree instead of the blocks the pre-pass found.
    std::optional<std::pair<QString, QList<std::pair<qsizetype, qsizetype>>>> treeSheet;
    if (!prepass.styleBlocks.isEmpty() && hasInertStyle(elements))
        treeSheet = appliedStyleText(elements);
    // A preparation on the UI thread spends on the CSS only what an ordinary body of its length
    // needs; one that would spend more is handed to the worker, like one whose parse would.
    const qint64 cssSteps = fallBackPastBudget ? 0 : ordinaryCssSteps(text);
    // The elements the mail CSS hides or lays out otherwise, found before the sanitiser runs: it
    // changes no name, class or id and removes only the active elements, which the walk skips as
    // if gone. An element's own display wins over the sheet's unless only the sheet's is
    // important, as in CSS.
    struct Displays {
        QList<HtmlNode *> hidden;
        QList<HtmlNode *> shownDespiteHidden;  // a hidden attribute the CSS overrides
        std::unordered_map<const HtmlNode *, MailDisplay> others;
        bool ranOut = false;
    };
    auto findDisplays = [root, cssSteps](EmailCss css) {
        Displays found;
        if (css.isEmpty())
            return found;
        if (cssSteps > 0)
            css.limitSteps(cssSteps);
        root->forEachDescendant([&](HtmlNode *node) {
            if (!node->isElement() || isActiveEmailElement(node->tagName()))
                return false;
            const std::optional<EmailCss::Display> sheet = css.declarationFor(node);
            if (!sheet)
                return true;
            QString display = sheet->value;
            bool fromSheet = true;
            if (const std::optional<CssDeclaration> own = ownDisplayOf(node); own && (own->important || !sheet->important)) {
                display = own->value;
                fromSheet = false;
            }
            if (display == u"none") {
                found.hidden.append(node);
                return false;
            }
            if (fromSheet && node->hasAttribute(u"hidden"))
                found.shownDespiteHidden.append(node);
            if (const std::optional<MailDisplay> known = mailDisplayOf(display))
                found.others.emplace(node, *known);
            return true;
        });
        found.ranOut = css.ranOutOfSteps();
        return found;
    };
    auto readSheet = [&text, &prepass, &treeSheet] {
        return treeSheet ? EmailCss::fromStyleBlocks(treeSheet->first, treeSheet->second)
                         : EmailCss::fromStyleBlocks(text, prepass.styleBlocks);
    };
    Displays displays;
    if (concurrent) {
        QFuture<Displays> finding = QtConcurrent::run(workPool(), [&cssReading, &findDisplays, &treeSheet] {
            return findDisplays(treeSheet ? EmailCss::fromStyleBlocks(treeSheet->first, treeSheet->second)
                                          : cssReading.takeResult());
        });
        prepared.scan = scanExternalResources(elements, baseUrl);
        displays = finding.takeResult();
    } else {
        prepared.scan = scanExternalResources(elements, baseUrl);
        displays = findDisplays(readSheet());
    }
    if (displays.ranOut && !fallBackPastBudget)
        return std::nullopt;
    for (HtmlNode *node : displays.shownDespiteHidden)
        node->removeAttribute(u"hidden");
    const QList<HtmlNode *> &hidden = displays.hidden;
    prepared.displays = std::move(displays.others);
    // One list of the elements serves the scan, the sanitiser and the removal of style
    // elements; the latter two only remove, and a removed element stays out of the tree.
    sanitizeEmailElements(elements);
    for (HtmlNode *node : hidden)
        node->remove();
    for (HtmlNode *element : elements) {
        if (element->tagName() == literal(u"style"))
            element->remove();
    }
    // Tables the view could not lay out in a frame's time, however their depth and spans are
    // bounded when written.
    // The measure, the spans and the look for content only read the tree: a large body's run
    // side by side.
    auto layoutFacts = std::make_shared<MailLayoutFacts>();
    LayoutMeasure measure;
    std::unordered_map<const HtmlNode *, int> rowSpans;
    std::unordered_set<const HtmlNode *> flatTables;
    // A body of markup without text or images shows as empty.
    bool hasContent = false;
    const auto readTree = [&](qsizetype part) {
        if (part == 0) {
            measure = measureLayout(root, prepared.displays, *layoutFacts);
            return;
        }
        rowSpans = boundedRowSpans(root);
        flatTables = tablesOfLongRunRows(root);
        root->forEachDescendant([&](HtmlNode *node) {
            hasContent = hasContent || (node->isText() && !node->data().trimmed().isEmpty()) || node->is(u"img")
                         || node->is(u"hr") || node->is(u"table");
            return !hasContent;
        });
    };
    if (concurrent) {
        runOnPool(2, readTree);
    } else {
        readTree(0);
        readTree(1);
    }
    if (measure.cells > MailLayoutBounds::kMaxLayoutCells)
        return tooLargeBody(std::move(prepared), text, bodyStyle);
    // What the view would lay out again on every resize, bounded for this body as a whole.
    prepared.layoutTableDepth = layoutTableDepthOf(measure);
    for (const auto &[table, columns] : measure.columns) {
        if (columns > MailLayoutBounds::kMaxLayoutColumns)
            prepared.spanDivisors.emplace(table, int((columns + MailLayoutBounds::kMaxLayoutColumns - 1) / MailLayoutBounds::kMaxLayoutColumns));
    }
    prepared.fixedCellWidths = measure.fixedCells <= MailLayoutBounds::kMaxFixedLayoutCells
                               && std::all_of(measure.stretches.begin(), measure.stretches.end(), [](const auto &stretch) {
                                      return stretch.fitted <= MailLayoutBounds::kMaxFittedWork;
                                  });
    prepared.layoutFacts = std::move(layoutFacts);
    prepared.rowSpans = std::move(rowSpans);
    prepared.flatTables = std::move(flatTables);
    prepared.bodyStyle = bodyStyle;
    prepared.document = std::move(document);
    prepared.form = PreparedMailBody::Form::Html;
    if (!hasContent)
        prepared.form = PreparedMailBody::Form::Empty;
    return prepared;
}
} // namespace

RenderedMailBody renderMailBody(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
                                const MailBodyRenderOptions &options)
{
    switch (prepared.form) {
    case PreparedMailBody::Form::Empty:
        return {};
    case PreparedMailBody::Form::PlainText: {
        // Long runs without a break get one (the line breaker scans a run to its end for every
        // line it breaks); a run longer still goes on in other blocks, and so does a long line
        // of words (the view lays a block out whole).
        PlainTextBody body = plainTextBodyOf(prepared, options);
        RenderedMailBody rendered;
        rendered.html = std::move(body.notices);
        MailLayoutBounds::PlainTextBlockWriter writer = plainTextBlockWriter(std::move(body.text));
        writer.writeNext(rendered.html, prepared.plainText.size());
        return rendered;
    }
    case PreparedMailBody::Form::Html:
        break;
    }
    // Parts of fewer than a thousand nodes write faster than a thread starts.
    return renderMailBodyInParts(prepared, policy, options, workPool()->maxThreadCount(), 1000);
}

namespace {
// The passes that follow the writing of a body (or of its start): long words get break
// opportunities once the text is whole (a word may run through many elements, and parts written
// apart would each count only their share of it); then a run longer still is cut into blocks and
// a deep nest of blocks flattened. The rendered text's memory, touched already, takes the cut
// blocks (the breaks are written into new memory when there are any).
void boundRenderedHtml(RenderedMailBody &rendered, MailLayoutBounds::BlockNesting nesting)
{
    QString broken = MailLayoutBounds::withBreakOpportunitiesInHtml(rendered.html);
    if (broken.constData() == rendered.html.constData())
        rendered.html = QString();  // the same text: no buffer to spare
    rendered.html = MailLayoutBounds::boundBlocksInHtml(std::move(broken), std::move(rendered.html), nesting);
}
} // namespace

MailBodyStart renderMailBodyStart(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
                                  const MailBodyRenderOptions &options, qsizetype chars)
{
    MailBodyStart start;
    if (prepared.form != PreparedMailBody::Form::Html) {
        start.rendered = renderMailBody(prepared, policy, options);
        start.whole = true;
        return start;
    }
    Renderer writer(prepared, policy, options);
    start.whole = !writer.runStart(chars, start.rendered);
    boundRenderedHtml(start.rendered, writer.nesting());
    return start;
}

RenderedMailBody renderMailBodyInParts(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
                                       const MailBodyRenderOptions &options, int maxParts, int minPartNodes)
{
    if (prepared.form != PreparedMailBody::Form::Html)
        return renderMailBody(prepared, policy, options);
    RenderedMailBody rendered;
    // How deep its blocks may nest is counted while it is written.
    MailLayoutBounds::BlockNesting nesting;
    if (Renderer inParts(prepared, policy, options); maxParts > 1 && inParts.runInParts(maxParts, minPartNodes, rendered)) {
        nesting = inParts.nesting();
    } else {
        Renderer whole(prepared, policy, options);
        rendered = whole.run();
        nesting = whole.nesting();
    }
    boundRenderedHtml(rendered, nesting);
    return rendered;
}
