// What the attachment viewers decide without a screen: preview eligibility, size texts and
// icons, the viewers' file checks, and the readers of text, CSV and Markdown.
#include "core/model/mail_attachment.h"
#include "features/attachment/attachment_format.h"
#include "features/attachment/attachment_preview.h"
#include "features/attachment/codecs/csv.h"
#include "features/attachment/codecs/markdown_doc.h"
#include "features/attachment/codecs/text_codec.h"
#include "features/attachment/viewers/viewer_file.h"
#include "support/lettra_test_main.h"
#include "support/metatypes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Without a type the attachment has to be judged by its name alone. The size is what the mail
// reported, and no file needs to exist.
MailAttachment attachmentOf(const QString &name, qint64 size, std::optional<QString> mime = std::nullopt)
{
    MailAttachment attachment;
    attachment.attId = 1;
    attachment.filename = name;
    attachment.size = size;
    attachment.mimeType = std::move(mime);
    return attachment;
}

// Returns void because QVERIFY leaves with a plain return. That ends just this helper: after a
// failed open the calling test goes on, with the failure recorded. The file is closed when the
// function ends, so its bytes are on disk before the caller reads it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

// The tests share no members, so their order does not matter. Most of them feed a table of inputs
// to a plain function and compare the answer; the file checks make their own temporary directory.
class TestViewerCodecs : public QObject {
    Q_OBJECT
private slots:
    // The table of kinds and the 20 MiB line.
    void canPreview_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<bool>("expected");
        // A typed empty value: a bare std::nullopt would not match the column's type, which Qt
        // Test checks when a row is filled.
        const std::optional<QString> none;
        // 20 * 1024 * 1024 = 20,971,520, and the limit itself is still allowed.
        QTest::newRow("exactly 20 MiB") << "a.pdf" << qint64(20971520) << none << true;
        QTest::newRow("one byte more") << "a.pdf" << qint64(20971521) << none << false;
        // A size of 0 stands for "not reported" here, so it must not block the preview; the real
        // size is checked later on the local file.
        QTest::newRow("unreported size") << "a.png" << qint64(0) << none << true;
        QTest::newRow("video") << "clip.mp4" << qint64(10) << std::optional<QString>("video/mp4") << false;
        QTest::newRow("archive") << "a.zip" << qint64(10) << std::optional<QString>("application/zip") << false;
        QTest::newRow("unknown") << "a.bin" << qint64(10) << none << false;
        QTest::newRow("text") << "notes.txt" << qint64(10) << none << true;
        QTest::newRow("markdown") << "README.md" << qint64(10) << none << true;
        QTest::newRow("mail file") << "fwd.eml" << qint64(10) << none << true;
        QTest::newRow("audio") << "a.mp3" << qint64(10) << std::optional<QString>("audio/mpeg") << true;
        QTest::newRow("csv") << "t.csv" << qint64(10) << none << true;
        QTest::newRow("word") << "a.docx" << qint64(10) << none << true;
        QTest::newRow("excel") << "a.xlsx" << qint64(10) << none << true;
        QTest::newRow("powerpoint") << "a.pptx" << qint64(10) << none << true;
    }
    void canPreview()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(std::optional<QString>, mime);
        QFETCH(bool, expected);
        // The leading :: is needed because the slot has the same name as the function under test.
        // Without it the call would look up the slot itself. The same holds for the other calls
        // written this way.
        QCOMPARE(::canPreview(attachmentOf(name, size, mime)), expected);
    }

    void supportAndViewers()
    {
        // These are two separate questions: a viewer for video exists, yet the preview does not
        // support the kind. Archives and unknown files have no viewer.
        QVERIFY(!ViewerSupport::supports(AttachmentKind::video));
        QVERIFY(AttachmentViewers::implemented(AttachmentKind::video));
        QVERIFY(!AttachmentViewers::implemented(AttachmentKind::archive));
        QVERIFY(!AttachmentViewers::implemented(AttachmentKind::other));
        QVERIFY(ViewerSupport::supports(AttachmentKind::eml));
    }

    // The size texts, halves rounded up.
    void formatAttachmentSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        // Zero and negative sizes give an empty text, so an unknown size is not shown as "0 B".
        QTest::newRow("zero") << qint64(0) << "";
        QTest::newRow("negative") << qint64(-1) << "";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        // 1536 / 1024 = 1.5, which becomes 2.
        QTest::newRow("1536 rounds up") << qint64(1536) << "2 KB";
        // The unit is chosen from the bytes before rounding: 1,048,575 is below 1 MiB, so it stays
        // in KB, and 1023.999 then rounds to 1024. The row for 1,073,741,823 does the same in MB.
        QTest::newRow("1048575") << qint64(1048575) << "1024 KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1073741823") << qint64(1073741823) << "1024.0 MB";
        // The number of decimals grows with the unit: none for KB, one for MB, two for GB.
        QTest::newRow("1073741824") << qint64(1073741824) << "1.00 GB";
    }
    void formatAttachmentSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(::formatAttachmentSize(bytes), expected);
    }

    void iconOfName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("mime");
        QTest::addColumn<QString>("icon");
        // The general type octet-stream says nothing about the content, so the extension decides.
        QTest::newRow("xlsm as octet-stream") << "book.xlsm" << std::optional<QString>("application/octet-stream")
                                              << "table_chart";
        QTest::newRow("pdf") << "a.pdf" << std::optional<QString>() << "picture_as_pdf";
        QTest::newRow("mail file") << "a.eml" << std::optional<QString>() << "mail_outline";
        // The name has no extension, so the type is the only hint.
        QTest::newRow("audio by type") << "voice" << std::optional<QString>("audio/ogg") << "audiotrack";
        QTest::newRow("video") << "a.mp4" << std::optional<QString>() << "movie";
        QTest::newRow("zip") << "a.zip" << std::optional<QString>() << "folder_zip";
        QTest::newRow("unknown") << "a.qqq" << std::optional<QString>() << "insert_drive_file";
    }
    void iconOfName()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, mime);
        QFETCH(QString, icon);
        QCOMPARE(::iconOfName(name, mime), icon);
    }

    // A viewer checks its local file before decoding it.
    void viewerFileChecks()
    {
        QTemporaryDir dir;
        const QString exact = dir.filePath(QStringLiteral("exact.bin"));
        const QString over = dir.filePath(QStringLiteral("over.bin"));
        // One file exactly at the limit and one a single byte above it, to show which side the
        // limit falls on.
        writeFile(exact, QByteArray(kMaxPreviewBytes, 'a'));
        writeFile(over, QByteArray(kMaxPreviewBytes + 1, 'a'));
        QCOMPARE(viewerFileFailure(exact), std::nullopt);
        QCOMPARE(viewerFileFailure(over), std::optional<QString>(ViewerFailure::tooLarge));
        QCOMPARE(viewerFileFailure(dir.filePath(QStringLiteral("missing"))), std::optional<QString>(ViewerFailure::gone));
        // An empty path gives the same answer as a missing file, so callers need no case of their
        // own for it.
        QCOMPARE(viewerFileFailure(QString()), std::optional<QString>(ViewerFailure::gone));
        const ViewerFileRead read = readViewerFile(exact);
        QVERIFY(read.failure.isEmpty());
        // The bytes are present when the failure text is empty. For a refused file they are
        // absent, not merely empty, as the last check shows.
        QCOMPARE(read.bytes->size(), kMaxPreviewBytes);
        QCOMPARE(readViewerFile(over).failure, ViewerFailure::tooLarge);
        QCOMPARE(readViewerFile(over).bytes, std::nullopt);
    }

    // Byte-order marks, strict UTF-8, GBK, the lenient fallback and both caps.
    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("empty") << QByteArray() << QString() << "utf-8" << false;
        // The literal is split because a, b and c are hex digits and would otherwise be read as
        // part of the \xBF escape.
        QTest::newRow("utf-8 mark") << QByteArray("\xEF\xBB\xBF" "abc") << "abc" << "utf-8" << false;
        // The mark settles the encoding. A bad byte after it becomes U+FFFD, and the result stays
        // "utf-8" instead of moving on to GBK or the lossy label.
        QTest::newRow("utf-8 mark, bad byte") << QByteArray("\xEF\xBB\xBF\xFF") << QString(QChar(0xFFFD)) << "utf-8"
                                              << false;
        // The length is given because the literal contains zero bytes, at which the constructor
        // would otherwise stop: two bytes of mark and four of text.
        QTest::newRow("utf-16le") << QByteArray("\xFF\xFE" "A\0B\0", 6) << "AB" << "utf-16le" << false;
        // After the mark come 00 41, which is A, and a single 00 that has no partner and is
        // dropped.
        QTest::newRow("utf-16be, odd byte dropped") << QByteArray("\xFE\xFF\0A\0", 5) << "A" << "utf-16be" << false;
        // The encoding is reported from the mark even when no text follows it.
        QTest::newRow("mark alone") << QByteArray("\xFE\xFF") << QString() << "utf-16be" << false;
        QTest::newRow("chinese utf-8") << QStringLiteral("你好，世界").toUtf8() << QStringLiteral("你好，世界") << "utf-8"
                                       << false;
        // C4 announces a two-byte UTF-8 character, but E3 is no continuation byte, so strict UTF-8
        // fails. As GBK the pairs C4 E3 and BA C3 are the two characters.
        QTest::newRow("chinese gbk") << QByteArray("\xC4\xE3\xBA\xC3") << QStringLiteral("你好") << "gb18030" << false;
        QTest::newRow("lone FF") << QByteArray("\xFF") << QString(QChar(0xFFFD)) << "utf-8-lossy" << false;
        // C0 AF alone would pass as a GBK pair. The final FF makes that reading fail too, so the
        // lenient fallback is reached. The empty text column means that the exact result is left
        // open.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF\xFF") << QString() << "utf-8-lossy" << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80\xFF") << QString() << "utf-8-lossy" << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80\xFF") << QString() << "utf-8-lossy" << false;
        // The zero byte is valid UTF-8 but is taken out of the text, and this does not count as
        // truncation.
        QTest::newRow("nul removed") << QByteArray("a\0b", 3) << "ab" << "utf-8" << false;
    }
    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, encoding);
        QFETCH(bool, truncated);
        const DecodedText decoded = ::decodeText(bytes);
        QCOMPARE(decoded.encoding, encoding);
        // A lossy row with an empty text column checks just that a replacement character is
        // present, since the number of them depends on how the decoder groups bad bytes. The other
        // rows compare the full text.
        if (encoding != QLatin1String("utf-8-lossy") || !text.isEmpty())
            QCOMPARE(decoded.text, text);
        else
            QVERIFY(decoded.text.contains(QChar(0xFFFD)));
        QCOMPARE(decoded.truncated, truncated);
    }

    // RFC 3629, section 4 (the syntax of UTF-8 byte sequences).
    void strictUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("a") << true;
        QTest::newRow("two bytes") << QByteArray("\xC3\xA9") << true;
        QTest::newRow("three bytes") << QByteArray("\xE4\xB8\xAD") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        // The highest code point there is. F4 90 80 80 further down would be U+110000, one above
        // it.
        QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
        // C0 AF would decode to 2F, the slash, which fits in one byte. Longer forms of a short
        // character are refused; the next two rows do the same with three and four bytes.
        QTest::newRow("overlong two") << QByteArray("\xC0\xAF") << false;
        QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << false;
        QTest::newRow("overlong four") << QByteArray("\xF0\x80\x80\xAF") << false;
        // These bytes would give U+D800, a UTF-16 surrogate, which is not a character of its own.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("stray continuation") << QByteArray("\x80") << false;
        // The lead byte E4 asks for two more bytes and gets one. The end of the input must count
        // as an error and not be read past.
        QTest::newRow("unfinished") << QByteArray("\xE4\xB8") << false;
        // Split for the same reason as above: A is a hex digit and would join the escape.
        QTest::newRow("interrupted") << QByteArray("\xC3" "A") << false;
    }
    void strictUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(TextCodec::isStrictUtf8(bytes.constData(), bytes.size()), valid);
    }

    void decodeTextCaps()
    {
        // 800,001 bytes whose 800,000th byte splits a three-byte character: cut, still UTF-8.
        QByteArray split(kMaxTextBytes - 1, 'a');
        // 799,999 letters plus the three bytes of the character make 800,002.
        split += QStringLiteral("中").toUtf8();
        QCOMPARE(split.size(), kMaxTextBytes + 2);
        // The decoder gets one byte more than the cap, so it can tell that the text goes on. After
        // the cut at 800,000 just the first byte of the character is left. That remainder must be
        // dropped: if it were judged as bad UTF-8, the text would be taken for another encoding.
        DecodedText decoded = ::decodeText(split.left(kMaxTextBytes + 1));
        QCOMPARE(decoded.encoding, QStringLiteral("utf-8"));
        QVERIFY(decoded.truncated);
        // Exactly 800,000 bytes are not cut.
        decoded = ::decodeText(QByteArray(kMaxTextBytes, 'a'));
        QVERIFY(decoded.truncated); // 800,000 units > 200,000
        // Small enough for the byte cap, so this and the next case test the second cap, which
        // counts the units of the decoded text: 200,000 pass and 200,001 are cut back to 200,000.
        decoded = ::decodeText(QByteArray(kMaxTextUnits, 'a'));
        QVERIFY(!decoded.truncated);
        QCOMPARE(decoded.text.size(), kMaxTextUnits);
        decoded = ::decodeText(QByteArray(kMaxTextUnits + 1, 'a'));
        QVERIFY(decoded.truncated);
        QCOMPARE(decoded.text.size(), kMaxTextUnits);
        // 200,010 units of which ten are U+0000: not truncated.
        QByteArray withNuls(kMaxTextUnits, 'a');
        // The zeros go in at 0, 1000, up to 9000, well inside the part that is kept. They have to
        // be removed before the units are counted, otherwise ten letters would be lost at the end
        // and the text marked as truncated.
        for (int i = 0; i < 10; ++i)
            withNuls.insert(i * 1000, '\0');
        decoded = ::decodeText(withNuls);
        QVERIFY(!decoded.truncated);
        QCOMPARE(decoded.text.size(), kMaxTextUnits);
    }

    void csvParse()
    {
        // The line end after the last row does not open a further, empty row.
        CsvDocument doc = CsvCodec::parse(QStringLiteral("a,b\n1,2\n"));
        QCOMPARE(doc.rows.size(), 2);
        QCOMPARE(doc.columns, 2);
        QCOMPARE(doc.header(), QStringList({"a", "b"}));
        QCOMPARE(doc.body().size(), 1);
        QVERIFY(!doc.truncated);
        // A byte-order mark at the start is dropped; otherwise it would stick to the first header
        // name.
        QCOMPARE(CsvCodec::parse(QStringLiteral("\uFEFFa,b\n1,2\n")).rows, doc.rows);

        // Inside quotes a comma and a line end are plain text, and a doubled quote stands for one.
        // The CR LF is kept as it is, and the two lines make a single row.
        doc = CsvCodec::parse(QStringLiteral("x,\"a,\r\nb\"\"c\"\n"));
        QCOMPARE(doc.rows, QList<QStringList>({{"x", "a,\r\nb\"c"}}));
        // Text after a closing quote is added to the field, so "a"x gives ax. A quote opens a
        // field only at its very start: after a blank it is an ordinary character and stays in the
        // text.
        doc = CsvCodec::parse(QStringLiteral("\"a\"x,y\n \"q\",z\n"));
        QCOMPARE(doc.rows, QList<QStringList>({{"ax", "y"}, {" \"q\"", "z"}}));
        // A line with no characters is skipped, but a quoted empty field and a line of blanks each
        // make a row.
        doc = CsvCodec::parse(QStringLiteral("\"\"\n   \n\r\n"));
        QCOMPARE(doc.rows, QList<QStringList>({{""}, {"   "}}));
        doc = CsvCodec::parse(QStringLiteral("single line"));
        QCOMPARE(doc.columns, 1);
        // The first row is the header, so a single line leaves the body empty.
        QVERIFY(doc.body().isEmpty());
        QVERIFY(CsvCodec::parse(QStringLiteral("\r\n\n")).isEmpty());
        // A quote that is never closed runs to the end of the text. The comma stays inside the
        // field and nothing is lost.
        QCOMPARE(CsvCodec::parse(QStringLiteral("\"open,end")).rows, QList<QStringList>({{"open,end"}}));
        QCOMPARE(CsvCodec::parse(QStringLiteral("a\tb\n1\t2\n")).delimiterLabel(), QStringLiteral("Tab"));
    }

    void csvLimits()
    {
        QStringList fields;
        for (int i = 0; i < 150; ++i)
            fields << QString::number(i);
        // 150 fields are cut to 100. The second row has just two, so the column count follows the
        // widest row.
        CsvDocument doc = CsvCodec::parse(fields.join(u',') + u'\n' + fields.mid(0, 2).join(u','));
        QCOMPARE(doc.rows.first().size(), 100);
        QCOMPARE(doc.columns, 100);
        QVERIFY(doc.truncated);
        // Exactly 100 fields lose nothing, so the document must not be marked as truncated.
        doc = CsvCodec::parse(fields.mid(0, 100).join(u','));
        QCOMPARE(doc.columns, 100);
        QVERIFY(!doc.truncated);

        QString rows;
        for (int i = 0; i < 5000; ++i)
            rows += QStringLiteral("r%1,x\n").arg(i);
        // Blank lines after row 5,000 do not make rows, so they must not set the flag; the real
        // row added below does.
        doc = CsvCodec::parse(rows + QStringLiteral("\n\r\n"));
        QCOMPARE(doc.rows.size(), 5000);
        QVERIFY(!doc.truncated);
        doc = CsvCodec::parse(rows + QStringLiteral("r5000,x\n"));
        QCOMPARE(doc.rows.size(), 5000);
        QVERIFY(doc.truncated);
    }

    void csvDelimiter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("delimiter");
        // Outside the quotes each line has two semicolons and no comma. The commas of 1,5 and 2,5
        // must not be counted.
        QTest::newRow("semicolons with quoted commas") << "a;\"1,5\";c\nd;\"2,5\";f\n" << ";";
        // No candidate is found outside quotes, so the comma is the default.
        QTest::newRow("nothing outside quotes") << "\"a,b\"\n\"c;d\"\n" << ",";
        // Comma counts 3, 3, 5 against semicolon counts 2, 2, 2: 3002 beats 2003.
        QTest::newRow("agreement beats count") << "a,b,c;d\ne,f,g;h\ni,j,k,l,m;n\n" << ";";
        QTest::newRow("pipes") << "a|b\nc|d\n" << "|";
    }
    void csvDelimiter()
    {
        QFETCH(QString, text);
        QFETCH(QString, delimiter);
        // The score weighs agreement between lines above the number of fields. In the agreement
        // row two commas make three fields, and two lines agree on that: 2 * 1000 + 3 = 2003. One
        // semicolon makes two fields in three lines: 3 * 1000 + 2 = 3002, so the semicolon wins.
        QCOMPARE(QString(CsvCodec::sniffDelimiter(text)), delimiter);
    }

    // The nesting measures, cited from the viewer's rules.
    void markdownLimit_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("exceeds");
        QTest::newRow("200 quotes") << QString(200, u'>') + u'x' << false;
        QTest::newRow("201 quotes") << QString(201, u'>') + u'x' << true;
        // Blanks between the marks do not start the count again: "> > >" nests as deep as ">>>".
        QTest::newRow("spaced quotes") << QStringLiteral("> ").repeated(201) + u'x' << true;
        // For leading spaces the border is one further than for quotes and brackets: 201 pass and
        // 202 do not.
        QTest::newRow("201 spaces") << QString(201, u' ') + u'x' << false;
        QTest::newRow("202 spaces") << QString(202, u' ') + u'x' << true;
        QTest::newRow("tabs never count") << QString(300, u'\t') + u'x' << false;
        QTest::newRow("200 brackets") << QString(200, u'[') << false;
        QTest::newRow("201 brackets") << QString(201, u'[') << true;
        // Open brackets are added up across line ends; a count per line would see one at a time.
        QTest::newRow("201 brackets over lines") << QStringLiteral("[\n").repeated(201) << true;
        // The C++ literal is \[ in Markdown, an escaped bracket that opens nothing. In the next
        // row the first backslash escapes the second, so the bracket is a real one again.
        QTest::newRow("escaped bracket") << QStringLiteral("\\[").repeated(201) << false;
        QTest::newRow("double backslash counts") << QStringLiteral("\\\\[").repeated(201) << true;
        // 300 marks would be too many outside, but in a code block they are plain text and add no
        // nesting.
        QTest::newRow("inside a fence") << "```\n" + QString(300, u'>') + "\n```\n" << false;
        // The text after an opening backtick fence may not contain a backtick, so this line opens
        // no code block and the brackets after it count.
        QTest::newRow("backtick word is no fence") << "``` a`b\n" + QString(201, u'[') << true;
        QTest::newRow("empty") << QString() << false;
    }
    void markdownLimit()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, exceeds);
        QCOMPARE(MarkdownDoc::exceedsLimit(markdown), exceeds);
        // Ties the two functions together: for these inputs toHtml() gives no result exactly when
        // the limit is exceeded, so a caller must be ready for an empty optional.
        QCOMPARE(MarkdownDoc::toHtml(markdown).has_value(), !exceeds);
    }

    void markdownHtml()
    {
        // The image becomes its alternative text and the address is gone from the output, so
        // showing the page loads nothing from it.
        QCOMPARE(MarkdownDoc::toHtml(QStringLiteral("![logo](http://example.invalid/a.png)")).value().trimmed(),
                 QStringLiteral("<p>[图片: logo]</p>"));
        // An image written as raw HTML is replaced too; without an alternative text just the bare
        // word remains.
        QVERIFY(MarkdownDoc::toHtml(QStringLiteral("<img src=x>")).value().contains(QStringLiteral("[图片]")));
        // Tables and strikethrough are extensions to basic Markdown and have to be switched on in
        // the parser.
        const QString table = MarkdownDoc::toHtml(QStringLiteral("| a | b |\n| --- | --- |\n| 1 | 2 |\n\n~~x~~")).value();
        QVERIFY(table.contains(QStringLiteral("<table>")));
        QVERIFY(table.contains(QStringLiteral("<del>x</del>")));
        // Raw HTML nested deeper than the HTML layer reads is not rendered.
        QVERIFY(!MarkdownDoc::toHtml(QStringLiteral("<div>").repeated(1500)).has_value());
    }

    // Hostile inputs: finish, within the caps.
    void hostileCorpus()
    {
        // 20 * 1024 * 1024 bytes without a line end: the most a preview accepts, in the form that
        // is worst for code working line by line.
        const QByteArray longLine(20 * 1024 * 1024, 'x');
        const DecodedText decoded = ::decodeText(longLine);
        QVERIFY(decoded.truncated);
        // Works on the text that decodeText() has already cut, as one row with one field.
        QCOMPARE(CsvCodec::parse(decoded.text).rows.size(), 1);
        QVERIFY(!MarkdownDoc::toHtml(QStringLiteral("<span>").repeated(100000)).has_value());
        QVERIFY(!MarkdownDoc::toHtml(QString(200000, u'[')).has_value());
        // 20,000 opening brackets are far above 200, but each is closed before the next one opens.
        // The measure is depth, not number, so a long list of links must still be rendered.
        QVERIFY(MarkdownDoc::toHtml(QStringLiteral("[a](b) ").repeated(20000)).has_value());
    }
};

// The test needs no screen, so it runs without a GUI application. The .moc include has to stay
// below the class it belongs to.
LETTRA_TEST_GUILESS_MAIN(tst_viewer_codecs, TestViewerCodecs)
#include "tst_viewer_codecs.moc"
