// SPDX-License-Identifier: GPL-3.0-or-later
#include "smallfilesystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

// m_dir exists before the body runs, and the tmpfs is mounted over that folder with the given size
// limit, nosuid and nodev. On failure m_mounted stays false and m_why holds the reason.
SmallFilesystem::SmallFilesystem(qint64 bytes)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    const QByteArray target = QFile::encodeName(m_dir.path());
    // For example, bytes 16384 gives "size=16384,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        != 0) {
        m_why = QStringLiteral("cannot mount a small tmpfs (needs root): ")
            + QString::fromLocal8Bit(strerror(errno));
        return;
    }
    m_mounted = true;
}

SmallFilesystem::~SmallFilesystem()
{
    // Detached, so that a file a crashed program left open cannot keep it mounted; the
    // temporary folder under it is removed afterwards.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool SmallFilesystem::fill(const QString &name) const
{
    const QByteArray path = QFile::encodeName(QDir(m_dir.path()).filePath(name));
    // O_EXCL makes fill fail when a file of that name already exists, instead of writing into it.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Writes 4 KiB blocks until a write returns zero or fails; all the work is in the condition.
    while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
    // errno is read before close, which could change it. Only running out of space counts as full.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

} // namespace testsupport
