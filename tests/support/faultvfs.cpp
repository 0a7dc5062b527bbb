// SPDX-License-Identifier: GPL-3.0-or-later
#include "faultvfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace testsupport {

namespace {

// The open flags carry the kind of file, so only these three kinds count; the shared memory index
// and temporary files never reach the fault checks.
constexpr int kCountedFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL;

// The VFS that was the default at install time; every call is forwarded to it.
sqlite3_vfs *g_real = nullptr;
// The single fault controller, created by install() and consulted by counted files on each write
// and sync.
FaultVfs *g_faults = nullptr;

// Our file object; the real VFS's file lives right behind it in the same allocation.
struct FaultFile
{
    // Must stay the first member, so the sqlite3_file pointer SQLite passes in can be cast to
    // FaultFile.
    sqlite3_file base;
    // Points kRealOffset bytes into the same allocation, set by vfsOpen.
    sqlite3_file *real;
    bool counted;
};

// Rounds the header size up to a multiple of 8 so the real file behind it is aligned; a size of 17
// would give 24.
constexpr std::size_t kRealOffset = (sizeof(FaultFile) + 7) & ~std::size_t(7);

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<FaultFile *>(file)->real;
}

bool countedOf(sqlite3_file *file)
{
    return reinterpret_cast<FaultFile *>(file)->counted;
}

// The real file is closed only if its open left it methods; clearing ours afterwards marks the
// file as closed.
int fileClose(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    int rc = SQLITE_OK;
    if (real->pMethods)
        rc = real->pMethods->xClose(real);
    file->pMethods = nullptr;
    return rc;
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    // The fault is checked before forwarding, so an injected failure leaves the real file
    // unwritten.
    if (countedOf(file)) {
        if (const int rc = g_faults->onWrite(); rc != SQLITE_OK)
            return rc;
    }
    sqlite3_file *real = realOf(file);
    return real->pMethods->xWrite(real, buffer, amount, offset);
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xTruncate(real, size);
}

int fileSync(sqlite3_file *file, int flags)
{
    // An armed sync fault is checked before skipping, so skipSyncs never hides an injected
    // failure. Uncounted files always sync for real.
    if (countedOf(file)) {
        if (const int rc = g_faults->onSync(); rc != SQLITE_OK)
            return rc;
        if (g_faults->syncsSkipped())
            return SQLITE_OK;
    }
    sqlite3_file *real = realOf(file);
    return real->pMethods->xSync(real, flags);
}

int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xFileSize(real, size);
}

int fileLock(sqlite3_file *file, int lock)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xLock(real, lock);
}

int fileUnlock(sqlite3_file *file, int lock)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xUnlock(real, lock);
}

int fileCheckReservedLock(sqlite3_file *file, int *out)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int fileControl(sqlite3_file *file, int op, void *arg)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int fileSectorSize(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xSectorSize(real);
}

int fileDeviceCharacteristics(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int fileShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int fileShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void fileShmBarrier(sqlite3_file *file)
{
    sqlite3_file *real = realOf(file);
    real->pMethods->xShmBarrier(real);
}

int fileShmUnmap(sqlite3_file *file, int deleteFlag)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xShmUnmap(real, deleteFlag);
}

int fileFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xFetch(real, offset, amount, out);
}

int fileUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    sqlite3_file *real = realOf(file);
    return real->pMethods->xUnfetch(real, offset, page);
}

// One table per version the real files may have, so that SQLite never calls a method the real
// file lacks.
sqlite3_io_methods g_methods[3];

// The memset leaves every member above a table's version null. Version 2 adds the shared memory
// methods and version 3 adds fetch and unfetch.
void initMethods()
{
    for (int version = 1; version <= 3; ++version) {
        sqlite3_io_methods &m = g_methods[version - 1];
        std::memset(&m, 0, sizeof m);
        m.iVersion = version;
        m.xClose = fileClose;
        m.xRead = fileRead;
        m.xWrite = fileWrite;
        m.xTruncate = fileTruncate;
        m.xSync = fileSync;
        m.xFileSize = fileSize;
        m.xLock = fileLock;
        m.xUnlock = fileUnlock;
        m.xCheckReservedLock = fileCheckReservedLock;
        m.xFileControl = fileControl;
        m.xSectorSize = fileSectorSize;
        m.xDeviceCharacteristics = fileDeviceCharacteristics;
        if (version >= 2) {
            m.xShmMap = fileShmMap;
            m.xShmLock = fileShmLock;
            m.xShmBarrier = fileShmBarrier;
            m.xShmUnmap = fileShmUnmap;
        }
        if (version >= 3) {
            m.xFetch = fileFetch;
            m.xUnfetch = fileUnfetch;
        }
    }
}

