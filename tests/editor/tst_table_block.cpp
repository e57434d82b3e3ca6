// Table cells edited in place, and what a table block allows: the model road, the in-place
// road, and tables that hold another table (never written again from the model).
#include "features/compose/table/table_block.h"
#include "features/compose/table/table_html_codec.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "support/lettra_test_main.h"

#include <QtTest>

namespace {

// Records what a block reports.
struct Recorder {
    // Reports are appended in the order they arrive, so the lists show both which road an edit
    // took and how often it reported.
    QList<MailTableModel> models;
    QStringList htmls;

    // Builds callbacks that append to this recorder. They capture `this`, so the recorder must
    // outlive them. With withHtml false the HTML callback stays empty, which tells a block that it
    // cannot edit in place.
    TableBlockCallbacks callbacks(bool withHtml = true)
    {
        TableBlockCallbacks out;
        out.onModelChanged = [this](const MailTableModel &model) { models.append(model); };
        if (withHtml)
            out.onHtmlChanged = [this](const QString &html, const MailTableModel &) { htmls.append(html); };
        return out;
    }
};

// Two rows of two cells, with a second table inside cell (0, 0). The tests use it to tell the
// outer table's rows from the inner one's and to check protection.
const QString kNested = QStringLiteral(
    "<table class=\"outer\"><tr><td>a<table><tr><td>in</td></tr></table></td><td>b</td></tr>"
    "<tr><td>c</td><td>d</td></tr></table>");

} // namespace

// Covers the two ways a cell edit can be written. The in-place road changes one cell in the
// existing HTML and keeps the rest; the model road rebuilds the table from its plain model. The
// tests start with the text function, go on to TableBlockContent, which picks the road, and end
// with runs of edits and with very costly input.
class TestTableBlock : public QObject {
    Q_OBJECT
private slots:
    void editCellText_data();
    void editCellText();
    void emptyValuesShowTwoCells_data();
    void emptyValuesShowTwoCells();
    void importedTableEditsInPlace();
    void modelRoad();
    void actions();
    void nestedTableIsProtected();
    void protectionNeedsARealSecondTable();
    void hostileTablesReadWithinTheBounds_data();
    void hostileTablesReadWithinTheBounds();
    void typingKeepsEveryStepExact_data();
    void typingKeepsEveryStepExact();
};

