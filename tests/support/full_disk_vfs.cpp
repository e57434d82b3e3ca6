/*
 * Slips a layer between SQLite and its default file system that can fail writes and shared-memory
 * mappings on demand. install() registers the layer; from then on shimOpen gives each file it
 * opens a table of shim methods, which forward to the real file kept right behind the shim's own
 * struct. Only the write and the shared-memory mapping first look at the process-wide atomics that
 * setFull() and setFailure() change, so a switch also reaches files that are already open.
 * Connections opened before install() bypass the layer.
 */
#include "support/full_disk_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::atomic<bool> g_full{false};
std::atomic<int> g_refused{0};
std::atomic<int> g_writeCode{SQLITE_FULL};
std::atomic<int> g_shmMapCode{0};
std::atomic<int> g_systemErrno{0};
sqlite3_vfs *g_real = nullptr;
sqlite3_vfs g_vfs;

// SQLite sees only `base`, which must stay the first member for the casts between sqlite3_file and
// ShimFile to hold. `real` points into the same allocation, just past this struct, so it is not
// freed on its own.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_file *realOf(sqlite3_file *file) { return reinterpret_cast<ShimFile *>(file)->real; }

int shimClose(sqlite3_file *f)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int shimRead(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset)
{
    return realOf(f)->pMethods->xRead(realOf(f), buffer, amount, offset);
}
int shimWrite(sqlite3_file *f, const void *buffer, int amount, sqlite3_int64 offset)
{
    // Returns before the real file is touched, so nothing of a refused write reaches the disk. A
    // code of 0 writes on even while full, which lets a test fail the shared-memory mapping alone.
    if (g_full && g_writeCode != 0) {
        ++g_refused;
        if (g_systemErrno != 0)
            errno = g_systemErrno;
        return g_writeCode;
    }
    return realOf(f)->pMethods->xWrite(realOf(f), buffer, amount, offset);
}
// Truncating and syncing, like reads and locks, go to the real file even while the disk counts as
// full.
int shimTruncate(sqlite3_file *f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int shimSync(sqlite3_file *f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int shimFileSize(sqlite3_file *f, sqlite3_int64 *size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int shimLock(sqlite3_file *f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int shimUnlock(sqlite3_file *f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int shimCheckReservedLock(sqlite3_file *f, int *out)
{
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file *f, int op, void *arg)
{
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int shimDeviceCharacteristics(sqlite3_file *f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int shimShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    // `extend` is not consulted, so while this failure is on, mapping a region that already exists
    // is refused as well as growing the file.
    if (g_full && g_shmMapCode != 0) {
        ++g_refused;
        *out = nullptr;
        if (g_systemErrno != 0)
            errno = g_systemErrno;
        return g_shmMapCode;
    }
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int shimShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file *f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int shimShmUnmap(sqlite3_file *f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int shimFetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out)
{
    return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int shimUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *p)
{
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, p);
}

// Version 1 to 3 method tables, matching what the real file offers.
sqlite3_io_methods methodsOfVersion(int version)
{
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = shimClose;
    m.xRead = shimRead;
    m.xWrite = shimWrite;
    m.xTruncate = shimTruncate;
    m.xSync = shimSync;
    m.xFileSize = shimFileSize;
    m.xLock = shimLock;
    m.xUnlock = shimUnlock;
    m.xCheckReservedLock = shimCheckReservedLock;
    m.xFileControl = shimFileControl;
    m.xSectorSize = shimSectorSize;
    m.xDeviceCharacteristics = shimDeviceCharacteristics;
    // SQLite calls the methods of a version only if iVersion announces it. Filling in more than
    // the real file has would forward calls to methods that are not there.
    if (version >= 2) {
        m.xShmMap = shimShmMap;
        m.xShmLock = shimShmLock;
        m.xShmBarrier = shimShmBarrier;
        m.xShmUnmap = shimShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = shimFetch;
        m.xUnfetch = shimUnfetch;
    }
    return m;
}

// Static because every open file keeps a pointer into this array.
const sqlite3_io_methods g_methods[3] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

int shimOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *shim = reinterpret_cast<ShimFile *>(file);
    // The real file's object starts right after the ShimFile, in the extra room that install()
    // asks for through szOsFile.
    shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
    // SQLite calls xClose only on a file whose pMethods is set, so it stays null until the real
    // open has succeeded.
    shim->base.pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
    if (rc == SQLITE_OK && shim->real->pMethods) {
        // The table follows the real file's version: version 2 gives index 1, with shared memory
        // but no xFetch. A version above 3 is treated as 3, the highest table here.
        const int version = std::clamp(shim->real->pMethods->iVersion, 1, 3);
        shim->base.pMethods = &g_methods[version - 1];
    }
    return rc;
}

int shimDelete(sqlite3_vfs *, const char *name, int syncDir) { return g_real->xDelete(g_real, name, syncDir); }
int shimAccess(sqlite3_vfs *, const char *name, int flags, int *out) { return g_real->xAccess(g_real, name, flags, out); }
int shimFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return g_real->xFullPathname(g_real, name, size, out);
}
void *shimDlOpen(sqlite3_vfs *, const char *name) { return g_real->xDlOpen(g_real, name); }
void shimDlError(sqlite3_vfs *, int size, char *out) { g_real->xDlError(g_real, size, out); }
void (*shimDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void) { return g_real->xDlSym(g_real, handle, symbol); }
void shimDlClose(sqlite3_vfs *, void *handle) { g_real->xDlClose(g_real, handle); }
int shimRandomness(sqlite3_vfs *, int size, char *out) { return g_real->xRandomness(g_real, size, out); }
int shimSleep(sqlite3_vfs *, int micro) { return g_real->xSleep(g_real, micro); }
int shimCurrentTime(sqlite3_vfs *, double *out) { return g_real->xCurrentTime(g_real, out); }
int shimGetLastError(sqlite3_vfs *, int size, char *out)
{
    // Depends only on the switch, not on whether a call was refused just before: with ENOSPC
    // chosen, any query while full answers ENOSPC, and `out` is left unwritten.
    if (g_full && g_systemErrno != 0)
        return g_systemErrno;
    return g_real->xGetLastError(g_real, size, out);
}
int shimCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) { return g_real->xCurrentTimeInt64(g_real, out); }
int shimSetSystemCall(sqlite3_vfs *, const char *name, sqlite3_syscall_ptr call)
{
    return g_real->xSetSystemCall(g_real, name, call);
}
sqlite3_syscall_ptr shimGetSystemCall(sqlite3_vfs *, const char *name) { return g_real->xGetSystemCall(g_real, name); }
const char *shimNextSystemCall(sqlite3_vfs *, const char *name) { return g_real->xNextSystemCall(g_real, name); }

} // namespace

namespace FullDiskVfs {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The default VFS is registered during initialization, so this has to come before the
        // lookup.
        sqlite3_initialize();
        // Must be looked up before the shim becomes the default. Afterwards this would find the
        // shim itself and every forwarded call would recurse without end; call_once keeps a second
        // install() from doing that.
        g_real = sqlite3_vfs_find(nullptr);
        std::memset(&g_vfs, 0, sizeof g_vfs);
        g_vfs.iVersion = std::min(g_real->iVersion, 3);
        // SQLite allocates this many bytes per file. With a 16-byte ShimFile and a real size of
        // 120, it allocates 136 and the real object begins at byte 16.
        g_vfs.szOsFile = int(sizeof(ShimFile)) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = "full-disk";
        g_vfs.xOpen = shimOpen;
        g_vfs.xDelete = shimDelete;
        g_vfs.xAccess = shimAccess;
        g_vfs.xFullPathname = shimFullPathname;
        g_vfs.xDlOpen = shimDlOpen;
        g_vfs.xDlError = shimDlError;
        g_vfs.xDlSym = shimDlSym;
        g_vfs.xDlClose = shimDlClose;
        g_vfs.xRandomness = shimRandomness;
        g_vfs.xSleep = shimSleep;
        g_vfs.xCurrentTime = shimCurrentTime;
        g_vfs.xGetLastError = shimGetLastError;
        if (g_vfs.iVersion >= 2)
            g_vfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
        if (g_vfs.iVersion >= 3) {
            g_vfs.xSetSystemCall = shimSetSystemCall;
            g_vfs.xGetSystemCall = shimGetSystemCall;
            g_vfs.xNextSystemCall = shimNextSystemCall;
        }
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

void setFull(bool full)
{
    // The count restarts before the switch goes on, so a write refused right after the switch is
    // not wiped from it. Switching off keeps the count, so it can still be read afterwards.
    if (full)
        g_refused = 0;
    g_full = full;
}

void setFailure(const Failure &failure)
{
    // Takes effect at once if the disk is already full; otherwise the values wait for
    // setFull(true).
    g_writeCode = failure.writeCode;
    g_shmMapCode = failure.shmMapCode;
    g_systemErrno = failure.systemErrno;
}

bool isFull() { return g_full; }
int refusedWrites() { return g_refused; }

} // namespace FullDiskVfs
