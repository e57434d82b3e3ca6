#include "core/html/html_boundaries.h"

#include "core/html/packed_tag_name.h"

#include <QByteArray>

#include <algorithm>
#include <climits>
#include <array>
#include <string_view>
#include <vector>

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The tokenizer's white space in tags (a NUL or other byte is part of a name).
bool isTagSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// What the scan needs to know of an element name, as bits.
enum NameFlag : quint16 {
    Void = 1 << 0,       // without content or end tag
    RawText = 1 << 1,    // content read as text up to its own end tag
    Stop = 1 << 2,       // the parser's state after it is not followed (see below)
    TablePart = 1 << 3,  // taken only under its proper parent
    TableMode = 1 << 4,  // content is table structure
    NoNesting = 1 << 5,  // treated specially inside one of the same name
    Head = 1 << 6,       // dropped inside body
    Table = 1 << 7,
    Style = 1 << 8,
    Frame = 1 << 9,
};

struct NamedFlags {
    std::string_view name;
    quint16 flags;
};

// Void elements; raw-text elements; the stops: scripting and its escapes, templates, select and
// foreign content modes, frames, forms (whose end tag leaves pending white space to the next
// node) and document-level tags; the parts of a table; the open elements whose content is table
// structure (anything else there is moved out of the table by the parser, and the stack it keeps
// then differs from plain nesting); and the elements the parser treats specially when opened
// inside one of the same name. Sorted by name.
constexpr std::array<NamedFlags, 53> kNames{{
    {"a", NoNesting},
    {"area", Void},
    {"base", Void},
    {"basefont", Void},
    {"bgsound", Void},
    {"body", Stop},
    {"br", Void},
    {"button", NoNesting},
    {"caption", TablePart},
    {"col", Void | TablePart},
    {"colgroup", TablePart | TableMode},
    {"embed", Void},
    {"form", Stop},
    {"frame", Void | Frame},
    {"frameset", Stop},
    {"head", Head},
    {"hr", Void},
    {"html", Stop},
    {"iframe", RawText},
    {"image", Stop},
    {"img", Void},
    {"input", Void},
    {"isindex", Stop},
    {"keygen", Void},
    {"link", Void},
    {"listing", Stop},
    {"math", Stop},
    {"menuitem", Stop},
    {"meta", Void},
    {"nobr", NoNesting},
    {"noembed", RawText},
    {"noframes", RawText},
    {"noscript", Stop},
    {"param", Void},
    {"plaintext", Stop},
    {"script", Stop},
    {"select", Stop},
    {"source", Void},
    {"style", RawText | Style},
    {"svg", Stop},
    {"table", TableMode | Table},
    {"tbody", TablePart | TableMode},
    {"td", TablePart},
    {"template", Stop},
    {"textarea", RawText},
    {"tfoot", TablePart | TableMode},
    {"th", TablePart},
    {"thead", TablePart | TableMode},
    {"title", RawText},
    {"tr", TablePart | TableMode},
    {"track", Void},
    {"wbr", Void},
    {"xmp", RawText},
}};

constexpr bool namesSorted()
{
    for (size_t k = 1; k < kNames.size(); ++k) {
        if (!(kNames[k - 1].name < kNames[k].name))
            return false;
    }
    return true;
}
static_assert(namesSorted(), "the names are kept in order, each once (the lookup table keeps one place a name)");

// The place of a name (any case) in the table; -1 when it is none of them. (The names are
// looked up as numbers, in a table of their own.)
int nameIndexOf(std::string_view name)
{
    static const PackedTagName::Table<qint8> places = [] {
        PackedTagName::Table<qint8> table;
        for (size_t k = 0; k < kNames.size(); ++k)
            table.insert(PackedTagName::of(kNames[k].name), qint8(k));
        return table;
    }();
    return places.value(PackedTagName::of(name), -1);
}

// A tag name as read: where it is in the source, and its flags. Names longer than any in the
// table carry none and are compared in the source.
struct TagName {
    const char *text = nullptr;
    qsizetype size = 0;
    quint16 flags = 0;
    qint8 known = -1;  // its place in the table; -1: none

    bool sameAs(const TagName &other) const
    {
        if (size != other.size)
            return false;
        for (qsizetype k = 0; k < size; ++k) {
            if (lowerAscii(text[k]) != lowerAscii(other.text[k]))
                return false;
        }
        return true;
    }
};

class Scanner {
public:
    // `record`: also note the elements and the cut points inside them (for htmlCutPlan).
    Scanner(QByteArrayView source, bool record) : _s(source), _record(record) {}

