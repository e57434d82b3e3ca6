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
    // The file system had no room: SQLITE_FULL (a write SQLite found short or refused for
    // lack of space) or SQLITE_IOERR_SHMSIZE (the "-shm" file could not grow, which only a
    // full disk or an exhausted quota makes happen).
    bool meansNoSpace() const;

    // Throws the error of `db` for result code `rc` (a constraint error for the constraint family).
    [[noreturn]] static void raise(sqlite3 *db, int rc, const QString &sql = {});
    // Throws a failure whose extended code, system error (sqlite3_system_errno) and message
    // were read from the connection already. An I/O or open failure whose system error says
    // the disk (or the quota) is full is thrown as SQLITE_FULL, so that callers can say so
    // instead of "disk I/O error".
    [[noreturn]] static void raiseOn(int extendedCode, int systemErrno, const QString &message, const QString &sql = {});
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
