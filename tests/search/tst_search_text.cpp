// The text functions of local search: ideograph spacing and its removal, HTML to plain text
// (hostile input included), cutting, highlighting, the query parser and the hit's time text.
#include "search/search_format.h"
#include "search/search_text.h"
#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

using Ranges = QList<std::pair<qsizetype, qsizetype>>;
// The alias lets the type pass through the macro, whose argument a bare comma between template
// arguments would split. highlight_data() has a column of this type.
Q_DECLARE_METATYPE(Ranges)

class TstSearchText : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs a slot with the one of the same name plus _data, which fills the table the test
    // then runs through row by row. The two slots without such a partner run once.
    void normalizeAndFlatten_data();
    void normalizeAndFlatten();
    void truncate_data();
    void truncate();
    void normalizeForIndexEqualsTheTwoSteps();
    void parse_data();
    void parse();
    void htmlToPlainText_data();
    void htmlToPlainText();
    void hostileHtml_data();
    void hostileHtml();
    void highlight_data();
    void highlight();
    void relativeTime_data();
    void relativeTime();
    void profileColourIsStable();
};

// Examples of the text functions' own description.
void TstSearchText::normalizeAndFlatten_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<QString>("flattened"); // flattenForDisplay of the input
    // normalizeForFts puts a space on both sides of an ideograph, so two neighbours end up two
    // spaces apart.
    QTest::newRow("latin and ideographs") << QStringLiteral("ab中文c") << QStringLiteral("ab 中  文 c")
                                          << QStringLiteral("ab中文c");
    // Existing spaces are kept and new ones added, two becoming four between 中 and 文, so
    // normalising twice differs from normalising once. Flattening drops spaces between ideographs
    // but keeps one beside Latin text.
    QTest::newRow("normalised back") << QStringLiteral("ab 中  文 c") << QStringLiteral("ab  中    文  c")
                                     << QStringLiteral("ab 中文 c");
    // The full-width comma gets no spaces of its own, yet flattening removes the space between it
    // and an ideograph.
    QTest::newRow("ideograph then full-width comma") << QStringLiteral(" 中 ，") << QStringLiteral("  中  ，")
                                                     << QStringLiteral("中，");
    QTest::newRow("digits keep their space") << QStringLiteral("第 3 期") << QStringLiteral(" 第  3  期 ")
                                             << QStringLiteral("第 3 期");
    QTest::newRow("kana and hangul unspaced") << QStringLiteral("かな한글") << QStringLiteral("かな한글")
                                              << QStringLiteral("かな한글");
    QTest::newRow("extension A and compatibility") << QStringLiteral("\u3400\uF900") << QStringLiteral(" \u3400  \uF900 ")
                                                   << QStringLiteral("\u3400\uF900");
    // Normalising neither collapses nor trims; truncateForIndex and flattenForDisplay do that.
    QTest::newRow("latin spaces collapse") << QStringLiteral("  a   b ") << QStringLiteral("  a   b ") << QStringLiteral("a b");
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("only spaces") << QStringLiteral("   ") << QStringLiteral("   ") << QString();
}

void TstSearchText::normalizeAndFlatten()
{
    QFETCH(QString, input);
    QFETCH(QString, normalized);
    QFETCH(QString, flattened);
    QCOMPARE(normalizeForFts(input), normalized);
    QCOMPARE(flattenForDisplay(input), flattened);
}