    // An element the scan opened: where its content is (`contentTo` -1 while it is open or
    // when the scan stopped inside it), its parent, and what its children are.
    struct Element {
        qsizetype contentFrom = 0;
        qsizetype contentTo = -1;
        int parent = -1;
        std::string_view kind;       // the table's spelling for table elements, else empty
        qsizetype firstChild = -1;   // where its first child element's tag starts
        bool rowsOnly = true;        // every child element is a tr
    };
    const std::vector<Element> &elements() const { return _elements; }
    // Cut points before a child of an element, as (offset, element index), ascending.
    const std::vector<std::pair<qsizetype, int>> &innerCuts() const { return _inner; }
    int maxDepth() const { return _maxDepth; }

    QList<qsizetype> run()
    {
        QList<qsizetype> boundaries;
        qsizetype i = 0;
        const qsizetype n = _s.size();
        while (i < n) {
            const char *found = static_cast<const char *>(memchr(_s.data() + i, '<', size_t(n - i)));
            if (!found)
                break;
            i = found - _s.data();
            if (i + 1 >= n)
                break;
            const char next = _s[i + 1];
            const bool tag = next == '!' || next == '/' || next == '?' || isAsciiLetter(next);
            if (!tag) {
                ++i;  // a lone "<" is text
                continue;
            }
            if (inTableMode() && !isBlank(_textFrom, i))
                break;
            const bool cutHere = _cutBeforeNextTag;
            qsizetype end = -1;
            bool insertsNode = false;
            if (next == '!') {
                end = comment(i, insertsNode);
            } else if (next == '/') {
                end = endTag(i);
            } else if (isAsciiLetter(next)) {
                end = startTag(i, insertsNode);
                insertsNode = insertsNode && end >= 0;
            } else {
                end = -1;  // "<?": a bogus comment, not followed
            }
            if (end < 0)
                break;
            // The cut goes before a tag that adds a node after the construct that emptied the
            // stack: text the parser still holds (it may have ignored an end tag in between)
            // then stays whole in the piece that ends with it, as in one parse.
            if (cutHere && insertsNode) {
                if (_cutParent < 0)
                    boundaries.append(i);
                else
                    _inner.emplace_back(i, _cutParent);
            }
            i = end;
            _textFrom = end;
            // Inside an element, a cut may go after any construct that left its children's
            // level as it found it (not after the tag that opened that level).
            _cutBeforeNextTag = _open.empty() || (_record && !_pushed);
            _cutParent = _openIndex.empty() ? -1 : _openIndex.back();
            _pushed = false;
        }
        return boundaries;
    }

private:
    bool tableOpen() const { return _tablesOpen > 0; }

    // Table structure is expected here (outside a table the parser drops table parts, and
    // their content is ordinary content).
    bool inTableMode() const
    {
        return !_open.empty() && (_open.back().flags & TableMode) && tableOpen();
    }

    bool isBlank(qsizetype from, qsizetype to) const
    {
        for (qsizetype k = from; k < to; ++k) {
            if (!isTagSpace(_s[k]))
                return false;
        }
        return true;
    }

    // Whether a table part may open here: under its proper parent, or with no table open at all
    // (then the parser drops it).
    bool tablePartFits(std::string_view part) const
    {
        if (!tableOpen())
            return true;
        const TagName &top = _open.back();
        const std::string_view topName = (top.flags & (TablePart | TableMode)) ? lowered(top) : std::string_view();
        if (part == "td" || part == "th")
            return topName == "tr";
        if (part == "tr")
            return topName == "table" || topName == "tbody" || topName == "thead" || topName == "tfoot";
        if (part == "col")
            return topName == "table" || topName == "colgroup";
        return topName == "table";
    }

    // The table's spelling of a name that has flags.
    static std::string_view lowered(const TagName &name) { return kNames[size_t(name.known)].name; }

    // "<!--" … "-->" (a node) or a doctype (dropped inside body); returns the offset after it,
    // or -1 for anything else.
    qsizetype comment(qsizetype at, bool &insertsNode) const
    {
        if (!_s.sliced(at).startsWith(QByteArrayView("<!--"))) {
            static constexpr std::string_view kDoctype = "<!doctype";
            if (at + qsizetype(kDoctype.size()) > _s.size())
                return -1;
            for (size_t k = 0; k < kDoctype.size(); ++k) {
                if (lowerAscii(_s[at + qsizetype(k)]) != kDoctype[k])
                    return -1;
            }
            // Its first ">" ends it, quoted or not.
            const qsizetype close = QByteArrayView(_s).indexOf('>', at);
            return close < 0 ? -1 : close + 1;
        }
        insertsNode = true;
        const qsizetype body = at + 4;
        // "<!-->", "<!--->" close at once; such comments are not followed.
        if (body < _s.size() && (_s[body] == '>' || (_s[body] == '-' && body + 1 < _s.size() && _s[body + 1] == '>')))
            return -1;
        const qsizetype close = QByteArrayView(_s).indexOf(QByteArrayView("-->"), body);
        if (close < 0)
            return -1;
        // "--!>" also ends a comment.
        const qsizetype bang = QByteArrayView(_s.data(), close).indexOf(QByteArrayView("--!>"), body);
        if (bang >= 0)
            return -1;
        return close + 3;
    }

