#include "core/html/html_dom.h"

#include "core/html/html_boundaries.h"
#include "core/html/html_parse_guard.h"
#include "core/util/pool_run.h"
#include "platform/async/work_pool.h"

#include <QHash>
#include <QtAlgorithms>
#include <QThreadPool>

#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/dom/interfaces/document_type.h>
#include <lexbor/dom/interfaces/processing_instruction.h>
#include <lexbor/html/html.h>
#include <lexbor/html/tokenizer/state.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Setting up lexbor's parser (its tokenizer and tree builder) takes a few hundred microseconds,
// a hundred times the parse of a small fragment, so each thread keeps one and resets it per
// parse. After a large source it is let go, with the buffers that source grew.
class ThreadParser {
public:
    ThreadParser() = default;
    ThreadParser(const ThreadParser &) = delete;
    ThreadParser &operator=(const ThreadParser &) = delete;
    ~ThreadParser() { lxb_html_parser_destroy(_parser); }

    lxb_html_parser_t *get()
    {
        if (!_parser) {
            _parser = lxb_html_parser_create();
            if (_parser && lxb_html_parser_init(_parser) != LXB_STATUS_OK)
                _parser = lxb_html_parser_destroy(_parser);
            // Duplicate attributes reach the tree builder, which keeps the first (TokenWatch).
            if (_parser)
                lxb_html_tokenizer_keep_duplicate_set(_parser->tkz, true);
        }
        return _parser;
    }

    void done(size_t sourceBytes)
    {
        if (sourceBytes > kKeepBelowBytes)
            _parser = lxb_html_parser_destroy(_parser);
    }

private:
    static constexpr size_t kKeepBelowBytes = 512 * 1024;
    lxb_html_parser_t *_parser = nullptr;
};

thread_local ThreadParser threadParser;

} // namespace

// The budget of one parse, shared by the pieces a large body is parsed in. Each piece's watch
// counts what its tokens made on its own and adds it here every kFlushStep elements or
// attributes and at its end, so the pieces parsing at once do not write to these counters at
// every token; a piece compares what it counted with the totals it last saw, so one parse alone
// stops at the very token that passes the budget, and pieces at most a few steps later.
struct HtmlParseCounter {
    explicit HtmlParseCounter(const HtmlParseBudget &budget) : budget(budget) {}
    const HtmlParseBudget budget;
    std::atomic<qsizetype> elements{0};
    std::atomic<qsizetype> attributes{0};
    std::atomic<qsizetype> rebuilt{0};
    std::atomic<bool> passed{false};

    static constexpr qsizetype kFlushStep = 256;

    struct Counts {
        qsizetype elements = 0;
        qsizetype attributes = 0;
        qsizetype rebuilt = 0;
    };

    // Whether `seen` (the totals last read) and `pending` (counted since) pass the budget.
    bool passes(const Counts &seen, const Counts &pending) const
    {
        return (budget.rebuilt > 0 && seen.rebuilt + pending.rebuilt > budget.rebuilt)
               || (budget.elements > 0 && seen.elements + pending.elements > budget.elements)
               || (budget.attributes > 0 && seen.attributes + pending.attributes > budget.attributes);
    }

    // Adds `pending` to the totals (clearing it) and reads them into `seen`; true once the
    // budget is passed (here or in another piece).
    bool flush(Counts &pending, Counts &seen)
    {
        seen.rebuilt = rebuilt.fetch_add(pending.rebuilt, std::memory_order_relaxed) + pending.rebuilt;
        seen.elements = elements.fetch_add(pending.elements, std::memory_order_relaxed) + pending.elements;
        seen.attributes = attributes.fetch_add(pending.attributes, std::memory_order_relaxed) + pending.attributes;
        pending = {};
        if (passes(seen, pending))
            passed.store(true, std::memory_order_relaxed);
        return passed.load(std::memory_order_relaxed);
    }
};

namespace {

// Sits between lexbor's tokenizer and its tree builder for one parse, so that it sees every
// token exactly where the parser does (in the tokenizer state the tree builder chose: comments,
// raw text, attribute values are never mistaken for tags):
// - a tag keeps its first kMaxParsedAttributes attributes (the tokenizer keeps duplicates, which
//   the tree builder drops as the standard says, the first one winning; checking each new
//   attribute against the earlier ones of its tag, as the tokenizer would, is quadratic), and
//   the html and body start tags, whose attributes are merged into one element each, give at
//   most that many between them;
// - with a budget, the elements and attributes the tree builder made are counted after every
//   token; past the budget no further token reaches the tree builder and the rest of the source
//   is read as plain text, which only skips over it.
class TokenWatch {
public:
    TokenWatch(lxb_html_parser_t *parser, HtmlParseCounter *counter)
        : _tkz(parser->tkz), _tree(parser->tree), _counter(counter), _next(parser->tkz->callback_token_done),
          _nextContext(parser->tkz->callback_token_ctx)
    {
        _tree->made_elements = 0;
        _tree->made_attributes = 0;
        lxb_html_tokenizer_callback_token_done_set(_tkz, &TokenWatch::done, this);
    }
    ~TokenWatch() { lxb_html_tokenizer_callback_token_done_set(_tkz, _next, _nextContext); }
    TokenWatch(const TokenWatch &) = delete;
    TokenWatch &operator=(const TokenWatch &) = delete;

    // Adds what is still counted here to the budget's totals; whether the parse passed it (here
    // or in another piece).
    bool finish()
    {
        if (_counter && !_stopped && _counter->flush(_pending, _totals))
            _stopped = true;
        return _stopped;
    }

private:
    static lxb_html_token_t *done(lxb_html_tokenizer_t *tkz, lxb_html_token_t *token, void *context)
    {
        auto *watch = static_cast<TokenWatch *>(context);
        if (watch->_stopped)
            return token;  // skipped: nothing more is built
        watch->boundAttributes(token);
        const bool startTag = token->tag_id != LXB_TAG__TEXT && token->tag_id != LXB_TAG__EM_COMMENT
                              && token->tag_id != LXB_TAG__EM_DOCTYPE && token->tag_id != LXB_TAG__END_OF_FILE
                              && !(token->type & LXB_HTML_TOKEN_TYPE_CLOSE);
        token = watch->_next(tkz, token, watch->_nextContext);
        if (token && watch->_counter) {
            const size_t elements = watch->_tree->made_elements;
            const size_t attributes = watch->_tree->made_attributes;
            const qsizetype madeElements = qsizetype(elements - watch->_seenElements);
            const qsizetype madeAttributes = qsizetype(attributes - watch->_seenAttributes);
            watch->_seenElements = elements;
            watch->_seenAttributes = attributes;
            HtmlParseCounter::Counts &pending = watch->_pending;
            pending.elements += madeElements;
            pending.attributes += madeAttributes;
            pending.rebuilt += std::max<qsizetype>(0, madeElements - (startTag ? 1 : 0));
            bool passed = false;
            if (watch->_counter->passes(watch->_totals, pending) || pending.elements >= HtmlParseCounter::kFlushStep
                || pending.attributes >= HtmlParseCounter::kFlushStep
                || pending.rebuilt >= HtmlParseCounter::kFlushStep)
                passed = watch->_counter->flush(pending, watch->_totals);
            else
                passed = watch->_counter->passed.load(std::memory_order_relaxed);
            if (passed)
                watch->stop();
        }
        return token;
    }

