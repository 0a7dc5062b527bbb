// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/backup.h"

#include "store/fileplace.h"
#include "store/questionstore.h"

#include "settingtext.h"
#include "sqliteerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QStorageInfo>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace store {

namespace {

const QStringList kBackupKeys {
    QStringLiteral("folder"),
    QStringLiteral("keep"),
    QStringLiteral("automatic"),
};

// Pages copied per step: 1 MiB at SQLite's usual page size. The source is read under one
// snapshot throughout, so the size of a step holds no writer up; it only sets how often the copy
// looks at its stop flag and reports progress.
constexpr int kPagesPerStep = 256;
// Steps between two waits for the copy to reach the disk.
constexpr int kStepsPerSync = 4;
// Days for which the newest backup of each day stays.
constexpr int kDailyDays = 30;
constexpr qint64 kHourSecs = 3600;

Error sqliteError(sqlite3 *db, int rc, const QString &context)
{
    const QString text
        = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return detail::sqliteError(rc, context, text);
}

int exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool parseSwitch(const QString &value, bool &out)
{
    const QString v = value.trimmed().toLower();
    if (v == QStringLiteral("yes") || v == QStringLiteral("true") || v == QStringLiteral("on")
        || v == QStringLiteral("1")) {
        out = true;
        return true;
    }
    if (v == QStringLiteral("no") || v == QStringLiteral("false") || v == QStringLiteral("off")
        || v == QStringLiteral("0")) {
        out = false;
        return true;
    }
    return false;
}

} // namespace

Result<BackupSettings> BackupSettings::load(const ConnectionSettings &database)
{
    if (database.source.isEmpty())
        return BackupSettings();
    return loadFile(database.source);
}

Result<BackupSettings> BackupSettings::loadFile(const QString &path)
{
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return Error::badSettings(QStringLiteral("设置文件“%1”格式有误，无法读取。").arg(path));
    BackupSettings settings;
    ini.beginGroup(QStringLiteral("backup"));
    QStringList unknown;
    for (const QString &key : ini.allKeys()) {
        if (!kBackupKeys.contains(key))
            unknown << QStringLiteral("[backup] %1").arg(key);
    }
    if (!unknown.isEmpty())
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中有不认识的设置：%2。[backup] 一节可用的设置为 %3。")
                .arg(path, unknown.join(QStringLiteral("、")),
                     kBackupKeys.join(QStringLiteral("、"))));
    const QString folder = detail::settingText(ini, QStringLiteral("folder"), settings.folder);
    const QString keep = detail::settingText(ini, QStringLiteral("keep"));
    const QString automatic = detail::settingText(ini, QStringLiteral("automatic"));
    ini.endGroup();

    if (folder.trimmed().isEmpty())
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中的备份文件夹（[backup] folder）为空。").arg(path));
    settings.folder = folder;
    if (!keep.isEmpty()) {
        bool ok = false;
        settings.keep = keep.trimmed().toInt(&ok);
        if (!ok || settings.keep < 1 || settings.keep > 1000)
            return Error::badSettings(QStringLiteral("设置文件“%1”中的备份份数（[backup] keep）"
                                                     "“%2”无效：应为 1 到 1000 的整数。")
                                          .arg(path, keep));
    }
    if (!automatic.isEmpty() && !parseSwitch(automatic, settings.automatic))
        return Error::badSettings(QStringLiteral("设置文件“%1”中的自动备份（[backup] automatic）"
                                                 "“%2”无效：应为 yes 或 no。")
                                      .arg(path, automatic));
    return settings;
}

struct DatabaseCopy::Handles
{
    sqlite3 *source = nullptr;
    sqlite3 *target = nullptr;
    sqlite3_backup *backup = nullptr;

    ~Handles()
    {
        if (backup)
            sqlite3_backup_finish(backup);
        if (source) {
            exec(source, "ROLLBACK");
            sqlite3_close_v2(source);
        }
        if (target)
            sqlite3_close_v2(target);
    }
};

DatabaseCopy::~DatabaseCopy()
{
    discard();
}

void DatabaseCopy::discard()
{
    m_handles.reset();
    if (!m_partial.isEmpty()) {
        QFile::remove(m_partial);
        // Left by SQLite should the copy's own connection have been stopped midway.
        QFile::remove(m_partial + QStringLiteral("-journal"));
        m_partial.clear();
    }
}

