// The Word, Excel and PowerPoint viewer pages offscreen: reading and failure views, the block
// list, the sheet bar, grid and cell preview, the slide cards and the footer notes.
#include "features/attachment/ui/attachment_preview_dispatch.h"
#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/doc_block_painter.h"
#include "features/attachment/viewers/ui/doc_blocks_view.h"
#include "features/attachment/viewers/ui/docx_viewer_screen.h"
#include "features/attachment/viewers/ui/office_views.h"
#include "features/attachment/viewers/ui/pptx_viewer_screen.h"
#include "features/attachment/viewers/ui/xlsx_viewer_screen.h"
#include "extension/ui/kit/kit_theme.h"
#include "l10n/ui/localizations_of.h"
#include "office/office_fixtures.h"
#include "platform/async/work_pool.h"
#include "support/lettra_test_main.h"
#include "viewers/viewer_page_host.h"
#include "support/zip_writer.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QTableView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace OfficeFixtures;

namespace {

// The QFile is a local, so it closes and flushes on return; a page opened with the returned path
// sees the full bytes. An existing file of the same name is truncated. The name is resolved inside
// the temporary directory, which must outlive every use of the path.
QString writeOfficeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Builds one paragraph with a single run. The properties are pasted in as raw XML and the element
// is left out when they are empty. The text is not escaped, so callers must not pass characters
// such as & or <.
QByteArray wp(const QByteArray &text, const QByteArray &pPr = {})
{
    return "<w:p>" + (pPr.isEmpty() ? QByteArray() : "<w:pPr>" + pPr + "</w:pPr>") + "<w:r><w:t>" + text
           + "</w:t></w:r></w:p>";
}

QByteArray ap(const QByteArray &text)
{
    return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
}

} // namespace

