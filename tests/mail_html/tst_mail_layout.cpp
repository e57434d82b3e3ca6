// The mail view's layout of received HTML: floats, inline blocks and flex rows drawn with
// tables, checked where the view puts the text, and against headless Chromium's layout of the
// newsletter fixtures.
#include "core/html/html_dom.h"
#include "features/mail_detail/mail_body_layout.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "platform/async/work_pool.h"
#include "support/lettra_test_main.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

struct Layout {
    QList<MailTextBox> boxes;
    qreal documentWidth = 0;
    QString html;
};

Layout layOut(const QString &mail, qreal width)
{
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(QString()));
    Layout layout;
    layout.html = rendered.html;
    layout.boxes = layOutMailBody(rendered.html, prepared.bodyStyle, width, &layout.documentWidth);
    return layout;
}

// The box of the text start whose text holds `text`; null when none does.
const MailTextBox *boxOf(const Layout &layout, const QString &text)
{
    for (const MailTextBox &box : layout.boxes) {
        if (box.text.contains(text))
            return &box;
    }
    return nullptr;
}

// Side by side: the first lines overlap vertically (by more than a third of the lower one).
bool sameRow(const QRectF &a, const QRectF &b)
{
    const qreal overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return overlap > 0.3 * std::min(a.height(), b.height());
}

// Lays the cutter's pieces out one after the other as the view appends them: each adds no more
// blocks than the view lays out in one step.
void layOutEveryPiece(QTextDocument &document, MailBodyCutter &cutter)
{
    document.setHtml(cutter.next());
    while (!cutter.atEnd()) {
        const int before = document.blockCount();
        const QString piece = cutter.next();
        appendMailBodyPiece(document, piece, cutter.startsOwnBlock());
        QVERIFY(document.blockCount() - before <= MailBodyCutter::kMaxPieceLines + 1);
    }
}

