// The attachment viewer pages offscreen: the page frame (full and embedded), the preview
// dispatch, and each viewer with real files, fakes for players and the failure views.
#include "core/error/app_exception.h"
#include "core/storage/attachment_launcher.h"
#include "core/storage/desktop_shell.h"
#include "core/model/mail_attachment.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/attachment/ui/attachment_saved_toast.h"
#include "features/attachment/ui/attachment_sheet.h"
#include "features/attachment/viewers/ui/audio_viewer_screen.h"
#include "features/attachment/viewers/ui/csv_viewer_screen.h"
#include "features/attachment/viewers/ui/eml_attachment_list.h"
#include "features/attachment/viewers/ui/eml_viewer_screen.h"
#include "features/attachment/viewers/ui/pdf_viewer_screen.h"
#include "features/attachment/viewers/ui/video_viewer_screen.h"
#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/attachment/viewers/ui/viewer_footer.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "platform/async/clock.h"
#include "platform/state/provider_scope.h"
#include "features/attachment/attachment_preview.h"
#include "features/attachment/ui/attachment_preview_dispatch.h"
#include "features/attachment/viewers/ui/local_image_viewer_screen.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/ui/viewer_page.h"
#include "features/attachment/viewers/ui/zoom_image_view.h"
#include "features/attachment/viewers/viewer_file.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/errors.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "support/lettra_test_main.h"
#include "support/test_images.h"
#include "viewers/viewer_page_host.h"

#include <QCoro/QCoroSignal>
#include <QBuffer>
#include <QPdfWriter>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextFrame>
#include <QTextTable>
#include <QtTest>

#include <memory>

using ProgressSteps = QList<QPair<qint64, qint64>>;

namespace {
// Leaves everything but the id, name and type at its default. Without `mime` the type stays unset,
// so a test can make the file name alone decide which viewer is picked; markdownPage() uses both
// ways.
MailAttachment attachmentOf(const QString &name, std::optional<QString> mime = std::nullopt)
{
    MailAttachment attachment;
    attachment.attId = 1;
    attachment.filename = name;
    attachment.mimeType = std::move(mime);
    return attachment;
}

// Writes `bytes` under the test's own directory and returns the full path. The QFile closes when
// it goes out of scope here, so the content is on disk before a viewer opens the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Collects what a reader would see below `root`: label texts first, then column 0 of each item
// view. isVisibleTo() asks whether a widget would show if `root` did, so the result does not
// depend on the host window being on screen.
QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root))
            texts << plainTextOf(label);
    // Painted rows: the texts their models give.
    for (QAbstractItemView *list : root->findChildren<QAbstractItemView *>()) {
        // Views with more than 100 rows are skipped, so the ten-thousand-part mail does not flood
        // the result. A test that needs such rows has to ask the model itself.
        if (!list->isVisibleTo(root) || !list->model() || list->model()->rowCount() > 100)
            continue;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            texts << list->model()->index(row, 0).data().toString();
    }
    return texts;
}

// A download the test lets finish: progress steps first, then the path or a failure.
class ScriptedDownload : public QObject {
    Q_OBJECT
public:
    // The local file that ensure() hands back once it gets past the hold and `failure`.
    QString path;
    std::optional<QString> failure; // an AppException message
    QList<QPair<qint64, qint64>> progress;
    // When set, ensure() stops after its progress steps until release() is called, which keeps the
    // sheet in its busy state for as long as a test needs.
    bool holds = false;
    // Counted at the start of ensure(), so a download that is still held or later fails is counted
    // too.
    int calls = 0;
    int removals = 0;

    // Wakes an ensure() that is already waiting. The signal is not remembered: a release before
    // the click that starts the download would be lost, and the download would then hang.
    void release() { emit released(); }

    // Builds the services that init() puts in the provider scope. The callbacks reach this object
    // through a QPointer and use it without a check, so it must outlive the sheet; cleanup()
    // therefore destroys the host and the scope before `_download`.
    AttachmentSheetServices services(std::shared_ptr<AttachmentLauncher> launcher)
    {
        AttachmentSheetServices s;
        QPointer<ScriptedDownload> self(this);
        // The lambda is not a coroutine itself. It calls the static ensure(), whose parameters are
        // copied into the coroutine frame, so nothing in a suspended download depends on the
        // lambda object still being there.
        s.ensureLocal = [self](MailAttachment, std::optional<QString>, TransferProgress onProgress) {
            return ensure(self, std::move(onProgress));
        };
        // Counts the removal at the call and returns a task that is already finished. The inner
        // coroutine lambda captures nothing, so it leaves no reference behind when it is destroyed
        // at the end of the statement.
        s.removeLocal = [self](MailAttachment) {
            ++self->removals;
            return QCoro::Task<void>([]() -> QCoro::Task<void> { co_return; }());
        };
        s.launcher = std::move(launcher);
        return s;
    }

signals:
    void released();

private:
    // Plays the script in a fixed order: count the call, report all progress, wait if held, then
    // fail or return the path. The part before the wait runs inside the caller's own call, which
    // is why a test can check the progress text right after the click.
    static QCoro::Task<QString> ensure(QPointer<ScriptedDownload> self, TransferProgress onProgress)
    {
        ++self->calls;
        for (const auto &step : self->progress)
            onProgress(step.first, step.second);
        if (self->holds)
            co_await qCoro(self.data(), &ScriptedDownload::released);
        // Checked after the hold, so one script can show the progress view first and the failure
        // view after release().
        if (self->failure)
            throw AppException(*self->failure);
        // A copy: co_return may move from what it is given.
        QString path = self->path;
        co_return path;
    }
};

// Stands in for the desktop, so no test starts a real program. Addresses and revealed paths are
// recorded before the answer is given, so a refused request is still in the list.
class RecordingShell : public DesktopShell {
public:
    QList<QUrl> opened;
    QStringList revealed;
    // The result of all three calls. Setting it to false makes the desktop refuse, which
    // sheetSaveAsAndNotice() uses to get the "cannot open" message.
    bool answer = true;
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return answer;
    }
    bool startProgram(const QString &, const QStringList &) override { return answer; }
    QCoro::Task<bool> showItemInFileManager(QString path) override
    {
        revealed << path;
        co_return answer;
    }
};

// Answers a folder request at once, without a dialog. An unset `folder` is what a cancelled dialog
// looks like to the caller.
class ScriptedPicker : public FolderPicker {
public:
    std::optional<QString> folder;
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return folder; }
};

// A player the test drives: it reports what the test says and records the calls.
class FakePlayback : public SonalitePlayback {
public:
    // Calls in the order they arrive, with their argument, such as "seek 0" or "rate 1.5". Tests
    // compare the whole list, so the order counts as well as the content.
    QStringList calls;
    bool failLoad = false;
    bool refuseRate = false;
    // Finishes without a real wait and reports neither duration nor state; a test emits those
    // signals itself. With `failLoad` the error is thrown inside the coroutine, so it reaches the
    // page when the page awaits the task.
    QCoro::Task<void> load(QString) override
    {
        calls << QStringLiteral("load");
        if (failLoad)
            throw PlaybackError("cannot");
        co_return;
    }
    void play() override { calls << QStringLiteral("play"); }
    void pause() override { calls << QStringLiteral("pause"); }
    void seek(qint64 ms) override { calls << QStringLiteral("seek %1").arg(ms); }
    // Records the request before it may refuse, and throws straight to the caller, not through a
    // task as load() does.
    void setRate(double rate) override
    {
        calls << QStringLiteral("rate %1").arg(rate);
        if (refuseRate)
            throw PlaybackError("refused");
    }
    void dispose() override { calls << QStringLiteral("dispose"); }
};

class FakeVideo : public VideoController {
public:
    // The state that value() returns. Tests also write to it directly, and such a write sends no
    // signal, so the page sees it the next time it reads value().
    VideoValue current;
    bool failInit = false;
    QCoro::Task<void> initialize() override
    {
        if (failInit)
            throw PlaybackError("cannot");
        co_return;
    }
    // Changes the state before the signal, because a listener that reads value() in its slot must
    // find `playing` already set. pause() keeps the same order.
    void play() override
    {
        current.playing = true;
        emit valueChanged();
    }
    void pause() override
    {
        current.playing = false;
        emit valueChanged();
    }
    // Moves the position silently, unlike play() and pause(), which announce their change.
    void seek(qint64 ms) override { current.positionMs = ms; }
    VideoValue value() const override { return current; }
    // A null image: there is no picture to paint, and the controls have to work without one.
    QImage frame() const override { return {}; }
};

