#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QStringView>

#include <utility>
#include <vector>

// Reads HTML source for its tags the way the parser's tokenizer does, for the steps that look at
// a mail's text before it is parsed: what stands inside a comment (with its odd ends "<!-->" and
// "--!>"), a doctype, a bogus comment ("<!x…>", "<?…>", "</1…>"), an attribute value (quoted
// or not) or the text of a raw-text element is never taken for a tag. After a start tag the
// tokenizer goes on in the state the tree builder sets for it in a body fragment with scripting
// off and no foreign content, which is how every mail body is parsed here (svg and math are
// renamed before parsing, see html_parse_guard.h): style, xmp, iframe, noembed and noframes hold
// raw text, title and textarea RCDATA, script its script data (with the "<!--" and "<script"
// escapes), and plaintext everything after it; noscript is ordinary markup. Names match as the
// tokenizer folds them, ASCII letters only. Linear in the text, nothing allocated per tag.
// Over UTF-16 text (QStringView) or UTF-8 bytes (QByteArrayView).
//
// Inside svg and math the tree builder makes SVG and MathML elements, and for those the
// tokenizer switches to no raw text: "<math><style><!--</style></math><a>" is a comment that
// runs to the end in a browser. The scanner follows the elements opened from an svg or math
// start tag as the tree builder's rules for foreign content do (HTML integration points and
// MathML text integration points read the HTML way, the tags that break out of foreign content
// close it, an end tag closes the nearest open element of its name), marks the start tags it
// reads there (`foreign`), starts no raw text for them and reads a CDATA section there as text
// (`foreignCdata`). The parse itself is told by the guard (html_parse_guard.h).
template<typename View>
struct BasicHtmlSourceTag {
    qsizetype start = 0;  // the "<"
    qsizetype end = 0;    // after the ">"
    View name;            // as written
    bool closing = false;
    // A start tag read in foreign content (see below): its element is an SVG or MathML one, and
    // a raw-text element's name starts no raw text there.
    bool foreign = false;
    bool is(QLatin1StringView lowerName) const;
};

template<typename View>
class BasicHtmlSourceScanner {
public:
    using Tag = BasicHtmlSourceTag<View>;
    // `inside`: the text is the content of that element (a fragment parsed in its context), so
    // it starts as its raw text when it has one.
    explicit BasicHtmlSourceScanner(View text, QLatin1StringView inside = {});
    // The next tag the tokenizer emits; false when no more follow (the text ended, maybe inside a
    // comment, a raw-text element or a tag that never closes).
    bool next(Tag &tag);
    // The CDATA sections read in foreign content so far: from the "<![CDATA[" to after the
    // "]]>" (or the text's end).
    const QList<std::pair<qsizetype, qsizetype>> &foreignCdata() const { return _cdata; }
    // Where an svg or math element ends without an end tag of its own so far: before a tag that
    // breaks out of foreign content, or right after a self-closing "<svg/>". `svg`: an svg
    // element (else math); innermost first where several end at one place.
    struct RootEnd {
        qsizetype at = 0;
        bool svg = false;
    };
    const QList<RootEnd> &foreignRootEnds() const { return _rootEnds; }

private:
    enum class Mode { Data, RawText, Script, Done };
    enum class Space : quint8 { Html, Svg, MathMl };
    // An element open inside foreign content (from the outermost svg or math element in).
    struct Open {
        View name;
        Space space = Space::Html;
        bool htmlPoint = false;  // an HTML integration point
        bool textPoint = false;  // a MathML text integration point
        bool root = false;       // an svg or math element opened from HTML
    };
    // Follows the elements of foreign content for a tag; true for a start tag read by the rules
    // for foreign content.
    bool followForeign(const Tag &tag, bool selfClosing);
    bool readsForeign() const;

    View _text;
    qsizetype _pos = 0;
    Mode _mode = Mode::Data;
    QLatin1StringView _rawName;  // the element whose raw text (or RCDATA) is being read
    std::vector<Open> _open;     // empty outside foreign content
    QList<std::pair<qsizetype, qsizetype>> _cdata;
    QList<RootEnd> _rootEnds;
};

template<typename View>
struct BasicHtmlSourceAttribute {
    View name;
    View value;          // as written: no character references decoded
    char16_t quote = 0;  // '"', '\'' or 0 (unquoted or no value)
};

// The attributes of `tag` in the order written (duplicates included; the parser keeps the first).
template<typename View>
QList<BasicHtmlSourceAttribute<View>> htmlSourceAttributes(View text, const BasicHtmlSourceTag<View> &tag);

using HtmlSourceTag = BasicHtmlSourceTag<QStringView>;
using HtmlSourceScanner = BasicHtmlSourceScanner<QStringView>;
using HtmlSourceAttribute = BasicHtmlSourceAttribute<QStringView>;
using Utf8SourceTag = BasicHtmlSourceTag<QByteArrayView>;
using Utf8SourceScanner = BasicHtmlSourceScanner<QByteArrayView>;
using Utf8SourceAttribute = BasicHtmlSourceAttribute<QByteArrayView>;
