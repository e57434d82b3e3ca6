/*
 * Separates preparation from the timed work. rawRowsOf flattens the mails into one array of plain
 * values and builds the matching INSERT text; rawInsert then creates the schema, prepares its
 * statements and times only the binding, stepping and commits. Column order ties the two together:
 * the position of a value in its row is the position of its parameter in the SQL.
 */
#include "raw_insert.h"

#include "core/db/app_database.h"

#include "platform/sqlite/sqlite_connection.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#include <stdexcept>

RawRows rawRowsOf(const QList<DbMail> &rows)
{
    RawRows raw;
    const auto &columns = DbMail::table().columns();
    std::string names;
    std::string marks;
    for (const auto &column : columns) {
        names += (raw.columnCount ? ", " : "") + std::string(column.name);
        marks += raw.columnCount ? ", ?" : "?";
        ++raw.columnCount;
    }
    raw.insertSql = "INSERT INTO mails (" + names + ") VALUES (" + marks + ")";
    // New values start as Null, so a column that a mail does not supply needs no further step.
    raw.values.resize(size_t(rows.size()) * size_t(raw.columnCount));
    RawValue *out = raw.values.data();
    for (const auto &row : rows) {
        for (const auto &entry : row.columnValues()) {
            size_t column = 0;
            // Each name from columnValues must be a column of the table, since a match is the only
            // thing that ends this scan.
            while (qstrcmp(columns[column].name, entry.first) != 0)
                ++column;
            RawValue &value = out[column];
            if (const auto *integer = std::get_if<qint64>(&entry.second)) {
                value.kind = RawValue::Integer;
                value.integer = *integer;
            } else if (const auto *text = std::get_if<QString>(&entry.second)) {
                value.kind = RawValue::Text;
                value.text = text->toStdString();
            }
        }
        // Moves on by a full row however many values the mail supplied, so row 3 of a 10-column
        // table starts at index 30.
        out += raw.columnCount;
    }
    return raw;
}

void createLikeTheClient(SqliteConnection &connection)
{
    // WAL mode is stored in the database file, while the other two settings last only as long as
    // this connection.
    connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    connection.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    AppDatabase::onCreate(connection);
}

namespace {
void check(sqlite3 *db, int rc)
{
    // Preparing succeeds with SQLITE_OK and stepping a statement without result rows with
    // SQLITE_DONE, so one check serves both.
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}
} // namespace

double rawInsert(const QString &path, const RawRows &rows, int pageSize)
{
    SqliteConnection connection(path);
    createLikeTheClient(connection);
    sqlite3 *db = connection.raw();
    sqlite3_stmt *begin = nullptr;
    sqlite3_stmt *commit = nullptr;
    sqlite3_stmt *insert = nullptr;
    check(db, sqlite3_prepare_v3(db, "BEGIN", -1, SQLITE_PREPARE_PERSISTENT, &begin, nullptr));
    check(db, sqlite3_prepare_v3(db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &commit, nullptr));
    check(db, sqlite3_prepare_v3(db, rows.insertSql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr));
    const int count = rows.rowCount();
    QElapsedTimer timer;
    timer.start();
    // pageSize must be above zero or the loop would not advance. 1000 rows in pages of 400 make
    // transactions of 400, 400 and 200.
    for (int first = 0; first < count; first += pageSize) {
        check(db, sqlite3_step(begin));
        sqlite3_reset(begin);
        for (int row = first; row < std::min(count, first + pageSize); ++row) {
            const RawValue *values = &rows.values[size_t(row) * size_t(rows.columnCount)];
            for (int column = 0; column < rows.columnCount; ++column) {
                const RawValue &value = values[column];
                // Parameters are numbered from 1. SQLITE_STATIC makes SQLite read the text in
                // place, so rows must stay unchanged while it is bound.
                if (value.kind == RawValue::Integer)
                    sqlite3_bind_int64(insert, column + 1, value.integer);
                else if (value.kind == RawValue::Text)
                    sqlite3_bind_text(insert, column + 1, value.text.data(), int(value.text.size()), SQLITE_STATIC);
                else
                    sqlite3_bind_null(insert, column + 1);
            }
            check(db, sqlite3_step(insert));
            // A reset keeps the bindings, which is why the loop binds every column again, NULLs
            // included; otherwise a value of the previous row would carry over.
            sqlite3_reset(insert);
        }
        check(db, sqlite3_step(commit));
        sqlite3_reset(commit);
    }
    // At least 1 ms is counted, so a very short run does not divide by zero.
    const qint64 elapsed = std::max<qint64>(1, timer.elapsed());
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_finalize(insert);
    return count * 1000.0 / elapsed;
}
