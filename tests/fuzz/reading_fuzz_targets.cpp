/*
 * Supplies the fuzzer with its named targets, its starting inputs and its mutator. A target takes
 * raw bytes, runs one path over them and returns an empty string when the result is right, or a
 * description of what is wrong; crashes and slowness are left to the caller to notice. The
 * mail-body and attached-mail targets meet in readMailHtml, which prepares a body, renders it,
 * checks the HTML written and lays it out in pieces in a QTextDocument. The other targets check a
 * trial layout and the plainer forms, or run the sanitiser, paste, suggestion and reply-quote
 * conversions. Nothing carries over here from one run to the next but constant tables, and the
 * randomness comes from the caller's generator.
 */
#include "reading_fuzz_targets.h"

#include "core/html/html_dom.h"
#include "core/model/mail_row.h"
#include "features/attachment/codecs/eml_parser.h"
#include "features/compose/compose_html.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/mail_detail/mail_body_layout.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "features/mail_detail/mail_layout_trial.h"
#include "platform/async/work_pool.h"
#include "features/suggest/suggest_input.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <QUrl>
#include <QtConcurrent>

#include <chrono>

namespace {

// Bodies whose rendered HTML is at most this long are also laid out as the view lays them out
// (at two widths, the rows fitted); longer ones only rendered and cut, to keep a round short.
constexpr qsizetype kLaidOutChars = 40000;

// Elements the rendered HTML never holds: active content, forms, foreign content, elements that
// change the document's address or load something themselves.
const QSet<QString> &forbiddenElements()
{
    // Built once, as the set is asked about every element checked. The match is exact, so a new
    // entry must be spelled the way tagName() gives it.
    static const QSet<QString> names{
        QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("iframe"),  QStringLiteral("frame"),
        QStringLiteral("frameset"), QStringLiteral("object"), QStringLiteral("embed"),   QStringLiteral("applet"),
        QStringLiteral("form"),   QStringLiteral("input"),    QStringLiteral("textarea"), QStringLiteral("button"),
        QStringLiteral("select"), QStringLiteral("meta"),     QStringLiteral("link"),    QStringLiteral("base"),
        QStringLiteral("svg"),    QStringLiteral("math"),     QStringLiteral("template"), QStringLiteral("noscript"),
        QStringLiteral("video"),  QStringLiteral("audio"),    QStringLiteral("source"),  QStringLiteral("picture")};
    return names;
}

QString schemeOf(const QString &address)
{
    return QUrl(address.trimmed()).scheme().toLower();
}

// What the view would be handed that it must never get: a forbidden element, an event handler,
// a link to a scheme other than the navigable ones and our own, an image from anywhere but the
// resource map, a style that loads something.
QString checkRenderedHtml(const RenderedMailBody &rendered)
{
    // The written HTML is parsed again, so the check judges the text that is handed on and not
    // what the renderer meant to write.
    const std::unique_ptr<HtmlDocument> document = HtmlDocument::parse(rendered.html);
    QString problem;
    document->root()->forEachDescendant([&](HtmlNode *node) {
        // The first problem is the one reported; nodes visited after it leave at once and cannot
        // overwrite it.
        if (!problem.isEmpty())
            return false;
        if (!node->isElement())
            return true;
        if (forbiddenElements().contains(node->tagName())) {
            problem = QStringLiteral("element <%1> written").arg(node->tagName());
            return false;
        }
        for (const HtmlAttribute &attribute : node->attributes()) {
            const QString &name = attribute.name;
            // The prefix covers every event handler without a list of them. The other three can
            // carry a document or an address that the href and src tests below would not see.
            if (name.startsWith(u"on") || name == u"srcdoc" || name == u"formaction" || name == u"srcset") {
                problem = QStringLiteral("attribute %1 written on <%2>").arg(name, node->tagName());
                return false;
            }
            if (name == u"href") {
                const QString scheme = schemeOf(attribute.value);
                const bool ours = scheme == QString::fromUtf16(kBlockedLinkScheme)
                    || scheme == QString::fromUtf16(kImageTapScheme);
                // Three kinds of link pass: navigable schemes, the two schemes the renderer writes
                // itself, and fragments. "#top" has no scheme, so it needs its own test.
                if (!isNavigableScheme(scheme) && !ours && !attribute.value.startsWith(u'#')) {
                    problem = QStringLiteral("link to \"%1\"").arg(attribute.value.left(80));
                    return false;
                }
            }
            if (name == u"src" || name == u"background") {
                const QString key = attribute.value;
                // Both halves are needed: the scheme shows that the address is one of our keys,
                // and the lookup that the key has an entry. A well-formed key without an entry is
                // reported too.
                if (!key.startsWith(QString::fromUtf16(kResourceScheme) + u':') || !rendered.resources.contains(key)) {
                    problem = QStringLiteral("%1 \"%2\" outside the resource map").arg(name, key.left(80));
                    return false;
                }
            }
            // A plain search in the style's text, in any letter case, so "URL(" is found wherever
            // it stands in the value.
            if (name == u"style"
                && (attribute.value.contains(u"url(", Qt::CaseInsensitive)
                    || attribute.value.contains(u"expression(", Qt::CaseInsensitive))) {
                problem = QStringLiteral("style that loads: %1").arg(attribute.value.left(80));
                return false;
            }
        }
        return true;
    });
    return problem;
}

// The view's own steps on a body's pieces: set the first piece, append the rest, fit the rows
// at two widths.
void layOutPieces(const PreparedMailBody &prepared, MailBodyCutter &cutter)
{
    // Shared by the HTML, plain-text and plainest forms. The cutter is used up here, so the caller
    // must pass one that has not been read from.
    QTextDocument document;
    setUpMailBodyDocument(document, prepared.bodyStyle, QFont());
    document.setHtml(cutter.next());
    keepImageLinesTight(document);
    while (!cutter.atEnd()) {
        // characterCount() includes the final paragraph separator, so this is the end position of
        // the text before the append: a document holding "abc" counts 4 and gives 3. The image
        // pass then starts at the new piece instead of going over the whole document again.
        const int from = document.characterCount() - 1;
        // Taken into a variable first, because startsOwnBlock() must be asked after next(). As two
        // arguments of one call, their order would be up to the compiler.
        const QString piece = cutter.next();
        appendMailBodyPiece(document, piece, cutter.startsOwnBlock());
        keepImageLinesTight(document, from);
    }
    // One document goes from wide to narrow, so the second fitting works on rows that were already
    // fitted once. size() is called for its effect, which is to have the layout done at that
    // width.
    for (const qreal width : {600.0, 240.0}) {
        document.setTextWidth(width);
        fitMailLayoutRows(document);
        (void)document.size();
    }
    keepFirstLineInside(document);
}

// The view's own steps on a rendered body: cut, then lay the pieces out.
void layOutAsTheView(const PreparedMailBody &prepared, const QString &html)
{
    // A body over the limit is still cut, so the cutter meets inputs of every length: 40000
    // characters are laid out, 40001 are only split.
    if (html.size() > kLaidOutChars) {
        (void)splitMailBodyHtml(html, 1200, 12000);
        return;
    }
    MailBodyCutter cutter(html, 1200, 12000);
    layOutPieces(prepared, cutter);
}

// A plain-text body as the view writes it, a piece at a time.
void layOutPlainText(const PreparedMailBody &prepared)
{
    const PlainTextBody body = plainTextBodyOf(prepared, {});
    MailBodyCutter cutter = MailBodyCutter::ofPlainText(body.notices, body.text, 1200, 12000);
    // The limit looks at the text alone, not at the notices. A longer text is drained piece by
    // piece, which still runs the cutter to its end.
    if (body.text.size() > kLaidOutChars) {
        while (!cutter.atEnd())
            (void)cutter.next();
        return;
    }
    layOutPieces(prepared, cutter);
}

// The reading view's path for one HTML body, as the view runs it: within the ordinary budget on
// the UI thread when short, else the full preparation.
QString readMailHtml(const QString &html)
{
    std::optional<PreparedMailBody> prepared;
    // A short body may run out of its parse budget and come back without a result. It is then
    // prepared a second time in full, so prepared is set from here on.
    if (html.size() < kAsyncPrepareChars)
        prepared = prepareMailBodyWithin(html, QStringLiteral("https://mail.example.org/api/oss/"),
                                         ordinaryParseBudget(html));
    if (!prepared)
        prepared = prepareMailBody(html, QStringLiteral("https://mail.example.org/api/oss/"));
    // Plain text goes to the layout directly, since there is no rendered HTML to check. Forms
    // other than the two handled here have nothing further to run.
    if (prepared->form == PreparedMailBody::Form::PlainText) {
        layOutPlainText(*prepared);
        return {};
    }
    if (prepared->form != PreparedMailBody::Form::Html)
        return {};
    ExternalResourcePolicy::Options options;
    const RenderedMailBody rendered =
        renderMailBody(*prepared, ExternalResourcePolicy(prepared->baseUrl, options));
    // Checked before anything is laid out, so forbidden content is reported even if the layout
    // would have trouble with the same body.
    const QString problem = checkRenderedHtml(rendered);
    if (!problem.isEmpty())
        return problem;
    // The start a long body shows first, written alone and cut as the worker cuts it.
    const MailBodyStart start =
        renderMailBodyStart(*prepared, ExternalResourcePolicy(prepared->baseUrl, options), {}, 600);
    // The start is rendered on its own, so it gets the same check; the prefix tells the two
    // reports apart.
    if (const QString startProblem = checkRenderedHtml(start.rendered); !startProblem.isEmpty())
        return QStringLiteral("start: ") + startProblem;
    // When the start claims to hold the whole body, it must match the full rendering character for
    // character. A partial start has nothing to be compared with.
    if (start.whole && start.rendered.html != rendered.html)
        return QStringLiteral("start: the whole body written otherwise");
    MailBodyCutter startCutter(start.rendered.html, 1200, 12000);
    (void)startCutter.next();
    layOutAsTheView(*prepared, rendered.html);
    return {};
}

QString mailBody(const QByteArray &input)
{
    // fromUtf8 puts replacement characters where bytes are not valid UTF-8, so any input yields a
    // string to read.
    return readMailHtml(QString::fromUtf8(input));
}

// An attached mail file: its parse, then its HTML (or text) as the attached-mail viewer reads it.
QString attachedMail(const QByteArray &input)
{
    QByteArray file = input;
    // An input without a blank line has no end of headers, so it is given headers that make it an
    // HTML mail. The seed "<p>Hello..." is wrapped this way, while the multipart seed has its own
    // blank line and goes in as it is.
    if (!file.contains("\r\n\r\n") && !file.contains("\n\n")) {
        file.prepend("From: a@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: text/html; charset=utf-8\r\n\r\n");
    }
    // Refusing a malformed file is a right answer, not a finding.
    const std::optional<EmlMessage> message = parseEml(file);
    if (!message)
        return {};
    // The HTML part wins when a message has both, and the text part is not read then.
    if (message->html)
        return readMailHtml(*message->html);
    if (message->text) {
        // As the mail detail shows a mail without an HTML part.
        if (const std::optional<PreparedMailBody> prepared =
                preparePlainTextMailBody(*message->text, QStringLiteral("https://mail.example.org/api/oss/"))) {
            if (prepared->form == PreparedMailBody::Form::PlainText)
                layOutPlainText(*prepared);
            return {};
        }
        // Reached when the plain-text preparation declines the text; it is then written as HTML
        // and takes the whole HTML path with its checks.
        return readMailHtml(plainTextBodyHtml(*message->text));
    }
    return {};
}

// The trial of a body's first layout as the view's worker runs it (on a thread of the work pool,
// at the view's width and the narrowest, every step taken), and the plainer forms a body over the
// budget takes: the plain-text form under the too-large notice, and the plainest only its start.
QString layoutTrial(const QByteArray &input)
{
    const QString html = QString::fromUtf8(input);
    const QString base = QStringLiteral("https://mail.example.org/api/oss/");
    const PreparedMailBody prepared = prepareMailBody(html, base);
    // An empty body skips the trial but still goes through the plainer forms below.
    if (prepared.form != PreparedMailBody::Form::Empty) {
        ExternalResourcePolicy::Options options;
        const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(base, options));
        if (rendered.html.size() <= kLaidOutChars) {
            MailLayoutTrial::Setup setup;
            setup.width = 600;
            setup.narrowestWidth = MailLayoutTrial::narrowestWidthFor(setup.width);
            // Far longer than a run should need, so a result outside the budget points to the
            // budget's own accounting. Real slowness is for the caller's timing to report.
            setup.budget = std::chrono::hours(1);
            // result() blocks until the pool thread is done, which is what lets the lambda capture
            // these locals by reference.
            const MailLayoutTrial::Result result = QtConcurrent::run(workPool(), [&] {
                // For plain text, the rendered HTML stands in the place of the notices and the
                // text is handed over separately, so the cutter gets both.
                MailBodyCutter pieces =
                    prepared.form == PreparedMailBody::Form::PlainText
                        ? MailBodyCutter::ofPlainText(rendered.html, plainTextBodyOf(prepared, {}).text, 1200, 12000)
                        : MailBodyCutter(rendered.html, 1200, 12000);
                return MailLayoutTrial::run(setup, prepared.bodyStyle, rendered, pieces,
                                            MailLayoutTrial::decodeImages(rendered, {setup.width}));
            }).result();
            if (!result.withinBudget)
                return QStringLiteral("trial: over a budget of an hour");
        }
    }
    const PreparedMailBody plain = prepareTooLargeMailBody(html, base);
    // The form for too-large bodies exists to avoid formatted layout, so getting HTML back is a
    // finding whatever the input.
    if (plain.form == PreparedMailBody::Form::Html)
        return QStringLiteral("plain-text form: written as HTML");
    const PreparedMailBody plainest = failSafeMailBody(plain);
    const PlainTextBody shown = plainTextBodyOf(plainest, {});
    if (shown.text.size() > kFailSafeShownChars)
        return QStringLiteral("plainest form: %1 characters shown").arg(shown.text.size());
    // Compares with the notice's English wording, so rewording that notice means changing this
    // line as well.
    if (!shown.notices.contains(QStringLiteral("too large to show formatted")))
        return QStringLiteral("plainest form: no too-large notice");
    // The shortened text must be a true prefix of the full one: cut at the end, with nothing
    // dropped or altered before it.
    if (!plainest.plainText.startsWith(shown.text))
        return QStringLiteral("plainest form: not the start of the text");
    MailBodyCutter pieces = MailBodyCutter::ofPlainText(shown.notices, shown.text, 1200, 12000);
    layOutPieces(plainest, pieces);
    return {};
}

