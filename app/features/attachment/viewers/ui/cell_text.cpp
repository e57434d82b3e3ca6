/*
 * Wraps the text of table cells to a number of lines, paints it, and offers the uncut text in a
 * dialog; it also prepares the table view such cells sit in. The functions share no state.
 * Measuring and painting break lines with the same wrap mode, so they can agree on what fits only
 * if the caller passes both the same font, width and line count.
 */
#include "features/attachment/viewers/ui/cell_text.h"

#include "extension/ui/kit/buttons.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>
#include <QTextLayout>
#include <QVBoxLayout>

bool cellNeedsMoreLines(const QString &text, const QFont &font, qreal width, int lines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    bool more = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how many characters this line takes, and so where the next
        // createLine() starts; it has to be set before the loop goes on.
        line.setLineWidth(width);
        // Stops at the first line too many, so a long text is not laid out to its end. With lines
        // = 2, a third valid line gives true, while a text of exactly two lines runs out first and
        // gives false.
        if (++count > lines) {
            more = true;
            break;
        }
    }
    layout.endLayout();
    return more;
}

void drawCellLines(QPainter *painter, const QRect &rect, const QString &text, const QFont &font, const QColor &color,
                   int maxLines, Qt::Alignment horizontal)
{
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QString> lines;
    // Stays -1 when no line is laid out, as with maxLines 0; the check below then keeps
    // lines.last() off an empty list.
    qsizetype lastStart = -1;
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        lastStart = line.textStart();
        lines << text.mid(line.textStart(), line.textLength());
    }
    // Asks for one line beyond those drawn, just to learn whether text is left over.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    // The last line runs on with the rest of the text, cut with an ellipsis.
    if (more && lastStart >= 0)
        lines.last() = metrics.elidedText(text.mid(lastStart).replace(u'\n', u' '), Qt::ElideRight, rect.width());
    const qreal lineHeight = metrics.height() * 1.35;
    const qreal total = lineHeight * lines.size();
    // Two lines of 21.6 in a height of 50 start 3.4 below the top. Lines taller in total than the
    // rect start above it and run over equally at both ends.
    qreal y = rect.top() + (rect.height() - total) / 2;
    painter->setFont(font);
    painter->setPen(color);
    for (const QString &line : lines) {
        painter->drawText(QRectF(rect.left(), y, rect.width(), lineHeight), horizontal | Qt::AlignVCenter,
                          QString(line).remove(u'\n').remove(u'\r'));
        y += lineHeight;
    }
}

void showCellText(QWidget *parent, const QString &text, bool chinese, const QString &objectPrefix)
{
    // On the heap because open() returns at once, while the dialog is still showing.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(objectPrefix + QStringLiteral("-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(chinese ? QStringLiteral("预览") : QStringLiteral("Preview"));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(dialog->windowTitle(), dialog);
    QFont font = title->font();
    font.setPixelSize(14);
    title->setFont(font);
    column->addWidget(title);
    auto *body = new QPlainTextEdit(text, dialog);
    body->setObjectName(objectPrefix + QStringLiteral("-text"));
    body->setReadOnly(true);
    column->addWidget(body, 1);
    QPushButton *close = makeButton(ButtonVariant::text, chinese ? QStringLiteral("关闭") : QStringLiteral("Close"), {}, dialog);
    close->setObjectName(objectPrefix + QStringLiteral("-close"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog->resize(420, 320);
    dialog->open();
}

void setUpCellGrid(QTableView *view, int rowHeight)
{
    view->setShowGrid(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(rowHeight);
    // Columns cannot be dragged by the user; their widths change through setColumnWidth().
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}
