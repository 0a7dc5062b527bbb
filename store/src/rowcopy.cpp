// SPDX-License-Identifier: GPL-3.0-or-later
// A backup made row by row through the question store, of any backend, into a new SQLite file.
// The facade never calls it: the dependency runs from here to the store only.
#include "store/backup.h"

#include "store/fileplace.h"
#include "store/questionstore.h"

#include "backend.h"
#include "syncpath.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace store {

using detail::syncPath;

Result<qint64> copyRowsToFile(QuestionStore &source, const QString &target,
                              const BackupProgress &progress)
{
    const QString context
        = QStringLiteral("无法把题库“%1”备份到“%2”：").arg(source.location(), target);
    // An existing target is refused before anything is written, so a backup never replaces a file.
    if (QFileInfo::exists(target))
        return Error::failed(context + QStringLiteral("这个文件已经存在，备份不会覆盖它。"));
    ConnectionSettings partial;
    // Rows go into a new file named target plus ".partial"; the target name is only taken by
    // placeNewFile after the sync, so a failed backup leaves nothing under that name.
    partial.fileName = target + QStringLiteral(".partial");
    if (Status s = QuestionStore::create(partial); !s.ok())
        return s.error();
    qint64 copied = 0;
    Status status;
    {
        // The opened copy lives only in this block, so it is closed before its file is synced and
        // moved.
        auto opened = QuestionStore::open(partial);
        if (!opened.ok()) {
            static_cast<void>(QuestionStore::destroy(partial));
            return opened.error();
        }
        QuestionStore &copy = *opened.value();
        // The row inserts and copyRecordsFrom all run inside one transaction of the copy.
        status = copy.inTransaction([&]() -> Status {
            Status written;
            const Status read = source.readAllRows([&](const RowBytes &bytes) {
                auto inserted = copy.insertRow(detail::rowOfBytes(bytes), true);
                if (!inserted.ok()) {
                    written = inserted.status();
                    return false;
                }
                ++copied;
                // Progress is reported every 1000 rows, as (copied, 0); a false answer at, say,
                // row 3000 stops the read and fails the transaction with an abort error.
                if (progress && copied % 1000 == 0 && !progress(copied, 0)) {
                    written = Error::failed(context + QStringLiteral("备份被中止。"));
                    return false;
                }
                return true;
            });
            // When the read itself failed, its error is returned rather than the insert's or
            // abort's.
            if (!read.ok() || !written.ok())
                return read.ok() ? written : read;
            return copy.copyRecordsFrom(source);
        });
    }
    // Closed: the log is folded in and gone, and the one file holds everything.
    if (status.ok() && !syncPath(partial.fileName, O_RDONLY))
        status = Error::failed(context + QStringLiteral("读写文件时出错。"),
                               QString::fromLocal8Bit(std::strerror(errno)));
    if (status.ok()) {
        // A nonzero errno-style code from placeNewFile becomes the error text.
        if (const int error = placeNewFile(partial.fileName, target); error != 0)
            status = Error::failed(
                context + QStringLiteral("无法把备份放到这里（可能已有同名的文件）。"),
                QString::fromLocal8Bit(std::strerror(error)));
    }
    // Any failure after create removes the partial file and its side files.
    if (!status.ok()) {
        static_cast<void>(QuestionStore::destroy(partial));
        return status.error();
    }
    // Syncing the folder makes the new name durable; its result is ignored because the backup is
    // already in place.
    syncPath(QFileInfo(target).absolutePath(), O_RDONLY | O_DIRECTORY);
    return copied;
}

} // namespace store