    // Reads a tag name from `at`; returns the offset after it.
    qsizetype tagName(qsizetype at, TagName &name) const
    {
        qsizetype i = at;
        while (i < _s.size() && !isTagSpace(_s[i]) && _s[i] != '/' && _s[i] != '>')
            ++i;
        name.text = _s.data() + at;
        name.size = i - at;
        name.known = qint8(nameIndexOf(std::string_view(name.text, size_t(name.size))));
        name.flags = name.known >= 0 ? kNames[size_t(name.known)].flags : 0;
        return i;
    }

    // Skips the attributes of a tag; returns the offset after its ">", or -1 at the end of input.
    qsizetype skipAttributes(qsizetype i) const
    {
        const qsizetype n = _s.size();
        while (i < n) {
            const char c = _s[i];
            if (c == '>')
                return i + 1;
            if (isTagSpace(c) || c == '/') {
                ++i;
                continue;
            }
            // An attribute name: its first character may be "="; then up to a separator.
            ++i;
            while (i < n && !isTagSpace(_s[i]) && _s[i] != '/' && _s[i] != '>' && _s[i] != '=')
                ++i;
            while (i < n && isTagSpace(_s[i]))
                ++i;
            if (i >= n || _s[i] != '=')
                continue;
            ++i;
            while (i < n && isTagSpace(_s[i]))
                ++i;
            if (i >= n)
                return -1;
            if (_s[i] == '"' || _s[i] == '\'') {
                const char *close = static_cast<const char *>(memchr(_s.data() + i + 1, _s[i], size_t(n - i - 1)));
                if (!close)
                    return -1;
                i = close - _s.data() + 1;
            } else {
                while (i < n && !isTagSpace(_s[i]) && _s[i] != '>')
                    ++i;
            }
        }
        return -1;
    }

    // `insertsNode`: whether the parser adds an element for it at the top level (it drops
    // table parts outside a table).
    qsizetype startTag(qsizetype at, bool &insertsNode)
    {
        TagName name;
        const qsizetype afterName = tagName(at + 1, name);
        const qsizetype end = skipAttributes(afterName);
        if (end < 0)
            return -1;
        const quint16 flags = name.flags;
        if (flags & Stop)
            return -1;
        if (flags & Head)
            return end;  // dropped inside body
        if ((flags & NoNesting)
            && std::any_of(_open.begin(), _open.end(), [&](const TagName &open) { return open.sameAs(name); }))
            return -1;
        if ((flags & TablePart) ? !tablePartFits(lowered(name)) : inTableMode() && !(flags & Style))
            return -1;
        // Table parts add a node only inside a table (outside one the parser drops them).
        insertsNode = (flags & TablePart) ? tableOpen() : !(flags & Frame);
        if (_record && !_openIndex.empty()) {
            Element &parent = _elements[size_t(_openIndex.back())];
            if (parent.firstChild < 0)
                parent.firstChild = at;
            if (!((flags & TablePart) && lowered(name) == "tr"))
                parent.rowsOnly = false;
        }
        if (flags & Void)
            return end;
        if (flags & RawText)
            return rawTextEnd(end, name);
        _open.push_back(name);
        if (flags & Table)
            ++_tablesOpen;
        _pushed = true;
        if (_record) {
            Element element;
            element.contentFrom = end;
            element.parent = _openIndex.empty() ? -1 : _openIndex.back();
            element.kind = (flags & (TablePart | TableMode)) ? lowered(name) : std::string_view();
            _openIndex.push_back(int(_elements.size()));
            _elements.push_back(element);
            _maxDepth = std::max(_maxDepth, int(_open.size()));
        }
        return end;
    }

    // The content of a raw-text element runs to "</name" followed by white space, "/" or ">".
    qsizetype rawTextEnd(qsizetype from, const TagName &name) const
    {
        const qsizetype n = _s.size();
        qsizetype i = from;
        while (i < n) {
            const char *found = static_cast<const char *>(memchr(_s.data() + i, '<', size_t(n - i)));
            if (!found)
                return -1;
            i = found - _s.data();
            const qsizetype after = i + 2 + name.size;
            if (after < n && _s[i + 1] == '/') {
                bool same = true;
                for (qsizetype k = 0; same && k < name.size; ++k)
                    same = lowerAscii(_s[i + 2 + k]) == lowerAscii(name.text[k]);
                if (same && (isTagSpace(_s[after]) || _s[after] == '/' || _s[after] == '>'))
                    return skipAttributes(after);
            }
            ++i;
        }
        return -1;
    }

