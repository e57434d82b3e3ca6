/*
 * Builds small Word, Excel and PowerPoint documents by joining XML strings and zipping them. Each
 * public method makes the parts of one format with small string helpers and hands them as name and
 * data pairs to zipOf(), which returns the archive's bytes. The helpers insert text unescaped, so
 * a new literal must bring its own escapes for & and <.
 */
#include "support/fake_orvale/demo_documents.h"

#include "support/zip_writer.h"

#include <QList>

#include <utility>

namespace {

// A ZIP archive of the given parts, deflated.
QByteArray zipOf(const QList<std::pair<QByteArray, QByteArray>> &parts)
{
    ZipWriter writer;
    for (const auto &[name, data] : parts)
        writer.addDeflated(name, data);
    return writer.finish();
}

const QByteArray wNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

QByteArray para(const QByteArray &runs, const QByteArray &pPr = {})
{
    return "<w:p>" + (pPr.isEmpty() ? QByteArray() : "<w:pPr>" + pPr + "</w:pPr>") + runs + "</w:p>";
}

// xml:space="preserve" keeps blanks at the ends of a run, which matters where a sentence is split
// over several runs.
QByteArray run(const QByteArray &text, const QByteArray &rPr = {})
{
    return "<w:r>" + (rPr.isEmpty() ? QByteArray() : "<w:rPr>" + rPr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text
           + "</w:t></w:r>";
}

// A table cell must hold a paragraph, so the text is wrapped in one.
QByteArray cell(const QByteArray &text, int span = 1)
{
    return "<w:tc><w:tcPr><w:gridSpan w:val=\"" + QByteArray::number(span) + "\"/></w:tcPr>" + para(run(text)) + "</w:tc>";
}

} // namespace

QByteArray DemoDocuments::docx()
{
    const QByteArray bullet = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
    // Formatting applies to a whole run, so a sentence with one bold or italic phrase is split
    // into three. In the last table row a cell spanning 2 columns and a plain one fill the 3
    // columns of the rows above.
    const QByteArray body =
        para(run("第四季度产品评审纪要"), "<w:pStyle w:val=\"Title\"/>")
        + para(run("会议时间：12 月 9 日 10:00，三楼会议室。参会：王芳、张伟、陈杰。"))
        + para(run("结论"), "<w:pStyle w:val=\"Heading2\"/>")
        + para(run("同步速度提升 40%，") + run("年底前发布", "<w:b/>") + run("；阅读窗格改版通过。"), bullet)
        + para(run("附件预览支持 Word、Excel 与 PowerPoint，") + run("仅显示文字", "<w:i/>") + run("。"), bullet)
        + para(run("批量标记已读的接口说明见 v2.3 文档", "<w:u w:val=\"single\"/>"),
               "<w:numPr><w:ilvl w:val=\"1\"/></w:numPr>")
        + para(run("“先做好读，再做好写。”"), "<w:pStyle w:val=\"Quote\"/>")
        + para(run("排期"), "<w:pStyle w:val=\"Heading2\"/>")
        + "<w:tbl><w:tr>" + cell("事项") + cell("负责人") + cell("日期") + "</w:tr><w:tr>" + cell("同步引擎") + cell("张伟")
        + cell("12-15") + "</w:tr><w:tr>" + cell("预览与设置（两项合并）", 2) + cell("12-20") + "</w:tr></w:tbl>"
        + para(run("示意图：") + "<w:r><w:drawing/></w:r>")
        + para(run("H") + run("2", "<w:vertAlign w:val=\"subscript\"/>") + run("O 与 E = mc")
               + run("2", "<w:vertAlign w:val=\"superscript\"/>"));
    return zipOf({{"word/document.xml", "<w:document " + wNs + "><w:body>" + body + "<w:sectPr/></w:body></w:document>"}});
}

QByteArray DemoDocuments::xlsx()
{
    // Cells refer to these by position: 0 to 4 are the headings, 5 to 7 the regions, 8 the quarter
    // and 9 the long remark. Inserting one in the middle shifts the text of later cells, so new
    // strings belong at the end.
    const QList<QByteArray> strings = {"地区", "季度", "收入", "日期", "备注", "华东", "华南", "华北", "Q4",
                                       "按合同确认收入，含两笔跨季度的服务费用，已与财务核对无误"};
    QByteArray sst;
    for (const QByteArray &s : strings)
        sst += "<si><t>" + s + "</t></si>";
    auto s = [](int i) { return "<c t=\"s\"><v>" + QByteArray::number(i) + "</v></c>"; };
    // `style` is an index into cellXfs in xl/styles.xml, not a format number; 0 is the default and
    // is left out.
    auto n = [](const QByteArray &v, int style = 0) {
        return "<c" + (style ? " s=\"" + QByteArray::number(style) + "\"" : QByteArray()) + "><v>" + v + "</v></c>";
    };
    QByteArray rows = "<row>" + s(0) + s(1) + s(2) + s(3) + s(4) + "</row>";
    const QList<QByteArray> values = {"1284500.5", "986020", "1102333.25"};
    // For i = 1 the region is string 6 and the date is serial 45267, a week after the first row's
    // 45260; style 1 makes it a date. Only the first row carries the remark, so the others are one
    // cell shorter.
    for (int i = 0; i < 3; ++i)
        rows += "<row>" + s(5 + i) + s(8) + n(values[i]) + n(QByteArray::number(45260 + i * 7), 1)
                + (i == 0 ? s(9) : QByteArray()) + "</row>";
    // Adds a boolean, an error and a date with a time of day: the .5 in the serial is noon, and
    // style 2 shows it.
    rows += "<row>" + s(8) + "<c t=\"b\"><v>1</v></c><c t=\"e\"><v>#DIV/0!</v></c>" + n("45270.5", 2) + "</row>";
    // A sheet is found by its r:id, which the .rels part maps to a file, so the ids must agree in
    // both. The sheets differ: a full table, a single cell, and no data.
    return zipOf({
        {"xl/workbook.xml", "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                            "<sheets><sheet name=\"收入汇总\" r:id=\"rId1\"/><sheet name=\"明细\" r:id=\"rId2\"/>"
                            "<sheet name=\"Notes\" r:id=\"rId3\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
         "Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Target=\"worksheets/sheet3.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst>" + sst + "</sst>"},
        {"xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/></cellXfs>"
                          "</styleSheet>"},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"},
        {"xl/worksheets/sheet2.xml", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
        {"xl/worksheets/sheet3.xml", "<worksheet/>"},
    });
}

QByteArray DemoDocuments::pptx()
{
    const QByteArray ns = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
    auto shape = [](const QByteArray &paragraphs, const QByteArray &type = {}) {
        return "<p:sp><p:nvSpPr><p:nvPr>" + (type.isEmpty() ? QByteArray() : "<p:ph type=\"" + type + "\"/>")
               + "</p:nvPr></p:nvSpPr><p:txBody>" + paragraphs + "</p:txBody></p:sp>";
    };
    // A negative level gives a plain paragraph; from 0 up it becomes a bullet at that depth.
    // `attrs` goes into the run properties verbatim, so b="1" makes the text bold.
    auto p = [](const QByteArray &text, int level = -1, const QByteArray &attrs = {}) {
        const QByteArray pPr = level < 0 ? QByteArray()
                                         : "<a:pPr lvl=\"" + QByteArray::number(level) + "\"><a:buChar char=\"•\"/></a:pPr>";
        return "<a:p>" + pPr + "<a:r><a:rPr " + attrs + "/><a:t>" + text + "</a:t></a:r></a:p>";
    };
    auto slide = [&](const QByteArray &tree) {
        return "<p:sld " + ns + "><p:cSld><p:spTree>" + tree + "</p:spTree></p:cSld></p:sld>";
    };
    // Slide order follows sldIdLst, not the file names. The slides cover a title page, nested
    // bullets with a picture, and a table, which sits in a graphicFrame and not in a shape.
    return zipOf({
        {"ppt/presentation.xml", "<p:presentation " + ns + " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/"
                                 "2006/relationships\"><p:sldIdLst><p:sldId r:id=\"rId1\"/><p:sldId r:id=\"rId2\"/>"
                                 "<p:sldId r:id=\"rId3\"/></p:sldIdLst></p:presentation>"},
        {"ppt/_rels/presentation.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"slides/slide1.xml\"/><Relationship Id=\"rId2\" "
         "Target=\"slides/slide2.xml\"/><Relationship Id=\"rId3\" Target=\"slides/slide3.xml\"/></Relationships>"},
        {"ppt/slides/slide1.xml", slide(shape(p("Tavrin Mail 2.0"), "ctrTitle") + shape(p("自托管邮件，更快更安静")))},
        {"ppt/slides/slide2.xml",
         slide(shape(p("本季度完成"), "title") + shape(p("同步提速 40%", 0, "b=\"1\"") + p("阅读窗格改版", 0)
                                                      + p("批量标记已读", 1) + p("附件内预览", 0, "i=\"1\""))
               + "<p:pic/>")},
        {"ppt/slides/slide3.xml", slide("<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody>"
                                        + p("指标") + "</a:txBody></a:tc><a:tc><a:txBody>" + p("数值")
                                        + "</a:txBody></a:tc></a:tr><a:tr><a:tc><a:txBody>" + p("日活")
                                        + "</a:txBody></a:tc><a:tc><a:txBody>" + p("12,400")
                                        + "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>")},
    });
}