QString sanitiser(const QByteArray &input)
{
    const QString safe = EmailHtmlSanitizer::toSafeSubset(QString::fromUtf8(input));
    // Any spelling of the tag's opening counts, while text escaped as "&lt;script" does not match.
    // The report quotes up to 140 characters from 60 before the match: a match at 100 is quoted
    // from 40, one at 10 from 0.
    if (const qsizetype at = safe.indexOf(QStringLiteral("<script"), 0, Qt::CaseInsensitive); at >= 0)
        return QStringLiteral("script kept by the sanitiser: ") + safe.mid(std::max<qsizetype>(0, at - 60), 140);
    return {};
}

// The converted result is dropped: this target shows crashes, sanitizer reports and slow inputs,
// and returns no problem of its own.
QString paste(const QByteArray &input)
{
    (void)MailHtmlToDelta::convert(QString::fromUtf8(input));
    return {};
}

QString suggestionInput(const QByteArray &input)
{
    // Like paste, this runs the call for its side effects on the process; neither the returned
    // text nor the flag is judged.
    bool stripped = false;
    (void)SuggestInputText::stripQuote(QString::fromUtf8(input), QStringLiteral("Thanks"), &stripped);
    return {};
}

QString replyQuote(const QByteArray &input)
{
    MailRow mail;
    mail.sendEmail = QStringLiteral("sender@example.org");
    mail.name = QStringLiteral("Sender");
    mail.content = QString::fromUtf8(input);
    // The quote is an editor document: its text is text, whatever it spells; what must not come
    // through is a link to a script.
    const QString quote = ComposeHtml::replyQuote(mail, QString(), QStringLiteral("wrote:"));
    // Looks at the value of a "link" key, with spaces allowed around the colon and after the
    // opening quote. "link": " JavaScript:x" matches, while the same words as inserted text do
    // not, since a mail may well talk about scripts.
    static const QRegularExpression scriptLink(QStringLiteral("\"link\"\\s*:\\s*\"\\s*(?:javascript|vbscript|data):"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = scriptLink.match(quote); match.hasMatch())
        return QStringLiteral("script link kept in the reply quote: ") + quote.mid(match.capturedStart(), 100);
    return {};
}

// Pieces of markup a mutation inserts: what the hostile rounds found costly or wrong.
const QList<QByteArray> &tokens()
{
    // Openings and closings are separate entries, so one insertion usually leaves the markup
    // unbalanced. Mail headers and boundaries stand among the tags because one mutator serves all
    // targets. Entries are drawn evenly, and adding one changes what a given seed produces.
    static const QList<QByteArray> list{
        "<table><tr><td>", "</td></tr></table>", "<td colspan=100000>", "<td rowspan=2000000000>",
        "<td width=\"600\">", "<div style=\"display:flex\">", "<div style=\"float:left;width:300px\">",
        "<div style=\"display:inline-block;width:120px\">", "</div>", "<b>", "<i id=1>", "<p>", "</p>",
        "<blockquote>", "<ul><li>", "<ol start=999999999><li>", "<pre>", "<a href=\"javascript:alert(1)\">",
        "<a href=\"https://example.org/\">", "</a>", "<img src=\"http://example.org/x.png\" width=99999>",
        "<img src=\"data:image/png;base64,iVBORw0KGgo=\">", "<img src=\"cid:part1\">", "<math><style><!--</style></math>",
        "<svg><title><a href=x>", "<template><style>p{display:none}</style></template>", "<noscript>",
        "<style>.a{display:none}.row{display:flex}</style>", "style=\"display:no/**/ne\"", "display:n\\6f ne",
        "<!--", "-->", "<![CDATA[", "&#x10FFFF;", "&nbsp;", "&amp", "\xe2\x80\x8b", "\xf0\x9f\x98\x80",
        "\xc0\xaf", "\x00", "<body style=\"background:url(http://x/)\">", "<font size=7 color=red>",
        "<span style=\"font-size:9999px\">", "<h1>", "<hr>", "<br>", "<base href=\"file:///\">",
        "<p hidden>", "<div class=\"row\">", "<col span=1000>", "<caption>", "<thead>", "<th>", "<tbody>",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "\xe4\xb8\xad\xe6\x96\x87",
        "\r\n\r\n", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n", "--b--\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n", "=3D=\r\n"};
    return list;
}

} // namespace

const QList<ReadingFuzzTarget> &readingFuzzTargets()
{
    // The name is what the command line selects by and also becomes part of the saved files'
    // names, so it should stay fit for a file name. The order here is the order in which "all"
    // runs them.
    static const QList<ReadingFuzzTarget> targets{
        {QStringLiteral("mail-body"), mailBody},         {QStringLiteral("attached-mail"), attachedMail},
        {QStringLiteral("layout-trial"), layoutTrial},
        {QStringLiteral("sanitiser"), sanitiser},        {QStringLiteral("paste"), paste},
        {QStringLiteral("suggestion-input"), suggestionInput}, {QStringLiteral("reply-quote"), replyQuote}};
    return targets;
}

QList<QByteArray> readingFuzzSeeds(const QString &fixtureDir)
{
    // Small inputs that each start a different path: tables, hidden and flex styles, floats,
    // unclosed formatting, lists, a long unbroken word, foreign content, images, a multipart mail
    // and non-Latin text. The list is never empty, which the caller relies on when it draws from
    // its pool.
    QList<QByteArray> seeds{
        "<p>Hello <b>world</b> <a href=\"https://example.org/\">link</a></p>",
        "<table width=\"600\"><tr><td width=\"300\">a</td><td width=\"300\"><table><tr><td>b</td></tr></table>"
        "</td></tr></table>",
        "<style>.row{display:flex;background:#234;color:#fff}.hide{display:none}</style>"
        "<div class=\"row\"><div>one</div><div>two</div></div><p class=\"hide\">hidden</p>",
        "<div style=\"float:left;width:200px\">left</div><div style=\"float:right\">right</div><p>after</p>",
        "<p><b><i><u><s><font><span>open formatting<p>x<p>y",
        "<table><tr><td colspan=3>a</td><td rowspan=2>b</td></tr><tr><td>c</td></tr></table>",
        "<ul><li>one<li>two<ol><li>three</ol></ul><blockquote>quoted<blockquote>deeper</blockquote></blockquote>",
        "<p>" + QByteArray(2000, 'a') + "</p>",
        "<math><mi><mglyph><style><!--</style></mglyph></mi></math><a href=\"https://example.org/\">x</a>",
        "<img src=\"https://example.org/a.png\" width=\"40\" height=\"40\" alt=\"logo\"> <img src=\"cid:logo\">",
        "<div style=\"display:inline-block;width:120px\">1</div><div style=\"display:inline-block;width:120px\">2</div>",
        "<pre>code\n  indented</pre><hr><h1>Title</h1><p style=\"line-height:18px;font-size:16px\">tight</p>",
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html <b>part</b></p>\r\n--b--\r\n",
        "\xe4\xbd\xa0\xe5\xa5\xbd\xef\xbc\x8c<b>\xe4\xb8\x96\xe7\x95\x8c</b>"};
    if (!fixtureDir.isEmpty()) {
        const QDir dir(fixtureDir);
        // Only .html files directly in the directory are read, sorted by name so that the seeds
        // keep their order between runs. They are added whole, without a length limit.
        for (const QString &name : dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                seeds.append(file.readAll());
        }
    }
    return seeds;
}

// Every choice is drawn from the generator passed in, so adding, removing or reordering a draw
// changes all later inputs for a given seed.
QByteArray mutateReadingInput(const QByteArray &input, const QList<QByteArray> &corpus, QRandomGenerator &random,
                              qsizetype maxLength)
{
    QByteArray out = input;
    // Gives 0 to size inclusive, so an insertion can also land at the very end: size 5 gives 0 to
    // 5. Where an existing byte is needed, callers pass the size less one and make sure the input
    // is not empty.
    const auto position = [&](qsizetype size) { return qsizetype(random.bounded(quint32(size + 1))); };
    // One to four changes, each working on the result of the one before.
    const int steps = 1 + int(random.bounded(4));
    for (int step = 0; step < steps; ++step) {
        switch (random.bounded(6)) {
        case 0:  // change a few bytes
            // One to four bytes are overwritten, which can break a UTF-8 sequence or a tag in the
            // middle.
            for (int i = 0, n = 1 + int(random.bounded(4)); i < n && !out.isEmpty(); ++i)
                out[position(out.size() - 1)] = char(random.bounded(256));
            break;
        case 1:  // insert a piece of markup
        // Two of the six cases lead here, so about a third of the steps insert markup.
        case 2: {
            const QByteArray &token = tokens().at(int(random.bounded(quint32(tokens().size()))));
            out.insert(position(out.size()), token);
            break;
        }
        case 3: {  // repeat a range: deeper nests, longer runs, more cells
            if (out.isEmpty())
                break;
            const qsizetype from = position(out.size() - 1);
            // At least one byte, at most 200, and never past the end: in 500 bytes from position
            // 450, the length is 1 to 50.
            const qsizetype length = 1 + qsizetype(random.bounded(quint32(std::min<qsizetype>(out.size() - from, 200))));
            const QByteArray range = out.mid(from, length);
            // Usually 2 to 9 copies; one time in eight the inner draw is 0 and the range becomes 2
            // to 401, which makes the very deep nests.
            const int times = 2 + int(random.bounded(random.bounded(8) == 0 ? 400 : 8));
            QByteArray repeated;
            // Stops before the copies alone would pass the limit: with 65536 allowed, a 200-byte
            // range is repeated at most 327 times.
            for (int i = 0; i < times && repeated.size() + range.size() <= maxLength; ++i)
                repeated += range;
            out.insert(from, repeated);
            break;
        }
        case 4: {  // cut a range
            if (out.isEmpty())
                break;
            const qsizetype from = position(out.size() - 1);
            // Removes 1 to 64 bytes and may leave nothing, which is why the cases that need a byte
            // test for an empty input first.
            out.remove(from, qsizetype(random.bounded(quint32(std::min<qsizetype>(out.size() - from, 64)))) + 1);
            break;
        }
        default: {  // splice: this input's start with another seed's end
            if (corpus.isEmpty())
                break;
            const QByteArray &other = corpus.at(int(random.bounded(quint32(corpus.size()))));
            // Either side may turn out empty, so the result ranges from nothing to both inputs
            // joined whole.
            out = out.left(position(out.size())) + other.mid(position(other.size()));
            break;
        }
        }
    }
    // Applied once after all steps, so the input may grow past the limit in between. The cut can
    // fall inside a tag or a character.
    if (out.size() > maxLength)
        out.truncate(maxLength);
    return out;
}
