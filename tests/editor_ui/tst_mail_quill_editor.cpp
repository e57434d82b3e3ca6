// The compose body editor: the controller's paste hook, file drops with their offset.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/paste_handler.h"
#include "features/compose/editor/ui/editor_toolbar.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/compose/editor/ui/table_embed.h"
#include "features/compose/table/table_model.h"
#include "features/compose/table/ui/table_block.h"
#include "features/mail_detail/mail_image_cache.h"
#include "platform/json/json.h"
#include "extension/ui/kit/icons.h"
#include "support/lettra_test_main.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

// Puts a MailQuillEditor on a controller and checks what reaches the document or the drop callback
// from outside: pastes, copies and dropped files. It also covers the floating format bar and the
// model behind table embeds. A paste first goes to the hook given to mailQuillController and falls
// back to the editor's own insertion when the hook declines; pasteFinished marks its end, so tests
// set the clipboard, create the spy, trigger the paste and then wait. Drops and bar updates are
// checked directly after the event that causes them.
class TestMailQuillEditor : public QObject {
    Q_OBJECT
private slots:
    void pasteRunsTheControllerHook();
    void hostilePastesAreBounded_data();
    void hostilePastesAreBounded();
    void dropsHandLocalFilesWithTheirOffset();
    void copiedEmbedsReadAsText();
    void floatingBar();
    void tableBlockModel();
};

// The hook answers false, meaning it did not take the paste, so the editor inserts the clipboard's
// plain text itself: "X" lands between "a" and "b" without the bold of the HTML flavour.
void TestMailQuillEditor::pasteRunsTheControllerHook()
{
    int calls = 0;
    auto controller = mailQuillController(Delta().insert(QStringLiteral("ab\n")), [&calls]() -> QCoro::Task<bool> {
        ++calls;
        co_return false;
    });
    MailImageCache cache;
    MailQuillEditor editor(MailQuillEditor::Inputs{controller.get(), QStringLiteral("写点什么…"), {16, 12, 16, 12}, &cache});
    controller->setSelection(1, 1);
    auto *mime = new QMimeData;
    mime->setText(QStringLiteral("X"));
    mime->setHtml(QStringLiteral("<b>X</b>"));
    // The clipboard takes ownership of the mime data, so the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);
    QSignalSpy done(editor.textEdit(), &DeltaTextEdit::pasteFinished);
    editor.textEdit()->paste();
    // The hook is a coroutine, so the paste may end after paste() returns and its signal is
    // awaited.
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(calls, 1);
    QCOMPARE(deltaDebugText(controller->document()), deltaDebugText(Delta().insert(QStringLiteral("aXb\n"))));
    QCOMPARE(editor.textEdit()->placeholderText(), QStringLiteral("写点什么…"));
}

namespace {

// Wraps the inner HTML in one-cell tables, outermost first; two levels around "x" open table, row
// and cell twice, then close them twice.
QString nestedTables(int levels, const QString &inner)
{
    return QStringLiteral("<table><tr><td>").repeated(levels) + inner + QStringLiteral("</td></tr></table>").repeated(levels);
}

} // namespace

