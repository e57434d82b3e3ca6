#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QTableView;
class QWidget;

// The grid cells of the CSV and spreadsheet pages: text cut at a number of lines, and the
// whole text of a cell that needs more.

// Whether `text` laid out in `font` at `width` needs more than `lines` lines.
bool cellNeedsMoreLines(const QString &text, const QFont &font, qreal width, int lines);

// Draws `text` on at most `lines` lines (line height 1.35) centred vertically in `rect`, the
// last line cut with an ellipsis when more text follows.
void drawCellLines(QPainter *painter, const QRect &rect, const QString &text, const QFont &font, const QColor &color,
                   int lines, Qt::Alignment horizontal = Qt::AlignLeft);

// Opens the whole text of a cell in a dialog titled "Preview" / "预览" with one "Close" /
// "关闭" button, over `parent`; the dialog deletes itself when closed.
void showCellText(QWidget *parent, const QString &text, bool chinese, const QString &objectPrefix);

// Sets up `view` as a read-only grid whose delegate draws the cells: no grid lines, frame,
// selection or editing, scrolling by pixel, no row header, rows `rowHeight` high and fixed
// column widths.
void setUpCellGrid(QTableView *view, int rowHeight);
