// SPDX-License-Identifier: GPL-3.0-or-later
#include "syncpath.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace store::detail {

// The descriptor is closed whether or not fsync succeeded. O_CLOEXEC keeps it out of any program
// started while it is open.
bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace store::detail
