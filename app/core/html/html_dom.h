#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Our mutable HTML tree. lexbor (vendored under third_party/lexbor) parses, every source having
// passed guardHtmlForParser first (no foreign content), while a watch on its tokens bounds the
// attributes per tag and, when the caller gives one, the size of the tree (HtmlParseBudget); its
// tree is copied into HtmlNode objects with parent and sibling links that can be removed,
// unwrapped, replaced and inserted; the parser's document goes right after the copy. Every walk and the
// serialiser are iterative, and the copy stops descending at kMaxCopyDepth, so no input can
// exhaust the stack. All nodes belong to one HtmlDocument, which frees them together; a removed
// node stays valid (detached) until its document dies.

enum class HtmlNodeType { Document, Element, Text, Comment, Doctype };

enum class HtmlNamespace { Html, Svg, MathMl };

struct HtmlAttribute {
    QString name;   // as the parser normalised it: lower case, "xlink:href" for foreign ones
    QString value;  // entities decoded
};

class HtmlDocument;
struct HtmlParseCounter;

// A bound on what one parse may build. The tree builder can make far more elements than the
// source has tags (it rebuilds every open formatting element at each new paragraph: a few hundred
// "<b id=N>" before "<p>x</p>" repeated ask for a thousand elements per eight bytes), so callers
// that parse outside HTML give a budget: the parse stops at the first token past it, builds
// nothing more, and the document stays empty (`overBudget`). Zero means no bound.
struct HtmlParseBudget {
    qsizetype elements = 0;
    qsizetype attributes = 0;
    // Elements made beyond one per start tag read (rebuilt formatting elements, implied ones):
    // what the amplification makes, so it stops long before `elements`.
    qsizetype rebuilt = 0;
    bool bounded() const { return elements > 0 || attributes > 0 || rebuilt > 0; }
};

class HtmlNode {
public:
    HtmlNodeType type() const { return _type; }
    bool isElement() const { return _type == HtmlNodeType::Element; }
    bool isText() const { return _type == HtmlNodeType::Text; }
    bool isComment() const { return _type == HtmlNodeType::Comment; }
    HtmlDocument *document() const { return _document; }

    // Elements: the tag name in lower case (SVG names keep the case the parser gives them,
    // e.g. "foreignObject"), and its namespace.
    const QString &tagName() const { return _type == HtmlNodeType::Element ? _value : kNone; }
    HtmlNamespace elementNamespace() const { return _namespace; }
    bool is(QStringView tag) const { return isElement() && _value == tag; }

    // Text and comment nodes: their data; the doctype: its name.
    const QString &data() const { return _type != HtmlNodeType::Element ? _value : kNone; }
    void setData(const QString &data)
    {
        if (_type != HtmlNodeType::Element)
            _value = data;
    }

    // Attributes, looked up by exact (lower-case) name.
    const QList<HtmlAttribute> &attributes() const { return _attributes; }
    bool hasAttribute(QStringView name) const;
    QString attribute(QStringView name, const QString &fallback = {}) const;
    void setAttribute(const QString &name, const QString &value);
    void removeAttribute(QStringView name);
    void clearAttributes() { _attributes.clear(); }
    // `predicate(const HtmlAttribute &)` true: removed.
    template<typename Predicate>
    void removeAttributesIf(Predicate &&predicate)
    {
        _attributes.removeIf(std::forward<Predicate>(predicate));
    }

    HtmlNode *parent() const { return _parent; }
    HtmlNode *firstChild() const { return _firstChild; }
    HtmlNode *lastChild() const { return _lastChild; }
    HtmlNode *nextSibling() const { return _next; }
    HtmlNode *previousSibling() const { return _previous; }
    QList<HtmlNode *> children() const;
    bool hasChildren() const { return _firstChild != nullptr; }

    // Tree edits. A node inserted elsewhere is first detached from its old place; inserting a
    // node into itself or its own descendant, or a node of another document, is ignored.
    void appendChild(HtmlNode *child);
    void prependChild(HtmlNode *child);
    void insertBefore(HtmlNode *child, HtmlNode *reference);  // reference null: append
    void insertAfter(HtmlNode *child, HtmlNode *reference);
    void remove();                        // detach with content
    void unwrap();                        // children take this node's place, then it goes
    void replaceWith(HtmlNode *other);
    void removeChildren();

    // The concatenated text of every text node below (for a text node, its data).
    QString textContent() const;
    // Replaces the children by one text node.
    void setTextContent(const QString &text);

    // Standard HTML fragment serialisation of the children, and of the node itself.
    QString innerHtml() const;
    QString outerHtml() const;
    // Parses `html` in the context of this element and puts the result in place of the children.
    void setInnerHtml(const QString &html);

    // Iterative pre-order walk of the descendants (this node excluded). `visit` returns false to
    // skip a node's descendants. The tree must not be changed during the walk: collect first.
    // (A template, so that the visit is inlined into the walk: walks run over every node of large
    // bodies several times.)
    template<typename Visit>
    void forEachDescendant(Visit &&visit) const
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
    QList<HtmlNode *> descendantElements() const;
    QList<HtmlNode *> elementsByTagNames(const QStringList &tagNames) const;

private:
    friend class HtmlDocument;
    HtmlNode(HtmlDocument *document, HtmlNodeType type) : _document(document), _type(type) {}
    bool canAdopt(const HtmlNode *child) const;
    void detach();
    // Appends a node just made for this document (detached, never a parent): no checks.
    void appendNew(HtmlNode *child);