Result<std::unique_ptr<DatabaseCopy>> DatabaseCopy::begin(const QString &source,
                                                          const QString &target)
{
    const QString context = QStringLiteral("无法备份题库“%1”：").arg(source);
    if (!QFileInfo(source).isFile())
        return Error::notFound(context + QStringLiteral("找不到这个文件。"));
    if (QFileInfo::exists(target))
        return Error::failed(context
                             + QStringLiteral("“%1”已经存在，备份不会覆盖它。").arg(target));

    std::unique_ptr<DatabaseCopy> copy(new DatabaseCopy);
    copy->m_source = source;
    copy->m_target = target;
    copy->m_handles = std::make_unique<Handles>();
    Handles &h = *copy->m_handles;

    // Writable when the user may write, so that SQLite can read the log through its index as
    // the programs writing it do; a copy never writes the source itself.
    const QByteArray sourceName = QFile::encodeName(source);
    const bool mayWrite = ::access(sourceName.constData(), W_OK) == 0
        && ::access(QFile::encodeName(QFileInfo(source).absolutePath()).constData(), W_OK) == 0;
    // A reader may not make the log's index either: without a log the file alone holds
    // everything and is read as it stands, as the store reads such a file.
    QByteArray name = sourceName;
    const QFileInfo log(source + QStringLiteral("-wal"));
    if (!mayWrite && !(log.exists() && log.size() > 0))
        name = "file:"
            + QUrl::toPercentEncoding(QFileInfo(source).absoluteFilePath(), QByteArrayLiteral("/"))
            + "?mode=ro&immutable=1";
    int rc = sqlite3_open_v2(
        name.constData(), &h.source,
        (mayWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK)
        return sqliteError(h.source, rc, context);
    sqlite3_busy_timeout(h.source, 10000);
    // The read that fixes the snapshot: from here on the copy holds the database as it is now.
    rc = exec(h.source, "BEGIN");
    if (rc == SQLITE_OK)
        rc = exec(h.source, "SELECT count(*) FROM sqlite_master");
    if (rc != SQLITE_OK)
        return sqliteError(h.source, rc, context);

    // Made by us, new and the owner's alone, as every database of ours.
    copy->m_partial = target + QStringLiteral(".partial");
    {
        QFile file(copy->m_partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            copy->m_partial.clear();
            return Error::failed(
                context
                    + QStringLiteral("无法在“%1”写入备份。").arg(QFileInfo(target).absolutePath()),
                file.errorString());
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    rc = sqlite3_open_v2(QFile::encodeName(copy->m_partial).constData(), &h.target,
                         SQLITE_OPEN_READWRITE, nullptr);
    // The file only counts once it is renamed into place, so it needs no journal of its own.
    if (rc == SQLITE_OK)
        rc = exec(h.target, "PRAGMA journal_mode=OFF");
    if (rc == SQLITE_OK)
        rc = exec(h.target, "PRAGMA synchronous=OFF");
    if (rc != SQLITE_OK)
        return sqliteError(h.target, rc, context);
    h.backup = sqlite3_backup_init(h.target, "main", h.source, "main");
    if (!h.backup)
        return sqliteError(h.target, sqlite3_errcode(h.target), context);
    return copy;
}

Status DatabaseCopy::run(const BackupProgress &progress, const std::atomic<bool> *stop)
{
    const QString context = QStringLiteral("无法备份题库“%1”：").arg(m_source);
    if (!m_handles || !m_handles->backup)
        return Error::failed(context + QStringLiteral("备份已经结束。"));
    Handles &h = *m_handles;
    // Synced as it grows: a sync of the whole file at the end would put the other programs'
    // commits behind hundreds of megabytes on the way to the disk.
    const int fd = ::open(QFile::encodeName(m_partial).constData(), O_RDONLY | O_CLOEXEC);
    const auto closeFd = qScopeGuard([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    for (int step = 1;; ++step) {
        const int rc = sqlite3_backup_step(h.backup, kPagesPerStep);
        if (rc == SQLITE_DONE)
            break;
        if (fd >= 0) {
            // Written out as it comes, without waiting; now and then waited for.
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            if (step % kStepsPerSync == 0)
                ::fdatasync(fd);
        }
        // A moment between steps in which the disk serves the other programs' commits first.
        ::usleep(1000);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            const Error error = sqliteError(h.target, rc, context);
            discard();
            return error;
        }
        const qint64 total = sqlite3_backup_pagecount(h.backup);
        const qint64 done = total - sqlite3_backup_remaining(h.backup);
        if ((stop && stop->load()) || (progress && !progress(done, total))) {
            discard();
            return Error::failed(context + QStringLiteral("备份被中止。"));
        }
        if (rc != SQLITE_OK)
            sqlite3_sleep(10);
    }
    int rc = sqlite3_backup_finish(h.backup);
    h.backup = nullptr;
    if (rc != SQLITE_OK) {
        const Error error = sqliteError(h.target, rc, context);
        discard();
        return error;
    }
    exec(h.source, "COMMIT");
    sqlite3_close_v2(h.source);
    h.source = nullptr;
    // The pages came over with the source's mark of write-ahead-log mode. A backup is a file on
    // its own, to be carried away, so it goes back to the plain journal, which needs no file
    // beside it.
    rc = exec(h.target, "PRAGMA journal_mode=DELETE");
    if (rc != SQLITE_OK) {
        const Error error = sqliteError(h.target, rc, context);
        discard();
        return error;
    }
    rc = sqlite3_close(h.target);
    h.target = nullptr;
    if (rc != SQLITE_OK) {
        discard();
        return Error::failed(context + QStringLiteral("数据库出错。"),
                             QString::fromUtf8(sqlite3_errstr(rc)));
    }
    const QString folder = QFileInfo(m_target).absolutePath();
    if (!syncPath(m_partial, O_RDONLY)) {
        const QString detail = QString::fromLocal8Bit(std::strerror(errno));
        discard();
        return Error::failed(context + QStringLiteral("读写文件时出错。"), detail);
    }
    // A backup never replaces a file.
    if (const int error = placeNewFile(m_partial, m_target); error != 0) {
        const QString detail = QString::fromLocal8Bit(std::strerror(error));
        discard();
        return Error::failed(
            context + QStringLiteral("无法把备份放到“%1”（可能已有同名的文件）。").arg(m_target),
            detail);
    }
    m_partial.clear();
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return Status();
}

Result<qint64> copyRowsToFile(QuestionStore &source, const QString &target,
                              const BackupProgress &progress)
{
    const QString context
        = QStringLiteral("无法把题库“%1”备份到“%2”：").arg(source.location(), target);
    if (QFileInfo::exists(target))
        return Error::failed(context + QStringLiteral("这个文件已经存在，备份不会覆盖它。"));
    ConnectionSettings partial;
    partial.fileName = target + QStringLiteral(".partial");
    if (Status s = QuestionStore::create(partial); !s.ok())
        return s.error();
    qint64 copied = 0;
    Status status;
    {
        auto opened = QuestionStore::open(partial);
        if (!opened.ok()) {
            static_cast<void>(QuestionStore::destroy(partial));
            return opened.error();
        }
        QuestionStore &copy = *opened.value();
        status = copy.inTransaction([&]() -> Status {
            Status written;
            const auto text = [](const std::optional<QByteArrayView> &bytes) -> Text {
                if (!bytes)
                    return std::nullopt;
                return QString::fromUtf8(*bytes);
            };
            const Status read = source.readAllRows([&](const RowBytes &bytes) {
                const QuestionRow row { bytes.number,       text(bytes.bank), text(bytes.question),
                                        text(bytes.answer), text(bytes.note), text(bytes.count) };
                auto inserted = copy.insertRow(row, true);
                if (!inserted.ok()) {
                    written = inserted.status();
                    return false;
                }
                ++copied;
                if (progress && copied % 1000 == 0 && !progress(copied, 0)) {
                    written = Error::failed(context + QStringLiteral("备份被中止。"));
                    return false;
                }
                return true;
            });
            if (!read.ok() || !written.ok())
                return read.ok() ? written : read;
            return copy.copyRecordsFrom(source);
        });
    }
    // Closed: the log is folded in and gone, and the one file holds everything.
    if (status.ok() && !syncPath(partial.fileName, O_RDONLY))
        status = Error::failed(context + QStringLiteral("读写文件时出错。"),
                               QString::fromLocal8Bit(std::strerror(errno)));
    if (status.ok()) {
        if (const int error = placeNewFile(partial.fileName, target); error != 0)
            status = Error::failed(
                context + QStringLiteral("无法把备份放到这里（可能已有同名的文件）。"),
                QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!status.ok()) {
        static_cast<void>(QuestionStore::destroy(partial));
        return status.error();
    }
    syncPath(QFileInfo(target).absolutePath(), O_RDONLY | O_DIRECTORY);
    return copied;
}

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
