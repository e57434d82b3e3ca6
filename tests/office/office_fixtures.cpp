/*
 * Builds Word, Excel and PowerPoint packages in memory by joining XML strings and handing them to
 * ZipWriter as named parts. A package starts from a root relationship that names its main part; a
 * workbook or presentation then lists its sheets or slides by relationship id, and a second
 * relationship part maps those ids to part names. The two lists are filled in the same loop and
 * must number their entries alike, or a reader would follow an id to the wrong part. Inputs are
 * pasted in without escaping, so callers pass ready XML, and can pass odd or broken XML on
 * purpose. An entry may be listed while its part is left out, or many entries may share one part.
 */
#include "office/office_fixtures.h"

#include "support/zip_writer.h"

namespace {

// Namespace of the relationship files themselves. It differs from rNs, which is bound to the r:
// prefix inside the main parts and also starts the type of sheet and slide relationships.
const QByteArray relsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const QByteArray officeDocType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const QByteArray rNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The target is relative to the package root, for example "word/document.xml" without a leading
// slash.
QByteArray rootRels(const QByteArray &target)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + relsNs
           + "\"><Relationship Id=\"rId1\" Type=\"" + officeDocType + "\" Target=\"" + target + "\"/></Relationships>";
}

// Ids follow the list order from 1: targets[0] becomes rId1. Callers write the same i + 1 into
// their r:id attributes, so both sides must keep this numbering.
QByteArray rels(const QList<QByteArray> &targets, const QByteArray &type)
{
    QByteArray out = "<Relationships xmlns=\"" + relsNs + "\">";
    for (int i = 0; i < targets.size(); ++i)
        out += "<Relationship Id=\"rId" + QByteArray::number(i + 1) + "\" Type=\"" + rNs + "/" + type
               + "\" Target=\"" + targets[i] + "\"/>";
    return out + "</Relationships>";
}

} // namespace

