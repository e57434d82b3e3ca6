#pragma once

#include <QString>

#include <exception>
#include <optional>

// What stopped the local database from opening at start, as far as it decides what the user
// can do about it.
enum class StartupFailureKind {
    // The disk has no room. Freeing space and retrying helps; moving the data aside does not
    // (it frees nothing) and is not offered.
    diskFull,
    // Another program (or another copy of this one) held the database for longer than the
    // wait allows. Retrying once it lets go helps; the data is fine and is not to be touched.
    locked,
    // Anything else (a damaged file, a file that cannot be read): retrying, and moving the data
    // aside as the way out.
    other,
};

// Below this much free space an I/O error while opening counts as a full disk, whatever its
// code: SQLite needs room for the journal and the "-shm" file before it can read anything.
inline constexpr qint64 startupLowSpaceBytes = 1024 * 1024;

// Classifies the failure of the start-up run. `freeBytes` is the space free where the database
// lies, when known.
StartupFailureKind classifyStartupFailure(const std::exception_ptr &error, std::optional<qint64> freeBytes);

// The space free to this user on the volume that holds `path` (the path itself or its nearest
// existing folder); none when it cannot be told.
std::optional<qint64> freeBytesAt(const QString &path);

// "0 B", "512 KB", "3.4 MB", "1.25 GB".
QString formatFreeSpace(qint64 bytes);
