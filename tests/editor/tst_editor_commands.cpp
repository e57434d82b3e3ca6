// Slash commands, links and snippets on the editor controller.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/link_insert.h"
#include "features/compose/editor/slash_command.h"
#include "features/compose/editor/snippet_insert.h"
#include "features/compose/table/table_model.h"
#include "platform/async/wait.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QtTest>

namespace {

// Joins the names with blanks in list order, so a data row can state both the choice and the order
// of items as one string.
QString names(const QList<SlashItem> &items)
{
    QStringList out;
    for (SlashItem item : items)
        out.append(SlashCommand::itemName(item));
    return out.join(QLatin1Char(' '));
}

} // namespace

// The tests share no state: each builds its own DeltaController from a fixture, sets the
// selection, runs one operation and compares the document through deltaDebugText, usually with the
// selection as well. Positions count characters from 0, with line ends and embeds taking one each.
class TestEditorCommands : public QObject {
    Q_OBJECT
private slots:
    void detect_data();
    void detect();
    void runningACommandKeepsTheBlanks();
    void filter_data();
    void filter();
    void divider();
    void clearFormattingKeepsMailQuote();
    void emptyTable();
    void normalize_data();
    void normalize();
    void applyAndClearLinks();
    void snippets_data();
    void snippets();
};

void TestEditorCommands::detect_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("start"); // -1: no trigger
    QTest::addColumn<QString>("query");
    // Positions: x is 0, the line end 1, the blanks 2 and 3, the slash 4. The caret at 7 follows
    // "h1", so the trigger starts at the slash, not at the blanks.
    QTest::newRow("blanks then /h1") << QByteArray(R"([{"insert":"x\n  /h1\n"}])") << 7 << 4 << QStringLiteral("h1");
    QTest::newRow("slash alone") << QByteArray(R"([{"insert":"/\n"}])") << 1 << 0 << QString();
    // Blanks may stand before the slash on its line, but other text may not.
    QTest::newRow("text before the slash") << QByteArray(R"([{"insert":"abc /h\n"}])") << 6 << -1 << QString();
    QTest::newRow("blank typed after the query") << QByteArray(R"([{"insert":"/h \n"}])") << 3 << -1 << QString();
    // Twenty letters is the longest query accepted: the slash at 0 plus 20 letters puts the caret
    // at 21. The next row adds one letter and gets no trigger.
    QTest::newRow("20 letters") << QByteArray(R"([{"insert":"/abcdefghijklmnopqrst\n"}])") << 21 << 0
                                << QStringLiteral("abcdefghijklmnopqrst");
    QTest::newRow("21 letters") << QByteArray(R"([{"insert":"/abcdefghijklmnopqrstu\n"}])") << 22 << -1 << QString();
    // The embed takes position 0, the slash 1 and the h 2, so the caret at 3 is right behind the
    // query. The embed ahead of the slash rules the trigger out, as text would.
    QTest::newRow("embed before the caret")
        << QByteArray(R"([{"insert":{"image":"x"}},{"insert":"/h\n"}])") << 3 << -1 << QString();
}

void TestEditorCommands::detect()
{
    QFETCH(QByteArray, json);
    QFETCH(int, caret);
    QFETCH(int, start);
    QFETCH(QString, query);
    DeltaController controller(doc(json.constData()));
    controller.setSelection(caret, caret);
    const auto trigger = SlashCommand::detect(controller);
    // Rows without a trigger end here, since there is nothing to dereference below.
    if (start < 0) {
        QVERIFY(!trigger);
        return;
    }
    QVERIFY(trigger);
    QCOMPARE(trigger->start, start);
    QCOMPARE(trigger->query, query);
    // A selected range never triggers.
    controller.setSelection(caret - 1, caret);
    QVERIFY(!SlashCommand::detect(controller));
}

