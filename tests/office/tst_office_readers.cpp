// The Word, Excel and PowerPoint readers on small packages built here: paragraph roles, run
// formatting, tables, cells and number formats, sheets and slides, their limits, and hostile
// content that must end in its failure kind or a bounded result.
#include "features/attachment/codecs/docx_codec.h"
#include "features/attachment/codecs/pptx_codec.h"
#include "features/attachment/codecs/xlsx_codec.h"
#include "features/attachment/viewers/office_view_rules.h"
#include "office/office_fixtures.h"
#include "office_metatypes.h"
#include "support/lettra_test_main.h"
#include "support/zip_writer.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

// Lets the enum be a test table column: addColumn and QFETCH carry values through QVariant.
Q_DECLARE_METATYPE(DocBlockStyle)

using namespace OfficeFixtures;

namespace {

// Parses a body that is expected to be readable. A failure ends the whole run through qFatal,
// because the QVERIFY macros return without a value and so cannot be used in a function that
// returns one. workbook() and deck() below do the same.
QList<DocBlock> docBlocks(const QByteArray &body)
{
    auto r = DocxCodec::parse(docx(body));
    if (!r.isOk())
        qFatal("docx fixture failed: %s", qPrintable(r.detail().value_or(QString())));
    return r.takeValue();
}

// Returns a reference into the given block, so the block list must outlive it. std::get throws if
// the block is a table or a placeholder.
const DocParagraph &para(const DocBlock &b)
{
    return std::get<DocParagraphBlock>(b).paragraph;
}

// pPr is the content of w:pPr, not the element itself. When it is empty the element is left out
// altogether, so a plain paragraph has no properties at all.
QByteArray p(const QByteArray &inner, const QByteArray &pPr = {})
{
    return "<w:p>" + (pPr.isEmpty() ? QByteArray() : "<w:pPr>" + pPr + "</w:pPr>") + inner + "</w:p>";
}

// Takes run content as XML, so text has to come with its own w:t. rPr is wrapped in w:rPr as p()
// does for pPr.
QByteArray r(const QByteArray &inner, const QByteArray &rPr = {})
{
    return "<w:r>" + (rPr.isEmpty() ? QByteArray() : "<w:rPr>" + rPr + "</w:rPr>") + inner + "</w:r>";
}

// Writes runs as one comparable string: the text, then marks in the fixed order /i /b /u /s and
// /sup or /sub, with | between runs. A bold "a" followed by a plain "b" gives "a/b|b". Expected
// strings in the tables must use the same order.
QString runsText(const QList<DocRun> &runs)
{
    QStringList parts;
    for (const DocRun &run : runs)
        parts << run.text + (run.italic ? "/i" : "") + (run.bold ? "/b" : "") + (run.underline ? "/u" : "")
                     + (run.strike ? "/s" : "")
                     + (run.script == DocScript::superscript ? "/sup" : run.script == DocScript::subscript ? "/sub" : "");
    return parts.join(u'|');
}

// Takes finished package bytes, unlike docBlocks() and deck(), so that a test can choose between
// xlsx() and xlsxOnePart().
Workbook workbook(const QByteArray &bytes)
{
    auto r = XlsxCodec::parse(bytes);
    if (!r.isOk())
        qFatal("xlsx fixture failed: %s", qPrintable(r.detail().value_or(QString())));
    return r.takeValue();
}

// Neither rows nor cells carry an r attribute, so the reader has to place them by their order.
// rowsOf(5000, 100) gives 500000 cells.
QByteArray rowsOf(int rows, int columns, const QByteArray &cell = "<c><v>1</v></c>")
{
    const QByteArray row = "<row>" + cell.repeated(columns) + "</row>";
    return row.repeated(rows);
}

Presentation deck(const QList<std::optional<QByteArray>> &slides)
{
    auto r = PptxCodec::parse(pptx(slides));
    if (!r.isOk())
        qFatal("pptx fixture failed: %s", qPrintable(r.detail().value_or(QString())));
    return r.takeValue();
}

// Unlike p(), pPr here is the complete a:pPr element, since its level is an attribute and its
// bullet a child.
QByteArray ap(const QByteArray &inner, const QByteArray &pPr = {})
{
    return "<a:p>" + pPr + inner + "</a:p>";
}

// rPrAttrs is attribute text such as b="1", because slide runs keep their formatting in attributes
// where Word uses child elements.
QByteArray ar(const QByteArray &text, const QByteArray &rPrAttrs = {})
{
    return "<a:r>" + (rPrAttrs.isEmpty() ? QByteArray() : "<a:rPr " + rPrAttrs + "/>") + "<a:t>" + text + "</a:t></a:r>";
}

// Opens and closes the same number of groups around inner, so the XML stays well formed at any
// depth.
QByteArray groups(int depth, const QByteArray &inner)
{
    return QByteArray("<p:grpSp>").repeated(depth) + inner + QByteArray("</p:grpSp>").repeated(depth);
}

// Letters that do not compress much, so a part of a few MB makes an archive of its size.
QByteArray noise(QRandomGenerator &rng, int length)
{
    // The buffer may start uninitialized because the loop writes each byte before it is returned.
    QByteArray out(length, Qt::Uninitialized);
    for (char &c : out)
        c = char('a' + rng.bounded(26));
    return out;
}

// A worksheet of about 4 MB: 5000 rows of four inline-string cells of 200 letters.
QByteArray bigSheetData()
{
    // The fixed seed makes the same bytes on every call, so a size or content check cannot pass in
    // one run and fail in the next. The letters alone are 5000 × 4 × 200 = 4000000 bytes, before
    // the markup.
    QRandomGenerator rng(7);
    QByteArray out;
    for (int row = 0; row < 5000; ++row) {
        out += "<row>";
        for (int c = 0; c < 4; ++c)
            out += "<c t=\"inlineStr\"><is><t>" + noise(rng, 200) + "</t></is></c>";
        out += "</row>";
    }
    return out;
}

// A slide tree of about 2 MB: one text shape of 2000 paragraphs of 1000 letters.
QByteArray bigSlideTree()
{
    // Fixed seed again; 2000 × 1000 letters give 2000000 bytes of text.
    QRandomGenerator rng(11);
    QByteArray paragraphs;
    for (int i = 0; i < 2000; ++i)
        paragraphs += "<a:p><a:r><a:t>" + noise(rng, 1000) + "</a:t></a:r></a:p>";
    return OfficeFixtures::textShape(paragraphs);
}

// Flattens a slide to one string per block: paragraph text as it is, a placeholder's label in
// angle brackets, and "<table>" for what remains. The order of the blocks is kept, so the tests
// check it as well.
QStringList slideTexts(const Slide &s)
{
    QStringList out;
    for (const DocBlock &b : s.blocks) {
        if (const auto *pb = std::get_if<DocParagraphBlock>(&b))
            out << pb->paragraph.text();
        else if (const auto *ph = std::get_if<DocPlaceholderBlock>(&b))
            out << "<" + ph->label + ">";
        else
            out << "<table>";
    }
    return out;
}

} // namespace

// Slots come in pairs: Qt Test runs name_data() to fill a table, then name() once for each row.
// The codec tests build a package in memory, parse it and compare the result; the later ones check
// what the viewers derive from it.
class TestOfficeReaders : public QObject {
    Q_OBJECT
private slots:
    // ---- Word ----