// Each test writes a small generated package to a fresh temporary directory, opens a page on it,
// and checks the widgets the page built. Most go through show() and read the results straight
// afterwards, so they rely on it returning only once loading has ended. The two tests about
// closing early parent and show the page by hand instead, because they need it still unloaded.
class TestOfficeViewers : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _host = std::make_unique<QWidget>();
        _host->resize(800, 600);
    }
    void cleanup()
    {
        // Order matters: the host goes first and takes with it any page still parented to it.
        // Objects released through deleteLater() are then destroyed by an explicit flush, since no
        // event loop is sure to run here. The directory goes last, so files outlive the pages that
        // read them.
        _host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _dir.reset();
    }

    void dispatchBuildsTheOfficePages()
    {
        const QString path = writeOfficeFile(*_dir, "a.docx", docx(wp("x")));
        // The requested kind alone picks the page class: the same Word file is passed for all
        // three kinds. The pages get no parent here, so the unique_ptr owns them.
        std::unique_ptr<ViewerPage> word(buildAttachmentPreviewOfKind(AttachmentKind::docx, path, "a.docx"));
        QVERIFY(qobject_cast<DocxViewerScreen *>(word.get()));
        QCOMPARE(word->appBar()->title(), QString("a.docx"));
        // The extra true argument yields a page without its own app bar, whereas the Word page
        // above has one titled with the file name.
        std::unique_ptr<ViewerPage> sheet(buildAttachmentPreviewOfKind(AttachmentKind::xlsx, path, "b.xlsx", true));
        QVERIFY(qobject_cast<XlsxViewerScreen *>(sheet.get()));
        QVERIFY(!sheet->appBar());
        std::unique_ptr<ViewerPage> deck(buildAttachmentPreviewOfKind(AttachmentKind::pptx, path, "c.pptx"));
        QVERIFY(qobject_cast<PptxViewerScreen *>(deck.get()));
    }

    // Every failure ends in its fixed message, whichever page reads the file.
    void failures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // The empty name is a marker: failures() then uses a path it never writes, which gives
        // "gone". The next row does write a file, of zero bytes, and so gives "notAPackage".
        QTest::newRow("removed file") << "" << QByteArray() << "gone" << "The file is no longer on disk";
        QTest::newRow("empty file") << "e.docx" << QByteArray() << "notAPackage"
                                    << "This file isn't a Word/Excel/PowerPoint document";
        // The package carries the main part of all three formats, each cut off before its closing
        // tags, so every page finds its own part and fails on the XML rather than on a missing
        // part.
        QTest::newRow("damaged XML") << "d.docx"
                                     << ZipWriter()
                                            .add("word/document.xml", "<w:document><w:body>")
                                            .add("xl/workbook.xml", "<workbook>")
                                            .add("ppt/presentation.xml", "<p:presentation")
                                            .finish()
                                     << "malformed" << "This document is damaged and can't be read";
        // The part unpacks to 13 * 1024 * 1024 = 13,631,488 bytes. It is a Word part, so only the
        // Word page is expected to report "tooLarge" for this row.
        auto bomb = ZipWriter::zeros("word/document.xml", 13 * 1024 * 1024);
        QTest::newRow("bomb over the part size") << "b.docx" << ZipWriter().add(bomb).finish() << "tooLarge"
                                    << "This format can't be previewed in-app; download it and open it with another app";
    }
    void failures()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const QString path = file.isEmpty() ? _dir->filePath("removed.docx") : writeOfficeFile(*_dir, file, bytes);
        // The casts give the list a single element type, which the range-for needs to deduce it.
        for (ViewerPage *page : {static_cast<ViewerPage *>(new DocxViewerScreen({path, file})),
                                 static_cast<ViewerPage *>(new XlsxViewerScreen({path, file})),
                                 static_cast<ViewerPage *>(new PptxViewerScreen({path, file}))}) {
            show(page);
            auto *error = page->findChild<OfficeErrorView *>();
            QVERIFY(error);
            // For the oversized part the Excel and PowerPoint pages must still show an error view,
            // but which error is left open. All other rows must give the same kind and text on
            // every page.
            if (kind != "tooLarge" || qobject_cast<DocxViewerScreen *>(page)) {
                QCOMPARE(error->kind(), kind);
                QCOMPARE(error->text(), text);
                QCOMPARE(qobject_cast<OfficePage *>(page)->error(), kind);
            }
            delete page;
        }
    }

    void oversizedFileIsNotRead()
    {
        const QString path = _dir->filePath("big.docx");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Resizing gives the file a length of 25,000,000 bytes without writing any content. It is
        // no package either, so getting "tooLarge" instead of "notAPackage" shows that the size is
        // judged before the contents.
        QVERIFY(f.resize(25 * 1000 * 1000));
        f.close();
        auto *page = new DocxViewerScreen({path, "big.docx"});
        show(page);
        QCOMPARE(page->error(), QString("tooLarge"));
        QVERIFY(page->findChild<OfficeErrorView *>());
    }

    void wordPage()
    {
        const QString path = writeOfficeFile(*_dir, "w.docx",
                                       docx(wp("Title", "<w:pStyle w:val=\"Heading1\"/>") + wp("body")
                                            + wp("item", "<w:numPr><w:ilvl w:val=\"2\"/></w:numPr>")));
        auto *page = new DocxViewerScreen({path, "w.docx"});
        show(page);
        QVERIFY(page->error().isEmpty());
        QCOMPARE(page->blocks()->size(), 3);
        QListView *list = page->blocksView()->list();
        QCOMPARE(list->model()->rowCount(), 3);
        // The list lays out its rows after the model is set, so the test polls until the last row
        // has a real height.
        QTRY_VERIFY(list->visualRect(list->model()->index(2, 0)).height() > 0);
        QCOMPARE(page->findChild<OfficeFooter *>()->notes(),
                 QStringList{"Images and layout aren't shown in this preview"});
        // A bullet of level 2 starts its text after 48 of indent and the bullet's column.
        const DocParagraph &item = std::get<DocParagraphBlock>(page->blocks()->at(2)).paragraph;
        QCOMPARE(OfficeView::paragraphLeftInset(item), 48);
        // Of a width of 500, the indent takes 48 and the bullet's column 16, leaving 436 for the
        // text.
        QCOMPARE(DocBlockPainter::textWidth(item, 500), 500 - 48 - 16);
    }

    void onlySectionPropertiesShowsAnEmptyList()
    {
        // A body without paragraphs is a valid document, not a failure: the page still builds its
        // list, with zero rows, and its footer.
        const QString path = writeOfficeFile(*_dir, "s.docx", docx("<w:sectPr/>"));
        auto *page = new DocxViewerScreen({path, "s.docx"}, nullptr);
        show(page);
        QCOMPARE(page->blocksView()->list()->model()->rowCount(), 0);
        QVERIFY(page->findChild<OfficeFooter *>());
    }

    void shrinkWrappedBlocksTakeTheirHeight()
    {
        QList<DocBlock> blocks;
        DocParagraph p;
        p.runs = {DocRun{"one"}};
        blocks << DocParagraphBlock{p};
        DocTable t;
        // The rows are deliberately uneven, two cells against one, so measuring and painting must
        // both cope with a row shorter than the others.
        t.rows = {DocTableRow{{DocCell{{p}, 2}, DocCell{{p}, 1}}}, DocTableRow{{DocCell{{p}, 1}}}};
        blocks << DocTableBlock{t} << DocPlaceholderBlock{"[图片]"};
        DocBlocksView view(blocks, true, QMargins(16, 12, 16, 12));
        const int h = view.heightForWidth(400);
        const DocBlockPainter painter(KitTheme::theme());
        // The vertical margins, 12 + 12, make the starting 24. The horizontal ones take 16 + 16 =
        // 32 from the width, so each block is measured at 368. The exact match also means that the
        // view adds no gap of its own between blocks.
        int expected = 24;
        for (const DocBlock &b : blocks)
            expected += painter.height(b, 400 - 32);
        QCOMPARE(h, expected);
        // Each of the table's two rows holds at least one such paragraph, so the table must be
        // taller than two of them; the strict comparison demands some extra for the cells
        // themselves.
        QVERIFY(painter.height(blocks[1], 368) > 2 * painter.height(blocks[0], 368));
        view.resize(400, h);
        QImage image(view.size(), QImage::Format_ARGB32);
        view.render(&image); // paints every kind without trouble
    }

    void sheetBarAndGrid()
    {
        const QString one = writeOfficeFile(*_dir, "one.xlsx", xlsx({{"Only", "<row><c><v>1</v></c></row>"}}));
        auto *single = new XlsxViewerScreen({one, "one.xlsx"});
        show(single);
        // A workbook with one sheet has nothing to switch between, so neither chips nor the bar
        // widget may exist.
        QVERIFY(single->sheetChips().isEmpty());
        QVERIFY(!single->findChild<QWidget *>("xlsx-sheet-bar"));
        delete single;

        // The phrase is 48 characters with its trailing space, so the cell holds 144, too many for
        // two lines of a 120 pixel column. The preview is later compared with the whole string, so
        // that last space must survive reading.
        const QByteArray longText = QByteArray("A long cell text that needs more than two lines ").repeated(3);
        const QString two = writeOfficeFile(
            *_dir, "two.xlsx",
            xlsx({{"First", "<row><c t=\"inlineStr\"><is><t>" + longText + "</t></is></c><c><v>2.5</v></c></row>"},
                  {"Second", QByteArray()}}));
        auto *page = new XlsxViewerScreen({two, "two.xlsx"});
        show(page);
        QCOMPARE(page->sheetChips().size(), 2);
        QVERIFY(page->sheetChips()[0]->isChecked());
        QTableView *grid = page->grid();
        QVERIFY(grid);
        QCOMPARE(grid->model()->columnCount(), 2);
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QString("B"));
        QCOMPARE(grid->columnWidth(0), 120);
        QCOMPARE(grid->rowHeight(0), 46);
        // Masking compares just the right-align bit, so the cell may carry vertical flags as well.
        // The plain value 2.5 is a number and is therefore expected on the right.
        QCOMPARE(grid->model()->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
        // The one-line cell does nothing; the long one opens "Preview".
        QVERIFY(!page->openCell(grid->model()->index(0, 1)));
        QVERIFY(page->openCell(grid->model()->index(0, 0)));
        QDialog *dialog = nullptr;
        // The dialog may appear only after openCell() has returned, hence the polling. The inner
        // parentheses make the assignment the tested condition, so the pointer is kept for the
        // checks below.
        QTRY_VERIFY((dialog = page->findChild<QDialog *>()));
        QCOMPARE(dialog->windowTitle(), QString("Preview"));
        QCOMPARE(dialog->findChild<QPlainTextEdit *>()->toPlainText(), QString::fromUtf8(longText));
        dialog->close();

        page->sheetChips()[1]->click();
        QTRY_COMPARE(page->sheetIndex(), 1);
        QVERIFY(page->sheetChips()[1]->isChecked());
        auto *empty = page->findChild<QLabel *>("xlsx-empty-sheet");
        QVERIFY(empty);
        QCOMPARE(empty->text(), QString("(empty sheet)"));
        QCOMPARE(page->footerNotes().last(), QString("Number formats are simplified; charts and images aren't shown"));
    }

    void slideCards()
    {
        // The nullopt entry stands for a slide that can't be read, while the third slide is
        // readable but has an empty paragraph. Only the former is dropped, which leaves two cards.
        const QString path =
            writeOfficeFile(*_dir, "d.pptx", pptx({textShape(ap("one")), std::nullopt, textShape("<a:p/>")}));
        auto *page = new PptxViewerScreen({path, "d.pptx"});
        show(page);
        QListView *list = page->slideList();
        QCOMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QString("Slide 1 of 3"));
        // Cards keep their position in the deck: the second row shows slide 3, and the total still
        // counts the skipped slide.
        QCOMPARE(list->model()->index(1, 0).data().toString(), QString("Slide 3 of 3"));
        QCOMPARE(page->footerNotes(),
                 QStringList({"1 slides couldn't be read and were skipped",
                              "Slides are shown as text only; layout, images and animations aren't shown"}));
        QTRY_VERIFY(list->visualRect(list->model()->index(1, 0)).height() > 0);
    }

    void hundredSlideCards()
    {
        QList<std::optional<QByteArray>> slides;
        // With 120 slides the deck passes the limit of 100 cards. Unlike a skipped slide, those
        // beyond the limit are left out of the total too, so the last card reads 100 of 100.
        for (int i = 0; i < 120; ++i)
            slides.append(textShape(ap("s")));
        auto *page = new PptxViewerScreen({writeOfficeFile(*_dir, "big.pptx", pptx(slides)), "big.pptx"}, nullptr);
        show(page, true);
        QListView *list = page->slideList();
        QCOMPARE(list->model()->rowCount(), 100);
        QCOMPARE(list->model()->index(99, 0).data().toString(), QString("第 100 页 / 共 100 页"));
        QCOMPARE(page->footerNotes().first(), QString("只显示前 100 页"));
    }

    void closingBeforeLoadingChangesNothing()
    {
        const QString path = writeOfficeFile(*_dir, "w.docx", docx(wp("x")));
        QPointer<DocxViewerScreen> page = new DocxViewerScreen({path, "w.docx"});
        // The page is parented and shown directly, because the show() helper would wait for the
        // load this test must get ahead of.
        page->setParent(_host.get());
        _host->show();
        page->show();
        delete page.data(); // before the first frame starts the load
        // Runs the events still pending, so a load queued for the deleted page would fire here.
        // Getting through this call without a crash is the real check.
        QTest::qWait(0);
        QVERIFY(page.isNull());
    }

    // The read runs on a worker: the page shows its progress until the document arrives, and
    // a page closed while reading leaves the worker to give up on its own.
    void readsOffTheWindowThread()
    {
        QByteArray rows;
        // The multiplier spreads the values: row 13 gives 102947 % 100003 = 2944. As 100003 is
        // prime and above the row count, no two rows share a number.
        for (int i = 0; i < 3000; ++i)
            rows += "<row><c><v>" + QByteArray::number(i * 7919 % 100003) + "</v></c><c t=\"inlineStr\"><is><t>r"
                    + QByteArray::number(i) + "</t></is></c></row>";
        const QString path = writeOfficeFile(*_dir, "shared.xlsx", xlsxOnePart(20, rows));
        auto *page = new XlsxViewerScreen({path, "shared.xlsx"});
        // The spy is attached before the page is shown, so the signal can't be missed; the count
        // below then requires exactly one.
        QSignalSpy loaded(page, &OfficePage::loaded);
        show(page);
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(page->sheetChips().size(), 20);
        QCOMPARE(page->grid()->model()->rowCount(), 3000);
        delete page;

        for (int i = 0; i < 3; ++i) {
            QPointer<XlsxViewerScreen> closing = new XlsxViewerScreen({path, "shared.xlsx"});
            closing->setParent(_host.get());
            closing->show();
            // Waiting for the start makes the deletion fall after loading has begun, which the
            // earlier closing test rules out.
            QTRY_VERIFY(closing->started());
            delete closing.data();
        }
        // Workers may still be reading after their pages are gone. Waiting for them keeps the file
        // in place until they finish, and the event pass afterwards delivers any result they
        // queued, which must not reach a deleted page.
        workPool()->waitForDone();
        QCoreApplication::processEvents();
    }

private:
    // Passing true for chinese shows the page with Chinese texts, as the hundred-card test
    // expects.
    ViewerPage *show(ViewerPage *page, bool chinese = false) { return showViewerPage(_host.get(), page, chinese); }

    // Members are destroyed in reverse order, so the host goes before the directory even without
    // cleanup().
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QWidget> _host;
};

LETTRA_TEST_MAIN(tst_office_viewers, TestOfficeViewers)
#include "tst_office_viewers.moc"