    HtmlDocument *_document;
    HtmlNodeType _type;
    HtmlNamespace _namespace = HtmlNamespace::Html;
    static inline const QString kNone;  // an element's data, another node's tag name
    // An element's tag name, another node's data: no node has both.
    QString _value;
    QList<HtmlAttribute> _attributes;
    HtmlNode *_parent = nullptr;
    HtmlNode *_firstChild = nullptr;
    HtmlNode *_lastChild = nullptr;
    HtmlNode *_next = nullptr;
    HtmlNode *_previous = nullptr;
};

class HtmlDocument {
public:
    // Deeper levels than this are not copied out of the parser's tree (their content is lost;
    // `depthCapped` tells). Callers normally ask HtmlDepthGuard first, which stops far earlier.
    static constexpr int kMaxCopyDepth = 1500;

    // A whole document: html, head and body always exist afterwards.
    static std::unique_ptr<HtmlDocument> parse(const QString &html);
    // The same within `budget`: past it the document has no nodes and `overBudget` is set.
    static std::unique_ptr<HtmlDocument> parse(const QString &html, const HtmlParseBudget &budget);
    // A fragment as the HTML fragment algorithm parses it inside `contextTag` (an HTML element
    // name; unknown names parse as inside "body"). The top-level nodes are the root's children.
    // Large body fragments (from 512 K characters) are cut at their top-level boundaries or inside
    // the element that holds most of them (see html_boundaries.h) and the pieces parse on the
    // thread pool; the joined tree is the one a single parse gives.
    static std::unique_ptr<HtmlDocument> parseFragment(const QString &html,
                                                       const QString &contextTag = QStringLiteral("body"),
                                                       const HtmlParseBudget &budget = {});
    // The body fragment parsed in at most `maxPieces` pieces of at least `minPieceBytes` bytes
    // (parseFragment picks these itself; tests and benchmarks set them).
    static std::unique_ptr<HtmlDocument> parseBodyFragmentInPieces(const QString &html, int maxPieces,
                                                                   qsizetype minPieceBytes,
                                                                   bool listElements = false,
                                                                   const HtmlParseBudget &budget = {});
    // A body fragment, with `elements` set to its elements in document order as the parse made
    // them (what root()->descendantElements() gives right afterwards, without a walk).
    static std::unique_ptr<HtmlDocument> parseFragment(const QString &html, QList<HtmlNode *> &elements,
                                                       const HtmlParseBudget &budget = {});

    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;
    ~HtmlDocument();

    HtmlNode *root() { return _root; }
    const HtmlNode *root() const { return _root; }
    bool isFragment() const { return _fragment; }
    bool depthCapped() const { return _depthCapped; }
    // The parse passed its budget and was stopped: the document has no nodes.
    bool overBudget() const { return _overBudget; }
    // How many nodes the document has made, removed ones included.
    qsizetype nodeCount() const { return _nodeCount; }

    // For whole documents: the first element of that name below the root, or null.
    HtmlNode *documentElement() const;
    HtmlNode *head() const;
    HtmlNode *body() const;

    HtmlNode *createElement(const QString &tagName, HtmlNamespace ns = HtmlNamespace::Html);
    HtmlNode *createText(const QString &text);
    HtmlNode *createComment(const QString &text);
    // A deep copy of a node of any document (iterative), detached, owned by this one.
    HtmlNode *importNode(const HtmlNode *node);
    // Parses `html` as a fragment in `contextTag` into nodes of this document, detached.
    QList<HtmlNode *> parseNodes(const QString &html, const QString &contextTag = QStringLiteral("body"));

    // Serialisation of the top-level nodes (a fragment's content; a document's markup).
    QString html() const { return _root->innerHtml(); }

private:
    HtmlDocument() = default;
    static std::unique_ptr<HtmlDocument> parseFragment(const QString &html, const QString &contextTag,
                                                       bool listElements, const HtmlParseBudget &budget);
    HtmlNode *newNode(HtmlNodeType type);
    void copyFromParser(QByteArrayView utf8, bool fragment, const QString &contextTag,
                        HtmlNode *into);
    // Takes every node of `other`, whose nodes were made for this document (`_owner`), and
    // appends its top-level nodes to the root.
    void absorb(HtmlDocument &other);

    // The nodes live in blocks of growing size (one allocation for many nodes), freed with
    // the document; a block moves whole when another document takes this one's nodes.
    struct NodeBlock;
    void takeNodes(HtmlDocument &other);
    std::vector<std::unique_ptr<NodeBlock>> _blocks;
    qsizetype _nodeCount = 0;
    HtmlNode *_root = nullptr;
    HtmlDocument *_owner = nullptr;  // set: the document this one's nodes are made for
    bool _listElements = false;      // the parse lists the elements it makes
    QList<HtmlNode *> _parsedElements;
    bool _fragment = false;
    bool _depthCapped = false;
    bool _overBudget = false;
    std::shared_ptr<HtmlParseCounter> _counter;  // the budget, shared by the pieces of one parse
    bool _guarded = false;         // the source given to copyFromParser passed the guard already
    bool _restoreForeign = false;  // and renamed foreign tags (see html_parse_guard.h)
};

// Escaping as the fragment serialiser does it: text (& < > and no-break space) and attribute
// values in double quotes (& " and no-break space).
QString escapeHtmlText(QStringView text);
QString escapeHtmlAttribute(QStringView value);
// The same, appended to `out` (no intermediate string).
void appendEscapedHtmlText(QString &out, QStringView text);
void appendEscapedHtmlAttribute(QString &out, QStringView value);

// The void elements of HTML, which have no content and no end tag.
bool isHtmlVoidElement(QStringView tagName);
