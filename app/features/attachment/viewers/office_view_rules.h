#pragma once

#include "features/attachment/codecs/doc_blocks.h"
#include "features/attachment/codecs/parse_result.h"
#include "features/attachment/viewers/viewer_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

struct Presentation;
struct Workbook;

// What the office viewers show, decided without widgets: the error kinds and their messages,
// the footer notes, column letters, slide headers and the geometry rules of the block view.
namespace OfficeView {

// "notAPackage", "missingPart", "malformed", "tooLarge"; absent (the file could not be read):
// "gone".
QString errorKind(std::optional<ParseFailure> failure);
// The Material icon and text of the kinds only office documents have ("notAPackage",
// "missingPart", "malformed"); nullopt for those every viewer shares ("tooLarge", "gone").
struct ErrorMessage {
    QString icon;
    QString text;
};
std::optional<ErrorMessage> ownErrorMessage(const QString &kind, bool chinese);

// Reads a viewer's file (the viewers' size limit; a missing or unreadable file is "gone", one
// over the limit "tooLarge") and parses it: the value, or the error kind to show.
// Safe on a worker thread; `control` (optional) cancels the parse and counts its work.
template<typename T>
std::variant<T, QString> readAndParse(const QString &path, ParseResult<T> (*parse)(const QByteArray &, OfficeReadControl *),
                                      OfficeReadControl *control = nullptr)
{
    const ViewerFileRead read = readViewerFile(path);
    if (!read.bytes)
        return read.failure;
    ParseResult<T> parsed = parse(*read.bytes, control);
    if (!parsed.isOk())
        return errorKind(parsed.failure());
    return parsed.takeValue();
}

QStringList docxNotes(bool chinese);
// The notes of the workbook page while sheet `shown` is on screen.
QStringList xlsxNotes(const Workbook &workbook, int shown, bool chinese);
QStringList pptxNotes(const Presentation &presentation, bool chinese);

QString emptySheetText(bool chinese);
QString emptySlideText(bool chinese);
// "Slide 3 of 12" / "第 3 页 / 共 12 页".
QString slideHeader(int number, int total, bool chinese);

// Column letters of a 0-based index: 0 "A", 25 "Z", 26 "AA", 99 "CV".
QString columnLabel(int index);

// One cell of a drawn table row: the index of the row's cell, or -1 for the filler cell that
// takes the rest of a short row, and the grid columns it takes.
struct CellShare {
    int cell = -1;
    int span = 1;
    bool operator==(const CellShare &) const = default;
};
// Cells are placed while the row's used span is below `columns`, each narrowed to at least 1
// and at most the columns still free; a row that ends short gets one filler cell.
QList<CellShare> rowShares(const DocTableRow &row, int columns);

// Space before the text of a paragraph ((level + 1) × 16 for a bullet) and below it
// (heading 10, bullet 2, body and quote 8).
int paragraphLeftInset(const DocParagraph &paragraph);
int paragraphBottomSpace(const DocParagraph &paragraph);

} // namespace OfficeView