void TestTableBlock::editCellText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // "-" for none

    // Text outside the table is kept as it is, while the table itself is written again: its tag
    // name becomes lower case and a tbody appears around the rows.
    QTest::newRow("bytes outside the table kept")
        << QStringLiteral("<p>before</p>\n<TABLE class=\"x\" style=\"color:red\"><tr><td style=\"padding:3px\">a</td>"
                          "<td>b</td></tr></TABLE><!-- after -->tail")
        << 0 << 1 << QStringLiteral("B")
        << QStringLiteral("<p>before</p>\n<table class=\"x\" style=\"color:red\"><tbody><tr><td style=\"padding:3px\">a</td>"
                          "<td>B</td></tr></tbody></table><!-- after -->tail");
    // No tbody is added here. An edit that changes nothing gives back the original string instead
    // of rewriting the table.
    QTest::newRow("same single text: unchanged") << QStringLiteral("<table><tr><td>a</td></tr></table>") << 0 << 0
                                                 << QStringLiteral("a") << QStringLiteral("<table><tr><td>a</td></tr></table>");
    // The new text replaces everything in the cell, formatting included, and is escaped, so typed
    // angle brackets stay text.
    QTest::newRow("markup in a cell becomes text")
        << QStringLiteral("<table><tr><td><b>x</b> y</td></tr></table>") << 0 << 0 << QStringLiteral("a<b>&")
        << QStringLiteral("<table><tbody><tr><td>a&lt;b&gt;&amp;</td></tr></tbody></table>");
    // Row numbers run on from the head into the body: row 0 is the head row, so row 1 is the first
    // body row.
    QTest::newRow("head and body rows in order")
        << QStringLiteral("<table><thead><tr><th>H</th></tr></thead><tbody><tr><td>x</td></tr></tbody></table>") << 1 << 0
        << QStringLiteral("y")
        << QStringLiteral("<table><thead><tr><th>H</th></tr></thead><tbody><tr><td>y</td></tr></tbody></table>");
    // The first tr has no cells, so row 0 means the second one. The empty tr is still written
    // back.
    QTest::newRow("rows without cells are not counted")
        << QStringLiteral("<table><tr></tr><tr><td>a</td></tr></table>") << 0 << 0 << QStringLiteral("b")
        << QStringLiteral("<table><tbody><tr></tr><tr><td>b</td></tr></tbody></table>");
    // Row 1 is the outer row with "c". Counting the inner table's row would have pointed at "in"
    // instead.
    QTest::newRow("nested table: the outer table's rows")
        << kNested << 1 << 0 << QStringLiteral("C")
        << QStringLiteral("<table class=\"outer\"><tbody><tr><td>a<table><tbody><tr><td>in</td></tr></tbody></table></td>"
                          "<td>b</td></tr><tr><td>C</td><td>d</td></tr></tbody></table>");
    QTest::newRow("row outside") << QStringLiteral("<table><tr><td>a</td></tr></table>") << 1 << 0 << QStringLiteral("b")
                                 << QStringLiteral("-");
    // The second row has one cell. The model may fill short rows, but the HTML has no cell there
    // to write into.
    QTest::newRow("cell outside a short row") << QStringLiteral("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>")
                                              << 1 << 1 << QStringLiteral("d") << QStringLiteral("-");
    // A table inside another element is not edited in place, and the result is none.
    QTest::newRow("wrapped in a div") << QStringLiteral("<div><table><tr><td>a</td></tr></table></div>") << 0 << 0
                                      << QStringLiteral("b") << QStringLiteral("-");
    // The second table is at the top level, but a wrapped one comes before it, so editing it could
    // change a different table from the one the block shows.
    QTest::newRow("after a wrapped table")
        << QStringLiteral("<div><table><tr><td>a</td></tr></table></div><table><tr><td>b</td></tr></table>") << 0 << 0
        << QStringLiteral("z") << QStringLiteral("-");
    // The comment does not hold a real table, yet the edit is still declined; the caller can then
    // use the model road.
    QTest::newRow("a table tag in a comment before it")
        << QStringLiteral("<!-- <table> --><table><tr><td>a</td></tr></table>") << 0 << 0 << QStringLiteral("b")
        << QStringLiteral("-");
    QTest::newRow("no table") << QStringLiteral("<p>x</p>") << 0 << 0 << QStringLiteral("b") << QStringLiteral("-");
    QTest::newRow("empty") << QString() << 0 << 0 << QStringLiteral("b") << QStringLiteral("-");
}

void TestTableBlock::editCellText()
{
    QFETCH(QString, html);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<QString> edited = editTableCellText(html, row, column, text);
    // Since "-" stands for no result, a returned empty string would still be told apart from none.
    QCOMPARE(edited.value_or(QStringLiteral("-")), expected);
}

void TestTableBlock::emptyValuesShowTwoCells_data()
{
    // The column is a QJsonValue because an embed's value can be any JSON, not just a string.
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("number") << QJsonValue(3);
    QTest::newRow("object") << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}});
    QTest::newRow("empty text") << QJsonValue(QString());
    QTest::newRow("no table") << QJsonValue(QStringLiteral("<p>text</p>"));
}

void TestTableBlock::emptyValuesShowTwoCells()
{
    QFETCH(QJsonValue, value);
    const TableBlockContent content = TableBlockContent::fromValue(value);
    // A value without a usable table shows one row of two empty cells, so there is something to
    // type into.
    QCOMPARE(content.model(), MailTableModel({{QString(), QString()}}));
    QVERIFY(!content.isProtected());
    // The first edit writes a real table.
    Recorder recorder;
    // There is no HTML table to change in place, so the edit goes through the model although the
    // HTML callback is set.
    QCOMPARE(content.editCell(0, 1, QStringLiteral("x"), recorder.callbacks()), TableBlockContent::CellEditResult::written);
    QVERIFY(recorder.htmls.isEmpty());
    QCOMPARE(recorder.models, QList<MailTableModel>{MailTableModel({{QString(), QStringLiteral("x")}})});
}

