// Bounds on received text: combining marks per cluster, over-long clusters, line length.
#include "platform/text/text_bounds.h"
#include "support/hostile_text.h"
#include "support/lettra_test_main.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QtTest>

namespace {
// The code points of the longest grapheme cluster of `text`, in hexadecimal (what a failure shows).
QString longestClusterCodes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QString longest;
    qsizetype from = 0;
    while (finder.toNextBoundary() >= 0) {
        if (finder.position() - from > longest.size())
            longest = text.mid(from, finder.position() - from);
        from = finder.position();
    }
    QStringList codes;
    for (const char32_t cp : longest.toUcs4())
        codes << QString::number(cp, 16);
    return codes.join(u' ');
}

} // namespace

class TestTextBounds : public QObject {
    Q_OBJECT
private slots:
    // Ordinary text of any script, emoji sequences and markup pass whole, and shared.
    void ordinaryTextPassesUnchanged_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::newRow("latin") << QStringLiteral("Quarterly report, see attached.");
        QTest::newRow("vietnamese") << QStringLiteral("Tiếng Việt có dấu: người, được, những");
        QTest::newRow("decomposed") << QStringLiteral("e\u0301 a\u0300\u0323 o\u0302\u0303");
        QTest::newRow("hebrew pointed") << QStringLiteral("בְּרֵאשִׁ֖ית בָּרָ֣א");
        QTest::newRow("devanagari") << QStringLiteral("क्षत्रिय हिन्दी");
        QTest::newRow("tibetan stack") << QStringLiteral("བསྒྲུབས་ ཧྨྱཱ");
        QTest::newRow("thai") << QStringLiteral("ภาษาไทยที่ไม่มีช่องว่าง");
        QTest::newRow("cjk") << QStringLiteral("季度报告与会议安排");
        QTest::newRow("family with skin tones")
            << QString::fromUcs4(U"\U0001F468\U0001F3FB\u200D\U0001F469\U0001F3FB\u200D\U0001F467\U0001F3FB\u200D"
                                 U"\U0001F466\U0001F3FB");
        QTest::newRow("flag of england")
            << QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
        QTest::newRow("keycap") << QStringLiteral("1\uFE0F\u20E3");
        QTest::newRow("markup with joiners") << QStringLiteral("<b>x\u200D</b><i>\u200D<</i>");
    }
    void ordinaryTextPassesUnchanged()
    {
        QFETCH(QString, literal);
        const QString text(literal.constData(), literal.size());  // data of its own, not static
        const QString bounded = TextBounds::boundGraphemes(text);
        QCOMPARE(bounded, text);
        QVERIFY(bounded.isSharedWith(text));
        QCOMPARE(TextBounds::boundLine(text), text);
    }

    // Hostile clusters: the marks of one are cut to a few, a cluster to a few dozen units, and
    // what follows the cluster is kept.
    void hostileClustersAreBounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedStart");
        const QString a = QStringLiteral("a");
        QTest::newRow("one grapheme of marks")
            << a + QStringLiteral("\u0301").repeated(300000) << a + QStringLiteral("\u0301").repeated(8);
        QTest::newRow("marks without a base") << QStringLiteral("\u0301").repeated(1000)
                                              << QStringLiteral("\u0301").repeated(8);
        QTest::newRow("zalgo") << QStringLiteral("z\u0300\u0316\u0301\u0317\u0302\u0318\u0303\u0319\u0304"
                                                          "\u031A\u0305\u031B").repeated(50)
                               << QStringLiteral("z\u0300\u0316\u0301\u0317\u0302\u0318\u0303\u0319z");
        QTest::newRow("joined emoji") << hostile_text::emojiChain(39000) << QString();
        QTest::newRow("marks and non-joiners") << a + QStringLiteral("\u0301\u200C").repeated(50000) << a;
        QTest::newRow("variation selectors") << a + QStringLiteral("\uFE0F").repeated(50000) << a;
        QTest::newRow("flags and skin tones")
            << a + QString::fromUcs4(U"\U0001F1E6").repeated(105)
                   + QString::fromUcs4(U"\U0001F3FB").repeated(9000)
            << a + QString::fromUcs4(U"\U0001F1E6\U0001F1E6");
        QTest::newRow("jamo of one syllable")
            << QStringLiteral("\u1100").repeated(40000) + QStringLiteral("\uAC01")
            << QStringLiteral("\u1100").repeated(32);
        QTest::newRow("number signs") << QStringLiteral("\u0600").repeated(40000) + a << QString();
    }
    void hostileClustersAreBounded()
    {
        QFETCH(QString, text);
        QFETCH(QString, expectedStart);
        const QString followed = text + QStringLiteral(" after");
        const QString bounded = TextBounds::boundGraphemes(followed);
        QVERIFY(bounded.startsWith(expectedStart));
        QVERIFY2(bounded.endsWith(QStringLiteral(" after")), qPrintable(bounded.right(20)));
        QVERIFY(hostile_text::longestCluster(bounded) <= TextBounds::kClusterUnits);
        QVERIFY(hostile_text::longestMarkRun(bounded) <= TextBounds::kMarksKept);
        QVERIFY(bounded.size() < 1000);

        const QString line = TextBounds::boundLine(followed, 64);
        QVERIFY(line.size() <= 65);
        QVERIFY(hostile_text::longestCluster(line) <= TextBounds::kClusterUnits);
        QVERIFY(!line.isEmpty());
    }

    // Random runs of what clusters are made of (marks, joiners, emoji and their modifiers, tags,
    // Hangul jamo, characters that join the next one, surrogates alone): no cluster Qt finds in
    // the bounded text is longer than the bound or carries more marks, and a bounded line is no
    // longer than asked. (Regional indicators are left out: after a pictograph Qt 6.4 pairs
    // flags one place later than the rules say, which can join one more flag, 4 units, to a
    // bounded cluster; the table above has flags where Qt pairs them as the rules do.)
    void randomClustersStayBounded()
    {
        const QStringList pieces{
            QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("\r"),
            QStringLiteral("<"), QStringLiteral("\u0301"), QStringLiteral("\u0323"), QStringLiteral("\u0489"),
            QStringLiteral("\u200D"), QStringLiteral("\u200C"), QStringLiteral("\uFE0F"),
            QString::fromUcs4(U"\U0001F468"), QString::fromUcs4(U"\U0001F3FB"), QString::fromUcs4(U"\U000E0067"),
            QStringLiteral("\u2764"), QStringLiteral("\u0600"),
            QStringLiteral("\u1100"), QStringLiteral("\u1161"), QStringLiteral("\u11A8"), QStringLiteral("\uAC00"),
            QStringLiteral("\uAC01"), QStringLiteral("\u0E01"), QStringLiteral("\u0E33"), QStringLiteral("\uFF9E"),
            QStringLiteral("\u0915"), QStringLiteral("\u094D"), QStringLiteral("\u093F"), QString(QChar(0xD800)),
            QString(QChar(0xDC00))};
        QRandomGenerator random(20261218);
        for (int round = 0; round < 3000; ++round) {
            QString text;
            const int runs = random.bounded(1, 40);
            for (int r = 0; r < runs; ++r) {
                const QString &piece = pieces.at(random.bounded(int(pieces.size())));
                text += piece.repeated(random.bounded(1, random.bounded(2) ? 4 : 120));
            }
            const QString bounded = TextBounds::boundGraphemes(text);
            QVERIFY2(hostile_text::longestCluster(bounded) <= TextBounds::kClusterUnits, qPrintable(longestClusterCodes(bounded)));
            QVERIFY2(hostile_text::longestMarkRun(bounded) <= TextBounds::kMarksKept, qPrintable(QString::number(round)));
            QVERIFY(bounded.size() <= text.size());
            const qsizetype maxUnits = random.bounded(1, 100);
            const QString line = TextBounds::boundLine(text, maxUnits);
            QVERIFY(line.size() <= maxUnits + 1);
            QVERIFY(hostile_text::longestCluster(line) <= TextBounds::kClusterUnits);
        }
    }

    // A cut joined-emoji chain keeps whole emoji and ends without a joiner.
    void joinedEmojiAreCutBetweenEmoji()
    {
        const QString bounded = TextBounds::boundGraphemes(hostile_text::emojiChain(39000));
        QVERIFY(!bounded.isEmpty());
        QVERIFY(bounded.size() <= TextBounds::kClusterUnits);
        QVERIFY(bounded.back().isLowSurrogate());
        QVERIFY(bounded.startsWith(hostile_text::emojiChain(5)));
    }

    // A line is cut between clusters with an ellipsis, reading only what it needs.
    void linesAreCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("maxUnits");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << QStringLiteral("hello") << qsizetype(10) << QStringLiteral("hello");
        QTest::newRow("exact") << QStringLiteral("0123456789") << qsizetype(10) << QStringLiteral("0123456789");
        QTest::newRow("long") << QStringLiteral("0123456789abc") << qsizetype(10) << QStringLiteral("0123456789…");
        QTest::newRow("space before the cut") << QStringLiteral("01234 6789 bc") << qsizetype(6)
                                              << QStringLiteral("01234…");
        QTest::newRow("cluster across the cut")
            << QStringLiteral("abcde\u0301\u0302f") << qsizetype(6) << QStringLiteral("abcd…");
        QTest::newRow("surrogate pair across the cut")
            << QString::fromUcs4(U"abc\U0001F600") << qsizetype(4) << QStringLiteral("abc…");
        QTest::newRow("one cluster longer than the line")
            << hostile_text::emojiChain(10) << qsizetype(7) << hostile_text::emojiChain(2) + QStringLiteral("…");
    }
    void linesAreCut()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, maxUnits);
        QFETCH(QString, expected);
        QCOMPARE(TextBounds::boundLine(text, maxUnits), expected);
    }

    void linesCollapseSpaces()
    {
        using TextBounds::Spaces;
        QCOMPARE(TextBounds::boundLine(u"  Hi \n\t there  you \r\n", 100, Spaces::Collapse),
                 QStringLiteral("Hi there you"));
        QCOMPARE(TextBounds::boundLine(u"  Hi \n\t there  you \r\n", 100, Spaces::Keep),
                 QStringLiteral("  Hi \n\t there  you \r\n"));
        QCOMPARE(TextBounds::boundLine(u"one two three", 7, Spaces::Collapse), QStringLiteral("one two…"));
        QCOMPARE(TextBounds::boundLine(u" \n ", 100, Spaces::Collapse), QString());
        // A megabyte of words gives its first line only.
        const QString words = QStringLiteral("lorem ipsum  dolor\n").repeated(60000);
        const QString line = TextBounds::boundLine(words, TextBounds::kLineUnits, Spaces::Collapse);
        QVERIFY(line.size() <= TextBounds::kLineUnits + 1);
        QVERIFY(line.startsWith(QStringLiteral("lorem ipsum dolor lorem ipsum dolor")));
        QVERIFY(line.endsWith(QChar(0x2026)));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_text_bounds, TestTextBounds)
#include "tst_text_bounds.moc"
