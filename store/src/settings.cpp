#include "store/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace store {

namespace {

    const QString kFileName = QStringLiteral("quizbank.ini");

    Error badSettings(const QString &message, const QString &detail = QString())
    {
        return Error { Error::Kind::BadSettings, message, detail };
    }

} // namespace

QString ConnectionSettings::locate()
{
    const QString local = QDir::current().filePath(kFileName);
    if (QFileInfo::exists(local))
        return local;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty()) {
        const QString user = QDir(config).filePath(QStringLiteral("quizbank/") + kFileName);
        if (QFileInfo::exists(user))
            return user;
    }
    return QString();
}

Result<ConnectionSettings> ConnectionSettings::load()
{
    const QString path = locate();
    if (path.isEmpty())
        return ConnectionSettings();
    return loadFile(path);
}

Result<ConnectionSettings> ConnectionSettings::loadFile(const QString &path)
{
    const QFileInfo info(path);
    // QSettings reads an unreadable or missing file as an empty one; tell the user instead.
    if (!info.isFile() || !info.isReadable())
        return badSettings(QStringLiteral("无法读取设置文件“%1”。").arg(path));

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return badSettings(QStringLiteral("设置文件“%1”格式有误，无法读取。").arg(path));

    ConnectionSettings settings;
    settings.source = path;
    ini.beginGroup(QStringLiteral("database"));
    const QString backend
        = ini.value(QStringLiteral("backend"), QStringLiteral("sqlite")).toString();
    if (backend.compare(QStringLiteral("sqlite"), Qt::CaseInsensitive) != 0)
        return badSettings(
            QStringLiteral("设置文件“%1”中的数据库类型“%2”不受支持。").arg(path, backend));
    settings.fileName = ini.value(QStringLiteral("file"), settings.fileName).toString();
    settings.password = ini.value(QStringLiteral("password")).toString();
    ini.endGroup();

    if (settings.fileName.isEmpty())
        return badSettings(QStringLiteral("设置文件“%1”中的题库文件名为空。").arg(path));
    if (!settings.password.isEmpty())
        return badSettings(QStringLiteral("设置文件“%1”为 SQLite 题库文件设置了密码，但 SQLite "
                                          "文件没有密码。请删除 password 一项。")
                               .arg(path));
    return settings;
}

} // namespace store
