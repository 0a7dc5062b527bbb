// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A file system of a few kilobytes of its own (tmpfs), for tests of a disk that fills up: a write
// past its size fails with ENOSPC as on a real full disk. Mounting needs root (CAP_SYS_ADMIN);
// where it cannot be had, isValid() is false and why() says why, for the test to skip on.
// Unmounted, with whatever is in it, when the object goes.
class SmallFilesystem
{
public:
    explicit SmallFilesystem(qint64 bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    bool isValid() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }

    // Fills it up with a file of that name; false if the file could not be made at all.
    bool fill(const QString &name) const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

} // namespace testsupport