void TestTableBlock::importedTableEditsInPlace()
{
    // The source already has lower-case tags and a tbody, so the cell's text is the one difference
    // that an in-place edit makes.
    const QString html = QStringLiteral(
        "<table style=\"border:2px solid red\"><tbody><tr><td class=\"c\">a</td><td>b</td></tr></tbody></table>");
    const TableBlockContent content(html);
    Recorder recorder;
    // Typing the text that is already there reports nothing; the single HTML entry checked below
    // comes from the second call.
    QCOMPARE(content.editCell(0, 0, QStringLiteral("a"), recorder.callbacks()), TableBlockContent::CellEditResult::unchanged);
    // The edit is reported through the callback and does not change `content`, so later calls
    // still start from "a".
    QCOMPARE(content.editCell(0, 0, QStringLiteral("ax"), recorder.callbacks()), TableBlockContent::CellEditResult::written);
    QVERIFY(recorder.models.isEmpty());
    // The border style and the cell's class survive, which the model road could not promise.
    QCOMPARE(recorder.htmls, QStringList{QString(html).replace(QStringLiteral(">a<"), QStringLiteral(">ax<"))});

    // Without the HTML callback the change goes through the model.
    Recorder modelOnly;
    // The same edit now arrives as a model, so a caller that handles no HTML still gets the
    // change.
    content.editCell(0, 0, QStringLiteral("ax"), modelOnly.callbacks(false));
    QCOMPARE(modelOnly.models.size(), 1);
    QCOMPARE(modelOnly.models.first().cellAt(0, 0), QStringLiteral("ax"));
}

void TestTableBlock::modelRoad()
{
    // A wrapped table is not found in place: it is written again from the model.
    const TableBlockContent wrapped(QStringLiteral("<div><table><tr><td>a</td></tr></table></div>"));
    Recorder recorder;
    wrapped.editCell(0, 0, QStringLiteral("b"), recorder.callbacks());
    QVERIFY(recorder.htmls.isEmpty());
    // The model holds the cell texts, so the surrounding div is no longer part of the result.
    QCOMPARE(recorder.models, QList<MailTableModel>{MailTableModel({{QStringLiteral("b")}})});

    // A cell holding exactly the typed text as its only text: the in-place edit changes
    // nothing, so the model road is taken (the codec trims what the cell shows).
    const TableBlockContent padded(QStringLiteral("<table><tr><td> a </td></tr></table>"));
    Recorder again;
    padded.editCell(0, 0, QStringLiteral(" a "), again.callbacks());
    QVERIFY(again.htmls.isEmpty());
    QCOMPARE(again.models.size(), 1);
}