    void stop()
    {
        _stopped = true;
        lxb_html_tokenizer_state_set(_tkz, lxb_html_tokenizer_state_plaintext_before);
    }

    void boundAttributes(lxb_html_token_t *token)
    {
        lxb_html_token_attr_t *attribute = token->attr_first;
        if (!attribute)
            return;
        int keep = kMaxParsedAttributes;
        const bool merged = !(token->type & LXB_HTML_TOKEN_TYPE_CLOSE)
                            && (token->tag_id == LXB_TAG_HTML || token->tag_id == LXB_TAG_BODY);
        if (merged)
            keep = std::max(0, kMaxParsedAttributes - _mergedAttributes);
        int kept = 0;
        while (attribute && kept < keep) {
            attribute = attribute->next;
            ++kept;
        }
        if (merged)
            _mergedAttributes += kept;
        while (attribute) {
            lxb_html_token_attr_t *next = attribute->next;
            lxb_html_token_attr_delete(token, attribute, _tkz->dobj_token_attr);
            attribute = next;
        }
    }

    lxb_html_tokenizer_t *_tkz;
    lxb_html_tree_t *_tree;
    HtmlParseCounter *_counter;
    lxb_html_tokenizer_token_f _next;
    void *_nextContext;
    size_t _seenElements = 0;
    size_t _seenAttributes = 0;
    HtmlParseCounter::Counts _pending;  // counted since the last flush
    HtmlParseCounter::Counts _totals;   // the budget's totals as last read
    int _mergedAttributes = 0;
    bool _stopped = false;
};

// Text inside these HTML elements is written as it is (the parser reads it as raw text).
bool isRawTextParent(const HtmlNode *parent)
{
    if (!parent || !parent->isElement() || parent->elementNamespace() != HtmlNamespace::Html)
        return false;
    static const QStringList names{QStringLiteral("style"),   QStringLiteral("script"),
                                   QStringLiteral("xmp"),     QStringLiteral("iframe"),
                                   QStringLiteral("noembed"), QStringLiteral("noframes"),
                                   QStringLiteral("plaintext")};
    return names.contains(parent->tagName());
}

bool isVoid(const HtmlNode *node)
{
    return node->elementNamespace() == HtmlNamespace::Html && isHtmlVoidElement(node->tagName());
}

QString fromPiece(const lxb_char_t *data, size_t length)
{
    return data ? QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(length)) : QString();
}