void TestEditorCommands::runningACommandKeepsTheBlanks()
{
    DeltaController controller(doc(R"([{"insert":"  /h1\n"}])"));
    // The blanks are 0 and 1, the slash is 2, and 5 is just behind "/h1".
    controller.setSelection(5, 5);
    const auto trigger = SlashCommand::detect(controller);
    QVERIFY(trigger);
    // The typed command has to go before the item runs, or "/h1" would remain as the text of the
    // heading. Removing positions 2 to 5 leaves the two blanks and the caret at 2.
    SlashCommand::clearTrigger(controller, *trigger);
    // syncWait blocks until the command has finished, so the document can be compared right after.
    // The four empty members of the context are not needed for a heading.
    syncWait(runSlashItem(SlashItem::heading1, SlashContext{&controller, {}, {}, {}, {}}));
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"  "},{"insert":"\n","attributes":{"header":1}}])")));
    QCOMPARE(controller.selection(), (DeltaController::Selection{2, 2}));
}

void TestEditorCommands::filter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("ai");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("entries");
    // The order matters, because the lists are compared as joined strings. aiDraft comes last and
    // needs the AI flag.
    const QString all = QStringLiteral("paragraph heading1 heading2 heading3 bulletList orderedList quote codeBlock divider table image");
    QTest::newRow("empty without AI") << QString() << false << all << all;
    // A query of one blank acts like an empty one and lists everything.
    QTest::newRow("empty with AI") << QStringLiteral(" ") << true << all + QStringLiteral(" aiDraft") << all + QStringLiteral(" aiDraft");
    // Keywords match as substrings: "hr" of the divider holds an h too.
    QTest::newRow("h") << QStringLiteral("h") << false << QStringLiteral("heading1 heading2 heading3 divider")
                       << QStringLiteral("heading1 heading2 heading3 divider");
    QTest::newRow("标") << QStringLiteral("标") << false << QStringLiteral("heading1 heading2 heading3")
                        << QStringLiteral("heading1 heading2 heading3");
    QTest::newRow("co") << QStringLiteral("co") << false << QStringLiteral("codeBlock") << QStringLiteral("codeBlock");
    // With the flag off, aiDraft stays hidden even when the query asks for it, and the result is
    // empty, not the full list.
    QTest::newRow("ai without AI") << QStringLiteral("ai") << false << QString() << QString();
    QTest::newRow("AI with AI") << QStringLiteral("AI") << true << QStringLiteral("aiDraft") << QStringLiteral("aiDraft");
    QTest::newRow("起草 with AI") << QStringLiteral("起草") << true << QStringLiteral("aiDraft") << QStringLiteral("aiDraft");
    // The two functions may differ: this text is found by filterSlashEntries but not by
    // SlashCommand::filter, which is why each row has two expected columns.
    QTest::newRow("label only") << QStringLiteral("编号列") << false << QString() << QStringLiteral("orderedList");
}

void TestEditorCommands::filter()
{
    QFETCH(QString, query);
    QFETCH(bool, ai);
    QFETCH(QString, items);
    QFETCH(QString, entries);
    QCOMPARE(names(SlashCommand::filter(query, ai)), items);
    QList<SlashItem> shown;
    // Entries are reduced to their items so that both results can be compared in the same
    // notation.
    for (const auto &entry : filterSlashEntries(query, ai))
        shown.append(entry.item);
    QCOMPARE(names(shown), entries);
}

void TestEditorCommands::divider()
{
    // At the start of a heading line: a plain "---" line, the heading text follows plain.
    DeltaController controller(doc(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":2}}])"));
    controller.setSelection(0, 0);
    syncWait(runSlashItem(SlashItem::divider, SlashContext{&controller, {}, {}, {}, {}}));
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(doc(R"([{"insert":"---\nTitle\n"}])")));
    // "---" and its line end are four characters, so the caret moves from 0 to 4 and stays in
    // front of "Title".
    QCOMPARE(controller.selection(), (DeltaController::Selection{4, 4}));

    // Inside the line the text before the caret keeps its line and its heading.
    controller.setDocument(doc(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":2}}])"));
    // The caret splits the line into "Ti" and "tle". The line end added after "Ti" must carry
    // header 2, while "tle" ends with a plain one.
    controller.setSelection(2, 2);
    syncWait(runSlashItem(SlashItem::divider, SlashContext{&controller, {}, {}, {}, {}}));
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"Ti"},{"insert":"\n","attributes":{"header":2}},{"insert":"---\ntle\n"}])")));
}

