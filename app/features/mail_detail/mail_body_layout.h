#pragma once

#include "features/mail_detail/display_sanitizer.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include <memory>

class QTextDocument;

// The mail view's document as the renderer's HTML is laid out in it: the text style a body gets,
// the rows of the layout emulation fitted to the width, and a reading of where text starts.

// The document setup the mail view uses: no margin, `font` at the mail's own size (14 px without
// one), the mail's line height (1.5 without one) for blocks.
void setUpMailBodyDocument(QTextDocument &document, const EmailBodyStyle &bodyStyle, QFont font);

// A line whose height is set below its font's (a mail's "line-height: 18px" under 16 px text)
// is placed with its glyphs' tops above the line: at the body's top they would be cut off
// under whatever is above the view. The document's top margin becomes what the first lines
// stick out above it (0 when nothing does). Returns that margin.
qreal keepFirstLineInside(QTextDocument &document);

// A line height in a mail is a multiple of the font, as a browser reads it; the document's
// proportional line height would multiply the whole line instead, leaving half an image's
// height of space under an image at 150 %. Blocks holding an inline object (an image) get the
// same space between lines as text at that height, whatever the line holds. Call after the
// HTML is set, and after a piece is appended with the position it starts at.
void keepImageLinesTight(QTextDocument &document, int fromPosition = 0);

// The renderer's row tables (see renderMailBody) keep the widths their cells declare while they
// fit; a row that would stick out of the document's text width has its declared cell widths cut
// in proportion, and gets them back when the width allows. Call after the HTML is set and
// whenever the text width changes; after a piece was appended, from the piece's start position.
void fitMailLayoutRows(QTextDocument &document, int fromPosition = 0);

// One block-level start of text: the first line of a block with text, in document coordinates
// (the line's natural text rectangle), and the block's text with objects left out.
struct MailTextBox {
    QRectF rect;
    QString text;
};

// The text starts of the laid-out document, in document order.
QList<MailTextBox> mailBodyTextBoxes(QTextDocument &document);

// Renders nothing itself: lays `html` (as the renderer wrote it) out at `width` the way the mail
// view does, images at the size the HTML gives them, and reads its text starts. Needs a
// QGuiApplication.
QList<MailTextBox> layOutMailBody(const QString &html, const EmailBodyStyle &bodyStyle, qreal width,
                                  qreal *documentWidth = nullptr);

// The renderer's HTML of a long body cut into pieces the view can lay out one after the other,
// each whole on its own: the first of about `firstChars`, each next one about twice the one
// before, up to about `pieceChars`.
// A cut lies only between two block-level siblings (table rows, paragraphs, divisions, tables),
// or between two lines of a text that keeps its line ends (a pre's, or a division's that says
// so), and never inside a paragraph, a link, a list that counts or a row; a piece of such text
// holds at most kMaxPieceLines lines. The elements open
// there are closed at the end of one piece and opened again at the start of the next, without
// the padding, margin and border they would add at the cut. A body with no such place, or a
// short one, stays one piece. Concatenated in order, the pieces show what the whole shows.
QStringList splitMailBodyHtml(const QString &html, qsizetype firstChars, qsizetype pieceChars);

// The same cut made one piece at a time, so that a view cuts no further than it lays out: the
// pieces next() hands out, in order, are splitMailBodyHtml's. Reads every table's columns
// when made (one pass over the HTML); each next() writes one piece. It keeps its own share of
// the HTML, so it may be made on one thread and used on another.
class MailBodyCutter {
public:
    MailBodyCutter(const QString &html, qsizetype firstChars, qsizetype pieceChars);
    // A plain-text body (plainTextBodyOf): `leadingHtml` (its notices) and the blocks of
    // `text`, written as they are handed out (plainTextBlockWriter), in pieces of the same
    // sizes that end where a line or a block of the text ends, and of at most kMaxPieceLines
    // lines (Qt lays out each line of a piece as a block of its own: 12,000 characters of short
    // lines took 150 ms). Its pieces start a block of their own even after an empty one
    // (appendMailBodyPiece's `ownBlock`): that is an empty line.
    static constexpr qsizetype kMaxPieceLines = 400;
    static MailBodyCutter ofPlainText(const QString &leadingHtml, const QString &text, qsizetype firstChars,
                                      qsizetype pieceChars);
    MailBodyCutter(MailBodyCutter &&) noexcept;
    MailBodyCutter &operator=(MailBodyCutter &&) noexcept;
    ~MailBodyCutter();

    // Every piece was handed out, or the rest was given up (finish).
    bool atEnd() const;
    // Hands out no more pieces.
    void finish();
    // The next piece; empty at the end.
    QString next();
    qsizetype piecesTaken() const;
    // Whether the piece next() handed out last goes in a block of its own even after an empty
    // one (appendMailBodyPiece's `ownBlock`): every piece of a plain text, and a piece that
    // starts between two lines of a pre.
    bool startsOwnBlock() const;

private:
    MailBodyCutter();
    struct State;
    std::unique_ptr<State> _state;
};

// Appends a piece after the first (set as the document's HTML) on a line of its own; with
// `ownBlock`, in a block of its own after an empty one too.
void appendMailBodyPiece(QTextDocument &document, const QString &piece, bool ownBlock = false);
