/*
 * Expands a table's column list once per operation, each time with a different per-field macro, so
 * the order of the list fixes the order of fields, column definitions, reads and writes alike. The
 * field and operations macros belong inside a struct; the define macros belong in one source file,
 * where they supply the bodies. The per-field macros rely on locals of those bodies, such as
 * column_, v, sink and parts, so a table field must not share a name with them. Row records and
 * partial rows use the same write and text steps and differ through the overloads for
 * std::optional and Value.
 */
#pragma once

// Each table is declared once, as a column list macro of the form
//
//   #define LETTRA_<TABLE>_COLUMNS(X)
//       X(fieldName, sql_name, Kind, nullable, default, "constraint")
//
// with Kind one of Text, Integer, Boolean, Date; `default` NoDefault{} or a value
// (QStringLiteral("..."), an integer, true/false). The macros below turn that list into the
// row record, the partial row and the table description, so the CREATE statements, the
// integrity check and the mappers all read the same declaration.

#include "core/db/mapping/column.h"
#include "core/db/mapping/table_description.h"

#include <QStringList>

// ---- declarations (headers) ----

#define LETTRA_ROW_FIELD(field, sql, kind, nullable, dflt, constraint)                                            \
    FieldType<ColumnKind::kind, nullable> field = fieldInit<FieldType<ColumnKind::kind, nullable>>(dflt);

// No initialiser is needed and dflt goes unused: a Value starts out absent, so a fresh partial row
// gives no column. For a nullable Text column the field is Value<std::optional<QString>>, which
// keeps absent, present null and present text apart.
#define LETTRA_COMPANION_FIELD(field, sql, kind, nullable, dflt, constraint)                                      \
    Value<FieldType<ColumnKind::kind, nullable>> field;

// The operations every row record offers.
#define LETTRA_ROW_OPERATIONS(Type)                                                                                 \
    static const TableDescription &table();                                                                        \
    static Type fromRow(const Statement &row, const QString &prefix = {});                                         \
    ColumnValues columnValues() const;                                                                             \
    void writeColumns(ColumnSink &sink) const;                                                                     \
    OrderedJson toJson() const;                                                                                    \
    QString toString() const;                                                                                      \
    bool operator==(const Type &other) const = default;

// The operations every partial row offers.
#define LETTRA_COMPANION_OPERATIONS(Type)                                                                           \
    static const TableDescription &table();                                                                        \
    ColumnValues columnValues() const;                                                                             \
    void writeColumns(ColumnSink &sink) const;                                                                     \
    QString toString() const;                                                                                      \
    bool operator==(const Type &other) const = default;

// ---- definitions (sources) ----

