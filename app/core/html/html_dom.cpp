#include "core/html/html_dom.h"

#include "core/html/html_boundaries.h"
#include "core/html/html_parse_guard.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include <utility>
#include <vector>

namespace {

// Everything the parser allocates for one parse, taken from large blocks and let go together.
// The parser allocates and frees a great many small buffers, and the tree it builds is dropped
// as soon as it is copied, so a free here does nothing: the arena holds a few times the source.
class ParseArena {
public:
    ParseArena() = default;
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;
    ~ParseArena()
    {
        for (void *block : _blocks)
            std::free(block);
    }

    void *allocate(size_t requested)
    {
        const size_t size = (requested + kAlign - 1) & ~(kAlign - 1);
        if (size > kBlockSize / 4)
            return newBlock(size);  // large buffers get a block of their own
        if (size > _left) {
            _next = static_cast<char *>(newBlock(kBlockSize));
            _left = kBlockSize;
        }
        void *pointer = _next;
        _next += size;
        _left -= size;
        // gumbo 0.10 leaves the document node's quirks mode unset when it parses a fragment (it
        // is only set while reading a doctype), and reads it for "<p><table>": nodes come
        // zeroed, which makes it the standards mode, so the same fragment always gives the same
        // tree. Other buffers are written before they are read.
        if (requested == sizeof(GumboNode))
            std::memset(pointer, 0, requested);
        return pointer;
    }

private:
    static constexpr size_t kAlign = alignof(std::max_align_t);
    static constexpr size_t kBlockSize = 64 * 1024;

    void *newBlock(size_t size)
    {
        void *block = std::malloc(size);
        if (!block)
            qFatal("Out of memory while parsing HTML");
        _blocks.push_back(block);
        return block;
    }