// Shared copies of the parser's known tag names (no allocation per element). Their characters
// live as long as the process and are not reference-counted (QString::fromRawData): copying a
// name, as every element's copy does, writes to no count shared by the threads that parse and
// render the pieces of one body at once. (QString::utf16() copies such a string to end it with
// a null: read a name's characters through a QStringView.)
const QString &knownTagName(lxb_tag_id_t tag)
{
    // Never freed (see above); never resized, so the characters stay where they are.
    static std::vector<std::u16string> *const characters =
        new std::vector<std::u16string>(static_cast<size_t>(LXB_TAG__LAST_ENTRY));
    static const std::vector<QString> names = [] {
        std::vector<QString> all(characters->size());
        for (size_t id = 1; id < all.size(); ++id) {
            size_t length = 0;
            const lxb_char_t *name = lxb_tag_name_by_id_noi(lxb_tag_id_t(id), &length);
            const QString text = fromPiece(name, length);
            if (text.isEmpty()) {
                all[id] = text;
                continue;
            }
            std::u16string &kept = (*characters)[id];
            kept.assign(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
            all[id] = QString::fromRawData(reinterpret_cast<const QChar *>(kept.data()), qsizetype(kept.size()));
        }
        return all;
    }();
    return names[size_t(tag)];
}

QString elementName(lxb_dom_element_t *element)
{
    const lxb_dom_node_t *node = lxb_dom_interface_node(element);
    if (node->ns == LXB_NS_HTML && node->local_name > LXB_TAG__UNDEF && node->local_name < LXB_TAG__LAST_ENTRY)
        return knownTagName(lxb_tag_id_t(node->local_name));
    // Custom names (lower case as the tokenizer wrote them), and foreign names with the case
    // the parser adjusted them to ("foreignObject").
    size_t length = 0;
    const lxb_char_t *name = node->ns == LXB_NS_HTML ? lxb_dom_element_local_name(element, &length)
                                                     : lxb_dom_element_qualified_name(element, &length);
    QString copy = fromPiece(name, length);
    return copy.isEmpty() ? QStringLiteral("span") : copy;
}

// Shared copies of the names in lexbor's attribute table ("class", "style", "href"…), raw strings
// kept for the process's life as the known tag names are: no allocation per attribute, and no
// count shared between threads.
const QString &knownAttributeName(lxb_dom_attr_id_t id)
{
    static std::vector<std::u16string> *const characters =
        new std::vector<std::u16string>(static_cast<size_t>(LXB_DOM_ATTR__LAST_ENTRY));
    static const std::vector<QString> names = [] {
        std::vector<QString> all(characters->size());
        for (size_t id = 1; id < all.size(); ++id) {
            const lxb_dom_attr_data_t *data = lxb_dom_attr_data_by_id(nullptr, lxb_dom_attr_id_t(id));
            if (!data)
                continue;
            const QString text = fromPiece(lexbor_hash_entry_str(&data->entry), data->entry.length);
            if (text.isEmpty())
                continue;
            std::u16string &kept = (*characters)[id];
            kept.assign(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
            all[id] = QString::fromRawData(reinterpret_cast<const QChar *>(kept.data()), qsizetype(kept.size()));
        }
        return all;
    }();
    return names[size_t(id)];
}

// The white space between tags of indented markup ("\n", "\n    ", "\n\t\t", "  "), as raw strings
// kept for the process's life: such texts take no allocation of their own. An optional line
// break (the parser has made every "\r\n" one "\n") and a run of at most kMaxIndent spaces or tabs.
class WhiteSpaceTexts {
public:
    static constexpr size_t kMaxIndent = 32;

    // The shared text for `bytes` when it has that form, else null.
    static const QString *find(const lxb_char_t *bytes, size_t length)
    {
        if (length == 0 || length > kMaxIndent + 1)
            return nullptr;
        const size_t at = bytes[0] == '\n' ? 1 : 0;
        const size_t indent = length - at;
        if (indent > kMaxIndent)
            return nullptr;
        const lxb_char_t fill = indent > 0 ? bytes[at] : ' ';
        if (fill != ' ' && fill != '\t')
            return nullptr;
        for (size_t k = at; k < length; ++k) {
            if (bytes[k] != fill)
                return nullptr;
        }
        return &table().texts[at][fill == '\t' ? 1 : 0][indent];
    }

private:
    struct Table {
        QString texts[2][2][kMaxIndent + 1];  // [line break][space, tab][indent]
    };
    static const Table &table()
    {
        static const Table *const built = [] {
            auto *table = new Table;  // never freed: its texts may be held anywhere
            for (int lineBreak = 0; lineBreak < 2; ++lineBreak) {
                for (int tab = 0; tab < 2; ++tab) {
                    for (size_t indent = 0; indent <= kMaxIndent; ++indent) {
                        auto *kept = new std::u16string(lineBreak ? u"\n" : u"");  // never freed either
                        kept->append(indent, tab ? u'\t' : u' ');
                        table->texts[lineBreak][tab][indent] = QString::fromRawData(
                            reinterpret_cast<const QChar *>(kept->data()), qsizetype(kept->size()));
                    }
                }
            }
            return table;
        }();
        return *built;
    }
};

// The attribute values that layout mail repeats on most of its tags ("0" for every cellpadding,
// cellspacing and border, "100%", "presentation", "center"…), as raw strings kept for the
// process's life like the white space between tags: a value of these takes no allocation (and
// no free with its document), and copying it writes to no count shared between threads.
class CommonValues {
public:
    static constexpr size_t kMaxLength = 16;

    // The shared text for `bytes` when it is one of the values, else null.
    static const QString *find(const lxb_char_t *bytes, size_t length)
    {
        if (length == 0 || length > kMaxLength)
            return nullptr;
        // Most texts asked about are no such value: the first byte rules nearly all out.
        for (const Entry &entry : table().byLength[length]) {
            if (entry.bytes[0] != char(bytes[0]))
                continue;
            size_t k = 1;
            while (k < length && entry.bytes[k] == char(bytes[k]))
                ++k;
            if (k == length)
                return &entry.text;
        }
        return nullptr;
    }

private:
    struct Entry {
        const char *bytes;
        QString text;
    };
    struct Table {
        std::vector<Entry> byLength[kMaxLength + 1];
    };
    static const Table &table()
    {
        static const Table *const built = [] {
            static constexpr const char *kValues[] = {
                "0", "1", "2", "3", "4", "5", "6", "8", "10", "12", "15", "16", "20", "24", "30", "40", "50",
                "100", "200", "300", "600", "640", "650", "700", "100%", "50%", "33%", "25%", "center", "left",
                "right", "top", "middle", "bottom", "presentation", "_blank", "ltr", "rtl", "none", "auto", "true",
                "false", "#ffffff", "#FFFFFF", "#000000", "margin:0", "padding:0", "border:0", "display:block"};
            auto *table = new Table;  // never freed: its texts may be held anywhere
            for (const char *value : kValues) {
                const size_t length = std::strlen(value);
                auto *kept = new std::u16string(value, value + length);  // never freed either
                table->byLength[length].push_back(
                    {value, QString::fromRawData(reinterpret_cast<const QChar *>(kept->data()), qsizetype(kept->size()))});
            }
            return table;
        }();
        return *built;
    }
};

// A text or value out of the parser's tree, with the foreign rename undone when the source had one.
QString copiedText(const lxb_char_t *data, size_t length, bool restore)
{
    if (const QString *shared = WhiteSpaceTexts::find(data, length))
        return *shared;
    if (const QString *shared = CommonValues::find(data, length))
        return *shared;
    QString text = fromPiece(data, length);
    if (restore)
        return restoreForeignNames(text);
    return text;
}

HtmlNamespace namespaceOf(uintptr_t ns)
{
    switch (ns) {
    case LXB_NS_SVG:
        return HtmlNamespace::Svg;
    case LXB_NS_MATH:
        return HtmlNamespace::MathMl;
    default:
        break;
    }
    return HtmlNamespace::Html;
}

void appendStartTag(QString &out, const HtmlNode *element)
{
    out += u'<';
    out += element->tagName();
    for (const HtmlAttribute &attribute : element->attributes()) {
        out += u' ';
        out += attribute.name;
        out += QStringLiteral("=\"");
        appendEscapedHtmlAttribute(out, attribute.value);
        out += u'"';
    }
    out += u'>';
}

void appendEndTag(QString &out, const HtmlNode *element)
{
    out += QStringLiteral("</");
    out += element->tagName();
    out += u'>';
}

// Writes a node that is entered: a start tag, or a leaf node completely.
void appendOpening(QString &out, const HtmlNode *node)
{
    switch (node->type()) {
    case HtmlNodeType::Element:
        appendStartTag(out, node);
        break;
    case HtmlNodeType::Text:
        if (isRawTextParent(node->parent()))
            out += node->data();
        else
            appendEscapedHtmlText(out, node->data());
        break;
    case HtmlNodeType::Comment:
        out += QStringLiteral("<!--");
        out += node->data();
        out += QStringLiteral("-->");
        break;
    case HtmlNodeType::Doctype:
        out += QStringLiteral("<!DOCTYPE ");
        out += node->data();
        out += u'>';
        break;
    case HtmlNodeType::Document:
        break;
    }
}

void appendClosing(QString &out, const HtmlNode *node)
{
    if (node->isElement() && !isVoid(node))
        appendEndTag(out, node);
}

void serialiseChildren(QString &out, const HtmlNode *container)
{
    const HtmlNode *node = container->firstChild();
    while (node) {
        appendOpening(out, node);
        if (node->isElement() && !isVoid(node) && node->firstChild()) {
            node = node->firstChild();
            continue;
        }
        appendClosing(out, node);
        while (node != container && !node->nextSibling()) {
            node = node->parent();
            if (node != container)
                appendClosing(out, node);
        }
        if (node == container)
            break;
        node = node->nextSibling();
    }
}

// The context element of a fragment parse: a known HTML element, else "body".
lxb_tag_id_t contextTagOf(const QString &contextTag)
{
    static const QHash<QString, lxb_tag_id_t> ids = [] {
        QHash<QString, lxb_tag_id_t> all;
        for (size_t id = size_t(LXB_TAG_A); id < size_t(LXB_TAG__LAST_ENTRY); ++id) {
            const QString &name = knownTagName(lxb_tag_id_t(id));
            if (!name.isEmpty() && name.front() != u'#' && name.front() != u'!')
                all.insert(name, lxb_tag_id_t(id));
        }
        return all;
    }();
    return ids.value(contextTag.toLower(), LXB_TAG_BODY);
}

} // namespace

bool isHtmlVoidElement(QStringView tagName)
{
    // By length first: most names asked about ("div", "td", "span") are no void element, and the
    // few of their length are compared in place.
    const char16_t *characters = tagName.utf16();
    auto is = [&](const char16_t *name) {  // `name` has the length of `tagName`
        for (qsizetype k = 0; k < tagName.size(); ++k) {
            if (characters[k] != name[k])
                return false;
        }
        return true;
    };
    switch (tagName.size()) {
    case 2:
        return is(u"br") || is(u"hr");
    case 3:
        return is(u"col") || is(u"img") || is(u"wbr");
    case 4:
        return is(u"area") || is(u"base") || is(u"link") || is(u"meta");
    case 5:
        return is(u"embed") || is(u"frame") || is(u"input") || is(u"param") || is(u"track");
    case 6:
        return is(u"keygen") || is(u"source");
    case 7:
        return is(u"bgsound");
    case 8:
        return is(u"basefont");
    default:
        return false;
    }
}

namespace {
// The first character of [p, end) that is one of `a`, `b`, `c` or a no-break space (U+00A0), or
// `end`: eight characters at a time where SSE2 is there (every x86-64), for mail text is long and
// mostly plain.
const char16_t *nextToEscape(const char16_t *p, const char16_t *end, char16_t a, char16_t b, char16_t c)
{
#if defined(__SSE2__)
    const __m128i wantA = _mm_set1_epi16(short(a));
    const __m128i wantB = _mm_set1_epi16(short(b));
    const __m128i wantC = _mm_set1_epi16(short(c));
    const __m128i wantSpace = _mm_set1_epi16(short(0x00A0));
    for (; end - p >= 8; p += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(chars, wantA), _mm_cmpeq_epi16(chars, wantB)),
                                          _mm_or_si128(_mm_cmpeq_epi16(chars, wantC), _mm_cmpeq_epi16(chars, wantSpace)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return p + qCountTrailingZeroBits(uint(mask)) / 2;
    }
#endif
    for (; p != end; ++p) {
        const char16_t ch = *p;
        if (ch == a || ch == b || ch == c || ch == 0x00A0)
            return p;
    }
    return end;
}

// Appends `text` with the characters `a`, `b`, `c` and U+00A0 replaced by `escaped(ch)`; runs
// without such characters are appended in one piece.
template<typename Escaped>
void appendEscaped(QString &out, QStringView text, char16_t a, char16_t b, char16_t c, Escaped escaped)
{
    const char16_t *run = text.utf16();
    const char16_t *end = run + text.size();
    while (run != end) {
        const char16_t *p = nextToEscape(run, end, a, b, c);
        if (p != run)
            out.append(reinterpret_cast<const QChar *>(run), p - run);
        if (p == end)
            break;
        out += escaped(*p);
        run = p + 1;
    }
}
} // namespace

void appendEscapedHtmlText(QString &out, QStringView text)
{
    appendEscaped(out, text, u'&', u'<', u'>', [](char16_t c) -> QLatin1StringView {
        switch (c) {
        case u'&': return QLatin1StringView("&amp;");
        case u'<': return QLatin1StringView("&lt;");
        case u'>': return QLatin1StringView("&gt;");
        default: return QLatin1StringView("&nbsp;");
        }
    });
}

void appendEscapedHtmlAttribute(QString &out, QStringView value)
{
    // The attribute's set has two characters besides the no-break space: `&` stands twice.
    appendEscaped(out, value, u'&', u'"', u'&', [](char16_t c) -> QLatin1StringView {
        switch (c) {
        case u'&': return QLatin1StringView("&amp;");
        case u'"': return QLatin1StringView("&quot;");
        default: return QLatin1StringView("&nbsp;");
        }
    });
}

QString escapeHtmlText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendEscapedHtmlText(out, text);
    return out;
}

