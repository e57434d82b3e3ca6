// Table blocks in the body editor: painted grids laid over the tables with one live text field
// in the chosen cell, typing written back into the document, moving between cells with the
// mouse and the keyboard, the action bar, tables holding another table, and the blocks
// following layout, scrolling and undo.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/compose/table/table_html_codec.h"
#include "features/compose/table/ui/table_block.h"
#include "support/lettra_test_main.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kImported = QStringLiteral(
    "<table style=\"border:2px solid red\"><tbody><tr><td class=\"c\">a</td><td>b</td></tr></tbody></table>");
// A table of `rows` × `columns` whose cells read "row.column".
QString numberedTable(int rows, int columns, bool header = false)
{
    QList<QStringList> cells;
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << QStringLiteral("%1.%2").arg(r).arg(c);
        cells << row;
    }
    return TableHtmlCodec::encode(MailTableModel(cells, std::nullopt, header));
}

const QString kNested = QStringLiteral(
    "<table><tbody><tr><td>a<table><tbody><tr><td>in</td></tr></tbody></table></td><td>b</td></tr>"
    "<tr><td>c</td><td>d</td></tr></tbody></table>");

// A shown editor on "Before", a table and "After".
struct World {
    explicit World(const QString &tableHtml, const QString &before = QStringLiteral("Before\n"))
    {
        controller = mailQuillController(Delta()
                                             .insert(before)
                                             .embed(QStringLiteral("x-email-table"), tableHtml)
                                             .insert(QStringLiteral("\nAfter\n")),
                                         {});
        tablePosition = int(before.size());
        editor = std::make_unique<MailQuillEditor>(MailQuillEditor::Inputs{controller.get(), QString()});
        editor->resize(600, 300);
        editor->show();
    }
    bool ready() { return QTest::qWaitForWindowExposed(editor.get()); }
    MailTableBlock *block() const { return editor->tableBuilder()->blockAt(tablePosition); }
    QString value() const
    {
        const auto embed = controller->embedAt(tablePosition);
        return embed ? embed->embedText() : QString();
    }
    // The live text field when it stands in this cell.
    TableCellEditor *cell(int row, int column) const
    {
        return editor->findChild<TableCellEditor *>(QStringLiteral("table-cell-content-%1,%2").arg(row).arg(column));
    }
    // A click into the middle of a cell's box, as a person makes one; the cell's field after it.
    TableCellEditor *clickCell(int row, int column) const
    {
        const QRect box = block()->cellRect(row, column);
        if (box.isEmpty())
            return nullptr;
        QTest::mouseClick(block()->grid(), Qt::LeftButton, Qt::NoModifier, box.center());
        return cell(row, column);
    }
    // Text fields shown in the tables (a table keeps one hidden until a cell is chosen).
    int liveFields() const
    {
        const QList<TableCellEditor *> fields = editor->findChildren<TableCellEditor *>();
        return int(std::count_if(fields.begin(), fields.end(), [](TableCellEditor *field) { return !field->isHidden(); }));
    }
    QPushButton *action(const QString &label) const
    {
        for (QPushButton *button : block()->findChildren<QPushButton *>()) {
            if (button->text() == label)
                return button;
        }
        return nullptr;
    }
    QRect lineRect(int position) const
    {
        QTextCursor cursor(controller->textDocument());
        cursor.setPosition(position);
        return editor->textEdit()->cursorRect(cursor);
    }

    std::unique_ptr<DeltaController> controller;
    std::unique_ptr<MailQuillEditor> editor;
    int tablePosition = 0;
};

} // namespace

class TestTableBlockUi : public QObject {
    Q_OBJECT
private slots:
    void cellsLieOverTheTable();
    void typingEditsTheImportedTableInPlace();
    void actionsWriteTheTableFormat();
    void oneCellTableKeepsItsLastRowAndColumn();
    void nestedTableKeepsItsHtml();
    void blocksFollowScrollingAndUndo();
    void paintedCellsOpenWhereTheUserGoes();
    void liveFieldLooksLikeThePaintedCell_data();
    void liveFieldLooksLikeThePaintedCell();
    void cellsKeepTheirAccessibleNames();
};

