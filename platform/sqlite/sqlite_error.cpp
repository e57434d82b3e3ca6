/*
 * Turns SQLite result codes into exceptions. A failure enters through the raise() that takes a
 * connection, or through raiseOn() when the details were read beforehand; both end in the raise()
 * that picks the exception class. SQLite keeps the primary code in the low byte of an extended
 * one, hence the masks with 0xff: 2067 (SQLITE_CONSTRAINT_UNIQUE) gives 19 (SQLITE_CONSTRAINT).
 */
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <cerrno>

namespace {
std::string describe(int code, const QString &message, const QString &sql)
{
    QString text = message;
    text += QStringLiteral(" (code %1)").arg(code);
    if (!sql.isEmpty())
        text += QStringLiteral(" in: ") + sql;
    return text.toStdString();
}
} // namespace

SqliteError::SqliteError(int extendedCode, const QString &message, const QString &sql)
    : std::runtime_error(describe(extendedCode, message, sql)), _code(extendedCode), _message(message), _sql(sql)
{
}

bool SqliteError::isConstraint() const { return primaryCode() == SQLITE_CONSTRAINT; }
bool SqliteError::isBusy() const { return primaryCode() == SQLITE_BUSY; }
bool SqliteError::isNotADatabase() const { return primaryCode() == SQLITE_NOTADB; }
// The second test needs the whole code: its primary part, SQLITE_IOERR, also covers failures
// unrelated to space.
bool SqliteError::meansNoSpace() const { return primaryCode() == SQLITE_FULL || _code == SQLITE_IOERR_SHMSIZE; }

void SqliteError::raise(sqlite3 *db, int rc, const QString &sql)
{
    // With rc 19 and a connection at 2067 the low bytes agree, so 2067 and the connection's
    // message are used. With rc 14 they differ, so rc and its generic text are.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    // The connection's code can be stale when the failure came from outside a statement.
    const int used = (code & 0xff) == (rc & 0xff) ? code : rc;
    const QString message = db && used == code ? QString::fromUtf8(sqlite3_errmsg(db))
                                               : QString::fromUtf8(sqlite3_errstr(rc));
    raiseOn(used, db ? sqlite3_system_errno(db) : 0, message, sql);
}

void SqliteError::raiseOn(int extendedCode, int systemErrno, const QString &message, const QString &sql)
{
    const int primary = extendedCode & 0xff;
    // Tested before the class is chosen, since the code itself changes to SQLITE_FULL here.
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && (systemErrno == ENOSPC || systemErrno == EDQUOT))
        raise(SQLITE_FULL, message + QStringLiteral(" (no space left on the disk)"), sql);
    raise(extendedCode, message, sql);
}

void SqliteError::raise(int extendedCode, const QString &message, const QString &sql)
{
    if ((extendedCode & 0xff) == SQLITE_CONSTRAINT)
        throw SqliteConstraintError(extendedCode, message, sql);
    throw SqliteError(extendedCode, message, sql);
}

bool SqliteConstraintError::isUnique() const
{
    return code() == SQLITE_CONSTRAINT_UNIQUE || code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}
bool SqliteConstraintError::isCheck() const { return code() == SQLITE_CONSTRAINT_CHECK; }
bool SqliteConstraintError::isNotNull() const { return code() == SQLITE_CONSTRAINT_NOTNULL; }
