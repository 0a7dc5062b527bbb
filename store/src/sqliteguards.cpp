// SPDX-License-Identifier: GPL-3.0-or-later
// What keeps a file safe beyond SQLite's own care: the bounds of an untrusted read, the check
// that the file is still where the settings say, and the folding of the log once writes pause.

#include "sqlitebackend.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

namespace store::detail {

namespace {

// How long writes must pause before the log is folded into the database file. Someone who copies
// the file alone (to hand out a bank) must find every question added more than two seconds ago;
// while a learner types, the fold waits, and costs no keystroke anything.
constexpr int kCheckpointDelayMs = 1000;
// How many virtual-machine steps SQLite runs between two looks at the clock of a bounded read.
constexpr int kProgressSteps = 10000;

} // namespace

int SqliteBackend::progress(void *self)
{
    return static_cast<SqliteBackend *>(self)->m_deadline.hasExpired() ? 1 : 0;
}

// Set before the file's schema is first read: nothing in it may run functions with side effects
// or write to the file's internals, and every statement stops at the deadline.
void SqliteBackend::distrust()
{
    sqlite3 *connection = handle();
    if (!connection)
        return;
    sqlite3_db_config(connection, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_progress_handler(connection, kProgressSteps, &SqliteBackend::progress, this);
    // Sorts and temporary tables stay in memory, under the heap limit, and never grow a file.
    QSqlQuery(m_db).exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
    // As for the old files: some seconds, and one more for every MiB the file holds; memory for a
    // few of its largest values at a time, and the cache.
    const qint64 size = QFileInfo(m_settings.fileName).size()
        + QFileInfo(m_settings.fileName + QStringLiteral("-wal")).size();
    m_readBudgetMs = (20 + (size >> 20)) * 1000;
    m_heapBudgetBytes = (qint64(256) << 20) + 2 * size;
}

// SQLite's heap limit is the process's: it is restored at once, so the target of an import, read
// and written afterwards, never runs under it.
void SqliteBackend::beginBoundedRead()
{
    if (!m_untrusted)
        return;
    m_deadline = QDeadlineTimer(m_readBudgetMs);
    m_previousHeap = sqlite3_hard_heap_limit64(sqlite3_memory_used() + m_heapBudgetBytes);
}

void SqliteBackend::endBoundedRead()
{
    if (!m_untrusted)
        return;
    sqlite3_hard_heap_limit64(m_previousHeap);
    m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
}

// A file deleted or moved away stays open and takes every write without complaint, and all of it
// is gone at the next start: a learner tidying a folder, or a sync tool putting another copy in
// its place.
Status SqliteBackend::stillInPlace(const QString &context)
{
    sqlite3 *connection = handle();
    int moved = 0;
    if (!connection || m_readOnly
        || sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK
        || !moved)
        return Status();
    return Error::failed(context
                         + QStringLiteral("题库文件“%1”已被删除或移到别处，写入的内容无法保存。")
                               .arg(m_settings.fileName));
}

// Folds the committed log into the database file, as far as no reader holds it back. Passive: it
// never waits for, nor blocks, another program; what it could not fold waits for the next.
void SqliteBackend::checkpoint()
{
    sqlite3 *connection = handle();
    if (!connection || !m_unfolded || m_readOnly || m_keepFile || transactionDepth() > 0)
        return;
    int logFrames = 0;
    int folded = 0;
    const int rc = sqlite3_wal_checkpoint_v2(connection, "main", SQLITE_CHECKPOINT_PASSIVE,
                                             &logFrames, &folded);
    m_unfolded = rc != SQLITE_OK || folded < logFrames;
}

// The checkpoint follows once writes pause. Without an event loop (the command line), it comes
// when the store is closed.
void SqliteBackend::committed()
{
    if (m_readOnly)
        return;
    m_unfolded = true;
    if (transactionDepth() > 0 || !QCoreApplication::instance()
        || !QAbstractEventDispatcher::instance(QThread::currentThread()))
        return;
    if (!m_checkpointTimer) {
        m_checkpointTimer = std::make_unique<QTimer>();
        m_checkpointTimer->setSingleShot(true);
        m_checkpointTimer->setInterval(kCheckpointDelayMs);
        m_checkpointTimer->callOnTimeout([this] {
            checkpoint();
            if (m_unfolded) // held back by a reader: try again after the next pause
                m_checkpointTimer->start();
        });
    }
    m_checkpointTimer->start();
}

} // namespace store::detail