void TestTableBlockUi::cellsLieOverTheTable()
{
    World world(kImported);
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block() && world.block()->isVisible());
    MailTableBlock *block = world.block();
    // Painted cells only until one is chosen.
    QCOMPARE(world.liveFields(), 0);
    QVERIFY(!block->cellRect(0, 1).isEmpty());
    QCOMPARE(block->cellText(0, 1), QStringLiteral("b"));
    QVERIFY(!block->selectedCell());
    QVERIFY(!block->findChild<QWidget *>(QStringLiteral("table-actions"))->isVisible());
    // The block sits between the line before and the line after, as wide as a line.
    QTRY_VERIFY(block->geometry().top() >= world.lineRect(1).bottom());
    QVERIFY(block->geometry().bottom() <= world.lineRect(world.tablePosition + 2).top());
    QCOMPARE(block->width(), int(DeltaTextEdit::embedWidth(world.controller->textDocument())));
    QCOMPARE(world.editor->tableBuilder()->blocks().size(), 1);

    // Choosing a cell shows the bar: the table's place grows, the document does not change.
    QSignalSpy changes(world.controller.get(), &DeltaController::contentChanged);
    const int height = block->height();
    block->selectCell(0, 0);
    QTRY_VERIFY(block->height() > height);
    QTRY_VERIFY(world.lineRect(world.tablePosition + 2).top() >= block->geometry().bottom());
    QCOMPARE(changes.count(), 0);
    QVERIFY(!world.controller->canUndo());
}

void TestTableBlockUi::typingEditsTheImportedTableInPlace()
{
    World world(QStringLiteral("<p>x</p>") + kImported, QStringLiteral("B\n"));
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block());
    QApplication::setActiveWindow(world.editor.get());
    TableCellEditor *cell = world.clickCell(0, 0);
    QVERIFY(cell);
    QCOMPARE(world.block()->selectedCell(), QStringLiteral("0,0"));
    QTRY_VERIFY(world.block()->findChild<QWidget *>(QStringLiteral("table-actions"))->isVisible());
    QVERIFY(world.editor->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClicks(cell, QStringLiteral("x y"));
    // Every byte outside the edited cell stays; the blank between the words survives.
    QCOMPARE(world.value(), QStringLiteral("<p>x</p>") + QString(kImported).replace(QStringLiteral(">a<"), QStringLiteral(">ax y<")));
    QCOMPARE(cell->toPlainText(), QStringLiteral("ax y"));
    QCOMPARE(world.controller->selection(), (DeltaController::Selection{world.tablePosition + 1, world.tablePosition + 1}));
    QVERIFY(world.controller->canUndo());
    QCOMPARE(world.controller->plainText(), QStringLiteral("B\n\uFFFC\nAfter\n"));

    // Keyboard: Escape leaves for the body after the table, Tab there enters the table again
    // (Shift+Tab at its last cell), Tab inside moves from cell to cell.
    QTest::keyClick(cell, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), world.editor->textEdit());
    QCOMPARE(world.controller->selection(), (DeltaController::Selection{world.tablePosition + 1, world.tablePosition + 1}));
    QTest::keyClick(world.editor->textEdit(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), world.cell(0, 1));
    world.controller->setSelection(world.tablePosition, world.tablePosition);
    world.editor->textEdit()->setFocus();
    QTest::keyClick(world.editor->textEdit(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), world.cell(0, 0));
    QTest::keyClick(world.cell(0, 0), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), world.cell(0, 1));
    QTest::keyClick(world.cell(0, 1), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), world.editor->textEdit());
    QCOMPARE(world.controller->plainText(), QStringLiteral("B\n\uFFFC\nAfter\n"));
}

void TestTableBlockUi::actionsWriteTheTableFormat()
{
    World world(kImported);
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block());
    world.block()->selectCell(0, 1);
    const int before = world.block()->height();
    world.action(QStringLiteral("下方插行"))->click();
    const MailTableModel expected({{QStringLiteral("a"), QStringLiteral("b")}, {QString(), QString()}});
    QCOMPARE(world.value(), TableHtmlCodec::encode(expected));
    QVERIFY(!world.block()->cellRect(1, 1).isEmpty());
    QCOMPARE(world.block()->selectedCell(), QStringLiteral("0,1"));
    QTRY_VERIFY(world.block()->height() > before);

    world.action(QStringLiteral("首行当表头"))->click();
    QVERIFY(TableHtmlCodec::decode(world.value())->hasHeaderRow());
    QVERIFY(world.action(QStringLiteral("取消表头")));
    QCOMPARE(world.cell(0, 1)->font().weight(), QFont::Bold);
    world.action(QStringLiteral("删本列"))->click();
    QCOMPARE(TableHtmlCodec::decode(world.value())->columnCount(), 1);
}

void TestTableBlockUi::oneCellTableKeepsItsLastRowAndColumn()
{
    World world(TableHtmlCodec::encode(MailTableModel({{QStringLiteral("only")}})));
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block());
    world.block()->selectCell(0, 0);
    QVERIFY(!world.action(QStringLiteral("删本行"))->isEnabled());
    QVERIFY(!world.action(QStringLiteral("删本列"))->isEnabled());
    QVERIFY(world.action(QStringLiteral("上方插行"))->isEnabled());
}

