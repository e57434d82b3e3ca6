/*
 * Converts between the C++ field types and their SQL, JSON, text and hash forms, one overload per
 * column kind. Overload choice drives it all: the std::optional templates in the header unwrap a
 * value and then call these. ColumnSink::put repeats the bool and date conversions done here, so
 * both have to change together.
 */
#include "core/db/mapping/column.h"

#include <QHash>

SqlValue toSqlValue(const QString &value) { return value; }
SqlValue toSqlValue(qint64 value) { return value; }
SqlValue toSqlValue(bool value) { return qint64(value ? 1 : 0); }

SqlValue toSqlValue(const QDateTime &value)
{
    // Without this test an invalid date would be stored as a number and read back as a real one.
    if (!value.isValid())
        return nullptr;
    // Whole seconds: the fraction is dropped, never rounded.
    return qint64(value.toMSecsSinceEpoch() / 1000);
}

void readField(const Statement &row, int column, QString &out) { out = row.column<QString>(column); }
void readField(const Statement &row, int column, qint64 &out) { out = row.column<qint64>(column); }
void readField(const Statement &row, int column, bool &out) { out = row.column<bool>(column); }

void readField(const Statement &row, int column, QDateTime &out)
{
    // The fraction was dropped on writing, so 1999 ms is stored as 1 and comes back as 1000 ms.
    out = QDateTime::fromSecsSinceEpoch(row.column<qint64>(column), Qt::UTC);
}

OrderedJson fieldJson(const QString &value) { return value; }
OrderedJson fieldJson(qint64 value) { return value; }
OrderedJson fieldJson(bool value) { return value; }
OrderedJson fieldJson(const QDateTime &value) { return value.isValid() ? OrderedJson(value.toMSecsSinceEpoch()) : OrderedJson(); }

QString fieldText(const QString &value) { return value; }
QString fieldText(qint64 value) { return QString::number(value); }
QString fieldText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QString fieldText(const QDateTime &value) { return value.isValid() ? value.toString(Qt::ISODate) : QStringLiteral("null"); }

size_t fieldHash(const QString &value, size_t seed) { return qHash(value, seed); }
size_t fieldHash(qint64 value, size_t seed) { return qHash(value, seed); }
size_t fieldHash(bool value, size_t seed) { return qHash(value, seed); }
size_t fieldHash(const QDateTime &value, size_t seed) { return qHash(value, seed); }