namespace OfficeFixtures {

QByteArray documentXml(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
           "xmlns:r=\"" + rNs + "\"><w:body>" + body + "</w:body></w:document>";
}

// The main part is deflated and the two small ones are stored, so reading a document goes through
// both kinds of zip entry.
QByteArray docx(const QByteArray &body)
{
    return ZipWriter()
        .add("[Content_Types].xml", "<Types/>")
        .add("_rels/.rels", rootRels("word/document.xml"))
        .addDeflated("word/document.xml", documentXml(body))
        .finish();
}

// Each sheet gets its workbook entry and its relationship even when sheetData is nullopt. A
// missing second sheet of three leaves rId2 pointing at worksheets/s2.xml, which is not in the
// archive.
QByteArray xlsx(const QList<XlsxSheet> &sheets, const QByteArray &sharedStrings, const QByteArray &cellXfs,
                const QByteArray &numFmts, const QByteArray &workbookPr)
{
    ZipWriter zip;
    zip.add("_rels/.rels", rootRels("xl/workbook.xml"));
    QByteArray workbook = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\""
                          + rNs + "\">";
    // The value is attribute text, such as date1904="1", and goes straight into the tag.
    if (!workbookPr.isEmpty())
        workbook += "<workbookPr " + workbookPr + "/>";
    workbook += "<sheets>";
    QList<QByteArray> targets;
    for (int i = 0; i < sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        // Relationship targets are relative to the xl folder, so "worksheets/s1.xml" here is the
        // zip entry "xl/worksheets/s1.xml" below.
        targets << "worksheets/s" + n + ".xml";
        if (sheets[i].sheetData) {
            // Big sheets are stored, not deflated, as a real writer might.
            const QByteArray part = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                    "<sheetData>" + *sheets[i].sheetData + "</sheetData></worksheet>";
            // For example, 5000 rows of 100 cells "<c><v>7</v></c>" come to 1511 bytes a row,
            // about 7.5 MB, and are stored.
            if (part.size() > 1000000)
                zip.add("xl/worksheets/s" + n + ".xml", part);
            else
                zip.addDeflated("xl/worksheets/s" + n + ".xml", part);
        }
    }
    workbook += "</sheets></workbook>";
    zip.addDeflated("xl/workbook.xml", workbook);
    zip.add("xl/_rels/workbook.xml.rels", rels(targets, "worksheet"));
    if (!sharedStrings.isEmpty())
        zip.addDeflated("xl/sharedStrings.xml", "<sst>" + sharedStrings + "</sst>");
    // Either input is enough to write the styles part; the other then becomes an empty element.
    if (!cellXfs.isEmpty() || !numFmts.isEmpty())
        zip.add("xl/styles.xml", "<styleSheet><numFmts>" + numFmts + "</numFmts><cellXfs>" + cellXfs
                                     + "</cellXfs></styleSheet>");
    return zip.finish();
}

// Works like xlsx(): a nullopt slide keeps its list entry and its relationship, and just the part
// is left out.
QByteArray pptx(const QList<std::optional<QByteArray>> &slides)
{
    ZipWriter zip;
    zip.add("_rels/.rels", rootRels("ppt/presentation.xml"));
    QByteArray presentation = "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                              "xmlns:r=\"" + rNs + "\"><p:sldIdLst>";
    QList<QByteArray> targets;
    for (int i = 0; i < slides.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        // Slide ids start at 256, the lowest value the format allows, and are separate from the
        // rId numbers, which start at 1.
        presentation += "<p:sldId id=\"" + QByteArray::number(256 + i) + "\" r:id=\"rId" + n + "\"/>";
        targets << "slides/slide" + n + ".xml";
        if (slides[i])
            zip.addDeflated("ppt/slides/slide" + n + ".xml",
                            "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree>"
                                + *slides[i] + "</p:spTree></p:cSld></p:sld>");
    }
    presentation += "</p:sldIdLst></p:presentation>";
    zip.addDeflated("ppt/presentation.xml", presentation);
    zip.add("ppt/_rels/presentation.xml.rels", rels(targets, "slide"));
    return zip.finish();
}

// The entries have distinct names, sheet ids and relationship ids, but their relationships share
// one target. With entries = 20, rId1 to rId20 all lead to worksheets/one.xml, which is written
// once.
QByteArray xlsxOnePart(int entries, const QByteArray &sheetData, bool stored)
{
    ZipWriter zip;
    zip.add("_rels/.rels", rootRels("xl/workbook.xml"));
    QByteArray workbook = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\""
                          + rNs + "\"><sheets>";
    QList<QByteArray> targets;
    for (int i = 0; i < entries; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        workbook += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        targets << "worksheets/one.xml";
    }
    zip.addDeflated("xl/workbook.xml", workbook + "</sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", rels(targets, "worksheet"));
    const QByteArray part = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                            + sheetData + "</sheetData></worksheet>";
    if (stored)
        zip.add("xl/worksheets/one.xml", part);
    else
        zip.addDeflated("xl/worksheets/one.xml", part);
    return zip.finish();
}

// The slide counterpart of xlsxOnePart(). Its shared part is always deflated.
QByteArray pptxOnePart(int entries, const QByteArray &spTree)
{
    ZipWriter zip;
    zip.add("_rels/.rels", rootRels("ppt/presentation.xml"));
    QByteArray presentation = "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                              "xmlns:r=\"" + rNs + "\"><p:sldIdLst>";
    QList<QByteArray> targets;
    for (int i = 0; i < entries; ++i) {
        presentation += "<p:sldId id=\"" + QByteArray::number(256 + i) + "\" r:id=\"rId" + QByteArray::number(i + 1) + "\"/>";
        targets << "slides/one.xml";
    }
    zip.addDeflated("ppt/presentation.xml", presentation + "</p:sldIdLst></p:presentation>");
    zip.add("ppt/_rels/presentation.xml.rels", rels(targets, "slide"));
    zip.addDeflated("ppt/slides/one.xml", "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                                          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree>"
                                              + spTree + "</p:spTree></p:cSld></p:sld>");
    return zip.finish();
}

// Without a placeholder type the p:nvPr element stays empty, which makes the shape an ordinary
// text box and not a title or body placeholder.
QByteArray textShape(const QByteArray &paragraphs, const QByteArray &placeholder)
{
    QByteArray nv = "<p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>";
    if (!placeholder.isEmpty())
        nv += "<p:ph type=\"" + placeholder + "\"/>";
    nv += "</p:nvPr></p:nvSpPr>";
    return "<p:sp>" + nv + "<p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}

} // namespace OfficeFixtures
