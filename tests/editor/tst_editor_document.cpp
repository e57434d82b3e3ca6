// The editor controller over QTextDocument: documents survive a load and export unchanged,
// edits follow the editor document's rules, undo and redo follow edits.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QtTest>

namespace {

} // namespace

// The tests load operation lists into a DeltaController, edit or select through it, and compare
// the exported operations, plain text, selection or signal counts with expected values. Documents
// are compared as deltaDebugText output on both sides. Offsets count UTF-16 units, with one unit
// for an embed and one for a line end, and the last line end belongs to the document's length.
// Within a test the steps build on one another, so an offset depends on the edits made before it.
// The round trip runs once for each data row, while the other tests carry their own documents.
class TestEditorDocument : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void lengthsAndPlainText();
    void listsBecomeTextLists();
    void replaceOpsSplitsTheLine();
    void removingLineEndsKeepsTheLastLine();
    void formatAndStyle();
    void caretFormatAppliesToTypedText();
    void undoRedoFollowEdits();
    void notifications();
};

void TestEditorDocument::roundTrip_data()
{
    // One column is enough because the loaded document is also the expected export.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray(R"([{"insert":"\n"}])");
    QTest::newRow("plain lines") << QByteArray(R"([{"insert":"one\ntwo\n\nthree\n"}])");
    // Line attributes sit on the line-end operation, not on the text before it. "Sub " and "bold"
    // form one line, whose header level comes from the line end that follows them.
    QTest::newRow("headings") << QByteArray(
        R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":1}},{"insert":"Sub "},)"
        R"({"insert":"bold","attributes":{"bold":true}},{"insert":"\n","attributes":{"header":2}},)"
        R"({"insert":"h6"},{"insert":"\n","attributes":{"header":6}},{"insert":"body\n"}])");
    // The two ordered lines lie one level deeper between two bullets, and the plain line "after"
    // separates them from the last ordered line, which must come back without an indent.
    QTest::newRow("nested lists") << QByteArray(
        R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},)"
        R"({"insert":"a1"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
        R"({"insert":"a2"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},)"
        R"({"insert":"b"},{"insert":"\n","attributes":{"list":"bullet"}},)"
        R"({"insert":"after\n"},{"insert":"x"},{"insert":"\n","attributes":{"list":"ordered"}}])");
    // The last line end carries two line attributes at once, so the export must keep both. The
    // leading spaces of the second code line are part of the text.
    QTest::newRow("quotes and code") << QByteArray(
        R"([{"insert":"quoted"},{"insert":"\n","attributes":{"blockquote":true}},)"
        R"({"insert":"int a;"},{"insert":"\n","attributes":{"code-block":true}},)"
        R"({"insert":"  return a;"},{"insert":"\n","attributes":{"code-block":true}},)"
        R"({"insert":"---"},{"insert":"\n","attributes":{"mail-quote":true}},)"
        R"({"insert":"old mail"},{"insert":"\n","attributes":{"mail-quote":true,"blockquote":true}}])");
    // An indent on a line that is in no list has to survive as well, here together with an
    // alignment.
    QTest::newRow("alignment and direction") << QByteArray(
        R"([{"insert":"c"},{"insert":"\n","attributes":{"align":"center"}},)"
        R"({"insert":"r"},{"insert":"\n","attributes":{"align":"right","indent":2}},)"
        R"({"insert":"j"},{"insert":"\n","attributes":{"align":"justify","direction":"rtl"}}])");
    QTest::newRow("inline styles") << QByteArray(
        R"([{"insert":"red","attributes":{"color":"#ff0000"}},{"insert":" on ","attributes":{"background":"#00FF00"}},)"
        R"({"insert":"big","attributes":{"size":"24","bold":true,"italic":true}},{"insert":"x","attributes":{"script":"super"}},)"
        R"({"insert":"code","attributes":{"code":true}},{"insert":"u","attributes":{"underline":true,"strike":true}},)"
        R"({"insert":"site","attributes":{"link":"https://example.com/a?b=1"}},{"insert":"\n"}])");
    // Two equal images stand side by side. Qt may hold neighbours of equal format in one text
    // fragment, so an export that wrote one embed for a fragment would lose the second image.
    QTest::newRow("embeds") << QByteArray(
        R"([{"insert":"before\n"},{"insert":{"image":"data:image/png;base64,iVBORw0KGgo="}},{"insert":"\n"},)"
        R"({"insert":{"x-email-table":"<table><tr><td>a</td></tr></table>"}},{"insert":"\n"},)"
        R"({"insert":{"image":"https://x.example/a.png"}},{"insert":{"image":"https://x.example/a.png"}},)"
        R"({"insert":"\n","attributes":{"align":"center"}}])");
    // The emoji takes two UTF-16 units, and the bold run has to cover both of them.
    QTest::newRow("wide characters") << QByteArray(R"([{"insert":"👍 ok","attributes":{"bold":true}},{"insert":"\n"}])");
}

