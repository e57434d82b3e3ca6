#pragma once

#include "features/compose/editor/delta.h"

#include <QString>

// Turns mail HTML (a received mail to quote, pasted HTML) into an editor document. The HTML is
// reduced to the edit sanitiser's safe subset, prepared (unknown elements unwrapped, trees
// deeper than 200 levels cut, quotes split into one quote per visible line, dividers and
// tables and inline code put aside behind private-use placeholders), read by the HTML import
// and cleaned. Never fails: HTML nested deeper than the depth guard allows becomes plain lines,
// and so does HTML whose parse would build more than an ordinary source of its length
// (interactiveParseBudget; a paste converts on the UI thread).
// The result is the operation list as cleaned (each line feed an insert of its own, neighbours
// not merged); it always ends with "\n" and loads as a document (`Delta::load`).
class MailHtmlToDelta {
public:
    static Delta convert(const QString &html);

    // Keys of block attributes (those that sit on a line's "\n").
    static bool isBlockAttribute(QStringView key);
    // The block test handed to the import.
    static bool isBlockElement(QStringView tagName);
};
