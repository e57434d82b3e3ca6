#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A parsed CSV text: at most kMaxRows rows of at most kMaxFields fields; rows may differ in
// length.
struct CsvDocument {
    static constexpr int kMaxRows = 5000;
    static constexpr int kMaxFields = 100;

    QList<QStringList> rows;
    QChar delimiter = u',';
    // The greatest field count of any row; 0 without rows.
    int columns = 0;
    // Fields past the 100th of a row were dropped, or rows past the 5000th were not read.
    bool truncated = false;

    QStringList header() const { return rows.isEmpty() ? QStringList() : rows.first(); }
    QList<QStringList> body() const { return rows.size() < 2 ? QList<QStringList>() : rows.mid(1); }
    // "Tab" for the tab character, else the delimiter itself.
    QString delimiterLabel() const;
    bool isEmpty() const { return rows.isEmpty(); }
};

// Reads CSV text: the delimiter guessed from the first lines, fields with double quotes around
// delimiters, line breaks and doubled quotes. Never fails: malformed quoting is absorbed and
// the limits set `truncated`.
namespace CsvCodec {
CsvDocument parse(const QString &text);
// One of ",", ";", "\t", "|": the candidate whose field count agrees on most of the first 20
// non-blank lines (then the larger count); "," when none occurs outside quotes.
QChar sniffDelimiter(const QString &text);
// The text without one leading U+FEFF.
QString stripBom(const QString &text);

// Internals, open for tests.
QStringList probeLines(const QString &text);
int countFields(const QString &line, QChar delimiter);
int mode(const QList<int> &counts);
} // namespace CsvCodec
