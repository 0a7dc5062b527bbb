// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/settings.h"

#include "store/backup.h"

#include "settingtext.h"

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

// The value of one line of an INI file, after its '=', read as QSettings reads it (leading and
// trailing blanks dropped, quotes and backslash escapes undone, a ';' outside quotes starting a
// comment), except that a comma is part of the text.
QString wholeValue(QByteArrayView raw)
{
    static const char escapes[][2] = { { 'a', '\a' }, { 'b', '\b' },  { 'f', '\f' }, { 'n', '\n' },
                                       { 'r', '\r' }, { 't', '\t' },  { 'v', '\v' }, { '"', '"' },
                                       { '?', '?' },  { '\'', '\'' }, { '\\', '\\' } };
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    QString text;
    QByteArray run; // bytes of UTF-8 not yet added to the text
    qsizetype kept = 0; // the text up to here stays, blanks too: it was quoted or escaped
    const auto flush = [&] {
        text += QString::fromUtf8(run);
        run.clear();
    };
    bool quoted = false;
    qsizetype i = 0;
    while (i < raw.size() && blank(raw[i]))
        ++i;
    while (i < raw.size()) {
        const char c = raw[i++];
        if (c == '"') {
            flush();
            quoted = !quoted;
            kept = text.size();
            while (!quoted && i < raw.size() && blank(raw[i]))
                ++i;
        } else if (c == ';' && !quoted) {
            break;
        } else if (c == '\\' && i < raw.size()) {
            flush();
            const char e = raw[i++];
            bool known = false;
            for (const auto &escape : escapes) {
                if (e == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    known = true;
                }
            }
            const auto digit = [](char d, int base) {
                const int value = d >= '0' && d <= '9' ? d - '0'
                    : d >= 'a' && d <= 'f'             ? d - 'a' + 10
                    : d >= 'A' && d <= 'F'             ? d - 'A' + 10
                                                       : base;
                return value < base ? value : -1;
            };
            if (!known && (e == 'x' || digit(e, 8) >= 0)) {
                const int base = e == 'x' ? 16 : 8;
                uint code = e == 'x' ? 0 : uint(digit(e, 8));
                while (i < raw.size() && digit(raw[i], base) >= 0)
                    code = code * base + uint(digit(raw[i++], base));
                text += QChar(char16_t(code));
            }
            // Any other escaped character is dropped, as QSettings drops it.
            kept = text.size();
        } else {
            run.append(c);
        }
    }
    flush();
    qsizetype end = text.size();
    while (end > kept && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.left(end);
}

} // namespace

namespace detail {

QString settingText(const QSettings &ini, const QString &key, const QString &fallback)
{
    const QVariant value = ini.value(key, fallback);
    if (value.metaType().id() != QMetaType::QStringList)
        return value.toString();
    QFile file(ini.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    // The last line of the key in its section, as QSettings takes the last.
    QString text = fallback;
    QString section;
    for (QByteArrayView line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            const qsizetype close = line.indexOf(']');
            section = QString::fromUtf8(line.sliced(1, close < 0 ? line.size() - 1 : close - 1))
                          .trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && section == ini.group()
            && QString::fromUtf8(line.first(equals)).trimmed() == key)
            text = wholeValue(line.sliced(equals + 1));
    }
    return text;
}

} // namespace detail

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

namespace {

// QSettings reads anything, binary junk included, as some keys or none, and none would mean the
// default file: a file that is not text is refused rather than read as no settings.
Status checkText(const QString &path)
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
    return {};
}

// A misspelt key or section would otherwise be read as not there, and the programs would quietly
// use the default file instead of the database the user meant.
Status checkKeys(const QSettings &ini, const QString &path)
{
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
    return {};
}

