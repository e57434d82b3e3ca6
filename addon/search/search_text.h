#pragma once

#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The text functions of local search. SQLite's "unicode61" tokenizer splits at spaces and
// punctuation but keeps a run of ideographs as one token, so a word inside a Chinese sentence
// could never be found. Indexing therefore spaces every ideograph out (each one its own token),
// the query does the same and asks for the ideographs as a phrase (adjacent tokens), and the
// display removes the spacing again. All functions are pure and count UTF-16 code units.

namespace tavrin {

// U+3400–U+4DBF, U+4E00–U+9FFF and U+F900–U+FAFF; nothing else (no kana, Hangul or
// supplementary planes).
bool isIndexIdeograph(char32_t codePoint);

// One space before and one after every ideograph; everything else unchanged.
QString normalizeForFts(const QString &text);
// Text from the index with the spaces indexing put around ideographs removed (spaces between an
// ideograph and a Latin letter or digit stay), as one bounded line (TextBounds::boundLine): what
// a hit shows of a mail.
QString flattenForDisplay(const QString &text);
// The readable text of an HTML body, whitespace collapsed; "" for empty or unparsable input.
// At most the first kHtmlParseLimit bytes are parsed; input nested deeper than
// kHtmlMaxNesting levels (by a tag scan) is read by stripping the tags instead of parsing.
QString htmlToPlainText(const QString &html);
inline constexpr qsizetype kHtmlParseLimit = 4 * 1024 * 1024;
inline constexpr int kHtmlMaxNesting = 1000;
// Whitespace (space, tab, CR, LF, no-break space) collapsed and trimmed, cut to `max` code
// units followed by " …" when longer. Stops reading once the cut is known, so a huge text
// costs no more than its first part.
QString truncateForIndex(const QString &text, qsizetype max = 20000);
// truncateForIndex(normalizeForFts(text), max) without building the whole spaced text.
QString normalizeForIndex(const QString &text, qsizetype max = 20000);

// The parts of `text` matching any of `terms` (case-insensitive), as (start, end) code-unit
// ranges sorted by start; a range starting inside an earlier one is dropped (overlaps are not
// merged).
QList<std::pair<qsizetype, qsizetype>> highlightRanges(const QString &text, const QStringList &terms);

// What the user typed, as an FTS5 match expression: every whitespace-separated piece becomes a
// quoted phrase (so operators, parentheses and column filters are searched as words), all of
// them required.
struct SearchQuery {
    QString match;      // empty when there is nothing to search
    QStringList terms;  // the pieces as typed, for highlighting

    static SearchQuery parse(const QString &input);
    bool isEmpty() const { return match.isEmpty(); }
    QString toString() const;
    bool operator==(const SearchQuery &) const = default;
};

} // namespace tavrin

QDebug operator<<(QDebug debug, const tavrin::SearchQuery &query);