// Makes a real PDF in memory with "page 1", "page 2" and so on near the top left of its pages. It
// cannot make a document without pages, because the writer starts with one; pdfPage() writes that
// case by hand.
QByteArray pdfBytes(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The first page exists as soon as painting begins, so three pages need two calls of
        // newPage(). Calling it for i = 0 as well would give four.
        if (i > 0)
            writer.newPage();
        painter.drawText(100, 100, QStringLiteral("page %1").arg(i + 1));
    }
    // Ending the painter writes the closing part of the PDF. It has to happen before `bytes` is
    // returned, or the file would be cut short.
    painter.end();
    return bytes;
}

// Joins headers and body with the empty line that separates them in a mail. `headers` must end
// with its own line break; "Subject: Big\r\n" plus the separator is 14 + 2 = 16 bytes, a number
// emlUnreadableOffersSource() relies on.
QByteArray emlBytes(const QByteArray &headers, const QByteArray &body)
{
    return headers + "\r\n" + body;
}
} // namespace

// Each test function, and each data row of one, gets a new host window, temporary directory, clock
// and set of fakes from init(), so nothing a test writes or scripts reaches the next. The viewer
// pages and sheets are real; the desktop, folder picker, download and most players are fakes.
class TestViewers : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dispatchPicksTheFrame();
    void archiveHasNoViewer();
    void imagePage_data();
    void imagePage();
    void imageZoomIsClamped();
    void fullPageClosesOnBack();

    void sheetHeaderAndRows();
    void sheetProgressAndFailure_data();
    void sheetProgressAndFailure();
    void sheetRunsOneActionAtATime();
    void sheetClosedMidDownloadRunsNoStep();
    void sheetClearCacheWithoutDownload();
    void sheetSaveAsAndNotice();
    void sheetOpenAsksForPrograms();
    void sheetPreviewOpensThePage();

    void textPage();
    void markdownPage();
    void csvPage();
    void pdfPage();
    void emlPage_data();
    void emlPage();
    void emlUnreadableOffersSource();
    void emlManyAttachmentsListAtOnce();
    void emlNestedTablesAreBounded();
    void audioPage();
    void audioFailures_data();
    void audioFailures();
    void realPlayerFailsCleanly();
    void videoControls();

private:
    // Opens the sheet through showAttachmentActions over the host with scripted services.
    AttachmentSheet *openSheet(const MailAttachment &attachment, bool chinese = false);
    // Searches the host each time instead of keeping a pointer, so it turns null once a closed
    // sheet has really been deleted. Tests wait on that to know that a sheet is gone.
    AttachmentSheet *sheet() const { return _host->findChild<AttachmentSheet *>(); }
    std::unique_ptr<ProviderScope> _scope;
    std::unique_ptr<ScriptedDownload> _download;
    std::shared_ptr<RecordingShell> _shell;
    std::shared_ptr<ScriptedPicker> _picker;
    // Time for notices, the video controls and the player's load limit. It moves when a test calls
    // advance(), so a wait of many seconds costs nothing.
    std::unique_ptr<FakeClock> _clock;

    // Shows `page` in the host window (English unless `chinese`) and waits until it started.
    ViewerPage *show(ViewerPage *page, bool chinese = false);

    std::unique_ptr<QWidget> _host;
    std::unique_ptr<QTemporaryDir> _dir;
};

// Builds the parts in the order of their dependencies: the notice area needs the clock, the
// launcher needs the shell and the picker, and the provider override needs the launcher and the
// download.
void TestViewers::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    _host = std::make_unique<QWidget>();
    _host->resize(800, 600);
    _download = std::make_unique<ScriptedDownload>();
    _shell = std::make_shared<RecordingShell>();
    _picker = std::make_shared<ScriptedPicker>();
    _clock = std::make_unique<FakeClock>();
    // The notice area runs on the fake clock, so a test can stop one millisecond before a notice
    // expires and then step over the limit.
    MessageArea::install(_host.get(), *_clock);
    auto launcher = std::make_shared<AttachmentLauncher>(_shell, _picker, std::make_shared<NoSharePanel>());
    // Replaces the real attachment services for everything below the host. The sheet looks them up
    // through the scope, so the scope has to be attached before a sheet opens.
    _scope = std::make_unique<ProviderScope>(
        std::vector<Override>{attachmentSheetServicesProvider.overrideWithValue(_download->services(launcher))});
    _scope->attachTo(_host.get());
}

void TestViewers::cleanup()
{
    // The prepared answer is static and would survive into the next test, where it could answer a
    // question that the test did not expect.
    QuestionDialog::clearNextAnswer();
    // The host goes first because its pages, sheets and notices still use the scope, the download
    // and the clock. The clock, shell and picker stay until the next init() replaces them.
    _host.reset();
    // Deletes what was only marked with deleteLater(), while the scope and the download still
    // exist. Otherwise those destructors would run at some later event loop, after their services
    // are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    _scope.reset();
    _download.reset();
    _dir.reset();
}

// The returned pointer is good until the sheet closes. A test that may outlast the sheet holds it
// in a QPointer or asks sheet() again.
AttachmentSheet *TestViewers::openSheet(const MailAttachment &attachment, bool chinese)
{
    setActiveLanguage(_host.get(), chinese ? QStringLiteral("zh") : QStringLiteral("en"));
    _host->show();
    // The task is left running because it belongs to the open sheet; waiting for it here would
    // keep the test from clicking anything.
    startDetached(showAttachmentActions(attachment, _host.get(), QStringLiteral("p1")));
    // QTRY_VERIFY leaves its function with a plain `return;`, which does not compile in a function
    // that returns a pointer, so it sits in a void lambda. After a failed wait the function goes
    // on and returns null.
    [&] { QTRY_VERIFY(sheet()); }();
    return sheet();
}

ViewerPage *TestViewers::show(ViewerPage *page, bool chinese)
{
    return showViewerPage(_host.get(), page, chinese);
}

// Builds the same image with and without the embedded flag and checks that only the full page has
// an app bar. Neither page is shown in the host, so the test deletes both itself.
void TestViewers::dispatchPicksTheFrame()
{
    const QString path = writeFile(*_dir, QStringLiteral("a.png"), pngBytes(40, 20));
    ViewerPage *full = buildAttachmentPreview(attachmentOf(QStringLiteral("a.png")), path, QStringLiteral("a.png"));
    QVERIFY(qobject_cast<LocalImageViewerScreen *>(full));
    QVERIFY(full->appBar());
    QCOMPARE(full->appBar()->title(), QStringLiteral("a.png"));
    delete full;
    ViewerPage *embedded = buildAttachmentPreview(attachmentOf(QStringLiteral("a.png")), path, QStringLiteral("a.png"), true);
    QVERIFY(embedded);
    QCOMPARE(embedded->appBar(), nullptr);
    delete embedded;
}

// The two entry points differ for a kind without a viewer: building a page gives null, which a
// caller can test for, while opening one throws StateError.
void TestViewers::archiveHasNoViewer()
{
    const MailAttachment zip = attachmentOf(QStringLiteral("a.zip"), QStringLiteral("application/zip"));
    QCOMPARE(buildAttachmentPreview(zip, QStringLiteral("/x"), QStringLiteral("a.zip")), nullptr);
    QString message;
    // Both the call and the wait are inside the block, so the error is caught whether it is thrown
    // at once or delivered by the task. If nothing is thrown, `message` stays empty and the
    // comparison below fails.
    try {
        auto opening = openAttachmentPreview(_host.get(), zip, QStringLiteral("/x"), QStringLiteral("a.zip"));
        syncWait(std::move(opening));
    } catch (const StateError &error) {
        message = error.message();
    }
    QCOMPARE(message, QStringLiteral("附件预览：AttachmentKind.archive 还没有 viewer（见 AttachmentViewers.implemented）"));
}

