/*
 * Reads an XLSX workbook into sheets of sparse rows whose cells hold display text. Shared strings,
 * date styles and the date system are read before any sheet, because cells refer to them by index
 * or depend on them. One context then passes through the sheets in workbook order and carries the
 * cells still allowed, so earlier sheets can use up what later ones would need. Missing strings or
 * styles only make the result poorer, while an unreadable workbook part, a missing sheet list, a
 * cancelled read or no readable sheet fails the parse.
 */
#include "features/attachment/codecs/xlsx_codec.h"

#include "features/attachment/codecs/office_number.h"
#include "features/attachment/codecs/ooxml.h"
#include "features/attachment/codecs/xml_names.h"

#include <QHash>
#include <QSet>

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

using XmlNames::child;
using XmlNames::hasLocalName;

// A missing attribute and an empty one look the same here; optionalAttr serves where absence has
// its own meaning.
QString attr(const pugi::xml_node &el, const char *name)
{
    return QString::fromUtf8(el.attribute(name).value());
}

std::optional<QString> optionalAttr(const pugi::xml_node &el, const char *name)
{
    return XmlNames::valueOf(el.attribute(name));
}

// The place in the list is the index that cells use, so empty entries must be kept. An unreadable
// part gives an empty list, and cells that point into it are then left out.
QStringList sharedStrings(const OoxmlPackage &package)
{
    QStringList out;
    const auto doc = package.xml(QStringLiteral("xl/sharedStrings.xml"));
    if (!doc.isOk())
        return out;
    const pugi::xml_node root = doc.value()->document_element();
    for (pugi::xml_node si = root.first_child(); si; si = si.next_sibling()) {
        if (hasLocalName(si, "si"))
            out.append(XmlNames::descendantTexts(si, "t"));
    }
    return out;
}