void TstSearchText::truncate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("expected");
    const QString subject(600, QLatin1Char('s'));
    // The limit covers the kept text alone: 500 units stay and " …" follows, which makes 502.
    QTest::newRow("600-unit subject at 500") << subject << 500 << QString(500, QLatin1Char('s')) + QStringLiteral(" …");
    QTest::newRow("tabs and line breaks") << QStringLiteral(" a\t\tb\r\n c\u00A0 ") << 500 << QStringLiteral("a b c");
    QTest::newRow("exactly max") << QStringLiteral("abcde") << 5 << QStringLiteral("abcde");
    // Whitespace is trimmed before the length is compared with max, so the ten units count as five
    // and no mark is added.
    QTest::newRow("trailing whitespace does not cut") << QStringLiteral("abcde     ") << 5 << QStringLiteral("abcde");
    QTest::newRow("ideographic space trimmed") << QStringLiteral("\u3000abc\u3000") << 500 << QStringLiteral("abc");
    // The text is collapsed to "a b c" first and cut at three units after that. A cut of the raw
    // text would have kept just "a".
    QTest::newRow("cut after collapsing") << QStringLiteral("a    b    c") << 3 << QStringLiteral("a b …");
}

void TstSearchText::truncate()
{
    QFETCH(QString, input);
    QFETCH(int, max);
    QFETCH(QString, expected);
    QCOMPARE(truncateForIndex(input, max), expected);
}

void TstSearchText::normalizeForIndexEqualsTheTwoSteps()
{
    // The run of 30 spaces separates counting raw units from counting collapsed ones: it shrinks
    // to one space, so 文 is the third unit of the result and still fits a max of 3.
    const QStringList inputs{QStringLiteral("ab中文c"), QStringLiteral("  中国 meeting，明天  "), QStringLiteral("中") + QString(30, QLatin1Char(' ')) + QStringLiteral("文"),
                             QStringLiteral("会议纪要会议纪要会议纪要"), QString(), QStringLiteral("x\t\n中")};
    // The limit counts units of the spaced form: 会议 takes three, as "会 议". Small limits put the
    // cut on or beside an inserted space.
    for (const QString &input : inputs)
        for (int max : {0, 1, 2, 3, 5, 8, 500})
            QCOMPARE(normalizeForIndex(input, max), truncateForIndex(normalizeForFts(input), max));
}

void TstSearchText::parse_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("match");
    QTest::addColumn<QStringList>("terms");
    QTest::newRow("two words") << QStringLiteral("  hello   world ") << QStringLiteral("\"hello\" \"world\"")
                               << QStringList{QStringLiteral("hello"), QStringLiteral("world")};
    QTest::newRow("three spaces") << QStringLiteral("   ") << QString() << QStringList();
    // Inside a quoted FTS string a quote is written twice, so one typed quote gives two, plus the
    // enclosing pair.
    QTest::newRow("lone quote") << QStringLiteral("\"") << QStringLiteral("\"\"\"\"") << QStringList{QStringLiteral("\"")};
    // The match text needs the spacing normalizeForFts gives to indexed text, without the outer
    // spaces. The terms stay as typed, the form highlightRanges looks for in unspaced text.
    QTest::newRow("two ideographs") << QStringLiteral("我们") << QStringLiteral("\"我  们\"") << QStringList{QStringLiteral("我们")};
    // A bare NOT would be read as an operator of the query syntax; in quotes it is a word to find.
    QTest::newRow("operator") << QStringLiteral("NOT") << QStringLiteral("\"NOT\"") << QStringList{QStringLiteral("NOT")};
    QTest::newRow("mixed") << QStringLiteral("中国 meeting") << QStringLiteral("\"中  国\" \"meeting\"")
                           << QStringList{QStringLiteral("中国"), QStringLiteral("meeting")};
    QTest::newRow("tabs and ideographic space") << QStringLiteral("a\tb\u3000c") << QStringLiteral("\"a\" \"b\" \"c\"")
                                                << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
}

void TstSearchText::parse()
{
    QFETCH(QString, input);
    QFETCH(QString, match);
    QFETCH(QStringList, terms);
    const SearchQuery query = SearchQuery::parse(input);
    QCOMPARE(query.match, match);
    QCOMPARE(query.terms, terms);
}