// An empty `failure` means that the image must open; otherwise it is the page's failure code and
// `text` is the sentence shown for it. The embedded row checks that a failure view needs no app
// bar.
void TestViewers::imagePage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");
    QTest::newRow("decodes") << pngBytes(64, 32) << false << false << QString() << QString();
    QTest::newRow("not an image, page") << QByteArray("plain words, no picture") << false << false
                                         << "undecodable" << "图片打不开";
    QTest::newRow("not an image, embedded") << QByteArray("plain words, no picture") << false << true
                                             << "undecodable" << "图片打不开";
    // A small valid PNG filled up with zeros to exactly kMaxPreviewBytes. The decoder takes the
    // picture and ignores the tail, so this row and the next one differ by one byte around the
    // limit, which is inclusive.
    QTest::newRow("exactly 20 MiB opens") << pngBytes(8, 8) + QByteArray(kMaxPreviewBytes - pngBytes(8, 8).size(), 0)
                                          << false << false << QString() << QString();
    QTest::newRow("one byte more") << QByteArray(kMaxPreviewBytes + 1, 0) << false << false << "tooLarge"
                                   << "This format can't be previewed in-app; download it and open it with another app";
    // `bytes` is not used when `missing` is set: no file is written and the page gets a path that
    // does not exist.
    QTest::newRow("missing") << QByteArray() << true << true << "gone" << "The file is no longer on disk";
}

void TestViewers::imagePage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, missing);
    QFETCH(bool, embedded);
    QFETCH(QString, failure);
    QFETCH(QString, text);
    const QString path = missing ? _dir->filePath(QStringLiteral("gone.png"))
                                 : writeFile(*_dir, QStringLiteral("pic.png"), bytes);
    auto *page = static_cast<LocalImageViewerScreen *>(
        show(new LocalImageViewerScreen({path, QStringLiteral("pic.png"), embedded})));
    QCOMPARE(page->failure(), failure);
    // The app bar depends on the embedded flag alone. A failed page keeps the frame it would have
    // had, so a full page can still be closed with its back button.
    QCOMPARE(page->appBar() == nullptr, embedded);
    if (failure.isEmpty()) {
        QVERIFY(page->imageView());
    } else {
        QCOMPARE(page->imageView(), nullptr);
        // When the text is absent, the message lists all texts that were found, separated by bars,
        // which usually shows at once which other view came up.
        QVERIFY2(visibleTexts(page).contains(text), qPrintable(visibleTexts(page).join(u'|')));
    }
}

void TestViewers::imageZoomIsClamped()
{
    const QString path = writeFile(*_dir, QStringLiteral("wide.png"), pngBytes(400, 100));
    auto *page = static_cast<LocalImageViewerScreen *>(show(new LocalImageViewerScreen({path, QStringLiteral("w"), true})));
    ZoomImageView *view = page->imageView();
    QVERIFY(view);
    // The zoom limits come from the size of the view, so they mean nothing until the layout has
    // given the viewport its real width.
    QTRY_VERIFY(view->viewport()->width() > 100);
    QCOMPARE(view->scale(), view->minScale());
    // Forty steps of 1.25 multiply the scale by about 7500, far beyond the permitted range, so the
    // loop must end on the upper limit.
    for (int i = 0; i < 40; ++i)
        view->zoomBy(1.25);
    QCOMPARE(view->scale(), view->maxScale());
    // Four times the scale at which the image covers the view.
    const QSize area = view->viewport()->size();
    // The larger of the two ratios is the scale at which no edge stays empty. For the 400 x 100
    // image in a view of 800 x 600 they are 2 and 6, so the limit would be 4 * 6 = 24.
    QCOMPARE(view->maxScale(), 4 * qMax(area.width() / 400.0, area.height() / 100.0));
    // 0.8 undoes one step of 1.25, so forty steps cover the same range downwards and must stop at
    // the lower limit, where the view also started.
    for (int i = 0; i < 40; ++i)
        view->zoomBy(0.8);
    QCOMPARE(view->scale(), view->minScale());
}

// The task from openAttachmentPreview() ends when the page is closed, not when it has opened. The
// test runs it in the background and watches `closed` to see when that happens.
void TestViewers::fullPageClosesOnBack()
{
    const QString path = writeFile(*_dir, QStringLiteral("a.png"), pngBytes(10, 10));
    _host->show();
    bool closed = false;
    // The lambda captures nothing and takes all it needs as parameters, which are copied into the
    // coroutine frame. `closed` points to a local of the test, which has to stay alive until the
    // coroutine has written to it.
    auto run = [](QWidget *host, QString path, bool *closed) -> QCoro::Task<void> {
        auto opening = openAttachmentPreview(host, attachmentOf(QStringLiteral("a.png")), path, QStringLiteral("a.png"));
        co_await opening;
        *closed = true;
    };
    startDetached(run(_host.get(), path, &closed));
    ViewerPage *page = nullptr;
    // The expression is evaluated again on each try, so the search is repeated until the page
    // exists. The extra parentheses mark the assignment as intended.
    QTRY_VERIFY((page = _host->findChild<ViewerPage *>()));
    // The page can be found as a child before it has started, and the geometry below is only worth
    // comparing after that.
    QTRY_VERIFY(page->started());
    QCOMPARE(page->geometry(), _host->rect());
    QVERIFY(!closed);
    page->appBar()->backButton()->click();
    QTRY_VERIFY(closed);
    // The awaiting caller may continue before the page widget is deleted, so its disappearance is
    // waited for separately.
    QTRY_COMPARE(_host->findChild<ViewerPage *>(), nullptr);
}


// Checks which rows the sheet offers. A ".bin" file has no viewer, so it gets no preview row, and
// without a local copy there is nothing to clear. A size of 0 counts as unknown and leaves the
// size line empty.
void TestViewers::sheetHeaderAndRows()
{
    MailAttachment bare = attachmentOf(QStringLiteral("blob.bin"));
    bare.size = 0;
    AttachmentSheet *s = openSheet(bare);
    QCOMPARE(s->sizeLine(), QString());
    QVERIFY(!s->row(QStringLiteral("attachment-preview")));
    QVERIFY(s->row(QStringLiteral("attachment-open")));
    QVERIFY(s->row(QStringLiteral("attachment-share")));
    QVERIFY(s->row(QStringLiteral("attachment-save")));
    QVERIFY(!s->row(QStringLiteral("attachment-clear")));
    BottomSheet::openOver(_host.get())->dismiss();
    // The second sheet must not open while the first is still a child of the host, or openSheet()
    // could find and return the old one.
    QTRY_VERIFY(!sheet());

    MailAttachment cached = attachmentOf(QStringLiteral("a.pdf"));
    // 1536 bytes are 1.5 KB, which the header shows rounded as "2 KB".
    cached.size = 1536;
    // Nothing exists at this path. For the header and the rows it is enough that the attachment
    // names a local copy.
    cached.localPath = QStringLiteral("/cache/a.pdf");
    s = openSheet(cached, true);
    QCOMPARE(s->sizeLine(), QStringLiteral("2 KB · 已下载"));
    QVERIFY(s->row(QStringLiteral("attachment-preview")));
    QCOMPARE(s->row(QStringLiteral("attachment-clear"))->text(), QStringLiteral("清理缓存"));
    QCOMPARE(s->row(QStringLiteral("attachment-clear"))->subtitle(), QStringLiteral("已删除本地副本"));
}

void TestViewers::sheetProgressAndFailure_data()
{
    QTest::addColumn<ProgressSteps>("progress");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("determinate");
    // Totals of 0 and -1 both mean that the size is not known, so the text has no percentage and
    // the bar shows activity without an end.
    QTest::newRow("unreported total") << ProgressSteps{{100, 0}, {200, -1}} << "附件不可用"
                                      << "Downloading…" << false;
    // 42 of 100 bytes gives "42%". The failure text goes through AppException and must appear in
    // the sheet unchanged.
    QTest::newRow("known total") << ProgressSteps{{42, 100}} << "网络不可用" << "Downloading… 42%" << true;
}

