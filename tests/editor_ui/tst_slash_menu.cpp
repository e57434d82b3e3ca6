// The "/" menu over the editor: keys, filtering rows, running and closing.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/editor/ui/slash_menu.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QShortcut>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// Types into a real DeltaTextEdit and watches the SlashMenuHost attached to it. Text after a "/"
// filters the entries, while arrows, Enter and Escape go to the menu for as long as it is open.
// Two page-wide shortcuts count the Escape and Ctrl+Enter presses that get past it, which shows
// whether a key was consumed. Each test gets a fresh page from init(), and the editor needs an
// active window and the focus before keys are sent.
class TestSlashMenu : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rowsFollowTheQuery();
    void longListScrollsWithFullRows();
    void arrowsStopAtTheEnds();
    void escapeClosesWithoutLeavingThePage();
    void shiftEnterBreaksTheLine();
    void enterRunsTheCommand();

private:
    std::unique_ptr<QWidget> _page;
    DeltaController *_controller = nullptr;
    DeltaTextEdit *_editor = nullptr;
    SlashMenuHost *_menu = nullptr;
    int _pageEscapes = 0;
    int _pageSends = 0;
};

void TestSlashMenu::init()
{
    // The page is the parent of the controller and the editor, so destroying it frees both; the
    // members beside it are plain pointers that do not own anything.
    _page = std::make_unique<QWidget>();
    _controller = new DeltaController(Delta::emptyDocument(), _page.get());
    _editor = new DeltaTextEdit(_controller, _page.get());
    auto *layout = new QVBoxLayout(_page.get());
    layout->addWidget(_editor);
    _menu = new SlashMenuHost(_editor, SlashContext{_controller, {}, {}, {}, {}}, false);
    _pageEscapes = _pageSends = 0;
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), _page.get());
    connect(escape, &QShortcut::activated, this, [this] { ++_pageEscapes; });
    auto *send = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), _page.get());
    connect(send, &QShortcut::activated, this, [this] { ++_pageSends; });
    _page->resize(500, 400);
    _page->show();
    QVERIFY(QTest::qWaitForWindowExposed(_page.get()));
    // Qt matches shortcuts only in the active window by default, so without this the two counters
    // could stay at zero for the wrong reason.
    _page->activateWindow();
    _editor->setFocus();
}

// The plain pointers to the page's children are invalid from here until init() sets them again.
void TestSlashMenu::cleanup() { _page.reset(); }

void TestSlashMenu::rowsFollowTheQuery()
{
    QTest::keyClicks(_editor, QStringLiteral("/co"));
    QVERIFY(_menu->isVisible());
    QVERIFY(_menu->findChild<QToolButton *>(QStringLiteral("insert-codeBlock")));
    QCOMPARE(_menu->findChildren<QToolButton *>().size(), 1);
    // A blank ends the trigger itself, not just the view of it, so the menu closes and "/co" is
    // ordinary text.
    QTest::keyClick(_editor, Qt::Key_Space);
    QVERIFY(!_menu->activeTrigger());
    QVERIFY(!_menu->isVisible());
}

// Every entry at once is taller than the menu: the rows keep their height and the list scrolls.
void TestSlashMenu::longListScrollsWithFullRows()
{
    QTest::keyClicks(_editor, QStringLiteral("/"));
    QVERIFY(_menu->isVisible());
    const QList<QToolButton *> rows = _menu->findChildren<QToolButton *>();
    QCOMPARE(rows.size(), _menu->entries().size());
    // Guards the test's premise: with rows of 40 and a limit of 260, at least seven entries are
    // needed to overflow.
    QVERIFY(rows.size() * 40 > 260);
    QVERIFY(_menu->height() <= 260);
    QVERIFY(_menu->width() <= 240);
    for (QToolButton *row : rows)
        QCOMPARE(row->height(), 40);
    auto *area = _menu->findChild<QScrollArea *>();
    QVERIFY(area);
    // The scroll range is known only once the list has been laid out, hence the polling.
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QToolButton *last = rows.last();
    QVERIFY(area->viewport()->rect().contains(last->mapTo(area->viewport(), last->rect().center())));
}

void TestSlashMenu::arrowsStopAtTheEnds()
{
    QTest::keyClicks(_editor, QStringLiteral("/h"));
    const int count = int(_menu->entries().size());
    // With a single entry the checks below would pass without any movement.
    QVERIFY(count > 1);
    QTest::keyClick(_editor, Qt::Key_Up);
    QCOMPARE(_menu->currentIndex(), 0);
    // From index 0 it takes count - 1 presses to reach the last entry, so the remaining three push
    // against the end and must not wrap around.
    for (int i = 0; i < count + 2; ++i)
        QTest::keyClick(_editor, Qt::Key_Down);
    QCOMPARE(_menu->currentIndex(), count - 1);
    // Typing puts the index back on the first entry; the caret never moved.
    QCOMPARE(_controller->selection(), (DeltaController::Selection{2, 2}));
    QTest::keyClicks(_editor, QStringLiteral("1"));
    QCOMPARE(_menu->currentIndex(), 0);
}

void TestSlashMenu::escapeClosesWithoutLeavingThePage()
{
    QTest::keyClicks(_editor, QStringLiteral("/h"));
    QVERIFY(_menu->isVisible());
    QTest::keyClick(_editor, Qt::Key_Escape);
    QVERIFY(!_menu->isVisible());
    // The open menu consumed the key, so the page's shortcut did not fire, and the typed "/h"
    // stays in the text.
    QCOMPARE(_pageEscapes, 0);
    QCOMPARE(_controller->plainText(), QStringLiteral("/h\n"));
    // Without the menu, Escape is the page's again.
    QTest::keyClick(_editor, Qt::Key_Escape);
    QCOMPARE(_pageEscapes, 1);
}

void TestSlashMenu::shiftEnterBreaksTheLine()
{
    QTest::keyClicks(_editor, QStringLiteral("/h"));
    // With Shift held, Enter runs no entry even though the menu is open; it adds a newline, and
    // the caret leaves the trigger's line.
    QTest::keyClick(_editor, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(_controller->plainText(), QStringLiteral("/h\n\n"));
    QVERIFY(!_menu->activeTrigger());
}

void TestSlashMenu::enterRunsTheCommand()
{
    // The trigger works after leading blanks; running the entry removes "/h2" only and leaves the
    // two spaces.
    QTest::keyClicks(_editor, QStringLiteral("  /h2"));
    QTest::keyClick(_editor, Qt::Key_Return, Qt::ControlModifier);
    // Ctrl+Enter counts as Enter for the open menu and must not also send the page.
    QCOMPARE(_pageSends, 0);
    QCOMPARE(deltaDebugText(_controller->document()),
             deltaDebugText(doc(R"([{"insert":"  "},{"insert":"\n","attributes":{"header":2}}])")));
    QVERIFY(!_menu->isVisible());
}

LETTRA_TEST_MAIN(tst_slash_menu, TestSlashMenu)
#include "tst_slash_menu.moc"
