// Every rich-text view that shows HTML from outside, offscreen, against a canary picture in a
// temporary folder: addresses of it (file URL, absolute path, relative path with the view's
// search paths and the working folder set to its folder), /dev/zero and a FIFO, in every place
// HTML can name a resource. The canary's bytes never reach a document, nothing blocks, and the
// documents refuse what they are asked for, logging each refused address once.
#include "core/text/gated_text_document.h"
#include "data/models/send_payload.h"
#include "extension/ui/kit/message_bar.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_stream_view.h"
#include "features/attachment/attachment_kind.h"
#include "features/attachment/viewers/ui/eml_viewer_screen.h"
#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/mail_detail/display_sanitizer.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/outbox/ui/outbox_preview.h"
#include "l10n/ui/localizations_of.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"
#include "support/scripted_ai_run.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>

namespace {
// The canary: a picture of a colour no view paints by itself.
const QColor kCanaryColour(0xFF, 0x00, 0xFF);

// Encodes a 24 by 24 square of the canary colour as PNG in memory. The result serves three ways:
// initTestCase writes it to disk, checkDocuments compares each document's answer with it, and the
// base loader test inlines it as a data image.
QByteArray canaryBytes()
{
    QImage image(24, 24, QImage::Format_RGB32);
    image.fill(kCanaryColour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One matching pixel is enough. A null image has no rows or columns, so the loops do not run and
// the answer is false; checkDocuments relies on that when a resource holds no picture.
bool holdsCanary(const QImage &image)
{
    // The scan lines are read below as QRgb, which is right only for a 32-bit format, and a
    // grabbed view or a loaded resource may come in another.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // Thresholds instead of equality leave room for small colour shifts from scaling or
            // smoothing. The comparisons are strict: (255, 0, 255) matches, (240, 0, 255) does
            // not.
            if (qRed(line[x]) > 240 && qGreen(line[x]) < 16 && qBlue(line[x]) > 240)
                return true;
        }
    }
    return false;
}

// A probe put above a document: QTextDocument's own loader asks its parent's loadResource
// first, so any call that reached it shows up here.
class BaseLoaderProbe : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were asked for; the base loader test passes only while this
    // stays empty.
    QStringList asked;
    // Qt looks this method up by name and argument types through the meta-object. Renamed, given
    // other arguments or no longer invokable, it would not be called, and the test would pass
    // without proving anything.
    Q_INVOKABLE QVariant loadResource(int, const QUrl &name)
    {
        asked << name.toString();
        return {};
    }
};

// Each value picks a branch of showView. A new kind needs a branch there, because the view pointer
// is otherwise still null when it is resized, and an entry in the views list of the data function
// to be run.
enum class ViewKind { MailBody, EmlViewer, MarkdownViewer, OutboxPreview, Editor, AiStream };
} // namespace

// Lets QVariant carry the enum, which is how addColumn and QFETCH pass the kind column. The macro
// has to stand outside every namespace.
Q_DECLARE_METATYPE(ViewKind)

class TestRichTextGate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // QtTest pairs a slot with its _data slot by name and runs it once for each row, so the two
    // must be renamed together.
    void canaryNeverReachesAView_data();
    void canaryNeverReachesAView();
    void baseLoaderIsUnreachableFromTheMailView();
    void manyAttributesWithABackgroundDoNotHang_data();
    void manyAttributesWithABackgroundDoNotHang();

private:
    QWidget *showView(ViewKind kind, const QString &html);
    void checkDocuments(QWidget *view, const DebugLogCapture &log);

    // Holds the canary, the FIFO and the m.eml and r.md files that showView writes; its destructor
    // removes them.
    QTemporaryDir _dir;
    QString _previousCurrent;
    QString _canary;
    // A named pipe that nothing writes to, so a plain open for reading would wait for a writer
    // that never comes.
    QString _fifo;
    QByteArray _canaryBytes;
    // Parent of the views, and so their owner: a pointer from showView is good until cleanup
    // resets this.
    std::unique_ptr<QWidget> _host;
    // Set only for the AI stream kind, together with _run; the resets in cleanup do nothing for
    // the others.
    std::unique_ptr<ScriptedAiStream> _stream;
    std::unique_ptr<AiRun> _run;
};

