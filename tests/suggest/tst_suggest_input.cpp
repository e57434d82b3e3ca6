// The suggestion input: header lines, quote removal (HTML markers and attribution lines), the
// body budget and the counts. Mail HTML is outside input: this test runs under the sanitizers.
#include "core/util/time_utils.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/suggest/suggest_input.h"
#include "support/lettra_test_main.h"

#include <QTest>
#include <QTimeZone>

namespace {

// Spelled out here instead of taken from the code under test, so a change to the separator line
// shows up as a failure.
const QString separator = QString(25, QChar(0x2500));

// Builds the row the tests start from. Empty arguments leave content or text as MailRow constructs
// them. The blanks around the subject are deliberate, as headerLines expects them trimmed, and an
// unread value of 1 stands for a read mail.
MailRow received(const QString &html, const QString &text = {})
{
    MailRow row;
    row.emailId = 7;
    row.profileId = QStringLiteral("p1");
    row.subject = QStringLiteral("  Quarterly plan ");
    row.name = QStringLiteral("Li Wei");
    row.sendEmail = QStringLiteral("li@example.com");
    row.unread = 1;
    if (!html.isEmpty())
        row.content = html;
    if (!text.isEmpty())
        row.text = text;
    row.hasFullBody = true;
    return row;
}

// The body part of an input's text (after the separator line).
QString bodyOf(const SuggestInput &input)
{
    // Cuts at the first separator, so one inside the body would stay part of it; the extra 1 skips
    // the line break after it.
    const qsizetype at = input.text.indexOf(separator);
    return at < 0 ? QString() : input.text.mid(at + separator.size() + 1);
}

} // namespace

class TestSuggestInput : public QObject {
    Q_OBJECT
private slots:
    void quotes_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("stripped");

