// Times the office readers on inputs made here: a 5 MB Word package whose document part is
// close to the 12 MiB XML limit (varied paragraphs, runs and tables, plus picture parts), and
// a workbook whose first sheet holds 50,000 cells (shared strings, numbers, dates). Prints the
// time from bytes to blocks or to the first sheet, and the process's peak memory.
// Targets on the reference machine: Word under 300 ms, workbook under 500 ms. Then two hostile
// packages whose lists name one 12 MB part 20 (sheets) and 100 (slides) times.
#include "features/attachment/codecs/docx_codec.h"
#include "features/attachment/codecs/pptx_codec.h"
#include "features/attachment/codecs/xlsx_codec.h"
#include "support/zip_writer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <cstdio>

namespace {

const QByteArray wordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Joins count random pool words with single spaces, with none at either end. It advances the
// caller's generator, so adding or removing a call changes all the text made after it.
QByteArray words(QRandomGenerator &rng, int count)
{
    static const char *pool[] = {"mail", "server", "quarterly", "report", "邮件", "附件", "budget", "会议",
                                 "review", "the", "and", "schedule", "客户", "delivery", "notes", "季度"};
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ' ';
        // The bound is exclusive, giving indexes 0 to 15. It must match the 16 entries of the
        // pool: a larger bound would read past the array.
        out += pool[rng.bounded(16)];
    }
    return out;
}

// Adds blocks until the body nears the limit, then wraps it and packs it with the pictures.
QByteArray bigDocx()
{
    // A fixed seed gives the same package on every run, so times can be compared between runs.
    QRandomGenerator rng(42);
    QByteArray body;
    // 12,582,912 less 204,800 is 12,378,112 bytes. The loop tests the size before it adds a block,
    // so the last one may pass this mark, and the document wrapper comes on top; the 200 KiB
    // margin absorbs both.
    const qsizetype limit = 12 * 1024 * 1024 - 200 * 1024;
    int n = 0;
    while (body.size() < limit) {
        ++n;
        // Every 40th block is a table of 4 rows by 3 cells, and the continue skips the paragraph
        // code. Block 200 is therefore a table and gets no drawing, although 200 also divides by
        // 50.
        if (n % 40 == 0) {
            body += "<w:tbl><w:tblPr/><w:tblGrid/>";
            for (int row = 0; row < 4; ++row) {
                body += "<w:tr>";
                for (int col = 0; col < 3; ++col)
                    body += "<w:tc><w:tcPr><w:gridSpan w:val=\"1\"/></w:tcPr><w:p><w:r><w:t>" + words(rng, 3)
                            + "</w:t></w:r></w:p></w:tc>";
                body += "</w:tr>";
            }
            body += "</w:tbl>";
            continue;
        }
        body += "<w:p><w:pPr>";
        if (n % 17 == 0)
            body += "<w:pStyle w:val=\"Heading2\"/>";
        if (n % 5 == 0)
            body += "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"3\"/></w:numPr>";
        body += "<w:jc w:val=\"left\"/></w:pPr>";
        // bounded(5) gives 0 to 4, so a paragraph has 1 to 5 runs. About a third of the runs are
        // bold and a quarter italic, drawn independently.
        const int runs = 1 + rng.bounded(5);
        for (int r = 0; r < runs; ++r) {
            body += "<w:r><w:rPr>";
            if (rng.bounded(3) == 0)
                body += "<w:b/>";
            if (rng.bounded(4) == 0)
                body += "<w:i/>";
            // Each run holds 2 to 13 words and ends in a space, which xml:space="preserve" marks
            // as significant; without it, words of neighbouring runs could join.
            body += "<w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">"
                    + words(rng, 2 + rng.bounded(12)) + " </w:t></w:r>";
        }
        // The wp prefix is declared on the element itself because the document root declares only
        // w; an undeclared prefix would make the XML ill-formed under namespace rules.
        if (n % 50 == 0)
            body += "<w:r><w:drawing><wp:inline xmlns:wp=\"x\"/></w:drawing></w:r>";
        body += "</w:p>";
    }
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + wordNs
                                + "\"><w:body>" + body + "<w:sectPr/></w:body></w:document>";
    ZipWriter zip;
    zip.addDeflated("word/document.xml", document);
    // Picture parts: random bytes that do not compress, so the package reaches about 5 MB.
    for (int i = 0; i < 5; ++i) {
        // May start uninitialized because the fill below writes every byte: 921,600 bytes are
        // exactly 230,400 four-byte values. Keep the size a multiple of 4, or the last bytes stay
        // unset.
        QByteArray picture(900 * 1024, Qt::Uninitialized);
        rng.fillRange(reinterpret_cast<quint32 *>(picture.data()), picture.size() / 4);
        zip.add("word/media/image" + QByteArray::number(i + 1) + ".png", picture);
    }
    return zip.finish();
}