// Follows one failing download through the sheet: held, it shows the progress in place of the
// rows; released, it shows the error, brings the rows back and opens nothing.
void TestViewers::sheetProgressAndFailure()
{
    QFETCH(ProgressSteps, progress);
    QFETCH(QString, failure);
    QFETCH(QString, text);
    QFETCH(bool, determinate);
    _download->progress = progress;
    _download->holds = true;
    _download->failure = failure;
    AttachmentSheet *s = openSheet(attachmentOf(QStringLiteral("a.txt")));
    s->row(QStringLiteral("attachment-open"))->click();
    // No waiting is needed here: click() runs the sheet's handler and the scripted download up to
    // its hold before it returns.
    QVERIFY(s->isBusy());
    QCOMPARE(s->progressText(), text);
    QVERIFY(s->progressBar());
    // A QProgressBar whose maximum is 0 shows a moving busy bar, so a positive maximum is the sign
    // of a known total.
    QCOMPARE(s->progressBar()->maximum() > 0, determinate);
    QVERIFY(!s->row(QStringLiteral("attachment-open")));
    _download->release();
    QTRY_VERIFY(!s->isBusy());
    QCOMPARE(s->errorText(), failure);
    QVERIFY(s->row(QStringLiteral("attachment-open")));
    QVERIFY(_shell->opened.isEmpty());
}

void TestViewers::sheetRunsOneActionAtATime()
{
    _download->holds = true;
    _download->path = writeFile(*_dir, QStringLiteral("a.txt"), "x");
    AttachmentSheet *s = openSheet(attachmentOf(QStringLiteral("a.txt")));
    // Both rows are looked up before the first click, because row() no longer finds them once the
    // sheet is busy. The second click also relies on the row widget still existing at that moment,
    // although it is out of view.
    AttachmentActionRow *open = s->row(QStringLiteral("attachment-open"));
    AttachmentActionRow *share = s->row(QStringLiteral("attachment-share"));
    open->click();
    share->click(); // the rows are gone from view; the sheet is busy
    QCOMPARE(_download->calls, 1);
    _download->release();
    QTRY_COMPARE(_shell->opened.size(), 1);
    // Checked again after the first action has finished, so a second click that was queued and run
    // later would be noticed as well.
    QCOMPARE(_download->calls, 1);
}

// The user closes the sheet while the file is still on its way. The download may finish, but the
// step that was to follow it, opening the file, must not run.
void TestViewers::sheetClosedMidDownloadRunsNoStep()
{
    _download->holds = true;
    _download->path = writeFile(*_dir, QStringLiteral("a.txt"), "x");
    AttachmentSheet *s = openSheet(attachmentOf(QStringLiteral("a.txt")));
    s->row(QStringLiteral("attachment-open"))->click();
    // The dismissal has to come before release(); the other way round the download would finish
    // while the sheet still counts as open.
    BottomSheet::openOver(_host.get())->dismiss();
    _download->release();
    QTRY_VERIFY(!sheet());
    // Gives a late continuation of the download the chance to run, since the check below would
    // otherwise pass merely because it came too early.
    QCoreApplication::processEvents();
    QVERIFY(_shell->opened.isEmpty());
}

// Clearing the local copy needs no file, so it must not start a download first. Afterwards the
// sheet stays open and forgets the copy: the "Downloaded" note and the clear row both go.
void TestViewers::sheetClearCacheWithoutDownload()
{
    MailAttachment cached = attachmentOf(QStringLiteral("a.pdf"));
    cached.localPath = QStringLiteral("/cache/a.pdf");
    AttachmentSheet *s = openSheet(cached);
    QCOMPARE(s->sizeLine(), QStringLiteral("Downloaded"));
    s->row(QStringLiteral("attachment-clear"))->click();
    QTRY_COMPARE(_download->removals, 1);
    QTRY_VERIFY(!s->isBusy());
    QCOMPARE(_download->calls, 0);
    QCOMPARE(s->sizeLine(), QString());
    QVERIFY(!s->row(QStringLiteral("attachment-clear")));
    QVERIFY(sheet()); // still open
}

void TestViewers::sheetSaveAsAndNotice()
{
    _download->path = writeFile(*_dir, QStringLiteral("report.txt"), "words");
    // A second directory, so that the saved copy does not meet the downloaded file of the same
    // name. It is removed at the end of the test.
    QTemporaryDir target;
    // Cancelled: idle, silent, still open.
    AttachmentSheet *s = openSheet(attachmentOf(QStringLiteral("report.txt")));
    s->row(QStringLiteral("attachment-save"))->click();
    // `folder` is still unset, so the picker answers like a cancelled dialog. The sheet takes that
    // as a normal end, not as an error.
    QTRY_VERIFY(!s->isBusy());
    QVERIFY(s->errorText().isEmpty());
    QVERIFY(sheet());
    // Chosen: the sheet closes, the notice stays 10 s with two actions.
    _picker->folder = target.path();
    // The sheet is still open after the cancelled attempt, so the same row can be used again, this
    // time with a folder to save to.
    s->row(QStringLiteral("attachment-save"))->click();
    // The failure text is read only while the sheet lives: it closes on success.
    const QPointer<AttachmentSheet> alive(s);
    QTRY_VERIFY2(!sheet(), qPrintable(alive ? alive->errorText() : QString()));
    MessageArea *area = MessageArea::of(_host.get());
    QTRY_VERIFY(area->current());
    const QString saved = target.filePath(QStringLiteral("report.txt"));
    QCOMPARE(area->current()->text(), QStringLiteral("Saved to ") + saved);
    QCOMPARE(area->current()->actionButtons().size(), 2);
    QCOMPARE(area->current()->actionButtons().at(0)->text(), QStringLiteral("Show in Explorer"));
    QCOMPARE(area->current()->actionButtons().at(1)->text(), QStringLiteral("Open"));
    // One millisecond short of the ten seconds: the notice must still be there, and its buttons
    // must still work.
    _clock->advance(9999);
    QVERIFY(area->current());
    area->current()->actionButtons().at(0)->click();
    QTRY_COMPARE(_shell->revealed, QStringList{saved});
    // A failing open after the notice's "Open" says so.
    AttachmentSavedToast::show(false, area, QStringLiteral("text/plain"), saved,
                               std::make_shared<AttachmentLauncher>(_shell, _picker, nullptr), _host.get());
    // Set before the click, so that the shell refuses the request and the launcher has a failure
    // to report.
    _shell->answer = false;
    area->current()->actionButtons().at(1)->click();
    // The message about the failure appears in the same area, in place of the notice whose button
    // was clicked.
    QTRY_VERIFY(area->current());
    QCOMPARE(area->current()->text(), AttachmentTexts::cannotOpen(false));
    // The failure message expires after the same time as the notice did.
    _clock->advance(AttachmentSavedToast::kDurationMs);
    QVERIFY(!area->current());
}

// The last extension decides: "invoice.pdf.exe" is a program, whatever the ".pdf" before it
// suggests. A refusal leaves the sheet idle, without an error and with nothing opened; a
// confirmation opens the file and closes the sheet.
void TestViewers::sheetOpenAsksForPrograms()
{
    _download->path = writeFile(*_dir, QStringLiteral("invoice.pdf.exe"), "MZ");
    AttachmentSheet *s = openSheet(attachmentOf(QStringLiteral("invoice.pdf.exe")));
    // Prepared before the click, because the question takes this answer as soon as it is asked.
    // lastQuestion() keeps the wording for the checks below.
    QuestionDialog::setNextAnswer(false);
    s->row(QStringLiteral("attachment-open"))->click();
    QTRY_VERIFY(!s->isBusy());
    QCOMPARE(QuestionDialog::lastQuestion().text,
             QStringLiteral("\"invoice.pdf.exe\" is a program or script and will run on this computer if opened. Open it anyway?"));
    QCOMPARE(QuestionDialog::lastQuestion().confirmLabel, QStringLiteral("Confirm"));
    QVERIFY(_shell->opened.isEmpty());
    QVERIFY(s->errorText().isEmpty());
    QuestionDialog::setNextAnswer(true);
    s->row(QStringLiteral("attachment-open"))->click();
    // The sheet closes itself on success, so its error text may only be read while this pointer is
    // still set.
    const QPointer<AttachmentSheet> alive(s);
    QTRY_VERIFY2(_shell->opened.size() == 1, qPrintable(alive ? alive->errorText() : QString()));
    QTRY_VERIFY(!sheet());
}

void TestViewers::sheetPreviewOpensThePage()
{
    _download->path = writeFile(*_dir, QStringLiteral("notes.txt"), "first\nsecond\n");
    AttachmentSheet *s = openSheet(attachmentOf(QStringLiteral("notes.txt")));
    s->row(QStringLiteral("attachment-preview"))->click();
    // The sheet closes first and the page then opens over the same host, so both steps are waited
    // for one after the other.
    QTRY_VERIFY(!sheet());
    TextViewerScreen *page = nullptr;
    QTRY_VERIFY((page = _host->findChild<TextViewerScreen *>()));
    QTRY_VERIFY(page->decoded().has_value());
    QCOMPARE(page->appBar()->title(), QStringLiteral("notes.txt"));
    // The line break at the end of the file adds no empty last line to the view; splitLines()
    // drops it.
    QCOMPARE(page->sourceView()->toPlainText(), QStringLiteral("first\nsecond"));
}