    void docxParagraphRoles_data()
    {
        QTest::addColumn<QByteArray>("pPr");
        QTest::addColumn<DocBlockStyle>("style");
        QTest::addColumn<int>("level");
        // Builds the w:pStyle element that the reader looks at to find the paragraph's role.
        auto style = [](const char *id) { return "<w:pStyle w:val=\"" + QByteArray(id) + "\"/>"; };
        QTest::newRow("Heading1") << style("Heading1") << DocBlockStyle::heading << 1;
        // Heading numbers above 6 are clamped to 6, while 0 in the next row is not a heading
        // number and leaves a body paragraph.
        QTest::newRow("Heading9 → level 6") << style("Heading9") << DocBlockStyle::heading << 6;
        QTest::newRow("Heading0 → body") << style("Heading0") << DocBlockStyle::body << 0;
        QTest::newRow("lower-case heading1 → body") << style("heading1") << DocBlockStyle::body << 0;
        // The digits do not fit an integer, so the style is treated as unknown and not clamped to
        // level 6 like Heading9.
        QTest::newRow("too long a number → body") << style("Heading99999999999999999999") << DocBlockStyle::body << 0;
        QTest::newRow("Title") << style("Title") << DocBlockStyle::heading << 1;
        QTest::newRow("Subtitle") << style("Subtitle") << DocBlockStyle::heading << 2;
        QTest::newRow("Quote") << style("Quote") << DocBlockStyle::quote << 0;
        QTest::newRow("IntenseQuote") << style("IntenseQuote") << DocBlockStyle::quote << 0;
        // List numbering wins over the heading style, and the level 1 comes from ilvl, not from
        // the 2 in the style name.
        QTest::newRow("Heading2 with numPr → bullet")
            << style("Heading2") + "<w:numPr><w:ilvl w:val=\"1\"/></w:numPr>" << DocBlockStyle::bullet << 1;
        // List levels are kept within 0 to 8, so 12 becomes 8 and -1 in the next row becomes 0.
        QTest::newRow("ilvl 12 → 8") << QByteArray("<w:numPr><w:ilvl w:val=\"12\"/></w:numPr>") << DocBlockStyle::bullet << 8;
        QTest::newRow("ilvl -1 → 0") << QByteArray("<w:numPr><w:ilvl w:val=\"-1\"/></w:numPr>") << DocBlockStyle::bullet << 0;
        // A number too large for an integer counts as large and ends at 8. Falling back to 0, as
        // for a value that is no number, would be wrong here.
        QTest::newRow("huge ilvl → 8")
            << QByteArray("<w:numPr><w:ilvl w:val=\"99999999999999999999\"/></w:numPr>") << DocBlockStyle::bullet << 8;
        QTest::newRow("no ilvl → 0") << QByteArray("<w:numPr/>") << DocBlockStyle::bullet << 0;
    }
    void docxParagraphRoles()
    {
        QFETCH(QByteArray, pPr);
        QFETCH(DocBlockStyle, style);
        QFETCH(int, level);
        const auto blocks = docBlocks(p(r("<w:t>x</w:t>"), pPr));
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(para(blocks[0]).style, style);
        QCOMPARE(para(blocks[0]).level, level);
    }

    void docxRuns_data()
    {
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QString>("runs");
        QTest::newRow("bold without a value") << r("<w:t>a</w:t>", "<w:b/>") << "a/b";
        QTest::newRow("bold \"1\"") << r("<w:t>a</w:t>", "<w:b w:val=\"1\"/>") << "a/b";
        // The later of two conflicting elements decides, so the "off" cancels the plain w:b before
        // it.
        QTest::newRow("b \"off\" after b") << r("<w:t>a</w:t>", "<w:b/><w:b w:val=\"off\"/>") << "a";
        QTest::newRow("b \"false\", \"0\"") << r("<w:t>a</w:t>", "<w:b w:val=\"false\"/><w:i w:val=\"0\"/>") << "a";
        QTest::newRow("underline none") << r("<w:t>a</w:t>", "<w:u w:val=\"none\"/>") << "a";
        QTest::newRow("underline single") << r("<w:t>a</w:t>", "<w:u w:val=\"single\"/>") << "a/u";
        // Double strike has no form of its own in the model and ends up as the same strike flag.
        QTest::newRow("strike and dstrike") << r("<w:t>a</w:t>", "<w:dstrike/>") + r("<w:t>b</w:t>", "<w:strike/>")
                                            << "a/s|b/s";
        QTest::newRow("scripts") << r("<w:t>a</w:t>", "<w:vertAlign w:val=\"superscript\"/>")
                                        + r("<w:t>b</w:t>", "<w:vertAlign w:val=\"subscript\"/>")
                                 << "a/sup|b/sub";
        // A tab and a line break become characters inside the run's text and do not split it, so
        // one run comes out.
        QTest::newRow("tab and break in one run")
            << r("<w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t>") << "a\tb\nc";
        // A drawing cuts the run in two around an italic placeholder. The text on both sides keeps
        // the bold, the placeholder does not take it.
        QTest::newRow("text, drawing, text → three runs")
            << r("<w:t>a</w:t><w:drawing/><w:t>b</w:t>", "<w:b/>") << QString("a/b|[图片]/i|b/b");
        // The note reference becomes an italic label of its own, and the symbol a plain box
        // character in the run after it.
        QTest::newRow("note reference and symbol")
            << r("<w:t>a</w:t><w:footnoteReference/><w:sym w:char=\"F0E0\"/>") << QString("a|[脚注]/i|□");
        // The docx() fixture has no relationships for its main part, so rId9 leads nowhere. The
        // link text must be read regardless and gets no underline added.
        QTest::newRow("hyperlink keeps the run's own formatting")
            << QByteArray("<w:hyperlink r:id=\"rId9\">") + r("<w:t>link</w:t>", "<w:i/>") + "</w:hyperlink>" << "link/i";
        QTest::newRow("inserted shown, deleted not")
            << QByteArray("<w:ins>") + r("<w:t>new</w:t>") + "</w:ins><w:del>" + r("<w:delText>old</w:delText>")
                   + "</w:del>"
            << "new";
        // The field has no separate or end mark, so the result must be found by leaving out the
        // instruction text and not by waiting for a closing fldChar.
        QTest::newRow("field shows its result, not its instruction")
            << r("<w:fldChar w:fldCharType=\"begin\"/>") + r("<w:instrText>PAGE</w:instrText>") + r("<w:t>7</w:t>")
            << "7";
        QTest::newRow("simple field and bookmarks")
            << QByteArray("<w:bookmarkStart w:id=\"0\"/><w:fldSimple w:instr=\"DATE\">") + r("<w:t>today</w:t>")
                   + "</w:fldSimple><w:bookmarkEnd w:id=\"0\"/>"
            << "today";
        QTest::newRow("run-level content control")
            << QByteArray("<w:sdt><w:sdtContent>") + r("<w:t>in</w:t>", "<w:u/>") + "</w:sdtContent></w:sdt>"
            << "in/u";
        QTest::newRow("spaces kept") << r("<w:t xml:space=\"preserve\"> </w:t>") << " ";
    }
    void docxRuns()
    {
        QFETCH(QByteArray, inner);
        QFETCH(QString, runs);
        const auto blocks = docBlocks(p(inner));
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(runsText(para(blocks[0]).runs), runs);
    }

