#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The pass every source goes through before the parser sees it (HtmlDocument runs it on every parse,
// so no caller can skip it). Two changes, each linear in the source, nothing else touched:
//
// - Attributes per tag are bounded: past kMaxParsedAttributes the rest of the tag's attributes
//   are dropped. A parser checks each new attribute against the earlier ones of its tag (gumbo,
//   used here before, against all of them), so one tag with tens of thousands of attributes
//   could take seconds. Where a tag starts depends on
//   context the pass does not model (comments, raw text), so it follows every "<" that could
//   open one at the same time (one run per tokenizer state, the runs merged by state); every
//   tag the parser sees is among them.
// - No foreign content: "svg" and "math" start and end tags are renamed so that they parse as
//   ordinary (unknown) elements. Every consumer drops them with their content, and foreign
//   content is where parsers have been weakest: gumbo 0.10, used here before, picked insertion
//   modes by tag name without looking at the namespace, and an SVG or MathML element named like
//   an HTML one ("html", "td", "select", "frameset"…) tripped its assertions and aborted the
//   process (e.g. "<svg><html><desc><table></table></body>"). The rename is undone when the tree is copied:
//   the elements are named "svg" and "math" again (in the HTML namespace; every consumer drops
//   them with their content), and texts, comments and attribute values get their text back.
//   The renamed text is "<svg" or "<math" (any case) before white space, "/" or ">", wherever
//   it stands, so whatever the tokenizer takes for such a tag is among the renamed ones.
inline constexpr int kMaxParsedAttributes = 256;

struct GuardedHtml {
    bool changed = false;         // false: parse the source as it is (`bytes` is empty)
    QByteArray bytes;             // the source to parse when changed
    bool renamedForeign = false;  // names to restore in the copied tree
    qsizetype droppedAttributes = 0;
};

GuardedHtml guardHtmlForParser(QByteArrayView utf8);

// The tag names the rename gives (lower case) and their originals.
bool isRenamedForeignTag(QStringView name, QString &original);
// `text` with the rename undone (text, comments, attribute values and names).
QString restoreForeignNames(const QString &text);