    qsizetype endTag(qsizetype at)
    {
        if (at + 2 >= _s.size())
            return -1;
        // "</>" is not followed: the parser here runs it into the next tag's name.
        if (!isAsciiLetter(_s[at + 2]))
            return -1;  // "</>" or a bogus comment
        TagName name;
        const qsizetype end = skipAttributes(tagName(at + 2, name));
        if (end < 0)
            return -1;
        if (name.flags & Head)
            return end;  // dropped inside body
        // Only an end tag that closes the innermost open element is followed.
        if (_open.empty() || !_open.back().sameAs(name))
            return -1;
        if (_open.back().flags & Table)
            --_tablesOpen;
        _open.pop_back();
        if (_record) {
            _elements[size_t(_openIndex.back())].contentTo = at;
            _openIndex.pop_back();
        }
        return end;
    }

    QByteArrayView _s;
    const bool _record;
    std::vector<TagName> _open;
    int _tablesOpen = 0;
    bool _cutBeforeNextTag = false;
    int _cutParent = -1;      // the element whose child level the next cut would be at
    bool _pushed = false;     // the construct just read opened an element
    qsizetype _textFrom = 0;  // where the text before the next tag starts
    std::vector<int> _openIndex;  // with `_record`: the open elements' indexes
    std::vector<Element> _elements;
    std::vector<std::pair<qsizetype, int>> _inner;
    int _maxDepth = 0;
};

// Deeper than this the copy of the parser's tree could be capped (the parser's depth is at
// most about twice the scan's: implied table sections), and a piece would not know it.
constexpr int kMaxInnerCutDepth = 400;

std::optional<HtmlInnerCut> innerCutOf(const Scanner &scanner, qsizetype sourceSize)
{
    const auto &elements = scanner.elements();
    if (elements.empty() || scanner.maxDepth() > kMaxInnerCutDepth)
        return std::nullopt;
    const auto closed = [&](int k) { return elements[size_t(k)].contentTo >= 0; };
    const auto span = [&](int k) { return elements[size_t(k)].contentTo - elements[size_t(k)].contentFrom; };
    // The child carrying most bytes, per element and at the top level (closed elements only).
    std::vector<int> heaviest(elements.size(), -1);
    int top = -1;
    for (int k = 0; k < int(elements.size()); ++k) {
        if (!closed(k))
            continue;
        const int parent = elements[size_t(k)].parent;
        if (parent >= 0 && !closed(parent))
            continue;
        int &best = parent < 0 ? top : heaviest[size_t(parent)];
        if (best < 0 || span(k) > span(best))
            best = k;
    }
    if (top < 0)
        return std::nullopt;
    // Down into the child that carries most of its parent, while one does.
    std::vector<int> path{top};
    while (true) {
        const int child = heaviest[size_t(path.back())];
        if (child < 0 || span(child) * 10 < span(path.back()) * 6)
            break;
        path.push_back(child);
    }
    const auto &cuts = scanner.innerCuts();
    // The deepest element on the way that can be cut, and holds most of the body.
    for (auto at = path.rbegin(); at != path.rend(); ++at) {
        const int k = *at;
        const Scanner::Element &element = elements[size_t(k)];
        if (span(k) * 2 < sourceSize)
            break;
        HtmlInnerCut cut;
        cut.contentFrom = element.contentFrom;
        cut.contentTo = element.contentTo;
        if (element.kind == "td" || element.kind == "th") {
            cut.contextTag = QByteArray(element.kind.data(), qsizetype(element.kind.size()));
        } else if ((element.kind == "tbody" || element.kind == "thead" || element.kind == "tfoot")
                   && element.rowsOnly && element.firstChild >= 0) {
            cut.contextTag = QByteArray(element.kind.data(), qsizetype(element.kind.size()));
        } else if (element.kind == "table" && element.rowsOnly && element.firstChild >= 0) {
            // What stands before the first row is the table's own; the rows go into a tbody.
            cut.contextTag = QByteArrayLiteral("tbody");
            cut.impliedBody = true;
            cut.contentFrom = element.firstChild;
        } else {
            continue;
        }
        auto from = std::lower_bound(cuts.begin(), cuts.end(), std::make_pair(cut.contentFrom + 1, INT_MIN));
        for (; from != cuts.end() && from->first < cut.contentTo; ++from) {
            if (from->second == k)
                cut.boundaries.append(from->first);
        }
        if (!cut.boundaries.isEmpty())
            return cut;
    }
    return std::nullopt;
}

} // namespace

QList<qsizetype> htmlTopLevelBoundaries(QByteArrayView utf8)
{
    return Scanner(utf8, false).run();
}

HtmlCutPlan htmlCutPlan(QByteArrayView utf8)
{
    Scanner scanner(utf8, true);
    HtmlCutPlan plan;
    plan.topLevel = scanner.run();
    plan.inner = innerCutOf(scanner, utf8.size());
    return plan;
}
