// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/datafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace desktop {

namespace {

// True when the folder holds either the settings file quizbank.ini or the database db.DLL; either
// one means the folder was set up to be started in.
bool holdsDatabaseOrSettings(const QDir &dir)
{
    return QFileInfo::exists(dir.filePath(QStringLiteral("quizbank.ini")))
        || QFileInfo::exists(dir.filePath(QStringLiteral("db.DLL")));
}

} // namespace

QString userDataFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty writable location means there is no data folder, and callers take an empty result
    // as none.
    if (data.isEmpty())
        return QString();
    return QDir(data).filePath(QStringLiteral("quizbank"));
}

bool enterUserDataFolder()
{
    // A starting folder that holds its own database or settings is kept, so such a start never
    // moves.
    if (holdsDatabaseOrSettings(QDir::current()))
        return false;
    const QString folder = userDataFolder();
    // The folder is entered only if it already exists; nothing is created here.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    return QDir::setCurrent(folder);
}

QString withDataFolderHint(const QString &text)
{
    const QString folder = userDataFolder();
    // No hint when there is no data folder, or when the current folder holds the files anyway,
    // since the hint describes only the fallback folder.
    if (folder.isEmpty() || holdsDatabaseOrSettings(QDir::current()))
        return text;
    const QString native = QDir::toNativeSeparators(folder);
    return text
        + QStringLiteral("\n\n从桌面菜单启动时，程序使用文件夹“%1”中的题库文件 db.DLL"
                         "（启动时的文件夹中有 db.DLL 或 quizbank.ini 时除外）。"
                         "可以在终端中执行以下命令，在那里建一个示例题库：\n"
                         "mkdir -p %1\n"
                         "quizbank demo %1/db.DLL\n"
                         "要建空题库，把 demo 换成 init。")
              .arg(native);
}

} // namespace desktop
