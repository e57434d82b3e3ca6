/*
 * Turns parse outcomes and parsed office documents into the texts and numbers that a viewer shows,
 * without touching widgets. A parse failure first becomes a kind string, and that string then
 * selects an icon and a message or is left to the messages shared by other viewers. The note
 * functions read the truncation flags and skip counts of a parsed document, while the geometry
 * functions turn table rows and paragraphs into column shares and spacing. Nothing here keeps
 * state, so the functions can be called in any order.
 */
#include "features/attachment/viewers/office_view_rules.h"

#include "features/attachment/codecs/pptx_codec.h"
#include "features/attachment/codecs/xlsx_codec.h"

#include <algorithm>

namespace OfficeView {

QString errorKind(std::optional<ParseFailure> failure)
{
    if (!failure)
        return QStringLiteral("gone");
    switch (*failure) {
    case ParseFailure::notAPackage:
        return QStringLiteral("notAPackage");
    case ParseFailure::missingPart:
        return QStringLiteral("missingPart");
    case ParseFailure::malformed:
        return QStringLiteral("malformed");
    case ParseFailure::tooLarge:
        return QStringLiteral("tooLarge");
    }
    // Reached only by a value outside the listed enumerators; it is treated like an absent
    // failure.
    return QStringLiteral("gone");
}

std::optional<ErrorMessage> ownErrorMessage(const QString &kind, bool chinese)
{
    if (kind == u"notAPackage")
        return ErrorMessage{QStringLiteral("description"), chinese ? QStringLiteral("这不是 Word / Excel / PowerPoint 文档")
                                                                   : QStringLiteral("This file isn't a Word/Excel/PowerPoint document")};
    // A missing part and malformed content keep separate kinds but share one message.
    if (kind == u"missingPart" || kind == u"malformed")
        return ErrorMessage{QStringLiteral("broken_image"), chinese ? QStringLiteral("文档已损坏，读不出来")
                                                                    : QStringLiteral("This document is damaged and can't be read")};
    return std::nullopt;
}

QStringList docxNotes(bool chinese)
{
    return {chinese ? QStringLiteral("此预览不显示图片与版式") : QStringLiteral("Images and layout aren't shown in this preview")};
}

// Notes go from the shown sheet to the whole workbook, and the fixed note about formats comes
// last, so the list is never empty. The limits in the texts are literals, not values read from the
// workbook.
QStringList xlsxNotes(const Workbook &workbook, int shown, bool chinese)
{
    QStringList notes;
    // The range check lets an index with no sheet, such as -1 or any index into an empty workbook,
    // drop just this note.
    if (shown >= 0 && shown < workbook.sheets.size() && workbook.sheets[shown].truncated)
        notes << (chinese ? QStringLiteral("只显示前 5000 行、100 列") : QStringLiteral("Showing the first 5000 rows and 100 columns"));
    if (workbook.truncated)
        notes << (chinese ? QStringLiteral("只显示前 20 张工作表") : QStringLiteral("Only the first 20 sheets are shown"));
    if (workbook.cellLimitReached)
        notes << (chinese ? QStringLiteral("表格过大，只读入了前 1000000 个单元格")
                          : QStringLiteral("This workbook is too large; only its first 1,000,000 cells were read"));
    if (workbook.skippedSheets > 0)
        notes << (chinese ? QStringLiteral("有 %1 张工作表读不出来，已略过").arg(workbook.skippedSheets)
                          : QStringLiteral("%1 sheets couldn't be read and were skipped").arg(workbook.skippedSheets));
    notes << (chinese ? QStringLiteral("数字格式已简化，图表与图片未显示")
                      : QStringLiteral("Number formats are simplified; charts and images aren't shown"));
    return notes;
}

// A truncated presentation with 2 skipped slides gives three notes: the limit, the skipped count
// and the fixed one.
QStringList pptxNotes(const Presentation &presentation, bool chinese)
{
    QStringList notes;
    if (presentation.truncated)
        notes << (chinese ? QStringLiteral("只显示前 100 页") : QStringLiteral("Only the first 100 slides are shown"));
    if (presentation.skippedSlides > 0)
        notes << (chinese ? QStringLiteral("有 %1 页幻灯片读不出来，已略过").arg(presentation.skippedSlides)
                          : QStringLiteral("%1 slides couldn't be read and were skipped").arg(presentation.skippedSlides));
    notes << (chinese ? QStringLiteral("幻灯片只显示了文字，版式、图片与动画未显示")
                      : QStringLiteral("Slides are shown as text only; layout, images and animations aren't shown"));
    return notes;
}

QString emptySheetText(bool chinese)
{
    return chinese ? QStringLiteral("（空工作表）") : QStringLiteral("(empty sheet)");
}

QString emptySlideText(bool chinese)
{
    return chinese ? QStringLiteral("（这一页没有文字）") : QStringLiteral("(no text on this slide)");
}

QString slideHeader(int number, int total, bool chinese)
{
    return chinese ? QStringLiteral("第 %1 页 / 共 %2 页").arg(number).arg(total)
                   : QStringLiteral("Slide %1 of %2").arg(number).arg(total);
}

// Counts in base 26 without a zero digit, which is why 1 is subtracted before each step. Index 27
// gives n = 28: 27 % 26 = 1 is B, then n = 1 gives A, so "AB". A negative index gives an empty
// string.
QString columnLabel(int index)
{
    QString out;
    // Widened before adding 1 so that the largest int doesn't overflow.
    qint64 n = qint64(index) + 1;
    while (n >= 1) {
        out.prepend(QChar(u'A' + int((n - 1) % 26)));
        n = (n - 1) / 26;
    }
    return out;
}

QList<CellShare> rowShares(const DocTableRow &row, int columns)
{
    QList<CellShare> out;
    int used = 0;
    for (int i = 0; i < row.cells.size() && used < columns; ++i) {
        // The loop condition keeps columns - used at 1 or more, so the clamp bounds stay in order.
        // With 5 columns, spans 2, 0 and 4 become 2, 1 and 2.
        const int span = std::clamp(row.cells[i].span, 1, columns - used);
        out.append({i, span});
        used += span;
    }
    // Spans 2 and 1 in 5 columns leave a filler of 2. With zero or negative columns the result is
    // empty.
    if (used < columns)
        out.append({-1, columns - used});
    return out;
}

// The level counts for bullets alone: level 0 gives 16 and level 2 gives 48.
int paragraphLeftInset(const DocParagraph &paragraph)
{
    return paragraph.style == DocBlockStyle::bullet ? (paragraph.level + 1) * 16 : 0;
}

int paragraphBottomSpace(const DocParagraph &paragraph)
{
    switch (paragraph.style) {
    case DocBlockStyle::heading:
        return 10;
    case DocBlockStyle::bullet:
        return 2;
    default:
        return 8;
    }
}

} // namespace OfficeView
