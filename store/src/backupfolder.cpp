// SPDX-License-Identifier: GPL-3.0-or-later
// The folder of the backups of one database: their names, which of them stay, and the room a
// new one needs.
#include "store/backup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>

namespace store {

namespace {

// Days for which the newest backup of each day stays.
constexpr int kDailyDays = 30;
constexpr qint64 kHourSecs = 3600;

} // namespace

BackupFolder::BackupFolder(const ConnectionSettings &database, const BackupSettings &settings)
    : m_keep(settings.keep)
{
    if (database.backend == ConnectionSettings::Backend::Sqlite) {
        const QFileInfo file(database.fileName);
        m_path = QDir::cleanPath(QDir(file.absolutePath()).absoluteFilePath(settings.folder));
        m_base = file.completeBaseName();
        m_suffix = file.suffix();
        if (m_base.isEmpty()) {
            m_base = file.fileName();
            m_suffix.clear();
        }
    } else {
        m_path = QDir::cleanPath(QDir::current().absoluteFilePath(settings.folder));
        m_base = database.databaseName.isEmpty() ? database.service : database.databaseName;
        if (m_base.isEmpty())
            m_base = QStringLiteral("quizbank");
        // A server's bank carried home is a SQLite file, which learners know by this name.
        m_suffix = QStringLiteral("DLL");
    }
}

QRegularExpression BackupFolder::namePattern(const QString &tail) const
{
    // The database's name is text, never a pattern: "*.DLL" names no file but its own. Matched in
    // its case, as the file system tells names apart.
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(m_base)
                              + QStringLiteral("-(\\d{8}-\\d{6})(?:-(\\d+))?")
                              + (m_suffix.isEmpty()
                                     ? QString()
                                     : QStringLiteral("\\.") + QRegularExpression::escape(m_suffix))
                              + QRegularExpression::escape(tail) + QStringLiteral("$"));
}

QList<BackupFolder::Entry> BackupFolder::list() const
{
    const QRegularExpression pattern = namePattern(QString());
    struct Found
    {
        Entry entry;
        int sequence;
    };
    QList<Found> found;
    const QDir dir(m_path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QDateTime taken
            = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        if (!taken.isValid())
            continue;
        found.append({ { dir.filePath(name), taken }, match.captured(2).toInt() });
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.entry.taken != b.entry.taken ? a.entry.taken > b.entry.taken
                                              : a.sequence > b.sequence;
    });
    QList<Entry> entries;
    for (const Found &f : std::as_const(found))
        entries.append(f.entry);
    return entries;
}

QString BackupFolder::nameFor(const QDateTime &now) const
{
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = m_suffix.isEmpty() ? QString() : QLatin1Char('.') + m_suffix;
    const QDir dir(m_path);
    for (int n = 1;; ++n) {
        const QString name = m_base + QLatin1Char('-') + stamp
            + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + suffix;
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".partial")))
            return path;
    }
}

bool BackupFolder::recent(const QDateTime &now) const
{
    // A backup named in the future (taken while the clock ran ahead, or before it was put back)
    // says nothing about the last hour: the newest one named before now does.
    for (const Entry &entry : list()) {
        const qint64 age = entry.taken.secsTo(now);
        if (age >= 0)
            return age < kHourSecs;
    }
    return false;
}

Status BackupFolder::prune(const QDateTime &now, const QString &justMade) const
{
    const QList<Entry> entries = list();
    const QDate firstDay = now.date().addDays(-(kDailyDays - 1));
    const QString made = justMade.isEmpty() ? QString() : QFileInfo(justMade).absoluteFilePath();
    QSet<QDate> days;
    qsizetype counted = 0;
    QStringList failed;
    for (const Entry &entry : entries) {
        // A name later than now was given by a clock that ran ahead: how old the backup really
        // is cannot be told from it. It stays, and it takes the place of none of the others,
        // which go by the rule as if it were not there; once the clock has passed its name, the
        // rule takes it as any other.
        if (entry.taken > now)
            continue;
        const bool isJustMade = !made.isEmpty() && QFileInfo(entry.path).absoluteFilePath() == made;
        bool kept = counted < m_keep || isJustMade;
        ++counted;
        // Newest first, so the first of each day is that day's newest.
        const QDate day = entry.taken.date();
        if (day >= firstDay && !days.contains(day)) {
            days.insert(day);
            kept = true;
        }
        if (kept)
            continue;
        QFile file(entry.path);
        if (!file.remove())
            failed << QStringLiteral("“%1”：%2").arg(entry.path, file.errorString());
    }
    // What a copy killed midway left, under a backup's name: a day old, it is no copy still
    // being written.
    const QRegularExpression partial = namePattern(QStringLiteral(".partial"));
    const QDir dir(m_path);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (partial.match(info.fileName()).hasMatch()
            && info.lastModified().secsTo(now) > 24 * kHourSecs)
            QFile::remove(info.filePath());
    }
    if (!failed.isEmpty())
        return Error::failed(QStringLiteral("无法删除旧的备份。"), failed.join(QLatin1Char('\n')));
    return Status();
}

Status BackupFolder::prepare() const
{
    const QString context = QStringLiteral("无法备份到文件夹“%1”：").arg(m_path);
    const QFileInfo info(m_path);
    if (info.exists() && !info.isDir())
        return Error::failed(context + QStringLiteral("这是一个文件，不是文件夹。"));
    if (!info.exists() && !QDir().mkpath(m_path))
        return Error::failed(context + QStringLiteral("无法建立这个文件夹。"));
    if (::access(QFile::encodeName(m_path).constData(), W_OK | X_OK) != 0)
        return Error::failed(context + QStringLiteral("没有写入的权限。"),
                             QString::fromLocal8Bit(std::strerror(errno)));
    return Status();
}

Status BackupFolder::roomFor(qint64 bytes) const
{
    const QStorageInfo disk(m_path);
    if (!disk.isValid())
        return Status();
    const qint64 available = disk.bytesAvailable();
    if (available - bytes >= m_reserve)
        return Status();
    constexpr qint64 mib = 1024 * 1024;
    return Error::failed(QStringLiteral("磁盘空间不足，这次没有备份：备份约需 %1 MB，"
                                        "“%2”所在的磁盘只剩 %3 MB。")
                             .arg(QString::number((bytes + mib - 1) / mib), m_path,
                                  QString::number(std::max<qint64>(available, 0) / mib)));
}

Result<std::unique_ptr<DatabaseCopy>> BackupFolder::start(const QString &databaseFile,
                                                          const QDateTime &now) const
{
    if (Status s = prepare(); !s.ok())
        return s.error();
    if (Status s = roomFor(sizeOf(databaseFile)); !s.ok())
        return s.error();
    return DatabaseCopy::begin(databaseFile, nameFor(now));
}

qint64 BackupFolder::sizeOf(const QString &databaseFile)
{
    return QFileInfo(databaseFile).size() + QFileInfo(databaseFile + QStringLiteral("-wal")).size();
}

} // namespace store
