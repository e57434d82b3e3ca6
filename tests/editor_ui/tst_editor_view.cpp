// The editor view over the controller: paste through the hook, the right-click rule, the
// Return key on headings and lists, and typing with a caret format.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Sends real clipboard, mouse and key input to a DeltaTextEdit and checks what arrives in the
// DeltaController behind it. The tests set the text and selection on the controller, act on the
// view, then read the document, selection or undo state back from the controller. View and
// controller must therefore agree on the caret at every step. Mouse tests need a shown window,
// since the points they press come from the text layout, and paste results have to be awaited
// because the paste hook is a coroutine.
void putOnClipboard(const QString &text, const QString &html)
{
    // The clipboard takes ownership of the mime object in setMimeData, so it must be neither
    // deleted here nor placed on the stack.
    auto *mime = new QMimeData;
    mime->setText(text);
    // With an empty html the HTML format stays off the clipboard entirely, instead of being
    // offered with no content.
    if (!html.isEmpty())
        mime->setHtml(html);
    QGuiApplication::clipboard()->setMimeData(mime);
}

QPoint pointAt(DeltaTextEdit &view, int offset)
{
    QTextCursor cursor(view.document());
    cursor.setPosition(offset);
    // cursorRect gives viewport coordinates, which is why the presses go to view.viewport(). The
    // extra pixel moves the point off the caret boundary and onto the character that follows the
    // offset.
    return view.cursorRect(cursor).center() + QPoint(1, 0);
}

} // namespace

class TestEditorView : public QObject {
    Q_OBJECT
private slots:
    void pasteHook_data();
    void pasteHook();
    void rightClickRule();
    void returnKey_data();
    void returnKey();
    void typingUsesTheCaretFormat();
};

void TestEditorView::pasteHook_data()
{
    QTest::addColumn<bool>("hooked");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no hook: plain text") << false << false << QStringLiteral("abplain\n");
    QTest::newRow("hook declines: plain text") << true << false << QStringLiteral("abplain\n");
    // The test's hook inserts nothing itself, so an answer of true leaves "ab" untouched; this
    // shows that the view adds no plain text on top of a hook that took over.
    QTest::newRow("hook handles it") << true << true << QStringLiteral("ab\n");
}

void TestEditorView::pasteHook()
{
    QFETCH(bool, hooked);
    QFETCH(bool, answer);
    QFETCH(QString, expected);
    DeltaController controller(doc(R"([{"insert":"ab\n"}])"));
    DeltaTextEdit view(&controller);
    int calls = 0;
    if (hooked) {
        // Captures live in the lambda object and not in the coroutine's frame, so the hook has to
        // stay alive until its task ends. The counter is captured by reference and outlasts both.
        view.setPasteHook([&calls, answer]() -> QCoro::Task<bool> {
            ++calls;
            co_return answer;
        });
    }
    controller.setSelection(2, 2);
    putOnClipboard(QStringLiteral("plain"), QStringLiteral("<b>bold</b><table><tr><td>x</td></tr></table>"));
    // The spy must exist before paste() is called, or a signal sent during the call would be
    // missed.
    QSignalSpy done(&view, &DeltaTextEdit::pasteFinished);
    view.paste();
    // Runs the event loop until the signal arrives, so the checks below see the finished paste and
    // not a half-done one.
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(calls, hooked ? 1 : 0);
    QCOMPARE(controller.plainText(), expected);
    // Nothing of the clipboard's HTML reaches the document.
    const Delta exported = controller.document();
    // Bold would show up as an attribute and embedded content as an op that is not text, so the
    // two conditions together rule out both.
    for (const auto &op : exported.ops())
        QVERIFY2(op.attributes().isEmpty() && op.isText(), qPrintable(deltaDebugText(exported)));
}