QString repeatedPiece(const QString &piece, int times)
{
    QString text;
    text.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// `open` `depth` times, `inner`, then `close` as often.
QString nestedIn(const QString &open, const QString &close, int depth, const QString &inner)
{
    return repeatedPiece(open, depth) + inner + repeatedPiece(close, depth);
}

// How deep `tag` nests in HTML as the renderer writes it.
int htmlNestingOf(const QString &html, const QString &tag)
{
    const QRegularExpression tags(QStringLiteral("<(/?)%1[ >]").arg(tag));
    int depth = 0;
    int deepest = 0;
    for (auto it = tags.globalMatch(html); it.hasNext();) {
        depth += it.next().capturedView(1).isEmpty() ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// The text of the renderer's HTML, without tags and the break opportunities it added.
QString renderedTextOf(const QString &html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(tags);
    text.remove(QChar(MailLayoutBounds::kInsertedBreak));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// Where the renderer's HTML leaves an element open or closes one it did not open: empty when
// every element it opens it closes, in order.
QString unbalancedTagsOf(const QString &html)
{
    static const QRegularExpression tags(QStringLiteral("<(/?)([A-Za-z][A-Za-z0-9]*)[^>]*>"));
    static const QSet<QString> voids{QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr"),
                                     QStringLiteral("wbr"), QStringLiteral("col")};
    QStringList open;
    for (auto it = tags.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(2).toLower();
        if (voids.contains(name) || match.captured(0).endsWith(QStringLiteral("/>")))
            continue;
        if (match.capturedView(1).isEmpty()) {
            open.append(name);
        } else if (open.isEmpty() || open.takeLast() != name) {
            return QStringLiteral("</%1> at %2").arg(name).arg(match.capturedStart());
        }
    }
    return open.isEmpty() ? QString() : QStringLiteral("left open: ") + open.join(u' ');
}

// How deep tables nest in a laid-out document.
int tableNestingOf(const QTextFrame *frame)
{
    int deepest = 0;
    for (const QTextFrame *child : frame->childFrames())
        deepest = std::max(deepest, tableNestingOf(child) + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
    return deepest;
}

// The most columns of one table in a laid-out document.
int widestTableOf(const QTextFrame *frame)
{
    int widest = 0;
    for (const QTextFrame *child : frame->childFrames()) {
        if (const auto *table = qobject_cast<const QTextTable *>(child))
            widest = std::max(widest, table->columns());
        widest = std::max(widest, widestTableOf(child));
    }
    return widest;
}

// The longest run of characters without a break opportunity in the text the view gets from
// the renderer's HTML (a run goes on through inline elements and ends at other tags).
int longestUnbrokenRun(const QString &html)
{
    static const QRegularExpression inlineTag(QStringLiteral("</?(?:a|b|i|u|s|em|font|span|strong|small|big|sub|sup)\\b[^>]*>"));
    static const QRegularExpression otherTag(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(inlineTag);
    text.replace(otherTag, QStringLiteral(" "));
    text.replace(QRegularExpression(QStringLiteral("&[a-z]+;")), QStringLiteral("x"));
    int run = 0;
    int longest = 0;
    for (QChar c : std::as_const(text)) {
        // (Ideographs break by themselves.)
        run = MailLayoutBounds::isBreakOpportunity(c) || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// How deep blocks nest in HTML as the renderer writes it, counted from the innermost table
// part (a cell starts anew).
int blockNestingOf(const QString &html)
{
    static const QRegularExpression tags(
        QStringLiteral("<(/?)(div|p|blockquote|ul|ol|li|center|pre|dl|dd|dt|table|tbody|thead|tfoot|tr|td|th)[ >]"));
    std::vector<bool> open;  // whether each open element is a table part
    int deepest = 0;
    for (auto it = tags.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!match.capturedView(1).isEmpty()) {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        const QStringView name = match.capturedView(2);
        open.push_back(name.startsWith(u't'));
        int depth = 0;
        for (auto up = open.rbegin(); up != open.rend() && !*up; ++up)
            ++depth;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

// The longest stretch of characters without white space in one block of `document` (the
// break opportunities added do not end it).
int longestRunInABlock(const QTextDocument &document)
{
    int longest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        int run = 0;
        for (const QChar c : block.text()) {
            run = c.isSpace() ? 0 : run + 1;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

} // namespace

class TestMailLayout : public QObject {
    Q_OBJECT
private slots:
    void emulatedLayouts_data();
    void emulatedLayouts();
    void cellsKeepWhatTheRendererWrites();
    void renderedInPartsAsWhole();
    void startsBeginAsTheWholeBody_data();
    void startsBeginAsTheWholeBody();
    void breaksInStretchesAsInOne();
    void cellsReadTheirOwnStyle_data();
    void cellsReadTheirOwnStyle();
    void rowsGoOnEveryThirtyTwoCells();
    void rowsFollowTheWidth();
    void fittingLaysOutOnlyWhatItMust();
    void rowsCarryTheirContainersBackground_data();
    void rowsCarryTheirContainersBackground();
    void longBodiesInPieces_data();
    void longBodiesInPieces();
    void linesThatKeepTheirEndsInPieces_data();
    void linesThatKeepTheirEndsInPieces();
    void hostileBodiesAreBounded_data();
    void hostileBodiesAreBounded();
    void boundsWeighTheWholeBody_data();
    void boundsWeighTheWholeBody();
    void deepNestsKeepTheirLines_data();
    void deepNestsKeepTheirLines();
    void nestsCountedAsWritten();
    void longRunsGoOnInBlocks();
    void longLinesGoOnAfterBlanks_data();
    void longLinesGoOnAfterBlanks();
    void linesOfEveryShapeAreBounded_data();
    void linesOfEveryShapeAreBounded();
    void plainTextPiecesShowTheWholeText_data();
    void plainTextPiecesShowTheWholeText();
    void tooLargePlainTextShowsAsItsHtmlFormDoes_data();
    void tooLargePlainTextShowsAsItsHtmlFormDoes();
    void graphemesAreBoundedInTheBody_data();
    void graphemesAreBoundedInTheBody();
    void boundsHoldOnRandomSoups();
    void fidelityAgainstChromium_data();
    void fidelityAgainstChromium();
};

void TestMailLayout::emulatedLayouts_data()
{
    QTest::addColumn<QString>("mail");
    QTest::addColumn<int>("width");
    // Top to bottom, each row's texts joined by " + " (left to right).
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<bool>("equalShares");  // the first row's texts start at equal steps

    QTest::newRow("two floats: one row of two cells")
        << "<div style=\"float:left;width:200px\"><div>Alpha</div><div>first</div></div>\n"
           "<div style=\"float:right;width:200px\"><div>Beta</div><div>second</div></div><p>Gamma</p>"
        << 600 << QStringList{"Alpha + Beta", "first + second", "Gamma"} << QStringList() << false;
    QTest::newRow("float with display none: hidden")
        << "<style>.gone{display:none}</style><div style=\"float:left;display:none\">Hidden one</div>"
           "<div class=\"gone\" style=\"float:right\">Hidden two</div><div>Shown</div>"
        << 600 << QStringList{"Shown"} << QStringList{"Hidden one", "Hidden two"} << false;
    QTest::newRow("inline-block spans from a class rule: one row")
        << "<style>.b{display:inline-block} .w{width:120px}</style><div><span class=\"b w\"><div>One</div>"
           "<div>first</div></span> <span class=\"b w\"><div>Two</div><div>second</div></span>\n<span class=\"b\">"
           "<div>Three</div><div>third</div></span></div><div>After</div>"
        << 600 << QStringList{"One + Two + Three", "first + second + third", "After"} << QStringList() << false;
    QTest::newRow("flex row of three: one row, equal shares")
        << "<div style=\"display:flex\"><div>Left</div> <div>Middle</div> <div>Right</div></div><div>Below</div>"
        << 600 << QStringList{"Left + Middle + Right", "Below"} << QStringList() << true;
    QTest::newRow("flex column: stacked")
        << "<div style=\"display:flex;flex-direction:column\"><div>Top</div><div>Bottom</div></div>" << 600
        << QStringList{"Top", "Bottom"} << QStringList() << false;
    QTest::newRow("inline blocks wider than the window: the row shrinks")
        << "<div style=\"display:inline-block;width:500px\">Wide one</div>"
           "<div style=\"display:inline-block;width:500px\">Wide two</div><div>Under</div>"
        << 400 << QStringList{"Wide one + Wide two", "Under"} << QStringList() << false;
    QTest::newRow("nested flex inside a table cell")
        << "<table><tr><td><div>Cell text</div><div style=\"display:flex\"><div>Inner A</div><div>Inner B</div>"
           "</div></td><td valign=\"top\">Side</td></tr></table>"
        << 600 << QStringList{"Cell text + Side", "Inner A + Inner B"} << QStringList() << false;
    QTest::newRow("media query outside the reading situation does not apply")
        << "<style>@media (max-width:600px){.n{display:inline-block}} @media (prefers-color-scheme:dark)"
           "{.n{display:inline-block}} @media (min-width:640px){.w{display:inline-block}}</style>"
           "<div class=\"n\">Narrow one</div><div class=\"n\">Narrow two</div>"
           "<div class=\"w\">Wide one</div><div class=\"w\">Wide two</div>"
        << 600 << QStringList{"Narrow one", "Narrow two", "Wide one + Wide two"} << QStringList() << false;
    QTest::newRow("display block on an inline element: a line of its own")
        << "<p><span>Lead in</span> <span style=\"display:block\">Own line</span></p>" << 600
        << QStringList{"Lead in", "Own line"} << QStringList() << false;
    QTest::newRow("display inline on blocks: one line")
        << "<style>.i{display:inline}</style><div class=\"i\">First part</div> <p class=\"i\">second part</p>"
           "<div>Next</div>"
        << 600 << QStringList{"First part + second part", "Next"} << QStringList() << false;
    QTest::newRow("a lone inline block in a sentence stays in its line")
        << "<p>Press <a href=\"https://example.com/\" style=\"display:inline-block\">this button</a> now</p>"
        << 600 << QStringList{"Press + this button"} << QStringList() << false;
}

void TestMailLayout::emulatedLayouts()
{
    QFETCH(QString, mail);
    QFETCH(int, width);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, hidden);
    QFETCH(bool, equalShares);
    const Layout layout = layOut(mail, width);
    const QString shown = [&] {
        QString all;
        for (const MailTextBox &box : layout.boxes)
            all += box.rect.topLeft().x() >= 0 ? QString::number(box.rect.x()) + u',' + QString::number(box.rect.y())
                                                     + u' ' + box.text + u'\n'
                                               : QString();
        return all;
    }();
    QVERIFY2(layout.documentWidth <= width + 0.5, qPrintable(shown));
    for (const MailTextBox &box : layout.boxes)
        QVERIFY2(box.rect.right() <= width + 0.5 && box.rect.left() >= 0, qPrintable(shown));
    for (const QString &text : hidden)
        QVERIFY2(!boxOf(layout, text) && !layout.html.contains(text), qPrintable(text));
    const MailTextBox *above = nullptr;
    for (const QString &row : rows) {
        const QStringList texts = row.split(QStringLiteral(" + "));
        QList<const MailTextBox *> boxes;
        for (const QString &text : texts) {
            const MailTextBox *box = boxOf(layout, text);
            QVERIFY2(box, qPrintable(text + u'\n' + shown));
            boxes.append(box);
        }
        for (qsizetype i = 1; i < boxes.size(); ++i) {
            QVERIFY2(sameRow(boxes.at(0)->rect, boxes.at(i)->rect), qPrintable(row + u'\n' + shown));
            if (boxes.at(i) != boxes.at(i - 1))
                QVERIFY2(boxes.at(i)->rect.left() > boxes.at(i - 1)->rect.left(), qPrintable(row + u'\n' + shown));
        }
        if (above)
            QVERIFY2(boxes.at(0)->rect.top() >= above->rect.bottom() - 1, qPrintable(row + u'\n' + shown));
        above = boxes.at(0);
    }
    if (equalShares) {
        const QStringList texts = rows.first().split(QStringLiteral(" + "));
        const qreal share = qreal(width) / texts.size();
        for (qsizetype i = 0; i < texts.size(); ++i)
            QVERIFY2(qAbs(boxOf(layout, texts.at(i))->rect.left() - i * share) <= 2, qPrintable(shown));
    }
}

void TestMailLayout::cellsKeepWhatTheRendererWrites()
{
    // Floated images in links, backgrounds and styles: the same elements, keys and taps as the
    // same mail without the floats, inside the row's cells.
    QString floatedMail;
    QString plain;
    for (int i = 0; i < 4; ++i) {
        const QString cell = QStringLiteral("<div style=\"%2width:120px;color:#336699\"><a href=\"https://shop.example/%1\">"
                                            "<img src=\"https://cdn.example/%1.jpg\" width=\"100\" height=\"80\" "
                                            "alt=\"Item %1\"></a><img src=\"https://cdn.example/big%1.jpg\" "
                                            "style=\"display:block\"><p>Item %1</p></div>\n");
        floatedMail += cell.arg(i).arg(QStringLiteral("float:left;"));
        plain += cell.arg(i).arg(QString());
    }
    const ExternalResourcePolicy policy{QString()};
    const RenderedMailBody emulated = renderMailBody(prepareMailBody(floatedMail, QString()), policy);
    const RenderedMailBody asWritten = renderMailBody(prepareMailBody(plain, QString()), policy);
    QCOMPARE(emulated.imageTaps, asWritten.imageTaps);
    QCOMPARE(emulated.resources.keys(), asWritten.resources.keys());
    for (auto it = asWritten.resources.cbegin(); it != asWritten.resources.cend(); ++it)
        QCOMPARE(emulated.resources.value(it.key()).url, it->url);
    QCOMPARE(emulated.html.count(QStringLiteral("<table")), 1);
    QCOMPARE(emulated.html.count(QStringLiteral("<td valign=\"middle\" width=\"120\">")), 4);
    // Without the row's markup (and the line of its own the block image gets) the text is the
    // same.
    static const QRegularExpression rowMarkup(
        QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\" bordercolor=\"transparent\"><tr>|"
                       "<td valign=\"middle\"[^>]*>|</td>|</tr></table>|\\n"));
    QString stripped = emulated.html;
    stripped.remove(rowMarkup);
    QString expected = asWritten.html;
    expected.remove(QRegularExpression(QStringLiteral("\\n")));
    QCOMPARE(stripped, expected);
}

void TestMailLayout::renderedInPartsAsWhole()
{
    // Rows that the parts split: runs of floats and inline blocks, flex rows, hidden elements,
    // inline and block changes, some large enough for the plan to descend into.
    QString mail = QStringLiteral("<style>.card{display:inline-block;width:150px} .hide{display:none} "
                                  ".row{display:flex} .in{display:inline}</style>");
    for (int i = 0; i < 60; ++i) {
        mail += QStringLiteral("<div class=\"row\"><div>Head %1</div> <div><a href=\"https://x.example/%1\">"
                               "<img src=\"https://cdn.example/%1.png\" width=\"20\" height=\"20\"></a></div></div>\n"
                               "<div style=\"float:left;width:200px\">Left %1</div> <div style=\"float:right\">Right %1"
                               "</div><div class=\"hide\">Gone %1</div>\n")
                    .arg(i);
        for (int c = 0; c < 5; ++c)
            mail += QStringLiteral(" <span class=\"card\"><b>Card %1.%2</b><p class=\"in\">x</p>"
                                   "<img src=\"https://cdn.example/c%2.png\" style=\"display:block\"></span>")
                        .arg(i)
                        .arg(c);
        mail += QStringLiteral("<p style=\"display:none\">none %1</p>").arg(i);
    }
    const PreparedMailBody prepared = prepareMailBody(mail, QStringLiteral("https://mail.example.org/"));
    const ExternalResourcePolicy policy(prepared.baseUrl);
    const RenderedMailBody whole = renderMailBodyInParts(prepared, policy, {}, 1, 1);
    QVERIFY(whole.html.count(QStringLiteral("bordercolor=\"transparent\"")) == 120);
    QVERIFY(!whole.html.contains(QStringLiteral("Gone")) && !whole.html.contains(QStringLiteral("none 1")));
    for (int parts : {2, 3, 7, 64}) {
        const RenderedMailBody inParts = renderMailBodyInParts(prepared, policy, {}, parts, 1);
        QCOMPARE(inParts.html, whole.html);
        QCOMPARE(inParts.imageTaps, whole.imageTaps);
        QCOMPARE(inParts.resources.keys(), whole.resources.keys());
    }
}

void TestMailLayout::startsBeginAsTheWholeBody_data()
{
    QTest::addColumn<QString>("mail");
    const auto repeated = [](const QString &part, int times) {
        QString mail;
        for (int i = 0; i < times; ++i)
            mail += QString(part).replace(QStringLiteral("%N"), QString::number(i));
        return mail;
    };
    const QDir folder(QStringLiteral(LETTRA_LAYOUT_FIXTURES));
    for (const QString &name : folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString fixture = QString::fromUtf8(file.readAll());
        QTest::addRow("%s, ten times", qPrintable(name)) << repeated(fixture, 10);
    }
    // A start may end between two cells of a row of inline blocks, or of a flex row.
    QTest::newRow("rows of inline blocks")
        << QStringLiteral("<style>.card{display:inline-block;width:120px}</style>")
               + repeated(QStringLiteral("<div><span class=\"card\"><b>Card %N</b><img src=\"https://cdn.example/%N.png\">"
                                         "</span> <!-- c --> <span class=\"card\">Second %N</span>"
                                         "<span class=\"card\" style=\"display:none\">gone</span>"
                                         "<span class=\"card\"><a href=\"https://x.example/%N\">Third %N</a></span></div>"),
                          200);
    QTest::newRow("flex rows")
        << repeated(QStringLiteral("<div style=\"display:flex\"><div>Left %N</div><div><p>Middle %N</p></div>"
                                   "<div>Right <i>%N</i></div></div>"),
                    300);
    QTest::newRow("a layout table around everything")
        << QStringLiteral("<table width=\"100%\"><tr><td><table width=\"600\">")
               + repeated(QStringLiteral("<tr><td><table><tr><td>Cell %N</td><td><p>Text %N</p><p>More</p></td></tr>"
                                         "</table></td></tr>"),
                          400)
               + QStringLiteral("</table></td></tr></table>");
}

void TestMailLayout::startsBeginAsTheWholeBody()
{
    // A long body's first pieces are cut from its start written alone: the start closes what it
    // leaves open, keeps the keys of the whole body's resources, and is the whole body once it
    // reaches the end. Where neither a deep nest further down nor a table open at its end
    // changes what comes first, its pieces (all but its last) are the whole body's.
    QFETCH(QString, mail);
    const PreparedMailBody prepared = prepareMailBody(mail, QStringLiteral("https://mail.example.org/"));
    const ExternalResourcePolicy policy(prepared.baseUrl);
    const RenderedMailBody whole = renderMailBody(prepared, policy);
    MailBodyCutter wholeCutter(whole.html, 1200, 12000);
    QStringList wholePieces;
    for (int k = 0; k < 8 && !wholeCutter.atEnd(); ++k)
        wholePieces.append(wholeCutter.next());
    for (const qsizetype chars : {qsizetype(0), qsizetype(300), qsizetype(2000), qsizetype(9600), qsizetype(19200),
                                  whole.html.size() * 2}) {
        const MailBodyStart start = renderMailBodyStart(prepared, policy, {}, chars);
        const QString at = QStringLiteral("at %1 characters").arg(chars);
        const QString unbalanced = unbalancedTagsOf(start.rendered.html);
        QVERIFY2(unbalanced.isEmpty(), qPrintable(at + QStringLiteral(": ") + unbalanced));
        QVERIFY2(start.rendered.html.size() >= std::min(chars, whole.html.size()), qPrintable(at));
        if (chars > whole.html.size())
            QVERIFY2(start.whole, qPrintable(at));
        if (start.whole) {
            QCOMPARE(start.rendered.html, whole.html);
            continue;
        }
        for (auto it = start.rendered.resources.cbegin(); it != start.rendered.resources.cend(); ++it) {
            QVERIFY2(whole.resources.contains(it.key()), qPrintable(at));
            QCOMPARE(whole.resources.value(it.key()).url, it->url);
            QCOMPARE(int(whole.resources.value(it.key()).kind), int(it->kind));
        }
        for (auto it = start.rendered.imageTaps.cbegin(); it != start.rendered.imageTaps.cend(); ++it)
            QCOMPARE(whole.imageTaps.value(it.key()), it.value());
        MailBodyCutter cutter(start.rendered.html, 1200, 12000);
        for (qsizetype k = 0; k < wholePieces.size(); ++k) {
            const QString piece = cutter.next();
            if (cutter.atEnd())
                break;  // ends where the start was closed
            QVERIFY2(piece == wholePieces.at(k), qPrintable(at + QStringLiteral(", piece %1").arg(k)));
        }
    }
}

void TestMailLayout::breaksInStretchesAsInOne()
{
    // A large text is read for its breaks in stretches on the pool: the breaks are those one
    // reading gives, with long words around the places a stretch may start (runs that go on
    // through inline tags and references, ideographs, emoji) and a tag a reference runs over.
    const auto generated = [](quint32 seed, bool trap) {
        QRandomGenerator random(seed);
        QString html;
        while (html.size() < 600000) {
            switch (random.bounded(8)) {
            case 0:
                html += QString(int(random.bounded(900)), u'w');
                break;
            case 1:
                html += QStringLiteral("<b>") + QString(int(random.bounded(200)), u'b') + QStringLiteral("</b>");
                break;
            case 2:
                html += QStringLiteral("&amp;&nbsp;");
                break;
            case 3:
                html += QStringLiteral("</p><p>");
                break;
            case 4:
                html += QStringLiteral("\u4E2D\u6587\U0001F44D\U0001F3FD");
                break;
            case 5:
                html += trap ? QStringLiteral("&x<div>;") : QStringLiteral("<div>");
                break;
            case 6:
                html += u' ';
                break;
            default:
                html += QString(int(random.bounded(40)), u'\u00E9');
                break;
            }
        }
        return html;
    };
    QThreadPool *pool = workPool();
    const int threads = pool->maxThreadCount();
    for (quint32 seed = 1; seed <= 6; ++seed) {
        const QString html = generated(seed, seed % 2 == 0);
        pool->setMaxThreadCount(1);
        const QString inOne = MailLayoutBounds::withBreakOpportunitiesInHtml(html);
        pool->setMaxThreadCount(4);
        const QString inStretches = MailLayoutBounds::withBreakOpportunitiesInHtml(html);
        pool->setMaxThreadCount(threads);
        QVERIFY(inOne.count(QChar(MailLayoutBounds::kInsertedBreak)) > 100);
        QVERIFY2(inStretches == inOne, qPrintable(QString::number(seed)));
    }
}

void TestMailLayout::cellsReadTheirOwnStyle_data()
{
    QTest::addColumn<QString>("style");
    // The cell "One" is written in (its start tag); empty: "One" is not a cell of a run.
    QTest::addColumn<QString>("cell");
    const QString plainCell = QStringLiteral("<td valign=\"middle\">");
    const auto widthCell = [](const char *width) {
        return QStringLiteral("<td valign=\"middle\" width=\"%1\">").arg(QLatin1String(width));
    };
    QTest::newRow("pixels") << "display:inline-block;width:120px" << widthCell("120");
    QTest::newRow("pixels in capitals, important") << "display:inline-block;width:120PX !important" << widthCell("120");
    QTest::newRow("no unit") << "DISPLAY: Inline-Block ;WIDTH:64" << widthCell("64");
    QTest::newRow("blanks around") << "display:inline-block;width: 120 px " << widthCell("120");
    QTest::newRow("leading zeros") << "display:inline-block;width:007px" << widthCell("7");
    QTest::newRow("fraction of a pixel cut") << "display:inline-block;width:12.7px" << widthCell("12");
    QTest::newRow("largest") << "display:inline-block;width:99999px" << widthCell("99999");
    QTest::newRow("too wide") << "display:inline-block;width:100000px" << plainCell;
    QTest::newRow("under a pixel") << "display:inline-block;width:.5px" << plainCell;
    QTest::newRow("zero") << "display:inline-block;width:0" << plainCell;
    QTest::newRow("percent") << "display:inline-block;width:33.5%" << widthCell("33.5%");
    QTest::newRow("over 100 percent") << "display:inline-block;width:150%" << plainCell;
    QTest::newRow("number ending in a point") << "display:inline-block;width:1.px" << plainCell;
    QTest::newRow("exponent") << "display:inline-block;width:1e3px" << plainCell;
    QTest::newRow("other unit") << "display:inline-block;width:12em" << plainCell;
    QTest::newRow("a later width wins") << "display:inline-block;width:120px;width:auto" << plainCell;
    QTest::newRow("an important width stays") << "display:inline-block;width:120px !important;width:200px"
                                              << widthCell("120");
    QTest::newRow("a later display wins") << "display:inline-block;display:block" << QString();
    QTest::newRow("an important display stays") << "display:inline-block ! important;display:block;width:50px"
                                                << widthCell("50");
    QTest::newRow("Kelvin sign lowers to k") << QStringLiteral("display:inline-bloc\u212A;width:80px") << widthCell("80");
    QTest::newRow("dotted capital I does not lower to i") << QStringLiteral("display:\u0130nline-block") << QString();
    QTest::newRow("escaped name") << "d\\69splay:inline-block;width:90px" << widthCell("90");
    QTest::newRow("comment") << "/* a */display:inline-block;width:/* b */70px" << widthCell("70");
    QTest::newRow("semicolon in a string") << "content:'a;display:block';display:inline-block;width:60px"
                                           << widthCell("60");
    QTest::newRow("float") << "FLOAT: Left;width:40px" << widthCell("40");
    QTest::newRow("float none") << "float:none;width:40px" << QString();
}

void TestMailLayout::cellsReadTheirOwnStyle()
{
    QFETCH(QString, style);
    QFETCH(QString, cell);
    QString escaped = style;
    escaped.replace(u'"', QStringLiteral("&quot;"));
    const QString mail = QStringLiteral("<div style=\"%1\">One</div><div style=\"display:inline-block\">Two</div>").arg(escaped);
    const QString html = renderMailBody(prepareMailBody(mail, QString()), ExternalResourcePolicy(QString())).html;
    const qsizetype one = html.indexOf(QStringLiteral(">One<"));
    QVERIFY2(one > 0, qPrintable(html));
    const qsizetype start = html.lastIndexOf(QStringLiteral("<div"), one);
    static const QRegularExpression cellBefore(QStringLiteral("<td[^>]*>$"));
    const QRegularExpressionMatch match = cellBefore.match(html.left(start));
    QCOMPARE(match.hasMatch() ? match.captured() : QString(), cell);
}

void TestMailLayout::rowsGoOnEveryThirtyTwoCells()
{
    // A run of inline blocks goes on in a new row every 32 cells; what is not written between
    // them (blank text, comments, hidden elements, foreign content) neither breaks the run nor
    // counts, text does break it. The children of a flex row are counted the same way, and share
    // its width as 32 once there are more.
    QString mail = QStringLiteral("<div>");
    for (int i = 0; i < 70; ++i) {
        mail += QStringLiteral("<span style=\"display:inline-block\">c%1</span> ").arg(i);
        if (i % 9 == 0)
            mail += QStringLiteral("<!-- note --><p style=\"display:none\">gone</p><b hidden>gone</b><svg></svg>\n");
    }
    mail += QStringLiteral("text");
    for (int i = 0; i < 40; ++i)
        mail += QStringLiteral("<span style=\"float:left\">d%1</span>").arg(i);
    mail += QStringLiteral("</div><div style=\"display:flex\">");
    for (int i = 0; i < 40; ++i) {
        mail += QStringLiteral("<div>f%1</div> <!-- x -->").arg(i);
        if (i % 4 == 0)
            mail += QStringLiteral("<div style=\"display:none\">gone</div>");
    }
    mail += QStringLiteral("tail</div>");
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    const ExternalResourcePolicy policy{QString()};
    const RenderedMailBody whole = renderMailBodyInParts(prepared, policy, {}, 1, 1);
    const QString &html = whole.html;
    QVERIFY(!html.contains(QStringLiteral("gone")));
    // Rows of runs: 32 + 32 + 6, then 32 + 8; of the flex row (41 children): 32 + 9.
    QCOMPARE(html.count(QStringLiteral("<table cellspacing")), 5);
    QCOMPARE(html.count(QStringLiteral("<table width=\"100%\"")), 2);
    QCOMPARE(html.count(QStringLiteral("<td valign=\"middle\" width=\"3.125%\">")), 41);
    // Whether a row ends between two cells.
    const auto rowEndsBetween = [&html](const char *before, const char *after) {
        const qsizetype from = html.indexOf(u'>' + QLatin1String(before) + u'<');
        const qsizetype to = html.indexOf(u'>' + QLatin1String(after) + u'<');
        return from > 0 && to > from && QStringView(html).sliced(from, to - from).contains(QStringLiteral("</tr></table>"));
    };
    QVERIFY(!rowEndsBetween("c30", "c31"));
    QVERIFY(rowEndsBetween("c31", "c32"));
    QVERIFY(rowEndsBetween("c63", "c64"));
    QVERIFY(!rowEndsBetween("c64", "c65"));
    QVERIFY(rowEndsBetween("d31", "d32"));
    QVERIFY(!rowEndsBetween("d32", "d33"));
    QVERIFY(rowEndsBetween("f31", "f32"));
    QVERIFY(!rowEndsBetween("f32", "f33"));
    for (int parts : {2, 3, 7, 64})
        QCOMPARE(renderMailBodyInParts(prepared, policy, {}, parts, 1).html, html);
}

void TestMailLayout::rowsFollowTheWidth()
{
    // Narrowed, a row gives up its declared widths; widened again, it gets them back.
    const QString mail = QStringLiteral("<div style=\"display:inline-block;width:300px\">Left cell</div>"
                                        "<div style=\"display:inline-block;width:300px\">Right cell</div>");
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    const QString html = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
    QTextDocument document;
    setUpMailBodyDocument(document, {}, QFont());
    document.setHtml(html);
    auto rightOf = [&](const QString &text) {
        for (const MailTextBox &box : mailBodyTextBoxes(document)) {
            if (box.text == text)
                return box.rect.left();
        }
        return qreal(-1);
    };
    document.setTextWidth(800);
    fitMailLayoutRows(document);
    QCOMPARE(rightOf(QStringLiteral("Right cell")), 300.0);
    document.setTextWidth(400);
    fitMailLayoutRows(document);
    QVERIFY(document.size().width() <= 400.5);
    QCOMPARE(rightOf(QStringLiteral("Right cell")), 200.0);
    document.setTextWidth(900);
    fitMailLayoutRows(document);
    QCOMPARE(rightOf(QStringLiteral("Right cell")), 300.0);
}

void TestMailLayout::fittingLaysOutOnlyWhatItMust()
{
    // A row whose cells share the width (a flex container's) always fits: fitting it must not lay
    // out the whole body, which the view lays out lazily, only as far as it shows. A flex row of
    // 20,000 items took half a second at every resize.
    QString flex = QStringLiteral("<div style=\"display:flex\">");
    for (int i = 0; i < 2000; ++i)
        flex += QStringLiteral("<div>item %1</div>").arg(i);
    flex += QStringLiteral("</div><p>last</p>");
    {
        const PreparedMailBody prepared = prepareMailBody(flex, QString());
        QTextDocument document;
        setUpMailBodyDocument(document, {}, QFont());
        document.setHtml(renderMailBody(prepared, ExternalResourcePolicy(QString())).html);
        document.setTextWidth(600);
        const auto laidOut = [](const QTextBlock &block) { return block.layout() && block.layout()->lineCount() > 0; };
        QVERIFY(!laidOut(document.lastBlock().previous()));
        fitMailLayoutRows(document);
        fitMailLayoutRows(document, document.characterCount() / 2);
        QVERIFY(!laidOut(document.lastBlock().previous()));
    }

    // Rows with fixed widths nested in each other (floats in floats): every row's new format is
    // laid out with the nest around it, so the rows of one round change in one edit, not one by
    // one (eight rows cut one at a time laid the nest out 16 times per resize).
    const QString floats = QStringLiteral("<div style=\"float:left;width:300px\">x</div><div style=\"float:left\">")
                               .repeated(12)
                           + QStringLiteral("deepest") + QStringLiteral("</div>").repeated(12);
    PreparedMailBody prepared = prepareMailBody(floats, QString());
    // The fitting itself, as for a body whose weighing keeps the widths (this one's drops them).
    QVERIFY(!prepared.fixedCellWidths);
    prepared.fixedCellWidths = true;
    QTextDocument document;
    setUpMailBodyDocument(document, {}, QFont());
    document.setHtml(renderMailBody(prepared, ExternalResourcePolicy(QString())).html);
    int rows = 0;
    for (QTextFrame *frame = document.rootFrame(); frame && !frame->childFrames().isEmpty();
         frame = frame->childFrames().constFirst())
        rows += qobject_cast<QTextTable *>(frame->childFrames().constFirst()) != nullptr;
    QVERIFY2(rows >= 8, qPrintable(QString::number(rows)));
    int edits = 0;
    connect(&document, &QTextDocument::contentsChange, this, [&edits] { ++edits; });
    for (const qreal width : {800.0, 400.0, 900.0, 500.0}) {
        edits = 0;
        document.setTextWidth(width);
        fitMailLayoutRows(document);
        QVERIFY(document.size().width() <= width + 0.5);
        // One edit giving the declared widths back and one per round (at most six).
        QVERIFY2(edits <= 7, qPrintable(QStringLiteral("%1 edits at %2").arg(edits).arg(width)));
    }
}

void TestMailLayout::rowsCarryTheirContainersBackground_data()
{
    // A newsletter header: light text on a dark bar whose items are laid out as a row. The view
    // paints a block's background only behind the block's own lines, so the row table must carry
    // it, or the bar is a thin strip with the light text below it on the page.
    QTest::addColumn<QString>("mail");
    QTest::newRow("own flex") << QStringLiteral(
        "<div style=\"display:flex;background:#223344;color:#ffffff\"><div>Brand</div><div>Header text</div></div>");
    QTest::newRow("sheet flex") << QStringLiteral(
        "<style>.row{display:flex}</style><div class=\"row\" style=\"background-color:#223344;color:#fff\">"
        "<span>Brand</span><span>Header text</span></div>");
    QTest::newRow("shorthand with an image") << QStringLiteral(
        "<div style=\"display:flex;color:#fff;background:url(https://cdn.example/b.png) #223344 no-repeat\">"
        "<div>Brand</div><div>Header text</div></div>");
    QTest::newRow("inline blocks") << QStringLiteral(
        "<div style=\"background:#223344;color:#ffffff\"><div style=\"display:inline-block;width:100px\">Brand</div>"
        "<div style=\"display:inline-block;width:200px\">Header text</div></div>");
}

void TestMailLayout::rowsCarryTheirContainersBackground()
{
    QFETCH(QString, mail);
    const Layout layout = layOut(mail, 600);
    QVERIFY2(sameRow(boxOf(layout, QStringLiteral("Brand"))->rect, boxOf(layout, QStringLiteral("Header text"))->rect),
             qPrintable(layout.html));
    QTextDocument document;
    document.setHtml(layout.html);
    const QTextCursor found = document.find(QStringLiteral("Header text"));
    QVERIFY(!found.isNull());
    QTextTable *row = found.currentTable();
    QVERIFY2(row, qPrintable(layout.html));
    // The text's colour is drawn over its container's colour.
    QCOMPARE(row->format().background().color(), QColor(0x22, 0x33, 0x44));
    QCOMPARE(found.charFormat().foreground().color(), QColor(Qt::white));

    // A row without a background in a cell: nothing added.
    const Layout plain = layOut(QStringLiteral("<table><tr><td style=\"background:#223344\"><div style=\"display:flex\">"
                                               "<div>a</div><div>b</div></div></td></tr></table>"),
                                600);
    QVERIFY(!plain.html.contains(QStringLiteral("bgcolor")));
}

void TestMailLayout::longBodiesInPieces_data()
{
    QTest::addColumn<QString>("mail");
    QTest::addColumn<bool>("cut");
    const auto repeat = [](const QString &part, int times) {
        QString text;
        for (int i = 0; i < times; ++i)
            text += part.arg(i);
        return text;
    };
    const QString row = QStringLiteral("<tr><td>Row %1</td><td>some words in the row <a href=\"https://x.example/%1\">"
                                       "link</a></td></tr>");
    QTest::newRow("table rows") << QStringLiteral("<p>Top</p><table cellpadding=\"4\">") + repeat(row, 400)
                                       + QStringLiteral("</table><p>Bottom</p>")
                                << true;
    // Sections in one centred layout table, each a row with a nested table: cut between the
    // sections, the wrapping cells opened again.
    QTest::newRow("layout table") << QStringLiteral("<table width=\"100%\"><tr><td align=\"center\" style=\"padding:24px 0\">"
                                                    "<table width=\"600\">")
                                         + repeat(QStringLiteral("<tr><td><table><tr><td>Section %1</td><td>side %1</td>"
                                                                 "</tr></table></td></tr>"),
                                                  300)
                                         + QStringLiteral("</table></td></tr></table>")
                                  << true;
    // 400 rows beside one cell spanning them: the span ends after a bounded run of rows, and
    // the rows go on in further pieces.
    QTest::newRow("rows under one long span")
        << QStringLiteral("<table><tr><td rowspan=\"400\">Span</td><td>0</td></tr>")
               + repeat(QStringLiteral("<tr><td>%1</td></tr>"), 399) + QStringLiteral("</table>")
        << true;
    QTest::newRow("paragraphs") << repeat(QStringLiteral("<p>Paragraph %1 with <b>some</b> words.</p>"), 600) << true;
    // Little HTML but a wide grid: Qt gives every row a cell in each of the 100 columns.
    QTest::newRow("wide table of short rows") << QStringLiteral("<table>") + repeat(QStringLiteral("<tr><td>%1</td></tr>"), 20)
                                                     + QStringLiteral("<tr><td colspan=\"100\">wide</td></tr>")
                                                     + repeat(QStringLiteral("<tr><td>%1</td></tr>"), 20)
                                                     + QStringLiteral("</table>")
                                              << true;
    // No place to cut: a long paragraph, a numbered list, a row of two cells, rows spanned by a
    // cell, a short body.
    QTest::newRow("one paragraph") << QStringLiteral("<p>") + repeat(QStringLiteral("word %1 "), 1100) + QStringLiteral("</p>")
                                   << false;
    // (One longer than any line needs goes on in blocks: linesOfEveryShapeAreBounded.)
    QTest::newRow("numbered list") << QStringLiteral("<ol>") + repeat(QStringLiteral("<li>Item %1</li>"), 2000)
                                              + QStringLiteral("</ol>")
                                   << false;
    QTest::newRow("two cells") << QStringLiteral("<table><tr><td><table>") + repeat(row, 300)
                                          + QStringLiteral("</table></td><td>Side</td></tr></table>")
                               << false;
    QTest::newRow("spanned rows") << QStringLiteral("<table><tr><td rowspan=\"60\">Span</td><td>Row 0</td></tr>")
                                             + repeat(QStringLiteral("<tr><td>Row %1 with words</td></tr>"), 59)
                                             + QStringLiteral("</table>")
                                  << false;
    QTest::newRow("short") << repeat(QStringLiteral("<p>Paragraph %1</p>"), 20) << false;
}

void TestMailLayout::longBodiesInPieces()
{
    QFETCH(QString, mail);
    QFETCH(bool, cut);
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    const QString html = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
    const QStringList pieces = splitMailBodyHtml(html, 1000, 2000);
    QCOMPARE(pieces.size() > 1, cut);
    if (!cut) {
        QCOMPARE(pieces.first(), html);
        return;
    }
    // Each piece is whole: what it opens it closes.
    static const QRegularExpression startTag(QStringLiteral("<(table|tr|td|div|p|a|b)[ >]"));
    static const QRegularExpression endTag(QStringLiteral("</(table|tr|td|div|p|a|b)>"));
    for (const QString &piece : pieces)
        QCOMPARE(piece.count(startTag), piece.count(endTag));
    QVERIFY(pieces.first().size() < 2000);
    // Laid out one after the other as the view appends them, they show the same text in the
    // same order, without more than a thin seam where they meet.
    QTextDocument whole;
    setUpMailBodyDocument(whole, prepared.bodyStyle, QFont());
    whole.setHtml(html);
    whole.setTextWidth(700);
    QTextDocument appended;
    setUpMailBodyDocument(appended, prepared.bodyStyle, QFont());
    appended.setHtml(pieces.first());
    appended.setTextWidth(700);
    for (qsizetype k = 1; k < pieces.size(); ++k)
        appendMailBodyPiece(appended, pieces.at(k));
    const auto words = [](const QTextDocument &document) {
        return document.toPlainText().simplified();
    };
    QCOMPARE(words(appended), words(whole));
    const qreal seams = 8.0 * qreal(pieces.size() - 1);
    QVERIFY2(qAbs(appended.size().height() - whole.size().height()) <= seams,
             qPrintable(QStringLiteral("%1 against %2").arg(appended.size().height()).arg(whole.size().height())));
}

void TestMailLayout::linesThatKeepTheirEndsInPieces_data()
{
    // Text whose line ends are kept (a pre, a division whose style says so): Qt makes a block of
    // each line, so a long one is cut between its lines, empty ones kept on either side of a cut.
    QTest::addColumn<QString>("mail");
    QTest::addColumn<bool>("cut");
    QString lines;
    for (int i = 0; i < 3000; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    const QString empties = repeatedPiece(QStringLiteral("a\n\nb\n\n\nc\n"), 400);
    QTest::newRow("a pre of short lines") << QStringLiteral("<p>Top</p><pre>") + lines + QStringLiteral("</pre><p>Bottom</p>")
                                          << true;
    QTest::newRow("empty lines everywhere") << QStringLiteral("<pre>\n\n") + empties + QStringLiteral("\n\n</pre>") << true;
    QTest::newRow("empty lines only") << QStringLiteral("<pre>") + repeatedPiece(QStringLiteral("\n"), 3000) + QStringLiteral("x</pre>")
                                      << true;
    QTest::newRow("a division that keeps line ends")
        << QStringLiteral("<div style=\"white-space:pre-wrap;color:#123456\">") + empties + QStringLiteral("</div>") << true;
    QTest::newRow("a pre in a quote") << QStringLiteral("<blockquote><pre>") + lines + QStringLiteral("</pre></blockquote>")
                                      << true;
    // Not inside a link, nor where line ends are not kept.
    QTest::newRow("lines in a link") << QStringLiteral("<pre><a href=\"https://x.example/\">") + lines
                                            + QStringLiteral("</a></pre>")
                                     << false;
    QString fewLines;
    for (int i = 0; i < 1000; ++i)
        fewLines += QStringLiteral("line %1\n").arg(i);
    QTest::newRow("a division that folds line ends") << QStringLiteral("<div>") + fewLines + QStringLiteral("</div>") << false;
    // (Folded into one line longer than any line needs, it goes on in blocks.)
    QTest::newRow("a division that folds a long line") << QStringLiteral("<div>") + lines + QStringLiteral("</div>") << true;
}

void TestMailLayout::linesThatKeepTheirEndsInPieces()
{
    QFETCH(QString, mail);
    QFETCH(bool, cut);
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    const QString html = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
    QTextDocument whole;
    setUpMailBodyDocument(whole, prepared.bodyStyle, QFont());
    whole.setHtml(html);
    for (const qsizetype first : {qsizetype(1), qsizetype(7), qsizetype(1200)}) {
        MailBodyCutter cutter(html, first, 12000);
        QTextDocument appended;
        setUpMailBodyDocument(appended, prepared.bodyStyle, QFont());
        layOutEveryPiece(appended, cutter);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(cutter.piecesTaken() > 1, cut);
        QCOMPARE(appended.blockCount(), whole.blockCount());
        for (QTextBlock a = whole.begin(), b = appended.begin(); a.isValid(); a = a.next(), b = b.next()) {
            QCOMPARE(b.text(), a.text());
            QCOMPARE(b.charFormat().foreground(), a.charFormat().foreground());
        }
    }
}

void TestMailLayout::hostileBodiesAreBounded_data()
{
    // Tiny mails that held the window for seconds in the view's layout: written with their
    // depth, spans, rows and runs bounded, their text kept; past the cell budget as plain text.
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("text");  // what the rendered text holds, in order
    QTest::addColumn<bool>("plain");    // shown as plain text under the too-large notice
    using MailLayoutBounds::kMaxLayoutTableDepth;
    const QString tables = nestedIn(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), 20,
                                  QStringLiteral("deepest"));
    QTest::newRow("20 nested tables") << tables << QStringLiteral("deepest") << false;
    QTest::newRow("20 nested tables with widths")
        << nestedIn(QStringLiteral("<table width=\"600\" cellpadding=\"4\"><tr><td width=\"300\">a</td><td width=\"300\">"),
                  QStringLiteral("</td></tr></table>"), 20, QStringLiteral("deepest"))
        << repeatedPiece(QStringLiteral("a"), 20) + QStringLiteral("deepest") << false;
    QTest::newRow("20 nested flex containers")
        << nestedIn(QStringLiteral("<div style=\"display:flex\"><div>a</div><div>"), QStringLiteral("</div></div>"), 20,
                  QStringLiteral("deepest"))
        << repeatedPiece(QStringLiteral("a"), 20) + QStringLiteral("deepest") << false;
    QTest::newRow("20 nested floats")
        << nestedIn(QStringLiteral("<div style=\"float:left;width:300px\">a</div><div style=\"float:left\">"),
                  QStringLiteral("</div>"), 20, QStringLiteral("deepest"))
        << repeatedPiece(QStringLiteral("a"), 20) + QStringLiteral("deepest") << false;
    QTest::newRow("flex containers in mail CSS")
        << QStringLiteral("<style>.r{display:flex}</style>")
               + nestedIn(QStringLiteral("<div class=\"r\"><span>a</span><div>"), QStringLiteral("</div></div>"), 30,
                        QStringLiteral("deepest"))
        << repeatedPiece(QStringLiteral("a"), 30) + QStringLiteral("deepest") << false;
    QTest::newRow("tables at the bound stay tables")
        << nestedIn(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), kMaxLayoutTableDepth,
                  QStringLiteral("inner"))
        << QStringLiteral("inner") << false;
    QTest::newRow("2,000 tables nested 10 deep")
        << repeatedPiece(nestedIn(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), 10,
                           QStringLiteral("cell ")),
                    200)
        << repeatedPiece(QStringLiteral("cell "), 200) << false;
    QTest::newRow("colspan 100000 in 20 cells")
        << QStringLiteral("<table><tr>") + repeatedPiece(QStringLiteral("<td colspan=100000>x</td>"), 20)
               + QStringLiteral("</tr></table>")
        << repeatedPiece(QStringLiteral("x"), 20) << false;
    QTest::newRow("rowspan past the clamp")
        << QStringLiteral("<table>") + repeatedPiece(QStringLiteral("<tr><td rowspan=\" 4000000000\">x</td><td>y</td></tr>"), 3)
               + QStringLiteral("</table>")
        << QStringLiteral("xyxyxy") << false;
    QString staircase = QStringLiteral("<table>");
    for (int i = 0; i < 200; ++i)
        staircase += QStringLiteral("<tr><td rowspan=%1>x</td><td>y</td></tr>").arg(i % 2 ? 200 - i : 2000000000);
    QTest::newRow("a staircase of 200 row spans") << staircase + QStringLiteral("</table>")
                                                  << repeatedPiece(QStringLiteral("xy"), 200) << false;
    // Found by lettra_fuzz: 378 rows beside one cell spanning them all and under spans of two
    // (34 KB, 1.5 s to show): the view could cut it nowhere.
    QTest::newRow("400 rows beside one cell")
        << QStringLiteral("<table><tr><td rowspan=2000000000>side</td><td>y</td></tr>")
               + repeatedPiece(QStringLiteral("<tr><td>y</td><td rowspan=2>z</td></tr><tr><td>y</td></tr>"), 200)
               + QStringLiteral("</table>")
        << QStringLiteral("sidey") + repeatedPiece(QStringLiteral("yzy"), 200) << false;
    QTest::newRow("2,000 cells spanning 1,000 columns")
        << QStringLiteral("<table><tr>") + repeatedPiece(QStringLiteral("<td colspan=1000>x</td>"), 2000)
               + QStringLiteral("</tr></table>")
        << repeatedPiece(QStringLiteral("x"), 2000) << true;
    QString formatting = QStringLiteral("<p>");
    for (int i = 0; i < 998; ++i)
        formatting += QStringLiteral("<b id=%1>").arg(i);
    QTest::newRow("998 formatting elements left open")
        << formatting + repeatedPiece(QStringLiteral("<p>x</p>"), 19) << repeatedPiece(QStringLiteral("x"), 19) << false;
    QTest::newRow("998 nested spans") << nestedIn(QStringLiteral("<span>"), QStringLiteral("</span>"), 998, QStringLiteral("in"))
                                      << QStringLiteral("in") << false;
    QTest::newRow("unbroken word of 100,000") << QStringLiteral("<p>") + QString(100000, u'a') + QStringLiteral("</p>")
                                              << QString(100000, u'a') << false;
    QTest::newRow("one word through 10,000 elements")
        << QStringLiteral("<p>") + repeatedPiece(QStringLiteral("<span>") + QString(100, u'b') + QStringLiteral("</span>"), 10000)
               + QStringLiteral("</p>")
        << QString(1000000, u'b') << false;
    QTest::newRow("unbroken word with marks and entities")
        << QStringLiteral("<p>") + repeatedPiece(QStringLiteral("e\u0301&amp;\U0001F600"), 300) + QStringLiteral("</p>")
        << repeatedPiece(QStringLiteral("e\u0301&\U0001F600"), 300) << false;
    QString row;
    for (int i = 0; i < 20000; ++i)
        row += QStringLiteral("<div>%1</div>").arg(i % 10);
    QString digits;
    for (int i = 0; i < 20000; ++i)
        digits += QString::number(i % 10);
    QTest::newRow("flex row of 20,000 children")
        << QStringLiteral("<div style=\"display:flex\">") + row + QStringLiteral("</div>") << digits << false;
    // Found by lettra_fuzz: 14 KB of text in a span of font-size:9999px held the view for
    // minutes (a glyph a line); written at the largest size kept.
    QTest::newRow("text at font-size 9999px")
        << QStringLiteral("<p><span style=\"font-size:9999px\">") + repeatedPiece(QStringLiteral("ab cd "), 500)
               + QStringLiteral("</span></p>")
        << repeatedPiece(QStringLiteral("ab cd "), 500) << false;
    QTest::newRow("body text at font-size 9999px")
        << QStringLiteral("<html><body style=\"font-size:9999px\"><p>") + repeatedPiece(QStringLiteral("ab cd "), 500)
               + QStringLiteral("</p></body></html>")
        << repeatedPiece(QStringLiteral("ab cd "), 500) << false;
    QTest::newRow("run of 500 inline blocks")
        << repeatedPiece(QStringLiteral("<div style=\"display:inline-block;width:120px\">c</div>"), 500)
        << repeatedPiece(QStringLiteral("c"), 500) << false;
}

void TestMailLayout::hostileBodiesAreBounded()
{
    QFETCH(QString, mail);
    QFETCH(QString, text);
    QFETCH(bool, plain);
    using namespace MailLayoutBounds;
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    QCOMPARE(prepared.form, plain ? PreparedMailBody::Form::PlainText : PreparedMailBody::Form::Html);
    QCOMPARE(prepared.tooLarge, plain);
    const ExternalResourcePolicy policy{QString()};
    const QString html = renderMailBody(prepared, policy).html;
    QVERIFY2(renderedTextOf(html).remove(QRegularExpression(QStringLiteral("\\s"))).contains(QString(text).remove(u' ')),
             qPrintable(renderedTextOf(html).left(200)));
    QVERIFY2(longestUnbrokenRun(html) <= kMaxUnbrokenChars + 2, qPrintable(QString::number(longestUnbrokenRun(html))));
    if (plain)
        return;
    // Parts written apart give the same text as one pass.
    for (int parts : {3, 8})
        QCOMPARE(renderMailBodyInParts(prepared, policy, {}, parts, 1).html, html);
    QVERIFY2(htmlNestingOf(html, QStringLiteral("table")) <= kMaxLayoutTableDepth,
             qPrintable(QString::number(htmlNestingOf(html, QStringLiteral("table")))));
    QVERIFY(htmlNestingOf(html, QStringLiteral("(?:b|span)")) <= kMaxInlineDepth);
    static const QRegularExpression span(QStringLiteral("(colspan|rowspan)=\"([^\"]*)\""));
    qint64 spannedRows = 0;
    for (auto it = span.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QVERIFY(match.captured(2).toLongLong() <= (match.captured(1) == u"colspan" ? kMaxColSpan : kMaxRowSpan));
        if (match.captured(1) == u"rowspan")
            spannedRows += std::max<qint64>(0, match.captured(2).toLongLong() - 1);
    }
    QVERIFY2(spannedRows <= kMaxSpannedRows, qPrintable(QString::number(spannedRows)));
    QVERIFY(!html.contains(QStringLiteral("9999px")));
    QVERIFY(!prepared.bodyStyle.fontSize || *prepared.bodyStyle.fontSize <= kMaxFontPixels);
    // Rows go on under spans (one cell's or overlapping ones') for a bounded run only, so that
    // the view's pieces can be cut between them.
    static const QRegularExpression rowOrSpan(QStringLiteral("<tr[ >]|rowspan=\"(\\d+)\""));
    int row = -1;
    int from = 0;
    int reach = 0;
    for (auto it = rowOrSpan.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedView(1).isEmpty()) {
            ++row;
            continue;
        }
        if (row >= reach)
            from = row;
        reach = std::max(reach, row + match.captured(1).toInt());
        QVERIFY2(reach - from <= kMaxRowsUnderSpans, qPrintable(QStringLiteral("rows %1 to %2").arg(from).arg(reach)));
    }
    static const QRegularExpression rowOfCells(QStringLiteral("<tr>((?:(?!</?tr>).)*)</tr>"),
                                               QRegularExpression::DotMatchesEverythingOption);
    for (auto it = rowOfCells.globalMatch(html); it.hasNext();)
        QVERIFY(it.next().capturedView(1).count(QStringLiteral("<td")) <= kMaxLayoutRowCells);
    QVERIFY2(blockNestingOf(html) <= kMaxBlockDepth + 1, qPrintable(QString::number(blockNestingOf(html))));
    // What the view lays out nests no deeper either, and no block holds a longer run than a
    // block's bound (the view lays a block out whole).
    QTextDocument document;
    setUpMailBodyDocument(document, prepared.bodyStyle, QFont());
    document.setHtml(html);
    QVERIFY(tableNestingOf(document.rootFrame()) <= kMaxLayoutTableDepth);
    QVERIFY2(longestRunInABlock(document) <= kMaxBlockRunChars + kMaxUnbrokenChars,
             qPrintable(QString::number(longestRunInABlock(document))));
}

void TestMailLayout::deepNestsKeepTheirLines_data()
{
    // Blocks nested past the depth bound are written beside their parent: each keeps its line,
    // in order, and the HTML nests no deeper than the bound.
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QStringList>("lines");  // the text starts of the laid-out body, in order
    QTest::addColumn<int>("deepest");        // how deep blocks nest in the HTML, at most
    QTest::addColumn<bool>("kept");          // exactly that deep: the nest is kept whole
    const int depth = 998;
    const int past = MailLayoutBounds::kMaxBlockDepth + 1;  // beside their parent, at the bound
    const auto lines = [](const QString &open, int count, const QString &inner, const QString &close) {
        QStringList all(count - 1, open);
        all.append(open + inner + close);
        for (int i = 1; i < count && !close.isEmpty(); ++i)
            all.append(close);
        return all;
    };
    QTest::newRow("998 nested divs") << nestedIn(QStringLiteral("<div>o"), QStringLiteral("</div>"), depth, QStringLiteral("in"))
                                     << lines(QStringLiteral("o"), depth, QStringLiteral("in"), QString()) << past << false;
    QTest::newRow("998 nested blockquotes with text after each")
        << nestedIn(QStringLiteral("<blockquote>o"), QStringLiteral("c</blockquote>"), depth, QStringLiteral("in"))
        << lines(QStringLiteral("o"), depth, QStringLiteral("in"), QStringLiteral("c")) << past << false;
    QTest::newRow("499 nested lists") << nestedIn(QStringLiteral("<ul><li>o"), QStringLiteral("</li></ul>"), depth / 2, QStringLiteral("in"))
                                      << lines(QStringLiteral("o"), depth / 2, QStringLiteral("in"), QString()) << past << false;
    QTest::newRow("nested in bold") << nestedIn(QStringLiteral("<div><b>o"), QStringLiteral("c</b></div>"), 100, QStringLiteral("in"))
                                    << lines(QStringLiteral("o"), 100, QStringLiteral("in"), QStringLiteral("c")) << past << false;
    QTest::newRow("at the bound stays nested")
        << nestedIn(QStringLiteral("<div>o"), QStringLiteral("</div>"), MailLayoutBounds::kMaxBlockDepth, QStringLiteral("in"))
        << lines(QStringLiteral("o"), MailLayoutBounds::kMaxBlockDepth, QStringLiteral("in"), QString())
        << MailLayoutBounds::kMaxBlockDepth << true;
    // Many short lines, each in a nest of its own (tables written as blocks past their depth
    // bound make such nests): the body's blocks nest only as deep as the nests of any 64 lines
    // may cost together, a line in a nest of d blocks about d*d/2 flat ones.
    QStringList nestedLines;
    QString nests;
    for (int i = 0; i < 200; ++i) {
        nestedLines.append(QStringLiteral("line %1").arg(i));
        nests += nestedIn(QStringLiteral("<div>"), QStringLiteral("</div>"), 30, nestedLines.last());
    }
    QTest::newRow("200 lines in nests of 30") << nests << nestedLines << 10 << false;
    QStringList shallowLines;
    QString shallow;
    for (int i = 0; i < 200; ++i) {
        shallowLines.append(QStringLiteral("line %1").arg(i));
        shallow += nestedIn(QStringLiteral("<div>"), QStringLiteral("</div>"), 8, shallowLines.last());
    }
    QTest::newRow("200 lines in nests of 8 keep them") << shallow << shallowLines << 8 << true;
}

void TestMailLayout::deepNestsKeepTheirLines()
{
    QFETCH(QString, mail);
    QFETCH(QStringList, lines);
    QFETCH(int, deepest);
    QFETCH(bool, kept);
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    const QString html = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
    QTextDocument document;
    setUpMailBodyDocument(document, prepared.bodyStyle, QFont());
    document.setHtml(html);
    QStringList shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.text().trimmed().isEmpty())
            shown.append(block.text().trimmed());
    }
    QCOMPARE(shown, lines);
    QVERIFY2(blockNestingOf(html) <= deepest, qPrintable(QString::number(blockNestingOf(html))));
    if (kept)
        QCOMPARE(blockNestingOf(html), deepest);
    // Formatting open around the nest goes on in every line it held.
    if (mail.contains(QStringLiteral("<b>"))) {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            QVERIFY(block.text().isEmpty() || block.begin().fragment().charFormat().fontWeight() == QFont::Bold);
    }
}

void TestMailLayout::nestsCountedAsWritten()
{
    // How deep blocks may nest is counted while the renderer writes its tags, a part recording
    // its own for the thread that joins it (images and their links written there in between):
    // a body written in parts is bounded as the one written whole, as deep as its lines allow.
    QString mail;
    for (int i = 0; i < 300; ++i) {
        const QString line = i % 3 == 0 ? QStringLiteral("<a href=\"https://x.example/%1\"><img src=\"https://cdn.example/%1.png\" "
                                                         "width=\"9\" height=\"9\"></a> line %1")
                                                .arg(i)
                                          : QStringLiteral("<b>line</b> %1").arg(i);
        mail += nestedIn(QStringLiteral("<div>"), QStringLiteral("</div>"), 30, line);
        if (i % 50 == 0)
            mail += nestedIn(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), 10, QStringLiteral("cell"));
    }
    const PreparedMailBody prepared = prepareMailBody(mail, QStringLiteral("https://mail.example.org/"));
    const ExternalResourcePolicy policy(prepared.baseUrl);
    const RenderedMailBody whole = renderMailBodyInParts(prepared, policy, {}, 1, 1);
    // (The nests of 30 lines are bounded: past a smaller depth their blocks stand beside.)
    QVERIFY2(blockNestingOf(whole.html) < 30, qPrintable(QString::number(blockNestingOf(whole.html))));
    QVERIFY(whole.html.count(QStringLiteral("line")) == 300);
    for (int parts : {2, 5, 16}) {
        const RenderedMailBody inParts = renderMailBodyInParts(prepared, policy, {}, parts, 1);
        QCOMPARE(inParts.html, whole.html);
        QCOMPARE(inParts.imageTaps, whole.imageTaps);
    }

    // The counter told an HTML's tags and text in runs recorded apart and replayed where they go
    // answers as the pass over the text does.
    static const QRegularExpression tag(QStringLiteral("<(/?)([A-Za-z0-9]*)[^>]*>"));
    const QString deepLines = nestedIn(QStringLiteral("<div>"), QStringLiteral("</div>"), 40, QStringLiteral("in"))
                              + QStringLiteral("<p>after</p>") + mail;
    for (const QString &html : {whole.html, deepLines}) {
        MailLayoutBounds::BlockNestingCounter joined;
        // Runs of seven tags, every other one recorded apart and replayed in two steps.
        std::unique_ptr<MailLayoutBounds::BlockNestingCounter> run;
        qsizetype middle = 0;
        const auto join = [&] {
            if (!run)
                return;
            joined.replay(*run, 0, middle);
            joined.replay(*run, middle);
            run.reset();
        };
        qsizetype from = 0;
        int count = 0;
        for (auto it = tag.globalMatch(html); it.hasNext(); ++count) {
            const QRegularExpressionMatch match = it.next();
            if (count % 7 == 0) {
                join();
                if (count % 14 == 7)
                    run = std::make_unique<MailLayoutBounds::BlockNestingCounter>(true);
            }
            MailLayoutBounds::BlockNestingCounter &to = run ? *run : joined;
            if (run && count % 7 == 3)
                middle = run->recorded();
            // Text in two pieces: they count as one.
            const QStringView text = QStringView(html).sliced(from, match.capturedStart() - from);
            to.text(text.first(text.size() / 2));
            to.text(text.sliced(text.size() / 2));
            to.tag(match.capturedView(2), !match.capturedView(1).isEmpty(), html.at(match.capturedEnd() - 2) == u'/');
            from = match.capturedEnd();
        }
        join();
        joined.text(QStringView(html).sliced(from));
        const MailLayoutBounds::BlockNesting counted = joined.result();
        const MailLayoutBounds::BlockNesting scanned = MailLayoutBounds::blockNestingOf(html);
        QCOMPARE(counted.bound, scanned.bound);
        QCOMPARE(counted.deeper, scanned.deeper);
        QVERIFY(count > 1000);
    }
    // (The nest of 40 and the lines in nests of 30 are what bounds them.)
    QVERIFY(MailLayoutBounds::blockNestingOf(deepLines).deeper);
    QVERIFY(MailLayoutBounds::blockNestingOf(deepLines).bound < MailLayoutBounds::kMaxBlockDepth);
}

void TestMailLayout::longRunsGoOnInBlocks()
{
    // A long run goes on in copies of its block (or in divisions added to a list item, a cell
    // or the body) after an added break: the text is the same, each block ends in the break
    // before its cut, the splitter can hand the view pieces of it, and short bodies keep
    // their HTML.
    using namespace MailLayoutBounds;
    const QString word = repeatedPiece(QStringLiteral("abcdefghij"), 3000);
    const QStringList mails{QStringLiteral("<p style=\"margin:20px\"><a href=\"https://x.example/\">%1</a> after</p>"),
                            QStringLiteral("<ul><li><i>%1</i></li></ul>"),
                            QStringLiteral("<table><tr><td>%1</td><td>side</td></tr></table>"), QStringLiteral("%1")};
    for (const QString &mail : mails) {
        const PreparedMailBody prepared = prepareMailBody(mail.arg(word), QString());
        const QString html = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
        QVERIFY2(renderedTextOf(html).contains(word), qPrintable(mail));
        // What the cut opens it closes (the splitter reads well-formed markup).
        for (const QString &name : {QStringLiteral("div"), QStringLiteral("p"), QStringLiteral("a"), QStringLiteral("i")})
            QCOMPARE(html.count(QRegularExpression(QStringLiteral("<%1[ >]").arg(name))), html.count(QStringLiteral("</%1>").arg(name)));
        QTextDocument document;
        setUpMailBodyDocument(document, prepared.bodyStyle, QFont());
        document.setHtml(html);
        int cut = 0;
        QString joined;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const bool goesOn = continuesInNextBlock(block.text());
            cut += goesOn ? 1 : 0;
            joined += withoutInsertedBreaks(block.text()) + (goesOn ? QString() : QStringLiteral("\n"));
        }
        QCOMPARE(cut, word.size() / kMaxBlockRunChars);
        QVERIFY2(joined.contains(word), qPrintable(mail));
        QVERIFY(longestRunInABlock(document) <= kMaxBlockRunChars + kMaxUnbrokenChars);
        // The links go on where they did.
        if (mail.contains(QStringLiteral("href")))
            QCOMPARE(html.count(QStringLiteral("<a ")), cut + 1);
        if (mail.startsWith(QStringLiteral("<p")))
            QCOMPARE(splitMailBodyHtml(html, 1200, 12000).size() > 1, true);
    }
    const QString ordinary = QStringLiteral("<p>") + QString(2 * kMaxUnbrokenChars, u'a') + QStringLiteral("</p>");
    const QString html = renderMailBody(prepareMailBody(ordinary, QString()), ExternalResourcePolicy(QString())).html;
    QCOMPARE(boundBlocksInHtml(html), html);
    QCOMPARE(html.count(QStringLiteral("<p")), 1);
}

void TestMailLayout::linesOfEveryShapeAreBounded_data()
{
    // Shapes whose cost is Qt's shaping of one block: a line longer than any line needs goes on
    // in blocks marked as its continuation (whether it wraps or not: nobr, nowrap, pre), and so
    // does one written in much markup; cells of long words are written one under another. Lines
    // of ordinary lengths keep their blocks and their look.
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("text");  // what the view's lines hold, joined as a copy joins them
    QTest::addColumn<bool>("cut");      // the lines go on in marked blocks
    QTest::addColumn<int>("tables");    // how deep tables nest in what is written
    const QString words = repeatedPiece(QStringLiteral("word "), 6000);
    QTest::newRow("nobr around words") << QStringLiteral("<nobr>") + words + QStringLiteral("</nobr>") << words.trimmed()
                                       << true << 0;
    QTest::newRow("nowrap division of words")
        << QStringLiteral("<div style=\"white-space:nowrap\">") + words + QStringLiteral("</div>") << words.trimmed()
        << true << 0;
    QTest::newRow("one-line pre of words") << QStringLiteral("<pre>") + words + QStringLiteral("</pre>")
                                           << words << true << 0;
    QTest::newRow("paragraph of words in a link")
        << QStringLiteral("<p><a href=\"https://x.example/\"><b>") + words + QStringLiteral("</b></a></p>")
        << words.trimmed() << true << 0;
    const QString tabs = QString(50000, u'\t') + QStringLiteral("x");
    QTest::newRow("pre of tabs") << QStringLiteral("<pre>") + tabs + QStringLiteral("</pre>") << tabs << true << 0;
    QString ideographs;
    for (int i = 0; i < 30000; ++i)
        ideographs += QChar(0x4E00 + i % 2000);
    QTest::newRow("ideographs without spaces") << QStringLiteral("<p>") + ideographs + QStringLiteral("</p>")
                                               << ideographs << true << 0;
    const QString spaced = repeatedPiece(QStringLiteral("a\u200B"), 15000);
    QTest::newRow("zero-width spaces between letters") << QStringLiteral("<p>") + spaced + QStringLiteral("</p>")
                                                       << spaced << true << 0;
    const QString bidi = repeatedPiece(QStringLiteral("\u202B\u05E9\u05DC\u202C \u202Eabc\u202C "), 3000);
    QTest::newRow("bidi controls between words") << QStringLiteral("<p>") + bidi + QStringLiteral("</p>")
                                                 << bidi.trimmed() << true << 0;
    QString spans;
    QString letters;
    for (int i = 0; i < 3000; ++i) {
        spans += QStringLiteral("<span style=\"color:#%1\">%2</span>%3")
                     .arg(i * 7919 % 0xFFFFFF, 6, 16, QChar(u'0'))
                     .arg(QChar(u'a' + i % 26))
                     .arg(i % 7 == 6 ? QStringLiteral(" ") : QString());
        letters += QChar(u'a' + i % 26) + (i % 7 == 6 ? QStringLiteral(" ") : QString());
    }
    QTest::newRow("spans of one coloured letter") << QStringLiteral("<p>") + spans + QStringLiteral("</p>")
                                                  << letters.trimmed() << true << 0;
    QTest::newRow("images in a paragraph")
        << QStringLiteral("<p>") + repeatedPiece(QStringLiteral("<img src=\"https://e.example/i.png\" width=8 height=8>"), 2000)
               + QStringLiteral("</p>")
        << QString() << true << 0;
    QString cells;
    for (int i = 0; i < 10; ++i)
        cells += QStringLiteral("<td>") + QString(20000, QChar(u'a' + i)) + QStringLiteral("</td>");
    QTest::newRow("cells of one long word each") << QStringLiteral("<table><tr>") + cells + QStringLiteral("</tr></table>")
                                                 << QString(2000, u'j') << false << 0;
    QTest::newRow("a long article beside a cell")
        << QStringLiteral("<table><tr><td>") + words + QStringLiteral("</td><td>side</td></tr></table>")
        << words.trimmed() << true << 1;
    // Ordinary lengths.
    QTest::newRow("nobr of a phone number")
        << repeatedPiece(QStringLiteral("<p>Call <nobr>+1 555 0100 ext. 42</nobr> or write.</p>"), 300)
        << QStringLiteral("Call +1 555 0100 ext. 42 or write.") << false << 0;
    const QString log = repeatedPiece(QStringLiteral("12:00:01 service started\n"), 2000);
    QTest::newRow("pre of many short lines") << QStringLiteral("<pre>") + log + QStringLiteral("</pre>")
                                             << QStringLiteral("12:00:01 service started\n12:00:01") << false << 0;
    const QString paragraph = repeatedPiece(QStringLiteral("word "), 1800);
    QTest::newRow("paragraph of 9,000 characters") << QStringLiteral("<p>") + paragraph + QStringLiteral("</p>")
                                                   << paragraph.trimmed() << false << 0;
    QTest::newRow("cells of words of 300 letters")
        << QStringLiteral("<table><tr>") + repeatedPiece(QStringLiteral("<td>") + QString(300, u'a') + QStringLiteral(" b</td>"), 8)
               + QStringLiteral("</tr></table>")
        << QString(300, u'a') << false << 1;
    QTest::newRow("a paragraph of 60 images")
        << QStringLiteral("<p>") + repeatedPiece(QStringLiteral("<img src=\"https://e.example/i.png\" width=8 height=8> "), 60)
               + QStringLiteral("</p>")
        << QString() << false << 0;
}

void TestMailLayout::linesOfEveryShapeAreBounded()
{
    QFETCH(QString, mail);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    QFETCH(int, tables);
    using namespace MailLayoutBounds;
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    QCOMPARE(prepared.form, PreparedMailBody::Form::Html);
    const ExternalResourcePolicy policy{QString()};
    const QString html = renderMailBody(prepared, policy).html;
    QCOMPARE(html.contains(QStringView(kContinuedLineStyle)), cut);
    QCOMPARE(htmlNestingOf(html, QStringLiteral("table")), tables);
    QCOMPARE(unbalancedTagsOf(html), QString());
    for (int parts : {3, 8})
        QCOMPARE(renderMailBodyInParts(prepared, policy, {}, parts, 1).html, html);
    QTextDocument document;
    setUpMailBodyDocument(document, prepared.bodyStyle, QFont());
    document.setHtml(html);
    // The view's blocks: each within the bound (and the place to break after it), images
    // weighed by what they are written in; joined where a line goes on, they are the text.
    QString joined;
    int continued = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const bool goesOn = block.userState() == kContinuedLineState;
        continued += goesOn ? 1 : 0;
        QVERIFY2(block.length() <= 2 * kMaxLineBlockChars + kMaxUnbrokenChars, qPrintable(QString::number(block.length())));
        if (cut) {
            const qsizetype images = block.text().count(QChar::ObjectReplacementCharacter);
            QVERIFY2(images <= kMaxLineImages + 1, qPrintable(QString::number(images)));
        }
        joined += (goesOn || !block.previous().isValid() ? QString() : QStringLiteral("\n")) + block.text();
    }
    QCOMPARE(continued > 0, cut);
    // (The view's import makes the blanks of a line that does not wrap non-breaking.)
    joined.remove(QChar(kInsertedBreak)).replace(QChar::Nbsp, u' ');
    text.remove(QChar(kInsertedBreak));
    QVERIFY2(joined.contains(text), qPrintable(joined.left(300)));
    // The view is handed the line's blocks in pieces (not those in a row of cells).
    if (cut && tables == 0)
        QVERIFY(splitMailBodyHtml(html, 1200, 12000).size() > 1);
}

void TestMailLayout::boundsWeighTheWholeBody_data()
{
    // Bounds set from the layout work of the whole body: how deep its tables nest where there
    // are many of them in little text, how many columns wide spans give one table, and whether
    // rows that must be fitted to the width on every resize keep their cells' widths.
    QTest::addColumn<QString>("mail");
    QTest::addColumn<int>("tableDepth");  // how deep tables nest in what the view lays out
    QTest::addColumn<int>("columns");     // the most columns of one table there
    QTest::addColumn<bool>("widths");     // emulated cells keep their declared widths
    using namespace MailLayoutBounds;
    const QString stack = nestedIn(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), 10,
                                   QStringLiteral("cell "));
    QTest::newRow("one stack of 10 tables: to the depth bound") << stack << kMaxLayoutTableDepth << 1 << true;
    // 200 stacks in a thousand characters: 200 tables at each depth cost 200 layouts at the top
    // level, 400 at the next, 800 below it, and the cells of the deepest table kept hold the
    // rest of each stack as blocks, laid out with it: 30-odd lines a stack, 200 stacks, twice
    // over at the second level already.
    QTest::newRow("200 stacks of 10 tables: the top level") << repeatedPiece(stack, 200) << 1 << 1 << true;
    QTest::newRow("200 stacks of 10 flex rows: the top level")
        << repeatedPiece(nestedIn(QStringLiteral("<div style=\"display:flex\"><div>c</div><div>"),
                                  QStringLiteral("</div></div>"), 10, QStringLiteral("c")),
                         200)
        << 1 << 2 << true;
    // Found by lettra_fuzz (5-18 KB, 0.5-1.7 s to show): few tables, but what their innermost
    // cell holds is laid out with every table around it, twice per level.
    const auto besideCells = [](int depth, const QString &inner) {
        return nestedIn(QStringLiteral("<table width=\"600\"><tr><td width=\"300\">a</td><td width=\"300\">"),
                        QStringLiteral("</td></tr></table>"), depth, inner);
    };
    QTest::newRow("deep blocks in 12 nested tables of two cells")
        << besideCells(12, nestedIn(QStringLiteral("<div>b"), QStringLiteral("</div>"), 40, QString())
                               + repeatedPiece(QStringLiteral("<div>b</div>"), 200))
        << 5 << 2 << true;
    QTest::newRow("4,000 characters in 8 nested tables")
        << besideCells(8, repeatedPiece(QStringLiteral("word "), 800)) << 6 << 2 << true;
    QTest::newRow("a wide table inside 7 nested tables")
        << besideCells(7, QStringLiteral("<table><tr><td colspan=200>w</td></tr><tr><td>x</td></tr></table>"))
        << 7 << 2 << true;
    // A long paragraph in eight nested cells of a narrow width: broken at about every word in
    // each table's pass (1.5-2 s to show at load 25 with six levels kept).
    QTest::newRow("a long paragraph in 8 narrow nested cells")
        << nestedIn(QStringLiteral("<table width=\"2\"><tr><td width=\"1\">a</td><td width=\"1\">"),
                    QStringLiteral("</td></tr></table>"), 8, repeatedPiece(QStringLiteral("word "), 800))
        << 3 << 2 << true;
    // Text beside each of eight tables nested in rows of two cells: a cell without a width gets
    // its share of the row's, so from the fourth level on the text is in a column of some fifty
    // pixels, broken at about every word in each table's pass; three levels keep their tables.
    const auto besideText = [](int depth) {
        return nestedIn(QStringLiteral("<table width=\"100%\" cellpadding=\"4\"><tr><td>")
                            + repeatedPiece(QStringLiteral("lorem ipsum dolor sit amet "), 10) + QStringLiteral("</td><td>"),
                        QStringLiteral("</td></tr></table>"), depth, QStringLiteral("deepest"));
    };
    QTest::newRow("text beside 8 nested tables of two cells") << besideText(8) << 5 << 2 << true;
    QTest::newRow("text beside 3 nested tables of two cells keeps them") << besideText(3) << 3 << 2 << true;
    QTest::newRow("a few lines in 8 nested tables keep them")
        << besideCells(8, repeatedPiece(QStringLiteral("<p>line</p>"), 20)) << kMaxLayoutTableDepth << 2 << true;
    QTest::newRow("stacks apart in long text: to the depth bound")
        << repeatedPiece(stack + QStringLiteral("<p>") + repeatedPiece(QStringLiteral("word "), 900) + QStringLiteral("</p>"), 10)
        << kMaxLayoutTableDepth << 1 << true;
    QTest::newRow("20 cells spanning 100000 columns: spans divided")
        << QStringLiteral("<table><tr>") + repeatedPiece(QStringLiteral("<td colspan=100000>cell</td>"), 20)
               + QStringLiteral("</tr></table>")
        << 1 << kMaxLayoutColumns << true;
    QTest::newRow("20 rows spanning 100000 columns: spans divided")
        << QStringLiteral("<table>") + repeatedPiece(QStringLiteral("<tr><td colspan=100000>cell</td></tr>"), 20)
               + QStringLiteral("</table>")
        << 1 << kMaxLayoutColumns << true;
    QTest::newRow("spans within the bound stay")
        << QStringLiteral("<table><tr><td colspan=7>cell</td></tr><tr>") + repeatedPiece(QStringLiteral("<td>cell</td>"), 7)
               + QStringLiteral("</tr><tr><td colspan=150>cell</td><td colspan=50>cell</td></tr></table>")
        << 1 << 200 << true;
    QTest::newRow("3,000 inline blocks of a width: written without it")
        << repeatedPiece(QStringLiteral("<div style=\"display:inline-block;width:120px\">cell</div>"), 3000) << 1
        << kMaxLayoutRowCells << false;
    // Rows of cells of a fixed width are laid out again for every round that fits them to the
    // width, and what sticks out of a table is laid out once more: 13 nested floats of fixed
    // widths (1.1 s to show) and a row of ten cards of a width, each holding a table of row
    // spans, are written without the widths; a float of a width holding a few lines keeps it.
    QTest::newRow("13 nested floats of widths: written without them")
        << nestedIn(QStringLiteral("<div style=\"float:left;width:120px\">cell a</div><div style=\"float:left;width:500px\">"),
                    QStringLiteral("</div>"), 13, QStringLiteral("cell"))
        << kMaxLayoutTableDepth << 2 << false;
    // (Eight of its cards hold as much as a row of inline blocks may: the other two go on in
    // another row, see below.)
    QTest::newRow("ten cards of a width holding row spans: written without it")
        << repeatedPiece(QStringLiteral("<div style=\"display:inline-block;width:120px\"><table>")
                             + repeatedPiece(QStringLiteral("<tr><td rowspan=3>cell</td><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr>"), 10)
                             + QStringLiteral("</table></div>"),
                         10)
        << 2 << 8 << false;
    // The view never cuts its pieces inside a row of cells: a run of inline blocks whose cells
    // hold much goes on in another row, so that a row of ten cards holding tables of 60 rows
    // (the whole body, 140 ms to show) is laid out a row of four at a time; three such cards
    // stay in one row.
    const QString card = QStringLiteral("<div style=\"display:inline-block;width:200px\"><table>")
                         + repeatedPiece(QStringLiteral("<tr><td rowspan=3>cell</td><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr>"), 20)
                         + QStringLiteral("</table></div>");
    QTest::newRow("ten cards holding tables of 60 rows: rows of four") << repeatedPiece(card, 10) << 2 << 4 << false;
    QTest::newRow("three cards holding tables of 60 rows: one row") << repeatedPiece(card, 3) << 2 << 3 << false;
    QTest::newRow("a float of a width holding a few lines keeps it")
        << QStringLiteral("<div style=\"float:left;width:120px\">") + repeatedPiece(QStringLiteral("<p>cell</p>"), 20)
               + QStringLiteral("</div><div style=\"float:left\">cell</div>")
        << 1 << 2 << true;
    // Fitting a row lays out every cell of it again: 20 floats nested beside a float of a width
    // holding a letter (0.1 s per resize), in either order, are written without the widths; a
    // sidebar of a width beside a column of paragraphs keeps it.
    QTest::newRow("floats nested beside a float of a width: written without it")
        << nestedIn(QStringLiteral("<div style=\"float:left;width:300px\">x</div><div style=\"float:left\">"),
                    QStringLiteral("</div>"), 20, QStringLiteral("deepest"))
        << kMaxLayoutTableDepth << 2 << false;
    QTest::newRow("floats nested before a float of a width: written without it")
        << nestedIn(QStringLiteral("<div style=\"float:left\">"),
                    QStringLiteral("</div><div style=\"float:left;width:300px\">x</div>"), 20, QStringLiteral("deepest"))
        << kMaxLayoutTableDepth << 2 << false;
    QTest::newRow("a sidebar of a width beside paragraphs keeps it")
        << QStringLiteral("<div style=\"float:left;width:160px\">menu</div><div style=\"float:left\">")
               + repeatedPiece(QStringLiteral("<p>Some words of a paragraph in the column beside it.</p>"), 40)
               + QStringLiteral("</div>")
        << 1 << 2 << true;
    QTest::newRow("500 inline blocks of a width keep it")
        << repeatedPiece(QStringLiteral("<div style=\"display:inline-block;width:120px\">cell</div>"), 500) << 1
        << kMaxLayoutRowCells << true;
}