// Built-in formats usually have no code in the styles part, so they are recognised by number. Both
// ends of each range count.
bool isBuiltInDateFormat(qint64 id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Returns positions in cellXfs, which is what a cell's "s" attribute holds, not format ids. With
// formats 0, 14 and 164, the last defined as "yyyy-mm-dd", the result is {1, 2}.
QSet<int> dateStyles(const OoxmlPackage &package)
{
    QSet<int> out;
    const auto doc = package.xml(QStringLiteral("xl/styles.xml"));
    if (!doc.isOk())
        return out;
    const pugi::xml_node root = doc.value()->document_element();
    QHash<qint64, QString> custom;
    // Custom codes are collected first because the loop over cellXfs looks them up by id. A
    // missing element gives a null node and an empty loop.
    for (pugi::xml_node f = child(root, "numFmts").first_child(); f; f = f.next_sibling()) {
        if (!hasLocalName(f, "numFmt"))
            continue;
        const auto id = OfficeNumber::parseInt(attr(f, "numFmtId"));
        const auto code = optionalAttr(f, "formatCode");
        if (id && code)
            custom.insert(*id, *code);
    }
    int index = 0;
    for (pugi::xml_node xf = child(root, "cellXfs").first_child(); xf; xf = xf.next_sibling()) {
        if (!hasLocalName(xf, "xf"))
            continue;
        const qint64 id = OfficeNumber::parseInt(attr(xf, "numFmtId")).value_or(0);
        // An id without a custom code yields an empty string, which does not look like a date.
        if (isBuiltInDateFormat(id) || XlsxCodec::looksLikeDate(custom.value(id)))
            out.insert(index);
        // Moves on for non-date formats too; otherwise later positions would no longer match the
        // cells' style indexes.
        ++index;
    }
    return out;
}

bool isDate1904(const pugi::xml_node &workbookRoot)
{
    const QString v = attr(child(workbookRoot, "workbookPr"), "date1904");
    return v == u"1" || v == u"true";
}

// Holds references, so the strings and date styles must outlive it. The allowance is shared by the
// whole workbook, and the flag is set when something is left out for lack of it, not when the
// count merely reaches zero.
struct SheetContext {
    const QStringList &strings;
    const QSet<int> &dates;
    bool date1904 = false;
    qint64 cellsLeft = XlsxLimits::maxCells;
    bool cellLimitReached = false;
};

// No value means that neither element exists, which differs from an element that is there but
// empty.
std::optional<QString> valueText(const pugi::xml_node &c)
{
    if (const pugi::xml_node v = child(c, "v"))
        return XmlNames::textOf(v);
    if (const pugi::xml_node t = child(c, "t"))
        return XmlNames::textOf(t);
    return std::nullopt;
}

// Gives no value when there is nothing to show, and the caller then spends none of the allowance.
// A cell without a type is treated as a number.
std::optional<SheetCell> readCell(const pugi::xml_node &c, const SheetContext &ctx)
{
    const QString type = optionalAttr(c, "t").value_or(QStringLiteral("n"));
    const std::optional<qint64> style = OfficeNumber::parseInt(attr(c, "s"));
    const std::optional<QString> value = valueText(c);
    if (type == u"s") {
        const auto index = value ? OfficeNumber::parseInt(*value) : std::nullopt;
        // Checked while still 64 bits wide, before the index is narrowed for the lookup. An index
        // outside the list drops the cell.
        if (!index || *index < 0 || *index >= ctx.strings.size())
            return std::nullopt;
        const QString &s = ctx.strings.at(qsizetype(*index));
        if (s.isEmpty())
            return std::nullopt;
        return SheetCell{s, false};
    }
    if (type == u"inlineStr") {
        const pugi::xml_node is = child(c, "is");
        if (!is)
            return std::nullopt;
        QString s = XmlNames::descendantTexts(is, "t");
        if (s.isEmpty())
            return std::nullopt;
        return SheetCell{std::move(s), false};
    }
    // Anything but "1" shows as FALSE, including a missing value, so a boolean cell is not left
    // out.
    if (type == u"b")
        return SheetCell{value == QStringLiteral("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), false};
    if (type == u"e") {
        if (!value)
            return std::nullopt;
        return SheetCell{*value, false};
    }
    // Reached by "str", "n" and any type not handled above.
    if (!value || value->isEmpty())
        return std::nullopt;
    if (type == u"str")
        return SheetCell{*value, false};
    const auto number = XlsxCodec::parseNumber(*value);
    // Text that is no number is shown as it stands, so an ISO date such as "2024-01-05" comes
    // through unchanged.
    if (!number)
        return SheetCell{*value, false};
    // The range test before the cast keeps a huge index from wrapping round to a valid style.
    const bool isDate = style && *style >= 0 && *style <= INT_MAX && ctx.dates.contains(int(*style));
    return SheetCell{isDate ? XlsxCodec::formatSerial(*number, ctx.date1904) : XlsxCodec::formatNumber(*number), true};
}

// Rows are stored in file order, and one whose cells are all blank is still stored and counts
// toward the row limit. The context is changed as cells are stored, so reading the same sheet
// twice costs twice.
Sheet readSheet(const QString &name, const pugi::xml_node &root, SheetContext &ctx)
{
    Sheet sheet;
    sheet.name = name;
    const pugi::xml_node data = child(root, "sheetData");
    if (!data)
        return sheet;
    bool droppedColumn = false;
    int widest = 0;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
        if (!hasLocalName(row, "row"))
            continue;
        // Tested only when another row turns up, so a sheet with exactly the maximum is not marked
        // as truncated.
        if (sheet.rows.size() >= XlsxLimits::maxRows) {
            sheet.truncated = true;
            break;
        }
        SheetRow out;
        // Column for a cell that has no reference of its own: one past the cell before it.
        int next = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (!hasLocalName(c, "c"))
                continue;
            int column = next;
            if (const pugi::xml_attribute r = c.attribute("r")) {
                const auto parsed = XlsxCodec::columnOf(QString::fromUtf8(r.value()));
                if (!parsed)
                    continue;
                column = *parsed;
            }
            // Set before the cell is read, so blank cells move the position along too. Taking the
            // minimum first stops the counter from growing without end in an overlong row.
            next = std::min(column, XlsxLimits::maxColumns) + 1;
            if (column >= XlsxLimits::maxColumns) {
                droppedColumn = true;
                sheet.truncated = true;
                continue;
            }
            // Read before the allowance is tested, so a blank cell can't trigger the limit.
            auto cell = readCell(c, ctx);
            if (!cell)
                continue;
            // Replacing a cell already stored in this row costs nothing and is allowed even with
            // no allowance left.
            if (!out.at(column) && ctx.cellsLeft == 0) {
                ctx.cellLimitReached = true;
                sheet.truncated = true;
                break;
            }
            if (out.put(column, std::move(*cell)))
                --ctx.cellsLeft;
            widest = std::max(widest, column + 1);
        }
        // Appended before the limit is acted on, so the cells read so far in the cut row are kept.
        sheet.rows.append(std::move(out));
        if (ctx.cellLimitReached)
            break;
    }
    // When columns were dropped the sheet reports the full limit, even if the stored cells end
    // earlier.
    sheet.columnCount = droppedColumn ? XlsxLimits::maxColumns : widest;
    return sheet;
}

} // namespace

