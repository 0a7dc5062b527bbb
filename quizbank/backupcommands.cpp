// SPDX-License-Identifier: GPL-3.0-or-later
#include "backupcommands.h"

#include "cli.h"
#include "progressdisplay.h"

#include "bankimport/filekind.h"

#include "store/backup.h"
#include "store/questionstore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace backupcommands {

namespace {

using store::ConnectionSettings;

bool onServer(const ConnectionSettings &settings)
{
    return settings.backend == ConnectionSettings::Backend::Postgres;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The [backup] settings of the settings file in use, also when the database was named on the
// command line.
store::Result<store::BackupSettings> backupSettingsFor(const ConnectionSettings &database)
{
    if (!database.source.isEmpty())
        return store::BackupSettings::load(database);
    const QString file = ConnectionSettings::locate();
    if (file.isEmpty())
        return store::BackupSettings();
    return store::BackupSettings::loadFile(file);
}

// Where a file would be, with the links of its folder resolved; the file need not exist.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

// Whether two names lead to the same file: a symbolic link is followed, and a hard link, which
// no path tells apart from the file itself, has the same device and inode.
bool sameFile(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// Whether `path` is the database file or one SQLite keeps beside it, under any name: a copy
// written there would be taken for part of the database, and a restore read from there would
// read the database into itself.
bool isPartOf(const QString &path, const ConnectionSettings &database)
{
    if (onServer(database))
        return false;
    for (const QString &name : store::QuestionStore::filesOf(database)) {
        if (sameFile(path, name))
            return true;
    }
    const QString target = resolved(path);
    const QString canonical = QFileInfo(database.fileName).canonicalFilePath();
    for (const QString &base : { canonical, QFileInfo(database.fileName).absoluteFilePath() }) {
        ConnectionSettings at = database;
        at.fileName = base;
        for (const QString &name : store::QuestionStore::filesOf(at)) {
            if (!name.isEmpty() && resolved(name) == target)
                return true;
        }
    }
    return false;
}

// A backup of the SQLite file into its folder, the oldest pruned afterwards. Returns its path.
store::Result<QString> backupIntoFolder(const ConnectionSettings &database,
                                        const store::BackupSettings &settings,
                                        ProgressDisplay *progress)
{
    const store::BackupFolder folder(database, settings);
    const QDateTime now = QDateTime::currentDateTime();
    auto copy = folder.start(database.fileName, now);
    if (!copy.ok())
        return copy.error();
    const store::Status ran = copy.value()->run([progress](qint64 done, qint64 total) {
        if (progress)
            progress->update(done, total, -1);
        return true;
    });
    if (progress)
        progress->finish();
    if (!ran.ok())
        return ran.error();
    const QString path = copy.value()->target();
    if (store::Status pruned = folder.prune(now, path); !pruned.ok())
        cli::fail(pruned.error());
    return path;
}

// A server's table into a new SQLite file.
store::Result<QString> backupServer(store::QuestionStore &db, const QString &target,
                                    ProgressDisplay &progress)
{
    auto copied = store::copyRowsToFile(db, target, [&progress](qint64 rows, qint64) {
        progress.update(0, 0, rows);
        return true;
    });
    progress.finish();
    if (!copied.ok())
        return copied.error();
    return target;
}

} // namespace

int backup(const std::optional<QString> &database, const std::optional<QString> &to)
{
    auto settings = ConnectionSettings::fileOrLoad(database);
    if (!settings.ok())
        return cli::fail(settings.error());
    const ConnectionSettings &db = settings.value();
    auto backupSettings = backupSettingsFor(db);
    if (!backupSettings.ok())
        return cli::fail(backupSettings.error());
    if (to && QFileInfo::exists(*to))
        return cli::fail(store::Error::failed(
            QStringLiteral("“%1”已存在；备份不会覆盖已有的文件，请换一个文件名。")
                .arg(shown(*to))));
    if (to && isPartOf(*to, db))
        return cli::fail(store::Error::failed(
            QStringLiteral("“%1”是题库“%2”本身或它旁边的日志文件；备份不能写到那里。")
                .arg(shown(*to), shown(db.fileName))));
    // Opened first for its checks: a file that is no database of ours is said so as every
    // command says it, before any copy is made.
    auto opened = store::QuestionStore::open(db);
    if (!opened.ok())
        return cli::fail(opened.error());

    ProgressDisplay progress(stderr, QStringLiteral("正在备份……"));
    store::Result<QString> made = store::Error();
    if (onServer(db)) {
        QString target;
        if (to) {
            target = *to;
        } else {
            const store::BackupFolder folder(db, backupSettings.value());
            if (store::Status s = folder.prepare(); !s.ok())
                return cli::fail(s.error());
            target = folder.nameFor(QDateTime::currentDateTime());
        }
        made = backupServer(*opened.value(), target, progress);
    } else if (to) {
        opened.value().reset();
        auto copy = store::DatabaseCopy::begin(db.fileName, *to);
        if (!copy.ok())
            return cli::fail(copy.error());
        const store::Status ran = copy.value()->run([&progress](qint64 done, qint64 total) {
            progress.update(done, total, -1);
            return true;
        });
        progress.finish();
        made = ran.ok() ? store::Result<QString>(*to) : store::Result<QString>(ran.error());
    } else {
        opened.value().reset();
        made = backupIntoFolder(db, backupSettings.value(), &progress);
    }
    if (!made.ok())
        return cli::fail(made.error());
    cli::out() << QStringLiteral("已把题库“%1”备份到“%2”。")
                      .arg(onServer(db) ? db.describe() : shown(db.fileName), shown(made.value()))
               << Qt::endl;
    return cli::Success;
}

int restore(const QString &file, const std::optional<QString> &into)
{
    const QString refused = QStringLiteral("没有恢复，题库没有改动。");
    const auto fail = [&refused](const store::Error &error) {
        cli::fail(error);
        cli::err() << QStringLiteral("quizbank: ") << refused << Qt::endl;
        return cli::Failure;
    };
    const QFileInfo info(file);
    if (info.isDir())
        return fail(store::Error::failed(
            QStringLiteral("“%1”是文件夹，不是备份文件：请给出其中的一个备份文件。")
                .arg(shown(file))));
    if (!info.isFile())
        return fail(
            store::Error::notFound(QStringLiteral("找不到备份文件“%1”。").arg(shown(file))));
    {
        QFile head(file);
        if (!head.open(QIODevice::ReadOnly))
            return fail(store::Error::failed(
                QStringLiteral("无法读取备份文件“%1”。").arg(shown(file)), head.errorString()));
        switch (fileKindOf(head.read(4096))) {
        case FileKind::Sqlite:
            break;
        case FileKind::Access:
            return fail(store::Error::notADatabase(
                QStringLiteral("“%1”是旧版的 Access 题库文件，不是备份。要把其中的题目加进题库，"
                               "请用“quizbank import”。")
                    .arg(shown(file))));
        default:
            return fail(store::Error::notADatabase(
                QStringLiteral("“%1”不是题库的备份（不是题库数据库文件）。").arg(shown(file))));
        }
    }

    auto settings = ConnectionSettings::fileOrLoad(into);
    if (!settings.ok())
        return fail(settings.error());
    const ConnectionSettings &db = settings.value();
    if (isPartOf(file, db))
        return fail(store::Error::failed(
            QStringLiteral("“%1”就是要恢复的题库本身（或它旁边的日志文件），不能把它恢复到它自己。")
                .arg(shown(file))));
    auto backupSettings = backupSettingsFor(db);
    if (!backupSettings.ok())
        return fail(backupSettings.error());

    // The backup is a file of unknown origin until checked: read strictly read-only, with the
    // shape of its table and its integrity checked before anything is touched.
    ConnectionSettings source;
    source.fileName = file;
    auto backupStore
        = store::QuestionStore::open(source, store::QuestionStore::OpenMode::UntrustedSource);
    if (!backupStore.ok())
        return fail(backupStore.error());
    if (store::Status s = backupStore.value()->checkIntegrity(); !s.ok())
        return fail(s.error());

    auto target = store::QuestionStore::open(db);
    if (!target.ok())
        return fail(target.error());
    if (target.value()->isReadOnly())
        return fail(store::Error::failed(
            QStringLiteral("题库“%1”是只读的，无法恢复。").arg(shown(db.describe()))));

    // What the restore replaces stays in a backup of its own; without one, no restore.
    ProgressDisplay progress(stderr, QStringLiteral("正在备份现有的题库……"));
    store::Result<QString> kept = store::Error();
    if (onServer(db)) {
        const store::BackupFolder folder(db, backupSettings.value());
        if (store::Status s = folder.prepare(); !s.ok())
            return fail(s.error());
        kept
            = backupServer(*target.value(), folder.nameFor(QDateTime::currentDateTime()), progress);
    } else {
        kept = backupIntoFolder(db, backupSettings.value(), &progress);
    }
    if (!kept.ok())
        return fail(store::Error::failed(
            QStringLiteral("恢复前无法备份题库现有的内容：%1").arg(kept.error().message),
            kept.error().detail));

    auto restored = target.value()->replaceAllRows(*backupStore.value());
    if (!restored.ok())
        return fail(restored.error());
    cli::out() << QStringLiteral("已从“%1”恢复 %2 道题到题库“%3”。恢复前的内容备份在“%4”。")
                      .arg(shown(file), QString::number(restored.value()),
                           onServer(db) ? db.describe() : shown(db.fileName), shown(kept.value()))
               << Qt::endl;
    return cli::Success;
}

void backupBeforeChange(const ConnectionSettings &database)
{
    if (onServer(database) || !QFileInfo(database.fileName).isFile())
        return;
    auto settings = backupSettingsFor(database);
    if (!settings.ok() || !settings.value().automatic)
        return;
    const store::BackupFolder folder(database, settings.value());
    if (folder.recent(QDateTime::currentDateTime()))
        return;
    ProgressDisplay progress(stderr, QStringLiteral("正在备份……"));
    auto made = backupIntoFolder(database, settings.value(), &progress);
    if (!made.ok())
        cli::err() << QStringLiteral("quizbank: 没有做成自动备份：%1").arg(made.error().message)
                   << Qt::endl;
}

int runBackup(const commandtable::Call &call)
{
    return backup(call.firstArgument(), call.value(QStringLiteral("to")));
}

int runRestore(const commandtable::Call &call)
{
    return restore(call.args.first(), call.value(QStringLiteral("into")));
}

} // namespace backupcommands