void TestMailLayout::boundsWeighTheWholeBody()
{
    QFETCH(QString, mail);
    QFETCH(int, tableDepth);
    QFETCH(int, columns);
    QFETCH(bool, widths);
    const PreparedMailBody prepared = prepareMailBody(mail, QString());
    QCOMPARE(prepared.form, PreparedMailBody::Form::Html);
    const ExternalResourcePolicy policy{QString()};
    const QString html = renderMailBody(prepared, policy).html;
    // The bounds are the body's: parts written apart write the same.
    for (int parts : {3, 8})
        QCOMPARE(renderMailBodyInParts(prepared, policy, {}, parts, 1).html, html);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>|\\s"));
    QCOMPARE(renderedTextOf(html).remove(tags), QString(mail).remove(tags));
    QTextDocument document;
    setUpMailBodyDocument(document, prepared.bodyStyle, QFont());
    document.setHtml(html);
    QCOMPARE(tableNestingOf(document.rootFrame()), tableDepth);
    QCOMPARE(widestTableOf(document.rootFrame()), columns);
    QCOMPARE(html.contains(QStringLiteral("<td valign=\"middle\" width=\"120\">")), widths && mail.contains(u"width:120px"));
}

void TestMailLayout::longLinesGoOnAfterBlanks_data()
{
    // Where a plain text's long line goes on in another block: `line` repeated, a cut expected
    // right before each piece of it that starts `next`.
    using MailLayoutBounds::kMaxLineBlockChars;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("next");  // what each block after a cut starts with
    QTest::addColumn<int>("cuts");
    const QString words = repeatedPiece(QStringLiteral("word "), 3 * kMaxLineBlockChars / 5);
    QTest::newRow("words") << words << QStringLiteral("word") << 2;
    QTest::newRow("after the last blank of a run")
        << repeatedPiece(QStringLiteral("word \t  "), 3 * kMaxLineBlockChars / 8) << QStringLiteral("word") << 2;
    // Each line counts from its own start.
    QTest::newRow("lines shorter than a block")
        << repeatedPiece(repeatedPiece(QStringLiteral("word "), kMaxLineBlockChars / 10) + QStringLiteral("\n"), 8)
        << QString() << 0;
    QTest::newRow("not before a line end")
        << repeatedPiece(QStringLiteral("x"), kMaxLineBlockChars) + QStringLiteral(" \nword") << QString() << 0;
    QTest::newRow("not before a combining mark")
        << repeatedPiece(QStringLiteral("x"), kMaxLineBlockChars) + QStringLiteral(" \u0301word") << QString() << 0;
    QTest::newRow("not after a zero-width space")
        << repeatedPiece(QStringLiteral("x"), kMaxLineBlockChars) + QStringLiteral("\u200Bword") << QString() << 0;
    QTest::newRow("an ideographic space")
        << repeatedPiece(QStringLiteral("x"), kMaxLineBlockChars) + QStringLiteral("\u3000word") << QStringLiteral("word") << 1;
    QTest::newRow("no blank: nothing") << repeatedPiece(QStringLiteral("x"), 3 * kMaxLineBlockChars) << QString() << 0;
}

