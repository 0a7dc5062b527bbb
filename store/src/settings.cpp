// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/settings.h"

#include "store/backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace store {

namespace {

const QString kFileName = QStringLiteral("quizbank.ini");
// Every key of [database]; the other section of ours is [backup].
const QStringList kDatabaseKeys {
    QStringLiteral("backend"),     QStringLiteral("file"),    QStringLiteral("host"),
    QStringLiteral("port"),        QStringLiteral("name"),    QStringLiteral("user"),
    QStringLiteral("password"),    QStringLiteral("service"), QStringLiteral("sslmode"),
    QStringLiteral("sslrootcert"), QStringLiteral("sslcert"), QStringLiteral("sslkey"),
};
const QStringList kSslModes {
    QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
    QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full"),
};

} // namespace

QString ConnectionSettings::describe() const
{
    if (backend == Backend::Sqlite)
        return fileName;
    if (!service.isEmpty())
        return QStringLiteral("service=%1").arg(service);
    QString where = host.isEmpty() ? QStringLiteral("localhost") : host;
    if (port)
        where += QStringLiteral(":%1").arg(port);
    where += QLatin1Char('/') + databaseName;
    return user.isEmpty() ? where : user + QLatin1Char('@') + where;
}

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
        return Error::badSettings(QStringLiteral("无法读取设置文件“%1”。").arg(path));

    // QSettings reads anything, binary junk included, as some keys or none, and none would mean
    // the default file: a file that is not text is refused rather than read as no settings.
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error::badSettings(QStringLiteral("无法读取设置文件“%1”。").arg(path));
        const QByteArray content = file.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(content);
        if (utf8.hasError() || content.contains('\0'))
            return Error::badSettings(
                QStringLiteral("设置文件“%1”不是 UTF-8 文本（其中有乱码），无法读取。").arg(path));
    }

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return Error::badSettings(QStringLiteral("设置文件“%1”格式有误，无法读取。").arg(path));

    // A misspelt key or section would otherwise be read as not there, and the programs would
    // quietly use the default file instead of the database the user meant.
    QStringList unknown;
    for (const QString &key : ini.allKeys()) {
        const qsizetype slash = key.indexOf(u'/');
        const QString section = slash < 0 ? QString() : key.left(slash);
        const QString name = slash < 0 ? key : key.mid(slash + 1);
        if (section == QStringLiteral("backup")) // checked by BackupSettings
            continue;
        if (section == QStringLiteral("database") && kDatabaseKeys.contains(name))
            continue;
        unknown << (section.isEmpty() ? name : QStringLiteral("[%1] %2").arg(section, name));
    }
    if (!unknown.isEmpty())
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中有不认识的设置：%2。[database] 一节可用的"
                           "设置为 %3。")
                .arg(path, unknown.join(QStringLiteral("、")),
                     kDatabaseKeys.join(QStringLiteral("、"))));

    // Read here too, so that a mistake in [backup] stops every program at start, as one in
    // [database] does, instead of the first backup failing later.
    if (auto backup = BackupSettings::loadFile(path); !backup.ok())
        return backup.error();

    ConnectionSettings settings;
    settings.source = path;
    ini.beginGroup(QStringLiteral("database"));
    const QString backend
        = ini.value(QStringLiteral("backend"), QStringLiteral("sqlite")).toString();
    if (backend.compare(QStringLiteral("sqlite"), Qt::CaseInsensitive) == 0) {
        settings.backend = Backend::Sqlite;
    } else if (backend.compare(QStringLiteral("postgresql"), Qt::CaseInsensitive) == 0) {
        settings.backend = Backend::Postgres;
    } else {
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中的数据库类型“%2”不受支持（可用 sqlite 或 "
                           "postgresql）。")
                .arg(path, backend));
    }
    settings.fileName = ini.value(QStringLiteral("file"), settings.fileName).toString();
    settings.host = ini.value(QStringLiteral("host")).toString();
    settings.databaseName = ini.value(QStringLiteral("name")).toString();
    settings.user = ini.value(QStringLiteral("user")).toString();
    settings.service = ini.value(QStringLiteral("service")).toString();
    settings.password = ini.value(QStringLiteral("password")).toString();
    const QString port = ini.value(QStringLiteral("port")).toString();
    settings.sslMode = ini.value(QStringLiteral("sslmode")).toString();
    // Certificates come beside the settings file, from whoever set up the server: found there
    // whatever the working directory.
    const auto fileBeside = [&](const char *key) {
        const QString name = ini.value(QLatin1String(key)).toString();
        return name.isEmpty() ? name : QDir::cleanPath(info.absoluteDir().absoluteFilePath(name));
    };
    settings.sslRootCert = fileBeside("sslrootcert");
    settings.sslCert = fileBeside("sslcert");
    settings.sslKey = fileBeside("sslkey");
    ini.endGroup();

    if (!port.isEmpty()) {
        bool ok = false;
        settings.port = port.toInt(&ok);
        if (!ok || settings.port <= 0 || settings.port > 65535)
            return Error::badSettings(
                QStringLiteral("设置文件“%1”中的端口“%2”无效。").arg(path, port));
    }
    const bool tls = !settings.sslMode.isEmpty() || !settings.sslRootCert.isEmpty()
        || !settings.sslCert.isEmpty() || !settings.sslKey.isEmpty();
    if (!settings.sslMode.isEmpty() && !kSslModes.contains(settings.sslMode))
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中的 sslmode“%2”无效（可用 %3）。")
                .arg(path, settings.sslMode, kSslModes.join(QStringLiteral("、"))));
    // Qt hands the options to libpq with a semicolon between them: one in a file name would
    // cut it in two.
    for (const QString *file : { &settings.sslRootCert, &settings.sslCert, &settings.sslKey }) {
        if (file->contains(u';'))
            return Error::badSettings(
                QStringLiteral("设置文件“%1”中的证书文件名“%2”含有分号，无法使用。请改名。")
                    .arg(path, *file));
    }
    if (settings.backend == Backend::Sqlite) {
        if (tls)
            return Error::badSettings(
                QStringLiteral("设置文件“%1”为 SQLite 题库文件设置了加密连接（ssl…），但 SQLite "
                               "文件不经网络读写。请删除 ssl 开头的设置。")
                    .arg(path));
        if (settings.fileName.isEmpty())
            return Error::badSettings(QStringLiteral("设置文件“%1”中的题库文件名为空。").arg(path));
        if (!settings.password.isEmpty())
            return Error::badSettings(QStringLiteral("设置文件“%1”为 SQLite 题库文件设置了密码，但 "
                                                     "SQLite 文件没有密码。请删除 password 一项。")
                                          .arg(path));
    } else {
        if (settings.databaseName.isEmpty() && settings.service.isEmpty())
            return Error::badSettings(QStringLiteral("设置文件“%1”没有给出数据库名（name）或服务名"
                                                     "（service）。")
                                          .arg(path));
        // As libpq does for its password file: a password others can read is no secret.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
            | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (!settings.password.isEmpty() && (info.permissions() & others))
            return Error::badSettings(
                QStringLiteral("设置文件“%1”中有密码，但其他用户也能读写这个"
                               "文件。请执行 chmod 600 %1，或改用 ~/.pgpass。")
                    .arg(path));
    }
    return settings;
}

Result<ConnectionSettings> ConnectionSettings::fileOrLoad(const std::optional<QString> &fileName)
{
    if (!fileName)
        return load();
    ConnectionSettings settings;
    settings.fileName = *fileName;
    return settings;
}

} // namespace store