        QTest::newRow("gmail quote and all after it")
            << "<div>Sounds good.</div><div class=\"gmail_quote x\"><div>On Mon wrote:</div>old</div><p>sig after</p>"
            << "" << "Sounds good." << true;
        // Only "q" is inside the quote, yet "inner after", "outer after" and "last" must go as
        // well: the cut removes everything later in document order, at each level up to the root.
        QTest::newRow("gmail quote nested: the ancestors' later siblings go too")
            << "<div><p>Top</p><div><div class=\"gmail_quote\">q</div><p>inner after</p></div><p>outer after</p></div>"
               "<p>last</p>"
            << "" << "Top" << true;
        QTest::newRow("outlook header") << "<p>Yes.</p><div id=\"divRplyFwdMsg\">From: x</div><p>old</p>" << ""
                                        << "Yes." << true;
        // Here the marker is only the tail of a longer class name, whereas the gmail marker below
        // has to match a whole class token.
        QTest::newRow("yahoo quote") << "<p>Ok</p><div class=\"ydp123yahoo_quoted\">old</div>" << "" << "Ok" << true;
        // The gmail marker wins although the blockquote comes first, so the cut falls before C and
        // B stays as ordinary text.
        QTest::newRow("an earlier marker kind decides over an earlier blockquote")
            << "<p>A</p><blockquote>B</blockquote><div class=\"gmail_quote\">C</div>" << "" << "A\nB" << true;
        // With no stronger marker the blockquote itself is the cut, and C goes with it although it
        // follows the quote.
        QTest::newRow("blockquote") << "<p>A</p><blockquote>B</blockquote><p>C</p>" << "" << "A" << true;
        QTest::newRow("class token, not substring, for gmail")
            << "<p>A</p><div class=\"gmail_quoted\">B</div>" << "" << "A\nB" << false;
        QTest::newRow("html attribution line") << "<p>Fine</p><p>On Tue, Bob wrote:</p><p>old</p>" << "" << "Fine"
                                               << true;
        // Dropping these elements isn't quote removal, so stripped stays false.
        QTest::newRow("script and style never appear")
            << "<style>p{color:red}</style><p>Hi</p><script>alert('x')</script><noscript>n</noscript><p>there</p>"
            << "" << "Hi\nthere" << false;
        // The empty paragraph adds no blank line, and the inline span joins its neighbour as "xy".
        QTest::newRow("blocks and br become single line breaks")
            << "<p>a</p><p></p><ul><li>b</li><li>c<br>d</li></ul>x<span>y</span>" << "" << "a\nb\nc\nd\nxy" << false;
        QTest::newRow("plain english attribution")
            << "" << "Thanks!\n\nOn Mon, 1 Jan 2024, Bob <b@x> wrote:\n> old\n> text" << "Thanks!" << true;
        QTest::newRow("plain chinese attribution") << "" << "好的\n在 2024年1月1日，张三 写道：\n旧" << "好的" << true;
        QTest::newRow("original message marker") << "" << "Reply\n----- Original Message -----\nold" << "Reply"
                                                 << true;
        QTest::newRow("chinese original marker") << "" << "收到\n-----原始邮件-----\n旧" << "收到" << true;
        // The attribution match is case-sensitive on the leading "On"; otherwise an ordinary
        // sentence would cut the mail.
        QTest::newRow("lower-case on is no attribution") << "" << "on the way, he wrote:" << "on the way, he wrote:"
                                                         << false;
        // An empty body with stripped set, unlike the "no body" row, where nothing was removed.
        QTest::newRow("first line attribution empties the body") << "" << "On Mon, Bob wrote:\n> all quoted" << ""
                                                                 << true;
        QTest::newRow("blank html falls back to text") << "   " << " plain " << "plain" << false;
        QTest::newRow("no body") << "" << "" << "" << false;
    }

    void quotes()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, body);
        QFETCH(bool, stripped);
        const SuggestInput input = SuggestInput::build(received(html, text));
        QCOMPARE(bodyOf(input), body);
        // The count is in QChar units and covers the body alone, not the header lines: "A\nB"
        // counts as 3.
        QCOMPARE(input.includedChars, int(body.size()));
        QCOMPARE(input.quoteStripped, stripped);
        QVERIFY(!input.text.contains(QLatin1String("alert")));
        QVERIFY(!input.text.contains(QLatin1String("color:red")));
    }

    void headerLines()
    {
        MailRow row = received(QString(), QStringLiteral("body"));
        row.createTime = QDateTime(QDate(2024, 3, 5), QTime(8, 30), Qt::UTC);
        MailAttachment pdf;
        pdf.filename = QStringLiteral("a.pdf");
        pdf.size = 2048;
        // With no filename the label is built from the id, giving "附件-9", and a size of 0 leaves
        // out the size in brackets that the first attachment has (2048 bytes become 2 KB).
        MailAttachment unsized;
        unsized.attId = 9;
        unsized.size = 0;
        row.attList = {pdf, unsized};
        // The value reads the other way round from its name: 0 gives "未读" and 1 gives "已读".
        row.unread = 0;
        row.isStar = 1;
        const SuggestInput input = SuggestInput::build(row);
        // The time goes through the same formatter as the code under test, so the expectation
        // doesn't depend on the machine's time zone.
        const QString expected = QStringLiteral("主题：Quarterly plan\n发件人：Li Wei <li@example.com>\n时间：")
                                 + TimeUtils::formatDetailTime(row.createTime)
                                 + QStringLiteral("\n附件（2）：a.pdf（2 KB）、附件-9\n当前状态：未读 · 已加星标\n")
                                 + separator + QStringLiteral("\nbody");
        QCOMPARE(input.text, expected);
        QCOMPARE(input.attachmentCount, 2);

        // A sent mail: the recipients line, "已发送" whatever the unread value.
        MailRow sent = received(QString(), QStringLiteral("x"));
        sent.type = 1;
        sent.unread = 0;
        // Without a name the address stands alone, with no angle brackets; the second recipient
        // below follows the same rule.
        sent.name = QString();
        sent.recipient = {Recipient{QStringLiteral("a@x"), QStringLiteral("A")}, Recipient{QStringLiteral("b@x"), {}}};
        const QStringList lines = SuggestInput::build(sent).text.split(QLatin1Char('\n'));
        QCOMPARE(lines.at(1), QStringLiteral("发件人：li@example.com"));
        QCOMPARE(lines.at(2), QStringLiteral("收件人：A <a@x>、b@x"));
        QCOMPARE(lines.at(4), QStringLiteral("当前状态：已发送"));
        // With an empty recipient list the single toName and toEmail fields are used, and a name
        // of blanks counts as none.
        sent.recipient.clear();
        sent.toName = QStringLiteral("  ");
        sent.toEmail = QStringLiteral("to@x");
        QCOMPARE(SuggestInput::build(sent).text.split(QLatin1Char('\n')).at(2), QStringLiteral("收件人：to@x"));

        // The reverse case, a name without an address. The mail has no body either, yet its header
        // lines are still written.
        MailRow read = received(QString());
        read.sendEmail = QString();
        QCOMPARE(SuggestInput::build(read).text.split(QLatin1Char('\n')).at(1), QStringLiteral("发件人：Li Wei"));
        QVERIFY(SuggestInput::build(read).text.contains(QStringLiteral("\n当前状态：已读\n")));
    }

    void budget_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("exactly 8000") << 8000;
        QTest::newRow("8001") << 8001;
        QTest::newRow("20000") << 20000;
    }

    void budget()
    {
        QFETCH(int, length);
        QString body;
        // The changing letters make a slice taken from the wrong offset differ; one repeated
        // letter would hide it.
        for (int i = 0; i < length; ++i)
            body += QChar(u'a' + i % 26);
        const SuggestInput input = SuggestInput::build(received(QString(), body));
        // bodyChars is the length before the cut, includedChars the length kept after it.
        QCOMPARE(input.bodyChars, length);
        if (length <= 8000) {
            QVERIFY(!input.truncated);
            QCOMPARE(input.includedChars, length);
            QCOMPARE(bodyOf(input), body);
            return;
        }
        QVERIFY(input.truncated);
        // The notice and the blank lines around it aren't counted: 6000 from the head plus 2000
        // from the tail. For 8001 characters the tail starts at index 6001, so just the one at
        // index 6000 is left out.
        QCOMPARE(input.includedChars, 8000);
        const QString notice = QStringLiteral("……（来信正文过长，已截断：原文 %1 字，你看到的是开头 6000 字与结尾 2000 字（合计 8000 字），中间省略 %2 字）……")
                                   .arg(length)
                                   .arg(length - 8000);
        QCOMPARE(bodyOf(input), body.left(6000) + QStringLiteral("\n\n") + notice + QStringLiteral("\n\n") + body.right(2000));
    }

    void surrogatePairsAreNotSplit()
    {
        // 5999 letters, then emoji: the head would end on half a pair.
        QString body = QString(5999, QLatin1Char('a'));
        // Each emoji takes two QChars, so the body has 5999 + 4000 = 9999. A plain cut at 6000
        // would keep the first half of the pair at 5999 and 6000. The tail would start at 7999, an
        // even distance from 5999 and so already between two pairs.
        for (int i = 0; i < 2000; ++i)
            body += QString::fromUtf8("😀");
        const SuggestInput input = SuggestInput::build(received(QString(), body));
        QVERIFY(input.truncated);
        const QString text = bodyOf(input);
        // Checks both directions, as a cut can leave a high half without its low one or a low half
        // without its high one.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isHighSurrogate())
                QVERIFY(i + 1 < text.size() && text[i + 1].isLowSurrogate());
            else if (text[i].isLowSurrogate())
                QVERIFY(i > 0 && text[i - 1].isHighSurrogate());
        }
    }

    void hostileHtml_data()
    {
        QTest::addColumn<QString>("html");
        QString deep;
        for (int i = 0; i < 5000; ++i)
            deep += QStringLiteral("<div>");
        QTest::newRow("deep nesting takes the text path")
            << deep + QStringLiteral("<script>evil()</script>Hello<style>x{}</style>") + QString();
        // No block tag separates these lines, so the attribution can only be found if the text
        // path keeps the line breaks of the source.
        QString deepQuote = deep + QStringLiteral("Top\nOn Mon, A wrote:\nold");
        QTest::newRow("deep nesting with attribution") << deepQuote;
        // The script has no end tag, so everything after it must be dropped instead of turning up
        // as text.
        QString unclosedScript = deep + QStringLiteral("Hi<script>never closed");
        QTest::newRow("deep nesting with an open script") << unclosedScript;
        // The blockquotes are never closed, so besides being many they also nest inside one
        // another.
        QString wide;
        for (int i = 0; i < 20000; ++i)
            wide += QStringLiteral("<b>x</b><blockquote>");
        QTest::newRow("wide and many quotes") << wide;
        // One reference names a lone surrogate and the other a value beyond the Unicode range. No
        // exact body is expected; the row has to get through build and the shared checks.
        QTest::newRow("broken markup") << QStringLiteral("<p <div class=\"gmail_quote\"<<>>&#xD800;&#99999999;</");
    }

    void hostileHtml()
    {
        QFETCH(QString, html);
        const SuggestInput input = SuggestInput::build(received(html));
        // These checks run for all rows, though a given word occurs in only some of them; the
        // exact ones further down are tied to words in the input.
        QVERIFY(!input.text.contains(QLatin1String("evil")));
        QVERIFY(!input.text.contains(QLatin1String("never closed")));
        QVERIFY(!input.text.contains(QLatin1String("old")));
        QVERIFY(input.includedChars <= 8000);
        // Only the first row contains "Hello". Once the guard finds it too deep, the text path
        // must leave exactly that word, without the script before it or the style after it.
        if (HtmlDepthGuard::exceedsLimit(html) && html.contains(QLatin1String("Hello")))
            QCOMPARE(bodyOf(input), QStringLiteral("Hello"));
        if (html.contains(QLatin1String("On Mon")))
            QVERIFY(input.quoteStripped);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_suggest_input, TestSuggestInput)
#include "tst_suggest_input.moc"
