// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testsupport {

// Runs programs of the build tree as another user than root, for tests of file modes (root
// ignores them). The build tree may lie where only its owner can enter (a home folder, a fresh
// temporary folder), so each program is first copied into a folder that every user may enter.
class OtherUser
{
public:
    explicit OtherUser(uid_t uid, gid_t gid);

    bool isValid() const { return m_dir.isValid(); }

    // A QProcess, not yet started, that runs `program` with `arguments` as the user, with its
    // group alone. The program itself is run from a copy.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments);

private:
    QString reachable(const QString &program);

    uid_t m_uid;
    gid_t m_gid;
    QTemporaryDir m_dir;
};

} // namespace testsupport