// The keys of [database] into `settings`, the port as it is written: checked after every key
// has been read, as it has always been.
Status readDatabase(QSettings &ini, const QFileInfo &info, ConnectionSettings &settings,
                    QString &port)
{
    const QString path = settings.source;
    ini.beginGroup(QStringLiteral("database"));
    const QString backend
        = detail::settingText(ini, QStringLiteral("backend"), QStringLiteral("sqlite"));
    if (backend.compare(QStringLiteral("sqlite"), Qt::CaseInsensitive) == 0) {
        settings.backend = ConnectionSettings::Backend::Sqlite;
    } else if (backend.compare(QStringLiteral("postgresql"), Qt::CaseInsensitive) == 0) {
        settings.backend = ConnectionSettings::Backend::Postgres;
    } else {
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中的数据库类型“%2”不受支持（可用 sqlite 或 "
                           "postgresql）。")
                .arg(path, backend));
    }
    settings.fileName = detail::settingText(ini, QStringLiteral("file"), settings.fileName);
    settings.host = detail::settingText(ini, QStringLiteral("host"));
    settings.databaseName = detail::settingText(ini, QStringLiteral("name"));
    settings.user = detail::settingText(ini, QStringLiteral("user"));
    settings.service = detail::settingText(ini, QStringLiteral("service"));
    settings.password = detail::settingText(ini, QStringLiteral("password"));
    port = detail::settingText(ini, QStringLiteral("port"));
    settings.sslMode = detail::settingText(ini, QStringLiteral("sslmode"));
    // Certificates come beside the settings file, from whoever set up the server: found there
    // whatever the working directory.
    const auto fileBeside = [&](const char *key) {
        const QString name = detail::settingText(ini, QLatin1String(key));
        return name.isEmpty() ? name : QDir::cleanPath(info.absoluteDir().absoluteFilePath(name));
    };
    settings.sslRootCert = fileBeside("sslrootcert");
    settings.sslCert = fileBeside("sslcert");
    settings.sslKey = fileBeside("sslkey");
    ini.endGroup();
    return {};
}

Status checkPort(const QString &port, ConnectionSettings &settings)
{
    if (port.isEmpty())
        return {};
    bool ok = false;
    settings.port = port.toInt(&ok);
    if (!ok || settings.port <= 0 || settings.port > 65535)
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中的端口“%2”无效。").arg(settings.source, port));
    return {};
}

Status checkEncryption(const ConnectionSettings &settings)
{
    const QString &path = settings.source;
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
    return {};
}

// What a SQLite file has no use for, and what it needs.
Status checkSqlite(const ConnectionSettings &settings)
{
    const QString &path = settings.source;
    const bool tls = !settings.sslMode.isEmpty() || !settings.sslRootCert.isEmpty()
        || !settings.sslCert.isEmpty() || !settings.sslKey.isEmpty();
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
    return {};
}

Status checkServer(const ConnectionSettings &settings, const QFileInfo &info)
{
    const QString &path = settings.source;
    if (settings.databaseName.isEmpty() && settings.service.isEmpty())
        return Error::badSettings(QStringLiteral("设置文件“%1”没有给出数据库名（name）或服务名"
                                                 "（service）。")
                                      .arg(path));
    // As libpq does for its password file: a password others can read is no secret.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
        | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!settings.password.isEmpty() && (info.permissions() & others))
        return Error::badSettings(QStringLiteral("设置文件“%1”中有密码，但其他用户也能读写这个"
                                                 "文件。请执行 chmod 600 %1，或改用 ~/.pgpass。")
                                      .arg(path));
    return {};
}

} // namespace

Result<ConnectionSettings> ConnectionSettings::loadFile(const QString &path)
{
    const QFileInfo info(path);
    // QSettings reads an unreadable or missing file as an empty one; tell the user instead.
    if (!info.isFile() || !info.isReadable())
        return Error::badSettings(QStringLiteral("无法读取设置文件“%1”。").arg(path));
    if (Status text = checkText(path); !text.ok())
        return text.error();

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return Error::badSettings(QStringLiteral("设置文件“%1”格式有误，无法读取。").arg(path));
    if (Status keys = checkKeys(ini, path); !keys.ok())
        return keys.error();
    // Read here too, so that a mistake in [backup] stops every program at start, as one in
    // [database] does, instead of the first backup failing later.
    if (auto backup = BackupSettings::loadFile(path); !backup.ok())
        return backup.error();

    ConnectionSettings settings;
    settings.source = path;
    QString port;
    if (Status read = readDatabase(ini, info, settings, port); !read.ok())
        return read.error();
    if (Status checked = checkPort(port, settings); !checked.ok())
        return checked.error();
    if (Status checked = checkEncryption(settings); !checked.ok())
        return checked.error();
    const Status fits
        = settings.backend == Backend::Sqlite ? checkSqlite(settings) : checkServer(settings, info);
    if (!fits.ok())
        return fits.error();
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
