#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <limits>
#include <optional>
#include <vector>

// How much of a received body's structure reaches the rich-text layout of the mail view. Qt lays
// a nested table out once per level above it (the time doubles with each level), gives every
// column of a span a place in every row, rebuilds deeply nested formatting for every fragment,
// and scans an unbroken word to its end for every line it breaks. Browsers bound their own
// layout; the renderer bounds what it writes for the view in the same way, here in one place:
//   - tables nested deeper than kMaxLayoutTableDepth (declared ones and the rows the display
//     emulation draws for inline blocks, floats and flex containers) are written as plain blocks;
//   - colspan and rowspan are clamped as HTML clamps them (kMaxColSpan, kMaxRowSpan); a rowspan
//     ends with its row group, and once a body's cells span kMaxSpannedRows rows beyond their
//     own in all, the further ones are written without a span; rows go on under spans (one
//     cell's or overlapping ones') for at most kMaxRowsUnderSpans rows, where a span ends;
//   - a row of more emulated cells than kMaxLayoutRowCells goes on in another row, and so does a
//     run of inline blocks whose cells hold more than kMaxRowContentWork layouts (the view lays a
//     row of cells out whole);
//   - inline elements nested deeper than kMaxInlineDepth write only their content;
//   - a run of more than kMaxUnbrokenChars characters without a break opportunity gets one
//     (a zero-width space) after every kMaxUnbrokenChars characters;
//   - a run longer than kMaxBlockRunChars goes on in another block after such a break (the
//     view lays a block out whole, however little of it shows);
//   - a line of a plain-text body longer than kMaxLineBlockChars goes on in another block
//     after a blank, marked for the view's copy (lineBlockStarts), and so does a line of HTML
//     (boundBlocksInHtml), whether it wraps or not (pre, nowrap, nobr), or one of much markup;
//   - blocks nested deeper than kMaxBlockDepth (counted from the innermost cell) are written
//     beside their parent (Qt's import of a nest costs the square of its depth), and deeper
//     than a smaller depth where the nests of the lines around cost more than kMaxNestWork
//     imports of a flat block (many short lines, each in a nest of its own);
//   - a body whose tables would hold more than kMaxLayoutCells cells is shown as plain text
//     under the too-large notice, as one over the size or nesting limits is.
// What a body's whole layout would cost is weighed when it is prepared, and the bounds below
// are set for that body (PreparedMailBody), so every part of it is written with the same ones:
//   - where the tables of a stretch of text would cost more layout than kMaxNestedTableWork
//     (a table at depth d is laid out 2^(d-1) times), or what their cells hold (laid out with
//     them) more than kMaxNestedContentWork, tables are written as tables only to a smaller
//     depth, at least the top level's (text in a cell that nested rows leave narrow weighed as
//     a line a word);
//   - a table whose widest row spans more than kMaxLayoutColumns columns has its spans divided;
//   - past kMaxFixedLayoutCells emulated cells of a declared width, or where what the rows of
//     such cells hold (their siblings' content too) in a stretch of text would cost more than
//     kMaxFittedWork layouts (fitting those rows to the width lays the body out again a round per
//     nesting level), they are written without it.
namespace MailLayoutBounds {
inline constexpr int kMaxLayoutTableDepth = 8;
inline constexpr int kMaxColSpan = 1000;
inline constexpr int kMaxRowSpan = 65534;
inline constexpr qsizetype kMaxSpannedRows = 500;
inline constexpr int kMaxRowsUnderSpans = 64;
inline constexpr int kMaxLayoutRowCells = 32;
inline constexpr int kMaxInlineDepth = 32;
inline constexpr int kMaxUnbrokenChars = 320;
inline constexpr int kMaxBlockRunChars = 8 * kMaxUnbrokenChars;
inline constexpr int kMaxBlockDepth = 32;
// The blocks opened for any kNestWindowLines lines of text may cost kMaxNestWork imports of a
// block (a block at depth d, counted from the innermost cell, costs d; a line past the depth the
// body's blocks are written to costs that depth).
inline constexpr int kNestWindowLines = 64;
inline constexpr qsizetype kMaxNestWork = 64 * kNestWindowLines;
inline constexpr qsizetype kMaxLayoutCells = 200000;
// Of the tables written as tables, those in any kNestedTableWindow characters of text may cost
// kMaxNestedTableWork layouts (a top-level table one, each level below twice the one above).
inline constexpr qsizetype kMaxNestedTableWork = 2048;
inline constexpr qsizetype kNestedTableWindow = 4096;
// What their cells hold is laid out with them: a line, a cell of a table's grid and this many
// characters of text each cost about as much as a table, and those of any such stretch may cost
// kMaxNestedContentWork layouts.
inline constexpr qsizetype kTextPerTableLayout = 32;
inline constexpr qsizetype kMaxNestedContentWork = 8192;
// The largest font size written, in pixels.
inline constexpr int kMaxFontPixels = 200;
// Text in a cell of a declared width of at most kMaxNarrowCellWidth pixels breaks at about every
// word: a line (one such layout) per kTextPerNarrowLine characters.
inline constexpr int kMaxNarrowCellWidth = 64;
inline constexpr qsizetype kTextPerNarrowLine = 4;
// So is text in a cell without a declared width that nested rows of several cells leave no more
// than that: each such cell is weighed at its share of its row's width (tables and cells of a
// declared width at that width), the view taken to be kLayoutViewWidth pixels wide.
inline constexpr int kLayoutViewWidth = 800;
inline constexpr int kMaxLayoutColumns = 200;
inline constexpr qsizetype kMaxFixedLayoutCells = 2000;
// The view cuts a body into pieces only where no row of cells beside each other is open, so a
// row the emulation draws for a run of inline blocks is laid out whole to show any of it: once
// the cells of one hold more than kMaxRowContentWork layouts (weighed as the content of nested
// tables: a line, a table, a part of one and kTextPerTableLayout characters each one at its
// depth), the run goes on in another row.
inline constexpr qsizetype kMaxRowContentWork = 1024;
// What the cells of an emulated row that holds a cell of a fixed declared width hold (that
// cell's and its siblings') is laid out again for every round of fitting the row to the width:
// in any kNestedTableWindow characters of text it may cost kMaxFittedWork layouts, weighed as
// the content of nested tables and once more for each such row around it.
inline constexpr qsizetype kMaxFittedWork = 1024;

// A table with a row of several cells whose text holds more than this many characters in runs
// longer than kMaxUnbrokenChars is written as plain blocks (its cells one under another): Qt
// gives each cell at least its longest run's width and lays such a row, far wider than the view,
// out whole and several times over on every resize. No table of ordinary mail holds such runs.
inline constexpr qsizetype kMaxRowRunChars = kMaxBlockRunChars;
// The characters of `text` in runs without a break opportunity longer than kMaxUnbrokenChars.
qsizetype longRunCharacters(QStringView text);

// The break opportunity written into long runs.
inline constexpr char16_t kInsertedBreak = u'\u200B';

// A line of a plain-text body longer than kMaxLineBlockChars goes on in another block after a
// blank of its own (lineBlockStarts): there the line wraps anyway, and the view lays a block
// out whole. The block it goes on in carries kContinuedLineState as its user state
// (QTextBlock::userState, written as "-qt-user-state", which no mail's style can give), so a
// copy joins the two blocks into the line as written.
inline constexpr int kMaxLineBlockChars = 4 * kMaxBlockRunChars;
inline constexpr int kContinuedLineState = 0x10E5;
inline constexpr char16_t kContinuedLineStyle[] = u"-qt-user-state: 4325";
static_assert(kContinuedLineState == 4325);
// The same bound holds a line of an HTML body (what one block of the view holds between line
// ends, however it wraps: a pre, "white-space:nowrap" and nobr keep a line unbroken), and a line
// written in more than kMaxLineBlockMarkup characters of HTML (a letter a coloured span) goes on
// too: boundBlocksInHtml ends the block at the next place the line may break (after a blank, a
// zero-width space or an image, not before a blank) and goes on in a copy of it marked
// kContinuedLineState; a run of blanks of twice that length is cut anywhere. An image weighs as
// many characters as make kMaxLineImages of them a line (the view imports, sizes and lays out
// each: 20,000 in one block grew with their square). No line of ordinary mail comes near either.
inline constexpr qsizetype kMaxLineBlockMarkup = 64 * 1024;
inline constexpr int kMaxLineImages = 64;

// A span attribute's value ("colspan", "rowspan") as HTML reads it (leading digits after
// blanks), clamped to `max`; none when it is within the bound or not a number, so that the value
// is written as the mail gave it.
std::optional<int> clampedSpan(QStringView value, int max);
// The number a span attribute gives a layout (1 when it is missing, 0 or not a number).
int spanOf(QStringView value, int max);

// `text` with a break opportunity after every kMaxUnbrokenChars characters of a run without
// one (and before a zero-width space of the text's own that would end such a run); `text`
// itself when it needs none. Grapheme clusters are never split.
QString withBreakOpportunities(const QString &text);
// The same in the text of HTML as the renderer writes it (attribute values quoted, "<" and ">"
// escaped in them, text escaped): a run goes on through inline elements and ends at the tags of
// blocks, line breaks and images, where the view's text starts a block or an object.
QString withBreakOpportunitiesInHtml(QString html);

// The renderer's HTML (with its break opportunities) with a run longer than kMaxBlockRunChars
// cut into blocks after a break opportunity added to it: the block it is in ends there with
// no bottom edge, and a copy of it without the top edge goes on (a list item or cell, or text
// in no block, gets a division added in it instead); the inline elements open there close and
// open again. And with blocks nested deeper than kMaxBlockDepth written beside their parent:
// the text keeps its order and its lines, the indent stops growing, a list past the depth
// loses its markers. `html` itself when neither is needed. The result may be written into
// `scratch`'s memory (its text is dropped): a megabyte of memory the process touches for the
// first time costs more than the pass itself, so the caller hands back a buffer it is done with.
QString boundBlocksInHtml(QString html, QString scratch = {});
// How deep blocks may nest in the renderer's HTML and whether it needs the walk for that. The
// view's import of a block costs about its depth (counted from the innermost table part, as the
// walk counts it): a nest of d blocks around one line costs d*d/2, where the same line in a flat
// block costs one. Where the blocks opened for any kNestWindowLines lines of text would cost
// more than kMaxNestWork so, the body's bound is the deepest at which none does: a block past
// it is written beside its parent, at the bound, and costs that much for each line it holds.
// The break opportunities added to the HTML do not change the answer: they go into text that
// is not blank.
struct BlockNesting {
    bool deeper = false;  // tags (tables counted too) nest deeper than kMaxBlockDepth somewhere
    int bound = kMaxBlockDepth;
};
BlockNesting blockNestingOf(QStringView html);
// blockNestingOf told the HTML piece by piece as it is written, so that a writer that knows its
// tags needs no pass over the text: every tag (in order, "<br>" and "</a>" too) and the text
// between them (text pieces with no tag between them are one). A writer that writes a run of its
// HTML apart (a worker's part) records it instead (`recording`), and the one that joins the runs
// replays each where it goes (`replay`, with the position `recorded()` gave for what it wrote in
// between).
class BlockNestingCounter {
public:
    explicit BlockNestingCounter(bool recording = false) : _recording(recording) {}

