#pragma once

#include "core/db/mapping/column.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// One column of a table: SQL name (lower snake case), field name (lower camel case), kind,
// nullability, default and an extra constraint (such as "PRIMARY KEY AUTOINCREMENT").
// Boolean columns get their CHECK (only 0 and 1) from the description itself.
struct ColumnDef {
    const char *name;
    const char *field;
    ColumnKind kind;
    bool nullable;
    std::optional<SqlValue> defaultValue;
    const char *constraint;

    bool isAutoIncrementKey() const;
};

// The statement values of a row or partial row: (column name, value), in column order.
using ColumnValues = std::vector<std::pair<const char *, SqlValue>>;

// A table as declared once in its column list: the CREATE and ALTER statements, the primary
// key, the integrity check run before writes and the names used by the row mapping.
class TableDescription {
public:
    TableDescription(QString name, std::vector<ColumnDef> columns, QStringList primaryKey);

    const QString &name() const { return _name; }
    // The name rows are read under: the SQL name, or another name for an alias such as
    // "excluded" inside an upsert.
    const QString &aliasName() const { return _alias; }
    TableDescription aliased(const QString &alias) const;

    const std::vector<ColumnDef> &columns() const { return _columns; }
    const ColumnDef *column(const QString &name) const;
    const QStringList &primaryKey() const { return _primaryKey; }
    bool hasAutoIncrementKey() const;
    // Columns an insert must give: NOT NULL, no default, not an auto-increment key, and not
    // the single INTEGER column forming the whole primary key (SQLite fills it from the row id).
    QStringList requiredColumns() const;

    // "name" TYPE NULL|NOT NULL [DEFAULT literal] [constraint]
    QString columnDefinition(const ColumnDef &column) const;
    // CREATE TABLE IF NOT EXISTS "name" (...);
    QString createStatement() const;
    // ALTER TABLE "name" ADD COLUMN <definition>;
    QString addColumnStatement(const QString &column) const;

    // Rejects NULL for NOT NULL columns and, when inserting, missing required columns; throws
    // InvalidDataError naming the fields.
    void checkIntegrity(const ColumnValues &values, bool inserting) const;

    // The same check on a row's shape (bit sets by column index, see ColumnSink): true when
    // the row passes. A table has at most 64 columns.
    bool shapePasses(quint64 given, quint64 nulls, bool inserting) const
    {
        return (nulls & _notNullMask) == 0 && (!inserting || (_requiredMask & ~given) == 0);
    }
    // Bit set of the primary key's columns.
    quint64 keyMask() const { return _keyMask; }

private:
    QString _name;
    QString _alias;
    std::vector<ColumnDef> _columns;
    QStringList _primaryKey;
    quint64 _notNullMask = 0;
    quint64 _requiredMask = 0;
    quint64 _keyMask = 0;
};

// An SQL literal for a default: text quoted with single quotes doubled, integers in decimal.
QString sqlLiteral(const SqlValue &value);
// An identifier in double quotes, with embedded double quotes doubled.
QString quoteIdentifier(const QString &name);