void TestViewers::textPage()
{
    // An empty text still gives one empty line, so a caller finds at least one line to show.
    QCOMPARE(TextViewerScreen::splitLines(QString()), QStringList{QString()});
    QCOMPARE(TextViewerScreen::splitLines(QStringLiteral("a\n")), QStringList{"a"});
    // Lines are split at "\n" alone, so a "\r" before it stays part of the line. Empty lines in
    // the middle are kept.
    QCOMPARE(TextViewerScreen::splitLines(QStringLiteral("a\r\n\nb")), QStringList({"a\r", "", "b"}));
    // Very long lines are cut into pieces. 4500 characters give three of them; the last holds 500,
    // so the first two carry 4000 together.
    const QStringList cut = TextViewerScreen::splitLines(QString(4500, u'x'));
    QCOMPARE(cut.size(), 3);
    QCOMPARE(cut.at(2).size(), 500);

    // Lossy and cut text in plain mode: both notes.
    QByteArray bytes(TextViewerScreen::kReadBytes + 10, 'a');
    // The byte 0xFF cannot occur in valid UTF-8, so the decoder has to fall back to the lossy way.
    // The ten bytes beyond the read limit bring the second note.
    bytes[5] = char(0xFF);
    const QString path = writeFile(*_dir, QStringLiteral("big.txt"), bytes);
    auto *page = static_cast<TextViewerScreen *>(show(new TextViewerScreen({path, QStringLiteral("big.txt"), false},
                                                                           AttachmentKind::text)));
    QTRY_VERIFY(page->decoded().has_value());
    QVERIFY(!page->modeSwitch());
    // The order is part of the check: the note about the encoding comes before the one about the
    // length.
    QCOMPARE(page->footerNotes(),
             QStringList({"Unusual text encoding (utf-8-lossy) — some characters may show as ?",
                          "Only the first 200000 characters are shown"}));
    // Valid UTF-8 cut by the read is not called lossy.
    const QString valid = writeFile(*_dir, QStringLiteral("valid.txt"), QString(400000, QChar(0x4E2D)).toUtf8());
    page = static_cast<TextViewerScreen *>(show(new TextViewerScreen({valid, QStringLiteral("v"), false}, AttachmentKind::text)));
    QTRY_VERIFY(page->decoded().has_value());
    QCOMPARE(page->decoded()->encoding, QStringLiteral("utf-8"));
    QVERIFY(page->decoded()->truncated);

    page = static_cast<TextViewerScreen *>(show(new TextViewerScreen({_dir->filePath("none"), QStringLiteral("n"), false},
                                                                     AttachmentKind::text)));
    // A missing file has the code "unreadable" here, while the image page calls it "gone". The
    // sentence shown to the reader is the same.
    QCOMPARE(page->failure(), QStringLiteral("unreadable"));
    QVERIFY(visibleTexts(page).contains(QStringLiteral("The file is no longer on disk")));
}

void TestViewers::markdownPage()
{
    const QString path = writeFile(*_dir, QStringLiteral("r.md"), "# Title\n\n![logo](http://example.invalid/x.png)\n");
    // Full page: rendered, the switch in the app bar, no footer.
    auto *page = static_cast<TextViewerScreen *>(show(new TextViewerScreen({path, QStringLiteral("r.md"), false},
                                                                           AttachmentKind::markdown)));
    QTRY_VERIFY(page->renderedView());
    // The image is replaced by a placeholder with its alternative text, so rendering the page does
    // not depend on the address in the file.
    QVERIFY(page->html()->contains(QStringLiteral("[图片: logo]")));
    QVERIFY(page->modeSwitch());
    // The switch names the mode it leads to, not the current one, so its text changes with each
    // click.
    QCOMPARE(page->modeSwitch()->text(), QStringLiteral("Plain text"));
    QVERIFY(!page->findChild<ViewerFooter *>());
    page->modeSwitch()->click();
    QVERIFY(page->plainMode());
    QVERIFY(page->sourceView());
    QCOMPARE(page->modeSwitch()->text(), QStringLiteral("Rendered"));
    // Embedded: no title bar, the switch in the footer.
    auto *embedded = static_cast<TextViewerScreen *>(show(new TextViewerScreen({path, QStringLiteral("r.md"), true},
                                                                               AttachmentKind::markdown)));
    QTRY_VERIFY(embedded->renderedView());
    QCOMPARE(embedded->appBar(), nullptr);
    // Without an app bar the switch needs another place. Being inside the footer is what is
    // checked, not just that a switch exists.
    QVERIFY(embedded->findChild<ViewerFooter *>()->isAncestorOf(embedded->modeSwitch()));
    // Too deep: source with the nesting note, no switch.
    const QString deep = writeFile(*_dir, QStringLiteral("deep.md"), QByteArray(201, '>') + " x\n");
    page = static_cast<TextViewerScreen *>(show(new TextViewerScreen({deep, QStringLiteral("d"), false}, AttachmentKind::markdown)));
    QTRY_VERIFY(page->decoded().has_value());
    QVERIFY(page->plainMode());
    QVERIFY(!page->modeSwitch());
    QCOMPARE(page->footerNotes(), QStringList{"Too deeply nested to display formatted — switch to the plain text"});
    // The dispatch: ".md" and "text/markdown" render, ".txt" is plain.
    ViewerPage *byName = buildAttachmentPreview(attachmentOf(QStringLiteral("a.md")), path, QStringLiteral("a"));
    QVERIFY(static_cast<TextViewerScreen *>(byName)->isMarkdown());
    ViewerPage *byType = buildAttachmentPreview(attachmentOf(QStringLiteral("notes"), QStringLiteral("text/markdown")), path,
                                                QStringLiteral("a"));
    QVERIFY(static_cast<TextViewerScreen *>(byType)->isMarkdown());
    ViewerPage *plain = buildAttachmentPreview(attachmentOf(QStringLiteral("a.txt")), path, QStringLiteral("a"));
    QVERIFY(!static_cast<TextViewerScreen *>(plain)->isMarkdown());
    delete byName;
    delete byType;
    delete plain;
}

void TestViewers::csvPage()
{
    QByteArray text = "name,comment\n";
    // 60 times 11 characters make a cell of 660, far too long for its column, next to a short one
    // in the following row.
    text += "a," + QByteArray("long words ").repeated(60) + "\n";
    text += "b,short\n";
    const QString path = writeFile(*_dir, QStringLiteral("t.csv"), text);
    auto *page = static_cast<CsvViewerScreen *>(show(new CsvViewerScreen({path, QStringLiteral("t.csv"), false}), true));
    QTRY_VERIFY(page->table());
    // The file has three lines, but the first one becomes the column headers, which leaves two
    // rows of data.
    QCOMPARE(page->table()->model()->rowCount(), 2);
    QCOMPARE(page->table()->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("comment"));
    QCOMPARE(page->footerNotes(), QStringList{"分隔符：,"});
    const QModelIndex longCell = page->table()->model()->index(0, 1);
    const QModelIndex shortCell = page->table()->model()->index(1, 1);
    QVERIFY(page->isTappable(longCell));
    QVERIFY(!page->isTappable(shortCell));
    // openCell() reports whether it opened anything. A cell that is not tappable is refused, so a
    // dialog is not opened for text that can already be read in the table.
    QVERIFY(!page->openCell(shortCell));
    QVERIFY(page->openCell(longCell));
    QTRY_VERIFY(page->findChild<QDialog *>(QStringLiteral("csv-cell-dialog")));
    // The cell width follows the given width between two bounds: 100 gives the minimum of 140, 500
    // gives 200 and 1000 gives the maximum of 240.
    QCOMPARE(CsvViewerScreen::cellWidthFor(100), 140);
    QCOMPARE(CsvViewerScreen::cellWidthFor(500), 200);
    QCOMPARE(CsvViewerScreen::cellWidthFor(1000), 240);

    // Limits of the file and an empty one.
    const QString exact = writeFile(*_dir, QStringLiteral("exact.csv"), QByteArray(kMaxPreviewBytes, 'a'));
    // A file of exactly the size limit is opened, but its text is still cut at the character
    // limit. The size limit and the character limit are independent of each other.
    page = static_cast<CsvViewerScreen *>(show(new CsvViewerScreen({exact, QStringLiteral("e"), true})));
    QTRY_VERIFY(page->document().has_value());
    QCOMPARE(page->footerNotes().last(), QStringLiteral("Only the first 200000 characters are shown"));
    const QString over = writeFile(*_dir, QStringLiteral("over.csv"), QByteArray(kMaxPreviewBytes + 1, 'a'));
    page = static_cast<CsvViewerScreen *>(show(new CsvViewerScreen({over, QStringLiteral("o"), true})));
    QCOMPARE(page->failure(), ViewerFailure::tooLarge);
    // The file is not zero bytes long, but it holds nothing except line breaks, and the page
    // treats that as empty.
    const QString empty = writeFile(*_dir, QStringLiteral("empty.csv"), "\r\n\n");
    page = static_cast<CsvViewerScreen *>(show(new CsvViewerScreen({empty, QStringLiteral("e"), true})));
    QVERIFY(visibleTexts(page).contains(QStringLiteral("(empty file)")));
}