// The binary search relies on the cells being sorted by column, which put maintains. The pointer
// refers into the row's storage, so a later put can invalidate it.
const SheetCell *SheetRow::at(int column) const
{
    const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const Entry &e, int c) { return e.column < c; });
    return (it != cells.end() && it->column == column) ? &it->cell : nullptr;
}

// Returns true only when the row grew, which is what the caller charges for. A repeated column
// keeps the last cell given and returns false.
bool SheetRow::put(int column, SheetCell cell)
{
    // Cells normally arrive in ascending order, so most are appended without a search.
    if (cells.empty() || cells.back().column < column) {
        cells.push_back({column, std::move(cell)});
        return true;
    }
    const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const Entry &e, int c) { return e.column < c; });
    if (it != cells.end() && it->column == column) {
        it->cell = std::move(cell);
        return false;
    }
    // Inserting at the search position keeps the order: column 1 lands between 0 and 2.
    cells.insert(it, {column, std::move(cell)});
    return true;
}

// Reads the leading letters as a number with digits 1 to 26 and returns it counted from zero: in
// "AB12", A gives 1, B gives 1 * 26 + 2 = 28, and the result is 27. What follows the letters is
// not checked; a reference that starts with something else gives no value.
std::optional<int> XlsxCodec::columnOf(QStringView reference)
{
    int n = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const char16_t c = reference[i].unicode();
        int v = 0;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A' + 1;
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 1;
        else
            break;
        // Past the limit every column is the same to the reader: stop counting there.
        n = std::min(n * 26 + v, XlsxLimits::maxColumns + 1);
    }
    if (i == 0)
        return std::nullopt;
    return n - 1;
}

// Looks for a date or time letter outside quotes, escapes and brackets. So "[$-409]d/m/yy" is a
// date, while "[Red]0.00" is not, as its "d" lies within the brackets. An elapsed time such as
// "[h]:mm" is still found through its minutes.
bool XlsxCodec::looksLikeDate(QStringView code)
{
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // Skips the escaped character, which is literal text; a backslash at the very end simply
        // ends the loop.
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            if (close < 0)
                return false;
            i = close;
            continue;
        }
        switch (c.toLower().unicode()) {
        case u'y':
        case u'd':
        case u'h':
        case u's':
        case u'm':
            return true;
        default:
            break;
        }
    }
    return false;
}

// Checks the whole shape by hand before converting, because std::from_chars also accepts words
// such as "inf" and stops quietly at trailing text. The sign is taken off first, since from_chars
// rejects a leading plus, and is put back at the end.
std::optional<double> XlsxCodec::parseNumber(QStringView text)
{
    const QByteArray s = text.trimmed().toLatin1();
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto digits = [&] {
        const qsizetype start = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - start;
    };
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const qsizetype mantissaStart = i;
    // Digits on both sides of the point are added up, so "5." and ".5" pass while "." alone fails.
    qsizetype count = digits();
    if (i < n && s[i] == '.') {
        ++i;
        count += digits();
    }
    if (count == 0)
        return std::nullopt;
    bool negativeExponent = false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            negativeExponent = s[i] == '-';
            ++i;
        }
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(s.constData() + mantissaStart, s.constData() + n, value);
    // The conversion leaves the value untouched in this case, so it has to be set here: "1e400"
    // becomes infinity and "1e-400" becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, told by the exponent's sign
        // (or, without an exponent, by a leading non-zero digit).
        const bool tiny = s.contains('e') || s.contains('E') ? negativeExponent
                                                            : (s[mantissaStart] == '0' || s[mantissaStart] == '.');
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (ec != std::errc() || ptr != s.constData() + n) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