void TstSearchText::htmlToPlainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("paragraph then script") << QStringLiteral("<p>x</p><script>y</script>") << QStringLiteral("x");
    QTest::newRow("line break") << QStringLiteral("a<br>b") << QStringLiteral("a b");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("skipped elements") << QStringLiteral("<html><head><title>t</title><style>p{}</style></head><body>"
                                                        "<noscript>n</noscript><iframe>i</iframe>body</body></html>")
                                      << QStringLiteral("body");
    // Block, list item and cell boundaries become a space, while the inline b element does not,
    // hence "onetwo".
    QTest::newRow("blocks and inline") << QStringLiteral("<div>one<b>two</b></div><ul><li>three</li></ul><td>4</td>")
                                       << QStringLiteral("onetwo three 4");
    // The decoded < and > are text and must not be read as a tag again; the non-breaking space
    // becomes a plain one.
    QTest::newRow("entities") << QStringLiteral("a&amp;b&nbsp;&lt;c&gt; &#20013;") << QStringLiteral("a&b <c> 中");
    QTest::newRow("comment") << QStringLiteral("a<!-- hidden -->b") << QStringLiteral("ab");
    QTest::newRow("unclosed tag") << QStringLiteral("<p>x<div") << QStringLiteral("x");
    QTest::newRow("plain text") << QStringLiteral("just text") << QStringLiteral("just text");
    // Unlike script, style, noscript and iframe, a template keeps its text, and no space is put
    // before it.
    QTest::newRow("template content") << QStringLiteral("<p>x<template>t</template></p>") << QStringLiteral("xt");
}

void TstSearchText::htmlToPlainText()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    // Qualified because inside this class the plain name finds the test slot, not the function
    // under test.
    QCOMPARE(tavrin::htmlToPlainText(html), expected);
}

// Input built to make the parser slow or deep: read by the tag scan instead, still giving the
// text. (How fast is bench_search's business.)
void TstSearchText::hostileHtml_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("startsWith");
    QTest::addColumn<QString>("lacks");
    QTest::newRow("20000 nested div") << QStringLiteral("<div>").repeated(20000) + QStringLiteral("deep &amp; text")
                                      << QStringLiteral("deep & text") << QString();
    // The tag scan has to skip script and style and turn a line break into a space just as the
    // parser does.
    QTest::newRow("deep with script") << QStringLiteral("<div>").repeated(1500) +
                                             QStringLiteral("<script>alert(1)</script><style>x</style>seen<br>line")
                                      << QStringLiteral("seen line") << QStringLiteral("alert");
    QTest::newRow("deep unfinished tag") << QStringLiteral("<span>").repeated(1200) + QStringLiteral("a<div") << QStringLiteral("a")
                                         << QStringLiteral("<");
    QTest::newRow("just under the limit parses") << QStringLiteral("<div>").repeated(999) + QStringLiteral("x") + QStringLiteral("</div>").repeated(999)
                                                 << QStringLiteral("x") << QString();
    // These 6000 tags stand side by side. A depth count that took them for containers would pass
    // the limit on harmless input.
    QTest::newRow("void tags do not nest") << QStringLiteral("<br><img src=x>").repeated(3000) + QStringLiteral("end")
                                           << QStringLiteral("end") << QString();
    // MathML elements named like HTML ones aborted the process inside the previous parser (gumbo).
    QTest::newRow("math named like html") << QStringLiteral("a<option><table>x</select></body><math><frameset>"
                                                          "<select><mi><select></table><tr>")
                                          << QStringLiteral("a") << QString();
}

void TstSearchText::hostileHtml()
{
    QFETCH(QString, html);
    QFETCH(QString, startsWith);
    QFETCH(QString, lacks);
    const QString text = tavrin::htmlToPlainText(html);
    // Just the start is compared, and the message is cut to 80 characters so that a failure does
    // not print a huge text.
    QVERIFY2(text.startsWith(startsWith), qPrintable(text.left(80)));
    // Each string contains the empty string, so a row that forbids nothing has to skip this check.
    if (!lacks.isEmpty())
        QVERIFY(!text.contains(lacks));
}