// Line attributes such as header, align, blockquote and indent go, as do the inline ones. Only
// mail-quote survives.
void TestEditorCommands::clearFormattingKeepsMailQuote()
{
    DeltaController controller(doc(
        R"([{"insert":"mine","attributes":{"bold":true}},{"insert":"\n","attributes":{"header":1,"align":"center"}},)"
        R"({"insert":"quoted","attributes":{"bold":true,"color":"#ff0000","link":"https:\/\/x.org"}},)"
        R"({"insert":"\n","attributes":{"mail-quote":true,"blockquote":true,"indent":2}}])"));
    // "mine" covers 0 to 4, its line end is 4, "quoted" runs from 5 to 11. The selection stops
    // before the last line end, yet the attributes of that line are cleared too, because the line
    // is touched.
    controller.setSelection(0, 11);
    clearFormatting(controller);
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"mine\nquoted"},{"insert":"\n","attributes":{"mail-quote":true}}])")));
}

void TestEditorCommands::emptyTable()
{
    // The leading :: is needed, as this slot has the same name and would hide the free function.
    // The arguments are columns first, then rows.
    const MailTableModel table = ::emptyTable(3, 2);
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(table.columnCount(), 3);
    // cellAt takes the row first, so this is the last cell of the 2 by 3 table; swapped arguments
    // would point at a row that does not exist.
    QCOMPARE(table.cellAt(1, 2), QString());
}

void TestEditorCommands::normalize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("bare host") << QStringLiteral("example.com") << QStringLiteral("https://example.com");
    QTest::newRow("two slashes") << QStringLiteral("//x.org") << QStringLiteral("https://x.org");
    // Blanks are removed inside the address as well as at its ends.
    QTest::newRow("blank inside") << QStringLiteral(" exa mple.com ") << QStringLiteral("https://example.com");
    // The scheme is recognised in any case, but the address is returned as typed.
    QTest::newRow("upper-case mailto") << QStringLiteral("MAILTO:a@b") << QStringLiteral("MAILTO:a@b");
    QTest::newRow("tel") << QStringLiteral("tel:+4930") << QStringLiteral("tel:+4930");
    QTest::newRow("http kept") << QStringLiteral("http://x.org/A") << QStringLiteral("http://x.org/A");
    // The tab and U+0001 are dropped before the address is judged, so they cannot break up a host
    // or a scheme.
    QTest::newRow("control characters") << QStringLiteral("ex\tam\u0001ple.com") << QStringLiteral("https://example.com");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << QString();
    QTest::newRow("ftp") << QStringLiteral("ftp://x") << QString();
    QTest::newRow("data") << QStringLiteral("data:x") << QString();
    QTest::newRow("file") << QStringLiteral("file:///x") << QString();
    QTest::newRow("host and port") << QStringLiteral("host:8080/p") << QString();
    QTest::newRow("colon after slash") << QStringLiteral("a/b:c") << QStringLiteral("https://a/b:c");
    QTest::newRow("blank") << QStringLiteral("  \t ") << QString();
}

void TestEditorCommands::normalize()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // A refusal is returned as no value and mapped to the empty string that the data rows use for
    // it.
    QCOMPARE(LinkInsert::normalize(input).value_or(QString()), expected);
}