QString XlsxCodec::formatNumber(double value)
{
    // Handled first because the steps below assume a finite value; parseNumber can return
    // infinity.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Whole numbers of this size are exact in a double and fit the integer type, so they print in
    // full even beyond ten digits: 123456789012 stays as it is.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // Ten significant digits; the exponent of the rounded value picks the form.
    const QString exponential = QString::number(value, 'e', 9);
    const qsizetype e = exponential.indexOf(u'e');
    // Taken from the rounded text because rounding can raise it: 9.99999999996 becomes
    // 1.000000000e+01, so the exponent is 1 and the result is "10".
    const int exponent = exponential.mid(e + 1).toInt();
    // Rebuilds the exponent without zero padding: 1.5e-7 gives "1.500000000e-7". The zeros of the
    // mantissa stay.
    if (exponent < -6 || exponent >= 10)
        return exponential.left(e + 1) + (exponent < 0 ? u'-' : u'+') + QString::number(std::abs(exponent));
    // This many decimals make ten significant digits: 1234.5 has exponent 3, so six decimals give
    // "1234.500000", trimmed to "1234.5".
    QString positional = QString::number(value, 'f', 9 - exponent);
    // With exponent 9 there are no decimals, and the zero at the end of "1234567890" belongs to
    // the number, so zeros are removed only after a point.
    if (positional.contains(u'.')) {
        while (positional.endsWith(u'0'))
            positional.chop(1);
        if (positional.endsWith(u'.'))
            positional.chop(1);
    }
    return positional;
}

// Gives a date, with a time if there is one, or the plain number when the serial falls outside
// years 1 to 9999. For example, 45292.5 gives "2024-01-01 12:00".
QString XlsxCodec::formatSerial(double serial, bool date1904)
{
    // The two date systems lie 1462 days apart; after this shift a single calculation serves both.
    const double shifted = date1904 ? serial + 1462 : serial;
    // Beyond about ±3.7 million days no date lies within the years 1..9999.
    if (!std::isfinite(shifted) || std::fabs(shifted) > 4.0e6)
        return formatNumber(serial);
    // Floor instead of truncation keeps the fraction from being negative: -0.25 splits into day -1
    // and 0.75 of a day.
    const double whole = std::floor(shifted);
    const double fraction = shifted - whole;
    // Days since 1970-01-01 of 1899-12-30, then the civil date (proleptic Gregorian).
    qint64 z = qint64(whole) - 25569 + 719468;
    // Splits the days into 400-year cycles of 146097 days whose years begin on 1 March, which puts
    // the leap day last. The correction for negative values makes the division round down.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0. Serial 45292 gives z = 739191, era 5, doe 8706, yoe 23, doy
    // 306 and mp 10, hence day 1, month 1, year 2024.
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999)
        return formatNumber(serial);
    QString out = QStringLiteral("%1-%2-%3")
                      .arg(year, 4, 10, QChar(u'0'))
                      .arg(month, 2, 10, QChar(u'0'))
                      .arg(day, 2, 10, QChar(u'0'));
    // A fraction up to about nine seconds is taken as midnight, which keeps rounding noise from
    // adding a time to a plain date.
    if (fraction > 0.0001) {
        const qint64 s = qint64(std::round(fraction * 86400));
        out += QStringLiteral(" %1:%2").arg(s / 3600, 2, 10, QChar(u'0')).arg((s % 3600) / 60, 2, 10, QChar(u'0'));
        if (s % 60 != 0)
            out += QStringLiteral(":%1").arg(s % 60, 2, 10, QChar(u'0'));
    }
    return out;
}

