// Every entry that parses received or pasted HTML, on inputs that make a parse build far more
// than their length suggests:
//   prepare           the reading view's preparation as the view runs it (within the ordinary
//                     budget on the UI thread for a short body, else on the worker) and rendering
//   sanitiser         EmailHtmlSanitizer::toSafeSubset
//   paste             MailHtmlToDelta::convert (an HTML paste into the editor)
//   suggestion-input  SuggestInputText::stripQuote
//   reply-quote       ComposeHtml::replyQuote
//   table-decode      TableHtmlCodec::decode and TableBlockContent (a table embed read into the
//                     editor's model and block)
// Each entry and input runs in a process of its own, five rounds; one line each:
//   amplification ENTRY FILE: median_ms=N peak_mb=N
// peak_mb is how far the process's peak resident size grew during the rounds.
#include "amplification_entries.h"

#include "features/compose/compose_html.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/compose/table/table_block.h"
#include "features/compose/table/table_html_codec.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "features/suggest/suggest_input.h"
#include "core/model/mail_row.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// 998 distinct open formatting elements in a paragraph, then one-letter paragraphs to `bytes`:
// the parser rebuilds all 998 at every paragraph.
QString amplification(qsizetype bytes)
{
    QString html = QStringLiteral("<p>");
    for (int i = 0; i < 998; ++i)
        html += QStringLiteral("<b id=%1>").arg(i);
    while (html.size() + 8 <= bytes)
        html += QStringLiteral("<p>x</p>");
    return html;
}

// About 19 KB whose mail CSS is as costly as it can be: rules that every element is a
// candidate for, with descendant chains that are tried up every ancestor, over a deep tree.
QString cssWork(qsizetype bytes)
{
    QString css;
    for (int i = 0; i < 120; ++i)
        css += QStringLiteral(".a%1 * * * * * *{display:block}").arg(i);
    QString body;
    const QString open = QStringLiteral("<i class=q>");
    int depth = 0;
    while (css.size() + body.size() + 40 < bytes) {
        body += open;
        if (++depth == 40) {
            body += QStringLiteral("x");
            for (; depth > 0; --depth)
                body += QStringLiteral("</i>");
        }
    }
    return QStringLiteral("<style>") + css + QStringLiteral("</style>") + body;
}

// One paragraph's text between thousands of cell tags the parser ignores there: the text node is
// appended to piece by piece, with the ignored tags' attributes allocated in between.
QString splitText(qsizetype bytes)
{
    const QString piece = QStringLiteral("Tom &amp Jerry a</td><td rowspan=2>");
    QString html = QStringLiteral("<p>");
    while (html.size() + piece.size() + 4 <= bytes)
        html += piece;
    return html + QStringLiteral("</p>");
}

// `levels` tables nested each in the only cell of the one above, with a word in the innermost.
QString nestedTables(int levels)
{
    QString html;
    for (int i = 0; i < levels; ++i)
        html += QStringLiteral("<table><tr><td>");
    html += QStringLiteral("x");
    for (int i = 0; i < levels; ++i)
        html += QStringLiteral("</td></tr></table>");
    return html;
}

// Nests of `levels` tables, one after another, to `bytes`: a paste of as much nesting as the
// depth guard lets through, many times over.
QString nestedTableRuns(int levels, qsizetype bytes)
{
    const QString nest = nestedTables(levels);
    QString html;
    while (html.size() + nest.size() <= bytes)
        html += nest;
    return html;
}

// Nests of `levels` inline elements of the kinds the editor keeps (bold, italic, underline,
// struck, coloured, sized), a word at every level, one after another to `bytes`.
QString deepFormatting(int levels, qsizetype bytes)
{
    static const QString opens[] = {QStringLiteral("<b>"), QStringLiteral("<i>"), QStringLiteral("<u>"),
                                    QStringLiteral("<s>"), QStringLiteral("<span style=\"color:#aa0000\">"),
                                    QStringLiteral("<span style=\"font-size:18px\">")};
    static const QString closes[] = {QStringLiteral("</b>"), QStringLiteral("</i>"), QStringLiteral("</u>"),
                                     QStringLiteral("</s>"), QStringLiteral("</span>"), QStringLiteral("</span>")};
    QString nest = QStringLiteral("<p>");
    for (int i = 0; i < levels; ++i)
        nest += opens[i % 6] + QStringLiteral("w ");
    for (int i = levels - 1; i >= 0; --i)
        nest += closes[i % 6];
    nest += QStringLiteral("</p>");
    QString html;
    while (html.size() + nest.size() <= bytes)
        html += nest;
    return html;
}