// Checks the export and the controller's own length and plain text against the loaded Delta, then
// feeds the export back in to show that loading again changes nothing.
void TestEditorDocument::roundTrip()
{
    QFETCH(QByteArray, json);
    const Delta original = doc(json.constData());
    DeltaController controller(original);
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(original));
    // The controller and the Delta must count alike, since offsets taken from one are used on the
    // other.
    QCOMPARE(controller.length(), original.length());
    QCOMPARE(controller.plainText(), original.plainText());
    // A second load of the export is stable too.
    controller.setDocument(controller.document());
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(original));
}

void TestEditorDocument::lengthsAndPlainText()
{
    // Offsets in this document: the emoji takes 0 and 1, "a" is 2, the image 3, its line end 4,
    // the table 5 and the last line end 6, which makes a length of 7.
    DeltaController controller(doc(R"([{"insert":"👍a"},{"insert":{"image":"x"}},{"insert":"\n"},{"insert":{"x-email-table":"t"}},{"insert":"\n"}])"));
    QCOMPARE(controller.length(), 7);
    QCOMPARE(controller.plainText(), QStringLiteral("👍a\uFFFC\n\uFFFC\n"));
    // The presence check comes first because the next line dereferences the optional.
    QVERIFY(controller.embedAt(3).has_value());
    QCOMPARE(controller.embedAt(3)->embedText(), QStringLiteral("x"));
    QCOMPARE(controller.embedAt(5)->embedType(), QStringLiteral("x-email-table"));
    // Offset 2 holds a letter and offset 6 a line end, so neither yields an embed.
    QVERIFY(!controller.embedAt(2));
    QVERIFY(!controller.embedAt(6));
}

// Compares the list attributes of the operations with the QTextList objects that the document
// builds from them.
void TestEditorDocument::listsBecomeTextLists()
{
    DeltaController controller(doc(
        R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"ordered"}},)"
        R"({"insert":"b"},{"insert":"\n","attributes":{"list":"bullet","indent":1}},)"
        R"({"insert":"c"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"d\n"}])"));
    const QTextDocument *text = controller.textDocument();
    const QTextBlock a = text->findBlockByNumber(0), b = a.next(), c = b.next(), d = c.next();
    // The lines below dereference these lists, so a missing one has to stop the test here.
    QVERIFY(a.textList() && b.textList() && c.textList());
    // Lines a and c share one list although the deeper line b lies between them. That keeps the
    // numbering going: itemNumber counts from 0, so c has number 1.
    QCOMPARE(a.textList(), c.textList());
    QVERIFY(b.textList() != a.textList());
    QCOMPARE(c.textList()->itemNumber(c), 1);
    // Qt's list indent is one more than the operation's, so an indent of 1 becomes 2.
    QCOMPARE(b.textList()->format().indent(), 2);
    QVERIFY(!d.textList());
    // Removing the list from a line takes it out of its QTextList.
    controller.formatText(0, 0, QStringLiteral("list"), QJsonValue::Null);
    QVERIFY(!controller.textDocument()->findBlockByNumber(0).textList());
}