// Shapes whose layout the reading view bounds, pasted with Ctrl+V as the compose page pastes
// clipboard HTML: what reaches the editor is bounded the same way.
void TestMailQuillEditor::hostilePastesAreBounded_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");       // the document's text
    QTest::addColumn<int>("tables");         // tables in the pasted table embed (-1: none)
    QTest::addColumn<QString>("tableHolds"); // a piece of the embed's HTML
    QTest::addColumn<int>("breaks");         // zero-width spaces the text holds
    // A single word of 700 letters without a place to break, used by the last row.
    const QString word = QStringLiteral("w").repeated(700);
    // Of the twelve levels the outer eight stay tables, and the inner four turn into the four
    // nested divs around "deep".
    QTest::newRow("tables nested past the view's depth become plain blocks")
        << nestedTables(12, QStringLiteral("deep")) << QStringLiteral("ab\n\uFFFC\n\n") << 8
        << QStringLiteral("<td><div><div><div><div>deep</div></div></div></div></td>") << 0;
    // Exactly eight levels is still within the limit, so the innermost cell holds its text
    // directly.
    QTest::newRow("tables nested to the view's depth stay tables")
        << nestedTables(8, QStringLiteral("deep")) << QStringLiteral("ab\n\uFFFC\n\n") << 8
        << QStringLiteral("<td>deep</td>") << 0;
    // A colspan of 5000 is cut to 1000. In " 70000x" the leading blank is skipped and reading
    // stops at the x, and the resulting 70000 is cut to 65534. The ordinary colspan of 3 passes
    // unchanged.
    QTest::newRow("spans clamped as HTML reads them")
        << QStringLiteral("<table><tr><td colspan=\"5000\" rowspan=\" 70000x\">s</td><td colspan=\"3\">t</td></tr></table>")
        << QStringLiteral("ab\n\uFFFC\n\n") << 1 << QStringLiteral("<td colspan=\"1000\" rowspan=\"65534\">s</td><td colspan=\"3\">t</td>")
        << 0;
    // Expects no table embed and no zero-width spaces: the word is joined to "ab" at the caret, in
    // front of the final newline.
    QTest::newRow("a long word arrives whole")
        << QStringLiteral("<p>") + word + QStringLiteral("</p>") << QStringLiteral("ab") + word + QStringLiteral("\n") << -1
        << QString() << 0;
}