#define LETTRA_COLUMN_DEF(field, sql, kind, nullable, dflt, constraint)                                           \
    ColumnDef{#sql, #field, ColumnKind::kind, nullable, columnDefault(dflt), constraint},

// The counter has to advance once for each listed column, because columns_[i] is the result
// position of column i. Skipping one would load every later field from its neighbour's column.
#define LETTRA_READ_FIELD(field, sql, ...) readField(row, columns_[column_++], r.field);
// The type of the field picks the appendValue overload, so a null in a nullable column adds no
// entry. With X(cachedAt, cached_at, ...) the entry carries the name "cached_at" and the value of
// cachedAt.
#define LETTRA_ROW_VALUE(field, sql, ...) mapping_detail::appendValue(v, #sql, field);
// The index advances even when put writes nothing, since it names the column and not the statement
// parameter, which the sink counts itself. If column 0 is set, 1 is null and 2 is set, the first
// pass gives bits 0 and 2 (given() is 5), and the second binds column 2 as parameter 2.
#define LETTRA_WRITE_FIELD(field, sql, ...) sink.put(column_++, field);
// Keys are the C++ field names, not the SQL names. A null field is inserted as well, so the set of
// keys does not depend on the values.
#define LETTRA_ROW_JSON(field, sql, ...) o.insert(QStringLiteral(#field), fieldJson(field));
// Works for both kinds of row through fieldText: a null in a row record prints as null, while a
// partial row prints Value.absent(), Value(null) or, for a number, Value(5).
#define LETTRA_ROW_TEXT(field, sql, ...) parts << QStringLiteral(#field ": ") + fieldText(field);
// Each result seeds the next field, so the order of the columns affects the hash. A null returns
// the seed unchanged, so two neighbouring nullable fields of one type holding (x, null) and (null,
// x) hash alike, and it takes operator== to tell such rows apart.
#define LETTRA_ROW_HASH(field, sql, ...) seed = fieldHash(r.field, seed);
// Tests presence and not null: an absent value adds no entry, but a present null is appended as
// NULL. The resulting list therefore distinguishes a column to be set to NULL from a column that
// was not given.
#define LETTRA_COMPANION_VALUE(field, sql, ...)                                                                    \
    if (field.present())                                                                                           \
        v.emplace_back(#sql, toSqlValue(field.value()));

// Supplies the members declared by LETTRA_ROW_OPERATIONS plus a free qHash, which that macro does
// not declare, so users in other source files need a declaration of their own. fromRow starts from
// a record holding the column defaults and overwrites each field, so a NULL in a nullable column
// ends as nullopt and not as the default. The describe function must return a long-lived object,
// because the references and the &defs_ pointer refer to its column vector; the static in
// LETTRA_DEFINE_DESCRIPTION meets this.
#define LETTRA_DEFINE_ROW(Type, COLUMNS, describe)                                                                  \
    const TableDescription &Type::table() { return describe(); }                                                   \
    Type Type::fromRow(const Statement &row, const QString &prefix)                                                \
    {                                                                                                              \
        Type r;                                                                                                    \
        /* Column positions are looked up by name once per prepared statement. */                                 \
        const auto &defs_ = describe().columns();                                                                  \
        const int *columns_ = row.columnPositions(&defs_, prefix, int(defs_.size()),                               \
                                                  [&defs_](int i) { return defs_[size_t(i)].name; });              \
        int column_ = 0;                                                                                           \
        COLUMNS(LETTRA_READ_FIELD)                                                                                 \
        return r;                                                                                                  \
    }                                                                                                              \
    ColumnValues Type::columnValues() const                                                                        \
    {                                                                                                              \
        ColumnValues v;                                                                                            \
        v.reserve(describe().columns().size());                                                                    \
        COLUMNS(LETTRA_ROW_VALUE)                                                                                  \
        return v;                                                                                                  \
    }                                                                                                              \
    void Type::writeColumns(ColumnSink &sink) const                                                                \
    {                                                                                                              \
        int column_ = 0;                                                                                           \
        COLUMNS(LETTRA_WRITE_FIELD)                                                                                \
    }                                                                                                              \
    OrderedJson Type::toJson() const                                                                               \
    {                                                                                                              \
        OrderedJson o = OrderedJson::object();                                                                     \
        COLUMNS(LETTRA_ROW_JSON)                                                                                   \
        return o;                                                                                                  \
    }                                                                                                              \
    QString Type::toString() const                                                                                 \
    {                                                                                                              \
        QStringList parts;                                                                                         \
        COLUMNS(LETTRA_ROW_TEXT)                                                                                   \
        return QStringLiteral(#Type "(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');                    \
    }                                                                                                              \
    size_t qHash(const Type &r, size_t seed)                                                                       \
    {                                                                                                              \
        COLUMNS(LETTRA_ROW_HASH)                                                                                   \
        return seed;                                                                                               \
    }

// Defines no fromRow, toJson or qHash, as partial rows do not offer them. A rowid member declared
// beside the listed columns shows up in toString only: columnValues and writeColumns walk the
// column list and so leave it out.
#define LETTRA_DEFINE_COMPANION(Type, COLUMNS, describe)                                                            \
    const TableDescription &Type::table() { return describe(); }                                                   \
    ColumnValues Type::columnValues() const                                                                        \
    {                                                                                                              \
        ColumnValues v;                                                                                            \
        COLUMNS(LETTRA_COMPANION_VALUE)                                                                            \
        return v;                                                                                                  \
    }                                                                                                              \
    void Type::writeColumns(ColumnSink &sink) const                                                                \
    {                                                                                                              \
        int column_ = 0;                                                                                           \
        COLUMNS(LETTRA_WRITE_FIELD)                                                                                \
    }                                                                                                              \
    QString Type::toString() const                                                                                 \
    {                                                                                                              \
        QStringList parts;                                                                                         \
        COLUMNS(LETTRA_ROW_TEXT)                                                                                   \
        mapping_detail::appendRowidText(parts, *this);                                                             \
        return QStringLiteral(#Type "(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');                    \
    }

// The description is built on the first call and the same object is returned afterwards, so it can
// be used during static initialisation of other source files. The trailing arguments are the
// primary key columns by SQL name, since TableDescription compares them with ColumnDef::name; a
// C++ field name there would match no column and leave the key mask empty. If the constructor
// throws, the next call tries again.
#define LETTRA_DEFINE_DESCRIPTION(function, sqlName, COLUMNS, ...)                                                  \
    const TableDescription &function()                                                                             \
    {                                                                                                              \
        static const TableDescription description(QStringLiteral(sqlName),                                         \
                                                  std::vector<ColumnDef>{COLUMNS(LETTRA_COLUMN_DEF)},              \
                                                  QStringList{__VA_ARGS__});                                       \
        return description;                                                                                        \
    }

namespace mapping_detail {
// Chosen for fields that are not std::optional, which are those of NOT NULL columns; partial
// ordering of templates sends optionals to the overload below.
template<typename T>
void appendValue(ColumnValues &values, const char *name, const T &field)
{
    // Appended without a test, so an invalid date in a NOT NULL column arrives as NULL and
    // checkIntegrity can report the field.
    values.emplace_back(name, toSqlValue(field));
}
// A null field of a row record is left out: an insert leaves the column at its default and
// the update part of an upsert leaves the stored value.
template<typename T>
void appendValue(ColumnValues &values, const char *name, const std::optional<T> &field)
{
    // Only an empty optional is skipped. One that holds an invalid date passes this test and is
    // appended as NULL.
    if (field)
        values.emplace_back(name, toSqlValue(*field));
}
// The test for a rowid member is made at compile time, so types without one still compile and add
// no text.
template<typename T>
void appendRowidText(QStringList &parts, const T &row)
{
    if constexpr (requires { row.rowid; })
        parts << QStringLiteral("rowid: ") + fieldText(row.rowid);
}
} // namespace mapping_detail