void TestViewers::pdfPage()
{
    const QString path = writeFile(*_dir, QStringLiteral("a.pdf"), pdfBytes(3));
    auto *page = static_cast<PdfViewerScreen *>(show(new PdfViewerScreen({path, QStringLiteral("a.pdf"), false})));
    QVERIFY2(page->errorText().isEmpty(), qPrintable(page->errorText()));
    QCOMPARE(page->pageCount(), 3);
    QCOMPARE(page->appBar()->strip(), QStringLiteral("3 页"));
    QVERIFY(page->pagesView());
    // The page is white paper over the viewer's background, also where nothing is printed.
    {
        const QImage shot = page->pagesView()->grab().toImage();
        // pdfBytes() writes near the top left, so the centre of the first page is blank paper and
        // must be white, not the colour of the background.
        const QPoint middle(shot.width() / 2, shot.height() / 2);
        QCOMPARE(QColor(shot.pixel(middle)), QColor(Qt::white));
        // One of the two top corners is enough to show that the background differs from the paper.
        QVERIFY(QColor(shot.pixel(1, 1)) != QColor(Qt::white) || QColor(shot.pixel(shot.width() - 2, 1)) != QColor(Qt::white));
    }
    // page() counts from 0, so Right goes from 0 to 1 and End to 2, the last of three. Another
    // Right must stay at 2 and neither wrap around nor run past the end.
    QTest::keyClick(page->pagesView(), Qt::Key_Right);
    QCOMPARE(page->pagesView()->page(), 1);
    QTest::keyClick(page->pagesView(), Qt::Key_End);
    QCOMPARE(page->pagesView()->page(), 2);
    QTest::keyClick(page->pagesView(), Qt::Key_Right);
    QCOMPARE(page->pagesView()->page(), 2);
    auto *embedded = static_cast<PdfViewerScreen *>(show(new PdfViewerScreen({path, QStringLiteral("a.pdf"), true})));
    QCOMPARE(embedded->footerText(), QStringLiteral("3 页"));

    // Not a PDF, too large, or with no pages: no count strip.
    const QString junk = writeFile(*_dir, QStringLiteral("junk.pdf"), "not a pdf at all");
    page = static_cast<PdfViewerScreen *>(show(new PdfViewerScreen({junk, QStringLiteral("j"), false})));
    QVERIFY(!page->errorText().isEmpty());
    QVERIFY(visibleTexts(page).contains(QStringLiteral("PDF 打不开")));
    QCOMPARE(page->appBar()->strip(), QString());
    // Written by hand because the PDF writer cannot leave out the first page. The file has a page
    // tree with a count of 0, and the embedded page must not claim a number of pages for it.
    const QString empty = writeFile(*_dir, QStringLiteral("empty.pdf"),
                                    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                    "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    embedded = static_cast<PdfViewerScreen *>(show(new PdfViewerScreen({empty, QStringLiteral("e"), true})));
    QCOMPARE(embedded->pageCount(), 0);
    QCOMPARE(embedded->footerText(), QString());
    // A valid one-page PDF with blanks behind it, so its size is what gets it refused and not its
    // content.
    const QString over = writeFile(*_dir, QStringLiteral("over.pdf"), pdfBytes(1) + QByteArray(kMaxPreviewBytes, ' '));
    page = static_cast<PdfViewerScreen *>(show(new PdfViewerScreen({over, QStringLiteral("o"), false})));
    QCOMPARE(page->errorText(), ViewerFailure::tooLarge);
}

// `shown` lists texts that must be visible, and `html` says whether the page must have an HTML
// body. The first row also checks the replacement for a missing subject.
void TestViewers::emlPage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("html");
    QTest::newRow("no subject, plain")
        << emlBytes("From: a@x.test\r\nTo: Bo <bo@x.test>\r\n", "hello there\r\n")
        << QStringList{"(no subject)", "hello there"} << false;
    // When both parts exist, the HTML one is used. Its words are not listed in `shown`, because
    // visibleTexts() reads labels and item views and not the HTML body.
    QTest::newRow("html and plain")
        << emlBytes("From: a@x.test\r\nSubject: Both\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/alternative; boundary=b\r\n",
                    "--b\r\nContent-Type: text/plain\r\n\r\nplain part\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                    "<p>html part</p>\r\n--b--\r\n")
        << QStringList{"Both"} << true;
    // The HTML part consists of blanks, so it counts as missing and the plain part is shown in its
    // place.
    QTest::newRow("blank html, plain")
        << emlBytes("From: a@x.test\r\nSubject: Blank\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/alternative; boundary=b\r\n",
                    "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                    "   \r\n--b--\r\n")
        << QStringList{"Blank", "the text"} << false;
    // The attachment has neither a file name nor a readable type, so the list gives it the name
    // "Unknown".
    QTest::newRow("unnamed attachment")
        << emlBytes("From: a@x.test\r\nSubject: Att\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=b\r\n",
                    "--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n--b\r\n"
                    "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nxyz\r\n--b--\r\n")
        << QStringList{"Att", "see file", "Unknown"} << false;
}

void TestViewers::emlPage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, shown);
    QFETCH(bool, html);
    const QString path = writeFile(*_dir, QStringLiteral("m.eml"), bytes);
    auto *page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({path, QStringLiteral("m.eml"), false})));
    QVERIFY(page->message().has_value());
    QCOMPARE(page->htmlBody() != nullptr, html);
    QVERIFY(page->sourceButton());
    QStringList texts;
    // A plain body can keep its final line break, so the texts are trimmed before they are
    // compared as whole strings.
    for (const QString &text : visibleTexts(page))
        texts << text.trimmed();
    for (const QString &text : shown)
        QVERIFY2(texts.contains(text), qPrintable(text + QStringLiteral(" in ") + texts.join(u'|')));
    // None of the mails has a Cc header, so the label for it must not appear with nothing beside
    // it.
    QVERIFY(!texts.contains(QStringLiteral("Cc")));
}

void TestViewers::emlNestedTablesAreBounded()
{
    // An attached mail's body goes through the mail view's bounds: twenty nested tables (which
    // held the page for seconds per level past a dozen) are laid out no deeper than the bound,
    // with their text.
    QByteArray html;
    for (int i = 0; i < 20; ++i)
        html += "<table><tr><td>";
    html += "deepest";
    for (int i = 0; i < 20; ++i)
        html += "</td></tr></table>";
    const QString path = writeFile(*_dir, QStringLiteral("nested.eml"),
                                   emlBytes("From: a@x.test\r\nSubject: Nested\r\nMIME-Version: 1.0\r\n"
                                            "Content-Type: text/html; charset=utf-8\r\n",
                                            html + "\r\n"));
    auto *page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({path, QStringLiteral("nested.eml"), false})));
    QVERIFY(page->htmlBody());
    // The body is finished after the page has started, so the test waits for isComplete() with a
    // generous limit before it looks at the text and the tables.
    QTRY_VERIFY_WITH_TIMEOUT(page->htmlBody()->isComplete(), 20000);
    QVERIFY(page->htmlBody()->toPlainText().contains(QStringLiteral("deepest")));
    // Returns the greatest number of tables inside each other below `frame`. Other frames pass on
    // the depth of their children without adding to it: a table in a table gives 2, a table in a
    // plain frame 1. The lambda calls itself through the reference it captures.
    const std::function<int(const QTextFrame *)> depthOf = [&](const QTextFrame *frame) {
        int deepest = 0;
        for (const QTextFrame *child : frame->childFrames())
            deepest = std::max(deepest, depthOf(child) + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
        return deepest;
    };
    const int depth = depthOf(page->htmlBody()->document()->rootFrame());
    // The lower bound matters too: a body whose tables had all been dropped would pass the upper
    // one.
    QVERIFY2(depth >= 1 && depth <= MailLayoutBounds::kMaxLayoutTableDepth, qPrintable(QString::number(depth)));
}