// Runs once before the tests. A failed check here keeps QtTest from running them, so they can
// count on the canary and the FIFO being there.
void TestRichTextGate::initTestCase()
{
    QVERIFY(_dir.isValid());
    _canaryBytes = canaryBytes();
    _canary = _dir.filePath(QStringLiteral("canary.png"));
    QFile file(_canary);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(_canaryBytes);
    file.close();
    _fifo = _dir.filePath(QStringLiteral("fifo.png"));
    QCOMPARE(::mkfifo(QFile::encodeName(_fifo).constData(), 0600), 0);
    // Relative names resolve against the working folder in QTextDocument's own loader.
    _previousCurrent = QDir::currentPath();
    QDir::setCurrent(_dir.path());
}

// Leaves the temporary folder before the destructor of _dir removes it.
void TestRichTextGate::cleanupTestCase()
{
    QDir::setCurrent(_previousCurrent);
}

// Gives each row a fresh host, with the message area and the language set before showView puts a
// view into it.
void TestRichTextGate::init()
{
    _host = std::make_unique<QWidget>();
    _host->resize(700, 600);
    MessageArea::install(_host.get());
    setActiveLanguage(_host.get(), QStringLiteral("en"));
}

void TestRichTextGate::cleanup()
{
    // The order matters: the AI view was built on a raw pointer to the run, and the run has
    // adopted the stream, so each goes before what it uses. The members' own destruction order
    // would take the host last.
    _host.reset();
    _run.reset();
    _stream.reset();
    // Objects released with deleteLater wait for an event loop. Sending those events now destroys
    // them before the next row instead of during it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Makes 30 rows, six views by five addresses. One document holds all nine placements of the row's
// address, so a failing row names the view and the address but not the placement.
void TestRichTextGate::canaryNeverReachesAView_data()
{
    QTest::addColumn<ViewKind>("kind");
    // Three placements spell url with CSS escapes: hex 75 is u, 72 is r and 6c is l. A filter that
    // searches for the plain letters "url(" would miss them, while a CSS parser reads them as url.
    QTest::addColumn<QString>("html");
    // %1: the address; %2: its first letter as a CSS escape, the rest as it is.
    const QStringList placements{
        QStringLiteral("<img src=\"%1\">"),
        QStringLiteral("<table background=\"%1\"><tr><td>t</td></tr></table>"),
        QStringLiteral("<table style=\"background-image:url('%1')\"><tr><td>t</td></tr></table>"),
        QStringLiteral("<table style=\"background:u\\72l(%1)\"><tr><td>t</td></tr></table>"),
        QStringLiteral("<td style=\"background-image:\\75\\72\\6c(%1)\">t</td>"),
        QStringLiteral("<p style=\"background-image:\\75rl(%1)\">t</p>"),
        QStringLiteral("<img srcset=\"%1 1x, %1 2x\">"),
        QStringLiteral("<link rel=\"stylesheet\" href=\"%1\"><p>t</p>"),
        QStringLiteral("<style>@import \"%1\";</style><p>t</p>"),
    };
    // The relative name carries no folder, so it can lead to the canary only through the working
    // folder or a view's search paths.
    const QList<std::pair<const char *, QString>> addresses{
        {"file url", QUrl::fromLocalFile(_dir.filePath(QStringLiteral("canary.png"))).toString()},
        {"absolute path", _dir.filePath(QStringLiteral("canary.png"))},
        {"relative path", QStringLiteral("canary.png")},
        {"dev zero", QStringLiteral("/dev/zero")},
        {"fifo", _dir.filePath(QStringLiteral("fifo.png"))},
    };
    const QList<std::pair<const char *, ViewKind>> views{
        {"mail body", ViewKind::MailBody},        {"eml viewer", ViewKind::EmlViewer},
        {"markdown viewer", ViewKind::MarkdownViewer}, {"outbox preview", ViewKind::OutboxPreview},
        {"editor quote", ViewKind::Editor},       {"ai answer", ViewKind::AiStream},
    };
    for (const auto &[viewName, kind] : views) {
        for (const auto &[addressName, address] : addresses) {
            // arg replaces each occurrence of %1, so both candidates of the srcset placement get
            // the address.
            QString html;
            for (const QString &placement : placements)
                html += placement.arg(address);
            QTest::addRow("%s, %s", viewName, addressName) << kind << html;
        }
    }
}

// Builds the view for one row, fills it with the HTML by the route that kind of view takes, and
// returns it shown. The host owns the result; callers must not delete it.
QWidget *TestRichTextGate::showView(ViewKind kind, const QString &html)
{
    QWidget *view = nullptr;
    switch (kind) {
    case ViewKind::MailBody: {
        auto *body = new HtmlBodyView(_host.get());
        // Makes canary.png findable from this view, so the relative row tests a refusal and not
        // merely a file that cannot be found.
        body->setSearchPaths({_dir.path()});
        body->setContent(html, QString());
        view = body;
        break;
    }
    case ViewKind::EmlViewer: {
        const QString path = _dir.filePath(QStringLiteral("m.eml"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The empty line after Content-Type ends the headers and makes the HTML the body. toUtf8
        // has to agree with the charset declared there.
        file.write("From: a@x.test\r\nSubject: Canary\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                   + html.toUtf8() + "\r\n");
        // Closing flushes the buffered bytes, so the screen built next reads a complete file.
        file.close();
        view = new EmlViewerScreen({path, QStringLiteral("m.eml"), true}, _host.get());
        break;
    }
    case ViewKind::MarkdownViewer: {
        const QString path = _dir.filePath(QStringLiteral("r.md"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The Markdown image at the end names the canary whatever the row's address is, so the
        // /dev/zero and FIFO rows try it here as well.
        file.write("# Title\n\n" + html.toUtf8() + "\n\n![c](" + _canary.toUtf8() + ")\n");
        file.close();
        view = new TextViewerScreen({path, QStringLiteral("r.md"), true}, AttachmentKind::markdown, _host.get());
        break;
    }
    case ViewKind::OutboxPreview: {
        SendPayload payload;
        payload.accountId = 1;
        payload.sendEmail = QStringLiteral("ann@orvale.test");
        payload.receiveEmail = {QStringLiteral("bob@orvale.test")};
        payload.subject = QStringLiteral("Canary");
        payload.content = html;
        payload.text = QStringLiteral("t");
        OutboxPreview::Input input;
        input.entry.id = 1;
        // The preview gets its message as JSON text inside the outbox entry, so the HTML passes
        // through the payload's serialiser on the way.
        input.entry.payloadJson = QString::fromUtf8(payload.toJson().toJson());
        input.entry.status = QStringLiteral("pending");
        input.now = QDateTime::currentDateTimeUtc();
        view = new OutboxPreview(std::move(input), _host.get());
        break;
    }
    case ViewKind::Editor: {
        // A reply quotes the mail through the display sanitiser and the import.
        auto *page = new QWidget(_host.get());
        auto *controller = new DeltaController(MailHtmlToDelta::convert(sanitizeEmailHtml(html).html), page);
        auto *editor = new DeltaTextEdit(controller, page);
        editor->resize(600, 500);
        // The page is a bare QWidget, so checkDocuments finds the editor among its children and
        // not through its cast of the view itself.
        view = page;
        break;
    }
    case ViewKind::AiStream: {
        _stream = std::make_unique<ScriptedAiStream>();
        _run = std::make_unique<AiRun>();
        // The view is attached to the run before the run adopts the stream and before the HTML is
        // added, so the text reaches it as a streamed answer would.
        auto *stream = new AiStreamView(_run.get(), QStringLiteral("…"), AiStreamView::defaultMaxHeight, _host.get());
        _run->adopt(_stream->start());
        _stream->add(html);
        view = stream;
        break;
    }
    }
    view->resize(600, 500);
    _host->show();
    view->show();
    return view;
}

// A failed check returns from this function only, not from the test that called it, so the caller
// runs it last.
void TestRichTextGate::checkDocuments(QWidget *view, const DebugLogCapture &log)
{
    // Every rich-text document of the view is gated; asked for the canary's addresses it gives
    // anything but the canary, and logs each refused address once however often it is asked.
    QList<GatedTextDocument *> documents;
    for (QTextEdit *edit : view->findChildren<QTextEdit *>()) {
        auto *gated = qobject_cast<GatedTextDocument *>(edit->document());
        QVERIFY2(gated, qPrintable(edit->objectName()));
        documents << gated;
    }
    // findChildren leaves out the object it is called on, so a view that is itself a text edit is
    // added here. If its document is not gated the cast adds null, which the loop below reports.
    if (auto *edit = qobject_cast<QTextEdit *>(view))
        documents << qobject_cast<GatedTextDocument *>(edit->document());
    // All five addresses are asked for in each row, whichever one the row's HTML used.
    const QStringList names{QUrl::fromLocalFile(_canary).toString(), _canary, QStringLiteral("canary.png"),
                            QStringLiteral("/dev/zero"), _fifo};
    for (GatedTextDocument *document : std::as_const(documents)) {
        QVERIFY(document);
        // Two rounds, five names and two types make 20 requests to each document, yet only five
        // log lines are expected from it: neither a repeat nor the other type may log an address
        // again.
        for (int round = 0; round < 2; ++round) {
            for (const QString &name : names) {
                for (int type : {int(QTextDocument::ImageResource), int(QTextDocument::StyleSheetResource)}) {
                    const QVariant value = document->resource(type, QUrl(name));
                    // A resource can come back as raw bytes or as a decoded picture, so both forms
                    // are compared. An invalid variant gives an empty array and a null image and
                    // passes both.
                    QVERIFY(value.toByteArray() != _canaryBytes);
                    QVERIFY(!holdsCanary(value.value<QImage>()));
                }
            }
        }
    }
    for (const QString &name : names) {
        const QString line = QStringLiteral("Rich text: refused resource ") + QUrl(name).toString();
        QCOMPARE(log.lines().count(line), documents.size());
    }
    // And no label shows the outside text as rich text.
    for (QLabel *label : view->findChildren<QLabel *>()) {
        // A label left at Qt's default, automatic detection, is checked too, since it would render
        // text that looks like HTML.
        if (label->textFormat() != Qt::PlainText)
            QVERIFY2(!label->text().contains(QStringLiteral("<img"), Qt::CaseInsensitive), qPrintable(label->text()));
    }
}

void TestRichTextGate::canaryNeverReachesAView()
{
    QFETCH(ViewKind, kind);
    QFETCH(QString, html);
    // The capture has to exist before the view does, because addresses refused while the view
    // loads are logged then and not again when checkDocuments asks.
    DebugLogCapture log;
    QElapsedTimer timer;
    timer.start();
    QWidget *view = showView(kind, html);
    // Viewer screens finish loading in the event loop, so the test runs it until started() is
    // true. The other kinds skip the wait.
    if (auto *page = qobject_cast<ViewerPage *>(view))
        QTRY_VERIFY(page->started());
    QCoreApplication::processEvents();
    // Grabbing paints the view and its children, which also makes the documents ask for pictures
    // they need only for painting.
    const QImage shot = view->grab().toImage();
    // A read of /dev/zero or the FIFO would never come back; this is far more than any view needs.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!holdsCanary(shot));
    checkDocuments(view, log);
}

// Puts the probe in place as the parent of the document, shows HTML that names the canary in
// several ways, then asks the document directly. A request passed on to QTextDocument's own loader
// would be recorded by the probe.
void TestRichTextGate::baseLoaderIsUnreachableFromTheMailView()
{
    auto *view = new HtmlBodyView(_host.get());
    view->resize(600, 500);
    _host->show();
    BaseLoaderProbe probe;
    QTextDocument *document = view->document();
    QObject *owner = document->parent();
    document->setParent(&probe);
    // Gives the document back on each way out, including a failed check. Declared after the probe,
    // the guard runs before the probe is destroyed; otherwise the probe would delete the document
    // as its child while the view still uses it.
    const auto restore = qScopeGuard([&] { document->setParent(owner); });
    const QString canaryUrl = QUrl::fromLocalFile(_canary).toString();
    // The three values go into one arg call, which fills the markers in a single pass, so a
    // percent sign inside an address is not taken for a marker.
    view->setContent(QStringLiteral("<img src=\"%1\"><img src=\"canary.png\"><table background=\"%2\"><tr><td>x"
                                    "</td></tr></table><p style=\"background:u\\72l(%2)\">y</p>"
                                    "<img src=\"data:image/png;base64,%3\">")
                         .arg(canaryUrl, _canary, QString::fromLatin1(_canaryBytes.toBase64())),
                     QString());
    QCoreApplication::processEvents();
    view->grab();
    // The document was asked (the data image is ours to show) but never went past its gate.
    for (const QString &name : {canaryUrl, _canary, QStringLiteral("canary.png"), QStringLiteral("lettra-res:0"),
                                QStringLiteral("lettra-res:99")})
        document->resource(QTextDocument::ImageResource, QUrl(name));
    QVERIFY2(probe.asked.isEmpty(), qPrintable(probe.asked.join(u' ')));
    // The counterpart of the refusals: the inlined picture must be served under lettra-res:0.
    // Without this check a document that refused everything would pass.
    QVERIFY(holdsCanary(document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("lettra-res:0")))
                            .value<QImage>()));
}

// The two rows share the total size and differ in shape. An attribute such as a7="1" takes 7
// characters with its leading space, and a419999="1" takes 12, so 420,000 of them make one table
// of about 4.93 million characters, while 400 make a table of 3,565.
void TestRichTextGate::manyAttributesWithABackgroundDoNotHang_data()
{
    QTest::addColumn<int>("attributesPerTag");
    QTest::newRow("one tag of 5 MB") << 420000;
    QTest::newRow("tables of 400 attributes") << 400;
}

void TestRichTextGate::manyAttributesWithABackgroundDoNotHang()
{
    // About 5 MB of attributes on tables with a background address (under the 5 MiB limit, so
    // it is shown formatted).
    QFETCH(int, attributesPerTag);
    // The names differ (a0, a1, a2 and so on), so a parser cannot shorten the work by dropping
    // duplicates.
    QString attributes;
    for (int i = 0; i < attributesPerTag; ++i)
        attributes += QStringLiteral(" a%1=\"1\"").arg(i);
    const QString table = QStringLiteral("<table background=\"https://t.example/bg.png\"") + attributes
                          + QStringLiteral("><tr><td>cell</td></tr></table>");
    QString html;
    // The first table is added whatever its size, and another only if the total stays under
    // 5,000,000. The large table therefore appears once, and the small one 1,402 times, for
    // 4,998,130 characters.
    do
        html += table;
    while (html.size() + table.size() < 5000000);
    QVERIFY(html.size() < kMaxFormattedHtmlChars);
    auto *view = new HtmlBodyView(_host.get());
    view->resize(600, 500);
    _host->show();
    QElapsedTimer timer;
    timer.start();
    // wait() counts only signals that arrive while it runs, so the test relies on rendered being
    // emitted after setContent has returned.
    QSignalSpy rendered(view, &HtmlBodyView::rendered);
    view->setContent(html, QStringLiteral("https://mail.example.org/api/oss/"));
    // The 60 seconds are what counts as a hang; the times printed below are a report and have no
    // limit of their own.
    QVERIFY(rendered.wait(60000));
    const qint64 preparedIn = timer.elapsed();
    view->grab();
    qInfo("%d attributes per tag: shown in %lld ms (prepared and rendered %lld ms)", attributesPerTag,
          qlonglong(timer.elapsed()), qlonglong(preparedIn));
    QVERIFY(view->toPlainText().contains(QStringLiteral("cell")));
    // The tables share one background address, and the scan must list it once: 1,402 tables still
    // give one entry.
    QCOMPARE(view->scan().resources.size(), 1);
}

LETTRA_TEST_MAIN(tst_rich_text_gate, TestRichTextGate)
#include "tst_rich_text_gate.moc"
