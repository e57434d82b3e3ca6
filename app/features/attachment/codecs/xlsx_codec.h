#pragma once

#include "features/attachment/codecs/parse_result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

// One cell as it is shown: its display text, and whether it came from a number or date.
struct SheetCell {
    QString text;
    bool numeric = false;
};

// One row: the stored cells by 0-based column (0..99), ascending; a column without an entry
// is blank.
struct SheetRow {
    struct Entry {
        int column = 0;
        SheetCell cell;
    };
    std::vector<Entry> cells;

    const SheetCell *at(int column) const;
    // Stores the cell at its column; a later cell at the same column replaces the earlier one.
    // True when the column was new.
    bool put(int column, SheetCell cell);
};

struct Sheet {
    QString name;
    QList<SheetRow> rows;
    int columnCount = 0; // 0..100
    bool truncated = false; // rows past the 5000th, columns from 100 on, or the cell limit
    bool isEmpty() const { return rows.isEmpty(); }
};

struct Workbook {
    QList<Sheet> sheets; // never empty when read; at most 20
    bool truncated = false;  // only: a 21st sheet entry was met
    int skippedSheets = 0;   // listed sheets whose part could not be read
    bool cellLimitReached = false; // reading stopped at XlsxLimits::maxCells
};

struct XlsxLimits {
    static constexpr int maxSheets = 20;
    static constexpr int maxRows = 5000;
    static constexpr int maxColumns = 100;
    static constexpr qint64 maxCells = 1000000; // over all sheets
};

// Reads an Excel (XLSX) workbook into sheets of display texts: shared and inline strings,
// booleans, errors, cached formula results, numbers and dates (number formats decide only
// whether a number is a date). A pure function of the bytes; never throws.
class XlsxCodec {
public:
    // Sheet entries that name one part share one read of it. `control` (optional) cancels the
    // read and counts its work.
    static ParseResult<Workbook> parse(const QByteArray &bytes, OfficeReadControl *control = nullptr);

    // The date text of a serial day ("2023-03-15 08:30:15"); day 0 is 1899-12-30, or
    // 1904-01-01 for a workbook in the 1904 date system. A serial that is not finite or whose
    // date falls outside the years 1..9999 is shown as a plain number.
    static QString formatSerial(double serial, bool date1904 = false);
    // Integers below 10^15 plainly; otherwise 10 significant digits.
    static QString formatNumber(double value);
    // The 0-based column of a cell reference ("AA10" → 26); nullopt without leading letters.
    // Counting stops past the column limit, so every column beyond it reads as maxColumns.
    static std::optional<int> columnOf(QStringView reference);
    // Whether a number format code shows a date or time.
    static bool looksLikeDate(QStringView code);
    // A decimal number (sign, fraction, exponent; surrounding white space ignored).
    static std::optional<double> parseNumber(QStringView text);
};