void TestTableBlock::actions()
{
    // A table of one cell has no row or column to spare, so both removals are off and the other
    // actions stay on.
    const TableBlockContent single(TableHtmlCodec::encode(MailTableModel({{QStringLiteral("a")}})));
    for (TableAction action : TableBlockContent::actions()) {
        const bool removal = action == TableAction::removeRow || action == TableAction::removeColumn;
        QCOMPARE(single.isActionEnabled(action), !removal);
    }
    // The label follows the state: it offers to make the first row a header here, and to cancel
    // the header in the table below that has one.
    QCOMPARE(single.actionLabel(TableAction::toggleHeader), QStringLiteral("首行当表头"));
    QCOMPARE(single.applyAction(TableAction::toggleHeader, 0, 0)->hasHeaderRow(), true);
    // The disabled action also does nothing when it is called directly.
    QVERIFY(!single.applyAction(TableAction::removeRow, 0, 0));

    // The final argument gives the table a header row, which has to survive encoding and reading
    // back for the label check below.
    const MailTableModel two({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}}, std::nullopt,
                             true);
    const TableBlockContent content(TableHtmlCodec::encode(two));
    QCOMPARE(content.actionLabel(TableAction::toggleHeader), QStringLiteral("取消表头"));
    // Inserting above row 1 puts the empty row at index 1 and moves "c", "d" to index 2.
    QCOMPARE(content.applyAction(TableAction::insertRowAbove, 1, 0)->cells().at(1), (QStringList{QString(), QString()}));
    // The new column comes right after column 0 and so lands between "a" and "b".
    QCOMPARE(content.applyAction(TableAction::insertColumnRight, 0, 0)->cells().at(0),
             (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
    // The chosen row was removed meanwhile: removing it again changes nothing, inserts go to
    // the end, and its column still goes.
    QVERIFY(!content.applyAction(TableAction::removeRow, 2, 1));
    // Row 2 is outside a table of rows 0 and 1. The insert still works and brings the count to 3.
    QCOMPARE(content.applyAction(TableAction::insertRowBelow, 2, 1)->rowCount(), 3);
    QCOMPARE(content.applyAction(TableAction::removeColumn, 2, 1)->cells(),
             (QList<QStringList>{{QStringLiteral("a")}, {QStringLiteral("c")}}));
}

void TestTableBlock::nestedTableIsProtected()
{
    const TableBlockContent content(kNested);
    QVERIFY(content.isProtected());
    // The model counts the outer rows; the inner table's row is not added to them.
    QCOMPARE(content.model().rowCount(), 2);
    for (TableAction action : TableBlockContent::actions()) {
        // The actions rebuild the table from the model, which has no place for an inner table, so
        // all of them are off.
        QVERIFY(!content.isActionEnabled(action));
        QVERIFY(!content.applyAction(action, 0, 0));
    }
    // Just the cell that holds the inner table is locked. Its neighbours can be edited, because an
    // in-place edit leaves the inner table alone.
    QVERIFY(content.isCellReadOnly(0, 0));
    QVERIFY(!content.isCellReadOnly(0, 1));
    QVERIFY(!content.isCellReadOnly(1, 0));

    Recorder recorder;
    QCOMPARE(content.editCell(0, 0, QStringLiteral("gone"), recorder.callbacks()), TableBlockContent::CellEditResult::refused);
    // This goes in place. The recorder's model list must stay empty, since a model report would
    // mean that the inner table was dropped.
    QCOMPARE(content.editCell(1, 1, QStringLiteral("D"), recorder.callbacks()), TableBlockContent::CellEditResult::written);
    QVERIFY(recorder.models.isEmpty());
    QCOMPARE(recorder.htmls.size(), 1);
    // Checks both halves of the promise: the inner table is still there and the new text has
    // arrived.
    QVERIFY(recorder.htmls.first().contains(QStringLiteral("<td>in</td>")));
    QVERIFY(recorder.htmls.first().contains(QStringLiteral("<td>D</td>")));
    // Without the in-place road the cell keeps its text.
    QCOMPARE(content.editCell(1, 1, QStringLiteral("D"), recorder.callbacks(false)), TableBlockContent::CellEditResult::refused);

    // A protected table that cannot be edited in place refuses every cell change.
    const TableBlockContent wrapped(QStringLiteral("<div>") + kNested + QStringLiteral("</div>"));
    QVERIFY(wrapped.isProtected());
    // The div rules out the in-place road and the protection rules out the model road, so no way
    // is left to write the edit.
    QCOMPARE(wrapped.editCell(1, 1, QStringLiteral("D"), recorder.callbacks()), TableBlockContent::CellEditResult::refused);
    // The recorder is shared by the whole test, so a count still at 1 shows that the refusals
    // reported nothing.
    QCOMPARE(recorder.htmls.size(), 1);
    QVERIFY(recorder.models.isEmpty());
}

void TestTableBlock::protectionNeedsARealSecondTable()
{
    // Two tables side by side are protected as well, because one model could hold just one of
    // them.
    QVERIFY(TableBlockContent(QStringLiteral("<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>")).isProtected());
    // The text "<table>" in an attribute, an escaped cell text or a comment is not an element. A
    // plain search of the string would lock these tables for no reason.
    QVERIFY(!TableBlockContent(QStringLiteral("<table title=\"<table>\"><tr><td>a</td></tr></table>")).isProtected());
    QVERIFY(!TableBlockContent(QStringLiteral("<table><tr><td>a &lt;table&gt;</td></tr></table><!-- <table> -->")).isProtected());
}

void TestTableBlock::typingKeepsEveryStepExact_data()
{
    QTest::addColumn<QString>("html");
    // The rows start from different markup: the codec's own format, foreign markup with text
    // around the table, and a table with a locked cell.
    QTest::newRow("our format") << TableHtmlCodec::encode(
        MailTableModel({{QStringLiteral("Name"), QStringLiteral("Sum")}, {QStringLiteral("a"), QStringLiteral("1")}}, std::nullopt, true));
    QTest::newRow("imported") << QStringLiteral(
        "<p>x</p>\n<table style=\"border:1px solid\"><tbody><tr><td class=\"c\">a &amp; b</td><td>b</td></tr>"
        "<tr><td><b>bold</b> text</td><td></td></tr></tbody></table><!-- c -->tail");
    QTest::newRow("holding another table") << kNested;
}

// A run of edits, as typing makes them: each step writes exactly what `editTableCellText` makes
// of the HTML before it, and the content a block takes over without reading the HTML again is
// the content read from that HTML.
void TestTableBlock::typingKeepsEveryStepExact()
{
    QFETCH(QString, html);
    // One edit: the cell and the complete text it holds afterwards, as an editor reports it on
    // each keystroke.
    struct Step {
        int row;
        int column;
        QString text;
    };
    // The texts are chosen for characters that HTML writing and reading can alter: trailing and
    // doubled spaces, markup characters, a no-break space, line feeds, carriage returns and an
    // empty cell. Most steps hit cell (1, 1) again, and the others show that moving to another
    // cell works in between.
    const QList<Step> steps = {
        {1, 1, QStringLiteral("x")},         {1, 1, QStringLiteral("x ")},       {1, 1, QStringLiteral("x y")},
        {0, 1, QStringLiteral("a<b & c\u00A0d>")}, {1, 1, QString()},           {1, 1, QStringLiteral("line\nfeed")},
        {0, 1, QStringLiteral("b")},         {1, 1, QStringLiteral("carriage\rreturn")}, {1, 1, QStringLiteral("x")},
        {1, 0, QStringLiteral("bold text!")}, {0, 1, QStringLiteral("  spaced  ")}, {1, 1, QStringLiteral("xz")},
    };
    TableBlockContent content(html);
    // Counts the steps where the block handed over its next content ready-made, so that the
    // shortcut cannot quietly fall out of use.
    int withoutReading = 0;
    for (const Step &step : steps) {
        // The HTML is copied before the edit, because `content` is replaced at the end of the
        // step.
        const QString before = content.html();
        // The plain text function serves as the reference: slower, but independent of what the
        // block remembers.
        const std::optional<QString> reference = editTableCellText(before, step.row, step.column, step.text);
        Recorder recorder;
        std::optional<TableBlockContent> next;
        const auto result = content.editCell(step.row, step.column, step.text, recorder.callbacks(), &next);
        const QString label = QStringLiteral("%1,%2 \"%3\"").arg(step.row).arg(step.column).arg(step.text);
        // The step took the in-place road, so the HTML reported must equal the reference byte for
        // byte.
        if (!recorder.htmls.isEmpty()) {
            QVERIFY2(reference && recorder.htmls.constLast() == *reference, qPrintable(label));
            // The ready-made content is optional. When it is missing, the block is built again
            // from the reported HTML, as a real caller would do.
            if (next) {
                ++withoutReading;
                // Reading the HTML afresh gives the truth that the ready-made content is measured
                // against, down to which cells are locked.
                const TableBlockContent read(recorder.htmls.constLast());
                QCOMPARE(next->html(), read.html());
                QCOMPARE(next->model(), read.model());
                QCOMPARE(next->isProtected(), read.isProtected());
                for (int r = 0; r < read.model().rowCount(); ++r) {
                    for (int c = 0; c < read.model().columnCount(); ++c)
                        QCOMPARE(next->isCellReadOnly(r, c), read.isCellReadOnly(r, c));
                }
                // The loop goes on with the ready-made content and not the fresh one, so an error
                // in it would carry into later steps and show up there.
                content = *next;
            } else {
                content = TableBlockContent(recorder.htmls.constLast());
            }
        } else {
            // Without new HTML there must be no next content, or the caller would take over a
            // state that was never reported.
            QVERIFY2(!next, qPrintable(label));
            // After the model road the table is encoded again, so the following steps edit what
            // would have been stored.
            if (!recorder.models.isEmpty())
                content = TableBlockContent(TableHtmlCodec::encode(recorder.models.constLast()));
            else
                QVERIFY(result != TableBlockContent::CellEditResult::written);
        }
    }
    // Once the table is in the writer's own markup, typing no longer reads it again.
    QVERIFY(withoutReading >= 6);
}

void TestTableBlock::hostileTablesReadWithinTheBounds_data()
{
    // Table embeds are read where the window waits. Shapes that cost far more than their
    // length: formatting the parser rebuilds at every paragraph (18 KB took 14 s and 600 MB), a
    // wide first row over thousands of one-cell rows (the model fills every row up to the
    // widest: 64 KB made 6 million cells in 4 s), tables nested in every cell, huge spans.
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("rows");      // -1: not read as a table
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("last");  // the text of the last row's first cell (or in the table)

    // The b elements are never closed and differ in their id. HTML parsers keep at most three
    // equal open formatting elements, so the different ids keep all 998 alive and each new
    // paragraph opens them again.
    QString amplified = QStringLiteral("<table><tr><td><p>");
    for (int i = 0; i < 998; ++i)
        amplified += QStringLiteral("<b id=%1>").arg(i);
    // Short paragraphs fill the text up to 18 x 1024 characters, which multiplies the cost while
    // the input stays small.
    while (amplified.size() < 18 * 1024)
        amplified += QStringLiteral("<p>x</p>");
    QTest::newRow("formatting rebuilt at every paragraph") << amplified + QStringLiteral("</td></tr></table>") << -1 << 0
                                                           << QStringLiteral("x");

    // Builds one row of `columns` cells followed by rows - 1 rows of one cell. The one-cell rows
    // are numbered from 1, so the last reads "r" plus rows - 1.
    auto ragged = [](int columns, int rows) {
        QString html = QStringLiteral("<table><tr>") + QStringLiteral("<td>c</td>").repeated(columns) + QStringLiteral("</tr>");
        for (int r = 1; r < rows; ++r)
            html += QStringLiteral("<tr><td>r%1</td></tr>").arg(r);
        return html + QStringLiteral("</table>");
    };
    const int wide = 2000;
    // The smallest row count that breaks the bound at this width. Were the bound 9000 cells, the
    // division would give 4, and 5 rows of 2000 would make 10000. One row fewer always fits.
    const int many = int(MailLayoutBounds::kMaxLayoutCells / wide) + 1;
    QTest::newRow("a wide row over many narrow ones") << ragged(wide, many) << -1 << 0 << QStringLiteral("r%1").arg(many - 1);
    // The largest table of this shape that is allowed, so the pair of rows pins the bound from
    // both sides. Its last one-cell row has the number many - 2.
    QTest::newRow("the same within the cells a table may hold")
        << ragged(wide, many - 1) << many - 1 << wide << QStringLiteral("r%1").arg(many - 2);

    // Each of the 50 rows holds a chain of 20 tables in its first cell and "b" in its second. The
    // result must still be 50 by 2, with the innermost text shown in the outer cell.
    QString nested = QStringLiteral("<table>");
    for (int r = 0; r < 50; ++r) {
        nested += QStringLiteral("<tr><td>") + QStringLiteral("<table><tr><td>").repeated(20)
                  + QStringLiteral("deep%1").arg(r) + QStringLiteral("</td></tr></table>").repeated(20)
                  + QStringLiteral("</td><td>b</td></tr>");
    }
    QTest::newRow("twenty tables nested in every cell") << nested + QStringLiteral("</table>") << 50 << 2
                                                        << QStringLiteral("deep49");
    // The spans ask for 200000 columns in a row, but the model must count the two cells that are
    // there and ignore the spans.
    QString spans = QStringLiteral("<table>");
    for (int r = 0; r < 1000; ++r)
        spans += QStringLiteral("<tr><td colspan=100000>a%1</td><td colspan=100000 rowspan=65534>b</td></tr>").arg(r);
    QTest::newRow("cells spanning 100000 columns") << spans + QStringLiteral("</table>") << 1000 << 2
                                                   << QStringLiteral("a999");
}

void TestTableBlock::hostileTablesReadWithinTheBounds()
{
    QFETCH(QString, html);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QString, last);
    const std::optional<MailTableModel> model = TableHtmlCodec::decode(html);
    const TableBlockContent content(html);
    // The block keeps the embed's HTML unchanged, whether or not it could be read as a table.
    QCOMPARE(content.html(), html);
    if (rows < 0) {
        // Not read as a table: the block keeps the embed's table as it is and takes no edit
        // that would write another over it.
        QVERIFY(!model);
        QVERIFY(content.isProtected());
        Recorder recorder;
        QCOMPARE(content.editCell(0, 0, QStringLiteral("x"), recorder.callbacks()),
                 TableBlockContent::CellEditResult::refused);
        QVERIFY(recorder.models.isEmpty() && recorder.htmls.isEmpty());
        for (TableAction action : TableBlockContent::actions())
            QVERIFY(!content.isActionEnabled(action));
        // It is sent as its safe subset, its text with it.
        QVERIFY(TableHtmlCodec::outgoing(html).contains(last));
        // The checks below dereference the model, which is empty in this case.
        return;
    }
    QVERIFY(model);
    QCOMPARE(model->rowCount(), rows);
    QCOMPARE(model->columnCount(), columns);
    // The last row is checked because a reader that stopped early would lose it first.
    QCOMPARE(model->cellAt(rows - 1, 0), last);
    // The codec and the block must agree, since the block shows what the codec reads.
    QCOMPARE(content.model(), *model);
}

LETTRA_TEST_MAIN(tst_table_block, TestTableBlock)
#include "tst_table_block.moc"