void TestEditorCommands::applyAndClearLinks()
{
    DeltaController controller(doc(R"([{"insert":"see this\n"}])"));
    // The range is passed in and covers "this", positions 4 to 8. The controller's own selection
    // was not set before and must equal the range afterwards.
    LinkInsert::apply(controller, {4, 8}, QStringLiteral("https://x.org"));
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"see "},{"insert":"this","attributes":{"link":"https:\/\/x.org"}},{"insert":"\n"}])")));
    QCOMPARE(controller.selection(), (DeltaController::Selection{4, 8}));

    // A collapsed caret inside the link: removing changes nothing.
    LinkInsert::clear(controller, {5, 5});
    // The selection is still 4 to 8 from the apply above, so this reads the style of the linked
    // word and shows the link is intact.
    QCOMPARE(controller.selectionStyle().text(u"link"), QStringLiteral("https://x.org"));
    LinkInsert::clear(controller, {4, 8});
    QCOMPARE(controller.plainText(), QStringLiteral("see this\n"));
    // Without the link the three pieces have equal attributes and must merge back into a single
    // operation.
    QCOMPARE(controller.document().size(), 1);

    // A caret: the address itself goes in, linked and selected; an empty document too.
    LinkInsert::apply(controller, {3, 3}, QStringLiteral("tel:1"));
    QCOMPARE(controller.plainText(), QStringLiteral("seetel:1 this\n"));
    // "tel:1" is five characters long and goes in at 3, so the selection ends at 8.
    QCOMPARE(controller.selection(), (DeltaController::Selection{3, 8}));
    QCOMPARE(controller.selectionStyle().text(u"link"), QStringLiteral("tel:1"));
    DeltaController empty;
    // A range of -1 stands for no caret. The address then lands in front of the line end that
    // closes the empty document.
    LinkInsert::apply(empty, {-1, -1}, QStringLiteral("https://a.b"));
    QCOMPARE(deltaDebugText(empty.document()),
             deltaDebugText(doc(R"([{"insert":"https:\/\/a.b","attributes":{"link":"https:\/\/a.b"}},{"insert":"\n"}])")));
}

void TestEditorCommands::snippets_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("caretAfter");
    // Inside a line the snippet gets a line end on both sides. "Hello " and its line end make 7,
    // the snippet adds 9 and the closing line end 1, so the caret is at 17, before "world".
    QTest::newRow("middle of a line") << QByteArray(R"([{"insert":"Hello world\n"}])") << 6 << QStringLiteral("Best,\nAnn")
                                      << QByteArray(R"([{"insert":"Hello \nBest,\nAnn\nworld\n"}])") << 17;
    // At a line start no line end is added in front: 2 plus "S" plus one line end gives 4.
    QTest::newRow("line start") << QByteArray(R"([{"insert":"a\nbc\n"}])") << 2 << QStringLiteral("S")
                                << QByteArray(R"([{"insert":"a\nS\nbc\n"}])") << 4;
    // The text before the caret keeps the bullet, while the snippet and the tail become plain
    // lines. "item " and its line end take 6 and "S" with its own 2, which gives 8.
    QTest::newRow("list line") << QByteArray(R"([{"insert":"item tail"},{"insert":"\n","attributes":{"list":"bullet"}}])") << 5
                               << QStringLiteral("S")
                               << QByteArray(R"([{"insert":"item "},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"S\ntail\n"}])") << 8;
    QTest::newRow("empty text changes nothing") << QByteArray(R"([{"insert":"ab\n"}])") << 1 << QString()
                                                << QByteArray(R"([{"insert":"ab\n"}])") << 1;
}

void TestEditorCommands::snippets()
{
    QFETCH(QByteArray, json);
    QFETCH(int, caret);
    QFETCH(QString, snippet);
    QFETCH(QByteArray, expected);
    QFETCH(int, caretAfter);
    DeltaController controller(doc(json.constData()));
    controller.setSelection(caret, caret);
    insertSnippet(controller, snippet);
    // The expected JSON is loaded through doc as well, so it must be a valid document itself or
    // the run stops.
    QCOMPARE(deltaDebugText(controller.document()), deltaDebugText(doc(expected.constData())));
    QCOMPARE(controller.selection(), (DeltaController::Selection{caretAfter, caretAfter}));
}

// As the class is defined in this .cpp file, the moc output included on the next line must follow
// it.
LETTRA_TEST_MAIN(tst_editor_commands, TestEditorCommands)
#include "tst_editor_commands.moc"
