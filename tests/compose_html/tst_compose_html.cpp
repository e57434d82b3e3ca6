// The editor document and its conversions: stored text, outgoing mail HTML, table HTML, the
// address rules and the plain-text form of outgoing HTML.
#include "features/compose/compose_text.h"
#include "features/compose/editor/delta.h"
#include "features/compose/html/delta_to_email_html.h"
#include "features/compose/html/document_codec.h"
#include "features/compose/table/table_html_codec.h"
#include "features/compose/table/table_model.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// Any operation list written as JSON, without the document loader's checks (converters take
// lists that are not documents too).
Delta ops(const char *json)
{
    QList<DeltaOp> out;
    for (const auto &item : parseJson(QByteArray(json)).toArray()) {
        const QJsonObject object = item.toObject();
        DeltaAttributes attributes;
        const QJsonObject map = object.value(QLatin1String("attributes")).toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            attributes.insert(it.key(), it.value());
        const QJsonValue insert = object.value(QLatin1String("insert"));
        if (insert.isObject())
            out.append(DeltaOp::embed(insert.toObject().begin().key(), insert.toObject().begin().value(), attributes));
        else
            out.append(DeltaOp::text(insert.toString(), attributes));
    }
    return Delta(out);
}

QStringList lines(const Delta &document)
{
    QString text = document.plainText();
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

const char *kP = "<p style=\"margin:0 0 12px 0\">";
const char *kUl = "<ul style=\"margin:0 0 12px 0;padding-left:24px\">";
const char *kOl = "<ol style=\"margin:0 0 12px 0;padding-left:24px\">";
const char *kNestedUl = "<ul style=\"margin:0;padding-left:24px\">";
const char *kQuote = "<blockquote style=\"margin:0 0 12px 0;border-left:2px solid #CCCCCC;padding-left:12px\">";
const char *kPre = "<pre style=\"margin:0 0 12px 0;white-space:pre-wrap;font-family:monospace\">";
const char *kHr = "<hr style=\"margin:0 0 12px 0;border:none;border-top:1px solid #DDDDDD\">";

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

class TestComposeHtml : public QObject {
    Q_OBJECT

private slots:
    // Stored text, read back: the cases of the document format.
    void decode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QString() << QStringList{QString()};
        QTest::newRow("blanks, tab, line feed") << QStringLiteral(" \t\n") << QStringList{QString()};
        QTest::newRow("CR LF runs") << QStringLiteral("a\r\n\r\n\r\nb") << QStringList{"a", "b"};
        QTest::newRow("paragraph trimming") << QStringLiteral("  a  \n  b  \n\n c") << QStringList{"a  ", "  b", "c"};
        QTest::newRow("JSON of numbers") << QStringLiteral("[1,2]") << QStringList{"[1,2]"};
        QTest::newRow("last insert without line feed")
            << QStringLiteral("[{\"insert\":\"hi\"}]") << QStringList{"[{\"insert\":\"hi\"}]"};
        QTest::newRow("malformed JSON") << QStringLiteral("[{\"insert\":\"x\n") << QStringList{"[{\"insert\":\"x"};
        QTest::newRow("a retain is refused")
            << QStringLiteral("[{\"retain\":1,\"insert\":\"a\\n\"}]") << QStringList{"[{\"retain\":1,\"insert\":\"a\\n\"}]"};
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
        QVERIFY(document.plainText().endsWith(QLatin1Char('\n')));
        QCOMPARE(lines(document), expected);
    }

    void encodeIsCompactAndOrdered()
    {
        Delta heading;
        heading.insert(QStringLiteral("ab"))
            .insert(QStringLiteral("c"), {{"bold", true}})
            .insert(QStringLiteral("\n"), {{"header", 2}});
        const QString stored = DocumentCodec::encode(heading);
        QCOMPARE(stored, QStringLiteral("[{\"insert\":\"ab\"},{\"insert\":\"c\",\"attributes\":{\"bold\":true}},"
                                        "{\"insert\":\"\\n\",\"attributes\":{\"header\":2}}]"));
        QCOMPARE(DocumentCodec::decode(stored), heading);

        Delta rich;
        rich.insert(QStringLiteral("x"), {{"link", "https://e.example"}, {"color", "#1a73e8"}})
            .insert(QStringLiteral("\n"), {{"list", "ordered"}, {"indent", 2}})
            .embed(QStringLiteral("image"), QStringLiteral("cid:a"))
            .insert(QStringLiteral("\n\n"));
        QCOMPARE(DocumentCodec::decode(DocumentCodec::encode(rich)), rich);
        QCOMPARE(DocumentCodec::encode(DocumentCodec::empty()), QStringLiteral("[{\"insert\":\"\\n\"}]"));
    }

    void loaderMergesEqualNeighbours()
    {
        const Delta document = DocumentCodec::decode(QStringLiteral(
            "[{\"insert\":\"a\",\"attributes\":{\"bold\":true,\"italic\":true}},"
            "{\"insert\":\"b\",\"attributes\":{\"italic\":true,\"bold\":true}},{\"insert\":\"\"},{\"insert\":\"\\n\"}]"));
        QCOMPARE(document, ops("[{\"insert\":\"ab\",\"attributes\":{\"bold\":true,\"italic\":true}},{\"insert\":\"\\n\"}]"));
    }

    void isEmptyDelta_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty text") << QString() << true;
        QTest::newRow("empty document") << DocumentCodec::encode(DocumentCodec::empty()) << true;
        QTest::newRow("blank lines") << QStringLiteral("[{\"insert\":\" \\n\\t\\n\"},{\"insert\":\"\\n\"}]") << true;
        QTest::newRow("image") << QStringLiteral("[{\"insert\":{\"image\":\"cid:x\"}},{\"insert\":\"\\n\"}]") << false;
        QTest::newRow("table") << QStringLiteral("[{\"insert\":{\"x-email-table\":\"<table></table>\"}},{\"insert\":\"\\n\"}]")
                               << false;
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
        QTest::addColumn<QString>("operations");
        QTest::addColumn<QString>("html");
        QTest::newRow("empty list") << "[]" << "";
        QTest::newRow("empty document") << "[{\"insert\":\"\\n\"}]" << "{p}<br></p>";
        QTest::newRow("heading, centre, indent 2")
            << "[{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":1,\"align\":\"center\",\"indent\":2}}]"
            << "<h1 style=\"margin:0 0 12px 0;padding-left:32px;font-size:22px;font-weight:700;text-align:center\">T</h1>";
        QTest::newRow("indent 9 caps at 80 px")
            << "[{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":1,\"align\":\"center\",\"indent\":9}}]"
            << "<h1 style=\"margin:0 0 12px 0;padding-left:80px;font-size:22px;font-weight:700;text-align:center\">T</h1>";
        QTest::newRow("heading 4 is a bold paragraph")
            << "[{\"insert\":\"T\"},{\"insert\":\"\\n\",\"attributes\":{\"header\":4}}]"
            << "<p style=\"margin:0 0 12px 0;font-weight:700\">T</p>";
        QTest::newRow("nested bullets")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":1}}]"
            << "{ul}<li>a{nul}<li>b</li></ul></li></ul>";
        QTest::newRow("bullet then ordered")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"ordered\"}}]"
            << "{ul}<li>a</li></ul>{ol}<li>b</li></ol>";
        QTest::newRow("indent 3 after a paragraph opens one level")
            << "[{\"insert\":\"p\\nx\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\",\"indent\":3}}]"
            << "{p}p</p>{ul}<li>x</li></ul>";
        QTest::newRow("divider") << "[{\"insert\":\"---\\n\"}]" << "{hr}";
        QTest::newRow("bold dashes are text")
            << "[{\"insert\":\"---\",\"attributes\":{\"bold\":true}},{\"insert\":\"\\n\"}]" << "{p}<strong>---</strong></p>";
        QTest::newRow("quoted dashes are text")
            << "[{\"insert\":\"---\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}}]" << "{quote}---</blockquote>";
        QTest::newRow("code dashes are text")
            << "[{\"insert\":\"---\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}}]" << "{pre}---</pre>";
        QTest::newRow("two quoted lines, then code")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"b\"},{\"insert\":\"\\n\",\"attributes\":{\"blockquote\":true}},"
               "{\"insert\":\"c\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}},"
               "{\"insert\":\"d\"},{\"insert\":\"\\n\",\"attributes\":{\"code-block\":true}}]"
            << "{quote}a<br>b</blockquote>{pre}c\nd</pre>";
        QTest::newRow("javascript link in capitals")
            << "[{\"insert\":\"x\",\"attributes\":{\"link\":\"JAVASCRIPT:alert(1)\"}},{\"insert\":\"\\n\"}]" << "{p}x</p>";
        QTest::newRow("javascript link with a blank")
            << "[{\"insert\":\"x\",\"attributes\":{\"link\":\" java script:x\"}},{\"insert\":\"\\n\"}]" << "{p}x</p>";
        QTest::newRow("bold italic link")
            << "[{\"insert\":\"t\",\"attributes\":{\"bold\":true,\"italic\":true,\"link\":\"https://e.example/?a=1&b=\\\"\"}},"
               "{\"insert\":\"\\n\"}]"
            << "{p}<a href=\"https://e.example/?a=1&amp;b=&quot;\" style=\"color:#1A73E8;text-decoration:underline\">"
               "<strong><em>t</em></strong></a></p>";
        QTest::newRow("three-digit colour")
            << "[{\"insert\":\"x\",\"attributes\":{\"color\":\"#fff\",\"background\":\"red\"}},{\"insert\":\"\\n\"}]"
            << "{p}x</p>";
        QTest::newRow("valid colours and size")
            << "[{\"insert\":\"x\",\"attributes\":{\"color\":\"#1A73E8\",\"background\":\"#ffee00\",\"size\":\"19\","
               "\"code\":true,\"strike\":true,\"underline\":true,\"script\":\"sub\"}},{\"insert\":\"\\n\"}]"
            << "<div style=\"background:#ffffff\">{p}<sub><u><s><span style=\"font-size:19px\">"
               "<span style=\"background-color:#ffee00\"><span style=\"color:#1a73e8\"><code>x</code></span></span>"
               "</span></s></u></sub></p></div>";
        QTest::newRow("escaping") << "[{\"insert\":\"&<>\\\"'\\n\"}]" << "{p}&amp;&lt;&gt;&quot;&#39;</p>";
        QTest::newRow("image inside its aligned line")
            << "[{\"insert\":{\"image\":\"data:image/png;base64,AAAA\"}},{\"insert\":\"\\n\",\"attributes\":{\"align\":\"right\"}}]"
            << "<p style=\"margin:0 0 12px 0;text-align:right\"><img src=\"data:image/png;base64,AAAA\" alt=\"\" "
               "style=\"max-width:100%;height:auto\"></p>";
        QTest::newRow("table between paragraphs, table closes a list")
            << "[{\"insert\":\"a\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},"
               "{\"insert\":{\"x-email-table\":\"<table style=\\\"border-collapse:collapse;width:100%\\\"></table>\"}},"
               "{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}},{\"insert\":\"b\\n\"}]"
            << "{ul}<li>a</li></ul><table style=\"border-collapse:collapse;width:100%\"></table>{p}b</p>";
        QTest::newRow("mail-quote and direction have no form")
            << "[{\"insert\":\"q\"},{\"insert\":\"\\n\",\"attributes\":{\"mail-quote\":true,\"direction\":\"rtl\"}}]"
            << "{p}q</p>";
        QTest::newRow("unknown embed and wrong kinds")
            << "[{\"insert\":{\"video\":\"https://v.example\"}},{\"insert\":\"a\",\"attributes\":{\"bold\":\"yes\"}},"
               "{\"insert\":\"\\n\",\"attributes\":{\"header\":\"1\"}}]"
            << "{p}a</p>";
    }
    void toEmailHtml()
    {
        QFETCH(QString, operations);
        QFETCH(QString, html);
        QCOMPARE(DeltaToEmailHtml::convert(ops(operations.toUtf8().constData())), fill(html));
    }

    void imageSources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("sent");
        QTest::newRow("png data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("bmp data") << "data:image/bmp;base64,AAAA" << true;
        QTest::newRow("jpeg data, upper case") << "DATA:image/JPEG;base64,AAAA" << true;
        QTest::newRow("https") << "https://e.example/a.png" << true;
        QTest::newRow("http") << "http://e.example/a.png" << true;
        QTest::newRow("cid") << "cid:part1" << true;
        QTest::newRow("javascript") << "javascript:x" << false;
        QTest::newRow("svg data") << "data:image/svg+xml;base64,PHN2Zz4=" << false;
        QTest::newRow("png data without base64") << "data:image/png,AAAA" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "a.png" << false;
    }
    void imageSources()
    {
        QFETCH(QString, source);
        QFETCH(bool, sent);
        Delta document;
        document.embed(QStringLiteral("image"), source).insert(QStringLiteral("\n"));
        QCOMPARE(DeltaToEmailHtml::convert(document).contains(QLatin1String("<img")), sent);
    }

    // Table HTML written by the codec.
    void tableEncode()
    {
        const MailTableModel model({{QStringLiteral("Item"), QStringLiteral("A&B")}}, QList<int>{120, 80}, true);
        QCOMPARE(TableHtmlCodec::encode(model),
                 QStringLiteral("<table style=\"border-collapse:collapse;width:100%\"><tr>"
                                "<th style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:120px;font-weight:700\">Item</th>"
                                "<th style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:80px;font-weight:700\">A&amp;B</th>"
                                "</tr></table>"));
        QCOMPARE(TableHtmlCodec::encode(MailTableModel({})),
                 QStringLiteral("<table style=\"border-collapse:collapse;width:100%\"></table>"));
        const MailTableModel lines({{QStringLiteral("a\nb")}});
        QCOMPARE(TableHtmlCodec::encode(lines),
                 QStringLiteral("<table style=\"border-collapse:collapse;width:100%\"><tr>"
                                "<td style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:120px\">a<br>b</td>"
                                "</tr></table>"));
    }

    void tableModelEdits()
    {
        const MailTableModel ragged({{QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("c")}}, QList<int>{0, 90});
        QCOMPARE(ragged.cells(), (QList<QStringList>{{"a", ""}, {"b", "c"}}));
        QCOMPARE(ragged.widths(), (QList<int>{120, 90}));
        QCOMPARE(MailTableModel({{QStringLiteral("a"), QStringLiteral("b")}}).widths(), (QList<int>{120, 120}));
        QCOMPARE(MailTableModel({{QStringLiteral("a")}}, QList<int>{5, 6, 7}).widths(), QList<int>{5});

        QCOMPARE(ragged.cellAt(1, 1), QStringLiteral("c"));
        QCOMPARE(ragged.cellAt(-1, 0), QString());
        QCOMPARE(ragged.cellAt(0, 2), QString());
        QCOMPARE(ragged.withCell(0, 1, QStringLiteral("x")).cellAt(0, 1), QStringLiteral("x"));
        QCOMPARE(ragged.withCell(2, 0, QStringLiteral("x")), ragged);
        QCOMPARE(ragged.cellAt(0, 1), QString()); // the original stays as it was

        const MailTableModel oneRow({{QStringLiteral("a"), QStringLiteral("b")}});
        QCOMPARE(oneRow.removeRow(0), oneRow);
        QCOMPARE(MailTableModel({{QStringLiteral("a")}, {QStringLiteral("b")}}).removeColumn(0).columnCount(), 1);
        QCOMPARE(ragged.removeRow(5), ragged);
        QCOMPARE(ragged.removeRow(0).cells(), (QList<QStringList>{{"b", "c"}}));
        QCOMPARE(ragged.insertRow(-5).cells(), (QList<QStringList>{{"", ""}, {"a", ""}, {"b", "c"}}));
        QCOMPARE(ragged.insertRow(99).rowCount(), 3);
        const MailTableModel wider = ragged.insertColumn(99);
        QCOMPARE(wider.cells(), (QList<QStringList>{{"a", "", ""}, {"b", "c", ""}}));
        QCOMPARE(wider.widths(), (QList<int>{120, 90, 120}));
        QCOMPARE(ragged.removeColumn(0).widths(), QList<int>{90});
        QCOMPARE(ragged.removeColumn(-1), ragged);
        QCOMPARE(ragged.copyWith(std::nullopt, true).hasHeaderRow(), true);
        QCOMPARE(ragged.copyWith(std::nullopt, std::nullopt, QList<int>{7}).widths(), (QList<int>{7, 120}));
    }

    // Address text rules.
    void looksLikeEmail_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("looks");
        QTest::newRow("no dot after the at sign") << "a@b" << false;
        QTest::newRow("at sign first") << "@a.b" << false;
        QTest::newRow("at sign last") << "a@" << false;
        QTest::newRow("blank in the domain") << "a@b c.d" << false;
        QTest::newRow("no at sign") << "ab.c" << false;
        QTest::newRow("second at sign") << "a@b.c@d" << true;
        QTest::newRow("plain") << "a@b.c" << true;
    }
    void looksLikeEmail()
    {
        QFETCH(QString, text);
        QFETCH(bool, looks);
        QCOMPARE(::looksLikeEmail(text), looks);
    }

    void addressLists()
    {
        QCOMPARE(splitAddresses(QStringLiteral(" a@x.y, b@x.y;c@x.y，d@x.y、e@x.y\tf@x.y\n")),
                 (QStringList{"a@x.y", "b@x.y", "c@x.y", "d@x.y", "e@x.y", "f@x.y"}));
        QCOMPARE(splitAddresses(QStringLiteral("a@x.y；b@x.y")), QStringList{QStringLiteral("a@x.y；b@x.y")});
        QCOMPARE(splitAddresses(QStringLiteral(" ,; ")), QStringList());

        QCOMPARE(encodeRecipientAddresses({}), QString());
        const QStringList addresses{QStringLiteral("a@x.y"), QStringLiteral("\"Zoë\" <b@x.y>")};
        QCOMPARE(encodeRecipientAddresses(addresses), QStringLiteral("[\"a@x.y\",\"\\\"Zoë\\\" <b@x.y>\"]"));
        QCOMPARE(decodeRecipientAddresses(encodeRecipientAddresses(addresses)), addresses);
        QCOMPARE(decodeRecipientAddresses(QString()), QStringList());
        QCOMPARE(decodeRecipientAddresses(QStringLiteral("a@x.y")), QStringList());
        QCOMPARE(decodeRecipientAddresses(QStringLiteral("{}")), QStringList());
        QCOMPARE(decodeRecipientAddresses(QStringLiteral("[\" a@x.y \",\"\",12,null]")),
                 (QStringList{"a@x.y", "12", "null"}));
    }

    void plainTextFromHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("two paragraphs") << "<p style=\"x\">a</p><p>b</p>" << "a\nb";
        QTest::newRow("five breaks make one blank line") << "a<br><br/><BR /><br><br>b" << "a\n\nb";
        QTest::newRow("escaped entity name stays literal") << "<p>&amp;nbsp; &lt;b&gt; &quot;&#39;&nbsp;</p>" << "&nbsp; <b> \"'";
        QTest::newRow("list items and quote") << "<ul><li>a</li><li>b</li></ul><blockquote>q</blockquote>" << "a\nb\nq";
    }
    void plainTextFromHtml()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(PlainText::fromHtml(html), text);
    }
};

QTEST_GUILESS_MAIN(TestComposeHtml)
#include "tst_compose_html.moc"
