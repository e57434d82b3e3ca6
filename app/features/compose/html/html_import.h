#pragma once

#include "features/compose/editor/delta.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

class HtmlNode;

// How the import reads some elements. The standard reading treats a quote as a container
// whose lines all carry "blockquote"; `quoteLines()` reads each "blockquote" as exactly one
// line of inline content carrying {"blockquote": true} (nested blocks joined into it, "br" a
// line feed without attributes). A "pre" is always one element of code lines.
struct HtmlImportOperations {
    bool quoteAsOneLine = false;
    // Elements that start and end lines of their own.
    bool (*isBlock)(QStringView tagName) = &standardBlockTest;

    static bool standardBlockTest(QStringView tagName);
    static HtmlImportOperations quoteLines();
};

// The editor's HTML import: walks the body (or the given node's children) iteratively and
// turns elements into operations, block attributes on the line feed that ends each line.
//
// - Outside "pre" a line feed is white space: a run of white space holding one, and a text of
//   white space only, is one blank between words and nothing at the start or end of a line.
//   Other blanks stay as written.
// - Inside "pre" every line feed ends a line carrying the block attributes of the line the
//   "pre" belongs to (a code line, or a quoted line when it sits in a one-line quote).
// - "br" ends a line without attributes, except at the end of its block, where it adds nothing.
// - b/strong, i/em, u/ins, s/del/strike, sub/sup, a[href], code (outside pre) and the styles
//   color, background-color, font-size (as a pixel number in text, not on headings) give
//   inline attributes; text-align gives "align", padding-left "indent" (16 px a level, capped
//   0..5); h1-h6 "header"; li in ul/ol "list" with the nesting as "indent"; img an "image"
//   embed, video a "video" embed (for the caller to drop).
class HtmlImport {
public:
    // The children of `container` (a document: its body). The result ends with "\n".
    static QList<DeltaOp> convert(const HtmlNode *container, const HtmlImportOperations &operations = {});

    // "24px" → 1.5 levels before rounding: px by 16, pt by 12, em/rem/pc as levels, % by 100;
    // rounded and clamped to 0..5; none when it does not read.
    static std::optional<int> indentLevel(QStringView length);
};
