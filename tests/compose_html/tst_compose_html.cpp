// The editor document and its conversions: stored text, outgoing mail HTML, table HTML, the
// address rules and the plain-text form of outgoing HTML.
#include "editor/editor_fixtures.h"
#include "core/model/mail_row.h"
#include "features/compose/compose_html.h"
#include "features/compose/compose_quote.h"
#include "features/compose/compose_text.h"
#include "features/compose/editor/delta.h"
#include "features/compose/html/delta_to_email_html.h"
#include "features/compose/html/document_codec.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/compose/table/table_html_codec.h"
#include "features/compose/table/table_model.h"
#include "core/html/html_dom.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Splits a document's plain text into its lines, without line feeds. The empty document "\n" gives
// one empty string, so tests expect QStringList{QString()} for it and not an empty list.
QStringList lines(const Delta &document)
{
    QString text = document.plainText();
    // Without this the split would report an extra empty line after the last line feed. Just one
    // goes, so a blank line at the end still shows: "a\n\n" gives "a" and "".
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// The block markup of outgoing mail, spelled out here by hand and not taken from the converter, so
// a change to a margin or colour there fails the byte-for-byte tests. fill() puts these in for the
// short names in the expected HTML.
const char *kP = "<p style=\"margin:0 0 12px 0\">";
const char *kUl = "<ul style=\"margin:0 0 12px 0;padding-left:24px\">";
const char *kOl = "<ol style=\"margin:0 0 12px 0;padding-left:24px\">";
// A list inside a list item has no bottom margin, unlike the outer kUl; the "nested bullets" row
// expects both forms in one result.
const char *kNestedUl = "<ul style=\"margin:0;padding-left:24px\">";
const char *kQuote = "<blockquote style=\"margin:0 0 12px 0;border-left:2px solid #CCCCCC;padding-left:12px\">";
const char *kPre = "<pre style=\"margin:0 0 12px 0;white-space:pre-wrap;font-family:monospace\">";
const char *kHr = "<hr style=\"margin:0 0 12px 0;border:none;border-top:1px solid #DDDDDD\">";

// The document an operation list loads as (neighbours merged).
Delta document(const Delta &operations)
{
    // Both sides of a comparison pass through the loader, so two lists that split the same text
    // differently still compare equal.
    const auto loaded = Delta::load(operations.ops());
    // The caller gets an empty Delta for a list that doesn't load, so this message is what tells a
    // refused list from a wrong conversion in the log.
    if (!loaded)
        qWarning() << "not a document:" << deltaDebugText(operations);
    return loaded.value_or(Delta());
}

// Table embeds replaced by the codec's form of what they hold, so tables compare as tables.
Delta withCanonicalTables(const Delta &operations)
{
    // Builds a new list and leaves the argument as it is. Different markup for the same table,
    // such as a width written another way, then no longer counts as a difference.
    Delta out;
    for (const DeltaOp &op : operations.ops()) {
        if (op.isEmbed() && op.embedType() == u"x-email-table") {
            const auto model = TableHtmlCodec::decode(op.embedText());
            // An embed that holds no readable table becomes an empty string, so it can't compare
            // equal to one that does.
            out.ops().append(DeltaOp::embed(op.embedType(), model ? TableHtmlCodec::encode(*model) : QString()));
        } else {
            out.ops().append(op);
        }
    }
    return out;
}

// Names the first operation where two documents differ.
QByteArray difference(const Delta &actual, const Delta &wanted)
{
    // Runs to the longer of the two lists, so an operation that is missing or extra at the end is
    // reported too, with "(none)" on the shorter side.
    for (int i = 0; i < std::max(actual.size(), wanted.size()); ++i) {
        const QString a = i < actual.size() ? QString::fromUtf8(actual.at(i).toJson().toJson()) : QStringLiteral("(none)");
        const QString w = i < wanted.size() ? QString::fromUtf8(wanted.at(i).toJson().toJson()) : QStringLiteral("(none)");
        // The size checks come first because at(i) would be out of range on the shorter list.
        // Equality is decided on the operations themselves; the JSON text is just for the message.
        // Both texts go in with one arg call, so a "%3" inside the first isn't taken for a place
        // marker.
        if (i >= actual.size() || i >= wanted.size() || !(actual.at(i) == wanted.at(i)))
            return QStringLiteral("operation %1: %2, wanted %3").arg(i).arg(a, w).toUtf8();
    }
    return "equal";
}

// Expands the short names of the expected HTML, so "{p}x</p>" becomes a full paragraph with its
// style. The order of the replacements doesn't matter: no name is part of another ("{nul}" doesn't
// contain "{ul}") and no constant contains a brace.
QString fill(QString text)
{
    text.replace(QLatin1String("{p}"), QLatin1String(kP));
    text.replace(QLatin1String("{ul}"), QLatin1String(kUl));
    text.replace(QLatin1String("{ol}"), QLatin1String(kOl));
    text.replace(QLatin1String("{nul}"), QLatin1String(kNestedUl));
    text.replace(QLatin1String("{quote}"), QLatin1String(kQuote));
    text.replace(QLatin1String("{pre}"), QLatin1String(kPre));
    text.replace(QLatin1String("{hr}"), QLatin1String(kHr));
    return text;
}

} // namespace

