#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

// The pass every source goes through before the parser sees it (HtmlDocument runs it on every parse,
// so no caller can skip it): no foreign content. "svg" and "math" start and end tags are renamed
// so that they parse as ordinary (unknown) elements. Every consumer drops them with their content,
// and foreign content is where parsers have been weakest: gumbo 0.10, used here before, picked
// insertion modes by tag name without looking at the namespace, and an SVG or MathML element
// named like an HTML one ("html", "td", "select", "frameset"…) tripped its assertions and aborted
// the process (e.g. "<svg><html><desc><table></table></body>"). The rename is undone when the tree
// is copied: the elements are named "svg" and "math" again (in the HTML namespace; every consumer
// drops them with their content), and texts, comments and attribute values get their text back.
// The renamed text is "<svg" or "<math" (any case) before white space, "/" or ">", wherever it
// stands, so whatever the tokenizer takes for such a tag is among the renamed ones.
//
// Renamed, svg and math would hold HTML, where a browser's tokenizer reads their content as
// markup: "<math><style><!--</style></math><a href=…>" is a comment to the end in a browser, and
// would be a style element and a live link here. So the start tags of raw-text elements that
// HtmlSourceScanner reads inside foreign content (style, script, title, textarea…) are renamed the
// same way, and a CDATA section there is written as its text. Those keep the renamed name (an
// unknown element, which no consumer takes for a style or a script, and whose content a
// serialiser writes as markup that reads back the same).
//
// It also bounds the attributes per tag: past kMaxParsedAttributes the rest of the tag's
// attributes are dropped. A parser checks each new attribute against the earlier ones of its tag
// and interns every name, so one tag with tens of thousands of attributes could take seconds. The
// tags are the ones the parser's tokenizer reads (HtmlSourceScanner: comments, raw text and quoted
// values are never taken for tags, so a fake tag in them drops nothing), in the tokenizer state
// of `context` for a fragment parsed inside that element. HtmlDocument bounds the attributes of
// the tokens it gets once more, so the bound holds whatever this reading misses. The pass is linear
// in the source and changes nothing else.
inline constexpr int kMaxParsedAttributes = 256;

struct GuardedHtml {
    bool changed = false;         // false: parse the source as it is (`bytes` is empty)
    QByteArray bytes;             // the source to parse when changed
    bool renamedForeign = false;  // names to restore in the copied tree
    bool droppedAttributes = false;
};

GuardedHtml guardHtmlForParser(QByteArrayView utf8, QLatin1StringView context = {});

// The tag names the rename gives (lower case) and their originals.
bool isRenamedForeignTag(QStringView name, QString &original);
// `text` with the rename undone (text, comments, attribute values and names).
QString restoreForeignNames(const QString &text);