// Writes the parts by hand. The string count, the style list and the relationship id must agree
// with what the cells and the sheet entry refer to.
QByteArray bigXlsx()
{
    QRandomGenerator rng(7);
    // The cell reference is built from one letter, 'A' + c, so cols can be at most 26; 20 columns
    // end at T.
    constexpr int rows = 2500, cols = 20; // 50,000 cells
    QByteArray strings;
    // The number at the end makes each of the 2,000 strings distinct, even when the random words
    // repeat.
    for (int i = 0; i < 2000; ++i)
        strings += "<si><t>" + words(rng, 2) + " " + QByteArray::number(i) + "</t></si>";
    QByteArray data;
    for (int r = 0; r < rows; ++r) {
        data += "<row r=\"" + QByteArray::number(r + 1) + "\">";
        for (int c = 0; c < cols; ++c) {
            // Row numbers in references start at 1, so r = 0 and c = 2 give C1.
            const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r + 1);
            // Over 20 columns this gives 7 of shared strings, 7 of plain numbers and 6 of dates.
            switch (c % 3) {
            case 0:
                // The value is a zero-based index into the shared strings, so this bound must not
                // exceed the 2,000 entries written above.
                data += "<c r=\"" + ref + "\" t=\"s\"><v>" + QByteArray::number(rng.bounded(2000)) + "</v></c>";
                break;
            case 1:
                data += "<c r=\"" + ref + "\"><v>" + QByteArray::number(rng.generateDouble() * 10000, 'f', 4) + "</v></c>";
                break;
            default:
                // s="1" picks the second xf in the styles part, whose number format 14 is a
                // built-in date format. The value is a day serial from 40000 up to 48000, with the
                // fraction as the time of day.
                data += "<c r=\"" + ref + "\" s=\"1\"><v>" + QByteArray::number(40000 + rng.generateDouble() * 8000, 'f', 5)
                        + "</v></c>";
            }
        }
        data += "</row>";
    }
    // The sheet is found in two steps: the workbook's r:id names rId1, and the relationships part
    // maps that to a target relative to xl/.
    return ZipWriter()
        .addDeflated("xl/workbook.xml", "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships\"><sheets><sheet name=\"Data\" r:id=\"rId1\"/></sheets></workbook>")
        .addDeflated("xl/_rels/workbook.xml.rels",
                     "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>")
        .addDeflated("xl/sharedStrings.xml", "<sst>" + strings + "</sst>")
        .addDeflated("xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>")
        .addDeflated("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>")
        .finish();
}

// A hostile workbook: 20 sheet entries naming one deflated worksheet of about 12 MB, and a
// presentation of 100 slide entries naming one slide of about 12 MB. Each part is read once.
QByteArray sharedPartXlsx()
{
    // The cells carry inline strings, so this package needs no shared strings part.
    QRandomGenerator rng(3);
    QByteArray data;
    while (data.size() < 12 * 1000 * 1000) {
        data += "<row>";
        for (int c = 0; c < 8; ++c)
            data += "<c t=\"inlineStr\"><is><t>" + words(rng, 4) + "</t></is></c>";
        data += "</row>";
    }
    QByteArray sheets;
    QByteArray rels;
    // Each entry has its own relationship id, but all 20 share one target. A reader that parsed
    // the part once per entry would go through about 240 MB of XML.
    for (int i = 1; i <= 20; ++i) {
        sheets += "<sheet name=\"S" + QByteArray::number(i) + "\" r:id=\"rId" + QByteArray::number(i) + "\"/>";
        rels += "<Relationship Id=\"rId" + QByteArray::number(i) + "\" Target=\"worksheets/one.xml\"/>";
    }
    return ZipWriter()
        .addDeflated("xl/workbook.xml", "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships\"><sheets>" + sheets + "</sheets></workbook>")
        .addDeflated("xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>")
        .addDeflated("xl/worksheets/one.xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>")
        .finish();
}

