// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

namespace testsupport {

// A SQLite VFS that wraps the default one and makes chosen file operations fail, the way a full
// disk or a failing drive would. Installed as the default VFS of the process, so every
// connection opened afterwards goes through it, Qt's SQLite driver included (it links the same
// libsqlite3).
//
// Only the database file, its write-ahead log and its rollback journal are counted; the shared
// memory index and temporary files pass through untouched. While not armed, nothing fails.
//
// One object per process; not meant for several threads arming at once.
class FaultVfs
{
public:
    enum class Fault {
        DiskFull, // a write fails with SQLITE_FULL
        WriteError, // a write fails with SQLITE_IOERR_WRITE
        SyncError, // a sync fails with SQLITE_IOERR_FSYNC
    };

    // Registers the wrapper as the default VFS (once) and returns it. Null if that failed.
    static FaultVfs *install();

    // From now on the `nth` counted call of the kind `fault` hits (writes, or syncs) fails, and
    // with `persistent` every later one too, until disarm(). nth counts from 1.
    void arm(Fault fault, int nth, bool persistent);
    void disarm();

    // While set, syncs of counted files return at once without reaching the disk (an armed sync
    // fault still fails them). Only for tests that never cut the power: a crash of the process
    // loses nothing that was written, synced or not, and syncing costs most of their time.
    void skipSyncs(bool skip) { m_skipSyncs = skip; }
    bool syncsSkipped() const { return m_skipSyncs; }

    // Calls of the armed kind seen since arm(), and how many of them were made to fail.
    int callsSinceArm() const { return m_calls.load(); }
    int injectedSinceArm() const { return m_injected.load(); }
    // Faults injected over the life of the process.
    int injectedTotal() const { return m_total.load(); }

    // For the wrapper's file methods: whether this call must fail, and with which code.
    int onWrite();
    int onSync();

private:
    FaultVfs() = default;
    int hit(bool kindMatches, int code);

    std::atomic<bool> m_skipSyncs { false };
    std::atomic<bool> m_armed { false };
    std::atomic<int> m_fault { 0 };
    std::atomic<int> m_nth { 0 };
    std::atomic<bool> m_persistent { false };
    std::atomic<int> m_calls { 0 };
    std::atomic<int> m_injected { 0 };
    std::atomic<int> m_total { 0 };
};

} // namespace testsupport