    void docxAlignmentAndBlocks()
    {
        // Of these body children three become blocks: the aligned paragraph, the one inside the
        // content control and the empty one. The bookmark, the customXml wrapper with its
        // paragraph, and the section properties give none.
        const auto blocks = docBlocks(p(r("<w:t>c</w:t>"), "<w:jc w:val=\"both\"/>") + "<w:bookmarkStart/>"
                                      + "<w:sdt><w:sdtContent>" + p(r("<w:t>in control</w:t>"))
                                      + "</w:sdtContent></w:sdt>" + "<w:customXml>" + p(r("<w:t>custom</w:t>"))
                                      + "</w:customXml>" + p("") + "<w:sectPr/>");
        QCOMPARE(blocks.size(), 3);
        QCOMPARE(para(blocks[0]).alignment, std::optional<QString>("both"));
        QCOMPARE(para(blocks[1]).text(), QString("in control"));
        // An empty paragraph is kept as a block without runs, so blank lines survive.
        QVERIFY(para(blocks[2]).runs.isEmpty());
        // A paragraph without w:jc has no alignment at all, which differs from an explicit "left".
        QCOMPARE(para(blocks[1]).alignment, std::optional<QString>());
        // A body without paragraphs is a successful, empty result; a failure would stop the run in
        // docBlocks().
        QVERIFY(docBlocks("<w:sectPr/>").isEmpty());
    }

    void docxTables_data()
    {
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<QList<int>>("spans"); // of the first row; empty: no table emitted
        QTest::addColumn<int>("columns");
        auto tc = [](const QByteArray &span) {
            return "<w:tc><w:tcPr><w:gridSpan w:val=\"" + span + "\"/></w:tcPr>" + p(r("<w:t>x</w:t>")) + "</w:tc>";
        };
        // Spans are kept within 1 to 64: 0 and -3 become 1, 100 and the huge number become 64. The
        // table is then 1 + 1 + 64 + 64 = 130 columns wide.
        QTest::newRow("spans 0, -3, 100, huge") << "<w:tr>" + tc("0") + tc("-3") + tc("100") + tc("99999999999999999999")
                                                           + "</w:tr>"
                                                << QList<int>{1, 1, 64, 64} << 130;
        QTest::newRow("span not a number") << "<w:tr>" + tc("x") + "</w:tr>" << QList<int>{1} << 1;
        // The rows cover 1 + 2 = 3, 2 and 3 columns, and the table takes the widest. The short
        // middle row is allowed.
        QTest::newRow("rows of 3, 2, 3") << "<w:tr>" + tc("1") + tc("2") + "</w:tr><w:tr>" + tc("2") + "</w:tr><w:tr>"
                                                + tc("1") + tc("1") + tc("1") + "</w:tr>"
                                         << QList<int>{1, 2} << 3;
        // Rows without cells do not count, so a table made of nothing else is dropped as if it had
        // no rows.
        QTest::newRow("only empty rows") << QByteArray("<w:tr/><w:tr><w:trPr/></w:tr>") << QList<int>{} << 0;
        QTest::newRow("no rows") << QByteArray("<w:tblPr/>") << QList<int>{} << 0;
    }
    void docxTables()
    {
        QFETCH(QByteArray, rows);
        QFETCH(QList<int>, spans);
        QFETCH(int, columns);
        const auto blocks = docBlocks("<w:tbl><w:tblGrid/>" + rows + "</w:tbl>");
        // An empty span list is the table's way to say that no block is expected.
        if (spans.isEmpty()) {
            QVERIFY(blocks.isEmpty());
            return;
        }
        QCOMPARE(blocks.size(), 1);
        const DocTable &table = std::get<DocTableBlock>(blocks[0]).table;
        QList<int> got;
        for (const DocCell &c : table.rows[0].cells)
            got << c.span;
        QCOMPARE(got, spans);
        QCOMPARE(table.columns(), columns);
        QCOMPARE(table.rows[0].cells[0].paragraphs.size(), 1);
    }