void TestMailQuillEditor::hostilePastesAreBounded()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QFETCH(int, tables);
    QFETCH(QString, tableHolds);
    QFETCH(int, breaks);
    // The hook below refers to this source by reference, so it has to live as long as pastes can
    // run.
    SystemClipboardSource clipboard;
    // Declared before it is filled because the hook captures the variable itself: it is still null
    // while the controller is being built and is read only when a paste runs.
    std::unique_ptr<DeltaController> controller;
    controller = mailQuillController(Delta().insert(QStringLiteral("ab\n")), [&]() -> QCoro::Task<bool> {
        co_return co_await MailPasteHandler::handleHtmlPaste(QPointer<DeltaController>(controller.get()), clipboard);
    });
    MailImageCache cache;
    MailQuillEditor editor(MailQuillEditor::Inputs{controller.get(), QString(), {16, 12, 16, 12}, &cache});
    editor.resize(500, 400);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    controller->setSelection(2, 2);
    auto *mime = new QMimeData;
    mime->setHtml(html);
    // The plain flavour differs from the HTML on purpose, so a fall back to plain text would fail
    // the text comparison.
    mime->setText(QStringLiteral("plain"));
    QGuiApplication::clipboard()->setMimeData(mime);
    QSignalSpy done(editor.textEdit(), &DeltaTextEdit::pasteFinished);
    // Sends the real key press, so the shortcut handling is covered as well, unlike the direct
    // paste() call in the first test.
    QTest::keyClick(editor.textEdit(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(done.count(), 1);

    const QString plain = controller->plainText();
    // Zero-width spaces are counted first and then stripped, so a wrong break count and wrong text
    // fail separately.
    QCOMPARE(plain.count(QChar(0x200B)), breaks);
    QCOMPARE(QString(plain).remove(QChar(0x200B)), text);
    // A named copy keeps the ops alive while the iterator found in them is in use.
    const Delta pasted = controller->document();
    const auto table = std::find_if(pasted.ops().begin(), pasted.ops().end(), [](const DeltaOp &op) { return op.isEmbed(); });
    if (tables < 0) {
        QVERIFY(table == pasted.ops().end());
        return;
    }
    QVERIFY(table != pasted.ops().end());
    const QString value = table->embedText();
    // Nested tables live inside the HTML of one embed, so counting opening tags gives the depth
    // that survived.
    QCOMPARE(value.count(QStringLiteral("<table")), tables);
    QVERIFY2(value.contains(tableHolds), qPrintable(value));
    // The editor's table block shows it.
    QTRY_VERIFY(editor.tableBuilder()->blocks().size() == 1);
}

// A copy of text around an image and an embed the editor does not know puts "[图片]" and
// "[不支持的内容]" on the clipboard in their place.
void TestMailQuillEditor::copiedEmbedsReadAsText()
{
    Delta document;
    document.insert(QStringLiteral("a"))
        .embed(QStringLiteral("image"), QStringLiteral("data:image/png;base64,AAAA"))
        .insert(QStringLiteral("b"))
        .embed(QStringLiteral("x-poll"), QStringLiteral("?"))
        .insert(QStringLiteral("c\n"));
    auto controller = mailQuillController(document, {});
    MailImageCache cache;
    MailQuillEditor editor(MailQuillEditor::Inputs{controller.get(), QString(), {16, 12, 16, 12}, &cache});
    editor.resize(400, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // Each embed fills one position, so a, image, b, poll and c are 0 to 4, and the range to 5
    // leaves out the closing newline.
    controller->setSelection(0, 5);
    editor.textEdit()->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a[图片]b[不支持的内容]c"));
    QCOMPARE(editor.textEdit()->plainTextBetween(1, 2), QStringLiteral("[图片]"));
}

// Sends drag events by hand and checks the overlay, the paths handed to dropAction, and that
// disabling drops silences the callback.
void TestMailQuillEditor::dropsHandLocalFilesWithTheirOffset()
{
    auto controller = mailQuillController(Delta().insert(QStringLiteral("hello\n")), {});
    // Staying empty shows that the callback has not run, which the last check relies on.
    std::optional<MailDrop> dropped;
    MailQuillEditor::Inputs inputs{controller.get(), QString()};
    inputs.dropAction = [&dropped](MailDrop drop) -> QCoro::Task<> {
        dropped = drop;
        co_return;
    };
    MailQuillEditor editor(inputs);
    editor.resize(400, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));

    QMimeData data;
    // One local file and one web address: only the local path may reach the callback.
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl(QStringLiteral("https://x.example/b.png"))});
    QWidget *viewport = editor.textEdit()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The events go to the viewport, as a scroll area receives its drags there; sendEvent returns
    // after delivery, so the state can be checked at once.
    QCoreApplication::sendEvent(viewport, &enter);
    QVERIFY(editor.isHovering());
    QVERIFY(editor.findChild<QWidget *>(QStringLiteral("mail-drop-overlay"))->isVisible());
    // The hint sits in a pill in the middle of the overlay.
    auto *pill = editor.findChild<QWidget *>(QStringLiteral("mail-drop-pill"));
    QVERIFY(pill && pill->isVisible());
    QCOMPARE(pill->findChild<QLabel *>(QStringLiteral("mail-drop-hint"))->text(), QStringLiteral("松手，图片会插进正文"));
    QVERIFY(pill->findChild<IconView *>());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QVERIFY(!editor.isHovering());
    QVERIFY(dropped.has_value());
    QCOMPARE(dropped->paths, QStringList{QStringLiteral("/tmp/a.png")});
    QVERIFY(dropped->offset.has_value());
    // Text is not changed by a file drop.
    QCOMPARE(controller->plainText(), QStringLiteral("hello\n"));

    editor.setDropEnabled(false);
    // The first drop is cleared, or the final check would see it and fail.
    dropped.reset();
    QDropEvent again(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &again);
    QVERIFY(!dropped);
}