// One table of `columns` cells a row, with a word in each, to `bytes`.
QString manyCells(int columns, qsizetype bytes)
{
    QString html = QStringLiteral("<table>");
    const QString cell = QStringLiteral("<td>c</td>");
    while (html.size() + columns * cell.size() + 20 <= bytes) {
        html += QStringLiteral("<tr>");
        for (int i = 0; i < columns; ++i)
            html += cell;
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// One row of cells to `bytes`.
QString oneRow(qsizetype bytes)
{
    QString html = QStringLiteral("<table><tr>");
    const QString cell = QStringLiteral("<td>c</td>");
    while (html.size() + cell.size() + 16 <= bytes)
        html += cell;
    return html + QStringLiteral("</tr></table>");
}

// One word of `bytes` letters in a paragraph.
QString longWord(qsizetype bytes)
{
    return QStringLiteral("<p>") + QString(bytes - 7, u'a') + QStringLiteral("</p>");
}

// Lists nested `levels` deep, an item with a word at every level, to `bytes`.
QString deepLists(int levels, qsizetype bytes)
{
    QString nest;
    for (int i = 0; i < levels; ++i)
        nest += QStringLiteral("<ul><li>w");
    for (int i = 0; i < levels; ++i)
        nest += QStringLiteral("</li></ul>");
    QString html;
    while (html.size() + nest.size() <= bytes)
        html += nest;
    return html;
}

// Quotes nested `levels` deep, a line at every level, to `bytes`.
QString deepQuotes(int levels, qsizetype bytes)
{
    QString nest;
    for (int i = 0; i < levels; ++i)
        nest += QStringLiteral("<blockquote>w<br>");
    for (int i = 0; i < levels; ++i)
        nest += QStringLiteral("</blockquote>");
    QString html;
    while (html.size() + nest.size() <= bytes)
        html += nest;
    return html;
}

// A table whose first row holds `columns` cells and whose other rows one each, to `bytes`: the
// editor's model fills every row up to the widest.
QString raggedTable(int columns, qsizetype bytes)
{
    QString html = QStringLiteral("<table><tr>") + QStringLiteral("<td>c</td>").repeated(columns) + QStringLiteral("</tr>");
    const QString row = QStringLiteral("<tr><td>r</td></tr>");
    while (html.size() + row.size() + 8 <= bytes)
        html += row;
    return html + QStringLiteral("</table>");
}

// Rows of cells spanning 100000 columns each, to `bytes`.
QString wideSpans(qsizetype bytes)
{
    QString html = QStringLiteral("<table>");
    const QString row = QStringLiteral("<tr><td colspan=100000>a</td><td colspan=100000>b</td></tr>");
    while (html.size() + row.size() + 8 <= bytes)
        html += row;
    return html + QStringLiteral("</table>");
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const QStringList &entries()
{
    static const QStringList names{QStringLiteral("prepare"), QStringLiteral("sanitiser"), QStringLiteral("paste"),
                                   QStringLiteral("suggestion-input"), QStringLiteral("reply-quote"),
                                   QStringLiteral("table-decode")};
    return names;
}

std::function<void(const QString &)> entryRun(const QString &entry)
{
    if (entry == u"prepare") {
        return [](const QString &html) {
            std::optional<PreparedMailBody> prepared;
            if (html.size() < kAsyncPrepareChars)
                prepared = prepareMailBodyWithin(html, QString(), ordinaryParseBudget(html));
            if (!prepared)
                prepared = prepareMailBody(html, QString());
            renderMailBody(*prepared, ExternalResourcePolicy(QString()));
        };
    }
    if (entry == u"sanitiser")
        return [](const QString &html) { EmailHtmlSanitizer::toSafeSubset(html); };
    if (entry == u"paste")
        return [](const QString &html) { MailHtmlToDelta::convert(html); };
    if (entry == u"suggestion-input") {
        return [](const QString &html) {
            bool stripped = false;
            SuggestInputText::stripQuote(html, QString(), &stripped);
        };
    }
    if (entry == u"reply-quote") {
        return [](const QString &html) {
            MailRow mail;
            mail.sendEmail = QStringLiteral("sender@example.org");
            mail.name = QStringLiteral("Sender");
            mail.content = html;
            ComposeHtml::replyQuote(mail, QString(), QStringLiteral("wrote:"));
        };
    }
    if (entry == u"table-decode") {
        return [](const QString &html) {
            TableHtmlCodec::decode(html);
            TableBlockContent content(html);
        };
    }
    return {};
}

// One entry on one input, in this process.
int runOne(const QString &entry, const QString &input)
{
    const std::function<void(const QString &)> run = entryRun(entry);
    const QString html = amplificationInputText(input);
    if (!run || html.isEmpty()) {
        std::fprintf(stderr, "amplification: unknown entry %s or unreadable input %s\n", qPrintable(entry),
                     qPrintable(input));
        return 2;
    }
    const long before = peakKilobytes();
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        run(html);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("amplification %s %s: median_ms=%.0f peak_mb=%.0f\n", qPrintable(entry),
                qPrintable(QFileInfo(input).fileName()), times[times.size() / 2],
                double(peakKilobytes() - before) / 1024);
    std::fflush(stdout);
    return 0;
}

} // namespace

QList<std::pair<QString, QString>> amplificationInputs()
{
    return {
        {QStringLiteral("amplification-18k.html"), amplification(18 * 1024)},
        {QStringLiteral("amplification-34k.html"), amplification(34 * 1024)},
        {QStringLiteral("amplification-100k.html"), amplification(100 * 1024)},
        {QStringLiteral("css-work-19k.html"), cssWork(19 * 1024)},
        {QStringLiteral("split-text-108k.html"), splitText(108 * 1024)},
        {QStringLiteral("nested-tables-626.html"), nestedTables(626)},
        {QStringLiteral("nested-tables-333.html"), nestedTables(333)},
        {QStringLiteral("paste-nested-tables-64k.html"), nestedTableRuns(300, 64 * 1024)},
        {QStringLiteral("paste-deep-formatting-64k.html"), deepFormatting(990, 64 * 1024)},
        {QStringLiteral("paste-cells-64k.html"), manyCells(8, 64 * 1024)},
        {QStringLiteral("paste-one-row-64k.html"), oneRow(64 * 1024)},
        {QStringLiteral("paste-long-word-64k.html"), longWord(64 * 1024)},
        {QStringLiteral("paste-deep-lists-64k.html"), deepLists(490, 64 * 1024)},
        {QStringLiteral("paste-deep-quotes-64k.html"), deepQuotes(990, 64 * 1024)},
        {QStringLiteral("table-nested-20-64k.html"), nestedTableRuns(20, 64 * 1024)},
        {QStringLiteral("table-colspan-100000-64k.html"), wideSpans(64 * 1024)},
        {QStringLiteral("table-ragged-64k.html"), raggedTable(2000, 64 * 1024)},
    };
}

int amplificationMain(const QStringList &arguments)
{
    // "--one ENTRY FILE": the child's part.
    if (arguments.size() == 3 && arguments.first() == u"--one")
        return runOne(arguments.at(1), arguments.at(2));
    QStringList inputs = arguments;
    if (inputs.isEmpty()) {
        for (const auto &[file, html] : amplificationInputs())
            inputs.append(file);
    }
    int status = 0;
    for (const QString &input : inputs) {
        for (const QString &entry : entries()) {
            // Each in a process of its own, so that each peak is its own.
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--amplification"), QStringLiteral("--one"), entry, input});
            child.waitForFinished(-1);
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
                status = 1;
        }
    }
    return status;
}

QString amplificationInputText(const QString &name)
{
    for (const auto &[file, html] : amplificationInputs()) {
        if (file == name)
            return html;
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