void TestMailLayout::longLinesGoOnAfterBlanks()
{
    QFETCH(QString, text);
    QFETCH(QString, next);
    QFETCH(int, cuts);
    const QList<qsizetype> starts = MailLayoutBounds::lineBlockStarts(text);
    QCOMPARE(starts.size(), cuts);
    qsizetype from = 0;
    for (const qsizetype at : starts) {
        QVERIFY(at - from >= MailLayoutBounds::kMaxLineBlockChars);
        QVERIFY(at - from <= MailLayoutBounds::kMaxLineBlockChars + 16);
        QVERIFY2(QStringView(text).mid(at).startsWith(next), qPrintable(text.mid(at - 5, 10)));
        from = at;
    }
}

void TestMailLayout::plainTextPiecesShowTheWholeText_data()
{
    // A plain-text body written whole, and a piece at a time as the view appends it: the same
    // blocks, bounded, and the text as written once the added breaks and cuts are taken out
    // (a single line end at its end ends its last line).
    using namespace MailLayoutBounds;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QString word;
    for (int i = 0; i < 3 * kMaxBlockRunChars + 100; ++i)
        word += QChar(u'a' + i % 26);
    const QString words = repeatedPiece(QStringLiteral("word "), 3 * kMaxLineBlockChars / 5);
    QTest::newRow("short lines and empty ones")
        << QStringLiteral("\n\nfirst\n\n\nsecond\nthird\n\n") << QStringLiteral("\n\nfirst\n\n\nsecond\nthird\n");
    QTest::newRow("many short lines") << repeatedPiece(QStringLiteral("x\n"), 2000) + QStringLiteral("end")
                                      << repeatedPiece(QStringLiteral("x\n"), 2000) + QStringLiteral("end");
    QTest::newRow("empty lines only") << repeatedPiece(QStringLiteral("\n"), 40) + QStringLiteral(".")
                                      << repeatedPiece(QStringLiteral("\n"), 40) + QStringLiteral(".");
    QTest::newRow("markup is text") << QStringLiteral("<b>bold</b> &amp; <i>\n&lt;") << QStringLiteral("<b>bold</b> &amp; <i>\n&lt;");
    QTest::newRow("line ends as HTML reads them, no NUL")
        << QStringLiteral("a\r\nb\rc") + QChar(0) + QStringLiteral("d") << QStringLiteral("a\nb\ncd");
    QTest::newRow("a long word between lines") << QStringLiteral("before\n") + word + QStringLiteral("\nafter")
                                               << QStringLiteral("before\n") + word + QStringLiteral("\nafter");
    QTest::newRow("long lines of words") << words + QStringLiteral("\n") + words << words + QStringLiteral("\n") + words;
    QTest::newRow("words, then a long word in the same line") << words + word << words + word;
    const QString full = QString(kMaxBlockRunChars, u'x') + QChar(kInsertedBreak) + QStringLiteral("y");
    QTest::newRow("a zero-width space of the mail's own ending a full run") << full << full;
    const QString marks = repeatedPiece(QStringLiteral("e\u0301"), 2000) + repeatedPiece(QStringLiteral("\U0001F600"), 1500);
    QTest::newRow("combining marks and surrogates in a long run") << marks << marks;
}

