#pragma once

#include <QString>
#include <QStringView>

// CSS escapes decoded as a CSS parser reads them, so that what a style check sees is what the
// renderer will read ("u\72l(" is "url(", "\64isplay" is "display"): a backslash and one to six
// hexadecimal digits, with one white space after them, stand for that code point (zero, a
// surrogate or one past U+10FFFF for U+FFFD); a backslash and any other character but a line
// break stand for that character. A backslash before a line break, or at the end, stays as
// written (callers that need certainty refuse text still holding one). Text without a backslash
// comes back unchanged.
QString decodeCssEscapes(const QString &text);

// CSS text without its comments, as a CSS tokenizer reads them: each comment stands for a space
// between tokens ("n/**/one" is two words, never "none"), strings and escaped characters are
// kept as written (a comment opener inside a string is text), and an unclosed comment runs to
// the end. Text without "/*" comes back unchanged.
QString withoutCssComments(QStringView text);
