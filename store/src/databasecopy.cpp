// SPDX-License-Identifier: GPL-3.0-or-later
// The copy of a SQLite file, page by page under one snapshot, that backups and the automatic
// backup make; it knows nothing of the question store.
#include "store/backup.h"

#include "store/fileplace.h"

#include "sqliteerror.h"
#include "syncpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace store {

using detail::syncPath;

namespace {

// Pages copied per step: 1 MiB at SQLite's usual page size. The source is read under one
// snapshot throughout, so the size of a step holds no writer up; it only sets how often the copy
// looks at its stop flag and reports progress.
constexpr int kPagesPerStep = 256;
// Steps between two waits for the copy to reach the disk.
constexpr int kStepsPerSync = 4;

Error sqliteError(sqlite3 *db, int rc, const QString &context)
{
    const QString text
        = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return detail::sqliteError(rc, context, text);
}

int exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

} // namespace

struct DatabaseCopy::Handles
{
    sqlite3 *source = nullptr;
    sqlite3 *target = nullptr;
    sqlite3_backup *backup = nullptr;

    ~Handles()
    {
        if (backup)
            sqlite3_backup_finish(backup);
        if (source) {
            exec(source, "ROLLBACK");
            sqlite3_close_v2(source);
        }
        if (target)
            sqlite3_close_v2(target);
    }
};

DatabaseCopy::~DatabaseCopy()
{
    discard();
}

void DatabaseCopy::discard()
{
    m_handles.reset();
    if (!m_partial.isEmpty()) {
        QFile::remove(m_partial);
        // Left by SQLite should the copy's own connection have been stopped midway.
        QFile::remove(m_partial + QStringLiteral("-journal"));
        m_partial.clear();
    }
}