// Most tests here come in pairs: QtTest first calls name_data() to fill a table, then runs name()
// once for each row, with QFETCH reading the columns by name. The type in QFETCH has to match the
// one given to addColumn. Rows hold input and expected result, so a new case usually needs just
// another newRow with a name of its own.
class TestComposeHtml : public QObject {
    Q_OBJECT

private slots:
    // Stored text, read back: the cases of the document format.
    void decode_data()
    {
        // Stored text is either a JSON operation list or plain text. The rows with broken or
        // refused JSON show the fallback: the whole string is then kept as written text, so a
        // draft that can't be read as a list isn't lost.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QString() << QStringList{QString()};
        QTest::newRow("blanks, tab, line feed") << QStringLiteral(" \t\n") << QStringList{QString()};
        // Any run of line breaks between paragraphs counts as one separation: three CR LF pairs
        // between "a" and "b" leave no blank line.
        QTest::newRow("CR LF runs") << QStringLiteral("a\r\n\r\n\r\nb") << QStringList{"a", "b"};
        // Blanks go at the ends of a paragraph but not around a single line feed inside it. "  a
        // \n  b  " becomes "a  \n  b", which gives "a  " and "  b"; the blank line then starts a
        // new paragraph, " c", which is trimmed to "c".
        QTest::newRow("paragraph trimming") << QStringLiteral("  a  \n  b  \n\n c") << QStringList{"a  ", "  b", "c"};
        // Valid JSON isn't enough: an array whose items aren't operations is text.
        QTest::newRow("JSON of numbers") << QStringLiteral("[1,2]") << QStringList{"[1,2]"};
        // A document has to end in a line feed, so a list whose last insert lacks one isn't
        // accepted as a document.
        QTest::newRow("last insert without line feed")
            << QStringLiteral("[{\"insert\":\"hi\"}]") << QStringList{"[{\"insert\":\"hi\"}]"};
        // The raw line feed at the end of the input is trimmed as paragraph space, which is why
        // the expected line stops at "x".
        QTest::newRow("malformed JSON") << QStringLiteral("[{\"insert\":\"x\n") << QStringList{"[{\"insert\":\"x"};
        QTest::newRow("a retain is refused")
            << QStringLiteral("[{\"retain\":1,\"insert\":\"a\\n\"}]") << QStringList{"[{\"retain\":1,\"insert\":\"a\\n\"}]"};
        // Attribute values are plain values; one array among them makes the loader refuse the
        // whole list, not just that attribute.
        QTest::newRow("nested attribute value is refused")
            << QStringLiteral("[{\"insert\":\"a\\n\",\"attributes\":{\"bold\":[1]}}]")
            << QStringList{"[{\"insert\":\"a\\n\",\"attributes\":{\"bold\":[1]}}]"};
        QTest::newRow("operation list") << QStringLiteral("[{\"insert\":\"a\\nb\\n\"}]") << QStringList{"a", "b"};
    }
    void decode()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        const Delta document = DocumentCodec::decode(stored);
        // Checked on the raw text because lines() would hide a missing final line feed: it chops
        // one only when there is one.
        QVERIFY(document.plainText().endsWith(QLatin1Char('\n')));
        QCOMPARE(lines(document), expected);
    }

    void encodeIsCompactAndOrdered()
    {
        // The stored form is compared as text, so key order, spacing and the split into operations
        // are all part of the format being held here.
        Delta heading;
        heading.insert(QStringLiteral("ab"))
            .insert(QStringLiteral("c"), {{"bold", true}})
            .insert(QStringLiteral("\n"), {{"header", 2}});
        const QString stored = DocumentCodec::encode(heading);
        QCOMPARE(stored, QStringLiteral("[{\"insert\":\"ab\"},{\"insert\":\"c\",\"attributes\":{\"bold\":true}},"
                                        "{\"insert\":\"\\n\",\"attributes\":{\"header\":2}}]"));
        // Text equality above covers writing; this covers reading the same string back into an
        // equal document.
        QCOMPARE(DocumentCodec::decode(stored), heading);

        // Mixes the kinds an operation can hold: string attributes, a number attribute (indent 2
        // has to come back as a number), an embed between texts, and two line feeds in one insert.
        Delta rich;
        rich.insert(QStringLiteral("x"), {{"link", "https://e.example"}, {"color", "#1a73e8"}})
            .insert(QStringLiteral("\n"), {{"list", "ordered"}, {"indent", 2}})
            .embed(QStringLiteral("image"), QStringLiteral("cid:a"))
            .insert(QStringLiteral("\n\n"));
        QCOMPARE(DocumentCodec::decode(DocumentCodec::encode(rich)), rich);
        // The empty document is one line feed and not an empty list, which is what keeps "ends in
        // a line feed" true for it.
        QCOMPARE(DocumentCodec::encode(DocumentCodec::empty()), QStringLiteral("[{\"insert\":\"\\n\"}]"));
    }

    void loaderMergesEqualNeighbours()
    {
        // The first two inserts carry the same attributes in a different order, and the third is
        // an empty string. The loader has to compare attributes without regard to order and drop
        // the empty insert.
        const Delta document = DocumentCodec::decode(QStringLiteral(
            "[{\"insert\":\"a\",\"attributes\":{\"bold\":true,\"italic\":true}},"
            "{\"insert\":\"b\",\"attributes\":{\"italic\":true,\"bold\":true}},{\"insert\":\"\"},{\"insert\":\"\\n\"}]"));
        QCOMPARE(document, ops("[{\"insert\":\"ab\",\"attributes\":{\"bold\":true,\"italic\":true}},{\"insert\":\"\\n\"}]"));
    }

    void isEmptyDelta_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("empty");
        // Empty here means nothing to send, judged on the decoded content and not on the length of
        // the stored string.
        QTest::newRow("empty text") << QString() << true;
        QTest::newRow("empty document") << DocumentCodec::encode(DocumentCodec::empty()) << true;
        // Blanks, tabs and line feeds don't count as content, even when spread over several
        // operations.
        QTest::newRow("blank lines") << QStringLiteral("[{\"insert\":\" \\n\\t\\n\"},{\"insert\":\"\\n\"}]") << true;
        // An embed has no letters of its own, so a check on the text alone would call this
        // document empty and the image could be lost.
        QTest::newRow("image") << QStringLiteral("[{\"insert\":{\"image\":\"cid:x\"}},{\"insert\":\"\\n\"}]") << false;
        QTest::newRow("table") << QStringLiteral("[{\"insert\":{\"x-email-table\":\"<table></table>\"}},{\"insert\":\"\\n\"}]")
                               << false;
        // Text that isn't JSON goes through the same decoding as a draft, so it counts as written
        // content.
        QTest::newRow("plain text") << QStringLiteral("hello") << false;
        QTest::newRow("written line") << QStringLiteral("[{\"insert\":\"hello\\n\"}]") << false;
    }
    void isEmptyDelta()
    {
        QFETCH(QString, stored);
        QFETCH(bool, empty);
        QCOMPARE(DocumentCodec::isEmptyDelta(stored), empty);
    }

    // Outgoing HTML, byte for byte.
    void toEmailHtml_data()
    {
        // The operations are JSON text and the HTML uses the short names that fill() expands.
        QTest::addColumn<QString>("operations");
        QTest::addColumn<QString>("html");
        // No operations give no HTML at all, while the empty document in the next row is one blank
        // line and so gives a paragraph with a break.
        QTest::newRow("empty list") << "[]" << "";
        QTest::newRow("empty document") << "[{\"insert\":\"\\n\"}]" << "{p}<br></p>";
        // Block attributes sit on the line feed that ends the line, not on its text. Each indent
        // level is 16 px, so indent 2 gives 32px.
        QTest::newRow("heading, centre, indent 2")
            << "[{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":1,\"align\":\"center\",\"indent\":2}}]"
            << "<h1 style=\"margin:0 0 12px 0;padding-left:32px;font-size:22px;font-weight:700;text-align:center\">T</h1>";
        // Nine levels would be 9 × 16 = 144 px; the cap of 80 px is reached at level 5.
        QTest::newRow("indent 9 caps at 80 px")
            << "[{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":1,\"align\":\"center\",\"indent\":9}}]"
            << "<h1 style=\"margin:0 0 12px 0;padding-left:80px;font-size:22px;font-weight:700;text-align:center\">T</h1>";
        // Heading tags aren't used for level 4; the line goes out as a paragraph with a bold
        // style.
        QTest::newRow("heading 4 is a bold paragraph")
            << "[{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":4}}]"
            << "<p style=\"margin:0 0 12px 0;font-weight:700\">T</p>";
        // The inner list has to open before the outer item is closed, so that it sits inside the
        // li of "a". Closing the item first would put a ul directly inside a ul.
        QTest::newRow("nested bullets")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":1}}]"
            << "{ul}<li>a{nul}<li>b</li></ul></li></ul>";
        // A change of list kind at the same level closes one list and opens the other; the two
        // lines can't share an element.
        QTest::newRow("bullet then ordered")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}}]"
            << "{ul}<li>a</li></ul>{ol}<li>b</li></ol>";
        // A list opens level by level from what is already open. With no outer item to nest in,
        // indent 3 gives one list and not three with empty items.
        QTest::newRow("indent 3 after a paragraph opens one level")
            << "[{\"insert\":\"p\\nx\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":3}}]"
            << "{p}p</p>{ul}<li>x</li></ul>";
        // A line of exactly three plain dashes is how the document holds a divider. The next three
        // rows mark the limits: inline formatting, a quote or a code block turns the same dashes
        // into ordinary text.
        QTest::newRow("divider") << "[{\"insert\":\"---\\n\"}]" << "{hr}";
        QTest::newRow("bold dashes are text")
            << "[{\"insert\":\"---\",\"attributes\":{\"bold\":true}},{\"insert\":\"\\n\"}]" << "{p}<strong>---</strong></p>";
        QTest::newRow("quoted dashes are text")
            << "[{\"insert\":\"---\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}}]" << "{quote}---</blockquote>";
        QTest::newRow("code dashes are text")
            << "[{\"insert\":\"---\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}}]" << "{pre}---</pre>";
        // Neighbouring lines of one kind share a single element: quoted lines are joined with a
        // break tag, code lines with a line feed, since pre keeps those.
        QTest::newRow("two quoted lines, then code")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"c\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}},"
               "{\"insert\":\"d\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}}]"
            << "{quote}a<br>b</blockquote>{pre}c\nd</pre>";
        // The scheme is compared without regard to case. The link is dropped and its text stays.
        QTest::newRow("javascript link in capitals")
            << "[{\"insert\":\"x\",\"attributes\":{\"link\":\"JAVASCRIPT:alert(1)\"}},{\"insert\":\"\\n\"}]" << "{p}x</p>";
        // Blanks in front of or inside the scheme don't hide it: " java script:" is read as
        // javascript.
        QTest::newRow("javascript link with a blank")
            << "[{\"insert\":\"x\",\"attributes\":{\"link\":\" java script:x\"}},{\"insert\":\"\\n\"}]" << "{p}x</p>";
        // Fixes the nesting as link outside, then strong, then em. In the href both "&" and the
        // quote mark have to be escaped, or the quote would end the attribute early.
        QTest::newRow("bold italic link")
            << "[{\"insert\":\"t\",\"attributes\":{\"bold\":true,\"italic\":true,\"link\":\"https://e.example/?a=1&b=\\\"\"}},"
               "{\"insert\":\"\\n\"}]"
            << "{p}<a href=\"https://e.example/?a=1&amp;b=&quot;\" style=\"color:#1A73E8;text-decoration:underline\">"
               "<strong><em>t</em></strong></a></p>";
        // Colours are taken in the six-digit form alone, so "#fff" and "red" both vanish along
        // with their spans.
        QTest::newRow("three-digit colour")
            << "[{\"insert\":\"x\",\"attributes\":{\"color\":\"#fff\",\"background\":\"red\"}},{\"insert\":\"\\n\"}]"
            << "{p}x</p>";
        // Fixes the whole inline order: sub, u, s, size, background, colour and code innermost.
        // Colours come out in lower case, and the message is wrapped in a div with a white
        // background, which the row before, where no colour is kept, doesn't have.
        QTest::newRow("valid colours and size")
            << "[{\"insert\":\"x\",\"attributes\":{\"color\":\"#1A73E8\",\"background\":\"#ffee00\",\"size\":\"19\","
               "\"code\":true,\"strike\":true,\"underline\":true,\"script\":\"sub\"}},{\"insert\":\"\\n\"}]"
            << "<div style=\"background:#ffffff\">{p}<sub><u><s><span style=\"font-size:19px\">"
               "<span style=\"background-color:#ffee00\"><span style=\"color:#1a73e8\"><code>x</code></span></span>"
               "</span></s></u></sub></p></div>";
        // All five markup characters are escaped in text too, the apostrophe as a numeric
        // reference.
        QTest::newRow("escaping") << "[{\"insert\":\"&<>\\\"'\\n\"}]" << "{p}&amp;&lt;&gt;&quot;&#39;</p>";
        // An image is part of its line, so the alignment on the following line feed goes to the
        // paragraph around it.
        QTest::newRow("image inside its aligned line")
            << "[{\"insert\":{\"image\":\"data:image/png;base64,AAAA\"}},{\"insert\":\"\\n\",\"attributes\":{\"align\":\"right\"}}]"
            << "<p style=\"margin:0 0 12px 0;text-align:right\"><img src=\"data:image/png;base64,AAAA\" alt=\"\" "
               "style=\"max-width:100%;height:auto\"></p>";
        // A table can't stand inside a paragraph or a list item, so it closes the open list and
        // goes out on its own. The line feed after it only ends its line: it leaves no empty
        // paragraph, and its list attribute opens no new list.
        QTest::newRow("table between paragraphs, table closes a list")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":{\"x-email-table\":\"<table style=\\\"border-collapse:collapse;width:100%\\\"></table>\"}},"
               "{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},{\"insert\":\"b\\n\"}]"
            << "{ul}<li>a</li></ul><table style=\"border-collapse:collapse;width:100%\"></table>{p}b</p>";
        // Attributes that serve the editor alone must not change the outgoing HTML or stop the
        // line from being written.
        QTest::newRow("mail-quote and direction have no form")
            << "[{\"insert\":\"q\"},{\"insert\":\"\\n\",\"attributes\":{\"mail-quote\":true,\"direction\":\"rtl\"}}]"
            << "{p}q</p>";
        // A value of the wrong kind is ignored as if the attribute weren't there: bold has to be a
        // true boolean and header a number, so "yes" and "1" do nothing. An unknown embed leaves
        // nothing behind.
        QTest::newRow("unknown embed and wrong kinds")
            << "[{\"insert\":{\"video\":\"https://v.example\"}},{\"insert\":\"a\",\"attributes\":{\"bold\":\"yes\"}},"
               "{\"insert\":\"\\n\",\"attributes\":{\"header\":\"1\"}}]"
            << "{p}a</p>";
    }
    void toEmailHtml()
    {
        QFETCH(QString, operations);
        QFETCH(QString, html);
        // ops() reads the operations from C text, hence the conversion to UTF-8 and a plain
        // pointer.
        QCOMPARE(DeltaToEmailHtml::convert(ops(operations.toUtf8().constData())), fill(html));
    }

    void imageSources_data()
    {
        // The sources that may go out as an image. Anything that doesn't match is left out, so a
        // new scheme or data type has to be admitted on purpose.
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("sent");
        QTest::newRow("png data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("bmp data") << "data:image/bmp;base64,AAAA" << true;
        // Both the scheme and the image type are compared without regard to case.
        QTest::newRow("jpeg data, upper case") << "DATA:image/JPEG;base64,AAAA" << true;
        QTest::newRow("https") << "https://e.example/a.png" << true;
        QTest::newRow("http") << "http://e.example/a.png" << true;
        QTest::newRow("cid") << "cid:part1" << true;
        QTest::newRow("javascript") << "javascript:x" << false;
        // SVG is a document format that can carry script and outside references, unlike the bitmap
        // types above.
        QTest::newRow("svg data") << "data:image/svg+xml;base64,PHN2Zz4=" << false;
        // A data source needs the base64 marker as well as an admitted type.
        QTest::newRow("png data without base64") << "data:image/png,AAAA" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // A mail has no base address, so a relative source couldn't be resolved by the receiver.
        QTest::newRow("relative") << "a.png" << false;
    }
    void imageSources()
    {
        QFETCH(QString, source);
        QFETCH(bool, sent);
        Delta document;
        // The embed needs a line feed after it to be a document; the test then just asks whether
        // an img tag was written at all.
        document.embed(QStringLiteral("image"), source).insert(QStringLiteral("\n"));
        QCOMPARE(DeltaToEmailHtml::convert(document).contains(QLatin1String("<img")), sent);
    }

    // Table HTML written by the codec.
    void tableEncode()
    {
        // One row with the header flag set: its cells are th with a bold weight, each cell carries
        // its column's width, and "&" is escaped.
        const MailTableModel model({{QStringLiteral("Item"), QStringLiteral("A&B")}}, QList<int>{120, 80}, true);
        QCOMPARE(TableHtmlCodec::encode(model),
                 QStringLiteral("<table style=\"border-collapse:collapse;width:100%\"><tr>"
                                "<th style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:120px;font-weight:700\">Item</th>"
                                "<th style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:80px;font-weight:700\">A&amp;B</th>"
                                "</tr></table>"));
        // A model without rows still writes an empty table element and not an empty string.
        QCOMPARE(TableHtmlCodec::encode(MailTableModel({})),
                 QStringLiteral("<table style=\"border-collapse:collapse;width:100%\"></table>"));
        // No widths are given here, so the column gets the default of 120 px. The line feed inside
        // the cell becomes a break tag, which is what decode turns back into a line feed.
        const MailTableModel lines({{QStringLiteral("a\nb")}});
        QCOMPARE(TableHtmlCodec::encode(lines),
                 QStringLiteral("<table style=\"border-collapse:collapse;width:100%\"><tr>"
                                "<td style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:120px\">a<br>b</td>"
                                "</tr></table>"));
    }

    void tableModelEdits()
    {
        // The first row is shorter than the second and the first width is 0. The model evens both
        // out on construction: the short row is padded with an empty cell, and a width of 0
        // becomes the default 120.
        const MailTableModel ragged({{QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("c")}}, QList<int>{0, 90});
        QCOMPARE(ragged.cells(), (QList<QStringList>{{"a", ""}, {"b", "c"}}));
        QCOMPARE(ragged.widths(), (QList<int>{120, 90}));
        // The width list is fitted to the column count: missing entries become 120, and in the
        // next check the 6 and 7 beyond the single column are cut. A small but positive width such
        // as 5 is kept.
        QCOMPARE(MailTableModel({{QStringLiteral("a"), QStringLiteral("b")}}).widths(), (QList<int>{120, 120}));
        QCOMPARE(MailTableModel({{QStringLiteral("a")}}, QList<int>{5, 6, 7}).widths(), QList<int>{5});

        QCOMPARE(ragged.cellAt(1, 1), QStringLiteral("c"));
        // Reading outside the table gives an empty string for a negative row as well as for a
        // column past the end, so callers need no range check of their own.
        QCOMPARE(ragged.cellAt(-1, 0), QString());
        QCOMPARE(ragged.cellAt(0, 2), QString());
        // Edits return a changed copy. One outside the table, as in the next check, returns an
        // equal model instead of growing it.
        QCOMPARE(ragged.withCell(0, 1, QStringLiteral("x")).cellAt(0, 1), QStringLiteral("x"));
        QCOMPARE(ragged.withCell(2, 0, QStringLiteral("x")), ragged);
        QCOMPARE(ragged.cellAt(0, 1), QString()); // the original stays as it was

        const MailTableModel oneRow({{QStringLiteral("a"), QStringLiteral("b")}});
        // A table keeps at least one row and one column, so removing the last of either changes
        // nothing.
        QCOMPARE(oneRow.removeRow(0), oneRow);
        QCOMPARE(MailTableModel({{QStringLiteral("a")}, {QStringLiteral("b")}}).removeColumn(0).columnCount(), 1);
        QCOMPARE(ragged.removeRow(5), ragged);
        QCOMPARE(ragged.removeRow(0).cells(), (QList<QStringList>{{"b", "c"}}));
        // Insert positions are clamped where remove positions are ignored: -5 inserts at the top
        // and 99 at the end, while removeRow(5) above left the table alone.
        QCOMPARE(ragged.insertRow(-5).cells(), (QList<QStringList>{{"", ""}, {"a", ""}, {"b", "c"}}));
        QCOMPARE(ragged.insertRow(99).rowCount(), 3);
        const MailTableModel wider = ragged.insertColumn(99);
        QCOMPARE(wider.cells(), (QList<QStringList>{{"a", "", ""}, {"b", "c", ""}}));
        // A new column brings its own default width, so cells and widths stay the same length.
        QCOMPARE(wider.widths(), (QList<int>{120, 90, 120}));
        // The width goes with its column: {120, 90} without column 0 is {90}, not {120}.
        QCOMPARE(ragged.removeColumn(0).widths(), QList<int>{90});
        QCOMPARE(ragged.removeColumn(-1), ragged);
        QCOMPARE(ragged.copyWith(std::nullopt, true).hasHeaderRow(), true);
        // An argument of nullopt keeps the present value. A given width list replaces the old one
        // entirely and is then filled up, so the second column is 120 and not its former 90.
        QCOMPARE(ragged.copyWith(std::nullopt, std::nullopt, QList<int>{7}).widths(), (QList<int>{7, 120}));
    }

    // Address text rules.
    void looksLikeEmail_data()
    {
        // A rough shape check, not an address parser: something before the first at sign, and
        // after it a part with a dot and no blank.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("looks");
        QTest::newRow("no dot after the at sign") << "a@b" << false;
        QTest::newRow("at sign first") << "@a.b" << false;
        QTest::newRow("at sign last") << "a@" << false;
        QTest::newRow("blank in the domain") << "a@b c.d" << false;
        QTest::newRow("no at sign") << "ab.c" << false;
        // Only the first at sign divides the text: what follows it, "b.c@d", has a dot and no
        // blank, so the text passes.
        QTest::newRow("second at sign") << "a@b.c@d" << true;
        QTest::newRow("plain") << "a@b.c" << true;
    }
    void looksLikeEmail()
    {
        QFETCH(QString, text);
        QFETCH(bool, looks);
        // The leading colons are needed: inside this class the plain name means the test slot,
        // which takes no argument.
        QCOMPARE(::looksLikeEmail(text), looks);
    }

    void addressLists()
    {
        // Blanks, tabs and line feeds separate addresses as do the comma, the semicolon, the
        // full-width comma and the ideographic comma. Neighbouring separators leave no empty
        // entries.
        QCOMPARE(splitAddresses(QStringLiteral(" a@x.y, b@x.y;c@x.y，d@x.y、e@x.y\tf@x.y\n")),
                 (QStringList{"a@x.y", "b@x.y", "c@x.y", "d@x.y", "e@x.y", "f@x.y"}));
        // The full-width semicolon isn't a separator, so the text stays one entry.
        QCOMPARE(splitAddresses(QStringLiteral("a@x.y；b@x.y")), QStringList{QStringLiteral("a@x.y；b@x.y")});
        QCOMPARE(splitAddresses(QStringLiteral(" ,; ")), QStringList());

        // No recipients are stored as an empty string and not as "[]"; decoding that empty string
        // below gives the empty list again.
        QCOMPARE(encodeRecipientAddresses({}), QString());
        const QStringList addresses{QStringLiteral("a@x.y"), QStringLiteral("\"Zoë\" <b@x.y>")};
        // The list is stored as a compact JSON array. That keeps a display name with quotes in one
        // piece, and letters such as "ë" are written as they are.
        QCOMPARE(encodeRecipientAddresses(addresses), QStringLiteral("[\"a@x.y\",\"\\\"Zoë\\\" <b@x.y>\"]"));
        QCOMPARE(decodeRecipientAddresses(encodeRecipientAddresses(addresses)), addresses);
        QCOMPARE(decodeRecipientAddresses(QString()), QStringList());
        // Bare text and a JSON object both give an empty list: only a JSON array is read as
        // recipients.
        QCOMPARE(decodeRecipientAddresses(QStringLiteral("a@x.y")), QStringList());
        QCOMPARE(decodeRecipientAddresses(QStringLiteral("{}")), QStringList());
        // Entries are trimmed and empty ones dropped. Other kinds of value are turned into text,
        // so the number becomes "12" and the null becomes "null".
        QCOMPARE(decodeRecipientAddresses(QStringLiteral("[\" a@x.y \",\"\",12,null]")),
                 (QStringList{"a@x.y", "12", "null"}));
    }

    void plainTextFromHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // The HTML read here is in the shape of outgoing mail, and the result is its text with
        // block ends and breaks as line feeds.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("two paragraphs") << "<p style=\"x\">a</p><p>b</p>" << "a\nb";
        // Breaks are matched in each spelling, and a run of them is cut to two line feeds, which
        // is one blank line.
        QTest::newRow("five breaks make one blank line") << "a<br><br/><BR /><br><br>b" << "a\n\nb";
        // Entities are decoded once only. "&amp;nbsp;" gives the visible text "&nbsp;" and must
        // not be decoded again into a space; the real one at the end turns into blank space and is
        // trimmed.
        QTest::newRow("escaped entity name stays literal") << "<p>&amp;nbsp; &lt;b&gt; &quot;&#39;&nbsp;</p>" << "&nbsp; <b> \"'";
        QTest::newRow("list items and quote") << "<ul><li>a</li><li>b</li></ul><blockquote>q</blockquote>" << "a\nb\nq";
        // The contents of title, style and script aren't text the reader would see, so they go
        // along with their tags. The blank before "News" is part of the expected result.
        QTest::newRow("forwarded newsletter's style and head") << "<p>FYI</p><blockquote><html><head><title>T</title>"
                                                                  "<style>p{margin:0}</style></head><body><p>News</p>"
                                                                  "<script>x()</script></body></html></blockquote>"
                                                               << "FYI\n News";
    }
    void plainTextFromHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(PlainText::fromHtml(html), text);
    }

    // Mail HTML read into a document.
    void fromMailHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // The form the importer gives a plain table: a tbody is added though the source row has
        // none. The string holds no quote mark, so the rows below can place it inside JSON without
        // escaping.
        const QString table = QStringLiteral("<table><tbody><tr><th>H</th></tr><tr><td>v</td></tr></tbody></table>");
        QTest::newRow("empty") << "" << "[{\"insert\":\"\\n\"}]";
        QTest::newRow("blank") << " \n\t" << "[{\"insert\":\"\\n\"}]";
        // When nothing is left the result is still the empty document, because callers rely on a
        // final line feed.
        QTest::newRow("sanitised to nothing") << "<script>alert(1)</script><style>p{}</style>" << "[{\"insert\":\"\\n\"}]";
        // Each break in a quote ends a quoted line, but the empty line between the two breaks
        // after "b" isn't kept, so there are three lines and not four.
        QTest::newRow("quote lines, blank ones dropped")
            << "<blockquote>a<br>b<br><br>c</blockquote>"
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"c\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}}]";
        // A quote in a quote has no level of its own. It becomes one line of the outer quote, and
        // the break between "y" and "z" adds nothing.
        QTest::newRow("nested quote joins into its line")
            << "<blockquote>x<blockquote>y<br>z</blockquote></blockquote>"
            << "[{\"insert\":\"x\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"yz\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}}]";
        QTest::newRow("placeholder characters stay text")
            << QStringLiteral("<p>\uE0000\uE000 and \uE002x\uE002</p>") << "[{\"insert\":\"0 and x\\n\"}]";
        // An embed for a table stands alone on its line: the text before it is ended with a line
        // feed and the one after it belongs to the table's line.
        QTest::newRow("header cells make a table on its own line")
            << QStringLiteral("<p>a</p><table><tr><th>H</th></tr><tr><td>v</td></tr></table><p>b</p>")
            << QStringLiteral("[{\"insert\":\"a\\n\"},{\"insert\":{\"x-email-table\":\"%1\"}},{\"insert\":\"\\nb\\n\"}]")
                   .arg(table);
        // The table splits the running text of one div in two, so "a" and "b" become lines of
        // their own without blank lines around the table.
        QTest::newRow("table in running text")
            << QStringLiteral("<div>a<table><tr><td>v</td></tr></table>b</div>")
            << QStringLiteral("[{\"insert\":\"a\\n\"},{\"insert\":{\"x-email-table\":\"%1\"}},{\"insert\":\"\\nb\\n\"}]")
                   .arg(QStringLiteral("<table><tbody><tr><td>v</td></tr></tbody></table>"));
        // Without a single cell there is no table to keep, and its caption goes with it.
        QTest::newRow("table without cells vanishes")
            << "<p>a</p><table><tr></tr><caption>c</caption></table><p>b</p>" << "[{\"insert\":\"a\\nb\\n\"}]";
        // Code text carries no other formatting, so the bold inside it is dropped and not
        // combined.
        QTest::newRow("inline code loses inner bold")
            << "<p>x<code><b>y</b></code>z</p>"
            << "[{\"insert\":\"x\"},{\"insert\":\"y\",\"attributes\":{\"code\":true}},{\"insert\":\"z\\n\"}]";
        // The rule becomes a line of three dashes, the same form the outgoing converter turns back
        // into a rule.
        QTest::newRow("divider") << "<p>a</p><hr><p>b</p>" << "[{\"insert\":\"a\\n---\\nb\\n\"}]";
        QTest::newRow("video leaves nothing")
            << "<p>a</p><video src=\"https://v.example/x.mp4\"></video>" << "[{\"insert\":\"a\\n\"}]";
        // Font sizes from outside are fitted to a size the editor has, so 17 px isn't kept as
        // written.
        QTest::newRow("size 17 lands on 16")
            << "<p><span style=\"font-size:17px\">s</span></p>"
            << "[{\"insert\":\"s\",\"attributes\":{\"size\":\"16\"}},{\"insert\":\"\\n\"}]";
        // Past the depth limit the structure is given up and just the text lines are taken: the
        // break still separates "a" from "b", but the bold is lost.
        QTest::newRow("1001 levels become plain lines")
            << QString(QStringLiteral("<div>").repeated(1001) + QStringLiteral("a<br><b>b</b>")
                       + QStringLiteral("</div>").repeated(1001))
            << "[{\"insert\":\"a\\nb\\n\"}]";
        // This depth is still parsed as a tree, unlike the row above, but content nested too deep
        // in it is dropped while the shallow paragraph stays.
        QTest::newRow("250 levels deep is gone")
            << QString(QStringLiteral("<p>top</p>") + QStringLiteral("<div>").repeated(250) + QStringLiteral("deep")
                       + QStringLiteral("</div>").repeated(250))
            << "[{\"insert\":\"top\\n\"}]";
        // In HTML a line feed is just white space. It becomes one blank between words or between
        // the bold and the italic run, and vanishes at the start and end of a paragraph and
        // between paragraphs.
        QTest::newRow("line feed is white space outside pre")
            << "<p>Hello\nWorld</p>\n<p>\n  <b>x</b>\n  <i>y</i>\n</p>"
            << "[{\"insert\":\"Hello World\\n\"},{\"insert\":\"x\",\"attributes\":{\"bold\":true}},{\"insert\":\" \"},"
               "{\"insert\":\"y\",\"attributes\":{\"italic\":true}},{\"insert\":\"\\n\"}]";
        // Inside pre each line feed ends a code line. The blank third line is kept as a code line
        // of its own, and the line feed right before the closing tag doesn't add a fifth.
        QTest::newRow("pre lines are code lines")
            << "<pre>l1\nl2\n\nl4\n</pre>"
            << "[{\"insert\":\"l1\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}},"
               "{\"insert\":\"l2\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}},"
               "{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}},"
               "{\"insert\":\"l4\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}}]";
        // A line has one block kind, and the quote wins over the code block, though the line split
        // of pre is kept.
        QTest::newRow("pre in a quote gives quoted lines")
            << "<blockquote><pre>l1\nl2</pre></blockquote>"
            << "[{\"insert\":\"l1\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"l2\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}}]";
        // A tab inside the scheme and mixed case don't hide it. On import the address is replaced
        // with "#", so the words stay a link that leads nowhere.
        QTest::newRow("javascript link keeps its text")
            << "<p><a href=\"Java\tScript:alert(1)\">t</a></p>"
            << "[{\"insert\":\"t\",\"attributes\":{\"link\":\"#\"}},{\"insert\":\"\\n\"}]";
        QTest::newRow("trailing empty paragraphs trimmed")
            << "<p>a</p><p></p><p><br></p><p> </p>" << "[{\"insert\":\"a\\n\"}]";
        // The document has to end in a line feed even when the last thing in the mail is an image.
        QTest::newRow("image last gets a line feed")
            << "<p>a</p><img src=\"https://i.example/y.png\">"
            << "[{\"insert\":\"a\\n\"},{\"insert\":{\"image\":\"https://i.example/y.png\"}},{\"insert\":\"\\n\"}]";
        // A break at the very end of a block adds nothing, so "b<br>" is one line. Of the two
        // after "a" one counts, which gives the one blank line.
        QTest::newRow("breaks: trailing adds nothing, two make a blank line")
            << "<p>a<br><br></p><p>b<br></p>c<br>d"
            << "[{\"insert\":\"a\\n\\nb\\nc\\nd\\n\"}]";
        // The reverse of the outgoing rules: list depth becomes the indent of the inner item, and
        // padding is divided by 16 px, so 32px gives indent 2 and 16px indent 1. The font size on
        // the heading isn't taken over, as it belongs to the heading's own look.
        QTest::newRow("lists, headings, alignment, indentation")
            << "<ul><li>a<ul><li>b</li></ul></li></ul><ol><li>c</li></ol>"
               "<h2 style=\"text-align:center;padding-left:32px;font-size:19px\">T</h2><div style=\"padding-left:16px\">i</div>"
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":1}},"
               "{\"insert\":\"c\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}},"
               "{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":2,\"align\":\"center\",\"indent\":2}},"
               "{\"insert\":\"i\"},{\"insert\":\"\\n\",\"attributes\":{\"indent\":1}}]";
        // A div that holds just a break stands for a blank line, and text directly in the outer
        // div ends where the first inner div begins.
        QTest::newRow("webmail divs: an empty div is a blank line")
            << "<div dir=\"ltr\">Hello<div><br></div><div>World</div>\n</div>" << "[{\"insert\":\"Hello\\n\\nWorld\\n\"}]";
        // Covers attributes without quotes, an element with a colon in its name, and a CR LF
        // inside running text, which reads as one blank.
        QTest::newRow("office paragraphs")
            << "<html><head><style>p{}</style></head><body><p class=MsoNormal>Hi<o:p></o:p></p>\r\n"
               "<p class=MsoNormal>Line one\r\nline two</p></body></html>"
            << "[{\"insert\":\"Hi\\nLine one line two\\n\"}]";
        // The content of an element the editor doesn't know is kept and its block edges still
        // separate lines; the colour given by the font attribute isn't taken over.
        QTest::newRow("unknown elements unwrap")
            << "<center><font color=\"red\">f</font><section><p>s</p></section></center>" << "[{\"insert\":\"f\\ns\\n\"}]";
    }
    void fromMailHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        const Delta converted = MailHtmlToDelta::convert(html);
        // Checked before document() runs, since that would hide a bad result behind an empty
        // Delta.
        QVERIFY(converted.plainText().endsWith(u'\n'));
        const Delta actual = document(converted);
        // The expected operations take the same way through the loader, so rows may split their
        // text where it reads best.
        const Delta wanted = document(ops(expected.toUtf8().constData()));
        QVERIFY2(actual == wanted, difference(actual, wanted).constData());
    }

    // A document written as mail HTML reads back as the same document.
    void roundTrip()
    {
        // The cell text has an ampersand and a line feed, the two things that change form on the
        // way to HTML and back.
        const MailTableModel model({{QStringLiteral("Item"), QStringLiteral("Qty")},
                                    {QStringLiteral("a & b\nsecond line"), QStringLiteral("2")}},
                                   QList<int>{200, 60}, true);
        Delta original;
        original.insert(QStringLiteral("Title")).insert(QStringLiteral("\n"), {{"header", 1}});
        original.insert(QStringLiteral("Sub")).insert(QStringLiteral("\n"), {{"header", 2}, {"align", "center"}});
        original.insert(QStringLiteral("Small")).insert(QStringLiteral("\n"), {{"header", 3}, {"indent", 1}});
        // One line with each inline format next to plain text. The single blanks between the runs
        // are separate inserts, and the import has to keep them although it squeezes white space.
        original.insert(QStringLiteral("Plain "))
            .insert(QStringLiteral("bold"), {{"bold", true}})
            .insert(QStringLiteral(" "))
            .insert(QStringLiteral("all"), {{"italic", true}, {"underline", true}, {"strike", true}})
            .insert(QStringLiteral(" x"))
            .insert(QStringLiteral("2"), {{"script", "super"}})
            .insert(QStringLiteral(" "))
            .insert(QStringLiteral("link"), {{"link", "https://e.example/?a=1&b=2"}, {"bold", true}})
            .insert(QStringLiteral(" "))
            .insert(QStringLiteral("red"), {{"color", "#cc0000"}, {"background", "#ffee00"}, {"size", "19"}})
            .insert(QStringLiteral(" "))
            .insert(QStringLiteral("code"), {{"code", true}})
            .insert(QStringLiteral(" <&>\n"));
        // A blank line in the middle has to survive, unlike the ones at the end of the document.
        original.insert(QStringLiteral("\n"));
        original.insert(QStringLiteral("right")).insert(QStringLiteral("\n"), {{"align", "right"}});
        original.insert(QStringLiteral("justified")).insert(QStringLiteral("\n"), {{"align", "justify"}, {"indent", 3}});
        // Indents grow one level at a time here. A jump would be flattened on the way out, as
        // "indent 3 after a paragraph" shows, and couldn't come back the same.
        original.insert(QStringLiteral("one")).insert(QStringLiteral("\n"), {{"list", "bullet"}});
        original.insert(QStringLiteral("one.one")).insert(QStringLiteral("\n"), {{"list", "bullet"}, {"indent", 1}});
        original.insert(QStringLiteral("deep")).insert(QStringLiteral("\n"), {{"list", "bullet"}, {"indent", 2}});
        original.insert(QStringLiteral("two")).insert(QStringLiteral("\n"), {{"list", "bullet"}});
        original.insert(QStringLiteral("first")).insert(QStringLiteral("\n"), {{"list", "ordered"}});
        original.insert(QStringLiteral("quoted"), {{"italic", true}}).insert(QStringLiteral("\n"), {{"blockquote", true}});
        original.insert(QStringLiteral("quoted too")).insert(QStringLiteral("\n"), {{"blockquote", true}, {"mail-quote", true}});
        original.insert(QStringLiteral("int x = 1;")).insert(QStringLiteral("\n"), {{"code-block", true}});
        // The leading blanks in the code line check that pre text isn't squeezed like other text.
        original.insert(QStringLiteral("  return x;")).insert(QStringLiteral("\n"), {{"code-block", true}});
        original.insert(QStringLiteral("---\n"));
        original.embed(QStringLiteral("image"), QStringLiteral("data:image/png;base64,iVBORw0KGgo=")).insert(QStringLiteral("\n"));
        original.embed(QStringLiteral("image"), QStringLiteral("https://i.example/a.png"))
            .insert(QStringLiteral("\n"), {{"align", "center"}});
        original.embed(QStringLiteral("x-email-table"), TableHtmlCodec::encode(model)).insert(QStringLiteral("\n"));
        original.insert(QStringLiteral("end\n"));
        original.insert(QStringLiteral("\n\n"));

        const QString html = DeltaToEmailHtml::convert(original);
        // Conversion, loading and the tables' common form come in this order, so the comparison is
        // about content and not about how either side splits its operations.
        const Delta back = withCanonicalTables(document(MailHtmlToDelta::convert(html)));

        // Expected: the same, less "mail-quote" and the trailing blank lines.
        Delta expected;
        const Delta canonical = withCanonicalTables(original);
        // Works on a copy of each operation, because the attribute is taken off before the
        // operation is added to the expected list.
        for (DeltaOp op : canonical.ops()) {
            op.attributes().remove(u"mail-quote");
            expected.append(op);
        }
        // The plain text after the table is one run, "\nend\n\n\n": the line feed that ends the
        // table's line, the word and the blank lines. Replacing the last operation therefore drops
        // just the blank lines.
        expected.ops().last() = DeltaOp::text(QStringLiteral("\nend\n")); // the trailing blank lines go
        QVERIFY2(back == expected, difference(back, expected).constData());
        // The last operation is the text run after the table, so the table embed is the one before
        // it. Decoding it proves that cells, widths and the header flag all came through.
        QCOMPARE(TableHtmlCodec::decode(back.ops().at(back.size() - 2).embedText()), model);
    }

    // Table HTML read back.
    void tableDecodeNone_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << " \n ";
        QTest::newRow("no table") << "<p>x</p>";
        // Rows alone don't make a table; the paragraph in the second row isn't a cell.
        QTest::newRow("rows without cells") << "<table><tr></tr><tr><p>x</p></tr></table>";
        // Nested past the depth limit, so the table inside isn't looked for.
        QTest::newRow("too deep") << QString(QStringLiteral("<div>").repeated(1001) + QStringLiteral("<table><tr><td>x"));
    }
    void tableDecodeNone()
    {
        QFETCH(QString, html);
        // The result is optional, and callers have to test it before use; "no table" is an
        // ordinary answer and not an error.
        QVERIFY(!TableHtmlCodec::decode(html));
    }

    void tableDecode_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QList<QStringList>>("cells");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<bool>("header");
        // The short row is padded to the widest one, as the model does on construction.
        QTest::newRow("ragged rows")
            << "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td><td>d</td><td>e</td></tr></table>"
            << QList<QStringList>{{"a", "b", ""}, {"c", "d", "e"}} << QList<int>{120, 120, 120} << false;
        // A style width comes before the width attribute, even when it can't be used: "width:0"
        // and "width:20000" both give the default 120, not the attribute's 90 or 30. The attribute
        // has to be a bare number, so "90px" isn't read. Of two style widths the last counts, in
        // any case of letters, which gives 200. Percentages and min-width are ignored.
        QTest::newRow("widths")
            << "<table><tr><td style=\"width:0\" width=\"90\">a</td><td width=\"90\">b</td><td width=\"90px\">c</td>"
               "<td style=\"WIDTH:5px;width: 200px\">d</td><td style=\"width:50%\">e</td><td style=\"min-width:200px\">f</td>"
               "<td style=\"width:20000\" width=\"30\">g</td></tr></table>"
            << QList<QStringList>{{"a", "b", "c", "d", "e", "f", "g"}} << QList<int>{120, 90, 120, 200, 120, 120, 120}
            << false;
        // Whether a table has a header is decided by its first row; a th further down is an
        // ordinary cell.
        QTest::newRow("header cells only in row 2")
            << "<table><tr><td>a</td></tr><tr><th>b</th></tr></table>" << QList<QStringList>{{"a"}, {"b"}}
            << QList<int>{120} << false;
        // Cell text follows the rules of running text: blanks are squeezed and trimmed on each
        // line, two breaks leave one blank line, and breaks at the start and end of the cell add
        // nothing.
        QTest::newRow("cell lines")
            << "<table><thead><tr><th> a <br>b </th><th><p>p1</p><p>p2</p></th><th>x<br><br>y</th>"
               "<th><br><div>  spaced   out </div><br></th></tr></thead></table>"
            << QList<QStringList>{{"a\nb", "p1\np2", "x\n\ny", "spaced out"}} << QList<int>{120, 120, 120, 120} << true;
        // The inner rows must not be counted as rows of the outer table, or this one would have
        // five. They become lines of the cell that holds them.
        QTest::newRow("nested table: its rows stay in its cell")
            << "<table><tr><td>a</td><td><table><tr><td>n1</td></tr><tr><td>n2</td></tr><tr><td>n3</td></tr></table></td></tr>"
               "<tr><td>c</td><td>d</td></tr></table>"
            << QList<QStringList>{{"a", "n1\nn2\nn3"}, {"c", "d"}} << QList<int>{120, 120} << false;
    }
    void tableDecode()
    {
        QFETCH(QString, html);
        QFETCH(QList<QStringList>, cells);
        QFETCH(QList<int>, widths);
        QFETCH(bool, header);
        const auto model = TableHtmlCodec::decode(html);
        // Has to come before the model is used below: reading an empty optional isn't defined.
        QVERIFY(model);
        QCOMPARE(model->cells(), cells);
        QCOMPARE(model->widths(), widths);
        QCOMPARE(model->hasHeaderRow(), header);
        // What the codec writes reads back the same and is written again byte for byte.
        const QString encoded = TableHtmlCodec::encode(*model);
        QCOMPARE(TableHtmlCodec::decode(encoded), model);
        QCOMPARE(TableHtmlCodec::encode(*TableHtmlCodec::decode(encoded)), encoded);
    }

    // Embeds from outside are checked on the way out.
    void outgoingTables_data()
    {
        // A table embed holds HTML from outside the converter. It goes out as it stands if it
        // already fits the allowed form; otherwise it is read into a model and written anew, or
        // left out.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("sent");
        const QString own = TableHtmlCodec::encode(MailTableModel({{QStringLiteral("a\nb"), QStringLiteral("<c>")}}, {}, true));
        QTest::newRow("the codec's own form") << own << own;
        // Not the codec's own markup, as it has a tbody and other padding, yet within the allowed
        // elements and attributes, so it must pass byte for byte and not be rewritten.
        const QString safe = QStringLiteral("<table style=\"width:100%\"><tbody><tr><td style=\"padding:4px\">x</td></tr></tbody></table>");
        QTest::newRow("already in the safe subset") << safe << safe;
        // The handler, the image and the script element are gone after rewriting. The script's
        // text joins the cell's "a" and gives "aalert(1)", now just words in a cell.
        QTest::newRow("script, handler, remote image")
            << "<table><tr><td onclick=\"steal()\">a<script>alert(1)</script><img src=\"https://evil.example/p.png\"></td></tr></table>"
            << TableHtmlCodec::encode(MailTableModel({{QStringLiteral("aalert(1)")}}));
        // An embed named as a table but holding none sends nothing at all.
        QTest::newRow("no table at all") << "<img src=x onerror=alert(1)>" << "";
        // The parser takes "html,<script" as an attribute name. Copying names out unchecked would
        // put that text into the mail, so the table is rewritten without them.
        QTest::newRow("odd attribute names from a stored draft")
            << "<table><tbody><tr><td x=\"\" html,<script=\"\">a</td></tr></tbody></table>"
            << TableHtmlCodec::encode(MailTableModel({{QStringLiteral("a")}}));
        QTest::newRow("unknown element in a cell")
            << "<table><tbody><tr><td><blink>b</blink></td></tr></tbody></table>"
            << TableHtmlCodec::encode(MailTableModel({{QStringLiteral("b")}}));
        // Some mail programs show what a conditional comment holds: it never goes out.
        QTest::newRow("safe table ending in a conditional comment")
            << safe + "<!--[if mso]><a href=\"https://evil.example/\">Sign in</a><![endif]-->"
            << TableHtmlCodec::encode(MailTableModel({{QStringLiteral("x")}}));
        QTest::newRow("comment inside a cell")
            << "<table style=\"width:100%\"><tbody><tr><td>x<!--[if gte mso 9]>y<![endif]--></td></tr></tbody></table>"
            << TableHtmlCodec::encode(MailTableModel({{QStringLiteral("x")}}));
    }
    void outgoingTables()
    {
        QFETCH(QString, value);
        QFETCH(QString, sent);
        Delta document;
        document.insert(QStringLiteral("a\n")).embed(QStringLiteral("x-email-table"), value).insert(QStringLiteral("\n"));
        const QString html = DeltaToEmailHtml::convert(document);
        // The table follows the first paragraph directly: the line feed after the embed gives no
        // paragraph of its own.
        QCOMPARE(html, QStringLiteral("<p style=\"margin:0 0 12px 0\">a</p>") + sent);
        QVERIFY(!html.contains(QLatin1String("<script")));
        QVERIFY(!html.contains(QLatin1String("onclick")));
        QVERIFY(!html.contains(QLatin1String("onerror")));
        QVERIFY(!html.contains(QLatin1String("evil.example")));
    }

    // Whatever comes in (pasted or received HTML, or a table embed a draft carries), the mail
    // that goes out holds only the elements and attributes the editor writes.
    void outgoingHtmlKeepsToTheAllowList_data()
    {
        QTest::addColumn<QString>("html");
        // Each row is markup the editor doesn't write. The expected result isn't spelled out; the
        // test states rules that have to hold for whatever comes out.
        QTest::newRow("applet") << "<p>a</p><applet code=\"x.class\"><param name=p value=v>fallback</applet><p>b</p>";
        QTest::newRow("frameset document") << "<frameset><frame src=\"javascript:alert(1)\"></frameset>";
        QTest::newRow("frameset after empty markup") << "<div><b></b></div><frameset><frame src=x></frameset>";
        QTest::newRow("unknown elements") << "<x-widget foo=bar>kept</x-widget><blink>b</blink><marquee>m</marquee>";
        QTest::newRow("odd attribute names in a table") << "<table><tr><td x html,<script>a</td></tr></table>";
        QTest::newRow("handlers and data attributes in a table")
            << "<table data-x=1 onmouseover=x() class=c><tr><td formaction=x xmlns:v=y><applet>z</applet>c</td></tr></table>";
        QTest::newRow("table with foreign content")
            << "<table><tr><td><svg><a xlink:href=\"javascript:x\">s</a></svg><math><mi>m</mi></math>t</td></tr></table>";
        QTest::newRow("forms and frames") << "<form action=x><input value=v><iframe src=y></iframe></form>text";
        QTest::newRow("link and image attributes")
            << "<a href=\"https://a.example/\" target=_blank ping=\"https://t.example/\" download>l</a>"
               "<img src=\"https://i.example/a.png\" loading=lazy usemap=#m onerror=x()>";
        // Covers both forms of conditional comment: the first hides its content in a comment,
        // while the second leaves its paragraph visible and is itself read as a comment by an HTML
        // parser.
        QTest::newRow("conditional comments")
            << "<table><tr><td>a</td></tr></table><!--[if mso]><p>mso</p><![endif]--><![if !mso]><p>b</p><![endif]>";
        // Adds a doctype, a processing instruction and a comment that isn't closed, all of which
        // would show up as "<!" or "<?" if they were copied out.
        QTest::newRow("comments everywhere")
            << "<!DOCTYPE html><!--0--><p>a<!--1--></p><table><!--2--><tr><td>c<!--3--></td></tr></table>"
               "<?xml version=\"1.0\"?><p>d</p><!-- unclosed";
    }
    void outgoingHtmlKeepsToTheAllowList()
    {
        QFETCH(QString, html);
        // Built once and shared by all rows. An element the converter or sanitizer starts to write
        // has to be added here as well.
        static const QSet<QString> elements{
            QStringLiteral("p"),     QStringLiteral("br"),  QStringLiteral("span"),  QStringLiteral("strong"),
            QStringLiteral("em"),    QStringLiteral("u"),   QStringLiteral("s"),     QStringLiteral("sub"),
            QStringLiteral("sup"),   QStringLiteral("code"), QStringLiteral("a"),    QStringLiteral("img"),
            QStringLiteral("ul"),    QStringLiteral("ol"),  QStringLiteral("li"),    QStringLiteral("blockquote"),
            QStringLiteral("pre"),   QStringLiteral("hr"),  QStringLiteral("h1"),    QStringLiteral("h2"),
            QStringLiteral("h3"),    QStringLiteral("h4"),  QStringLiteral("h5"),    QStringLiteral("h6"),
            QStringLiteral("table"), QStringLiteral("tbody"), QStringLiteral("thead"), QStringLiteral("tfoot"),
            QStringLiteral("tr"),    QStringLiteral("td"),  QStringLiteral("th"),    QStringLiteral("caption"),
            QStringLiteral("div")};
        static const QSet<QString> attributes{
            QStringLiteral("style"),   QStringLiteral("href"),    QStringLiteral("src"),         QStringLiteral("alt"),
            QStringLiteral("width"),   QStringLiteral("height"),  QStringLiteral("colspan"),     QStringLiteral("rowspan"),
            QStringLiteral("border"),  QStringLiteral("cellpadding"), QStringLiteral("cellspacing"), QStringLiteral("bgcolor"),
            QStringLiteral("valign"),  QStringLiteral("align"),   QStringLiteral("dir"),         QStringLiteral("title")};
        // Through the editor: imported, then written out.
        const QString viaEditor = DeltaToEmailHtml::convert(MailHtmlToDelta::convert(html));
        // As it is, carried by a table embed (a draft written elsewhere).
        Delta carried;
        carried.insert(QStringLiteral("x\n")).embed(QStringLiteral("x-email-table"), html).insert(QStringLiteral("\n"));
        const QString viaEmbed = DeltaToEmailHtml::convert(carried);
        // The safe subset itself is a fragment of kept markup.
        const QString subset = EmailHtmlSanitizer::toSafeSubset(html);
        for (const QString &out : {viaEditor, viaEmbed, subset}) {
            // Searched as text and not in the parsed tree, because a fragment parser drops these
            // tags and the check would pass without seeing them.
            QVERIFY2(!out.contains(QLatin1String("<html"), Qt::CaseInsensitive) && !out.contains(QLatin1String("<head"))
                         && !out.contains(QLatin1String("<body")),
                     qPrintable(out));
            // The output is parsed again, so the checks see the elements and attributes a reader's
            // parser would build, including any that odd quoting might create.
            const auto parsed = HtmlDocument::parseFragment(out);
            for (const HtmlNode *element : parsed->root()->descendantElements()) {
                // These two old presentation elements may remain in the sanitizer's own result,
                // but not in what the converter sends.
                const bool font = out == subset && (element->is(u"font") || element->is(u"center"));
                QVERIFY2(elements.contains(element->tagName()) || font,
                         qPrintable(element->tagName() + QStringLiteral(" in ") + out));
                for (const HtmlAttribute &attribute : element->attributes())
                    QVERIFY2(attributes.contains(attribute.name),
                             qPrintable(attribute.name + QStringLiteral(" on ") + element->tagName() + QStringLiteral(" in ") + out));
            }
            QVERIFY2(!out.contains(QLatin1String("javascript"), Qt::CaseInsensitive), qPrintable(out));
            // A literal "<" in text is written as an entity, so either of these strings could only
            // be real markup.
            QVERIFY2(!out.contains(QLatin1String("<!")) && !out.contains(QLatin1String("<?")), qPrintable(out));
            parsed->root()->forEachDescendant([&out](HtmlNode *node) {
                // The checking macros leave the function by a plain return, which doesn't fit a
                // lambda that returns a value; qFatal ends the run instead. Returning true goes on
                // with the walk.
                if (node->isComment())
                    qFatal("comment in outgoing HTML: %s", qPrintable(out));
                return true;
            });
        }
    }

    // The layout of what the editor imports and sends is bounded as the reading view bounds
    // its own (MailLayoutBounds); ordinary tables and spans are written as before.
    void safeSubsetBoundsLayout_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("safe");
        // The two helpers build the same nesting, first as a mail might write it and then as the
        // sanitizer does, with the tbody the parser adds.
        const auto nested = [](int levels, const QString &inner) {
            return QStringLiteral("<table><tr><td>").repeated(levels) + inner
                + QStringLiteral("</td></tr></table>").repeated(levels);
        };
        const auto written = [](int levels, const QString &inner) {
            return QStringLiteral("<table><tbody><tr><td>").repeated(levels) + inner
                + QStringLiteral("</td></tr></tbody></table>").repeated(levels);
        };
        QTest::newRow("eight levels stay tables") << nested(8, QStringLiteral("x")) << written(8, QStringLiteral("x"));
        // Ten levels go in and eight stay tables. The cells of levels nine and ten become one div
        // each, which gives the two divs around "x".
        QTest::newRow("the ninth level on are plain blocks")
            << nested(10, QStringLiteral("x")) << written(8, QStringLiteral("<div><div>x</div></div>"));
        // Below the limit the caption and each cell become blocks in reading order; the rows
        // themselves leave nothing.
        QTest::newRow("a deep table's rows, caption and cells as blocks")
            << nested(8, QStringLiteral("<table><caption>c</caption><tr><th>h</th><td>d</td></tr><tr><td>e</td></tr></table>"))
            << written(8, QStringLiteral("<div>c</div><div>h</div><div>d</div><div>e</div>"));
        // A colspan stops at 1000 and a rowspan at 65534, and the sign and blank around 99999
        // don't get it past the limit. A clamped value is written as a clean number, while " 7x"
        // is left exactly as it came.
        QTest::newRow("spans past HTML's limits clamped")
            << "<table><tr><td colspan=\"1001\" rowspan=\"+99999 \">a</td><th colspan=\" 7x\">b</th></tr></table>"
            << "<table><tbody><tr><td colspan=\"1000\" rowspan=\"65534\">a</td><th colspan=\" 7x\">b</th></tr></tbody></table>";
        // A value at the limit, a rowspan of 0 and one that isn't a number are all left as
        // written: the bounds change just what exceeds them.
        QTest::newRow("spans within them as written")
            << "<table><tr><td colspan=\"1000\" rowspan=\"0\">a</td><td rowspan=\"wide\">b</td></tr></table>"
            << "<table><tbody><tr><td colspan=\"1000\" rowspan=\"0\">a</td><td rowspan=\"wide\">b</td></tr></tbody></table>";
    }
    void safeSubsetBoundsLayout()
    {
        QFETCH(QString, html);
        QFETCH(QString, safe);
        QCOMPARE(EmailHtmlSanitizer::toSafeSubset(html), safe);
        // The bounded form has to be stable, or a table that was checked once would be changed by
        // the next check.
        QCOMPARE(EmailHtmlSanitizer::toSafeSubset(safe), safe);
    }

    // Pasted and quoted words reach the editor as they were written, however long: the editor
    // never writes characters of its own into what the person sends (a long link or key typed
    // as text must arrive whole).
    void importKeepsLongWords_data()
    {
        // The inserts are compared whole, so a break character put into a long word would show as
        // a different string.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("inserts");
        const QString w = QStringLiteral("w");
        QTest::newRow("one word") << "<p>" + w.repeated(700) + "</p>" << QStringList{w.repeated(700) + "\n"};
        // The word is 330 characters in all but changes format after 300, so a length count that
        // ran across the bold tag would be caught as well.
        QTest::newRow("through bold") << "<p>" + w.repeated(300) + "<b>" + w.repeated(30) + "</b></p>"
                                      << QStringList{w.repeated(300), w.repeated(30), "\n"};
        // Past the depth limit the text takes the plain-lines path, which has to leave long words
        // alone too.
        QTest::newRow("plain lines of a too deep body")
            << QString(QStringLiteral("<div>").repeated(1001) + w.repeated(321)) << QStringList{w.repeated(321) + "\n"};
    }
    void importKeepsLongWords()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, inserts);
        QStringList actual;
        // Loading merges neighbouring text of equal format, so the list has one entry for each run
        // of formatting.
        const Delta imported = document(MailHtmlToDelta::convert(html));
        for (const DeltaOp &op : imported.ops())
            actual.append(op.insertText());
        QCOMPARE(actual, inserts);
    }

    // The safe subset reads back as itself, whatever the unwrapped elements leave behind:
    // the outgoing check of table embeds relies on it.
    void safeSubsetIsAFixedPoint_data()
    {
        // Dropping an element but keeping its content can leave an order that HTML parsers
        // rearrange when they read it again. The rows build such cases, mostly with marquee or
        // section, which are unwrapped.
        QTest::addColumn<QString>("html");
        // A marquee lets a link stand inside another link. Without it a parser closes the first
        // link where the second begins, so writing the two nested would not read back the same.
        QTest::newRow("links inside a marquee inside a link")
            << "<a href=\"https://a.example/\">1<marquee><a href=\"https://b.example/\">2</a></marquee>3</a>";
        // Same pattern with a paragraph: once the marquee is gone, the inner start tag would end
        // the outer paragraph and leave "c" outside.
        QTest::newRow("paragraph inside a marquee inside a paragraph") << "<p>a<marquee><p>b</p></marquee>c</p>";
        QTest::newRow("heading inside a section inside a heading") << "<h1>a<section><h2>b</h2></section></h1>";
        QTest::newRow("list item inside a section inside a list item")
            << "<ul><li>a<section><li>b</li></section></li></ul>";
        QTest::newRow("list item inside a marquee") << "<ol><li>a<marquee><li>b</marquee></li></ol>";
        QTest::newRow("table in a marquee in a paragraph") << "<p>a<marquee><table><tr><td>t</td></tr></table></marquee>";
        // A table cell also allows a link within a link, and here the table stays, so unwrapping
        // isn't what causes the case.
        QTest::newRow("link in a cell of a table in a link")
            << "<a href=\"https://a.example/\"><table><tr><td><a href=\"https://b.example/\">x</a></td></tr></table></a>";
        QTest::newRow("formatting across an unwrapped block") << "<b>a<article><i>b<p>c</b>d</i></article>e";
        QTest::newRow("nobr and font misnested") << "<nobr>a<nobr>b<font>c</nobr>d</font>";
        // A parser drops the first line feed right after the pre tag. Writing the remaining ones
        // without care would lose one more on each pass.
        QTest::newRow("pre starting with line feeds") << "<pre>\n\n\nx</pre>";
        // Text that stands directly in a table is moved in front of it by the parser, so the
        // written form has to have it there already.
        QTest::newRow("text in a table, fostered") << "<table>a<tr>b<td>c</td></tr>d</table>";
        // Forty links with a marquee in each, none of them closed, so rearranging would have to
        // settle over many levels in one pass.
        QTest::newRow("deep marquee nesting")
            << QString("<a href=\"#1\">x<marquee>").repeated(40) + QStringLiteral("y");
        QTest::newRow("comments and doctype") << "<!DOCTYPE x><p>a<!--b--></p>";
    }
    void safeSubsetIsAFixedPoint()
    {
        QFETCH(QString, html);
        const QString once = EmailHtmlSanitizer::toSafeSubset(html);
        // An empty result would read back as itself too, so the row must first prove that content
        // was kept.
        QVERIFY(!once.isEmpty());
        QCOMPARE(EmailHtmlSanitizer::toSafeSubset(once), once);
    }

    // Reply and forward bodies.
    void replyHeader_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("timed");
        QTest::addColumn<QString>("header");
        const QDateTime time(QDate(2024, 10, 1), QTime(9, 30));
        const QString local = QStringLiteral("2024-10-01 09:30");
        // The header becomes document text and not markup, so "<" and "&" in a name are expected
        // as they are, neither escaped nor read as a tag.
        QTest::newRow("name with markup characters") << "A<B & C" << true << local + " A<B & C <a@x.y> wrote:";
        QTest::newRow("no name") << "" << true << local + " <a@x.y> wrote:";
        // Without a time the header still starts with the blank that would follow it, as the other
        // quoting tests expect too.
        QTest::newRow("no time") << "N" << false << " N <a@x.y> wrote:";
    }
    void replyHeader()
    {
        QFETCH(QString, name);
        QFETCH(bool, timed);
        QFETCH(QString, header);
        MailRow mail;
        mail.name = name;
        mail.sendEmail = QStringLiteral("a@x.y");
        // The mail holds its time in UTC and the header shows it in local time. Building it from
        // local values and converting makes the expected text right in any time zone.
        if (timed)
            mail.createTime = QDateTime(QDate(2024, 10, 1), QTime(9, 30)).toUTC();
        mail.content = QStringLiteral("<p>body</p>");
        const QStringList bodyLines = lines(DocumentCodec::decode(ComposeHtml::replyQuote(mail, {}, QStringLiteral("wrote:"))));
        // The fixed layout of a reply: an empty line for the person to write in, the divider, the
        // header and then the quoted body.
        QCOMPARE(bodyLines, (QStringList{QString(), QStringLiteral("---"), header, QStringLiteral("body")}));
    }

    // The quoted mail's graphemes are bounded as the reading view bounds them, its header's
    // name and address as one line.
    void quoteBoundsGraphemes_data()
    {
        QTest::addColumn<bool>("html");
        QTest::newRow("text") << false;
        QTest::newRow("html") << true;
    }
    void quoteBoundsGraphemes()
    {
        QFETCH(bool, html);
        // One letter followed by 300000 combining marks: to a reader a single character, but very
        // costly to lay out.
        const QString grapheme = QStringLiteral("a") + QString(300000, QChar(0x0301));
        MailRow mail;
        // The name gets the same treatment with another mark, because it enters the reply through
        // the header and not through the body.
        mail.name = QStringLiteral("N") + QString(5000, QChar(0x0323));
        mail.sendEmail = QStringLiteral("a@x.y");
        // The body comes from the HTML content or from the text field, and the bound has to hold
        // on both ways.
        if (html)
            mail.content = QStringLiteral("<p>") + grapheme + QStringLiteral("</p>");
        else
            mail.text = grapheme;
        const QStringList quoted = lines(DocumentCodec::decode(ComposeHtml::replyQuote(mail, {}, QStringLiteral("wrote:"))));
        // Checked before the lines are read by index. Four lines also show that the name and
        // address stayed on one line.
        QCOMPARE(quoted.size(), 4);
        // Eight marks remain of 5000 on the name's letter, and in the next check eight of 300000
        // in the body.
        QCOMPARE(quoted.at(2), QStringLiteral(" N") + QString(8, QChar(0x0323)) + QStringLiteral(" <a@x.y> wrote:"));
        QCOMPARE(quoted.at(3), QStringLiteral("a") + QString(8, QChar(0x0301)));
    }

    void quoting()
    {
        MailRow mail;
        mail.sendEmail = QStringLiteral("a@x.y");
        mail.text = QStringLiteral(" l1\nl2 {{domain}} ");
        // Content of blanks counts as no content, so the text field is quoted instead, trimmed and
        // wrapped in a pre that keeps its line feeds. The {{domain}} in plain text isn't replaced.
        mail.content = QStringLiteral("  ");
        QCOMPARE(ComposeHtml::originalBody(mail, QStringLiteral("https://s.example")),
                 QStringLiteral("<pre style=\"font-family: inherit; word-break: break-word; white-space: pre-wrap; margin: 0\">"
                                "l1\nl2 {{domain}}</pre>"));
        const Delta reply = DocumentCodec::decode(ComposeHtml::replyQuote(mail, {}, QStringLiteral("写道：")));
        QCOMPARE(lines(reply), (QStringList{QString(), "---", " <a@x.y> 写道：", "l1", "l2 {{domain}}"}));
        // Every line from the divider down is quoted; the quoted mail's lines are quote lines.
        const QList<DeltaOp> &o = reply.ops();
        QVERIFY(!o.first().attributes().isTrue(u"mail-quote"));
        // The list ends with "l1", its line feed, "l2 {{domain}}" and its line feed, so size − 3
        // is the end of "l1" and the last one the end of "l2".
        QCOMPARE(o.at(o.size() - 3).attributes(), (DeltaAttributes{{"blockquote", true}, {"mail-quote", true}}));
        QCOMPARE(o.last().attributes(), (DeltaAttributes{{"blockquote", true}, {"mail-quote", true}}));

        // userEnd gives the position where the person's own text stops. Nothing has been typed
        // yet, and the line feed of the empty first line isn't counted, so it is 0.
        QCOMPARE(ComposeQuote::userEnd(reply), 0);
        QVERIFY(ComposeQuote::userDelta(reply).isEmpty());
        QCOMPARE(ComposeQuote::plainText(reply), QString());
        Delta typed = reply;
        // Typing at the top is imitated by putting text in front of the first operation. The five
        // letters of "hello" then give an end of 5, and the format comes along in userDelta but
        // not in plainText.
        typed.ops().prepend(DeltaOp::text(QStringLiteral("hello"), {{"bold", true}}));
        QCOMPARE(ComposeQuote::userEnd(typed), 5);
        QCOMPARE(ComposeQuote::userDelta(typed), Delta({DeltaOp::text(QStringLiteral("hello"), {{"bold", true}})}));
        QCOMPARE(ComposeQuote::plainText(typed), QStringLiteral("hello"));

        mail.content = QStringLiteral("<p>see <img src=\"{{domain}}a.png\"></p>");
        QVERIFY(ComposeHtml::originalBody(mail, QStringLiteral("https://s.example")).contains(QLatin1String("https://s.example/a.png")));
        const Delta withImage = DocumentCodec::decode(ComposeHtml::forwardBody(mail, QStringLiteral("https://s.example")));
        // An embed counts only when it stands before the given end, so what the quoted mail
        // contains isn't taken for something the person added.
        QVERIFY(!ComposeQuote::hasEmbed(withImage, ComposeQuote::userEnd(withImage)));
        Delta userImage = withImage;
        // The same document with an image at the very top: it now lies before userEnd, which moves
        // to include it.
        userImage.ops().prepend(DeltaOp::embed(QStringLiteral("image"), QStringLiteral("cid:x")));
        QVERIFY(ComposeQuote::hasEmbed(userImage, ComposeQuote::userEnd(userImage)));

        MailRow bodiless;
        bodiless.sendEmail = QStringLiteral("a@x.y");
        // With neither content nor text there is nothing to quote: just the empty line and the
        // divider are left.
        QCOMPARE(lines(DocumentCodec::decode(ComposeHtml::forwardBody(bodiless, {}))), (QStringList{QString(), "---"}));

        Delta unmarked;
        unmarked.insert(QStringLiteral("abc\n"));
        // Without a divider there is no quoted part, so the document comes back unchanged and all
        // of it is the person's: "abc" ends at 3, before the final line feed.
        QCOMPARE(ComposeQuote::markQuoted(unmarked), unmarked);
        QCOMPARE(ComposeQuote::userEnd(unmarked), 3);
        QCOMPARE(ComposeQuote::userEnd(Delta()), 0);
    }

    // Hostile input through every reader: never a crash, always a document ending in "\n".
    void badInput_data()
    {
        QTest::addColumn<QString>("input");
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator random(20);
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        QTest::newRow("5000 levels") << QString(QStringLiteral("<div><blockquote>").repeated(2500) + QStringLiteral("x"));
        QTest::newRow("5000 levels, closed wrongly") << QString(QStringLiteral("<div></x>").repeated(5000));
        // Latin-1 maps each byte to one character, so markup characters turn up at random. The
        // next row reads part of the same bytes as UTF-8, where invalid sequences become
        // replacement characters.
        QTest::newRow("1 MB of random bytes") << QString::fromLatin1(bytes);
        QTest::newRow("random bytes as UTF-8") << QString::fromUtf8(bytes.left(200000));
        QTest::newRow("unterminated tags") << "<p><b>a<table><tr><td>x<blockquote><pre>y\n<ul><li>z<a href=\"";
        QTest::newRow("unterminated comment") << "<p>a<!-- <table><tr><td>x</td></tr></table>";
        // A lone surrogate, a number far beyond Unicode, references without a semicolon, a zero
        // character and a bare ampersand at the end.
        QTest::newRow("entities") << "&#xD800;&#99999999999;&amp&lt;<p>&#0;&nbsp</p>&";
        QTest::newRow("quote of 100 levels") << QString(QStringLiteral("<blockquote>a<br>").repeated(100));
        // Private-use characters around a huge number: text that could be mistaken for a numbered
        // marker with an index out of range.
        QTest::newRow("placeholders") << QStringLiteral("\uE000999999999999\uE000\uE002<code>\uE002</code>");
        // One insert with two embed types in a list that isn't closed, so it fails as JSON and as
        // an operation list.
        QTest::newRow("JSON garbage") << "[{\"insert\":{\"image\":\"x\",\"video\":1}},{\"insert\":\"\\n\"}";
    }
    void badInput()
    {
        QFETCH(QString, input);
        QVERIFY(DocumentCodec::decode(input).plainText().endsWith(u'\n'));
        const Delta imported = MailHtmlToDelta::convert(input);
        QVERIFY(imported.plainText().endsWith(u'\n'));
        // The importer's output has to be acceptable to the loader as it is, since that is the
        // form a draft is read back in.
        QVERIFY(Delta::load(imported.ops()));
        // The result is of no interest here, as either answer may be right; the call only has to
        // return.
        TableHtmlCodec::decode(input);
        Delta document;
        // The attributes get a short piece of the input, while the text and both embeds get all of
        // it.
        const QString head = input.left(2000);
        // Puts the input wherever a document can hold a string: text, link, colour, table and
        // image, with each one checked by its own rule on the way out.
        document.insert(input, {{"link", head}, {"color", head}})
            .insert(QStringLiteral("\n"), {{"header", 1}})
            .embed(QStringLiteral("x-email-table"), input)
            .embed(QStringLiteral("image"), input)
            .insert(QStringLiteral("\n"));
        const QString html = DeltaToEmailHtml::convert(document);
        QVERIFY(!html.isEmpty());
        // The converter's output goes back through the importer, so even this document has to come
        // out as HTML that can be read in again.
        QVERIFY(MailHtmlToDelta::convert(html).plainText().endsWith(u'\n'));
    }
};

// The test class is declared in a source file and uses Q_OBJECT, so the moc output has to be
// included at the end of this same file, after the class.
LETTRA_TEST_GUILESS_MAIN(tst_compose_html, TestComposeHtml)
#include "tst_compose_html.moc"