    // A start or end tag of `name` ("<name …>" or "</name>"); `selfClosing`: it ends in "/>".
    void tag(QStringView name, bool closing, bool selfClosing = false);
    // Text written between tags.
    void text(QStringView text);
    // The events recorded so far (a position for `replay`).
    qsizetype recorded() const { return qsizetype(_events.size()); }
    // The events another counter recorded, from `from` up to `to` (-1: to the last).
    void replay(const BlockNestingCounter &recording, qsizetype from, qsizetype to = -1);
    // The answer for everything told (ends the last window).
    BlockNesting result();

private:
    enum Event : quint8 { Line, Boundary, Close, OpenPart, OpenBlock };
    void apply(Event event);
    void endWindow();
    int blockDepth() const;

    bool _recording = false;
    std::vector<Event> _events;
    BlockNesting _nesting;
    bool _lineInText = false;  // the text since the last tag was counted as a line
    int _depth = 0;
    std::vector<int> _parts;  // the depths of the open table parts
    // In the current window: the blocks opened at each depth from the innermost table part, and
    // the lines at each (past kMaxBlockDepth: at kMaxBlockDepth + 1).
    std::array<qsizetype, kMaxBlockDepth + 2> _opened{};
    std::array<qsizetype, kMaxBlockDepth + 2> _lines{};
    qsizetype _work = 0;  // what the window costs at kMaxBlockDepth
    int _windowLines = 0;
};
// boundBlocksInHtml with that answer for `html` known (found, say, while the breaks were added).
QString boundBlocksInHtml(QString html, QString scratch, BlockNesting nesting);

// Where the long lines of a plain text go on in another block: after the last blank of a run
// of blanks once the block holds kMaxLineBlockChars characters of the line, and never before a
// line end, the text's end or anything that joins the character before. Empty for a text
// without such lines.
QList<qsizetype> lineBlockStarts(QStringView text);

// A plain text written as blocks of the view's HTML a stretch at a time, so that of a long text
// no more is written than the view lays out. Each block opens with `blockStart` (a start tag
// that keeps blanks and line ends, such as "pre"), holds the text escaped and closes with
// `blockEnd`; the view's import makes a block of each line. The bounds above hold: a run gets a
// break opportunity after every kMaxUnbrokenChars characters (as withBreakOpportunities), a run
// that has reached kMaxBlockRunChars in a block goes on in another block after such a break
// (the block ends in it: continuesInNextBlock), and a long line goes on in a block opened with
// `continuedStart` (which gives it kContinuedLineState) where lineBlockStarts says (a block a
// run is cut in ends without its bottom edge, and the run goes on in a copy of it without its
// top edge, as boundBlocksInHtml writes them). The view's
// import drops a line end right after a start tag and right before an end tag: a block that
// starts with an empty line, or ends with one where the text goes on, gets one more. A single
// line end that ends the text ends its last line, as it did when the text was written whole.
class PlainTextBlockWriter {
public:
    PlainTextBlockWriter(QString text, QString blockStart, QString continuedStart, QString blockEnd);