// Runs three replacements in a row on one document: operations with a line end, an embed, and
// plain text with a line end.
void TestEditorDocument::replaceOpsSplitsTheLine()
{
    DeltaController controller(doc(R"([{"insert":"xyz"},{"insert":"\n","attributes":{"align":"right"}}])"));
    // The insertion after "x" brings its own line end, which closes "xab" as a heading. The rest,
    // "yz", keeps the old line end and with it the right alignment. The selection passed in is
    // taken as given, so the caret stays at 1 and does not move behind the inserted text.
    controller.replaceOps(1, 0, ops(R"([{"insert":"ab","attributes":{"bold":true}},{"insert":"\n","attributes":{"header":1}}])"),
                          DeltaController::Selection{1, 1});
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"x"},{"insert":"ab","attributes":{"bold":true}},)"
                                R"({"insert":"\n","attributes":{"header":1}},{"insert":"yz"},{"insert":"\n","attributes":{"align":"right"}}])")));
    QCOMPARE(controller.selection(), (DeltaController::Selection{1, 1}));

    // Offset 4 is the start of the second line, after "xab" and its line end. No selection is
    // passed here, so the caret lands behind the one-unit embed, at 5.
    controller.replaceEmbed(4, 0, QStringLiteral("image"), QStringLiteral("data:image/png;base64,AA=="));
    QCOMPARE(controller.plainText(), QStringLiteral("xab\n\uFFFCyz\n"));
    QCOMPARE(controller.selection(), (DeltaController::Selection{5, 5}));

    // The range covers "xab" without its line end. The new text adds a line end of its own, so one
    // line becomes two.
    controller.replaceText(0, 3, QStringLiteral("p\nq"));
    QCOMPARE(controller.plainText(), QStringLiteral("p\nq\n\uFFFCyz\n"));
}

// A line's attributes live on its end, so when two lines merge, the end that survives decides the
// style.
void TestEditorDocument::removingLineEndsKeepsTheLastLine()
{
    DeltaController controller(doc(R"([{"insert":"ab"},{"insert":"\n","attributes":{"header":1}},)"
                                   R"({"insert":"cd"},{"insert":"\n","attributes":{"list":"bullet"}}])"));
    // The range holds "b" and the heading's line end. What remains is "a" joined to "cd" in front
    // of the bullet's line end, so the merged line is a bullet and no heading.
    controller.replaceText(1, 2, QString());
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"acd"},{"insert":"\n","attributes":{"list":"bullet"}}])")));
    // The text document has to agree with the export: the merged block must be a member of a list
    // too.
    QVERIFY(controller.textDocument()->begin().textList());
    // A replace past the end is clamped.
    controller.replaceText(1, 99, QStringLiteral("z"));
    // Starting at 1 in "acd", the clamp removes "cd" and leaves the last line end, which a
    // document must keep.
    QCOMPARE(controller.plainText(), QStringLiteral("az\n"));
    QCOMPARE(controller.selection(), (DeltaController::Selection{2, 2}));
}

// Offsets here: "abc" is 0 to 2, "def" 3 to 5, the line end 6, "ghi" 7 to 9 and the last line end
// 10.
void TestEditorDocument::formatAndStyle()
{
    DeltaController controller(doc(R"([{"insert":"abc","attributes":{"italic":true}},{"insert":"def\n"},)"
                                   R"({"insert":"ghi"},{"insert":"\n","attributes":{"header":2}}])"));
    // Four units from offset 1 are "bcde". The range crosses the border of the italic run, so the
    // export splits into four runs on that line, and bold is added without removing italic.
    controller.formatText(1, 4, QStringLiteral("bold"), true);
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"a","attributes":{"italic":true}},{"insert":"bc","attributes":{"italic":true,"bold":true}},)"
                                R"({"insert":"de","attributes":{"bold":true}},{"insert":"f\n"},)"
                                R"({"insert":"ghi"},{"insert":"\n","attributes":{"header":2}}])")));
    // The range holds "bc", which is italic and bold throughout.
    controller.setSelection(1, 3);
    QCOMPARE(controller.selectionStyle(), (DeltaAttributes{{QStringLiteral("italic"), true}, {QStringLiteral("bold"), true}}));
    // The range now holds "cde". Italic covers just the first of these letters, so bold is the one
    // style left: a style counts if the whole selection has it.
    controller.setSelection(2, 5);
    QCOMPARE(controller.selectionStyle(), (DeltaAttributes{{QStringLiteral("bold"), true}}));
    // A caret inside "ghi" reports the header of its line, although that attribute is stored at
    // the line end.
    controller.setSelection(9, 9);
    QCOMPARE(controller.selectionStyle(), (DeltaAttributes{{QStringLiteral("header"), 2}}));

    // Block keys cover every touched line; false and null remove.
    controller.formatText(2, 6, QStringLiteral("align"), QStringLiteral("center"));
    // A length of 0 still touches the line that holds offset 8, which is how a caret formats its
    // whole line.
    controller.formatText(8, 0, QStringLiteral("header"), QJsonValue::Null);
    controller.formatText(0, 3, QStringLiteral("italic"), false);
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"a"},{"insert":"bc","attributes":{"bold":true}},)"
                                R"({"insert":"de","attributes":{"bold":true}},{"insert":"f"},{"insert":"\n","attributes":{"align":"center"}},)"
                                R"({"insert":"ghi"},{"insert":"\n","attributes":{"align":"center"}}])")));

    // Two steps in and two steps out lead from 0 to 2 and back. At 0 the attribute is removed
    // rather than kept with the value 0.
    controller.setSelection(0, 0);
    controller.indentSelection(true);
    controller.indentSelection(true);
    QCOMPARE(controller.selectionStyle().integer(u"indent"), 2);
    controller.indentSelection(false);
    controller.indentSelection(false);
    QVERIFY(!controller.selectionStyle().contains(u"indent"));
}

