#pragma once

#include <sqlite3.h>

// A full disk for SQLite, hermetic: a VFS that wraps the default one and, while switched on,
// refuses every write with SQLITE_FULL (the answer SQLite gives when the file system has no
// room). install() makes it the default VFS of the process, so every connection opened after it
// (our Database layer included) writes through it. Reads and everything else pass through.
//
// Other ways a file system says it has no room can be chosen instead: the code a refused
// write answers (SQLITE_IOERR_WRITE, say), the code with which the "-shm" file refuses to
// grow (SQLITE_IOERR_SHMSIZE), and the system error SQLite reads after the failure (ENOSPC).
namespace FullDiskVfs {
struct Failure {
    int writeCode = SQLITE_FULL; // 0 lets writes through
    int shmMapCode = 0;          // 0 lets the "-shm" file be mapped and grow
    int systemErrno = 0;         // what the VFS reports as the last system error; 0 passes through
};

void install();
void setFull(bool full);
void setFailure(const Failure &failure); // what setFull(true) switches on
bool isFull();
// Writes and "-shm" mappings refused since the last setFull(true).
int refusedWrites();

// Switches the disk to full for the life of the object.
class Scope {
public:
    explicit Scope(const Failure &failure = {}) { install(); setFailure(failure); setFull(true); }
    ~Scope() { setFull(false); setFailure({}); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};
} // namespace FullDiskVfs
