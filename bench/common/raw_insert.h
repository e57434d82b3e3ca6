#pragma once

#include "core/db/tables/mails_table.h"

#include <QList>
#include <QString>

#include <string>
#include <vector>

class SqliteConnection;

// The baseline the benches compare against: mails rows inserted with the bare sqlite3 C API,
// one statement prepared once, values bound straight from arrays made beforehand, one
// transaction per page, on the client's schema (indexes included) and pragmas.
struct RawValue {
    enum Kind { Null, Integer, Text } kind = Null;
    qint64 integer = 0;
    std::string text;
};

struct RawRows {
    std::string insertSql;
    int columnCount = 0;
    std::vector<RawValue> values; // row after row
    int rowCount() const { return columnCount == 0 ? 0 : int(values.size() / size_t(columnCount)); }
};

// The rows' values as the mail store writes them, for every column of the table (NULL where
// the store leaves a column out).
RawRows rawRowsOf(const QList<DbMail> &rows);

// Creates the database at `path` as the client does and inserts the rows in pages of
// `pageSize`, one transaction each. Returns rows per second (the timing covers the inserts
// and commits only).
double rawInsert(const QString &path, const RawRows &rows, int pageSize);

// Sets the client's pragmas and creates its schema on a fresh database.
void createLikeTheClient(SqliteConnection &connection);
