#pragma once

#include <QString>

// Keeps HTML nested deeper than kMaxDepth levels away from every parser and tree walk. One
// forward scan measures the nesting without building a tree: it keeps the stack of open
// element names, a closing tag closes up to its matching open element and is ignored when
// none matches, so the depth never undercounts what an HTML parser would nest. The same kind
// of scan gives a plain-text rendering for use instead of the HTML. Nothing here fails.
class HtmlDepthGuard {
public:
    static constexpr int kMaxDepth = 1000;

    static bool exceedsLimit(const QString &html);
    static int maxNestingDepth(const QString &html);
    // The text without markup: entities decoded, a line feed for each tag of a block element,
    // lines trimmed, empty lines dropped.
    static QString plainText(const QString &html);
    // plainText escaped for use as HTML ("&", "<", ">"), or empty when it is blank.
    static QString plainTextEscaped(const QString &html);

    // Decodes the character references of `text` (named: amp lt gt quot apos nbsp; decimal and
    // hexadecimal up to U+10FFFF outside the surrogates); anything else stays as written.
    static QString decodeEntities(QStringView text);
};