ParseResult<Workbook> XlsxCodec::parse(const QByteArray &bytes, OfficeReadControl *control)
{
    auto opened = Ooxml::open(bytes, control);
    if (!opened.isOk())
        return opened.failed();
    const OoxmlPackage &package = opened.value();
    const QString workbookPath = package.relationshipTarget().value_or(QStringLiteral("xl/workbook.xml"));
    const auto workbookDoc = package.xml(workbookPath);
    if (!workbookDoc.isOk())
        return workbookDoc.failed();
    const pugi::xml_node root = workbookDoc.value()->document_element();
    const QString base = OoxmlPackage::folderOf(workbookPath);
    const QString relsPart = OoxmlPackage::relationshipsPartOf(workbookPath, QStringLiteral("_rels/workbook.xml.rels"));

    const pugi::xml_node sheets = child(root, "sheets");
    if (!sheets)
        return ParseResult<Workbook>::fail(ParseFailure::missingPart, QStringLiteral("sheets"));

    // These locals are declared before the context that refers to them and stay alive until the
    // last sheet is read.
    const QStringList strings = sharedStrings(package);
    const QSet<int> dates = dateStyles(package);
    const QHash<QString, QString> rels = package.relationshipMap(relsPart, base);
    SheetContext ctx{strings, dates, isDate1904(root)};

    // Each part is inflated and parsed once, however many entries name it: a later entry gets
    // the earlier read under its own name when that read was not cut by the cell limit and the
    // cells it stored still fit; otherwise the part is read again (at most once more, as that
    // read spends the last of the cells).
    struct ReadPart {
        std::optional<Sheet> sheet; // none: the part could not be read
        // What the read took from the allowance; a later entry that reuses the sheet is charged
        // the same amount.
        qint64 cells = 0;
        bool cut = false;
    };
    QHash<QString, ReadPart> read;

    Workbook workbook;
    int position = 0;
    for (pugi::xml_node entry = sheets.first_child(); entry; entry = entry.next_sibling()) {
        if (package.cancelled())
            return ParseResult<Workbook>::fail(ParseFailure::malformed, OfficeReadControl::cancelledDetail);
        if (!hasLocalName(entry, "sheet"))
            continue;
        // Counts entries whether or not they can be read, so default names and guessed paths
        // follow the place in the list: an unnamed second entry is "Sheet2".
        ++position;
        // Counts sheets kept, so skipped ones take no room, and the mark is set only if one more
        // entry follows.
        if (workbook.sheets.size() >= XlsxLimits::maxSheets) {
            workbook.truncated = true;
            break;
        }
        // With nothing left, later parts aren't even opened, and they are reported through the
        // limit flag instead of as skipped.
        if (ctx.cellsLeft == 0) {
            ctx.cellLimitReached = true;
            break;
        }
        const QString name = optionalAttr(entry, "name").value_or(QStringLiteral("Sheet%1").arg(position));
        // The relationship id normally sits in its own namespace; the plain attribute is only a
        // fallback.
        std::optional<QString> id = XmlNames::valueOf(XmlNames::attribute(entry, "id", XmlNames::officeRelationships));
        if (!id)
            id = optionalAttr(entry, "id");
        QString path = id ? rels.value(*id) : QString();
        if (path.isEmpty()) {
            const QString fallback = QStringLiteral("worksheets/sheet%1.xml").arg(position);
            path = base.isEmpty() ? fallback : base + u'/' + fallback;
        }
        if (const auto known = read.constFind(path); known != read.cend()) {
            if (!known->sheet) {
                ++workbook.skippedSheets;
                continue;
            }
            // An exact fit is enough: a sheet that took 600 cells is reused with 600 left, but
            // read again with 599 so that it is cut at the right cell.
            if (!known->cut && known->cells <= ctx.cellsLeft) {
                // A copy, because the cached sheet must keep its content for further entries.
                Sheet again = *known->sheet;
                again.name = name;
                ctx.cellsLeft -= known->cells;
                workbook.sheets.append(std::move(again));
                continue;
            }
        }
        const auto sheetDoc = package.xml(path);
        // Checked before the failure test, or a cancelled read would pass for an unreadable sheet.
        if (package.cancelled())
            return ParseResult<Workbook>::fail(ParseFailure::malformed, OfficeReadControl::cancelledDetail);
        if (!sheetDoc.isOk()) {
            read.insert(path, ReadPart{});
            ++workbook.skippedSheets;
            continue;
        }
        const qint64 before = ctx.cellsLeft;
        Sheet sheet = readSheet(name, sheetDoc.value()->document_element(), ctx);
        // Stored before the sheet is moved away. The limit flag tells about this read alone: an
        // earlier read that set it left no cells, and the loop would have ended above.
        read.insert(path, ReadPart{sheet, before - ctx.cellsLeft, ctx.cellLimitReached});
        workbook.sheets.append(std::move(sheet));
    }
    // Copied after the loop because both readSheet and the loop itself can set it.
    workbook.cellLimitReached = ctx.cellLimitReached;
    if (workbook.sheets.isEmpty())
        return ParseResult<Workbook>::fail(ParseFailure::missingPart, QStringLiteral("worksheets"));
    return ParseResult<Workbook>::ok(std::move(workbook));
}
