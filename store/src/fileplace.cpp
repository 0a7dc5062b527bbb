// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/fileplace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace store {

int placeNewFile(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The rename fails when the name is taken, even by a file made a moment ago. A file system
    // that cannot refuse so (EINVAL) gets a hard link, which fails the same way; one without
    // links either (EPERM) a check of the name just before an ordinary rename.
    int result
        = ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
    if (result != 0 && errno == EINVAL) {
        result = ::link(source.constData(), target.constData());
        if (result == 0)
            ::unlink(source.constData());
        else if (errno == EPERM && !QFileInfo(to).exists() && !QFileInfo(to).isSymLink())
            result = ::rename(source.constData(), target.constData());
        else if (errno == EPERM)
            errno = EEXIST;
    }
    return result == 0 ? 0 : errno;
}

} // namespace store
