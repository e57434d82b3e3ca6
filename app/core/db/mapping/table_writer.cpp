#include "core/db/mapping/table_writer.h"

#include <QStringList>

namespace table_writer {

namespace {

QString insertHead(const TableDescription &table, const ColumnValues &values, OnConflict onConflict)
{
    QString sql = QStringLiteral("INSERT ");
    if (onConflict == OnConflict::Ignore)
        sql += QStringLiteral("OR IGNORE ");
    else if (onConflict == OnConflict::Replace)
        sql += QStringLiteral("OR REPLACE ");
    sql += QStringLiteral("INTO ") + quoteIdentifier(table.name());
    if (values.empty())
        return sql + QStringLiteral(" DEFAULT VALUES");
    QStringList names;
    QStringList marks;
    for (const auto &entry : values) {
        names << quoteIdentifier(QString::fromLatin1(entry.first));
        marks << QStringLiteral("?");
    }
    return sql + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void bindValues(Statement &statement, const ColumnValues &values, int first = 1)
{
    int index = first;
    for (const auto &entry : values)
        statement.bind(index++, entry.second);
}

} // namespace

qint64 insert(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values,
              OnConflict onConflict)
{
    table.checkIntegrity(values, true);
    Statement &statement = connection.prepareCached(insertHead(table, values, onConflict));
    bindValues(statement, values);
    statement.execute();
    return connection.lastInsertRowId();
}

void upsert(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values)
{
    table.checkIntegrity(values, true);
    QStringList keys;
    for (const auto &key : table.primaryKey())
        keys << quoteIdentifier(key);
    QStringList sets;
    for (const auto &entry : values) {
        const QString name = QString::fromLatin1(entry.first);
        if (table.primaryKey().contains(name))
            continue;
        sets << quoteIdentifier(name) + QStringLiteral(" = excluded.") + quoteIdentifier(name);
    }
    QString sql = insertHead(table, values, OnConflict::Abort) + QStringLiteral(" ON CONFLICT (") +
                  keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    sql += sets.isEmpty() ? QStringLiteral(" DO NOTHING") : QStringLiteral(" DO UPDATE SET ") + sets.join(QStringLiteral(", "));
    Statement &statement = connection.prepareCached(sql);
    bindValues(statement, values);
    statement.execute();
}

int update(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values,
           const QString &where, const std::vector<SqlValue> &parameters)
{
    table.checkIntegrity(values, false);
    if (values.empty())
        return 0;
    QStringList sets;
    for (const auto &entry : values)
        sets << quoteIdentifier(QString::fromLatin1(entry.first)) + QStringLiteral(" = ?");
    QString sql = QStringLiteral("UPDATE ") + quoteIdentifier(table.name()) + QStringLiteral(" SET ") +
                  sets.join(QStringLiteral(", "));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    Statement &statement = connection.prepareCached(sql);
    bindValues(statement, values);
    int index = int(values.size()) + 1;
    for (const auto &parameter : parameters)
        statement.bind(index++, parameter);
    return statement.execute();
}

} // namespace table_writer
