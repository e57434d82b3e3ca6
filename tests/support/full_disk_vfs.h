#pragma once

// A full disk for SQLite, hermetic: a VFS that wraps the default one and, while switched on,
// refuses every write with SQLITE_FULL (the answer SQLite gives when the file system has no
// room). install() makes it the default VFS of the process, so every connection opened after it
// (our Database layer included) writes through it. Reads and everything else pass through.
namespace FullDiskVfs {
void install();
void setFull(bool full);
bool isFull();
// Writes refused since the last setFull(true).
int refusedWrites();

// Switches the disk to full for the life of the object.
class Scope {
public:
    Scope() { install(); setFull(true); }
    ~Scope() { setFull(false); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};
} // namespace FullDiskVfs
