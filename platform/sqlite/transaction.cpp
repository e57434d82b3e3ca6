/*
 * Opens, commits and undoes work by sending SQL through the connection. A connection already in a
 * transaction gets a savepoint, and whether _savepoint is empty steers the later calls. The
 * connection's depth count rises after the opening SQL succeeds and falls in finish().
 */
#include "platform/sqlite/transaction.h"

#include "platform/sqlite/sqlite_connection.h"

#include <QDebug>

Transaction::Transaction(SqliteConnection &connection, Mode mode) : _connection(connection)
{
    if (connection.inTransaction()) {
        _savepoint = QStringLiteral("tx_%1").arg(++connection._savepointSeq);
        connection.exec(QStringLiteral("SAVEPOINT ") + _savepoint);
    } else {
        connection.exec(mode == Mode::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    }
    ++connection._transactionDepth;
}

Transaction::~Transaction()
{
    if (!_active)
        return;
    try {
        // An exception leaving a destructor would end the program.
        rollback();
    } catch (const std::exception &e) {
        qWarning().noquote() << "transaction rollback failed:" << e.what();
    }
}

void Transaction::finish()
{
    _active = false;
    --_connection._transactionDepth;
}

void Transaction::commit()
{
    if (!_active)
        return;
    if (_savepoint.isEmpty()) {
        _connection.exec(QStringLiteral("COMMIT"));
    } else {
        _connection.exec(QStringLiteral("RELEASE ") + _savepoint);
    }
    // Reached only on success: after a failed COMMIT the object stays active and can still roll
    // back.
    finish();
}

void Transaction::rollback()
{
    if (!_active)
        return;
    // Comes first so that the destructor does not retry a failed rollback.
    finish();
    // SQLite may already have rolled back by itself (for example after a full disk).
    if (!_connection.inTransaction())
        return;
    if (_savepoint.isEmpty()) {
        _connection.exec(QStringLiteral("ROLLBACK"));
    } else {
        // ROLLBACK TO undoes the work but keeps the savepoint open; RELEASE removes it.
        _connection.exec(QStringLiteral("ROLLBACK TO ") + _savepoint);
        _connection.exec(QStringLiteral("RELEASE ") + _savepoint);
    }
}
