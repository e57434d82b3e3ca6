// The mail-file parser: header blocks, encoded words (RFC 2047), transfer encodings
// (RFC 2045), multipart splitting (RFC 2046), address lists and dates (RFC 5322), legacy
// charsets, and hostile input.
#include "core/util/charset.h"
#include "features/attachment/codecs/eml_parser.h"
#include "features/attachment/codecs/mime_decode.h"
#include "support/lettra_test_main.h"
#include "support/metatypes.h"

#include <QtTest>

namespace {

// A message of header lines and a body, with CR LF line ends.
QByteArray mail(const QByteArray &headers, const QByteArray &body)
{
    // The header block has to end in "\n" already, because the single CR LF added at the return
    // forms the empty line that ends the headers. Both arguments must use bare LF: a "\r\n" passed
    // in comes out as "\r\r\n". Tests that need exact bytes or mixed line ends append their body
    // after this call or skip the helper.
    QByteArray out = headers;
    out.replace("\n", "\r\n");
    QByteArray b = body;
    b.replace("\n", "\r\n");
    return out + "\r\n" + b;
}

// An impossible calendar date passed here gives an invalid QDateTime, and the tables below read an
// invalid value as "no date expected", so a typing slip in a row would change what the row checks.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Flattens address entries to their display strings so that a whole list, its order included, can
// be compared at once. It can't tell a lone name from a lone address, as both print bare;
// groupLabelEntry() checks the fields for that reason.
QStringList displays(const QList<EmlAddress> &list)
{
    QStringList out;
    for (const auto &a : list)
        out << a.display();
    return out;
}

// A multipart nested `levels` deep, each level with its own boundary (or one shared boundary),
// with a plain-text part at the bottom.
QByteArray nestedMultipart(int levels, bool sharedBoundary)
{
    // The message itself is the first multipart, so `levels` counts it. With levels = 2 and
    // separate boundaries the result is the b0 headers, "--b0", a multipart part naming b1,
    // "--b1", the text part "deep", then "--b1--" and "--b0--".
    QByteArray head = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    QByteArray tail;
    for (int i = 0; i < levels; ++i) {
        const QByteArray b = sharedBoundary ? QByteArray("b0") : "b" + QByteArray::number(i);
        // A part opened with boundary b(i) announces b(i+1), the delimiter that the next round
        // writes. In the last round the name goes unused, since that part is the plain text.
        const QByteArray inner = sharedBoundary ? QByteArray("b0") : "b" + QByteArray::number(i + 1);
        head += "--" + b + "\r\n";
        if (i + 1 < levels)
            head += "Content-Type: multipart/mixed; boundary=\"" + inner + "\"\r\n\r\n";
        else
            head += "Content-Type: text/plain\r\n\r\ndeep\r\n";
        // Closing lines are prepended so that they come out innermost first, the reverse of the
        // opening order.
        tail.prepend("--" + b + "--\r\n");
    }
    return head + tail;
}

} // namespace