    void docxPackage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("result"); // first paragraph's text, or failure kind + detail
        const QByteArray body = documentXml(p(r("<w:t>main</w:t>")));
        QTest::newRow("no _rels/.rels: fallback name")
            << ZipWriter().add("word/document.xml", body).finish() << true << "main";
        // The type is recognised by its ending, since "x/officeDocument" is not the full address.
        // The leading slash makes the target absolute in the package, and the part at the usual
        // name holds "wrong" to show that the relationship is followed first.
        QTest::newRow("relationship to another part")
            << ZipWriter()
                   .add("_rels/.rels", "<Relationships><Relationship Type=\"x/officeDocument\" Target=\"/w/main2.xml\"/>"
                                       "</Relationships>")
                   .add("word/document.xml", documentXml(p(r("<w:t>wrong</w:t>"))))
                   .add("w/main2.xml", body)
                   .finish()
            << true << "main";
        // The part exists and is well formed, so the detail names the missing element, not the
        // part.
        QTest::newRow("no body")
            << ZipWriter().add("word/document.xml", "<w:document xmlns:w=\"x\"/>").finish() << false << "missingPart w:body";
        QTest::newRow("no main part") << ZipWriter().add("word/other.xml", body).finish() << false
                                      << "missingPart word/document.xml";
        QTest::newRow("damaged XML") << ZipWriter().add("word/document.xml", "<w:document><w:body>").finish() << false
                                     << "malformed";
        QTest::newRow("not a package") << QByteArray("plain text") << false << "notAPackage";
        // Expanded, b would be 6 × 10 = 60 letters and c 7 × 60 = 420. The expected text is the
        // literal "&c;", which shows that the entities are left alone.
        const QByteArray laughs = "<!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
                                  "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;\">]>"
                                  "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                  "<w:body><w:p><w:r><w:t>&c;</w:t></w:r></w:p></w:body></w:document>";
        QTest::newRow("billion laughs: no expansion")
            << ZipWriter().addDeflated("word/document.xml", laughs).finish() << true << "&c;";
        // The XML is well formed and deflates to very little, so neither its syntax nor its
        // archive size would stop it. Depth has to be bounded by itself, and going over it is
        // reported as tooLarge with the part's name.
        QTest::newRow("100000 nested elements")
            << ZipWriter()
                   .addDeflated("word/document.xml",
                                documentXml(QByteArray("<w:p>").repeated(100000) + QByteArray("</w:p>").repeated(100000)))
                   .finish()
            << false << "tooLarge word/document.xml";
    }
    void docxPackage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QString, result);
        const auto parsed = DocxCodec::parse(bytes);
        QCOMPARE(parsed.isOk(), ok);
        if (ok) {
            QCOMPARE(para(parsed.value().first()).text(), result);
            return;
        }
        // Indexed by the enum's numeric value, so this order must match the declaration of
        // ParseFailure, and a new kind needs an entry here.
        static const char *kinds[] = {"notAPackage", "malformed", "missingPart", "tooLarge"};
        const QString got = QString(kinds[int(parsed.failure())]);
        QCOMPARE(got, result.section(u' ', 0, 0));
        // Rows such as "malformed" give no detail and leave it unchecked. In the others the text
        // after the first space is the detail: "missingPart w:body" expects "w:body".
        if (result.contains(u' '))
            QCOMPARE(parsed.detail().value_or(QString()), result.section(u' ', 1));
    }

    // ---- Excel ----

    void formatSerial_data()
    {
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QString>("text");
        QTest::newRow("45000") << 45000.0 << false << "2023-03-15";
        // Half a day is 12:00. Seconds are left out when they are zero.
        QTest::newRow("45000.5") << 45000.5 << false << "2023-03-15 12:00";
        // 0.35434 of a day is 30614.976 seconds, rounded to 30615, which is 8 h 30 min 15 s.
        QTest::newRow("45000.35434") << 45000.35434 << false << "2023-03-15 08:30:15";
        // 0.00005 of a day is about 4 seconds. So small a rest is taken as rounding noise, and the
        // date stands without a time.
        QTest::newRow("45000.00005: fraction too small") << 45000.00005 << false << "2023-03-15";
        // Serials are counted as plain days from 1899-12-30, so 60 is 1900-02-28 and 61 the day
        // after it, 1900-03-01. No 29 February 1900 appears.
        QTest::newRow("60") << 60.0 << false << "1900-02-28";
        QTest::newRow("61") << 61.0 << false << "1900-03-01";
        QTest::newRow("0") << 0.0 << false << "1899-12-30";
        // The 1904 system adds 1462 days: 45000 is shown as 46462 would be in the 1900 system.
        QTest::newRow("1904: 1462 days later") << 45000.0 << true << "2027-03-16";
        QTest::newRow("1904: 0") << 0.0 << true << "1904-01-01";
        QTest::newRow("last day of 9999") << 2958465.0 << false << "9999-12-31";
        // One day past the last four-digit year there is no date to show, so the serial comes out
        // as formatNumber() would write it. The next row does the same at the lower end.
        QTest::newRow("year 10000: a number") << 2958466.0 << false << "2958466";
        QTest::newRow("before year 1: a number") << -700000.0 << false << "-700000";
        // Far outside the integer range, so the limits have to be checked before the value is
        // turned into a day count.
        QTest::newRow("1e308") << 1e308 << false << "1.000000000e+308";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false << "NaN";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << true << "Infinity";
    }
    void formatSerial()
    {
        QFETCH(double, serial);
        QFETCH(bool, date1904);
        QFETCH(QString, text);
        QCOMPARE(XlsxCodec::formatSerial(serial, date1904), text);
    }

    void formatNumber_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << 45000.0 << "45000";
        QTest::newRow("negative integer") << -42.0 << "-42";
        QTest::newRow("2.50") << 2.5 << "2.5";
        QTest::newRow("0.3") << 0.3 << "0.3";
        // Ten significant digits are kept, here two before the point and eight after it.
        QTest::newRow("thirds") << 100.0 / 3 << "33.33333333";
        // Small values stay positional at this size; 1.5e-7 in the next row is already written
        // with an exponent, which is not padded to two digits.
        QTest::newRow("small positional") << 0.000001234 << "0.000001234";
        QTest::newRow("smaller: exponential") << 1.5e-7 << "1.500000000e-7";
        // A whole number this large switches to the exponent form, although 45000 above is written
        // out in full.
        QTest::newRow("1e15") << 1e15 << "1.000000000e+15";
        // Twelve digits before the point exceed the ten significant ones, so the value takes the
        // exponent form and loses its last digits.
        QTest::newRow("large fraction") << 123456789012.5 << "1.234567890e+11";
    }
    void formatNumber()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(XlsxCodec::formatNumber(value), text);
    }

    void columnOf_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<int>("column"); // -1: none
        // Columns count from 0, and the row number after the letters is ignored.
        QTest::newRow("A1") << "A1" << 0;
        QTest::newRow("Z9") << "Z9" << 25;
        QTest::newRow("AA10") << "AA10" << 26;
        QTest::newRow("b2") << "b2" << 1;
        // C is 3 and V is 22, so 3 × 26 + 22 = 100, or 99 counted from 0: the last column that is
        // kept.
        QTest::newRow("CV1") << "CV1" << 99;
        QTest::newRow("CW1") << "CW1" << 100;
        // The result stops at 100, the first column past the limit. Without that stop, twenty
        // letters would overflow an int and might land on a valid column.
        QTest::newRow("20 letters") << "ZZZZZZZZZZZZZZZZZZZZ1" << 100;
        QTest::newRow("digit first") << "1A" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void columnOf()
    {
        QFETCH(QString, reference);
        QFETCH(int, column);
        QCOMPARE(XlsxCodec::columnOf(reference).value_or(-1), column);
    }

    void looksLikeDate_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("date");
        QTest::newRow("yyyy-mm-dd") << "yyyy-mm-dd" << true;
        QTest::newRow("h:mm") << "h:mm" << true;
        QTest::newRow("0.00") << "0.00" << false;
        QTest::newRow("#,##0") << "#,##0" << false;
        // The d in "Red" stands inside brackets and must not count as a day letter.
        QTest::newRow("[Red]0.00") << "[Red]0.00" << false;
        // The bracketed locale is skipped, and the letters after it decide.
        QTest::newRow("locale then date") << "[$-409]d-mmm" << true;
        // Quoted text is literal, so the d, y and s of "days" say nothing about the format. The
        // escaped d in the next row is literal in the same way.
        QTest::newRow("letters only quoted") << "0 \"days\"" << false;
        QTest::newRow("escaped letter") << "0\\d" << false;
        // Without a closing bracket the rest of the code counts as bracketed, so the d is ignored
        // here too.
        QTest::newRow("unclosed bracket") << "[Red 0.00" << false;
        QTest::newRow("empty") << "" << false;
    }
    void looksLikeDate()
    {
        QFETCH(QString, code);
        QFETCH(bool, date);
        QCOMPARE(XlsxCodec::looksLikeDate(code), date);
    }

    void cells_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QString>("text"); // "-" for a blank cell
        QTest::addColumn<bool>("numeric");
        QTest::newRow("shared string") << QByteArray("<c t=\"s\"><v>1</v></c>") << "Hello" << false;
        // The test's shared table has five entries, so 7 is out of range. Like the unusable
        // indexes in the following rows, it leaves a blank cell and does not fail the workbook.
        QTest::newRow("shared index 7 of 5") << QByteArray("<c t=\"s\"><v>7</v></c>") << "-" << false;
        QTest::newRow("shared index -1") << QByteArray("<c t=\"s\"><v>-1</v></c>") << "-" << false;
        QTest::newRow("shared index x") << QByteArray("<c t=\"s\"><v>x</v></c>") << "-" << false;
        QTest::newRow("huge shared index") << QByteArray("<c t=\"s\"><v>99999999999999999999999</v></c>") << "-" << false;
        // Entry 2 is an empty string, and a cell showing nothing is treated as blank, just like a
        // bad index.
        QTest::newRow("empty shared string") << QByteArray("<c t=\"s\"><v>2</v></c>") << "-" << false;
        QTest::newRow("inline string") << QByteArray("<c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>")
                                       << "inline" << false;
        QTest::newRow("boolean 0") << QByteArray("<c t=\"b\"><v>0</v></c>") << "FALSE" << false;
        // A missing value reads as 0, so the cell shows FALSE and is not blank.
        QTest::newRow("boolean without value") << QByteArray("<c t=\"b\"/>") << "FALSE" << false;
        QTest::newRow("boolean 1") << QByteArray("<c t=\"b\"><v>1</v></c>") << "TRUE" << false;
        QTest::newRow("error") << QByteArray("<c t=\"e\"><v>#DIV/0!</v></c>") << "#DIV/0!" << false;
        QTest::newRow("formula string") << QByteArray("<c t=\"str\"><f>A1</f><v>res</v></c>") << "res" << false;
        // Formulas are not calculated: the cached value is shown, and without one the cell is
        // blank.
        QTest::newRow("formula without cached value") << QByteArray("<c><f>SUM(A1)</f></c>") << "-" << false;
        QTest::newRow("number") << QByteArray("<c><v>2.50</v></c>") << "2.5" << true;
        // s="1" picks the second xf, whose format 14 is a built-in date and needs no numFmt entry.
        QTest::newRow("number in a date style") << QByteArray("<c s=\"1\"><v>45000</v></c>") << "2023-03-15" << true;
        // s="2" leads to format 164, whose code comes from the numFmt list passed in below. The
        // cell stays numeric although it shows a date.
        QTest::newRow("number in a custom date style") << QByteArray("<c s=\"2\"><v>45000.5</v></c>") << "2023-03-15 12:00"
                                                       << true;
        QTest::newRow("[Red]0.00 is no date") << QByteArray("<c s=\"3\"><v>45000</v></c>") << "45000" << true;
        QTest::newRow("1e15") << QByteArray("<c><v>1e15</v></c>") << "1.000000000e+15" << true;
        QTest::newRow("serial 1e308 in a date style") << QByteArray("<c s=\"1\"><v>1e308</v></c>") << "1.000000000e+308"
                                                      << true;
        // The text "NaN" is not accepted as a number, so it stays a non-numeric text even in a
        // date style. An overflowing literal in the next row does count as a number and shows as
        // Infinity.
        QTest::newRow("NaN text") << QByteArray("<c s=\"1\"><v>NaN</v></c>") << "NaN" << false;
        QTest::newRow("overflowing number") << QByteArray("<c><v>1e400</v></c>") << "Infinity" << true;
        // The declared type does not help when the value cannot be read as a number; the raw text
        // is shown instead of nothing.
        QTest::newRow("type n with text") << QByteArray("<c t=\"n\"><v>abc</v></c>") << "abc" << false;
        // A style index out of range falls back to plain number formatting.
        QTest::newRow("huge style number") << QByteArray("<c s=\"99999999999999999999\"><v>3</v></c>") << "3" << true;
    }
    void cells()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QString, text);
        QFETCH(bool, numeric);
        // All rows share one workbook, so the indexes in the table refer to these lists. The
        // shared strings are "a", "Hello" from two runs, two empty ones and "e"; the bare si
        // element still takes up index 3.
        const Workbook wb = workbook(
            xlsx({{"S", "<row>" + cell + "</row>"}},
                 "<si><t>a</t></si><si><r><t>Hel</t></r><r><t>lo</t></r></si><si><t></t></si><si/><si><t>e</t></si>",
                 "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>",
                 "<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd h:mm\"/><numFmt numFmtId=\"165\" formatCode=\"[Red]0.00\"/>"));
        // at() looks a cell up by column and gives null for a blank one, which is what "-" stands
        // for.
        const SheetCell *c = wb.sheets[0].rows[0].at(0);
        if (text == "-") {
            QVERIFY(!c);
            return;
        }
        QVERIFY(c);
        QCOMPARE(c->text, text);
        QCOMPARE(c->numeric, numeric);
    }

    void sheetLayout()
    {
        // The second cell in Refs has no reference and goes to the column after A1, while D1
        // leaves a gap at column 2. In Wide the last two cells lie past the column limit.
        const Workbook wb = workbook(xlsx({
            {"Refs", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c><v>2</v></c><c r=\"D1\"><v>4</v></c></row>"
                     "<row r=\"4\"><c r=\"B4\" t=\"str\"><v>x</v></c></row><row r=\"9\"/>"},
            {"Wide", "<row><c r=\"A1\"><v>1</v></c><c r=\"CW1\"><v>2</v></c><c r=\"ZZZZZZZZZZZZZZZZZZZZ1\"><v>3</v></c></row>"},
            {"Empty", QByteArray()},
        }));
        QCOMPARE(wb.sheets.size(), 3);
        const Sheet &refs = wb.sheets[0];
        QCOMPARE(refs.rows.size(), 3);
        QCOMPARE(refs.columnCount, 4);
        QVERIFY(!refs.truncated);
        QCOMPARE(refs.rows[0].at(1)->text, QString("2"));
        QCOMPARE(refs.rows[0].at(3)->text, QString("4"));
        QVERIFY(!refs.rows[0].at(2));
        // Rows are stored one after another without the gaps: index 1 holds the row numbered 4.
        QCOMPARE(refs.rows[1].at(1)->text, QString("x"));
        const Sheet &wide = wb.sheets[1];
        // The width is capped at 100 and still counts the dropped cells' columns, although just
        // one cell of the row is kept.
        QCOMPARE(wide.columnCount, 100);
        QVERIFY(wide.truncated);
        QCOMPARE(wide.rows[0].cells.size(), size_t(1));
        // An empty QByteArray is not nullopt: the part exists and holds no rows. Such a sheet is
        // listed as empty and not counted as skipped.
        QVERIFY(wb.sheets[2].isEmpty());
        QCOMPARE(wb.sheets[2].columnCount, 0);
    }

    void sheetLimits_data()
    {
        QTest::addColumn<int>("sheetCount");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("sheetsRead");
        QTest::addColumn<bool>("workbookTruncated");
        QTest::addColumn<bool>("sheetTruncated");
        // Each limit is tested at its last allowed value and just past it. The workbook flag tells
        // of dropped sheets, the sheet flag of dropped rows, and neither sets the other.
        QTest::newRow("20 sheets") << 20 << 1 << 20 << false << false;
        QTest::newRow("25 sheets") << 25 << 1 << 20 << true << false;
        QTest::newRow("5000 rows") << 1 << 5000 << 1 << false << false;
        QTest::newRow("5001 rows") << 1 << 5001 << 1 << false << true;
    }
    void sheetLimits()
    {
        QFETCH(int, sheetCount);
        QFETCH(int, rows);
        QFETCH(int, sheetsRead);
        QFETCH(bool, workbookTruncated);
        QFETCH(bool, sheetTruncated);
        QList<XlsxSheet> sheets;
        for (int i = 0; i < sheetCount; ++i)
            sheets.append({"S" + QByteArray::number(i + 1), rowsOf(rows, 1)});
        const Workbook wb = workbook(xlsx(sheets));
        QCOMPARE(wb.sheets.size(), sheetsRead);
        QCOMPARE(wb.truncated, workbookTruncated);
        QCOMPARE(wb.sheets[0].truncated, sheetTruncated);
        QCOMPARE(wb.sheets[0].rows.size(), std::min(rows, 5000));
        // Sheets beyond the limit are not counted as skipped; that count is for parts that could
        // not be read.
        QCOMPARE(wb.skippedSheets, 0);
    }

    void unreadableSheetsAreCountedNotTruncated()
    {
        // The good sheets keep their names and order around the gap, so indexes in the result can
        // differ from those in the file.
        const Workbook wb = workbook(xlsx({{"One", rowsOf(1, 1)}, {"Two", std::nullopt}, {"Three", rowsOf(1, 1)}}));
        QCOMPARE(wb.sheets.size(), 2);
        QCOMPARE(wb.sheets[0].name, QString("One"));
        QCOMPARE(wb.sheets[1].name, QString("Three"));
        QCOMPARE(wb.skippedSheets, 1);
        QVERIFY(!wb.truncated);
    }

    void workbookFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("detail");
        // The detail tells the cases apart: "sheets" when the list itself is missing, "worksheets"
        // when it yields no readable sheet, be it empty or with its parts gone.
        QTest::newRow("no sheets element")
            << ZipWriter().add("xl/workbook.xml", "<workbook/>").finish() << "sheets";
        QTest::newRow("no readable sheet") << xlsx({{"A", std::nullopt}}) << "worksheets";
        QTest::newRow("no sheet listed")
            << ZipWriter().add("xl/workbook.xml", "<workbook><sheets/></workbook>").finish() << "worksheets";
    }
    void workbookFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, detail);
        const auto r = XlsxCodec::parse(bytes);
        QVERIFY(!r.isOk());
        QCOMPARE(r.failure(), ParseFailure::missingPart);
        QCOMPARE(r.detail(), std::optional<QString>(detail));
    }

    void dates1904()
    {
        // Both workbooks hold the same cell and style, so the workbookPr attribute alone moves the
        // date by 1462 days.
        const QByteArray cell = "<row><c s=\"1\"><v>45000</v></c></row>";
        const QByteArray xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>";
        QCOMPARE(workbook(xlsx({{"S", cell}}, {}, xfs)).sheets[0].rows[0].at(0)->text, QString("2023-03-15"));
        QCOMPARE(workbook(xlsx({{"S", cell}}, {}, xfs, {}, "date1904=\"1\"")).sheets[0].rows[0].at(0)->text,
                 QString("2027-03-16"));
    }

    void cellLimitAcrossSheets()
    {
        // Each sheet has 5000 × 100 = 500000 cells, within its own row and column limits. Two of
        // them fill the workbook's limit exactly, so the third is not listed.
        const QByteArray full = rowsOf(5000, 100, "<c><v>7</v></c>");
        const Workbook wb = workbook(xlsx({{"A", full}, {"B", full}, {"C", full}}));
        qint64 cells = 0;
        for (const Sheet &s : wb.sheets) {
            for (const SheetRow &row : s.rows)
                cells += qint64(row.cells.size());
        }
        QCOMPARE(cells, XlsxLimits::maxCells);
        QVERIFY(wb.cellLimitReached);
        QCOMPARE(wb.sheets.size(), 2);
        // The cell limit has its own flag; truncated stays reserved for the number of sheets.
        QVERIFY(!wb.truncated);
    }

    // A workbook whose 20 sheet entries all name one large part inflates and parses it once:
    // every sheet shows it, under its own name.
    void sheetsSharingOnePartReadItOnce()
    {
        const QByteArray data = bigSheetData();
        const QByteArray bytes = xlsxOnePart(20, data);
        OfficeReadControl control;
        auto r = XlsxCodec::parse(bytes, &control);
        QVERIFY(r.isOk());
        const Workbook &wb = r.value();
        QCOMPARE(wb.sheets.size(), 20);
        QCOMPARE(wb.skippedSheets, 0);
        QVERIFY(!wb.cellLimitReached);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(wb.sheets[i].name, QStringLiteral("S%1").arg(i + 1));
            QCOMPARE(wb.sheets[i].rows.size(), 5000);
            QCOMPARE(wb.sheets[i].rows.last().at(3)->text, wb.sheets[0].rows.last().at(3)->text);
        }
        // Makes sure the next check means something: with a part of over 4 MB, twenty separate
        // reads would inflate more than 80 MB, against a bound of twice the part.
        QVERIFY(data.size() > 4000000);
        // Twice the part's size leaves room for the small workbook parts but not for many more
        // reads of the big one.
        QVERIFY2(control.bytesInflated < 2 * data.size(), qPrintable(QString::number(control.bytesInflated.load())));
    }

    // Shared parts count their cells for every sheet that shows them, as separate parts would.
    void sharedPartKeepsTheCellLimit()
    {
        const QByteArray full = rowsOf(5000, 100, "<c><v>7</v></c>");
        // Stored and not deflated, so the limit is also tested on a part that needs no inflating.
        // Three entries of 500000 cells stop after two, as in cellLimitAcrossSheets().
        const Workbook wb = workbook(xlsxOnePart(3, full, true));
        qint64 cells = 0;
        for (const Sheet &s : wb.sheets) {
            for (const SheetRow &row : s.rows)
                cells += qint64(row.cells.size());
        }
        QCOMPARE(cells, XlsxLimits::maxCells);
        QVERIFY(wb.cellLimitReached);
        QCOMPARE(wb.sheets.size(), 2);
    }

    // A cancelled read stops before it inflates anything more.
    void cancelledReadsStop()
    {
        OfficeReadControl control;
        // Set before parsing starts, so the first check the reader makes must already see it.
        control.cancelled = true;
        const auto book = XlsxCodec::parse(xlsxOnePart(20, bigSheetData()), &control);
        QVERIFY(!book.isOk());
        // Cancelling comes back as an ordinary failure, told apart from a damaged file by this
        // detail.
        QCOMPARE(book.detail(), std::optional<QString>(OfficeReadControl::cancelledDetail));
        const auto deck = PptxCodec::parse(pptxOnePart(100, bigSlideTree()), &control);
        QVERIFY(!deck.isOk());
        QCOMPARE(deck.detail(), std::optional<QString>(OfficeReadControl::cancelledDetail));
        const auto word = DocxCodec::parse(docx(p(r("x"))), &control);
        QVERIFY(!word.isOk());
        // The one control serves the three reads, so a zero here covers them all, including the
        // large shared parts.
        QCOMPARE(control.bytesInflated.load(), qint64(0));
    }

    // ---- PowerPoint ----

    // A presentation whose 100 slide entries all name one large part reads that part once.
    void slidesSharingOnePartReadItOnce()
    {
        const QByteArray tree = bigSlideTree();
        OfficeReadControl control;
        auto r = PptxCodec::parse(pptxOnePart(100, tree), &control);
        QVERIFY(r.isOk());
        const Presentation &d = r.value();
        QCOMPARE(d.slides.size(), 100);
        // Slides made from the same part still get their own numbers, from their place in the
        // list.
        QCOMPARE(d.slides.first().number, 1);
        QCOMPARE(d.slides.last().number, 100);
        // Each paragraph of the single shape is a block of its own. The limit of 200 objects on a
        // slide, tested in slideContent, counts shapes and does not cut these 2000.
        QCOMPARE(d.slides.last().blocks.size(), 2000);
        QVERIFY2(control.bytesInflated < 2 * tree.size(), qPrintable(QString::number(control.bytesInflated.load())));
    }

    void slidesAndGaps()
    {
        const Presentation d = deck({textShape(ap(ar("one"))), std::nullopt, textShape(ap(ar("three")))});
        QCOMPARE(d.slides.size(), 2);
        QCOMPARE(d.slides[0].number, 1);
        // A slide keeps the number of its list entry, so the gap at 2 stays visible and the last
        // slide is 3 although two were read.
        QCOMPARE(d.slides[1].number, 3);
        QCOMPARE(d.skippedSlides, 1);
        // Counts list entries, readable or not, which is what a "3 of 3" header needs.
        QCOMPARE(d.slideEntries, 3);
        QVERIFY(!d.truncated);
    }

    void slideLimit()
    {
        QList<std::optional<QByteArray>> slides;
        for (int i = 0; i < 120; ++i)
            slides.append(textShape(ap(ar("s" + QByteArray::number(i + 1)))));
        const Presentation d = deck(slides);
        QCOMPARE(d.slides.size(), 100);
        QVERIFY(d.truncated);
        // With a cut list the entry count stops at the limit as well: 100, not 120.
        QCOMPARE(d.slideEntries, 100);
        QCOMPARE(d.slides.last().number, 100);
    }

    void slideContent_data()
    {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<QStringList>("texts");
        // A group's children come out in place and in order, without a mark for the group. The
        // connector gives nothing.
        QTest::newRow("picture, group of two boxes, connector")
            << QByteArray("<p:pic/><p:grpSp>") + textShape(ap(ar("a"))) + textShape(ap(ar("b"))) + "</p:grpSp><p:cxnSp/>"
            << QStringList{"<[图片]>", "a", "b"};
        // Eight levels of groups are followed. The ninth in the next row is left out quietly: the
        // slide is still read, just without that text.
        QTest::newRow("8 nested groups read") << groups(8, textShape(ap(ar("deep")))) << QStringList{"deep"};
        QTest::newRow("9 nested groups not read") << groups(9, textShape(ap(ar("deep")))) << QStringList{};
        QTest::newRow("line break: three runs")
            << textShape(ap(ar("a") + "<a:br/>" + ar("b"))) << QStringList{"a\nb"};
        QTest::newRow("field text") << textShape(ap("<a:fld type=\"slidenum\"><a:t>4</a:t></a:fld>")) << QStringList{"4"};
        QTest::newRow("table") << QByteArray("<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody>")
                                      + ap(ar("cell")) + "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic>"
                                                         "</p:graphicFrame>"
                               << QStringList{"<table>"};
        // Like Word tables without cells, a table without rows gives no block.
        QTest::newRow("empty table not shown")
            << QByteArray("<p:graphicFrame><a:graphic><a:graphicData><a:tbl/></a:graphicData></a:graphic></p:graphicFrame>")
            << QStringList{};
        // Ten pictures more than the limit of 200 objects; the surplus is dropped and the slide
        // stays readable.
        QByteArray many;
        for (int i = 0; i < 210; ++i)
            many += "<p:pic/>";
        QTest::newRow("200 objects at most") << many << QStringList(200, "<[图片]>");
    }
    void slideContent()
    {
        QFETCH(QByteArray, tree);
        QFETCH(QStringList, texts);
        const Presentation d = deck({tree});
        QCOMPARE(slideTexts(d.slides[0]), texts);
    }

    void slideParagraphs_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<DocBlockStyle>("style");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("runs");
        const QByteArray bu = "<a:buChar char=\"•\"/>";
        // Slide titles have level 0, unlike Word's Title style, which is a heading of level 1.
        QTest::newRow("title") << textShape(ap(ar("Intro")), "title") << DocBlockStyle::heading << 0 << "Intro";
        QTest::newRow("centred title") << textShape(ap(ar("Intro")), "ctrTitle") << DocBlockStyle::heading << 0 << "Intro";
        QTest::newRow("body placeholder") << textShape(ap(ar("b")), "body") << DocBlockStyle::body << 0 << "b";
        QTest::newRow("bullet lvl 1") << textShape(ap(ar("x"), "<a:pPr lvl=\"1\">" + bu + "</a:pPr>"))
                                      << DocBlockStyle::bullet << 1 << "x";
        // Bullet levels follow the same 0 to 8 range as Word lists: 12 becomes 8, and -3 in the
        // next row becomes 0. Automatic numbering there counts as a bullet too.
        QTest::newRow("bullet lvl 12 → 8") << textShape(ap(ar("x"), "<a:pPr lvl=\"12\">" + bu + "</a:pPr>"))
                                           << DocBlockStyle::bullet << 8 << "x";
        QTest::newRow("bullet lvl -3 → 0") << textShape(ap(ar("x"), "<a:pPr lvl=\"-3\"><a:buAutoNum/></a:pPr>"))
                                           << DocBlockStyle::bullet << 0 << "x";
        QTest::newRow("bullet lvl x → 0") << textShape(ap(ar("x"), "<a:pPr lvl=\"x\">" + bu + "</a:pPr>"))
                                          << DocBlockStyle::bullet << 0 << "x";
        // A level alone makes no bullet. A bullet that the slide inherits from its layout is not
        // seen, so the paragraph is body text and its level 2 is dropped.
        QTest::newRow("bullet only from the layout") << textShape(ap(ar("x"), "<a:pPr lvl=\"2\"/>")) << DocBlockStyle::body
                                                     << 0 << "x";
        QTest::newRow("bold 1, true, on; not 0")
            << textShape(ap(ar("a", "b=\"1\"") + ar("b", "b=\"true\"") + ar("c", "b=\"on\"") + ar("d", "b=\"0\"")))
            << DocBlockStyle::body << 0 << "a/b|b/b|c/b|d";
        QTest::newRow("underline any but none")
            << textShape(ap(ar("a", "u=\"sng\"") + ar("b", "u=\"none\"") + ar("c", "i=\"1\"")))
            << DocBlockStyle::body << 0 << "a/u|b|c/i";
        // A double strike is ignored here, while the Word reader shows w:dstrike as a strike.
        QTest::newRow("only sngStrike strikes")
            << textShape(ap(ar("a", "strike=\"sngStrike\"") + ar("b", "strike=\"dblStrike\"")
                            + ar("c", "strike=\"noStrike\"")))
            << DocBlockStyle::body << 0 << "a/s|b|c";
    }
    void slideParagraphs()
    {
        QFETCH(QByteArray, shape);
        QFETCH(DocBlockStyle, style);
        QFETCH(int, level);
        QFETCH(QString, runs);
        const Presentation d = deck({shape});
        QCOMPARE(d.slides[0].blocks.size(), 1);
        const DocParagraph &pp = para(d.slides[0].blocks[0]);
        QCOMPARE(pp.style, style);
        QCOMPARE(pp.level, level);
        QCOMPARE(runsText(pp.runs), runs);
        // None of these shapes sets an alignment, so it must stay unset and not take a default.
        QVERIFY(!pp.alignment);
    }

    void slideTableSpans()
    {
        auto tc = [](const QByteArray &span) { return "<a:tc gridSpan=\"" + span + "\"><a:txBody/></a:tc>"; };
        // The table sits directly in the frame, without the a:graphic wrappers used in
        // slideContent, and must be found all the same. Spans have the Word limits: 0 becomes 1,
        // 99 and the huge number 64.
        const Presentation d = deck({"<p:graphicFrame><a:tbl><a:tr>" + tc("0") + tc("99") + tc("99999999999999999999")
                                     + "</a:tr></a:tbl></p:graphicFrame>"});
        const DocTable &t = std::get<DocTableBlock>(d.slides[0].blocks[0]).table;
        QCOMPARE(t.rows[0].cells[0].span, 1);
        QCOMPARE(t.rows[0].cells[1].span, 64);
        QCOMPARE(t.rows[0].cells[2].span, 64);
    }

    void emptySlides()
    {
        // Paragraphs with no text or with just spaces leave a slide empty, even though they exist.
        // A picture placeholder counts as content.
        const Presentation d = deck({textShape(ap("") + ap(ar("  "))), "<p:pic/>"});
        QVERIFY(d.slides[0].isEmpty());
        QVERIFY(!d.slides[1].isEmpty());
    }

    void presentationFailures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no slide list")
            << ZipWriter().add("ppt/presentation.xml", "<p:presentation xmlns:p=\"x\"/>").finish() << "p:sldIdLst";
        // Slides are listed but none can be read. That is a failure, not an empty presentation, as
        // for a workbook with no readable sheet.
        QTest::newRow("no readable slide") << pptx({std::nullopt, std::nullopt}) << "slides";
    }
    void presentationFailures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, detail);
        const auto r = PptxCodec::parse(bytes);
        QVERIFY(!r.isOk());
        QCOMPARE(r.failure(), ParseFailure::missingPart);
        QCOMPARE(r.detail(), std::optional<QString>(detail));
    }

    // ---- What the viewers show ----

    void columnLabels_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0 << "A";
        QTest::newRow("25") << 25 << "Z";
        // Labels have no zero digit, so Z is followed by AA and not by BA. This is the way back
        // from columnOf(): 26 and "AA10", 99 and "CV1".
        QTest::newRow("26") << 26 << "AA";
        QTest::newRow("27") << 27 << "AB";
        QTest::newRow("99") << 99 << "CV";
    }
    void columnLabels()
    {
        QFETCH(int, index);
        QFETCH(QString, label);
        QCOMPARE(OfficeView::columnLabel(index), label);
    }

    void rowShares_data()
    {
        QTest::addColumn<QList<int>>("spans");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("shares"); // pairs: cell, span (cell -1: filler)
        // Read in pairs: cell 0 takes 1 column, cell 1 takes 2, and the 3 columns are full.
        QTest::newRow("full row") << QList<int>{1, 2} << 3 << QList<int>{0, 1, 1, 2};
        QTest::newRow("short row ends in one filler") << QList<int>{2} << 3 << QList<int>{0, 2, -1, 1};
        // Cell 0 uses 2 of 3 columns, so cell 1 gets the 1 that is left instead of its 5.
        QTest::newRow("span narrowed to the free columns") << QList<int>{2, 5} << 3 << QList<int>{0, 2, 1, 1};
        // Cell 0 fills the row and nothing is left for cell 1. It is dropped and not given a width
        // of 0, so the shares add up to the column count.
        QTest::newRow("cells that no longer fit dropped") << QList<int>{3, 1} << 3 << QList<int>{0, 3};
        QTest::newRow("empty row: one filler") << QList<int>{} << 2 << QList<int>{-1, 2};
    }
    void rowShares()
    {
        QFETCH(QList<int>, spans);
        QFETCH(int, columns);
        QFETCH(QList<int>, shares);
        DocTableRow row;
        // The cells have no paragraphs, since the shares depend on the spans alone.
        for (int s : spans)
            row.cells.append(DocCell{{}, s});
        QList<int> got;
        for (const OfficeView::CellShare &c : OfficeView::rowShares(row, columns))
            got << c.cell << c.span;
        QCOMPARE(got, shares);
    }

    void errorKinds()
    {
        QCOMPARE(OfficeView::errorKind(ParseFailure::notAPackage), QString("notAPackage"));
        QCOMPARE(OfficeView::errorKind(ParseFailure::missingPart), QString("missingPart"));
        QCOMPARE(OfficeView::errorKind(ParseFailure::malformed), QString("malformed"));
        QCOMPARE(OfficeView::errorKind(ParseFailure::tooLarge), QString("tooLarge"));
        // No failure kind at all maps to "gone", which keeps it apart from the four parse
        // failures.
        QCOMPARE(OfficeView::errorKind(std::nullopt), QString("gone"));
        // The two kinds of damaged file share one message. For tooLarge and gone the function
        // returns nothing, so the caller has to bring its own text.
        QCOMPARE(OfficeView::ownErrorMessage("missingPart", false)->text, OfficeView::ownErrorMessage("malformed", false)->text);
        QVERIFY(!OfficeView::ownErrorMessage("tooLarge", false));
        QVERIFY(!OfficeView::ownErrorMessage("gone", true));
    }

    void footerNotes()
    {
        // A missing sheet is a skipped note, never the sheet-limit note.
        const Workbook skipped = workbook(xlsx({{"One", rowsOf(1, 1)}, {"Two", std::nullopt}, {"Three", rowsOf(1, 1)}}));
        QCOMPARE(OfficeView::xlsxNotes(skipped, 0, false),
                 QStringList({"1 sheets couldn't be read and were skipped",
                              "Number formats are simplified; charts and images aren't shown"}));
        // Sets the flags by hand on a copy, which spares the test from building files that break
        // each limit.
        Workbook limits = skipped;
        limits.truncated = true;
        limits.skippedSheets = 0;
        limits.cellLimitReached = true;
        limits.sheets[1].truncated = true;
        // The first note speaks of the sheet being shown, here index 1, the one marked truncated
        // above; the others concern the workbook. The order is fixed and the note on simplified
        // formats closes the list.
        QCOMPARE(OfficeView::xlsxNotes(limits, 1, true),
                 QStringList({"只显示前 5000 行、100 列", "只显示前 20 张工作表", "表格过大，只读入了前 1000000 个单元格",
                              "数字格式已简化，图表与图片未显示"}));
        const Presentation d = deck({textShape(ap(ar("one"))), std::nullopt, textShape(ap(ar("three")))});
        QCOMPARE(OfficeView::pptxNotes(d, false),
                 QStringList({"1 slides couldn't be read and were skipped",
                              "Slides are shown as text only; layout, images and animations aren't shown"}));
        // The total is the number of listed slides. With the two slides that were read, this
        // header would say "Slide 3 of 2".
        QCOMPARE(OfficeView::slideHeader(3, d.slideEntries, false), QString("Slide 3 of 3"));
        QCOMPARE(OfficeView::slideHeader(3, 12, true), QString("第 3 页 / 共 12 页"));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_office_readers, TestOfficeReaders)
#include "tst_office_readers.moc"
