#pragma once

#include <QString>

#include <exception>
#include <functional>

// Process-wide guards over database files, by path, for the cases where a file must be left
// exactly as it is: one found damaged, or one the user is about to move aside.
namespace DatabaseGuard {

// Every Database on `path` refuses its operations from now on: each fails with `error`, the
// file is never opened, and a connection already open is closed (without writing).
void refuse(const QString &path, std::exception_ptr error);
// Lifts the refusal (a new start-up run checks the file again).
void allow(const QString &path);
// The refusal in force for `path`, or none.
std::exception_ptr refusal(const QString &path);

// Called on the UI thread, once, when an operation of a Database on `path` fails because the
// file is damaged (see isDatabaseCorruption). Replaces an earlier listener of that path; an
// empty function removes it.
void listenForCorruption(const QString &path, std::function<void(std::exception_ptr)> listener);

} // namespace DatabaseGuard

// Whether `error` is a SqliteError saying that the file is damaged ("database disk image is
// malformed", "file is not a database").
bool isDatabaseCorruption(const std::exception_ptr &error);
// Whether `error` is a SqliteError saying that the disk is full (see SqliteError::meansNoSpace;
// I/O errors whose system error is ENOSPC or EDQUOT are reported as SQLITE_FULL).
bool isDiskFull(const std::exception_ptr &error);
// Whether `error` is a SqliteError saying that another connection held the lock for longer
// than the busy timeout (SQLITE_BUSY, SQLITE_LOCKED).
bool isDatabaseLocked(const std::exception_ptr &error);