// Qt Test calls each private slot on its own. Where a slot has a partner ending in _data, the
// partner fills a table first and the slot then runs once per row, reading columns by name through
// QFETCH or QTEST. The class holds no state, so slots and rows don't depend on each other, and a
// new case usually needs only a new row.
class TestEml : public QObject {
    Q_OBJECT
private slots:
    void notAMail_data()
    {
        // Each row must be refused outright with an empty optional, rather than yield a message
        // with empty fields. Several rows come close to being mail, which pins how much evidence
        // the parser wants before it accepts the bytes.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text without a colon in its first line") << QByteArray("Hello there\r\nSubject: x");
        // "Hello: there" has the shape of a header line, so shape alone is not enough; the name
        // has to be one that marks a mail. The X-Mailer row below makes the same point with a
        // proper header block.
        QTest::newRow("paragraphs without message headers") << QByteArray("Hello: there\n\nWorld");
        QTest::newRow("first line starts with a colon") << QByteArray(": value\nmore");
        QTest::newRow("only a mailer header") << mail("X-Mailer: Foo 1.0\n", "body");
        QTest::newRow("header name with a blank, no blank line") << QByteArray("Not A Header: x");
        // The length is given because the bytes end in three NULs; without it the array would stop
        // at the first one. The eight bytes of the PNG signature plus the three NULs make 11.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11);
    }
    void notAMail()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!parseEml(bytes).has_value());
    }

    void onlyHeaders()
    {
        // The input stops in the middle of the From line, with neither a line end nor an empty
        // line after it, and the last header must still be read in full.
        const auto m = parseEml("Subject: hi there\r\nFrom: Ann <a@x.org>");
        QVERIFY(m);
        QCOMPARE(m->subject, QString("hi there"));
        QCOMPARE(displays(m->from), QStringList{"Ann <a@x.org>"});
        // A missing body is an empty optional, not an empty string, and a missing Date header
        // likewise leaves the date unset.
        QVERIFY(!m->text && !m->html);
        QVERIFY(m->attachments.isEmpty());
        QVERIFY(!m->date);
    }

    void plainMessage()
    {
        const auto m = parseEml(mail("From: a@x.org\nTo: b@x.org\nSubject: Plain\nSubject: second\n"
                                     "Date: Tue, 1 Oct 2024 09:30:15 +0000\n",
                                     "Hello\n\nWorld\n"));
        QVERIFY(m);
        QCOMPARE(m->subject, QString("Plain")); // only the first occurrence counts
        // A body that is not inside a multipart keeps its final line break. Parts of a multipart
        // lose theirs, because the break in front of a delimiter line belongs to the delimiter.
        QCOMPARE(m->text, std::optional<QString>("Hello\r\n\r\nWorld\r\n"));
        QCOMPARE(m->date, std::optional<QDateTime>(utc(2024, 10, 1, 9, 30, 15)));
    }

    // Encoded words (RFC 2047) and raw header text.
    void subjects_data()
    {
        // The subject column holds the raw bytes as they stand in the mail, the expected column
        // the decoded text. Taken together the rows fix the order of decoding: a known charset
        // label first, then a guess from the bytes, and Latin-1 as the last resort for header
        // text.
        QTest::addColumn<QByteArray>("subject");
        QTest::addColumn<QString>("expected");
        // RFC 2047 makes white space between two adjacent encoded words part of the encoding, so
        // it disappears. White space next to ordinary text stays, as the rows "text around words
        // kept" and "text between words kept" show.
        QTest::newRow("two Base64 words separated by a blank join")
            << QByteArray("=?UTF-8?B?5L2g5aW9?= =?UTF-8?B?5LiW55WM?=") << QStringLiteral("你好世界");
        QTest::newRow("words on folded lines join")
            << QByteArray("=?UTF-8?B?5L2g5aW9?=\n =?UTF-8?B?5LiW55WM?=") << QStringLiteral("你好世界");
        QTest::newRow("GBK Base64") << QByteArray("=?GBK?B?xOO6w8rAvec=?=") << QStringLiteral("你好世界");
        QTest::newRow("gb2312 label, GBK bytes (mis-labelled)") << QByteArray("=?gb2312?B?suLK1NPKvP4=?=")
                                                                 << QStringLiteral("测试邮件");
        // The first character takes the four bytes 95 32 82 36 and lies outside the Basic
        // Multilingual Plane, so it fills two QString units. The raw row further down feeds the
        // same four bytes without an encoded word.
        QTest::newRow("GB18030 four-byte character") << QByteArray("=?gb18030?B?lTKCNrq619Y=?=")
                                                     << QStringLiteral("𠀀汉字");
        QTest::newRow("Big5") << QByteArray("=?big5?B?pKSk5bT6uNU=?=") << QStringLiteral("中文測試");
        QTest::newRow("Shift_JIS") << QByteArray("=?Shift_JIS?B?k/qWe4zqg2WDWINn?=") << QStringLiteral("日本語テスト");
        QTest::newRow("EUC-KR") << QByteArray("=?euc-kr?B?x9Gxub7u?=") << QStringLiteral("한국어");
        QTest::newRow("ISO-8859-2 Q") << QByteArray("=?iso-8859-2?Q?=AEllu=BBou=E8k=FD?=")
                                      << QStringLiteral("Žlluťoučký");
        QTest::newRow("windows-1251") << QByteArray("=?windows-1251?B?z/Do4uXy?=") << QStringLiteral("Привет");
        // In the Q encoding an underscore stands for a blank, and =C3=A9 gives the two UTF-8 bytes
        // of one letter, so escapes must be turned into bytes before the charset is applied.
        QTest::newRow("Q with underscores") << QByteArray("=?utf-8?q?caf=C3=A9_au_lait?=")
                                            << QStringLiteral("café au lait");
        QTest::newRow("unknown charset read as UTF-8") << QByteArray("=?x-nope?B?5L2g5aW9?=") << QStringLiteral("你好");
        // The Base64 yields C4 E3 BA C3. C4 opens a two-byte UTF-8 sequence but E3 is no
        // continuation byte, so the UTF-8 reading fails and GBK is tried next.
        QTest::newRow("unknown charset, not UTF-8: GBK") << QByteArray("=?x-nope?B?xOO6ww==?=")
                                                         << QStringLiteral("你好");
        QTest::newRow("text around words kept") << QByteArray("Re: =?utf-8?B?5L2g5aW9?= (2)") << QStringLiteral("Re: 你好 (2)");
        QTest::newRow("text between words kept") << QByteArray("=?utf-8?B?5L2g?= and =?utf-8?B?5aW9?=")
                                                 << QStringLiteral("你 and 好");
        // Blanks at both ends of a header value are trimmed.
        QTest::newRow("no encoded word") << QByteArray("  plain  ") << QStringLiteral("plain");
        QTest::newRow("=? without a match") << QByteArray("a =?b c") << QStringLiteral("a =?b c");
        // A word that doesn't match the accepted form is left in the subject exactly as written,
        // so the reader still sees the raw text.
        QTest::newRow("charset with a language tag is no word") << QByteArray("=?utf-8*en?B?5L2g?=")
                                                                << QStringLiteral("=?utf-8*en?B?5L2g?=");
        // The first "=?" opens nothing valid and stays as text, while the scan must go on right
        // behind it to find the real word. Skipping further ahead would lose that word.
        QTest::newRow("a false start before a word") << QByteArray("=?=?utf-8?B?5L2g?=") << QStringLiteral("=?你");
        // The label is refused as a charset name and the bytes are then sniffed, which finds
        // UTF-8. charsetNames() checks the refusal itself with a similar suffix.
        QTest::newRow("charset name with iconv options is not a charset")
            << QByteArray("=?utf-8//IGNORE?B?5L2g?=") << QStringLiteral("你");
        QTest::newRow("raw UTF-8 header text") << QByteArray("\xe4\xbd\xa0\xe5\xa5\xbd") << QStringLiteral("你好");
        // A lone E9 at the end is an incomplete sequence in both UTF-8 and GB18030, so each strict
        // reading fails and Latin-1 supplies the letter.
        QTest::newRow("raw Latin-1 header text") << QByteArray("caf\xe9") << QStringLiteral("café");
        QTest::newRow("raw GBK header text") << QByteArray("\xd6\xd0\xce\xc4\xd3\xca\xbc\xfe")
                                             << QStringLiteral("中文邮件");
        QTest::newRow("raw GB18030 four-byte character") << QByteArray("\x95\x32\x82\x36") << QStringLiteral("𠀀");
        // FF can start a character in neither UTF-8 nor GB18030. Body text with such bytes is
        // treated differently: see the replacement character row in transferEncodings_data().
        QTest::newRow("raw bytes neither UTF-8 nor GB18030 stay Latin-1") << QByteArray("\xff\xfe x")
                                                                          << QStringLiteral("ÿþ x");
        // NUL characters are dropped from the decoded text, whether they arrive as an escape or as
        // a raw byte as in the next row. The raw row needs its explicit length of 3 to get past
        // the NUL.
        QTest::newRow("NUL in an encoded word") << QByteArray("=?utf-8?Q?a=00b?=") << QStringLiteral("ab");
        QTest::newRow("raw NUL") << QByteArray("a\0b", 3) << QStringLiteral("ab");
    }
    void subjects()
    {
        QFETCH(QByteArray, subject);
        QFETCH(QString, expected);
        const auto m = parseEml(mail("Subject: " + subject + "\n", ""));
        QVERIFY(m);
        QCOMPARE(m->subject, expected);
    }

    void addresses_data()
    {
        // The list is split at commas, but not at commas inside quotes or angle brackets, and
        // pieces that are blank after the split give no entry.
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("folded To with two addresses") << QByteArray("Ann <a@x.org>,\n\tBob <b@x.org>")
                                                      << QStringList{"Ann <a@x.org>", "Bob <b@x.org>"};
        QTest::newRow("quoted name with a comma stays one") << QByteArray("\"Smith, John\" <j@x.org>, k@x.org")
                                                            << QStringList{"Smith, John <j@x.org>", "k@x.org"};
        // A group with no members is kept whole as one entry, so the viewer has something to show
        // for the recipients.
        QTest::newRow("group label") << QByteArray("undisclosed-recipients:;")
                                     << QStringList{"undisclosed-recipients:;"};
        // The scheme prefix is removed whatever its case, leaving the bare address.
        QTest::newRow("mailto") << QByteArray("<MAILTO:a@x.org>") << QStringList{"a@x.org"};
        QTest::newRow("encoded name") << QByteArray("=?UTF-8?B?5L2g5aW9?= <n@x.org>") << QStringList{"你好 <n@x.org>"};
        QTest::newRow("comma inside angle brackets") << QByteArray("A <a,b@x.org>") << QStringList{"A <a,b@x.org>"};
        QTest::newRow("empty pieces skipped") << QByteArray(" , a@x.org ,, ") << QStringList{"a@x.org"};
        // Empty angle brackets carry no address, so the entry keeps just the name, with its quotes
        // removed.
        QTest::newRow("name only") << QByteArray("\"Team\" <>") << QStringList{"Team"};
        QTest::newRow("blank") << QByteArray("   ") << QStringList{};
    }
    void addresses()
    {
        QFETCH(QByteArray, to);
        QFETCH(QStringList, expected);
        const auto m = parseEml(mail("To: " + to + "\n", ""));
        QVERIFY(m);
        QCOMPARE(displays(m->to), expected);
        // The same value goes through Cc as well, so both recipient headers are held to the same
        // splitting rules.
        const auto cc = parseEml(mail("Cc: " + to + "\n", ""));
        QCOMPARE(displays(cc->cc), expected);
    }

    void groupLabelEntry()
    {
        // The label has to land in the name with the address left empty. The display string would
        // look the same with the two swapped, so the fields are checked directly.
        const auto list = Mime::parseAddresses("undisclosed-recipients:;");
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].address, QString());
        QCOMPARE(list[0].name, QString("undisclosed-recipients:;"));
    }

    void addressDisplay_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("display");
        QTest::newRow("address only") << "a@x.org" << "" << "a@x.org";
        QTest::newRow("name only") << "" << "Ann" << "Ann";
        QTest::newRow("both") << "a@x.org" << "Ann" << "Ann <a@x.org>";
    }
    void addressDisplay()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        // The extra parentheses are needed: the preprocessor doesn't treat braces as grouping, so
        // the comma in the initializer would otherwise split the macro argument in two.
        QTEST((EmlAddress{address, name}.display()), "display");
    }

    void dates_data()
    {
        // Expected values are in UTC, so each row checks the field parsing and the zone arithmetic
        // at once. The weekday is optional, and a date without a zone is taken as UTC.
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QDateTime>("expected"); // invalid = null
        // Here a two-digit year, missing seconds and a positive zone meet: 09:30 at +0800 is 01:30
        // UTC. The rows for years 49 and 50 mark where two-digit years switch from 20xx to 19xx.
        QTest::newRow("1 Oct 24 09:30 +0800") << QByteArray("Tue, 1 Oct 24 09:30 +0800") << utc(2024, 10, 1, 1, 30);
        QTest::newRow("1 Oct 99 GMT") << QByteArray("1 Oct 99 09:30 GMT") << utc(1999, 10, 1, 9, 30);
        QTest::newRow("month not among the twelve") << QByteArray("1 Foo 2024 09:30") << QDateTime();
        // A zone west of UTC is added: 22:00:05 plus five hours is 03:00:05, which carries over
        // from 30 September to 1 October.
        QTest::newRow("negative zone is added") << QByteArray("Mon, 30 Sep 2024 22:00:05 -0500")
                                                << utc(2024, 10, 1, 3, 0, 5);
        QTest::newRow("comment and extra blanks") << QByteArray("Tue,  1 Oct 2024  09:30:00 +0000 (UTC)")
                                                  << utc(2024, 10, 1, 9, 30);
        // The comment must be removed before the zone is looked for, or "(local)" would stand
        // where +0100 is expected. 09:30 less one hour is 08:30.
        QTest::newRow("comment before the zone") << QByteArray("1 Oct 2024 09:30 (local) +0100")
                                                 << utc(2024, 10, 1, 8, 30);
        // Day and hour overflow carry into the next unit instead of making the date null: 31
        // September becomes 1 October, and in the next row 24:15 becomes 00:15 of the following
        // day.
        QTest::newRow("day 31 of September rolls over") << QByteArray("31 Sep 2024 10:00") << utc(2024, 10, 1, 10, 0);
        QTest::newRow("hour 24 rolls over") << QByteArray("30 Sep 2024 24:15") << utc(2024, 10, 1, 0, 15);
        QTest::newRow("year 50 is 1950") << QByteArray("1 Jan 50 00:00") << utc(1950, 1, 1, 0, 0);
        QTest::newRow("year 49 is 2049") << QByteArray("1 Jan 49 00:00") << utc(2049, 1, 1, 0, 0);
        QTest::newRow("lower-case month") << QByteArray("1 oct 2024 09:30") << utc(2024, 10, 1, 9, 30);
        // The named zones of RFC 5322 section 4.3, any case; other letter zones count as UTC.
        QTest::newRow("EDT") << QByteArray("Tue, 1 Oct 2024 09:30:00 EDT") << utc(2024, 10, 1, 13, 30);
        // EST is five hours behind UTC, so 09:30 gives 14:30. The rows below follow the same
        // pattern, with each daylight zone one hour less behind than its standard one.
        QTest::newRow("EST") << QByteArray("1 Jan 2024 09:30 EST") << utc(2024, 1, 1, 14, 30);
        QTest::newRow("cst in lower case") << QByteArray("1 Jan 2024 09:30 cst") << utc(2024, 1, 1, 15, 30);
        QTest::newRow("CDT") << QByteArray("1 Jul 2024 09:30 CDT") << utc(2024, 7, 1, 14, 30);
        QTest::newRow("MST") << QByteArray("1 Jan 2024 09:30 MST") << utc(2024, 1, 1, 16, 30);
        QTest::newRow("MDT") << QByteArray("1 Jul 2024 09:30 MDT") << utc(2024, 7, 1, 15, 30);
        // 23:30 plus eight hours is 07:30 on the next day, so a named zone must be able to change
        // the date too.
        QTest::newRow("PST") << QByteArray("1 Jan 2024 23:30 PST") << utc(2024, 1, 2, 7, 30);
        QTest::newRow("PDT") << QByteArray("1 Jul 2024 09:30 Pdt") << utc(2024, 7, 1, 16, 30);
        QTest::newRow("UT") << QByteArray("1 Jul 2024 09:30 UT") << utc(2024, 7, 1, 9, 30);
        QTest::newRow("Z") << QByteArray("1 Jul 2024 09:30 Z") << utc(2024, 7, 1, 9, 30);
        QTest::newRow("military letter zone counts as UTC") << QByteArray("1 Jul 2024 09:30 A") << utc(2024, 7, 1, 9, 30);
        // A zone name outside the known set neither voids the date nor shifts it: 09:30 stays
        // 09:30 in UTC.
        QTest::newRow("unknown zone name counts as UTC") << QByteArray("1 Jul 2024 09:30 CEST") << utc(2024, 7, 1, 9, 30);
        // A date without a time is null rather than midnight, so no made-up time reaches the
        // reader.
        QTest::newRow("no time") << QByteArray("1 Oct 2024") << QDateTime();
        QTest::newRow("ISO text") << QByteArray("2024-10-01T09:30:00Z") << QDateTime();
        QTest::newRow("blank") << QByteArray("  ") << QDateTime();
    }
    void dates()
    {
        QFETCH(QByteArray, date);
        QFETCH(QDateTime, expected);
        const auto m = parseEml(mail("Date: " + date + "\n", ""));
        QVERIFY(m);
        // Presence is compared first, and the optional is dereferenced only when the row expects a
        // date. A parser that returned a date for a null row would fail here.
        QCOMPARE(m->date.has_value(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(*m->date, expected);
    }

    // Small mail files of shapes that real mail and hostile input take, each with everything
    // the viewer shows: subject, senders, date (UTC), bodies and attachments ("name size").
    void wholeMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("from");
        QTest::addColumn<QDateTime>("date"); // invalid = none
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<QStringList>("attachments");
        // Each of the three header lines ends in "\n", so a row can append its own Content-Type
        // line before handing the block to mail().
        const QByteArray head = "From: Ann <a@x.org>\nSubject: Hi\nDate: Tue, 1 Oct 2024 09:30:00 +0000\n";
        const QDateTime date = utc(2024, 10, 1, 9, 30);
        const QStringList ann{"Ann <a@x.org>"};
        // Stands for a body that is absent, which is a different result from a body that is
        // present but empty.
        const std::optional<QString> none;

        // The encoded word is decoded even though it sits inside quotes, and its four NULs are
        // dropped, which leaves ".doc". The size of 3 counts "DOC" without the line break before
        // the delimiter.
        QTest::newRow("file name holding NUL characters")
            << mail(head + "Content-Type: multipart/mixed; boundary=b\n",
                    "--b\n\nbody\n--b\nContent-Type: application/msword\n"
                    "Content-Disposition: attachment; filename=\"=?utf-8?Q?=00=00=00=00.doc?=\"\n\nDOC\n--b--\n")
            << "Hi" << ann << date << std::optional<QString>("body") << none << QStringList{".doc 3"};
        // Text parts are joined with "\n\n", while breaks inside a part stay CR LF as they came,
        // which explains the mixed line ends in the expected text. HTML parts are joined with
        // nothing between them. notes.txt has a name but no attachment disposition, so it counts
        // as body text.
        QTest::newRow("list footer and attached text are appended, not replacing the body")
            << mail(head + "Content-Type: multipart/mixed; boundary=b\n",
                    "--b\nContent-Type: multipart/alternative; boundary=alt\n\n"
                    "--alt\nContent-Type: text/plain\n\nHello\n"
                    "--alt\nContent-Type: text/html\n\n<p>Hello</p>\n--alt--\n"
                    "--b\nContent-Type: text/plain; name=notes.txt\n\nnote\n"
                    "--b\nContent-Type: text/html\n\n<p>-- list footer</p>\n"
                    "--b\nContent-Type: text/plain\n\n-- \nlist footer\n--b--\n")
            << "Hi" << ann << date << std::optional<QString>("Hello\n\nnote\n\n-- \r\nlist footer")
            << std::optional<QString>("<p>Hello</p><p>-- list footer</p>") << QStringList{};
        // Inside multipart/alternative a later part of the same type replaces the earlier one,
        // because the parts are versions of one content. In multipart/mixed, as in the row above,
        // they add up.
        QTest::newRow("versions of one alternative: the last wins")
            << mail(head + "Content-Type: multipart/alternative; boundary=alt\n",
                    "--alt\nContent-Type: text/plain\n\nold version\n"
                    "--alt\nContent-Type: text/plain\n\nnew version\n"
                    "--alt\nContent-Type: text/html\n\n<p>new</p>\n--alt--\n")
            << "Hi" << ann << date << std::optional<QString>("new version") << std::optional<QString>("<p>new</p>")
            << QStringList{};
        // The HTML refers to cid:Logo@X and the part is <logo@x>, so the match ignores case and
        // that image is left out of the list. Nothing refers to the photo, and the CSV part has no
        // content id at all, so both are listed, with 6 and 3 bytes.
        QTest::newRow("inline parts the HTML does not show are listed")
            << mail(head + "Content-Type: multipart/related; boundary=r\n",
                    "--r\nContent-Type: text/html\n\n<img src=\"cid:Logo@X\">\n"
                    "--r\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Disposition: inline\n\nPNG1\n"
                    "--r\nContent-Type: image/jpeg\nContent-ID: <photo@x>\n"
                    "Content-Disposition: inline; filename=photo.jpg\n\nJPEG22\n"
                    "--r\nContent-Type: text/csv\nContent-Disposition: inline; filename=data.csv\n\na,b\n--r--\n")
            << "Hi" << ann << date << none << std::optional<QString>("<img src=\"cid:Logo@X\">")
            << QStringList{"photo.jpg 6", "data.csv 3"};
        // The second name comes in three numbered pieces. The ones with a trailing * are
        // percent-encoded and share the charset given in piece 0; piece 2 is taken literally.
        QTest::newRow("RFC 2231 names")
            << mail(head + "Content-Type: multipart/mixed; boundary=b\n",
                    "--b\nContent-Type: application/pdf\n"
                    "Content-Disposition: attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf\n\nPDF\n"
                    "--b\nContent-Type: application/pdf; name*0*=UTF-8''%E6%8A%A5; name*1*=%E5%91%8A; name*2=2.pdf\n"
                    "\nPDF2\n--b--\n")
            << "Hi" << ann << date << none << none << QStringList{"报告.pdf 3", "报告2.pdf 4"};
        // The mark has to be skipped before the first header name is read, or the name would not
        // match Subject and the subject would be lost.
        QTest::newRow("byte-order mark before the first header")
            << "\xef\xbb\xbf" + mail("Subject: BOM first\nFrom: a@x.org\n", "text")
            << "BOM first" << QStringList{"a@x.org"} << QDateTime() << std::optional<QString>("text") << none
            << QStringList{};
        // Both the subject and the sender's name are bare GBK bytes with no label. The empty body
        // gives no text at all, not an empty string.
        QTest::newRow("raw GBK headers")
            << mail("Subject: \xd6\xd0\xce\xc4\xd3\xca\xbc\xfe\nFrom: \xd5\xc5\xc8\xfd <z@x.org>\n", "")
            << "中文邮件" << QStringList{"张三 <z@x.org>"} << QDateTime() << none << none << QStringList{};
        QTest::newRow("named zone")
            << mail("From: a@x.org\nDate: Tue, 1 Oct 2024 09:30:00 PDT\n", "")
            << "" << QStringList{"a@x.org"} << utc(2024, 10, 1, 16, 30) << none << none << QStringList{};
        const QByteArray first = "From: x@y.org\nSubject: one\n\nfirst";
        const QByteArray second = "Content-Type: message/rfc822\n\nFrom: y@y.org\n\nsecond";
        // In a digest, a part without a Content-Type is a message rather than plain text, so the
        // first part is an attachment while the one marked text/plain becomes the body. mail()
        // adds one byte per line break, hence size() plus count('\n'). The entries start with a
        // blank because these attachments have no name.
        QTest::newRow("digest parts are attached messages")
            << mail(head + "Content-Type: multipart/digest; boundary=d\n",
                    "--d\n\n" + first + "\n--d\n" + second + "\n--d\nContent-Type: text/plain\n\nnote\n--d--\n")
            << "Hi" << ann << date << std::optional<QString>("note") << none
            << QStringList{QString(" %1").arg(first.size() + first.count('\n')), " 23"};
        // NULs are also removed from the address between the angle brackets, so the result equals
        // the same sender without them.
        QTest::newRow("NUL in subject, names and addresses")
            << mail("Subject: =?utf-8?Q?S=00ub?=ject\nFrom: =?utf-8?Q?An=00n?= <a=?utf-8?Q?=00?=@x.org>\n", "")
            << "Subject" << ann << QDateTime() << none << none << QStringList{};
        // Stays within the depth that the parser walks, so the text at the bottom is still found.
        // deepNestingEndsInAnOpaqueAttachment_data() holds the rows on both sides of the limit.
        QTest::newRow("99 levels of nesting") << nestedMultipart(99, false) << "" << QStringList{"a@x.org"}
                                              << QDateTime() << std::optional<QString>("deep") << none
                                              << QStringList{};
    }
    void wholeMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QDateTime, date);
        const auto m = parseEml(bytes);
        QVERIFY(m);
        QTEST(m->subject, "subject");
        QTEST(displays(m->from), "from");
        // As in dates(), an invalid QDateTime in the row means that the message must have no date.
        QCOMPARE(m->date.has_value(), date.isValid());
        if (date.isValid())
            QCOMPARE(*m->date, date);
        QTEST(m->text, "text");
        QTEST(m->html, "html");
        QStringList attachments;
        // Name and size are put into one string, so a single comparison covers the count, the
        // order and both fields.
        for (const auto &a : m->attachments)
            attachments << a.filename + ' ' + QString::number(a.size);
        QTEST(attachments, "attachments");
    }

    void alternativeFillsTextAndHtml()
    {
        // The lines before the first delimiter and after the closing one belong to no part, so
        // neither may show up in the text or the HTML.
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/alternative; boundary=\"alt\"\n",
                                     "preamble\n"
                                     "--alt\nContent-Type: text/plain; charset=utf-8\n\nplain body\n"
                                     "--alt\nContent-Type: text/html; charset=\"utf-8\"\n\n<p>html body</p>\n"
                                     "--alt--\nepilogue\n"));
        QVERIFY(m);
        QCOMPARE(m->text, std::optional<QString>("plain body"));
        QCOMPARE(m->html, std::optional<QString>("<p>html body</p>"));
        QVERIFY(m->attachments.isEmpty());
    }

    void nestedMixedWithPdf()
    {
        // mail() turns the CR LF inside this string into CR CR LF. Line-break characters carry no
        // data, so the expected size rests on the 34 Base64 characters alone.
        const QByteArray pdf = "JVBERi0xLjQKJcfs\r\nj6IKMSAwIG9iago8PA"; // 34 Base64 characters
        const auto m = parseEml(mail(
            "From: a@x.org\nContent-Type: multipart/mixed; boundary=outer\n",
            "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
            "--inner\nContent-Type: text/plain\n\nhi\n--inner\nContent-Type: text/html\n\n<b>hi</b>\n--inner--\n"
            "--outer\nContent-Type: application/pdf; name=\"=?UTF-8?B?5oql5ZGK?=.pdf\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment\n\n"
            + pdf + "\n--outer--\n"));
        QVERIFY(m);
        QCOMPARE(m->text, std::optional<QString>("hi"));
        QCOMPARE(m->html, std::optional<QString>("<b>hi</b>"));
        QCOMPARE(m->attachments.size(), 1);
        // With no filename in the disposition, the name parameter of the Content-Type is used. Its
        // encoded word covers just the first part of the name, and the plain ".pdf" is kept behind
        // it.
        QCOMPARE(m->attachments[0].filename, QStringLiteral("报告.pdf"));
        // Integer division gives 102 / 4 = 25, which matches the data: 32 characters make 24 bytes
        // and the last two make one more.
        QCOMPARE(m->attachments[0].size, qint64(34 * 3 / 4));
    }

    void partsBecomeAttachments_data()
    {
        // Each value must end in "\n", since the test adds the empty line and the body DATA behind
        // it. In a row that expects 0 attachments the filename column is not looked at.
        QTest::addColumn<QByteArray>("partHeaders");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<QString>("filename");
        // No HTML shows these inline images, so they are listed rather than lost.
        QTest::newRow("inline image with a content id the HTML does not use is listed")
            << QByteArray("Content-Type: image/png\nContent-ID: <img1>\n") << 1 << "";
        QTest::newRow("inline image with a file name is listed")
            << QByteArray("Content-Type: image/png\nContent-Disposition: inline; filename=i.png\n") << 1 << "i.png";
        QTest::newRow("the same image as an attachment is listed")
            << QByteArray("Content-Type: image/png\nContent-ID: <img1>\nContent-Disposition: attachment; filename=\"a.png\"\n")
            << 1 << "a.png";
        QTest::newRow("a non-inline image is listed") << QByteArray("Content-Type: image/png; name=b.png\n") << 1
                                                      << "b.png";
        // When both headers name the file, the Content-Disposition has precedence over the
        // Content-Type.
        QTest::newRow("filename wins over name")
            << QByteArray("Content-Type: image/png; name=b.png\nContent-Disposition: attachment; filename=c.png\n") << 1
            << "c.png";
        QTest::newRow("attached message") << QByteArray("Content-Type: message/rfc822\n") << 1 << "";
        // The name reaches the parser with a backslash before each inner quote; the backslashes go
        // and the quotes stay. The disposition also keeps this text out of the body, which the
        // test checks for each row.
        QTest::newRow("text as an attachment") << QByteArray("Content-Type: text/plain\nContent-Disposition: attachment; filename=\"n \\\"1\\\".txt\"\n")
                                               << 1 << "n \"1\".txt";
        QTest::newRow("multipart without boundary contributes nothing") << QByteArray("Content-Type: multipart/mixed\n")
                                                                        << 0 << "";
    }
    void partsBecomeAttachments()
    {
        QFETCH(QByteArray, partHeaders);
        QFETCH(int, attachments);
        QFETCH(QString, filename);
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/mixed; boundary=\"zz\"\n",
                                     "--zz\nContent-Type: text/plain\n\nbody\n--zz\n" + partHeaders + "\nDATA\n--zz--\n"));
        QVERIFY(m);
        // Whatever the second part is, the text of the first must come through unchanged.
        QCOMPARE(m->text, std::optional<QString>("body"));
        QCOMPARE(m->attachments.size(), attachments);
        if (attachments) {
            QCOMPARE(m->attachments[0].filename, filename);
            QCOMPARE(m->attachments[0].size, qint64(4));
        }
    }

    void laterBodiesAreAppended()
    {
        // A later non-empty part never replaces the body; a blank one adds nothing.
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n",
                                     "--b\n\nfirst\n--b\nContent-Type: text/plain\n\nsecond\n"
                                     "--b\nContent-Type: text/plain\n\n   \n--b--\n"));
        QVERIFY(m);
        // The blank third part adds no separator either, or the text would end in an extra "\n\n".
        // The first part has no headers and counts as plain text.
        QCOMPARE(m->text, std::optional<QString>("first\n\nsecond"));
    }

    void partWithoutHeadersKeepsItsBody()
    {
        // A part that starts with an empty line has no headers; a blank line inside its body
        // must not turn the first paragraph into headers.
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n",
                                     "--b\n\nfirst paragraph\n\nsecond paragraph\n--b--\n"));
        QVERIFY(m);
        QCOMPARE(m->text, std::optional<QString>("first paragraph\r\n\r\nsecond paragraph"));
    }

    void lineEndings_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::newRow("CR LF") << QByteArray("\r\n");
        QTest::newRow("LF") << QByteArray("\n");
        QTest::newRow("CR") << QByteArray("\r");
    }
    void lineEndings()
    {
        QFETCH(QByteArray, eol);
        // Written with LF and then converted by hand, since mail() would force CR LF. The CR row
        // requires a lone CR to count as a full line end for headers, folds and delimiters alike.
        QByteArray text = "From: a@x.org\nSubject: line\n ends\nContent-Type: multipart/mixed; boundary=\"q\"\n\n"
                          "--q\nContent-Type: text/plain\n\nplain\n--q\nContent-Type: text/html\n\n<i>x</i>\n"
                          "--q\nContent-Type: application/zip\nContent-Disposition: attachment; filename=a.zip\n\nPK\n"
                          "--q--\n";
        text.replace("\n", eol);
        const auto m = parseEml(text);
        QVERIFY(m);
        // Unfolding removes the line break and keeps the blank that follows it, so the two pieces
        // stay separate words.
        QCOMPARE(m->subject, QString("line ends"));
        QCOMPARE(m->text, std::optional<QString>("plain"));
        QCOMPARE(m->html, std::optional<QString>("<i>x</i>"));
        // The size is 2 for each line end: the break before the delimiter must be left out whether
        // it is one byte or two.
        QCOMPARE(m->attachments, (QList<EmlAttachment>{{"a.zip", 2}}));
    }

    void delimiterLines_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("text");
        // Blanks and tabs may follow both the opening and the closing delimiter, so a delimiter
        // line can't be found by comparing the whole line.
        QTest::newRow("trailing blanks after the delimiter") << QByteArray("--b \t\n\nA\n--b-- \n")
                                                              << std::optional<QString>("A");
        // "--bb" begins with "--b", but what follows is not blank, so the line stays in the part
        // as text. A plain prefix test would cut the part here.
        QTest::newRow("a longer boundary is not the delimiter") << QByteArray("--b\n\nA\n--bb\nB\n--b--\n")
                                                                << std::optional<QString>("A\r\n--bb\r\nB");
        QTest::newRow("delimiter not at a line start") << QByteArray("--b\n\nA --b\n--b--\n")
                                                       << std::optional<QString>("A --b");
        // A cut-off mail still shows its last part. The end of the input ends the part, and the
        // final line break is dropped as it would be before a delimiter.
        QTest::newRow("no closing delimiter") << QByteArray("--b\n\nA\n") << std::optional<QString>("A");
        QTest::newRow("parts after the closing one are ignored") << QByteArray("--b\n\nA\n--b--\n--b\n\nB\n")
                                                                 << std::optional<QString>("A");
        // Without any delimiter the whole body counts as preamble, so there is no text rather than
        // a fallback to the raw body.
        QTest::newRow("no delimiter at all") << QByteArray("just text\n") << std::optional<QString>();
        QTest::newRow("delimiter at the very end") << QByteArray("--b") << std::optional<QString>();
    }
    void delimiterLines()
    {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, text);
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n", body));
        QVERIFY(m);
        QCOMPARE(m->text, text);
    }

    void transferEncodings_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QString>>("text");
        // The last group, "IQ=", lacks one padding character and still gives "!". The breaks fall
        // between groups here and are skipped.
        QTest::newRow("Base64 with line breaks and a missing final =")
            << QByteArray("base64") << QByteArray("utf-8") << QByteArray("5L2g5aW9\n5LiW55WM\nIQ=") << std::optional<QString>("你好世界!");
        // The whole body is refused, not cut at the padding, and an empty result leaves the text
        // unset.
        QTest::newRow("Base64 with = in the middle decodes to nothing")
            << QByteArray("base64") << QByteArray("utf-8") << QByteArray("5L2g=5aW9") << std::optional<QString>();
        // The encoding name is trimmed and its case ignored. The stray * is skipped, so the eight
        // letters left decode to "hello!".
        QTest::newRow("Base64 with junk characters") << QByteArray(" BASE64 ") << QByteArray("")
                                                     << QByteArray("aGVs*bG8h") << std::optional<QString>("hello!");
        // A soft break may end in LF or CR LF, and both forms vanish without leaving a blank. The
        // blank before the first "=" belongs to the text and stays.
        QTest::newRow("quoted-printable soft breaks") << QByteArray("quoted-printable") << QByteArray("utf-8")
                                                      << QByteArray("caf=C3=A9 =\nau =3D lait=\r\n!")
                                                      << std::optional<QString>("café au = lait!");
        // An "=" without two hex digits behind it is kept as it stands, including one cut short by
        // the end of the body.
        QTest::newRow("quoted-printable bad escapes kept") << QByteArray("quoted-printable") << QByteArray("")
                                                           << QByteArray("a=ZZb=4") << std::optional<QString>("a=ZZb=4");
        QTest::newRow("quoted-printable GBK") << QByteArray("quoted-printable") << QByteArray("gbk")
                                              << QByteArray("=C4=E3=BA=C3") << std::optional<QString>("你好");
        QTest::newRow("8bit GBK without a charset is sniffed") << QByteArray("8bit") << QByteArray("")
                                                               << QByteArray("\xc4\xe3\xba\xc3") << std::optional<QString>("你好");
        QTest::newRow("unknown charset, UTF-8 bytes") << QByteArray("8bit") << QByteArray("x-mac-unknown")
                                                      << QByteArray("\xe4\xbd\xa0") << std::optional<QString>("你");
        // Body text that fits neither encoding keeps its readable bytes and marks the rest with
        // U+FFFD, unlike header text, which falls back to Latin-1.
        QTest::newRow("neither UTF-8 nor GBK: replacement characters") << QByteArray("8bit") << QByteArray("")
                                                                       << QByteArray("a\xff") << std::optional<QString>("a\uFFFD");
        // Bytes above 7F contradict the label, so it is ignored and the charset is worked out from
        // the bytes.
        QTest::newRow("us-ascii label with 8-bit bytes is sniffed") << QByteArray("8bit") << QByteArray("us-ascii")
                                                                    << QByteArray("\xe4\xbd\xa0") << std::optional<QString>("你");
        QTest::newRow("ISO-8859-1") << QByteArray("8bit") << QByteArray("ISO-8859-1") << QByteArray("caf\xe9")
                                    << std::optional<QString>("café");
        // The byte 80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so
        // the two labels must not be treated as one.
        QTest::newRow("windows-1252") << QByteArray("8bit") << QByteArray("windows-1252") << QByteArray("\x80 5")
                                      << std::optional<QString>("€ 5");
        QTest::newRow("Big5 Base64") << QByteArray("base64") << QByteArray("big5") << QByteArray("pKSk5bT6uNU=")
                                     << std::optional<QString>("中文測試");
        QTest::newRow("Shift_JIS") << QByteArray("base64") << QByteArray("shift_jis") << QByteArray("k/qWe4zqg2WDWINn")
                                   << std::optional<QString>("日本語テスト");
    }
    void transferEncodings()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, charset);
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QString>, text);
        QByteArray headers = "From: a@x.org\nContent-Transfer-Encoding: " + encoding + "\nContent-Type: text/plain";
        if (!charset.isEmpty())
            headers += "; charset=" + charset;
        // The body is added after mail() has run, so the parser gets its bytes and its mixed line
        // ends exactly as the row gives them.
        const auto m = parseEml(mail(headers + "\n", "") + body);
        QVERIFY(m);
        QCOMPARE(m->text, text);
    }

    void base64Decoder_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        // RFC 4648 section 10 test vectors, then the tolerant forms.
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("f") << QByteArray("Zg==") << QByteArray("f");
        QTest::newRow("fo") << QByteArray("Zm8=") << QByteArray("fo");
        QTest::newRow("foo") << QByteArray("Zm9v") << QByteArray("foo");
        QTest::newRow("foob") << QByteArray("Zm9vYg==") << QByteArray("foob");
        QTest::newRow("fooba") << QByteArray("Zm9vYmE=") << QByteArray("fooba");
        QTest::newRow("foobar") << QByteArray("Zm9vYmFy") << QByteArray("foobar");
        // Two leftover characters hold 12 bits, enough for one byte, so the padding can be missing
        // without losing data.
        QTest::newRow("missing padding") << QByteArray("Zm9vYg") << QByteArray("foob");
        QTest::newRow("line breaks") << QByteArray("Zm9v\r\nYmFy\r\n") << QByteArray("foobar");
        // Data after padding voids the whole input, so not even the "f" from the first group is
        // returned.
        QTest::newRow("= in the middle") << QByteArray("Zg==Zg==") << QByteArray();
        // One leftover character holds just 6 bits and can't form a byte. The complete group
        // "Zm9v" in front of it is discarded as well.
        QTest::newRow("three padding characters") << QByteArray("Zm9vY") << QByteArray();
        QTest::newRow("only padding") << QByteArray("====") << QByteArray();
    }
    void base64Decoder()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QCOMPARE(Mime::decodeBase64(input), output);
    }

    void decodedSizes()
    {
        // The size is computed from the encoded text: 4 + 4 + 2 characters, without breaks and
        // padding, give 30 / 4 = 7 bytes, the length of "foobarf".
        QCOMPARE(Mime::decodedSize("Zm9v\r\nYmFy\r\nZg==", " Base64 "), qint64(10 * 3 / 4));
        // For quoted-printable the encoded length is reported as it is, 6 here, although decoding
        // would leave just "abc". Sizes of such parts are therefore an upper estimate.
        QCOMPARE(Mime::decodedSize("abc=\r\n", "quoted-printable"), qint64(6));
    }

    void headerParams()
    {
        // One header with many irregular forms: mixed case, blanks around the value, a semicolon
        // and escaped quotes inside quoted strings, a parameter without a name and one without a
        // value. The two faulty parameters must not stop the ones after them from being read.
        const auto p = Mime::parseHeaderParams(
            " Text/HTML ; Charset=\"utf-8\"; name=\"a;b.txt\"; x=\"q \\\"x\\\"\"; =bad; flag; name=last.txt");
        // The value and the parameter names are lower-cased, so callers can compare them directly;
        // parameter values lose their quotes and escapes.
        QCOMPARE(p.value, QString("text/html"));
        QCOMPARE(p.params.value("charset"), QString("utf-8"));
        QCOMPARE(p.params.value("name"), QString("last.txt")); // a later parameter replaces
        QCOMPARE(p.params.value("x"), QString("q \"x\""));
        QVERIFY(!p.params.contains("flag"));
        QCOMPARE(Mime::parseHeaderParams("  ").value, QString());
    }

    // RFC 2231: charset and language, percent-encoding, continuations; a tagged value wins.
    void extendedParams_data()
    {
        // Each header is run through parseEml() inside a complete message, so the rows cover the
        // way from the disposition line to the attachment's file name.
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("filename");
        QTest::newRow("charset and percent-encoding") << "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"
                                                      << "报告.pdf";
        QTest::newRow("language tag") << "attachment; filename*=utf-8'zh-CN'%E6%8A%A5%E5%91%8A.pdf" << "报告.pdf";
        QTest::newRow("legacy charset") << "attachment; filename*=gbk''%C4%E3%BA%C3.txt" << "你好.txt";
        // Pieces are put in order by their number, not by their position in the header. That
        // matters for the charset too, which appears in piece 0 alone although that piece comes
        // second here.
        QTest::newRow("encoded continuations in order")
            << "attachment; filename*1*=%E5%91%8A; filename*0*=UTF-8''%E6%8A%A5; filename*2=\".pdf\"" << "报告.pdf";
        QTest::newRow("plain continuations") << "attachment; filename*0=\"long \"; filename*1=name.txt"
                                             << "long name.txt";
        // Joining starts at piece 0 and stops at the first missing number, so "c" is left out
        // because there is no piece 1.
        QTest::newRow("continuation after a gap is dropped") << "attachment; filename*0=a; filename*2=c" << "a";
        // The extended form has to win against a plain one before it and a plain one after it, so
        // the usual rule that a later parameter replaces an earlier one doesn't apply between the
        // two forms.
        QTest::newRow("tagged wins over plain, either order")
            << "attachment; filename=\"plain.pdf\"; filename*=UTF-8''tagged.pdf; filename=\"late.pdf\""
            << "tagged.pdf";
        // "%.t" is not a percent sign with two hex digits, so the sign is kept as text instead of
        // the whole name being refused.
        QTest::newRow("broken escape kept") << "attachment; filename*=UTF-8''100%.txt" << "100%.txt";
        QTest::newRow("no charset: sniffed") << "attachment; filename*=''%E4%BD%A0.txt" << "你.txt";
        QTest::newRow("percent NUL removed") << "attachment; filename*=UTF-8''a%00b.txt" << "ab.txt";
    }
    void extendedParams()
    {
        QFETCH(QString, header);
        QFETCH(QString, filename);
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/mixed; boundary=b\n",
                                     "--b\nContent-Type: application/octet-stream\nContent-Disposition: "
                                         + header.toUtf8() + "\n\nDATA\n--b--\n"));
        QVERIFY(m);
        QCOMPARE(m->attachments, (QList<EmlAttachment>{{filename, 4}}));
    }

    void charsetNames()
    {
        // The strict decoder returns nothing when the charset is unknown or a byte doesn't fit,
        // and that lets a caller try another charset. decode() in the last check returns a plain
        // string and works the charset out when the name is empty.
        QCOMPARE(Charset::decodeStrict("\xc4\xe3", u"GBK"), std::optional<QString>("你"));
        QCOMPARE(Charset::decodeStrict("\xc4\xe3", u" cp936 "), std::optional<QString>("你"));
        QVERIFY(!Charset::decodeStrict("abc", u"no-such-charset").has_value());
        QVERIFY(!Charset::decodeStrict("abc", u"utf-8//TRANSLIT").has_value());
        // C4 is the first half of a two-byte character, so the input ends in the middle of one and
        // counts as an error.
        QVERIFY(!Charset::decodeStrict("\xc4", u"gbk").has_value()); // truncated at the end
        // The literal is split in two because a hex escape takes in all hex digits that follow,
        // and "\xfea" would swallow the letter. FF FE is the little-endian byte-order mark; it
        // selects the byte order and doesn't appear in the result.
        QCOMPARE(Charset::decodeStrict(QByteArray("\xff\xfe" "a\0", 4), u"utf-16"), std::optional<QString>("a"));
        QCOMPARE(Charset::decode("\xe4\xbd\xa0", u""), QString("你"));
    }

    // ---- Hostile input --------------------------------------------------------------------

    void deepNestingEndsInAnOpaqueAttachment_data()
    {
        // Each level could cost the parser stack space, so the depth it walks has to be bounded.
        // Beyond the bound the remaining content becomes one attachment and no text is searched
        // for in it.
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<bool>("text");
        QTest::newRow("100 levels are walked") << 100 << false << 0 << true;
        // One level past the limit swaps the outcome, from text and no attachment to an attachment
        // and no text. Changing the limit means changing this row and the one above together.
        QTest::newRow("101 levels: the deepest is opaque") << 101 << false << 1 << false;
        QTest::newRow("5,000 levels") << 5000 << false << 1 << false;
        // With one shared boundary every delimiter line already matches the outermost multipart.
        // The parts therefore end up side by side instead of nested, the depth limit isn't
        // reached, and the text is found.
        QTest::newRow("5,000 levels sharing one boundary") << 5000 << true << 0 << true;
    }
    void deepNestingEndsInAnOpaqueAttachment()
    {
        QFETCH(int, levels);
        QFETCH(bool, shared);
        const auto m = parseEml(nestedMultipart(levels, shared));
        QVERIFY(m);
        QTEST(int(m->attachments.size()), "attachments");
        QTEST(m->text.has_value(), "text");
    }

    void hostileHeaders_data()
    {
        // These rows make work that grows with the square of the input noticeable, with one kind
        // of repetition per row. No time is measured; a slow scan shows as a slow run.
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray huge(4 * 1024 * 1024, 'a');
        QTest::newRow("one 4 MiB subject line") << mail("Subject: " + huge + "\n", "x");
        // Built with CR LF directly, which spares a pass through mail(). Each continuation line
        // must be joined to the subject without copying the whole value again, or the 200,000
        // lines become very costly.
        QByteArray folded = "From: a@x.org\r\nSubject: s\r\n";
        for (int i = 0; i < 200000; ++i)
            folded += " continued\r\n";
        QTest::newRow("200,000 continuation lines") << folded + "\r\nbody";
        QByteArray many = "From: a@x.org\r\n";
        for (int i = 0; i < 200000; ++i)
            many += "X-H" + QByteArray::number(i) + ": v\r\n";
        QTest::newRow("200,000 distinct headers") << many + "\r\nbody";
        QByteArray words = "Subject: ";
        for (int i = 0; i < 100000; ++i)
            words += "=?utf-8?B?5L2g?= ";
        QTest::newRow("100,000 encoded words") << mail(words + "\n", "");
        // The replacement turns 2 MiB of "=" into about a million "=?" openers with no complete
        // word. A scanner that searches to the end of the line from each opener would do quadratic
        // work.
        QTest::newRow("unterminated encoded words") << mail("Subject: " + QByteArray(2 * 1024 * 1024, '=').replace("==", "=?") + "\n", "");
        QByteArray to = "To: ";
        for (int i = 0; i < 300000; ++i)
            to += "a@x.org,";
        QTest::newRow("300,000 addresses") << mail(to + "\n", "");
        // Brackets that never close make a similar trap for the address splitter, which must not
        // look ahead for a partner again from each one.
        QTest::newRow("4 MiB of angle brackets") << mail("To: " + QByteArray(4 * 1024 * 1024, '<') + "\n", "");
    }
    void hostileHeaders()
    {
        QFETCH(QByteArray, bytes);
        const auto m = parseEml(bytes);
        QVERIFY(m);
        // The limit applies to the decoded subject. For the address list, an entry takes at least
        // one character and a comma, so a value cut to the limit can't give more than about half
        // as many entries.
        QVERIFY(m->subject.size() <= EmlParserLimits::maxHeaderValue);
        QVERIFY(m->to.size() <= EmlParserLimits::maxHeaderValue / 2);
    }

    void manyParts()
    {
        // No part has a Content-Type, so the disposition alone makes each of them an attachment
        // instead of body text.
        QByteArray body;
        for (int i = 0; i < 100000; ++i)
            body += "--p\nContent-Disposition: attachment\n\nxy\n";
        body += "--p--\n";
        const auto m = parseEml(mail("From: a@x.org\nContent-Type: multipart/mixed; boundary=p\n", body));
        QVERIFY(m);
        QCOMPARE(m->attachments.size(), 100000);
        // Looking at the last entry shows that the parts at the end were still split and measured
        // correctly, which the count alone would not prove.
        QCOMPARE(m->attachments.last(), (EmlAttachment{"", 2}));
    }

    void garbageNeverCrashes()
    {
        // Deterministic pseudo-random bytes around a multipart skeleton.
        quint32 seed = 12345;
        // A linear congruential generator: the unsigned product wraps at 32 bits by definition,
        // and the byte is taken from bits 16 to 23 because the low bits of such generators repeat
        // after short periods. The fixed seed makes a failing round repeatable.
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return char((seed >> 16) & 0xFF);
        };
        // Characters with a meaning to the parser, for delimiters, encoded words, parameters,
        // quotes, folding and Base64. Drawing from them reaches far more of the parsing paths than
        // random bytes do.
        const QByteArray alphabet = "-=?:;\"<>,\r\n \tbB=QqAZaz09+/";
        for (int round = 0; round < 200; ++round) {
            // The intact From and Content-Type headers make each round count as a mail, so the
            // check for a result holds whatever the random tail contains. The generator runs on
            // across rounds, which gives each one different bytes.
            QByteArray bytes = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
            for (int i = 0; i < 2000; ++i) {
                const char c = next();
                // Odd rounds use the raw bytes, even rounds pick from the alphabet. The cast to
                // quint8 is needed because char may be signed, and a negative value would give a
                // negative index.
                bytes += (round % 2) ? c : alphabet[quint8(c) % alphabet.size()];
            }
            const auto m = parseEml(bytes);
            QVERIFY(m);
        }
    }
};

// The include of the moc output has to stay at the end: the class with Q_OBJECT is defined in this
// source file, and the generated code needs to see its full definition first.
LETTRA_TEST_GUILESS_MAIN(tst_eml, TestEml)
#include "tst_eml.moc"
