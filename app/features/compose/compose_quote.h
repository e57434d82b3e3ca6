#pragma once

#include "features/compose/editor/delta.h"

#include <QString>

// The quoted part of an editor document: every line from the first "---" line to the end
// carries the block attribute "mail-quote"; the user's own text ends before it. Offsets count
// UTF-16 units and an embed 1, as the editor's positions do.
namespace ComposeQuote {
// The document with every line from the first "---" line down marked; unchanged without one.
Delta markQuoted(const Delta &operations);
// The offset of the line feed that ends the last unquoted line (0 at least); the total length
// minus 1 when nothing is marked.
int userEnd(const Delta &operations);
// The operations before `userEnd` (the last text cut there).
Delta userDelta(const Delta &operations);
// Whether an embed starts before `end`.
bool hasEmbed(const Delta &operations, int end);
// Plain text of the user's own part, through the outgoing HTML.
QString plainText(const Delta &operations);
} // namespace ComposeQuote