void TestMailLayout::plainTextPiecesShowTheWholeText()
{
    using namespace MailLayoutBounds;
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const std::optional<PreparedMailBody> prepared = preparePlainTextMailBody(text, QString());
    QVERIFY(prepared && prepared->form == PreparedMailBody::Form::PlainText && !prepared->tooLarge);
    QTextDocument whole;
    whole.setHtml(renderMailBody(*prepared, ExternalResourcePolicy(QString())).html);
    for (const qsizetype first : {qsizetype(1), qsizetype(7), qsizetype(1200)}) {
        MailBodyCutter cutter = MailBodyCutter::ofPlainText(QString(), plainTextBodyOf(*prepared, {}).text, first, 4 * first);
        QTextDocument pieces;
        layOutEveryPiece(pieces, cutter);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pieces.blockCount(), whole.blockCount());
        for (QTextBlock a = whole.begin(), b = pieces.begin(); a.isValid(); a = a.next(), b = b.next()) {
            QCOMPARE(b.text(), a.text());
            QCOMPARE(b.userState(), a.userState());
        }
    }
    QString joined;
    for (QTextBlock block = whole.begin(); block.isValid(); block = block.next()) {
        const QString blockText = block.text();
        QVERIFY(blockText.size() <= kMaxLineBlockChars + kMaxBlockRunChars);
        qsizetype run = 0;
        for (const QChar c : blockText) {
            run = isBreakOpportunity(c) ? 0 : run + 1;
            QVERIFY(run <= kMaxUnbrokenChars + 2);
        }
        joined += withoutInsertedBreaks(blockText);
        const QTextBlock next = block.next();
        if (next.isValid() && next.userState() != kContinuedLineState && !continuesInNextBlock(blockText))
            joined += u'\n';
    }
    QCOMPARE(joined, shown);
}

