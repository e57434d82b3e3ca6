#pragma once

#include <QString>

class SqliteConnection;

// Checks of an existing database file made before and right after it is opened, so that a
// damaged file leads to the start-up failure screen instead of a silent fresh start. Each
// throws SqliteError with SQLITE_CORRUPT (see isDatabaseCorruption) and leaves the files as
// they are.

// Before opening: a database file of 0 bytes (the data it held is gone; opening it would make
// a fresh, empty database), or a write-ahead log ("-wal") whose frames break off before a
// committed transaction that follows them (opening would drop that transaction and everything
// after it without a word). A log whose only bad frame is its last transaction is the normal
// trace of an interrupted write and passes. Missing files pass.
void checkDatabaseFiles(const QString &path);

// After opening: PRAGMA quick_check must answer "ok".
void quickCheckDatabase(SqliteConnection &connection);
