// SPDX-License-Identifier: GPL-3.0-or-later
#include "otheruser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace testsupport {

OtherUser::OtherUser(uid_t uid, gid_t gid)
    : m_uid(uid)
    , m_gid(gid)
{
    // A QTemporaryDir is created for its owner alone; 0755 lets the other user enter it.
    if (m_dir.isValid())
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
}

QString OtherUser::reachable(const QString &program)
{
    const QString copy = m_dir.filePath(QFileInfo(program).fileName());
    // A program is copied once per directory, by file name; later calls reuse the copy. Its mode
    // is set so the other user can run it.
    if (!QFileInfo::exists(copy)) {
        QFile::copy(program, copy);
        ::chmod(QFile::encodeName(copy).constData(), 0755);
    }
    return copy;
}

void OtherUser::prepare(QProcess &process, const QString &program, const QStringList &arguments)
{
    // setpriv sets the real and effective user and group and clears supplementary groups. "--"
    // keeps the program's own arguments from being read as setpriv options.
    process.setProgram(QStringLiteral("setpriv"));
    process.setArguments(QStringList { QStringLiteral("--reuid=%1").arg(m_uid),
                                       QStringLiteral("--regid=%1").arg(m_gid),
                                       QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                       reachable(program) }
                         + arguments);
}

} // namespace testsupport