    std::vector<void *> _blocks;
    char *_next = nullptr;
    size_t _left = 0;
};

const QStringList &voidElements()
{
    static const QStringList names{
        QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("basefont"), QStringLiteral("bgsound"),
        QStringLiteral("br"), QStringLiteral("col"), QStringLiteral("embed"), QStringLiteral("frame"),
        QStringLiteral("hr"), QStringLiteral("img"), QStringLiteral("input"), QStringLiteral("keygen"),
        QStringLiteral("link"), QStringLiteral("meta"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr")};
    return names;
}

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

QString fromPiece(const char *data, size_t length)
{
    return QString::fromUtf8(data, qsizetype(length));
}

// Shared copies of the parser's known tag names (no allocation per element).
const QString &knownTagName(GumboTag tag)
{
    static const std::vector<QString> names = [] {
        std::vector<QString> all(size_t(GUMBO_TAG_UNKNOWN) + 1);
        for (int i = 0; i < int(GUMBO_TAG_UNKNOWN); ++i)
            all[size_t(i)] = QString::fromLatin1(gumbo_normalized_tagname(GumboTag(i)));
        return all;
    }();
    return names[size_t(tag)];
}

QString elementName(const GumboElement &element)
{
    QString name;
    GumboStringPiece original = element.original_tag;
    const bool needOriginal = element.tag == GUMBO_TAG_UNKNOWN || element.tag_namespace == GUMBO_NAMESPACE_SVG;
    const bool haveOriginal = needOriginal && original.data && original.length >= 2 && original.data[0] == '<';
    if (haveOriginal)
        gumbo_tag_from_original_text(&original);
    if (element.tag != GUMBO_TAG_UNKNOWN)
        name = knownTagName(element.tag);
    else if (haveOriginal)
        name = fromPiece(original.data, original.length).toLower();
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG && haveOriginal) {
        if (const char *svgName = gumbo_normalize_svg_tagname(&original))
            name = QString::fromLatin1(svgName);
    }
    if (name.isEmpty())
        name = QStringLiteral("span");
    return name;
}


QString internedName(const char *name)
{
    static const QStringList common{QStringLiteral("class"), QStringLiteral("style"), QStringLiteral("href"),
                                    QStringLiteral("src"), QStringLiteral("width"), QStringLiteral("height"),
                                    QStringLiteral("alt"), QStringLiteral("id"), QStringLiteral("align"),
                                    QStringLiteral("border"), QStringLiteral("cellpadding"),
                                    QStringLiteral("cellspacing"), QStringLiteral("valign"), QStringLiteral("title"),
                                    QStringLiteral("target"), QStringLiteral("bgcolor"), QStringLiteral("color")};
    const QLatin1String view(name);
    for (const QString &candidate : common) {
        if (candidate == view)
            return candidate;
    }
    return QString::fromUtf8(name);
}

QString attributeName(const GumboAttribute &attribute)
{
    const QString local = internedName(attribute.name);
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + local;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + local;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return local == u"xmlns" ? local : QStringLiteral("xmlns:") + local;
    case GUMBO_ATTR_NAMESPACE_NONE:
        break;
    }
    return local;
}

HtmlNamespace namespaceOf(GumboNamespaceEnum ns)
{
    switch (ns) {
    case GUMBO_NAMESPACE_SVG:
        return HtmlNamespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
        return HtmlNamespace::MathMl;
    case GUMBO_NAMESPACE_HTML:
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

GumboTag contextTagOf(const QString &contextTag)
{
    const QByteArray name = contextTag.toLower().toLatin1();
    const GumboTag tag = gumbo_tag_enum(name.constData());
    return tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_LAST ? GUMBO_TAG_BODY : tag;
}

} // namespace

bool isHtmlVoidElement(QStringView tagName)
{
    for (const QString &name : voidElements()) {
        if (name == tagName)
            return true;
    }
    return false;
}

namespace {
// Appends `text` with the characters `needsEscape` picks replaced by `escaped(c)`; runs without
// such characters are appended in one piece.
template<typename NeedsEscape, typename Escaped>
void appendEscaped(QString &out, QStringView text, NeedsEscape needsEscape, Escaped escaped)
{
    const QChar *begin = text.data();
    const QChar *end = begin + text.size();
    const QChar *run = begin;
    for (const QChar *p = begin; p != end; ++p) {
        if (!needsEscape(p->unicode()))
            continue;
        if (p != run)
            out.append(run, p - run);
        out += escaped(p->unicode());
        run = p + 1;
    }
    if (run != end)
        out.append(run, end - run);
}
} // namespace

void appendEscapedHtmlText(QString &out, QStringView text)
{
    appendEscaped(
        out, text, [](char16_t c) { return c == u'&' || c == u'<' || c == u'>' || c == 0x00A0; },
        [](char16_t c) -> QLatin1StringView {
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
    appendEscaped(
        out, value, [](char16_t c) { return c == u'&' || c == u'"' || c == 0x00A0; },
        [](char16_t c) -> QLatin1StringView {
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

void HtmlNode::removeAttributesIf(const std::function<bool(const HtmlAttribute &)> &predicate)
{
    _attributes.removeIf(predicate);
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
    child->_parent = this;
    if (!reference) {
        child->_previous = _lastChild;
        if (_lastChild)
            _lastChild->_next = child;
        else
            _firstChild = child;
        _lastChild = child;
        return;
    }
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
        return _data;
    QString text;
    forEachDescendant([&](HtmlNode *node) {
        if (node->isText())
            text += node->_data;
        return true;
    });
    return text;
}

void HtmlNode::setTextContent(const QString &text)
{
    if (_type == HtmlNodeType::Text || _type == HtmlNodeType::Comment) {
        _data = text;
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
    const QList<HtmlNode *> nodes = _document->parseNodes(html, isElement() ? _name : QStringLiteral("body"));
    for (HtmlNode *node : nodes)
        appendChild(node);
}

void HtmlNode::forEachDescendant(const std::function<bool(HtmlNode *)> &visit) const
{
    HtmlNode *node = _firstChild;
    while (node) {
        if (visit(node) && node->_firstChild) {
            node = node->_firstChild;
            continue;
        }
        while (node && node != this && !node->_next)
            node = node->_parent;
        if (node == this || !node)
            break;
        node = node->_next;
    }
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
        if (node->isElement() && tagNames.contains(node->_name))
            list.append(const_cast<HtmlNode *>(node));
    }
    return list;
}

// ---- HtmlDocument ----

HtmlNode *HtmlDocument::newNode(HtmlNodeType type)
{
    _nodes.push_back(std::unique_ptr<HtmlNode>(new HtmlNode(_owner ? _owner : this, type)));
    return _nodes.back().get();
}

std::unique_ptr<HtmlDocument> HtmlDocument::parse(const QString &html)
{
    std::unique_ptr<HtmlDocument> document(new HtmlDocument);
    document->_root = document->newNode(HtmlNodeType::Document);
    document->copyFromParser(html.toUtf8(), false, {}, document->_root);
    return document;
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseFragment(const QString &html, QList<HtmlNode *> &elements)
{
    std::unique_ptr<HtmlDocument> document = parseFragment(html, QStringLiteral("body"), true);
    elements = std::move(document->_parsedElements);
    document->_parsedElements.clear();
    return document;
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseFragment(const QString &html, const QString &contextTag)
{
    return parseFragment(html, contextTag, false);
}

std::unique_ptr<HtmlDocument> HtmlDocument::parseFragment(const QString &html, const QString &contextTag,
                                                          bool listElements)
{
    // Pieces pay off once each keeps a thread busy for a few milliseconds.
    constexpr qsizetype kMinPieceBytes = 16 * 1024;
    if (html.size() >= 2 * kMinPieceBytes && contextTagOf(contextTag) == GUMBO_TAG_BODY)
        return parseBodyFragmentInPieces(html, QThreadPool::globalInstance()->maxThreadCount(), kMinPieceBytes,
                                         listElements);
    std::unique_ptr<HtmlDocument> document(new HtmlDocument);
    document->_listElements = listElements;
    document->_fragment = true;
    document->_root = document->newNode(HtmlNodeType::Document);
    document->copyFromParser(html.toUtf8(), true, contextTag, document->_root);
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

std::unique_ptr<HtmlDocument> HtmlDocument::parseBodyFragmentInPieces(const QString &html, int maxPieces,
                                                                      qsizetype minPieceBytes, bool listElements)
{
    // The guard runs once over the whole body; the pieces are cut from its output.
    QByteArray utf8 = html.toUtf8();
    GuardedHtml guard = guardHtmlForParser(utf8);
    if (guard.changed)
        utf8 = std::move(guard.bytes);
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
    const int wanted = int(std::clamp<qsizetype>(utf8.size() / std::max<qsizetype>(1, minPieceBytes), 1, std::max(1, maxPieces)));
    if (wanted > 1) {
        const HtmlCutPlan plan = htmlCutPlan(utf8);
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
        part->_root = part->newNode(HtmlNodeType::Document);
        part->copyFromParser(pieces[index].source, true, QString::fromLatin1(pieces[index].context), part->_root);
        parts[index] = std::move(part);
    };
    if (pieces.size() == 1) {
        parsePiece(0);
    } else {
        std::vector<size_t> indexes(pieces.size());
        std::iota(indexes.begin(), indexes.end(), size_t(0));
        QtConcurrent::blockingMap(indexes, parsePiece);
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
        return parseBodyFragmentInPieces(html, 1, utf8.size() + 1, listElements);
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
        document->_nodes.insert(document->_nodes.end(), std::make_move_iterator(part._nodes.begin()),
                                std::make_move_iterator(part._nodes.end()));
        part._nodes.clear();
        while (HtmlNode *child = part._root->firstChild())
            holder->insertBefore(child, mark);
    }
    mark->remove();
    return document;
}

void HtmlDocument::absorb(HtmlDocument &other)
{
    Q_ASSERT(other._owner == this);
    _depthCapped = _depthCapped || other._depthCapped;
    _nodes.insert(_nodes.end(), std::make_move_iterator(other._nodes.begin()),
                  std::make_move_iterator(other._nodes.end()));
    other._nodes.clear();
    _parsedElements += other._parsedElements;
    while (HtmlNode *child = other._root->firstChild())
        _root->appendChild(child);
}

QList<HtmlNode *> HtmlDocument::parseNodes(const QString &html, const QString &contextTag)
{
    HtmlNode *holder = newNode(HtmlNodeType::Document);
    copyFromParser(html.toUtf8(), true, contextTag, holder);
    QList<HtmlNode *> nodes = holder->children();
    holder->removeChildren();
    return nodes;
}

QList<HtmlNode *> HtmlDocument::copyFromParser(QByteArrayView utf8, bool fragment, const QString &contextTag,
                                               HtmlNode *into)
{
    // Every source passes the guard first (unless it already did, as the pieces of a large
    // body): attributes per tag bounded, no foreign content for gumbo to trip over.
    GuardedHtml guard;
    bool restore = _restoreForeign;
    if (!_guarded) {
        guard = guardHtmlForParser(utf8);
        if (guard.changed)
            utf8 = guard.bytes;
        restore = guard.renamedForeign;
    }
    auto restored = [restore](QString text) { return restore ? restoreForeignNames(text) : text; };

    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the error list costs time and memory on hostile input
    ParseArena arena;
    options.userdata = &arena;
    options.allocator = [](void *arena, size_t size) { return static_cast<ParseArena *>(arena)->allocate(size); };
    options.deallocator = [](void *, void *) {};
    options.stop_on_first_error = false;
    if (fragment) {
        options.fragment_context = contextTagOf(contextTag);
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return {};

    const GumboVector *topLevel = nullptr;
    if (fragment) {
        // The fragment's nodes are the children of the parser's root html element.
        if (output->root && output->root->type == GUMBO_NODE_ELEMENT)
            topLevel = &output->root->v.element.children;
    } else {
        const GumboDocument &doc = output->document->v.document;
        if (doc.has_doctype) {
            HtmlNode *doctype = newNode(HtmlNodeType::Doctype);
            doctype->_data = restored(QString::fromUtf8(doc.name));
            into->appendChild(doctype);
        }
        topLevel = &doc.children;
    }

    struct Frame {
        const GumboVector *children;
        unsigned index;
        HtmlNode *parent;
        int depth;
    };
    std::vector<Frame> stack;
    if (topLevel)
        stack.push_back({topLevel, 0, into, 1});
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.index >= frame.children->length) {
            stack.pop_back();
            continue;
        }
        const auto *source = static_cast<const GumboNode *>(frame.children->data[frame.index++]);
        HtmlNode *parent = frame.parent;
        const int depth = frame.depth;
        switch (source->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement &element = source->v.element;
            HtmlNode *copy = newNode(HtmlNodeType::Element);
            if (_listElements)
                _parsedElements.append(copy);
            copy->_name = elementName(element);
            if (restore) {
                QString original;
                if (isRenamedForeignTag(copy->_name, original))
                    copy->_name = original;
            }
            copy->_namespace = namespaceOf(element.tag_namespace);
            copy->_attributes.reserve(qsizetype(element.attributes.length));
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
                copy->_attributes.append(
                    {restored(attributeName(*attribute)), restored(QString::fromUtf8(attribute->value))});
            }
            parent->appendChild(copy);
            if (element.children.length > 0) {
                if (depth >= kMaxCopyDepth)
                    _depthCapped = true;
                else
                    stack.push_back({&element.children, 0, copy, depth + 1});  // `frame` is stale now
            }
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: {
            HtmlNode *text = newNode(HtmlNodeType::Text);
            text->_data = restored(QString::fromUtf8(source->v.text.text));
            parent->appendChild(text);
            break;
        }
        case GUMBO_NODE_COMMENT: {
            HtmlNode *comment = newNode(HtmlNodeType::Comment);
            comment->_data = restored(QString::fromUtf8(source->v.text.text));
            parent->appendChild(comment);
            break;
        }
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
    // The parser's tree goes with the arena.
    return into->children();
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
    node->_name = ns == HtmlNamespace::Html ? tagName.toLower() : tagName;
    node->_namespace = ns;
    return node;
}

HtmlNode *HtmlDocument::createText(const QString &text)
{
    HtmlNode *node = newNode(HtmlNodeType::Text);
    node->_data = text;
    return node;
}

HtmlNode *HtmlDocument::createComment(const QString &text)
{
    HtmlNode *node = newNode(HtmlNodeType::Comment);
    node->_data = text;
    return node;
}

HtmlNode *HtmlDocument::importNode(const HtmlNode *node)
{
    if (!node)
        return nullptr;
    auto shallow = [this](const HtmlNode *source) {
        HtmlNode *copy = newNode(source->_type);
        copy->_name = source->_name;
        copy->_namespace = source->_namespace;
        copy->_data = source->_data;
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
