#pragma once

#include <QString>
#include <QStringView>

// Bounds on received text before it reaches text shaping. A mail's sender writes what they like:
// one grapheme of 300,000 combining marks, 39,000 emoji joined into one cluster, a megabyte
// without a line break. Qt shapes a grapheme cluster whole (an elision cannot cut inside one) and
// every line it is handed, on the UI thread, so each text the client shows of a mail is bounded
// where it is made: the core's lines, the add-on's search hits, the reading view's text and the
// compose quote use these, and nothing else.
namespace TextBounds {
// Combining marks kept in a row after one character: more than any script stacks (Vietnamese
// two, Hebrew with points and cantillation four, Tibetan stacks a few more); the Unicode
// stream-safe format allows 30. Further marks of the run are dropped.
inline constexpr int kMarksKept = 8;
// UTF-16 units one grapheme cluster keeps: the longest emoji sequences (a family of four with
// skin tones) take 19. The rest of a longer cluster is dropped.
inline constexpr qsizetype kClusterUnits = 32;
// UTF-16 units of one line of mail text as a row, a header, a notification or a title shows it:
// far more than the widest of them shows.
inline constexpr qsizetype kLineUnits = 512;

enum class Spaces { Keep, Collapse };

// `text` with no more than kMarksKept combining marks in a row and no grapheme cluster longer
// than kClusterUnits; `text` itself (shared, not copied) when nothing in it is over. Markup and
// ordinary text of any script pass unchanged.
QString boundGraphemes(const QString &text);

// One line of `text` bounded as boundGraphemes bounds it and cut, between clusters, to at most
// `maxUnits` UTF-16 units and an ellipsis; only as much of `text` is read as the line needs (the
// marks and over-long clusters it drops included). With Spaces::Collapse every run of white space
// (line breaks included) reads as one space and the line starts and ends without one.
QString boundLine(QStringView text, qsizetype maxUnits = kLineUnits, Spaces spaces = Spaces::Keep);
} // namespace TextBounds
