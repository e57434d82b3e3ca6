#pragma once

#include <QString>

#include <exception>
#include <functional>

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

// quick_check reads every page of the file, so its time grows with the mailbox (seconds for a
// million cached mails). A file up to this size is checked before anything is shown; a larger
// one after the first frame, in the background (quickCheckInBackground).
constexpr qint64 kQuickCheckAtStartMaxBytes = qint64(32) << 20;

// Runs quick_check of the database file at `path` on a thread of its own, over a read-only
// connection of its own, so the application's queries never wait for it. When it finds the
// file damaged, `damaged` is called on the UI thread with the SQLITE_CORRUPT error (see
// isDatabaseCorruption); an intact file, a file it cannot open (the application's own
// connection reports that) and a check cut short because the application quits call nothing.
void quickCheckInBackground(const QString &path, std::function<void(std::exception_ptr)> damaged);
