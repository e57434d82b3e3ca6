#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QList>
#include <QStringView>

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
template<typename View>
struct BasicHtmlSourceTag {
    qsizetype start = 0;  // the "<"
    qsizetype end = 0;    // after the ">"
    View name;            // as written
    bool closing = false;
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

private:
    enum class Mode { Data, RawText, Script, Done };
    View _text;
    qsizetype _pos = 0;
    Mode _mode = Mode::Data;
    QLatin1StringView _rawName;  // the element whose raw text (or RCDATA) is being read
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
