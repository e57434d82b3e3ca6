#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Small office packages built in the tests (no binary samples).
namespace OfficeFixtures {

// A Word package whose main part holds `body` inside w:body ("_rels/.rels" points to it).
QByteArray docx(const QByteArray &body);
// The main part around `body`, with the usual namespace declarations.
QByteArray documentXml(const QByteArray &body);

struct XlsxSheet {
    QByteArray name;
    std::optional<QByteArray> sheetData; // the content of sheetData; nullopt: the part is missing
};
// A workbook with those sheets, optional shared strings (the si elements), cellXfs and
// numFmts content, and workbookPr attributes.
QByteArray xlsx(const QList<XlsxSheet> &sheets, const QByteArray &sharedStrings = {}, const QByteArray &cellXfs = {},
                const QByteArray &numFmts = {}, const QByteArray &workbookPr = {});

// A presentation with one slide per entry: the content of p:spTree, or nullopt for a slide
// whose part is missing.
QByteArray pptx(const QList<std::optional<QByteArray>> &slides);
// Hostile packages whose list names one deflated part `entries` times: a workbook of that many
// sheet entries around one worksheet (the content of its sheetData), a presentation of that
// many slide entries around one slide (the content of its p:spTree). The worksheet can be
// `stored` instead of deflated, as some writers do.
QByteArray xlsxOnePart(int entries, const QByteArray &sheetData, bool stored = false);
QByteArray pptxOnePart(int entries, const QByteArray &spTree);

// A text shape with those a:p paragraphs; `placeholder` adds a p:ph of that type.
QByteArray textShape(const QByteArray &paragraphs, const QByteArray &placeholder = {});

} // namespace OfficeFixtures