void TestMailLayout::graphemesAreBoundedInTheBody_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("text");
    QStringList emoji;
    for (int i = 0; i < 39000; ++i)
        emoji << QString::fromUcs4(U"\U0001F469");
    const QList<std::pair<const char *, QString>> texts{
        {"one grapheme", QStringLiteral("a") + repeatedPiece(QStringLiteral("\u0301"), 300000)},
        {"joined emoji", emoji.join(QChar(0x200D))},
        {"zalgo", repeatedPiece(QStringLiteral("z\u0300\u0316\u0301\u0317\u0302\u0318\u0303\u0319\u0304\u031A"), 20000)},
    };
    for (const char *form : {"html", "plain text", "too large plain text", "too large html"}) {
        for (const auto &[name, text] : texts)
            QTest::addRow("%s, %s", form, name) << QString::fromLatin1(form) << text;
    }
}

void TestMailLayout::graphemesAreBoundedInTheBody()
{
    // What the view is handed of a body carries a few marks and a few dozen units per cluster,
    // in each form a body takes.
    QFETCH(QString, form);
    QFETCH(QString, text);
    const QString base = QStringLiteral("https://mail.example.org/api/oss/");
    MailBodyRenderOptions options;
    QString shown;
    if (form == QLatin1String("html")) {
        const PreparedMailBody prepared = prepareMailBody(QStringLiteral("<p>") + text + QStringLiteral("</p>"), base);
        QCOMPARE(prepared.form, PreparedMailBody::Form::Html);
        shown = renderMailBody(prepared, ExternalResourcePolicy(base), options).html;
    } else if (form == QLatin1String("too large html")) {
        const QString html = QStringLiteral("<p>") + text + QStringLiteral("</p>")
            + repeatedPiece(QStringLiteral("<div>"), 2000) + QStringLiteral("x") + repeatedPiece(QStringLiteral("</div>"), 2000);
        const PreparedMailBody prepared = prepareMailBody(html, base);
        QVERIFY(prepared.tooLarge);
        shown = plainTextBodyOf(prepared, options).text;
    } else if (form == QLatin1String("plain text")) {
        const std::optional<PreparedMailBody> prepared = preparePlainTextMailBody(text, base);
        QVERIFY(prepared);
        shown = plainTextBodyOf(*prepared, options).text;
    } else {
        shown = plainTextBodyOf(prepareTooLargePlainTextMailBody(text, base), options).text;
    }
    QVERIFY(shown.contains(text.left(2)));
    int marks = 0;
    int mostMarks = 0;
    for (const char32_t cp : shown.toUcs4()) {
        marks = QChar::category(cp) == QChar::Mark_NonSpacing ? marks + 1 : 0;
        mostMarks = std::max(mostMarks, marks);
    }
    QVERIFY(mostMarks <= 8);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown);
    qsizetype from = 0;
    while (finder.toNextBoundary() >= 0) {
        QVERIFY(finder.position() - from <= 32);
        from = finder.position();
    }
}