void TestTableBlockUi::nestedTableKeepsItsHtml()
{
    World world(kNested);
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block());
    world.block()->selectCell(1, 1);
    for (QPushButton *button : world.block()->findChildren<QPushButton *>())
        QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
    QVERIFY(world.clickCell(0, 0)->isReadOnly());
    QVERIFY(!world.clickCell(1, 1)->isReadOnly());

    QTest::keyClicks(world.cell(1, 1), QStringLiteral("D"));
    QCOMPARE(world.value(), QString(kNested).replace(QStringLiteral("<td>d</td>"), QStringLiteral("<td>dD</td>")));
    QTest::keyClicks(world.clickCell(0, 0), QStringLiteral("X"));
    QCOMPARE(world.value(), QString(kNested).replace(QStringLiteral("<td>d</td>"), QStringLiteral("<td>dD</td>")));
}

void TestTableBlockUi::blocksFollowScrollingAndUndo()
{
    QString lines;
    for (int i = 0; i < 40; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    World world(kImported, lines);
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block());
    QScrollBar *scroll = world.editor->textEdit()->verticalScrollBar();
    QTRY_VERIFY(scroll->maximum() > 40);
    const int top = world.block()->geometry().top();
    scroll->setValue(40);
    QCOMPARE(world.block()->geometry().top(), top - 40);

    QTest::keyClicks(world.clickCell(0, 1), QStringLiteral("!"));
    QVERIFY(world.value().contains(QStringLiteral(">b!<")));
    QCOMPARE(scroll->value(), 40);
    world.controller->undo();
    QCOMPARE(world.value(), kImported);
    QTRY_COMPARE(world.cell(0, 1)->toPlainText(), QStringLiteral("b"));

    // Text typed before the table moves it; its block goes with it.
    MailTableBlock *block = world.block();
    world.controller->replaceText(0, 0, QStringLiteral("new line\n"));
    QTRY_COMPARE(world.editor->tableBuilder()->blockAt(world.tablePosition + 9), block);
    world.controller->replaceText(world.tablePosition + 9, 1, QString());
    QTRY_VERIFY(world.editor->tableBuilder()->blocks().isEmpty());

    // A controller that goes before its view takes the blocks with it.
    world.controller->undo();
    QTRY_COMPARE(world.editor->tableBuilder()->blocks().size(), 1);
    world.controller.reset();
    QTRY_VERIFY(world.editor->tableBuilder()->blocks().isEmpty());
}