void TestEditorView::rightClickRule()
{
    DeltaController controller(doc(R"([{"insert":"hello world\nsecond line\n"}])"));
    DeltaTextEdit view(&controller);
    view.resize(400, 200);
    controller.setSelection(0, 5);

    // Before the first layout nothing changes, but the press is remembered.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, QPoint(50, 30));
    QCOMPARE(controller.selection(), (DeltaController::Selection{0, 5}));
    QVERIFY(view.lastSecondaryPress().has_value());

    view.show();
    // Layout has to be complete before pointAt is used, otherwise its positions would not match
    // the text on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Offset 2 lies inside the selected "hello", so the selection stays and a context menu could
    // act on it.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, pointAt(view, 2));
    QCOMPARE(controller.selection(), (DeltaController::Selection{0, 5}));

    // Taking the pixel off again puts the press exactly on the boundary at 5. The end of the
    // selection counts as outside, so it collapses to a caret there.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, pointAt(view, 5) - QPoint(1, 0));
    QCOMPARE(controller.selection(), (DeltaController::Selection{5, 5}));

    controller.setSelection(0, 5);
    // The second line starts at offset 12, so 14 is two letters into "second" and well outside the
    // selection, which the line above restored after the previous press collapsed it.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, pointAt(view, 14));
    QCOMPARE(controller.selection().extent, 14);
    QVERIFY(controller.selection().isCollapsed());
    // The view has a text cursor of its own, so it is checked separately from the controller's
    // selection.
    QCOMPARE(view.textCursor().position(), 14);

    // A left press forgets the right-press position.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, pointAt(view, 1));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, pointAt(view, 1));
    QVERIFY(!view.lastSecondaryPress());
}

void TestEditorView::returnKey_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("caret");
    // Modifiers travel as a plain int in the table and are turned back into Qt::KeyboardModifiers
    // at the key click.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("heading end: plain line after")
        << QByteArray(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}}])") << 5 << int(Qt::NoModifier)
        << QByteArray(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}},{"insert":"\n"}])");
    QTest::newRow("heading middle: both parts stay headings")
        << QByteArray(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}}])") << 2 << int(Qt::NoModifier)
        << QByteArray(R"([{"insert":"Ti"},{"insert":"\n","attributes":{"header":1}},{"insert":"tle"},{"insert":"\n","attributes":{"header":1}}])");
    // In "a", newline, newline the caret at 2 is on the empty second item. Return adds no newline
    // there; it only takes the list attribute off the second one.
    QTest::newRow("empty list item ends the list")
        << QByteArray(R"([{"insert":"a"},{"insert":"\n\n","attributes":{"list":"bullet"}}])") << 2 << int(Qt::NoModifier)
        << QByteArray(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"\n"}])");
    QTest::newRow("shift return breaks the line")
        << QByteArray(R"([{"insert":"ab\n"}])") << 1 << int(Qt::ShiftModifier) << QByteArray(R"([{"insert":"a\nb\n"}])");
}

void TestEditorView::returnKey()
{
    QFETCH(QByteArray, json);
    QFETCH(int, caret);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, expected);
    DeltaController controller(doc(json.constData()));
    DeltaTextEdit view(&controller);
    controller.setSelection(caret, caret);
    QTest::keyClick(&view, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
    // Both sides go through deltaDebugText, so a failure prints readable documents and the spacing
    // of the JSON does not matter.
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(doc(expected.constData())));
}

void TestEditorView::typingUsesTheCaretFormat()
{
    DeltaController controller(doc(R"([{"insert":"ab\n"}])"));
    DeltaTextEdit view(&controller);
    controller.setSelection(1, 1);
    // With a collapsed caret there is no text to format, so bold must be kept for what is typed
    // next. Only "XY" ends up bold, and the "a" and "b" around it stay plain.
    controller.formatSelection(QStringLiteral("bold"), true);
    QTest::keyClicks(&view, QStringLiteral("XY"));
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"a"},{"insert":"XY","attributes":{"bold":true}},{"insert":"b\n"}])")));
    QCOMPARE(controller.selection(), (DeltaController::Selection{3, 3}));
    QVERIFY(controller.canUndo());
    // The two letters arrive as separate key events, yet one undo removes both, so they must share
    // a single history step.
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(controller.plainText(), QStringLiteral("ab\n"));
}

LETTRA_TEST_MAIN(tst_editor_view, TestEditorView)
#include "tst_editor_view.moc"