// Follows the bar through selections on the first line and further down, through its heading and
// list buttons, and through the cases that hide it.
void TestMailQuillEditor::floatingBar()
{
    auto controller = mailQuillController(
        doc(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":2}},{"insert":"one\ntwo\nthree\nfour\n"}])"),
        {});
    MailQuillEditor editor(MailQuillEditor::Inputs{controller.get(), QString()});
    editor.resize(500, 400);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    EditorToolbar *bar = editor.floatingBar();
    QVERIFY(!bar->isVisible());
    QVERIFY(!bar->findChild<QToolButton *>(QStringLiteral("tb-ai")));

    // A range on the first line: no room above, the bar goes below the line.
    controller->setSelection(1, 4);
    QVERIFY(bar->isVisible());
    QTextCursor first(editor.textEdit()->document());
    first.setPosition(1);
    // cursorRect is in viewport coordinates, so the point is mapped to the editor before it is
    // compared with the bar's geometry.
    const int lineTop = editor.textEdit()->viewport()->mapTo(&editor, editor.textEdit()->cursorRect(first).topLeft()).y();
    QVERIFY(bar->geometry().top() > lineTop);
    QVERIFY(bar->geometry().left() >= 0 && bar->geometry().right() < editor.width());
    // The line is a level 2 heading, yet all three buttons are checked: they show that the line is
    // a heading, not which level it has.
    for (const char *id : {"tb-h1", "tb-h2", "tb-h3"})
        QVERIFY2(bar->findChild<QToolButton *>(QString::fromLatin1(id))->isChecked(), id);
    // For the same reason h1 on this line removes the heading instead of changing its level.
    bar->findChild<QToolButton *>(QStringLiteral("tb-h1"))->click();
    QVERIFY(!controller->selectionStyle().contains(u"header"));
    QVERIFY(!bar->findChild<QToolButton *>(QStringLiteral("tb-h1"))->isChecked());

    // Lower down there is room above.
    controller->setSelection(16, 19);
    QTextCursor third(editor.textEdit()->document());
    // "Title", "one" and "two" with their newlines fill positions 0 to 13, so 16 lies inside
    // "three".
    third.setPosition(16);
    const int thirdTop = editor.textEdit()->viewport()->mapTo(&editor, editor.textEdit()->cursorRect(third).topLeft()).y();
    QVERIFY(bar->isVisible());
    // With enough room the bar's top edge sits exactly 40 pixels above the top of the selected
    // line.
    QCOMPARE(bar->geometry().top(), thirdTop - 40);

    // "tb-ol" on a bullet line removes the list, on a plain line it makes one.
    controller->formatSelection(QStringLiteral("list"), QStringLiteral("bullet"));
    bar->findChild<QToolButton *>(QStringLiteral("tb-ol"))->click();
    QVERIFY(!controller->selectionStyle().contains(u"list"));
    bar->findChild<QToolButton *>(QStringLiteral("tb-ol"))->click();
    QCOMPARE(controller->selectionStyle().text(u"list"), QStringLiteral("ordered"));

    // Not under the context menu, and not for a caret.
    emit editor.textEdit()->contextMenuOpenChanged(true);
    QVERIFY(!bar->isVisible());
    // The selection was kept while the menu was open, so closing it brings the bar back without a
    // new selection.
    emit editor.textEdit()->contextMenuOpenChanged(false);
    QVERIFY(bar->isVisible());
    controller->setSelection(3, 3);
    QVERIFY(!bar->isVisible());
}

// An embed value that holds no table still gives a usable model of one row with two empty cells,
// so a block can always be drawn for a number, an empty string or blanks.
void TestMailQuillEditor::tableBlockModel()
{
    for (const QJsonValue &value : {QJsonValue(3), QJsonValue(QString()), QJsonValue(QStringLiteral("  "))}) {
        const auto model = TableEmbedRenderer::modelOf(DeltaOp::embed(QStringLiteral("x-email-table"), value));
        QVERIFY(model);
        QCOMPARE(model->cells(), (QList<QStringList>{{QString(), QString()}}));
    }
    // The table is found even when other markup wraps it.
    const auto table = TableEmbedRenderer::modelOf(
        DeltaOp::embed(QStringLiteral("x-email-table"), QStringLiteral("<div><table><tr><td>a</td><td>b</td></tr></table></div>")));
    QVERIFY(table);
    QCOMPARE(table->cellAt(0, 1), QStringLiteral("b"));
    TableEmbedRenderer renderer;
    // The value 3 falls back to the single empty row, so the height is one row plus 1.
    QCOMPARE(renderer.size(DeltaOp::embed(QStringLiteral("x-email-table"), QJsonValue(3)), 600).height(),
             qreal(TableEmbedRenderer::kRowHeight + 1));
}

LETTRA_TEST_MAIN(tst_mail_quill_editor, TestMailQuillEditor)
#include "tst_mail_quill_editor.moc"