// The same idea for slides: parsing the part once per entry would mean about 1.2 GB of XML for 100
// entries.
QByteArray sharedPartPptx()
{
    QRandomGenerator rng(4);
    QByteArray shapes;
    while (shapes.size() < 12 * 1000 * 1000)
        shapes += "<p:sp><p:txBody><a:p><a:r><a:t>" + words(rng, 12) + "</a:t></a:r></a:p></p:txBody></p:sp>";
    QByteArray list;
    QByteArray rels;
    for (int i = 1; i <= 100; ++i) {
        // Slide ids in PresentationML start at 256, hence 255 + i, which runs from 256 to 355.
        list += "<p:sldId id=\"" + QByteArray::number(255 + i) + "\" r:id=\"rId" + QByteArray::number(i) + "\"/>";
        rels += "<Relationship Id=\"rId" + QByteArray::number(i) + "\" Target=\"slides/one.xml\"/>";
    }
    const QByteArray p = "http://schemas.openxmlformats.org/presentationml/2006/main";
    return ZipWriter()
        .addDeflated("ppt/presentation.xml", "<p:presentation xmlns:p=\"" + p + "\" xmlns:r=\"http://schemas.openxmlformats.org/"
                                             "officeDocument/2006/relationships\"><p:sldIdLst>" + list + "</p:sldIdLst></p:presentation>")
        .addDeflated("ppt/_rels/presentation.xml.rels", "<Relationships>" + rels + "</Relationships>")
        .addDeflated("ppt/slides/one.xml", "<p:sld xmlns:p=\"" + p + "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                                           "<p:cSld><p:spTree>" + shapes + "</p:spTree></p:cSld></p:sld>")
        .finish();
}

// On Linux ru_maxrss is in KiB, and callers divide by 1024 for MiB. It is a high-water mark for
// the whole process and never falls, so a later figure includes everything before it.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main()
{
    const QByteArray docx = bigDocx();
    const QByteArray xlsx = bigXlsx();
    // This peak already includes building both inputs, so compare it with the final figure to see
    // how much the reads raised it.
    std::printf("inputs: docx %.1f MB, xlsx %.1f MB; peak before reading %ld MiB\n", docx.size() / 1e6,
                xlsx.size() / 1e6, peakKiB() / 1024);

    // Every round reads the same bytes. Both results live until the round ends, so the blocks and
    // the workbook are in memory together.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const auto blocks = DocxCodec::parse(docx);
        const qint64 docxMs = t.elapsed();
        t.restart();
        const auto workbook = XlsxCodec::parse(xlsx);
        const qint64 xlsxMs = t.elapsed();
        // Tested after both times are taken and before value() is used below. Returning 1 lets a
        // script notice the failure.
        if (!blocks.isOk() || !workbook.isOk()) {
            std::printf("read failed\n");
            return 1;
        }
        // Counted outside the timed part. For this input, 2,500 rows of 20 cells were written.
        qint64 cells = 0;
        for (const SheetRow &row : workbook.value().sheets.first().rows)
            cells += qint64(row.cells.size());
        std::printf("round %d: docx → %lld blocks in %lld ms (target 300); xlsx → first sheet of %lld cells in %lld ms "
                    "(target 500)\n",
                    round + 1, static_cast<long long>(blocks.value().size()), static_cast<long long>(docxMs),
                    static_cast<long long>(cells), static_cast<long long>(xlsxMs));
    }
    // Made only after the first rounds, so the memory for these inputs does not weigh on those
    // times, though it does count in the final peak.
    const QByteArray sharedXlsx = sharedPartXlsx();
    const QByteArray sharedPptx = sharedPartPptx();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const auto workbook = XlsxCodec::parse(sharedXlsx);
        const qint64 xlsxMs = t.elapsed();
        t.restart();
        const auto deck = PptxCodec::parse(sharedPptx);
        const qint64 pptxMs = t.elapsed();
        if (!workbook.isOk() || !deck.isOk()) {
            std::printf("hostile read failed\n");
            return 1;
        }
        // The counts show how many entries came back, to set against the 20 and 100 that were
        // listed.
        std::printf("round %d: 20 sheets on one 12 MB part → %lld sheets in %lld ms; 100 slides on one 12 MB part → "
                    "%lld slides in %lld ms\n",
                    round + 1, static_cast<long long>(workbook.value().sheets.size()), static_cast<long long>(xlsxMs),
                    static_cast<long long>(deck.value().slides.size()), static_cast<long long>(pptxMs));
    }
    std::printf("peak memory: %ld MiB\n", peakKiB() / 1024);
    return 0;
}