void TestEditorDocument::caretFormatAppliesToTypedText()
{
    DeltaController controller(doc(R"([{"insert":"ab\n"}])"));
    // With an empty selection there is no text to format, so the style is held for the text typed
    // next.
    controller.setSelection(1, 1);
    controller.formatSelection(QStringLiteral("bold"), true);
    QVERIFY(controller.selectionStyle().isTrue(u"bold"));
    // Typing goes through a cursor straight into the text document, past the controller's replace
    // methods. The cursor is fetched after the formatting, so the pending bold applies to "X"
    // while "b" stays plain.
    QTextCursor typing = controller.cursor();
    typing.insertText(QStringLiteral("X"));
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"a"},{"insert":"X","attributes":{"bold":true}},{"insert":"b\n"}])")));
}

// Makes two edits, walks back over both, then forward over the first.
void TestEditorDocument::undoRedoFollowEdits()
{
    DeltaController controller(doc(R"([{"insert":"abc\n"}])"));
    QVERIFY(!controller.canUndo());
    QSignalSpy undoSpy(&controller, &DeltaController::undoAvailableChanged);
    const Delta before = controller.document();
    // Several operations with two line ends are inserted in one call, and they must form a single
    // undo step.
    controller.replaceOps(3, 0, doc(R"([{"insert":"\n","attributes":{"header":1}},{"insert":"x\n"}])"));
    const Delta after = controller.document();
    QVERIFY(controller.canUndo());
    // Undo became available once, however many changes the text document made for the edit.
    QCOMPARE(undoSpy.count(), 1);
    controller.formatText(0, 3, QStringLiteral("bold"), true);
    // This takes back just the bold; the inserted lines need the second undo.
    controller.undo();
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(after));
    controller.undo();
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(before));
    QVERIFY(!controller.canUndo());
    QVERIFY(controller.canRedo());
    controller.redo();
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(after));
    // Loading a document starts a new history.
    controller.setDocument(before);
    QVERIFY(!controller.canUndo() && !controller.canRedo());
}

// One call gives at most one signal of a kind, even when it changes several lines.
void TestEditorDocument::notifications()
{
    DeltaController controller(doc(R"([{"insert":"abc\n"}])"));
    // The spies are attached after construction, so signals from loading are not in the counts.
    QSignalSpy content(&controller, &DeltaController::contentChanged);
    QSignalSpy selection(&controller, &DeltaController::selectionChanged);
    controller.setSelection(1, 2);
    QCOMPARE(content.count(), 0);
    QCOMPARE(selection.count(), 1);
    // Replacing "a" inserts five units with two line ends. This still counts as one content change
    // and one selection change, with the caret behind "r" at 5.
    controller.replaceOps(0, 1, ops(R"([{"insert":"p\nq\nr"}])"));
    QCOMPARE(content.count(), 1);
    QCOMPARE(controller.selection(), (DeltaController::Selection{5, 5}));
    QCOMPARE(selection.count(), 2);
    // The text is now "p\nq\nrbc\n", 8 units long. Both ends are clamped, and the upper one stops
    // at 7, in front of the last line end.
    controller.setSelection(-5, 99);
    QCOMPARE(controller.selection(), (DeltaController::Selection{0, controller.length() - 1}));
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below it.
LETTRA_TEST_MAIN(tst_editor_document, TestEditorDocument)
#include "tst_editor_document.moc"