QString escapeHtmlAttribute(QStringView value)
{
    QString out;
    out.reserve(value.size());
    appendEscapedHtmlAttribute(out, value);
    return out;
}

// ---- HtmlNode ----

bool HtmlNode::hasAttribute(QStringView name) const
{
    for (const HtmlAttribute &attribute : _attributes) {
        if (attribute.name == name)
            return true;
    }
    return false;
}

QString HtmlNode::attribute(QStringView name, const QString &fallback) const
{
    for (const HtmlAttribute &attribute : _attributes) {
        if (attribute.name == name)
            return attribute.value;
    }
    return fallback;
}

void HtmlNode::setAttribute(const QString &name, const QString &value)
{
    for (HtmlAttribute &attribute : _attributes) {
        if (attribute.name == name) {
            attribute.value = value;
            return;
        }
    }
    _attributes.append({name, value});
}

void HtmlNode::removeAttribute(QStringView name)
{
    _attributes.removeIf([&](const HtmlAttribute &attribute) { return attribute.name == name; });
}

QList<HtmlNode *> HtmlNode::children() const
{
    QList<HtmlNode *> list;
    for (HtmlNode *child = _firstChild; child; child = child->_next)
        list.append(child);
    return list;
}

bool HtmlNode::canAdopt(const HtmlNode *child) const
{
    if (!child || child->_document != _document || child->_type == HtmlNodeType::Document)
        return false;
    for (const HtmlNode *ancestor = this; ancestor; ancestor = ancestor->_parent) {
        if (ancestor == child)
            return false;
    }
    return true;
}

void HtmlNode::detach()
{
    if (!_parent)
        return;
    if (_previous)
        _previous->_next = _next;
    else
        _parent->_firstChild = _next;
    if (_next)
        _next->_previous = _previous;
    else
        _parent->_lastChild = _previous;
    _parent = nullptr;
    _next = nullptr;
    _previous = nullptr;
}

void HtmlNode::appendNew(HtmlNode *child)
{
    child->_parent = this;
    child->_previous = _lastChild;
    if (_lastChild)
        _lastChild->_next = child;
    else
        _firstChild = child;
    _lastChild = child;
}

void HtmlNode::appendChild(HtmlNode *child)
{
    insertBefore(child, nullptr);
}

void HtmlNode::prependChild(HtmlNode *child)
{
    insertBefore(child, _firstChild);
}

void HtmlNode::insertBefore(HtmlNode *child, HtmlNode *reference)
{
    if (!canAdopt(child) || child == reference || (reference && reference->_parent != this))
        return;
    child->detach();
    if (!reference) {
        appendNew(child);
        return;
    }
    child->_parent = this;
    child->_next = reference;
    child->_previous = reference->_previous;
    if (reference->_previous)
        reference->_previous->_next = child;
    else
        _firstChild = child;
    reference->_previous = child;
}

void HtmlNode::insertAfter(HtmlNode *child, HtmlNode *reference)
{
    if (reference && reference->_parent != this)
        return;
    insertBefore(child, reference ? reference->_next : _firstChild);
}

void HtmlNode::remove()
{
    detach();
}

void HtmlNode::unwrap()
{
    HtmlNode *parent = _parent;
    if (!parent)
        return;
    while (HtmlNode *child = _firstChild)
        parent->insertBefore(child, this);
    detach();
}

void HtmlNode::replaceWith(HtmlNode *other)
{
    HtmlNode *parent = _parent;
    if (!parent || other == this || !parent->canAdopt(other))
        return;
    parent->insertBefore(other, this);
    detach();
}