Result<std::unique_ptr<DatabaseCopy>> DatabaseCopy::begin(const QString &source,
                                                          const QString &target)
{
    const QString context = QStringLiteral("无法备份题库“%1”：").arg(source);
    if (!QFileInfo(source).isFile())
        return Error::notFound(context + QStringLiteral("找不到这个文件。"));
    if (QFileInfo::exists(target))
        return Error::failed(context
                             + QStringLiteral("“%1”已经存在，备份不会覆盖它。").arg(target));

    std::unique_ptr<DatabaseCopy> copy(new DatabaseCopy);
    copy->m_source = source;
    copy->m_target = target;
    copy->m_handles = std::make_unique<Handles>();
    Handles &h = *copy->m_handles;

    // Writable when the user may write, so that SQLite can read the log through its index as
    // the programs writing it do; a copy never writes the source itself.
    const QByteArray sourceName = QFile::encodeName(source);
    const bool mayWrite = ::access(sourceName.constData(), W_OK) == 0
        && ::access(QFile::encodeName(QFileInfo(source).absolutePath()).constData(), W_OK) == 0;
    // A reader may not make the log's index either: without a log the file alone holds
    // everything and is read as it stands, as the store reads such a file.
    QByteArray name = sourceName;
    const QFileInfo log(source + QStringLiteral("-wal"));
    if (!mayWrite && !(log.exists() && log.size() > 0))
        name = "file:"
            + QUrl::toPercentEncoding(QFileInfo(source).absoluteFilePath(), QByteArrayLiteral("/"))
            + "?mode=ro&immutable=1";
    int rc = sqlite3_open_v2(
        name.constData(), &h.source,
        (mayWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK)
        return sqliteError(h.source, rc, context);
    sqlite3_busy_timeout(h.source, 10000);
    // The read that fixes the snapshot: from here on the copy holds the database as it is now.
    rc = exec(h.source, "BEGIN");
    if (rc == SQLITE_OK)
        rc = exec(h.source, "SELECT count(*) FROM sqlite_master");
    if (rc != SQLITE_OK)
        return sqliteError(h.source, rc, context);

    // Made by us, new and the owner's alone, as every database of ours.
    copy->m_partial = target + QStringLiteral(".partial");
    {
        QFile file(copy->m_partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            copy->m_partial.clear();
            return Error::failed(
                context
                    + QStringLiteral("无法在“%1”写入备份。").arg(QFileInfo(target).absolutePath()),
                file.errorString());
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    rc = sqlite3_open_v2(QFile::encodeName(copy->m_partial).constData(), &h.target,
                         SQLITE_OPEN_READWRITE, nullptr);
    // The file only counts once it is renamed into place, so it needs no journal of its own.
    if (rc == SQLITE_OK)
        rc = exec(h.target, "PRAGMA journal_mode=OFF");
    if (rc == SQLITE_OK)
        rc = exec(h.target, "PRAGMA synchronous=OFF");
    if (rc != SQLITE_OK)
        return sqliteError(h.target, rc, context);
    h.backup = sqlite3_backup_init(h.target, "main", h.source, "main");
    if (!h.backup)
        return sqliteError(h.target, sqlite3_errcode(h.target), context);
    return copy;
}

Status DatabaseCopy::run(const BackupProgress &progress, const std::atomic<bool> *stop)
{
    const QString context = QStringLiteral("无法备份题库“%1”：").arg(m_source);
    if (!m_handles || !m_handles->backup)
        return Error::failed(context + QStringLiteral("备份已经结束。"));
    Handles &h = *m_handles;
    // Synced as it grows: a sync of the whole file at the end would put the other programs'
    // commits behind hundreds of megabytes on the way to the disk.
    const int fd = ::open(QFile::encodeName(m_partial).constData(), O_RDONLY | O_CLOEXEC);
    const auto closeFd = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    for (int step = 1;; ++step) {
        const int rc = sqlite3_backup_step(h.backup, kPagesPerStep);
        if (rc == SQLITE_DONE)
            break;
        if (fd >= 0) {
            // Written out as it comes, without waiting; now and then waited for.
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            if (step % kStepsPerSync == 0)
                ::fdatasync(fd);
        }
        // A moment between steps in which the disk serves the other programs' commits first.
        ::usleep(1000);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            const Error error = sqliteError(h.target, rc, context);
            discard();
            return error;
        }
        const qint64 total = sqlite3_backup_pagecount(h.backup);
        const qint64 done = total - sqlite3_backup_remaining(h.backup);
        if ((stop && stop->load()) || (progress && !progress(done, total))) {
            discard();
            return Error::failed(context + QStringLiteral("备份被中止。"));
        }
        if (rc != SQLITE_OK)
            sqlite3_sleep(10);
    }
    int rc = sqlite3_backup_finish(h.backup);
    h.backup = nullptr;
    if (rc != SQLITE_OK) {
        const Error error = sqliteError(h.target, rc, context);
        discard();
        return error;
    }
    exec(h.source, "COMMIT");
    sqlite3_close_v2(h.source);
    h.source = nullptr;
    // The pages came over with the source's mark of write-ahead-log mode. A backup is a file on
    // its own, to be carried away, so it goes back to the plain journal, which needs no file
    // beside it.
    rc = exec(h.target, "PRAGMA journal_mode=DELETE");
    if (rc != SQLITE_OK) {
        const Error error = sqliteError(h.target, rc, context);
        discard();
        return error;
    }
    rc = sqlite3_close(h.target);
    h.target = nullptr;
    if (rc != SQLITE_OK) {
        discard();
        return Error::failed(context + QStringLiteral("数据库出错。"),
                             QString::fromUtf8(sqlite3_errstr(rc)));
    }
    const QString folder = QFileInfo(m_target).absolutePath();
    if (!syncPath(m_partial, O_RDONLY)) {
        const QString detail = QString::fromLocal8Bit(std::strerror(errno));
        discard();
        return Error::failed(context + QStringLiteral("读写文件时出错。"), detail);
    }
    // A backup never replaces a file.
    if (const int error = placeNewFile(m_partial, m_target); error != 0) {
        const QString detail = QString::fromLocal8Bit(std::strerror(error));
        discard();
        return Error::failed(
            context + QStringLiteral("无法把备份放到“%1”（可能已有同名的文件）。").arg(m_target),
            detail);
    }
    m_partial.clear();
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return Status();
}

} // namespace store