void TestTableBlockUi::paintedCellsOpenWhereTheUserGoes()
{
    const QString table = numberedTable(20, 3);
    World world(table);
    QSignalSpy changes(world.controller.get(), &DeltaController::contentChanged);
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block() && world.block()->isVisible());
    QApplication::setActiveWindow(world.editor.get());
    // Opening writes nothing and makes no text field.
    QCOMPARE(world.liveFields(), 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(world.value(), table);
    const auto cellOf = [&](int row, int column) { return TableHtmlCodec::decode(world.value())->cellAt(row, column); };
    const auto focused = [] {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    };

    // A click on a painted cell makes it the one live field, with the focus and the typing.
    TableCellEditor *field = world.clickCell(5, 1);
    QVERIFY(field);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-5,1"));
    QCOMPARE(world.block()->selectedCell(), QStringLiteral("5,1"));
    QCOMPARE(field->accessibleName(), QStringLiteral("表格单元格 6,2"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("z"));
    QCOMPARE(cellOf(5, 1), QStringLiteral("5.1z"));
    QCOMPARE(world.liveFields(), 1);

    // Tab and Shift+Tab run through the cells in reading order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-5,2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-6,0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-5,2"));
    QCOMPARE(world.liveFields(), 1);
    // The cell left behind is painted with what was typed in it.
    QCOMPARE(world.block()->cellText(5, 1), QStringLiteral("5.1z"));
    QVERIFY(!world.cell(5, 1));

    // Arrows move inside the text and, at its edge, on into the next cell.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-5,2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-6,0"));
    QCOMPARE(world.cell(6, 0)->textCursor().position(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-5,2"));
    QCOMPARE(world.cell(5, 2)->textCursor().position(), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-4,2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-6,2"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("!"));
    QCOMPARE(cellOf(6, 2), QStringLiteral("6.2!"));
    // The first cell's left edge and the last cell's right edge stay in the table.
    QTest::mouseClick(world.block()->grid(), Qt::LeftButton, Qt::NoModifier, world.block()->cellRect(0, 0).topLeft());
    QCOMPARE(focused(), QStringLiteral("table-cell-content-0,0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(focused(), QStringLiteral("table-cell-content-0,0"));

    // Only the two typed cells changed; every other cell reads as before.
    const MailTableModel model = *TableHtmlCodec::decode(world.value());
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 3; ++c) {
            if ((r == 5 && c == 1) || (r == 6 && c == 2))
                continue;
            QCOMPARE(model.cellAt(r, c), QStringLiteral("%1.%2").arg(r).arg(c));
        }
    }
    QCOMPARE(world.liveFields(), 1);
}

void TestTableBlockUi::liveFieldLooksLikeThePaintedCell_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::newRow("header cell") << 0 << 1;
    QTest::newRow("body cell") << 2 << 2;
    QTest::newRow("wide cell") << 3 << 0;
}

// A cell that becomes the live field keeps its place, its size and its picture: nothing
// jumps and nothing redraws differently when the user starts editing it.
void TestTableBlockUi::liveFieldLooksLikeThePaintedCell()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QList<QStringList> cells = {{QStringLiteral("Name"), QStringLiteral("Amount"), QStringLiteral("Note")},
                                {QStringLiteral("a"), QStringLiteral("12"), QString()},
                                {QStringLiteral("b"), QStringLiteral("7"), QStringLiteral("late, see below")},
                                {QStringLiteral("a rather long text that runs past the widest a column may be"),
                                 QStringLiteral("1"), QStringLiteral("x")}};
    World world(TableHtmlCodec::encode(MailTableModel(cells, std::nullopt, true)));
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block() && world.block()->isVisible());
    MailTableBlock *block = world.block();
    // The bar stands from the first choice on; choosing another cell changes nothing else.
    block->selectCell(1, 0);
    QTRY_VERIFY(block->cellEditor(1, 0));
    QCoreApplication::processEvents();
    QList<QRect> boxes;
    for (int r = 0; r < cells.size(); ++r) {
        for (int c = 0; c < 3; ++c)
            boxes << block->cellRect(r, c);
    }
    const QRect place = block->geometry();
    const QRect box = block->cellRect(row, column);

    TableCellEditor *field = block->openCell(row, column);
    QVERIFY(field && field->isVisible());
    QVERIFY(!field->hasFocus());
    QCoreApplication::processEvents();
    QCOMPARE(block->geometry(), place);
    for (int r = 0; r < cells.size(); ++r) {
        for (int c = 0; c < 3; ++c)
            QCOMPARE(block->cellRect(r, c), boxes.at(r * 3 + c));
    }
    QCOMPARE(field->font().weight(), row == 0 ? QFont::Bold : QFont::Normal);
    // The field shows the same pixels as the painted cell under it (font, weight, colour,
    // place of the text; the field draws no caret without the focus).
    const QImage live = block->grid()->grab(box).toImage();
    field->hide();
    const QImage painted = block->grid()->grab(box).toImage();
    field->show();
    QCOMPARE(live, painted);
}

// Assistive technology still finds every cell by its name and text, painted or live.
void TestTableBlockUi::cellsKeepTheirAccessibleNames()
{
    World world(numberedTable(3, 2));
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block() && world.block()->isVisible());
    QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(world.block()->grid());
    QVERIFY(grid);
    QCOMPARE(grid->role(), QAccessible::Table);
    QCOMPARE(grid->childCount(), 6);
    QAccessibleInterface *cell = grid->child(3);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("表格单元格 2,2"));
    QCOMPARE(cell->text(QAccessible::Value), QStringLiteral("1.1"));
    QCOMPARE(cell->parent(), grid);
    QCOMPARE(grid->indexOfChild(cell), 3);
    const QRect box = world.block()->cellRect(1, 1);
    QCOMPARE(cell->rect(), QRect(world.block()->grid()->mapToGlobal(box.topLeft()), box.size()));
    QCOMPARE(grid->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);

    // The live cell is the text field, under the same name.
    TableCellEditor *field = world.clickCell(1, 1);
    QVERIFY(field);
    QAccessibleInterface *live = grid->child(3);
    QCOMPARE(live->object(), field);
    QCOMPARE(live->text(QAccessible::Name), QStringLiteral("表格单元格 2,2"));
    QCOMPARE(live->parent(), grid);
    QCOMPARE(grid->indexOfChild(live), 3);
    QCOMPARE(grid->child(0)->text(QAccessible::Name), QStringLiteral("表格单元格 1,1"));
    QCOMPARE(grid->child(0)->text(QAccessible::Value), QStringLiteral("0.0"));
}

LETTRA_TEST_MAIN(tst_table_block_ui, TestTableBlockUi)
#include "tst_table_block_ui.moc"
