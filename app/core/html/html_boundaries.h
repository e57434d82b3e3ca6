#pragma once

#include <QByteArrayView>
#include <QList>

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