void HtmlNode::removeChildren()
{
    while (HtmlNode *child = _firstChild)
        child->detach();
}

QString HtmlNode::textContent() const
{
    if (_type == HtmlNodeType::Text || _type == HtmlNodeType::Comment)
        return _value;
    QString text;
    forEachDescendant([&](HtmlNode *node) {
        if (node->isText())
            text += node->_value;
        return true;
    });
    return text;
}

void HtmlNode::setTextContent(const QString &text)
{
    if (_type == HtmlNodeType::Text || _type == HtmlNodeType::Comment) {
        _value = text;
        return;
    }
    removeChildren();
    if (!text.isEmpty())
        appendChild(_document->createText(text));
}

QString HtmlNode::innerHtml() const
{
    QString out;
    serialiseChildren(out, this);
    return out;
}

QString HtmlNode::outerHtml() const
{
    QString out;
    appendOpening(out, this);
    if (isElement() && !isVoid(this)) {
        serialiseChildren(out, this);
        appendClosing(out, this);
    } else if (_type == HtmlNodeType::Document) {
        serialiseChildren(out, this);
    }
    return out;
}

void HtmlNode::setInnerHtml(const QString &html)
{
    removeChildren();
    const QList<HtmlNode *> nodes = _document->parseNodes(html, isElement() ? _value : QStringLiteral("body"));
    for (HtmlNode *node : nodes)
        appendChild(node);
}

namespace {
// The next node of a pre-order walk below `top`, or null at its end.
const HtmlNode *nextInWalk(const HtmlNode *node, const HtmlNode *top, bool descend)
{
    if (descend && node->firstChild())
        return node->firstChild();
    while (node != top && !node->nextSibling())
        node = node->parent();
    return node == top ? nullptr : node->nextSibling();
}
} // namespace

QList<HtmlNode *> HtmlNode::descendantElements() const
{
    QList<HtmlNode *> list;
    for (const HtmlNode *node = _firstChild; node; node = nextInWalk(node, this, true)) {
        if (node->isElement())
            list.append(const_cast<HtmlNode *>(node));
    }
    return list;
}

QList<HtmlNode *> HtmlNode::elementsByTagNames(const QStringList &tagNames) const
{
    QList<HtmlNode *> list;
    for (const HtmlNode *node = _firstChild; node; node = nextInWalk(node, this, true)) {
        if (node->isElement() && tagNames.contains(node->_value))
            list.append(const_cast<HtmlNode *>(node));
    }
    return list;
}

// ---- HtmlDocument ----

struct HtmlDocument::NodeBlock {
    explicit NodeBlock(int capacity) : nodes(std::allocator<HtmlNode>().allocate(size_t(capacity))), capacity(capacity) {}
    NodeBlock(const NodeBlock &) = delete;
    NodeBlock &operator=(const NodeBlock &) = delete;
    ~NodeBlock()
    {
        for (int i = 0; i < used; ++i)
            nodes[i].~HtmlNode();
        std::allocator<HtmlNode>().deallocate(nodes, size_t(capacity));
    }
    HtmlNode *nodes;  // the first `used` are made
    int capacity;
    int used = 0;
};

HtmlDocument::~HtmlDocument() = default;

HtmlNode *HtmlDocument::newNode(HtmlNodeType type)
{
    if (_blocks.empty() || _blocks.back()->used == _blocks.back()->capacity) {
        // Small documents (an editor's fragment) take little; large ones grow to blocks of 512.
        const int capacity = _blocks.empty() ? 16 : std::min(512, _blocks.back()->capacity * 2);
        _blocks.push_back(std::make_unique<NodeBlock>(capacity));
    }
    NodeBlock &block = *_blocks.back();
    HtmlNode *node = new (block.nodes + block.used) HtmlNode(_owner ? _owner : this, type);
    ++block.used;
    ++_nodeCount;
    return node;
}