void TstSearchText::highlight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<Ranges>("ranges");
    // A range is a start and an end, with the end excluded: the second word covers units 6 to 10
    // and is written {6, 11}.
    QTest::newRow("case-insensitive") << QStringLiteral("Hello hello HELLO") << QStringList{QStringLiteral("Hello")}
                                      << Ranges{{0, 5}, {6, 11}, {12, 17}};
    // "bcd" matches at 1 and "abc" at 0. They overlap, and the earlier start wins although its
    // term is listed second.
    QTest::newRow("overlap keeps the first") << QStringLiteral("abcd") << QStringList{QStringLiteral("bcd"), QStringLiteral("abc")}
                                             << Ranges{{0, 3}};
    QTest::newRow("ideographs") << QStringLiteral("关于中国会议") << QStringList{QStringLiteral("中国")} << Ranges{{2, 4}};
    // The empty term must be skipped, since it would match at any position with no length.
    QTest::newRow("no match") << QStringLiteral("text") << QStringList{QStringLiteral("zz"), QString()} << Ranges{};
    // The search goes on behind a match, so {1, 3} is not reported, and ranges that touch are not
    // merged.
    QTest::newRow("repeated within") << QStringLiteral("aaaa") << QStringList{QStringLiteral("aa")} << Ranges{{0, 2}, {2, 4}};
}

void TstSearchText::highlight()
{
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QFETCH(Ranges, ranges);
    QCOMPARE(highlightRanges(text, terms), ranges);
}

void TstSearchText::relativeTime_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    // Must be the same moment as in relativeTime(): the date rows are worked out from this one and
    // checked against that one.
    const QDateTime now = QDateTime(QDate(2026, 6, 15), QTime(12, 0));
    QTest::newRow("30 s") << qint64(30) << QStringLiteral("刚刚");
    QTest::newRow("90 s") << qint64(90) << QStringLiteral("1 分钟前");
    // 3599 seconds, one short of an hour: units are rounded down.
    QTest::newRow("59 min") << qint64(59 * 60 + 59) << QStringLiteral("59 分钟前");
    QTest::newRow("2 h") << qint64(2 * 3600 + 5) << QStringLiteral("2 小时前");
    QTest::newRow("26 h") << qint64(26 * 3600) << QStringLiteral("1 天前");
    QTest::newRow("8 days") << qint64(8 * 86400) << now.addDays(-8).toString(QStringLiteral("MM-dd"));
    // An hour ahead gives the plain date, not a negative count or 刚刚.
    QTest::newRow("future") << qint64(-3600) << QStringLiteral("06-15");
    // 200 days back is 2025-11-27; the year is shown because it differs from that of now.
    QTest::newRow("other year") << qint64(200 * 86400) << now.addDays(-200).toString(QStringLiteral("yyyy-MM-dd"));
}

void TstSearchText::relativeTime()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, expected);
    const QDateTime now = QDateTime(QDate(2026, 6, 15), QTime(12, 0));
    QCOMPARE(formatRelative(now.addSecs(-secondsAgo), now), expected);
    QCOMPARE(formatRelative(std::nullopt, now), QString());
}

void TstSearchText::profileColourIsStable()
{
    QCOMPARE(profileColorIndex(QStringLiteral("p1"), 8), profileColorIndex(QStringLiteral("p1"), 8));
    // A function that returned one constant would pass the comparison above. Here 64 ids must stay
    // within 0 to 7 and reach at least five of the eight colours.
    QSet<int> seen;
    for (int i = 0; i < 64; ++i) {
        const int index = profileColorIndex(QStringLiteral("profile-%1").arg(i), 8);
        QVERIFY(index >= 0 && index < 8);
        seen.insert(index);
    }
    QVERIFY(seen.size() > 4);
}

LETTRA_TEST_GUILESS_MAIN(tst_search_text, TstSearchText)
#include "tst_search_text.moc"
