#pragma once

#include <QString>

#include <stdexcept>

struct sqlite3;

// A failure reported by SQLite: its message, its extended result code and, where known, the
// statement that failed. Constraint violations are thrown as SqliteConstraintError so callers
// can tell a refused row from a broken database.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int extendedCode, const QString &message, const QString &sql = {});

    // The extended result code (for example SQLITE_CONSTRAINT_UNIQUE) and its primary part.
    int code() const { return _code; }
    int primaryCode() const { return _code & 0xff; }
    const QString &message() const { return _message; }
    const QString &sql() const { return _sql; }

    bool isConstraint() const;
    bool isBusy() const;
    bool isNotADatabase() const;

    // Throws the error of `db` for result code `rc` (a constraint error for the constraint family).
    [[noreturn]] static void raise(sqlite3 *db, int rc, const QString &sql = {});
    // Same, with a message prefix such as "Cannot open database".
    [[noreturn]] static void raise(int extendedCode, const QString &message, const QString &sql = {});

private:
    int _code;
    QString _message;
    QString _sql;
};

class SqliteConstraintError : public SqliteError {
public:
    using SqliteError::SqliteError;

    bool isUnique() const;     // UNIQUE or PRIMARY KEY
    bool isCheck() const;      // CHECK
    bool isNotNull() const;    // NOT NULL
};