void HtmlDocument::takeNodes(HtmlDocument &other)
{
    // The last block stays last, so this document's own new nodes keep filling it.
    if (!_blocks.empty()) {
        other._blocks.push_back(std::move(_blocks.back()));
        _blocks.pop_back();
    }
    _blocks.insert(_blocks.end(), std::make_move_iterator(other._blocks.begin()),
                   std::make_move_iterator(other._blocks.end()));
    other._blocks.clear();
    _nodeCount += other._nodeCount;
    other._nodeCount = 0;
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const QString &html)
{
    return parse(html, HtmlParseBudget{});
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const QString &html, const HtmlParseBudget &budget)
{
    std::unique_ptr<HtmlDocument> document(new HtmlDocument);
    document->_root = document->newNode(HtmlNodeType::Document);
    if (budget.bounded())
        document->_counter = std::make_shared<HtmlParseCounter>(budget);
    document->copyFromParser(html.toUtf8(), false, {}, document->_root);
    document->_counter.reset();  // the budget was this parse's; later edits parse without it
    return document;
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseFragment(const QString &html, QList<HtmlNode *> &elements,
                                                          const HtmlParseBudget &budget)
{
    std::unique_ptr<HtmlDocument> document = parseFragment(html, QStringLiteral("body"), true, budget);
    elements = std::move(document->_parsedElements);
    document->_parsedElements.clear();
    return document;
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseFragment(const QString &html, const QString &contextTag,
                                                          const HtmlParseBudget &budget)
{
    return parseFragment(html, contextTag, false, budget);
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseFragment(const QString &html, const QString &contextTag,
                                                          bool listElements, const HtmlParseBudget &budget)
{
    // Cutting pays off only for large bodies: lexbor parses a 300 KB newsletter in about 3 ms
    // on one thread, while the cut costs a scan of its own (about a third of a parse; it runs
    // beside the guard's) and waking the pool's threads, which a loaded machine does late. With
    // other threads to share the pieces it pays off from a few hundred kilobytes.
    constexpr qsizetype kMinPieceBytes = 16 * 1024;
    constexpr qsizetype kCutFromChars = 512 * 1024;
    constexpr qsizetype kCutOnThreadsFromChars = 128 * 1024;
    // On few threads a large body is still parsed in pieces, one after another: the parser's
    // memory for a piece (several times the piece's size) is given back before the next one,
    // which reuses it, where one parse of the whole would touch that much fresh memory (a page
    // fault for every 4 KB of it) for every part of the body.
    constexpr qsizetype kMaxPieceChars = 128 * 1024;
    const int threads = workPool()->maxThreadCount();
    if ((html.size() >= kCutFromChars || (threads > 1 && html.size() >= kCutOnThreadsFromChars))
        && contextTagOf(contextTag) == LXB_TAG_BODY) {
        const int pieces = int(std::max<qsizetype>(threads, (html.size() + kMaxPieceChars - 1) / kMaxPieceChars));
        return parseBodyFragmentInPieces(html, pieces, kMinPieceBytes, listElements, budget);
    }
    std::unique_ptr<HtmlDocument> document(new HtmlDocument);
    document->_listElements = listElements;
    document->_fragment = true;
    document->_root = document->newNode(HtmlNodeType::Document);
    if (budget.bounded())
        document->_counter = std::make_shared<HtmlParseCounter>(budget);
    document->copyFromParser(html.toUtf8(), true, contextTag, document->_root);
    document->_counter.reset();  // the budget was this parse's; later edits parse without it
    return document;
}

namespace {
// Stands in the rest of the body for the content of the element cut into pieces; the pieces'
// nodes take its place. A source that holds it is not cut that way.
constexpr QByteArrayView kInnerCutMark = "lettra-inner-cut-5b1d9e";

// Cut points: the boundary closest after each even share of [from, to).
std::vector<QByteArrayView> piecesOf(const QByteArray &utf8, qsizetype from, qsizetype to,
                                     const QList<qsizetype> &boundaries, int wanted, qsizetype minPieceBytes)
{
    std::vector<QByteArrayView> pieces;
    const qsizetype size = to - from;
    qsizetype start = from;
    auto next = boundaries.cbegin();
    for (int k = 1; k < wanted; ++k) {
        const qsizetype target = std::max(start + minPieceBytes, from + size * k / wanted);
        next = std::lower_bound(next, boundaries.cend(), target);
        if (next == boundaries.cend() || *next >= to || to - *next < minPieceBytes)
            break;
        pieces.emplace_back(utf8.constData() + start, *next - start);
        start = *next;
    }
    pieces.emplace_back(utf8.constData() + start, to - start);
    return pieces;
}
} // namespace

namespace {
// A piece that starts with text (foster-parented out of a table at its start) continues the
// text the piece before it ended with: one parse appends such text to the text node just
// before it. Takes `next` into `before` (leaving it detached) when both are texts.
bool joinText(HtmlNode *before, HtmlNode *next)
{
    if (!before || !before->isText() || !next->isText())
        return false;
    before->setData(before->data() + next->data());
    next->remove();
    return true;
}
} // namespace

std::unique_ptr<HtmlDocument> HtmlDocument::parseBodyFragmentInPieces(const QString &html, int maxPieces,
                                                                      qsizetype minPieceBytes, bool listElements,
                                                                      const HtmlParseBudget &budget)
{
    // The guard runs once over the whole body; the pieces are cut from its output. Both only
    // read the source: the cut is planned while the guard runs, and planned again on the guard's
    // output in the rare case it changes the source.
    QByteArray utf8 = html.toUtf8();
    const auto piecesWanted = [&](qsizetype size) {
        return int(std::clamp<qsizetype>(size / std::max<qsizetype>(1, minPieceBytes), 1, std::max(1, maxPieces)));
    };
    GuardedHtml guard;
    std::optional<HtmlCutPlan> plannedCut;
    if (piecesWanted(utf8.size()) > 1) {
        runOnPool(2, [&](qsizetype k) {
            if (k == 0)
                guard = guardHtmlForParser(utf8, QLatin1StringView("body"));
            else
                plannedCut = htmlCutPlan(utf8);
        });
    } else {
        guard = guardHtmlForParser(utf8, QLatin1StringView("body"));
    }
    if (guard.changed) {
        utf8 = std::move(guard.bytes);
        plannedCut.reset();
    }
    struct Piece {
        QByteArrayView source;
        QByteArray context = QByteArrayLiteral("body");
    };
    std::vector<Piece> pieces;
    // With an inner cut, the first pieces are the rest of the body with a mark where the content
    // was (the shell, cut at its top level); the others are the content's pieces, parsed in the
    // element's context.
    QByteArray shell;
    std::vector<QByteArrayView> shellPieces;
    bool inner = false;
    bool impliedBody = false;
    const int wanted = piecesWanted(utf8.size());
    if (wanted > 1) {
        const HtmlCutPlan plan = plannedCut ? std::move(*plannedCut) : htmlCutPlan(utf8);
        const std::vector<QByteArrayView> top = piecesOf(utf8, 0, utf8.size(), plan.topLevel, wanted, minPieceBytes);
        qsizetype largest = 0;
        for (const QByteArrayView piece : top)
            largest = std::max(largest, piece.size());
        // The top level is cut evenly enough, or there is no better place: as it is. Else
        // inside the element that holds most of the body.
        if (plan.inner && largest > 2 * utf8.size() / wanted && !utf8.contains(kInnerCutMark)) {
            const HtmlInnerCut &cut = *plan.inner;
            const std::vector<QByteArrayView> content =
                piecesOf(utf8, cut.contentFrom, cut.contentTo, cut.boundaries, wanted, minPieceBytes);
            if (content.size() > 1 && qsizetype(top.size()) < qsizetype(content.size())) {
                inner = true;
                impliedBody = cut.impliedBody;
                shell.reserve(utf8.size() - (cut.contentTo - cut.contentFrom) + 64);
                shell += QByteArrayView(utf8.constData(), cut.contentFrom);
                if (impliedBody)
                    shell += "<tbody>";
                shell += "<!--";
                shell += kInnerCutMark;
                shell += "-->";
                if (impliedBody)
                    shell += "</tbody>";
                shell += QByteArrayView(utf8.constData() + cut.contentTo, utf8.size() - cut.contentTo);
                // The shell (a large style block, say) is cut at its own top level too.
                const int shellWanted = int(std::clamp<qsizetype>(
                    (shell.size() * wanted + utf8.size() - 1) / utf8.size(), 1, wanted));
                shellPieces = piecesOf(shell, 0, shell.size(),
                                       shellWanted > 1 ? htmlTopLevelBoundaries(shell) : QList<qsizetype>(),
                                       shellWanted, minPieceBytes);
                for (const QByteArrayView piece : shellPieces)
                    pieces.push_back({piece});
                for (const QByteArrayView piece : content)
                    pieces.push_back({piece, cut.contextTag});
            }
        }
        if (!inner) {
            for (const QByteArrayView piece : top)
                pieces.push_back({piece});
        }
    } else {
        pieces.push_back({QByteArrayView(utf8)});
    }

    std::unique_ptr<HtmlDocument> document(new HtmlDocument);
    document->_fragment = true;
    document->_root = document->newNode(HtmlNodeType::Document);
    if (budget.bounded())
        document->_counter = std::make_shared<HtmlParseCounter>(budget);
    std::vector<std::unique_ptr<HtmlDocument>> parts(pieces.size());
    auto parsePiece = [&](size_t index) {
        // The piece's nodes belong to the joined document from the start, so joining only
        // moves their owning pointers.
        std::unique_ptr<HtmlDocument> part(new HtmlDocument);
        part->_owner = document.get();
        part->_listElements = listElements;
        part->_fragment = true;
        part->_guarded = true;
        part->_restoreForeign = guard.renamedForeign;
        part->_counter = document->_counter;
        part->_root = part->newNode(HtmlNodeType::Document);
        part->copyFromParser(pieces[index].source, true, QString::fromLatin1(pieces[index].context), part->_root);
        parts[index] = std::move(part);
    };
    runOnPool(qsizetype(pieces.size()), [&](qsizetype index) { parsePiece(size_t(index)); });
    const bool overBudget = document->_counter && document->_counter->passed.load();
    document->_counter.reset();  // the budget was this parse's; later edits parse without it
    if (overBudget) {
        // Past the budget in some piece: nothing of any piece is kept.
        std::unique_ptr<HtmlDocument> empty(new HtmlDocument);
        empty->_fragment = true;
        empty->_overBudget = true;
        empty->_root = empty->newNode(HtmlNodeType::Document);
        return empty;
    }
    if (!inner) {
        for (const std::unique_ptr<HtmlDocument> &part : parts)
            document->absorb(*part);
        return document;
    }

    // The shell, then the content's nodes in place of the mark.
    const size_t shellCount = shellPieces.size();
    for (size_t k = 0; k < shellCount; ++k)
        document->absorb(*parts[k]);
    HtmlNode *mark = nullptr;
    const QString markText = QString::fromLatin1(kInnerCutMark);
    document->_root->forEachDescendant([&](HtmlNode *node) {
        if (node->type() == HtmlNodeType::Comment && node->data() == markText)
            mark = node;
        return !mark;
    });
    if (!mark || !mark->parent() || !mark->parent()->isElement()) {
        // Not where the scan put it: the plain parse instead (never seen; kept for safety).
        return parseBodyFragmentInPieces(html, 1, utf8.size() + 1, listElements, budget);
    }
    HtmlNode *holder = mark->parent();
    QList<HtmlNode *> elements;
    if (listElements) {
        // The holder's only child in the shell is the mark, so its content's elements follow it.
        elements = std::move(document->_parsedElements);
        document->_parsedElements.clear();
        const qsizetype at = elements.indexOf(holder) + 1;
        document->_parsedElements = elements.mid(0, at);
        for (size_t k = shellCount; k < parts.size(); ++k)
            document->_parsedElements += parts[k]->_parsedElements;
        document->_parsedElements += elements.mid(at);
    }
    for (size_t k = shellCount; k < parts.size(); ++k) {
        HtmlDocument &part = *parts[k];
        document->_depthCapped = document->_depthCapped || part._depthCapped;
        document->takeNodes(part);
        while (HtmlNode *child = part._root->firstChild()) {
            if (!joinText(mark->previousSibling(), child))
                holder->insertBefore(child, mark);
        }
    }
    mark->remove();
    return document;
}

void HtmlDocument::absorb(HtmlDocument &other)
{
    Q_ASSERT(other._owner == this);
    _depthCapped = _depthCapped || other._depthCapped;
    takeNodes(other);
    _parsedElements += other._parsedElements;
    while (HtmlNode *child = other._root->firstChild()) {
        if (!joinText(_root->lastChild(), child))
            _root->appendChild(child);
    }
}

QList<HtmlNode *> HtmlDocument::parseNodes(const QString &html, const QString &contextTag)
{
    HtmlNode *holder = newNode(HtmlNodeType::Document);
    copyFromParser(html.toUtf8(), true, contextTag, holder);
    QList<HtmlNode *> nodes = holder->children();
    holder->removeChildren();
    return nodes;
}

void HtmlDocument::copyFromParser(QByteArrayView utf8, bool fragment, const QString &contextTag,
                                  HtmlNode *into)
{
    // Every source passes the guard first (unless it already did, as the pieces of a large
    // body): attributes per tag bounded, no foreign content (see html_parse_guard.h). TokenWatch
    // bounds the attributes of the tokens once more.
    GuardedHtml guard;
    bool restore = _restoreForeign;
    if (!_guarded) {
        const QByteArray context = fragment ? contextTag.toLower().toLatin1() : QByteArray();
        guard = guardHtmlForParser(utf8, QLatin1StringView(context));
        if (guard.changed)
            utf8 = guard.bytes;
        restore = guard.renamedForeign;
    }
    auto restored = [restore](QString text) {
        if (restore)
            return restoreForeignNames(text);
        return text;
    };

    // The parser's document (and with it every node it made) is let go when the copy is done.
    const auto *bytes = reinterpret_cast<const lxb_char_t *>(utf8.constData());
    lxb_html_parser_t *parser = threadParser.get();
    if (!parser)
        return;
    lxb_html_document_t *parsed = nullptr;
    lxb_dom_node_t *topLevel = nullptr;  // whose children are copied
    std::optional<TokenWatch> watch(std::in_place, parser, _counter.get());
    if (fragment) {
        // The fragment's nodes are the children of the parser's root html element; its
        // document (no quirks, scripting off, as a new document is) belongs to us.
        lxb_dom_node_t *root = lxb_html_parse_fragment_by_tag_id(parser, nullptr, contextTagOf(contextTag),
                                                                 LXB_NS_HTML, bytes, size_t(utf8.size()));
        if (root)
            parsed = lxb_html_interface_document(root->owner_document);
        topLevel = root;
    } else {
        parsed = lxb_html_parse(parser, bytes, size_t(utf8.size()));
        topLevel = parsed ? lxb_dom_interface_node(parsed) : nullptr;
    }
    const bool overBudget = watch->finish();
    watch.reset();
    threadParser.done(size_t(utf8.size()));
    if (!parsed)
        return;
    std::unique_ptr<lxb_html_document_t, decltype(&lxb_html_document_destroy)> owned(parsed,
                                                                                  &lxb_html_document_destroy);
    if (overBudget) {
        _overBudget = true;
        return;
    }
    if (!topLevel)
        return;

    struct Frame {
        const lxb_dom_node_t *next;
        HtmlNode *parent;
        int depth;
    };
    // The children of an element; a template's are those of its content fragment.
    auto firstChildOf = [](const lxb_dom_node_t *node) -> const lxb_dom_node_t * {
        if (node->type == LXB_DOM_NODE_TYPE_ELEMENT && node->local_name == LXB_TAG_TEMPLATE
            && node->ns == LXB_NS_HTML) {
            const auto *templ = reinterpret_cast<const lxb_html_template_element_t *>(node);
            return templ->content ? lxb_dom_interface_node(templ->content)->first_child : nullptr;
        }
        return node->first_child;
    };
    auto characterData = [](const lxb_dom_node_t *node) {
        const auto *data = reinterpret_cast<const lxb_dom_character_data_t *>(node);
        return fromPiece(data->data.data, data->data.length);
    };
    auto copiedData = [restore](const lxb_dom_node_t *node) {
        const auto *data = reinterpret_cast<const lxb_dom_character_data_t *>(node);
        return copiedText(data->data.data, data->data.length, restore);
    };
    // The attribute's name as lxb_dom_attr_qualified_name gives it: the table's own names shared,
    // the others copied once per name in this parse (lexbor keeps one entry per name).
    constexpr size_t kMaxOtherNames = 32;
    std::vector<std::pair<lxb_dom_attr_id_t, QString>> otherNames;
    auto attributeName = [&](const lxb_dom_attr_t *attribute) -> QString {
        const lxb_dom_attr_id_t id = attribute->qualified_name != 0 ? attribute->qualified_name
                                                                     : attribute->node.local_name;
        if (id > LXB_DOM_ATTR__UNDEF && id < LXB_DOM_ATTR__LAST_ENTRY) {
            const QString &known = knownAttributeName(id);
            if (!known.isEmpty())
                return known;
        }
        for (const auto &[otherId, name] : otherNames) {
            if (otherId == id)
                return name;
        }
        size_t length = 0;
        const lxb_char_t *name = lxb_dom_attr_qualified_name(const_cast<lxb_dom_attr_t *>(attribute), &length);
        QString copy = restored(fromPiece(name, length));
        if (otherNames.size() < kMaxOtherNames)
            otherNames.emplace_back(id, copy);
        return copy;
    };
    std::vector<Frame> stack;
    stack.push_back({firstChildOf(topLevel), into, 1});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (!frame.next) {
            stack.pop_back();
            continue;
        }
        const lxb_dom_node_t *source = frame.next;
        frame.next = source->next;
        HtmlNode *parent = frame.parent;
        const int depth = frame.depth;
        switch (source->type) {
        case LXB_DOM_NODE_TYPE_ELEMENT: {
            auto *element = const_cast<lxb_dom_element_t *>(reinterpret_cast<const lxb_dom_element_t *>(source));
            HtmlNode *copy = newNode(HtmlNodeType::Element);
            if (_listElements)
                _parsedElements.append(copy);
            copy->_value = elementName(element);
            if (restore) {
                QString original;
                if (isRenamedForeignTag(copy->_value, original))
                    copy->_value = original;
            }
            copy->_namespace = namespaceOf(source->ns);
            qsizetype attributeCount = 0;
            for (lxb_dom_attr_t *attribute = lxb_dom_element_first_attribute(element); attribute;
                 attribute = lxb_dom_element_next_attribute(attribute))
                ++attributeCount;
            if (attributeCount > 0) {
                copy->_attributes.reserve(attributeCount);
                for (lxb_dom_attr_t *attribute = lxb_dom_element_first_attribute(element); attribute;
                     attribute = lxb_dom_element_next_attribute(attribute)) {
                    size_t valueLength = 0;
                    const lxb_char_t *value = lxb_dom_attr_value(attribute, &valueLength);
                    copy->_attributes.append({attributeName(attribute), copiedText(value, valueLength, restore)});
                }
            }
            parent->appendNew(copy);
            if (const lxb_dom_node_t *child = firstChildOf(source)) {
                if (depth >= kMaxCopyDepth)
                    _depthCapped = true;
                else
                    stack.push_back({child, copy, depth + 1});  // `frame` is stale now
            }
            break;
        }
        case LXB_DOM_NODE_TYPE_TEXT:
        case LXB_DOM_NODE_TYPE_CDATA_SECTION: {
            HtmlNode *text = newNode(HtmlNodeType::Text);
            text->_value = copiedData(source);
            parent->appendNew(text);
            break;
        }
        case LXB_DOM_NODE_TYPE_COMMENT: {
            HtmlNode *comment = newNode(HtmlNodeType::Comment);
            comment->_value = copiedData(source);
            parent->appendNew(comment);
            break;
        }
        case LXB_DOM_NODE_TYPE_PROCESSING_INSTRUCTION: {
            // "<?target data>": a comment of what stood between "<" and ">", as HTML has it.
            const auto *instruction = reinterpret_cast<const lxb_dom_processing_instruction_t *>(source);
            QString data = u'?' + fromPiece(instruction->target.data, instruction->target.length);
            const QString rest = characterData(source);
            if (!rest.isEmpty())
                data += u' ' + rest;
            HtmlNode *comment = newNode(HtmlNodeType::Comment);
            comment->_value = restored(data);
            parent->appendNew(comment);
            break;
        }
        case LXB_DOM_NODE_TYPE_DOCUMENT_TYPE: {
            size_t length = 0;
            const lxb_char_t *name = lxb_dom_document_type_name(
                reinterpret_cast<const lxb_dom_document_type_t *>(source), &length);
            HtmlNode *doctype = newNode(HtmlNodeType::Doctype);
            doctype->_value = restored(fromPiece(name, length));
            parent->appendNew(doctype);
            break;
        }
        default:
            break;
        }
    }
}

namespace {
HtmlNode *firstElementNamed(const HtmlNode *root, QStringView name)
{
    HtmlNode *found = nullptr;
    root->forEachDescendant([&](HtmlNode *node) {
        if (!found && node->is(name))
            found = node;
        return !found;
    });
    return found;
}
} // namespace

HtmlNode *HtmlDocument::documentElement() const
{
    for (HtmlNode *child = _root->firstChild(); child; child = child->nextSibling()) {
        if (child->is(u"html"))
            return child;
    }
    return nullptr;
}

HtmlNode *HtmlDocument::head() const
{
    HtmlNode *html = documentElement();
    return html ? firstElementNamed(html, u"head") : nullptr;
}

HtmlNode *HtmlDocument::body() const
{
    HtmlNode *html = documentElement();
    if (!html)
        return nullptr;
    for (HtmlNode *child = html->firstChild(); child; child = child->nextSibling()) {
        if (child->is(u"body"))
            return child;
    }
    return nullptr;
}

HtmlNode *HtmlDocument::createElement(const QString &tagName, HtmlNamespace ns)
{
    HtmlNode *node = newNode(HtmlNodeType::Element);
    node->_value = ns == HtmlNamespace::Html ? tagName.toLower() : tagName;
    node->_namespace = ns;
    return node;
}

HtmlNode *HtmlDocument::createText(const QString &text)
{
    HtmlNode *node = newNode(HtmlNodeType::Text);
    node->_value = text;
    return node;
}

HtmlNode *HtmlDocument::createComment(const QString &text)
{
    HtmlNode *node = newNode(HtmlNodeType::Comment);
    node->_value = text;
    return node;
}

HtmlNode *HtmlDocument::importNode(const HtmlNode *node)
{
    if (!node)
        return nullptr;
    auto shallow = [this](const HtmlNode *source) {
        HtmlNode *copy = newNode(source->_type);
        copy->_value = source->_value;
        copy->_namespace = source->_namespace;
        copy->_attributes = source->_attributes;
        return copy;
    };
    HtmlNode *top = shallow(node);
    std::vector<std::pair<const HtmlNode *, HtmlNode *>> pending{{node, top}};
    while (!pending.empty()) {
        auto [source, copy] = pending.back();
        pending.pop_back();
        for (const HtmlNode *child = source->_firstChild; child; child = child->_next) {
            HtmlNode *childCopy = shallow(child);
            copy->appendChild(childCopy);
            if (child->_firstChild)
                pending.emplace_back(child, childCopy);
        }
    }
    return top;
}