void TestMailLayout::tooLargePlainTextShowsAsItsHtmlFormDoes_data()
{
    // Texts past the size shown formatted, each in the shape the fallback reads differently
    // from the text: line ends and blank or indented lines, characters HTML escapes (of which
    // some only pass the size once escaped), entities written as text, NULs, a surrogate pair
    // where the shown start is cut, megabytes of blank lines before the first word, the domain
    // token, and a text shorter than the part shown.
    QTest::addColumn<QString>("text");
    const int lines = int(kMaxFormattedHtmlChars / 12);
    QString mixed;
    mixed.reserve(lines * 48);
    for (int i = 0; i < lines; ++i) {
        switch (i % 6) {
        case 0: mixed += QStringLiteral("  line %1 <b>&amp;lt;</b> &#60;\r\n").arg(i); break;
        case 1: mixed += QStringLiteral("\t\u00A0indented %1\u00A0 \r").arg(i); break;
        case 2: mixed += QStringLiteral(" \t \n\n"); break;
        case 3: mixed += QStringLiteral("nul") + QChar(0) + QStringLiteral("%1 \u2028\n").arg(i); break;
        case 4: mixed += QStringLiteral("see {{domain}}inbox/%1\n").arg(i); break;
        default: mixed += QStringLiteral("\U0001F600 %1 \u3000\n").arg(i); break;
        }
    }
    QTest::newRow("lines of every kind") << mixed;
    QTest::newRow("past the size only escaped") << repeatedPiece(QStringLiteral("<&>&\n"), int(kMaxFormattedHtmlChars / 5) - 100);
    QTest::newRow("one line cut inside a surrogate pair")
        << QStringLiteral("  a") + repeatedPiece(QStringLiteral("\U0001F600"), int(kMaxFormattedHtmlChars / 2) + 10);
    QTest::newRow("blank lines before the first word")
        << repeatedPiece(QStringLiteral(" \r\n\t\n"), int(kMaxFormattedHtmlChars / 5) + 10) + QStringLiteral("  first words  \nsecond");
    QTest::newRow("less text than the part shown")
        << repeatedPiece(QStringLiteral("\n"), int(kMaxFormattedHtmlChars) + 10) + QStringLiteral(" last ") + repeatedPiece(QStringLiteral("\r\n"), 1000);
}

