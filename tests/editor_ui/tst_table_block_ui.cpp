// Table blocks in the body editor: text fields laid over the tables, typing written back into
// the document, the action bar, tables holding another table, and the blocks following
// layout, scrolling and undo.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/compose/table/table_html_codec.h"
#include "features/compose/table/ui/table_block.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kImported = QStringLiteral(
    "<table style=\"border:2px solid red\"><tbody><tr><td class=\"c\">a</td><td>b</td></tr></tbody></table>");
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
    TableCellEditor *cell(int row, int column) const
    {
        return editor->findChild<TableCellEditor *>(QStringLiteral("table-cell-content-%1,%2").arg(row).arg(column));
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
};

void TestTableBlockUi::cellsLieOverTheTable()
{
    World world(kImported);
    QVERIFY(world.ready());
    QTRY_VERIFY(world.block() && world.block()->isVisible());
    MailTableBlock *block = world.block();
    QVERIFY(world.editor->findChild<QWidget *>(QStringLiteral("table-cell-0,1")));
    QCOMPARE(world.cell(0, 1)->toPlainText(), QStringLiteral("b"));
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
    TableCellEditor *cell = world.cell(0, 0);
    QTest::mouseClick(cell->viewport(), Qt::LeftButton);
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
    QVERIFY(world.cell(1, 1));
    QCOMPARE(world.block()->selectedCell(), QStringLiteral("0,1"));
    QTRY_VERIFY(world.block()->height() > before);

    world.action(QStringLiteral("首行当表头"))->click();
    QVERIFY(TableHtmlCodec::decode(world.value())->hasHeaderRow());
    QVERIFY(world.action(QStringLiteral("取消表头")));
    QCOMPARE(world.cell(0, 0)->font().weight(), QFont::Bold);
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
    QVERIFY(world.cell(0, 0)->isReadOnly());
    QVERIFY(!world.cell(1, 1)->isReadOnly());

    QTest::keyClicks(world.cell(1, 1), QStringLiteral("D"));
    QCOMPARE(world.value(), QString(kNested).replace(QStringLiteral("<td>d</td>"), QStringLiteral("<td>dD</td>")));
    QTest::keyClicks(world.cell(0, 0), QStringLiteral("X"));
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

    QTest::keyClicks(world.cell(0, 1), QStringLiteral("!"));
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

QTEST_MAIN(TestTableBlockUi)
#include "tst_table_block_ui.moc"
