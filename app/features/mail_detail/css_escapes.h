#pragma once

#include <QString>

// CSS escapes decoded as a CSS parser reads them, so that what a style check sees is what the
// renderer will read ("u\72l(" is "url(", "\64isplay" is "display"): a backslash and one to six
// hexadecimal digits, with one white space after them, stand for that code point (zero, a
// surrogate or one past U+10FFFF for U+FFFD); a backslash and any other character but a line
// break stand for that character. A backslash before a line break, or at the end, stays as
// written (callers that need certainty refuse text still holding one). Text without a backslash
// comes back unchanged.
QString decodeCssEscapes(const QString &text);