void TestMailLayout::tooLargePlainTextShowsAsItsHtmlFormDoes()
{
    // A plain text past the size shown formatted takes the too-large form without the HTML of
    // its "pre" form, showing what that HTML's fallback shows: the same notices, the same text.
    QFETCH(QString, text);
    const QString base = QStringLiteral("https://mail.example.org/api/oss/");
    QVERIFY(!preparePlainTextMailBody(text, base));
    const PreparedMailBody prepared = prepareTooLargePlainTextMailBody(text, base);
    const PreparedMailBody viaHtml = prepareMailBody(plainTextBodyHtml(text), base);
    QVERIFY(prepared.tooLarge && viaHtml.tooLarge);
    QCOMPARE(prepared.form, PreparedMailBody::Form::PlainText);
    QCOMPARE(prepared.baseUrl, base);
    for (const bool chinese : {false, true}) {
        MailBodyRenderOptions options;
        options.chinese = chinese;
        const PlainTextBody shown = plainTextBodyOf(prepared, options);
        const PlainTextBody expected = plainTextBodyOf(viaHtml, options);
        QCOMPARE(shown.notices, expected.notices);
        QCOMPARE(shown.text.size(), expected.text.size());
        QVERIFY(shown.text == expected.text);
        QCOMPARE(renderMailBody(prepared, ExternalResourcePolicy(base), options).html,
                 renderMailBody(viaHtml, ExternalResourcePolicy(base), options).html);
    }
    QVERIFY(prepared.plainText.size() <= kMaxPlainBodyChars + 1);
}

void TestMailLayout::boundsHoldOnRandomSoups()
{
    // Random mixtures of the hostile pieces, unbalanced as mail is: the bounds hold, parts
    // write what one pass does, and nothing the parse keeps is lost from the text. More rounds
    // and another seed by hand: LETTRA_SOUP_ROUNDS, LETTRA_SOUP_SEED.
    using namespace MailLayoutBounds;
    const int rounds = qEnvironmentVariableIsSet("LETTRA_SOUP_ROUNDS") ? qEnvironmentVariableIntValue("LETTRA_SOUP_ROUNDS") : 150;
    QRandomGenerator random(qEnvironmentVariableIsSet("LETTRA_SOUP_SEED") ? quint32(qEnvironmentVariableIntValue("LETTRA_SOUP_SEED"))
                                                                          : 68u);
    const QStringList pieces{
        QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), QStringLiteral("<td colspan=5000>"),
        QStringLiteral("<td rowspan=99999999>"), QStringLiteral("<tr>"), QStringLiteral("</td>"),
        QStringLiteral("<div style=\"display:flex\">"), QStringLiteral("<div style=\"float:left;width:200px\">"),
        QStringLiteral("<span style=\"display:inline-block\">"), QStringLiteral("</span>"), QStringLiteral("</div>"),
        QStringLiteral("<div class=\"f\">"), QStringLiteral("<b>"), QStringLiteral("<i id=1>"), QStringLiteral("<font color=red>"),
        QStringLiteral("</b>"), QStringLiteral("<p>"), QStringLiteral("</p>"), QStringLiteral("<a href=\"https://x.example/\">"),
        QStringLiteral("</a>"), QStringLiteral("<br>"), QStringLiteral("<img src=\"https://cdn.example/a.png\">"),
        QStringLiteral("word "), QStringLiteral("&amp;"), QStringLiteral("\u0301"), QStringLiteral("\U0001F600"),
        QStringLiteral("\u4E2D\u6587"), QStringLiteral("\u200B"), QStringLiteral("<ul><li>"), QStringLiteral("<blockquote>")};
    for (int round = 0; round < rounds; ++round) {
        QString mail = QStringLiteral("<style>.f{display:flex}</style>");
        const int count = 20 + int(random.bounded(400));
        for (int k = 0; k < count; ++k) {
            if (random.bounded(8) == 0)
                mail += QString(int(random.bounded(900)), QChar(u'a' + int(random.bounded(3))));
            else
                mail += pieces.at(int(random.bounded(pieces.size())));
        }
        const PreparedMailBody prepared = prepareMailBody(mail, QString());
        const ExternalResourcePolicy policy{QString()};
        const QString html = renderMailBody(prepared, policy).html;
        // (A break waits for the end of a cluster: a few combining marks in a row.)
        QVERIFY2(longestUnbrokenRun(html) <= kMaxUnbrokenChars + 32, qPrintable(mail));
        if (prepared.form != PreparedMailBody::Form::Html)
            continue;
        QVERIFY2(htmlNestingOf(html, QStringLiteral("table")) <= kMaxLayoutTableDepth, qPrintable(mail));
        QVERIFY2(htmlNestingOf(html, QStringLiteral("(?:b|i|font|span)")) <= kMaxInlineDepth + kMaxLayoutTableDepth, qPrintable(mail));
        QCOMPARE(renderMailBodyInParts(prepared, policy, {}, 5, 1).html, html);
        static const QRegularExpression span(QStringLiteral("(colspan|rowspan)=\"([^\"]*)\""));
        for (auto it = span.globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QVERIFY(match.captured(2).toLongLong() <= (match.captured(1) == u"colspan" ? kMaxColSpan : kMaxRowSpan));
        }
        // The words written are the ones the tree holds.
        QString words;
        prepared.document->root()->forEachDescendant([&](HtmlNode *node) {
            if (node->isText() && node->parent() && !node->parent()->is(u"style"))
                words += node->data();
            return true;
        });
        words.remove(QRegularExpression(QStringLiteral("\\s")));
        words.remove(QChar(kInsertedBreak));
        QString shown = renderedTextOf(html);
        shown.remove(QRegularExpression(QStringLiteral("\\s")));
        QCOMPARE(shown, words);
    }
}

void TestMailLayout::fidelityAgainstChromium_data()
{
    QTest::addColumn<QString>("fixture");
    const QDir folder(QStringLiteral(LETTRA_LAYOUT_FIXTURES));
    const QStringList fixtures = folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    QVERIFY(fixtures.size() >= 6);
    for (const QString &name : fixtures)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void TestMailLayout::fidelityAgainstChromium()
{
    // Which neighbouring text starts sit side by side and which stack, at 600 px, as headless
    // Chromium laid the fixture out: at least nine pairs in ten agree.
    QFETCH(QString, fixture);
    QFile html(fixture);
    QFile relations(fixture.chopped(5) + QStringLiteral(".relations"));
    QVERIFY(html.open(QIODevice::ReadOnly) && relations.open(QIODevice::ReadOnly));
    const Layout layout = layOut(QString::fromUtf8(html.readAll()), 600);
    QVERIFY(layout.documentWidth <= 600.5);
    auto boxFor = [&](const QString &key) -> const MailTextBox * {
        for (const MailTextBox &box : layout.boxes) {
            if (box.text.simplified().startsWith(key.trimmed()))
                return &box;
        }
        return nullptr;
    };
    int pairs = 0;
    int agreeing = 0;
    QStringList disagreements;
    for (const QString &line : QString::fromUtf8(relations.readAll()).split(u'\n')) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList fields = line.split(u'\t');
        QCOMPARE(fields.size(), 3);
        ++pairs;
        const MailTextBox *a = boxFor(fields.at(1));
        const MailTextBox *b = boxFor(fields.at(2));
        const bool expectedSameRow = fields.at(0) == u"same-row";
        if (a && b && sameRow(a->rect, b->rect) == expectedSameRow)
            ++agreeing;
        else
            disagreements.append(line);
    }
    QVERIFY(pairs >= 10);
    QVERIFY2(agreeing * 10 >= pairs * 9,
             qPrintable(QStringLiteral("%1 of %2 agree; differing:\n").arg(agreeing).arg(pairs)
                        + disagreements.join(u'\n')));
}

LETTRA_TEST_MAIN(tst_mail_layout, TestMailLayout)
#include "tst_mail_layout.moc"
