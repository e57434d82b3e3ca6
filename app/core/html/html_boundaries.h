#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Where a large body fragment may be cut so its pieces parse on their own.
//
// The offsets are byte positions in UTF-8 fragment source (parsed in the context of "body")
// of the first tag after a tag, comment or raw-text element that left the parser at the
// fragment's top level with nothing open: no element, no pending formatting element, the
// tokenizer in its data state. Parsing the pieces between them separately and joining their top-level nodes in order
// gives the tree the whole source gives.
//
// The scan follows only well-nested markup. At the first construct it cannot follow for sure
// (an end tag that does not close the innermost open element, a nested <a>, <button>, <form>
// or <nobr>, script, template, select, foreign content, frameset, odd comments and the like)
// it stops, keeping the offsets found before it. Mail that is not well nested therefore parses
// in one piece, as before; nothing is ever cut at a place the parser would read differently.
QList<qsizetype> htmlTopLevelBoundaries(QByteArrayView utf8);

// A cut inside one element of a body fragment: newsletters wrap everything in one layout
// table, so the top level offers no cut worth having, while the rows of that table (or the
// children of one of its cells) carry nearly all the bytes.
//
// The element is a table cell (its children parse as in a "td" or "th"), or a table or table
// section whose children are rows only (they parse as in a "tbody"; rows standing directly in
// a table go into the tbody the parser makes for them). Such elements are where the parser's
// scope checks stop and where a cell's marker keeps formatting elements apart, so their content
// parses the same whatever lies around them. As with the top level, only content the scan
// followed to its end is cut, at the places it would offer there.
struct HtmlInnerCut {
    qsizetype contentFrom = 0;  // the content cut into pieces, as byte offsets
    qsizetype contentTo = 0;
    QList<qsizetype> boundaries;  // cut points inside it, ascending
    QByteArray contextTag;        // "td", "th" or "tbody"
    bool impliedBody = false;     // rows stand directly in a table: the parser adds a tbody
};

struct HtmlCutPlan {
    QList<qsizetype> topLevel;  // as htmlTopLevelBoundaries gives them
    // The element whose content is most of the body and can be cut, if any: descending from the
    // top level into the child that carries most of its parent's bytes.
    std::optional<HtmlInnerCut> inner;
};
HtmlCutPlan htmlCutPlan(QByteArrayView utf8);
