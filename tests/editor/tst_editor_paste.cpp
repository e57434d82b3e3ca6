// Pasting clipboard HTML into the body as operations.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/paste_handler.h"
#include "platform/async/wait.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QtTest>

namespace {

// The paste tests hand scripted clipboard HTML to MailPasteHandler and compare the document, the
// caret and the returned flag. The clipboard is a coroutine source that returns a fixed value and
// counts its reads. A false result means that nothing was pasted, and the document must then be
// untouched; a true result means that the HTML was turned into operations at the selection. The
// handler gets a guarded pointer to the controller, so an editor that has been deleted counts as a
// refusal.
class ScriptedClipboard : public ClipboardSource {
public:
    explicit ScriptedClipboard(std::optional<QString> html) : _html(std::move(html)) {}
    QCoro::Task<std::optional<QString>> readHtml() override
    {
        ++reads;
        co_return _html;
    }
    int reads = 0;

private:
    std::optional<QString> _html;
};

} // namespace

class TestEditorPaste : public QObject {
    Q_OBJECT
private slots:
    void declined_data();
    void declined();
    void pasted_data();
    void pasted();
    void closedEditor();
};

void TestEditorPaste::declined_data()
{
    QTest::addColumn<std::optional<QString>>("html");
    // The optional keeps "the clipboard has no HTML" apart from HTML that is there but blank.
    QTest::newRow("no HTML") << std::optional<QString>();
    QTest::newRow("blank HTML") << std::optional<QString>(QStringLiteral("  \n "));
    // This is real markup, but it gives nothing except blank lines, so the decision must come
    // after parsing and not from the raw string.
    QTest::newRow("blank lines only") << std::optional<QString>(QStringLiteral("<p> </p><p><br></p>"));
}

void TestEditorPaste::declined()
{
    QFETCH(std::optional<QString>, html);
    DeltaController controller(doc(R"([{"insert":"abc\n"}])"));
    ScriptedClipboard clipboard(html);
    QVERIFY(!syncWait(MailPasteHandler::handleHtmlPaste(&controller, clipboard)));
    // The clipboard is read once, even when the paste is declined.
    QCOMPARE(clipboard.reads, 1);
    QCOMPARE(controller.plainText(), QStringLiteral("abc\n"));
    QVERIFY(!controller.canUndo());
}

void TestEditorPaste::pasted_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("base");
    // Base and extent are passed as given, and the extent may lie before the base.
    QTest::addColumn<int>("extent");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("bold inside a line") << QByteArray(R"([{"insert":"abcd\n"}])") << 2 << 2 << QStringLiteral("<b>bold</b>")
                                        << QByteArray(R"([{"insert":"ab"},{"insert":"bold","attributes":{"bold":true}},{"insert":"cd\n"}])");
    // The last pasted paragraph ends its own line, so "old" stays on a line of its own and is not
    // joined to "two".
    QTest::newRow("two paragraphs at a line start")
        << QByteArray(R"([{"insert":"x\nold\n"}])") << 2 << 2 << QStringLiteral("<p>one</p><p>two</p>")
        << QByteArray(R"([{"insert":"x\none\ntwo\nold\n"}])");
    // A document of nothing but white space is replaced as a whole, wherever the caret stands.
    // Otherwise its two spaces and spare line end would remain around the heading.
    QTest::newRow("blank document replaced") << QByteArray(R"([{"insert":"  \n\n"}])") << 1 << 1
                                             << QStringLiteral("<h2>Hi</h2><p>there</p>")
                                             << QByteArray(R"([{"insert":"Hi"},{"insert":"\n","attributes":{"header":2}},{"insert":"there\n"}])");
    // The selection runs backwards from 3 to 1. It is put in order first, so "bc" is replaced and
    // "a" and "d" remain.
    QTest::newRow("selection replaced") << QByteArray(R"([{"insert":"abcd\n"}])") << 3 << 1 << QStringLiteral("<i>X</i>")
                                        << QByteArray(R"([{"insert":"a"},{"insert":"X","attributes":{"italic":true}},{"insert":"d\n"}])");
    // As with an inserted image, the line is split so that the image stands alone between "ab" and
    // "cd".
    QTest::newRow("image inside a line")
        << QByteArray(R"([{"insert":"abcd\n"}])") << 2 << 2 << QStringLiteral("<img src=\"https://x.example/a.png\">")
        << QByteArray(R"([{"insert":"ab\n"},{"insert":{"image":"https://x.example/a.png"}},{"insert":"\ncd\n"}])");
    // The image's line end comes out without the quote attribute. After the image, the first line
    // end closes its line and the second is the document's original empty line.
    QTest::newRow("quoted line, empty quoted line not written")
        << QByteArray(R"([{"insert":"\n"},{"insert":"z\n"}])") << 0 << 0
        << QStringLiteral("<blockquote><p>q</p><p><img src=\"https://x.example/a.png\"></p></blockquote>")
        << QByteArray(R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":{"image":"https://x.example/a.png"}},)"
                      R"({"insert":"\n\nz\n"}])");
}

void TestEditorPaste::pasted()
{
    QFETCH(QByteArray, json);
    QFETCH(int, base);
    QFETCH(int, extent);
    QFETCH(QString, html);
    QFETCH(QByteArray, expected);
    DeltaController controller(doc(json.constData()));
    controller.setSelection(base, extent);
    // This has to be worked out before the paste, because afterwards the document is no longer
    // blank.
    const bool blank = controller.plainText().trimmed().isEmpty();
    ScriptedClipboard clipboard(html);
    QVERIFY(syncWait(MailPasteHandler::handleHtmlPaste(&controller, clipboard)));
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(doc(expected.constData())));
    // The caret goes to the start of the pasted content, not its end: the lower end of the old
    // selection, or 0 when the whole document was replaced.
    const int start = blank ? 0 : std::min(base, extent);
    QCOMPARE(controller.selection(), (DeltaController::Selection{start, start}));
}

void TestEditorPaste::closedEditor()
{
    // The controller is on the heap so that it can be deleted before the paste starts.
    auto *controller = new DeltaController(doc(R"([{"insert":"abc\n"}])"));
    // The QPointer turns null on deletion, so the handler sees a missing editor and not a dangling
    // pointer.
    QPointer<DeltaController> guard(controller);
    delete controller;
    ScriptedClipboard clipboard(QStringLiteral("<b>x</b>"));
    QVERIFY(!syncWait(MailPasteHandler::handleHtmlPaste(guard, clipboard)));
}

LETTRA_TEST_MAIN(tst_editor_paste, TestEditorPaste)
#include "tst_editor_paste.moc"