// The real file's methods are cleared before its open, so a null afterwards means the real open
// produced no file. Ours is then nulled too, and SQLite will not close it.
int vfsOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *ours = reinterpret_cast<FaultFile *>(file);
    ours->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kRealOffset);
    ours->real->pMethods = nullptr;
    ours->counted = (flags & kCountedFiles) != 0;
    const int rc = g_real->xOpen(g_real, name, ours->real, flags, outFlags);
    const sqlite3_io_methods *realMethods = ours->real->pMethods;
    if (!realMethods) {
        file->pMethods = nullptr;
        return rc;
    }
    // The version is clamped to 1..3 to choose a table; a real version above 3 gets the version-3
    // table, so later methods are not offered.
    int version = realMethods->iVersion;
    if (version < 1)
        version = 1;
    if (version > 3)
        version = 3;
    file->pMethods = &g_methods[version - 1];
    return rc;
}

int vfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return g_real->xDelete(g_real, name, syncDir);
}

int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return g_real->xAccess(g_real, name, flags, out);
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return g_real->xFullPathname(g_real, name, size, out);
}

void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return g_real->xDlOpen(g_real, name);
}

void vfsDlError(sqlite3_vfs *, int size, char *out)
{
    g_real->xDlError(g_real, size, out);
}

void (*vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return g_real->xDlSym(g_real, handle, symbol);
}

void vfsDlClose(sqlite3_vfs *, void *handle)
{
    g_real->xDlClose(g_real, handle);
}

int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return g_real->xRandomness(g_real, size, out);
}

int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return g_real->xSleep(g_real, microseconds);
}

int vfsCurrentTime(sqlite3_vfs *, double *out)
{
    return g_real->xCurrentTime(g_real, out);
}

int vfsGetLastError(sqlite3_vfs *, int size, char *out)
{
    // The real VFS may lack this method; 0 is returned then.
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, size, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

sqlite3_vfs g_vfs;

} // namespace

FaultVfs *FaultVfs::install()
{
    // The static local runs the lambda once, so later calls return the same object, or null if the
    // first attempt failed.
    static FaultVfs *const installed = []() -> FaultVfs * {
        if (sqlite3_initialize() != SQLITE_OK)
            return nullptr;
        g_real = sqlite3_vfs_find(nullptr);
        // Current time as a 64-bit value arrived with version 2; every VFS since 2010 has it.
        if (!g_real || g_real->iVersion < 2)
            return nullptr;
        initMethods();
        std::memset(&g_vfs, 0, sizeof g_vfs);
        g_vfs.iVersion = 2;
        // SQLite allocates szOsFile bytes per file, so this makes room for our header plus the
        // real file behind it.
        g_vfs.szOsFile = int(kRealOffset) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = "quiz-fault";
        g_vfs.xOpen = vfsOpen;
        g_vfs.xDelete = vfsDelete;
        g_vfs.xAccess = vfsAccess;
        g_vfs.xFullPathname = vfsFullPathname;
        g_vfs.xDlOpen = vfsDlOpen;
        g_vfs.xDlError = vfsDlError;
        g_vfs.xDlSym = vfsDlSym;
        g_vfs.xDlClose = vfsDlClose;
        g_vfs.xRandomness = vfsRandomness;
        g_vfs.xSleep = vfsSleep;
        g_vfs.xCurrentTime = vfsCurrentTime;
        g_vfs.xGetLastError = vfsGetLastError;
        g_vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        g_faults = new FaultVfs;
        // The 1 makes the wrapper the default VFS; if registration fails, the controller is freed
        // and null is returned.
        if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) {
            delete g_faults;
            g_faults = nullptr;
        }
        return g_faults;
    }();
    return installed;
}

void FaultVfs::arm(Fault fault, int nth, bool persistent)
{
    // Disarming first keeps hit() from acting on a mix of old and new settings while they change;
    // the per-arm counters restart at zero.
    m_armed = false;
    m_fault = int(fault);
    m_nth = nth;
    m_persistent = persistent;
    m_calls = 0;
    m_injected = 0;
    m_armed = true;
}

void FaultVfs::disarm()
{
    m_armed = false;
}

// Only armed calls of the matching kind are counted. With nth 3 and not persistent, calls 1 and 2
// pass, call 3 fails and later calls pass. With persistent, call 3 and every later call fail.
// m_total is never reset.
int FaultVfs::hit(bool kindMatches, int code)
{
    if (!m_armed || !kindMatches)
        return SQLITE_OK;
    const int call = ++m_calls;
    if (call < m_nth || (call > m_nth && !m_persistent))
        return SQLITE_OK;
    ++m_injected;
    ++m_total;
    return code;
}

int FaultVfs::onWrite()
{
    // A sync fault does not match here, so writes go uncounted while it is armed.
    const auto fault = Fault(m_fault.load());
    return hit(fault == Fault::DiskFull || fault == Fault::WriteError,
               fault == Fault::DiskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE);
}

int FaultVfs::onSync()
{
    return hit(Fault(m_fault.load()) == Fault::SyncError, SQLITE_IOERR_FSYNC);
}

} // namespace testsupport