    bool atEnd() const { return _at >= _text.size(); }
    // Appends to `html` the blocks of at least `chars` more characters of the text (or of the
    // rest), ending where a line or a block ends; or of fewer, ending at the line end that
    // completes `lines` lines.
    void writeNext(QString &html, qsizetype chars, qsizetype lines = std::numeric_limits<qsizetype>::max());

private:
    QString _text;
    QString _blockStart;
    QString _continuedStart;
    QString _blockEnd;
    enum class Opening { Line, ContinuedLine, Run };
    qsizetype _at = 0;
    Opening _opening = Opening::Line;  // how the next stretch's first block opens
    QString _runCopy;                  // the start tag a run cut in a block goes on with
    qsizetype _lineChars = 0;          // of the line the next stretch goes on in, since its last cut
};

// Whether a block of the view's text (`before`: the run it continues) goes on in the next
// block: a long run cut by boundBlocksInHtml ends in the break added before the cut.
bool continuesInNextBlock(QStringView blockText, int before = 0);

// Whether a character gives the line breaker a place to break (white space, a zero-width space).
bool isBreakOpportunity(QChar c);
// The break opportunities the renderer added to `text` (a block of the view's document): the
// zero-width spaces that end a run of kMaxUnbrokenChars characters, `before` being the length
// of the run the text continues. (Where a mail's own one would end such a run, the renderer
// adds one before it: the mail's own then ends none.)
QList<qsizetype> insertedBreaks(QStringView text, int before = 0);
// The length of the run `text` ends with.
int runAtEnd(QStringView text);
// `text` without those.
QString withoutInsertedBreaks(QStringView text, int before = 0);
// A start tag as the renderer writes it with `declarations` added last to its style (later
// declarations win).
QString withStyle(QStringView tag, QStringView declarations);
} // namespace MailLayoutBounds