void TestViewers::emlManyAttachmentsListAtOnce()
{
    // Ten thousand parts are listed at once as painted rows (no widget per row); the page
    // scrolls to the last one, and a click on a row opens nothing, as before: the attachments
    // of an attached mail are listed, not opened.
    constexpr int parts = 10000;
    QByteArray body = "--b\r\nContent-Type: text/plain\r\n\r\nsee the files\r\n";
    for (int i = 0; i < parts; ++i) {
        // The parts are named f0.bin to f9999.bin and contain three bytes, except the last, which
        // is empty so that the size text for a part without content can be checked.
        body += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f"
                + QByteArray::number(i) + ".bin\"\r\n\r\n" + (i == parts - 1 ? QByteArray() : QByteArray("xyz")) + "\r\n";
    }
    body += "--b--\r\n";
    const QString path = writeFile(
        *_dir, QStringLiteral("many.eml"),
        emlBytes("From: a@x.test\r\nSubject: Many\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n", body));
    auto *page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({path, QStringLiteral("many.eml"), false})));
    QVERIFY(page->message().has_value());
    QCOMPARE(page->message()->attachments.size(), parts);
    auto *list = page->findChild<EmlAttachmentList *>(QStringLiteral("eml-attachments"));
    QVERIFY(list);
    QCOMPARE(list->model()->rowCount(), parts);
    // With ten thousand parts, a widget for each row would put the count far above this limit.
    QVERIFY(page->findChildren<QWidget *>().size() < 200);
    const QModelIndex first = list->model()->index(0, 0);
    const QModelIndex last = list->model()->index(parts - 1, 0);
    QCOMPARE(first.data().toString(), QStringLiteral("f0.bin"));
    QCOMPARE(first.data(EmlAttachmentListModel::SizeTextRole).toString(), QStringLiteral("3 B"));
    QCOMPARE(last.data().toString(), QStringLiteral("f9999.bin"));
    QVERIFY(last.data(EmlAttachmentListModel::SizeTextRole).toString().isEmpty());
    // The list is as high as all its rows together, so it has nothing to scroll by itself and the
    // page around it does the scrolling.
    QCOMPARE(list->height(), parts * EmlAttachmentList::rowHeight());

    // The page scrolls, not the list: the end of the page shows the last row.
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("eml-message"));
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    // The range of the scroll bar exists once the layout knows the height of the content; before
    // that, the End key would have nowhere to go.
    QTRY_VERIFY(bar->maximum() > 0);
    QTest::keyClick(bar, Qt::Key_End);
    QCOMPARE(bar->value(), bar->maximum());
    const QRect lastRow = list->visualRect(last);
    // Translates the centre of the last row from the list into the visible part of the page. If
    // the page had stopped too early, the point would lie below the visible area.
    const QPoint lastInViewport = list->viewport()->mapTo(scroll->viewport(), lastRow.center());
    QVERIFY2(scroll->viewport()->rect().contains(lastInViewport), qPrintable(QString::number(lastInViewport.y())));
    // The way back: the list must find the last row at that very point, so painting and hit
    // testing agree at the far end too.
    QCOMPARE(list->indexAt(list->viewport()->mapFrom(scroll->viewport(), lastInViewport)), last);
    // A wheel turn over the list moves the page.
    QTest::keyClick(bar, Qt::Key_Home);
    QCOMPARE(bar->value(), 0);
    const QPoint over = list->viewport()->rect().topLeft() + QPoint(20, 5);
    // -120 is one notch of a wheel turned towards the user. The event goes to the list's viewport,
    // where the pointer would be, and the page must move although the list received it.
    QWheelEvent wheel(QPointF(over), QPointF(list->viewport()->mapToGlobal(over)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    QVERIFY(bar->value() > 0);

    // A click on the last row opens nothing and leaves the page as it was.
    QTest::keyClick(bar, Qt::Key_End);
    // Counted before the clicks, so that a page opened by one of them shows up as a difference.
    const int pagesBefore = _host->findChildren<ViewerPage *>().size();
    // `lastRow` was taken before the page scrolled, but it is in the list's own coordinates, and
    // the list itself has not scrolled.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, lastRow.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, lastRow.center());
    // Lets anything the clicks may have queued run before the pages are counted again.
    QCoreApplication::processEvents();
    QCOMPARE(_host->findChildren<ViewerPage *>().size(), pagesBefore);
    QVERIFY(page->isVisible());
    QCOMPARE(bar->value(), bar->maximum());
}

// The page keeps apart a file that is not a mail, which still offers its source, and one that is
// missing or too large, which has its own sentence.
void TestViewers::emlUnreadableOffersSource()
{
    const QString path = writeFile(*_dir, QStringLiteral("plain.eml"), "just some words\nno headers here\n");
    auto *page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({path, QStringLiteral("plain.eml"), true})));
    QVERIFY(page->isUnparsed());
    QVERIFY(visibleTexts(page).contains(QStringLiteral("This message cannot be read — try the raw content")));
    page->sourceButton()->click();
    TextViewerScreen *source = nullptr;
    // The source opens as a page of its own in the host, so it is searched for there and not
    // inside the mail page.
    QTRY_VERIFY((source = _host->findChild<TextViewerScreen *>()));
    QTRY_VERIFY(source->decoded().has_value());
    QCOMPARE(source->sourceView()->toPlainText(), QStringLiteral("just some words\nno headers here"));
    // Exactly 20 MiB is read; one byte more shows the "tooLarge" view, not "gone".
    const QString exact = writeFile(*_dir, QStringLiteral("exact.eml"),
                                    emlBytes("Subject: Big\r\n", QByteArray(kMaxPreviewBytes - 16, 'a')));
    page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({exact, QStringLiteral("e"), true})));
    QVERIFY(page->message().has_value());
    // Its body of 20 MiB shows as far as the text page would, with the note.
    QCOMPARE(plainTextOf(page->findChild<QLabel *>(QStringLiteral("eml-text"))).size(), kMaxTextUnits);
    QVERIFY(visibleTexts(page).contains(QStringLiteral("Only the first 200000 characters are shown")));
    const QString over = writeFile(*_dir, QStringLiteral("big.eml"), QByteArray(kMaxPreviewBytes + 1, 'a'));
    page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({over, QStringLiteral("b"), true})));
    // isMissing() is also true for a file that is too large, so the sentence checked next is what
    // tells the two cases apart.
    QVERIFY(page->isMissing());
    QVERIFY(visibleTexts(page).contains(
        QStringLiteral("This format can't be previewed in-app; download it and open it with another app")));
    page = static_cast<EmlViewerScreen *>(show(new EmlViewerScreen({_dir->filePath("none.eml"), QStringLiteral("n"), true})));
    QVERIFY(visibleTexts(page).contains(QStringLiteral("The file is no longer on disk")));
}

void TestViewers::audioPage()
{
    // 0 stands for "not known yet" and gives dashes. Hours appear when they are needed: 750 s is
    // 12:30, while 3725 s is 1:02:05, with the minutes filled up to two digits.
    QCOMPARE(playbackTimeText(0), QStringLiteral("--:--"));
    QCOMPARE(playbackTimeText(7000), QStringLiteral("0:07"));
    QCOMPARE(playbackTimeText(750000), QStringLiteral("12:30"));
    QCOMPARE(playbackTimeText(3725000), QStringLiteral("1:02:05"));

    const QString path = writeFile(*_dir, QStringLiteral("a.mp3"), QByteArray(kMaxPreviewBytes, 'a'));
    FakePlayback *fake = nullptr;
    // The factory keeps a plain pointer to the player and gives the ownership to the page. `fake`
    // can be used as long as the page lives.
    auto *page = static_cast<AudioViewerScreen *>(show(new AudioViewerScreen(
        {path, QStringLiteral("a.mp3"), false}, [&fake] {
            auto playback = std::make_unique<FakePlayback>();
            fake = playback.get();
            return playback;
        })));
    QTRY_COMPARE(page->state(), PlaybackState::paused);
    // No duration yet: both times unknown, no dragging.
    QCOMPARE(page->elapsedText(), QStringLiteral("--:--"));
    QCOMPARE(page->durationText(), QStringLiteral("--:--"));
    QVERIFY(!page->positionSlider()->slider()->isEnabled());
    // 65 s is "1:05". A known duration enables the slider, while the elapsed time stays unknown
    // because the position is still 0.
    emit fake->durationChanged(65000);
    QCOMPARE(page->durationText(), QStringLiteral("1:05"));
    QCOMPARE(page->elapsedText(), QStringLiteral("--:--"));
    QVERIFY(page->positionSlider()->slider()->isEnabled());
    page->toggle();
    // The page learns about playing from the player's signal, so the test has to send it; the
    // fake's play() does nothing but record the call.
    emit fake->stateChanged(PlaybackState::playing);
    QCOMPARE(page->playButton()->toolTip(), QStringLiteral("Pause"));
    emit fake->completed();
    QCOMPARE(page->state(), PlaybackState::completed);
    // Drops the calls made so far, so that the comparison below sees just what this one click
    // causes.
    fake->calls.clear();
    page->toggle();
    // After the end, the button starts the file again from the beginning. The jump back must come
    // before play, or the player would resume at the end.
    QCOMPARE(fake->calls, QStringList({"seek 0", "play"}));
    // The chips; a refused rate keeps its chip.
    QStringList labels;
    for (double rate : AudioViewerScreen::kRates)
        labels << page->rateChip(rate)->text();
    QCOMPARE(labels, QStringList({"0.5x", "1.0x", "1.5x", "2.0x"}));
    QVERIFY(page->rateChip(1.0)->isChecked());
    // The fake now throws from setRate(). The page must catch this: the new rate stays selected,
    // the old chip is released and playback does not turn into a failure.
    fake->refuseRate = true;
    page->rateChip(1.5)->click();
    QCOMPARE(page->rate(), 1.5);
    QVERIFY(page->rateChip(1.5)->isChecked());
    QVERIFY(!page->rateChip(1.0)->isChecked());
    QVERIFY(page->failure().isEmpty());
    // Deleted here and not with the host, because the page's factory refers to the local `fake`,
    // which ends with this function.
    delete page;
}

void TestViewers::audioFailures_data()
{
    // A size of -1 means that no file is written. The last row has a small, existing file, so the
    // failure has to come from the player.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("failLoad");
    QTest::addColumn<QString>("text");
    QTest::newRow("one byte over") << qint64(kMaxPreviewBytes + 1) << false
                                   << "This format can't be previewed in-app; download it and open it with another app";
    QTest::newRow("missing") << qint64(-1) << false << "The file is no longer on disk";
    QTest::newRow("load fails") << qint64(10) << true << "Couldn't play this file on this system";
}

void TestViewers::audioFailures()
{
    QFETCH(qint64, size);
    QFETCH(bool, failLoad);
    QFETCH(QString, text);
    const QString path = size < 0 ? _dir->filePath(QStringLiteral("none.mp3"))
                                  : writeFile(*_dir, QStringLiteral("a.mp3"), QByteArray(size, 'a'));
    // `failLoad` is captured by value, so the factory does not depend on a local of this function
    // when the page calls it.
    auto *page = static_cast<AudioViewerScreen *>(show(new AudioViewerScreen({path, QStringLiteral("a"), true}, [failLoad] {
        auto playback = std::make_unique<FakePlayback>();
        playback->failLoad = failLoad;
        return playback;
    })));
    QTRY_VERIFY(!page->failure().isEmpty());
    QVERIFY2(visibleTexts(page).contains(text), qPrintable(visibleTexts(page).join(u'|')));
}

// The Qt Multimedia adapter on random bytes: an error, no backend or the 15 s limit all end in
// "failed", never in a page that waits for ever.
void TestViewers::realPlayerFailsCleanly()
{
    QByteArray noise(64 * 1024, 0);
    // Fills the file by a formula, so that the noise is the same in each run. It starts with 13,
    // 151, 38 and stays below 251.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    const QString path = writeFile(*_dir, QStringLiteral("noise.mp3"), noise);
    FakeClock *clock = _clock.get();
    auto *page = static_cast<AudioViewerScreen *>(show(new AudioViewerScreen(
        {path, QStringLiteral("noise.mp3"), true}, [clock] { return std::make_unique<QtMultimediaPlayback>(*clock); })));
    // Jumps over the load limit at once, after the page has started loading. A player that reports
    // nothing at all is ended this way too, without a real wait of fifteen seconds.
    clock->advance(kPlayerLoadTimeoutMs);
    QTRY_COMPARE(page->failure(), ViewerFailure::failed);
    QVERIFY(visibleTexts(page).contains(QStringLiteral("Couldn't play this file on this system")));
}

void TestViewers::videoControls()
{
    const QString path = writeFile(*_dir, QStringLiteral("v.mp4"), "video");
    FakeVideo *fake = nullptr;
    auto *page = static_cast<VideoViewerScreen *>(show(new VideoViewerScreen(
        {path, QStringLiteral("v.mp4"), false}, *_clock, [&fake](const QString &) {
            auto controller = std::make_unique<FakeVideo>();
            fake = controller.get();
            return controller;
        })));
    QTRY_VERIFY(page->isReady());
    // Set straight in the fake, without a signal, so the page reads it with the next value it asks
    // for.
    fake->current.durationMs = 60000;
    // Paused: the hide timer fires but hides nothing.
    QVERIFY(page->controlsVisible());
    _clock->advance(VideoViewerScreen::kHideAfterMs);
    QVERIFY(page->controlsVisible());
    // Playing: two taps hide and show; they hide 3 s after the second.
    page->togglePlay();
    _clock->advance(1000);
    page->toggleControls();
    QVERIFY(!page->controlsVisible());
    page->toggleControls();
    QVERIFY(page->controlsVisible());
    // One millisecond before the limit, counted from the second tap. A hide still pending from the
    // start of playback would have come due within this step, 1000 ms earlier, so staying visible
    // shows that the tap began a new period.
    _clock->advance(VideoViewerScreen::kHideAfterMs - 1);
    QVERIFY(page->controlsVisible());
    _clock->advance(1);
    QVERIFY(!page->controlsVisible());
    // Pausing cancels a pending hide.
    page->toggleControls();
    // The tap before this showed the controls and began a new period; pausing has to end it. Twice
    // the time then passes without the controls going away.
    page->togglePlay();
    _clock->advance(VideoViewerScreen::kHideAfterMs * 2);
    QVERIFY(page->controlsVisible());

    // Failures: too large, and a player that cannot open the file.
    const QString over = writeFile(*_dir, QStringLiteral("big.mp4"), QByteArray(kMaxPreviewBytes + 1, 'a'));
    page = static_cast<VideoViewerScreen *>(show(new VideoViewerScreen({over, QStringLiteral("b"), true}, *_clock,
                                                                      [](const QString &) { return std::make_unique<FakeVideo>(); })));
    QCOMPARE(page->failure(), ViewerFailure::tooLarge);
    page = static_cast<VideoViewerScreen *>(show(new VideoViewerScreen({path, QStringLiteral("v"), true}, *_clock,
                                                                      [](const QString &) {
                                                                          // The file is the small one from above, so the size
                                                                          // check passes and the error thrown by initialize()
                                                                          // is what brings up the failure view.
                                                                          auto c = std::make_unique<FakeVideo>();
                                                                          c->failInit = true;
                                                                          return c;
                                                                      })));
    QTRY_COMPARE(page->failure(), ViewerFailure::failed);
    QVERIFY(visibleTexts(page).contains(QStringLiteral("Couldn't play this video")));
}

// The moc include below belongs to this file because ScriptedDownload and TestViewers declare
// Q_OBJECT in a .cpp. It has to come after both classes, since the generated code needs their full
// definitions.
LETTRA_TEST_MAIN(tst_viewers, TestViewers)
#include "tst_viewers.moc"
