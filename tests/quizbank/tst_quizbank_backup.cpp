// SPDX-License-Identifier: GPL-3.0-or-later
#include "importfixtures.h"
#include "otheruser.h"
#include "quizbankrun.h"
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::Backend;
using testsupport::TempDatabase;

// quizbank backup and restore as a user runs them: the way there and back, every kind of file a
// restore must refuse, backups before import and bank commands, the server, a folder the user may
// not write, and kills at any moment of either.
class TestBackupCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void backupThenRestore();
    void restoreRefuses_data();
    void restoreRefuses();
    void backupRefuses_data();
    void backupRefuses();
    void changesKeepTheirOwnBackup_data();
    void changesKeepTheirOwnBackup();
    void restoreReadsTheLogOfALinkedFile();
    void importAndBankCommandsBackUpFirst();
    void serverBackupAndRestore();
    void folderTheUserMayNotWrite();
    void killedBackupAndRestore_data();
    void killedBackupAndRestore();

private:
    testsupport::QuizbankRun run(const QStringList &args)
    {
        return testsupport::runQuizbank(args, m_dir->path());
    }
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList backups() const
    {
        return QDir(path(QStringLiteral("backups"))).entryList(QDir::Files, QDir::Name);
    }
    // A database of `rows` questions at `name`, with notes and counts.
    bool makeDatabase(const QString &name, int rows, int textLength = 20);

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

QList<store::QuestionRow> rowsOf(const store::ConnectionSettings &settings)
{
    auto db = store::QuestionStore::open(settings);
    if (!db.ok())
        return {};
    return db.value()->ListAllRows().value();
}

QList<store::QuestionRow> rowsOf(const QString &file)
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    auto db = store::QuestionStore::open(settings, store::QuestionStore::OpenMode::UntrustedSource);
    if (!db.ok() || !db.value()->checkIntegrity().ok())
        return {};
    return db.value()->ListAllRows().value();
}

} // namespace

void TestBackupCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

bool TestBackupCli::makeDatabase(const QString &name, int rows, int textLength)
{
    store::ConnectionSettings settings;
    settings.fileName = path(name);
    if (!store::QuestionStore::create(settings).ok())
        return false;
    auto db = store::QuestionStore::open(settings);
    if (!db.ok())
        return false;
    const QString filler(textLength, QChar(u'字'));
    return db.value()
        ->inTransaction([&] {
            for (int i = 0; i < rows; ++i) {
                store::QuestionRow row { 0,
                                         QStringLiteral("库%1").arg(i % 3),
                                         QStringLiteral("问%1").arg(i) + filler,
                                         QStringLiteral("答%1").arg(i),
                                         i % 2 ? store::Text(QStringLiteral("注%1").arg(i))
                                               : store::Text(),
                                         QString::number(i % 4) };
                if (auto s = db.value()->insertRow(row, false); !s.ok())
                    return s.status();
            }
            return store::Status();
        })
        .ok();
}

void TestBackupCli::backupThenRestore()
{
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 30));
    const QList<store::QuestionRow> original = rowsOf(path(QStringLiteral("db.DLL")));
    QCOMPARE(original.size(), 30);

    auto made = run({ QStringLiteral("backup") });
    QVERIFY2(made.code == 0, qPrintable(made.err));
    QCOMPARE(backups().size(), 1);
    const QString backup = path(QStringLiteral("backups/") + backups().first());
    QVERIFY(backups().first().startsWith(QStringLiteral("db-")));
    QVERIFY(made.out.contains(backups().first()));
    QCOMPARE(rowsOf(backup), original);
    // A file of its own: no log or index beside it that it needs.
    QVERIFY(!QFileInfo::exists(backup + QStringLiteral("-wal")));

    QVERIFY(run({ QStringLiteral("bank"), QStringLiteral("delete"), QStringLiteral("库1"),
                  QStringLiteral("--yes") })
                .code
            == 0);
    const QList<store::QuestionRow> changed = rowsOf(path(QStringLiteral("db.DLL")));
    QCOMPARE(changed.size(), 20);

    auto restored = run({ QStringLiteral("restore"), backup });
    QVERIFY2(restored.code == 0, qPrintable(restored.err));
    QVERIFY(restored.out.contains(QStringLiteral("恢复 30 道题")));
    QCOMPARE(rowsOf(path(QStringLiteral("db.DLL"))), original);
    // What the restore replaced is in a backup of its own, named in the message.
    QStringList names = backups();
    QCOMPARE(names.size(), 2);
    names.removeOne(QFileInfo(backup).fileName());
    QCOMPARE(names.size(), 1);
    QVERIFY(restored.out.contains(names.first()));
    QCOMPARE(rowsOf(path(QStringLiteral("backups/") + names.first())), changed);
}

void TestBackupCli::restoreRefuses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("找不到备份文件");
    QTest::newRow("text") << QStringLiteral("text") << QStringLiteral("不是题库的备份");
    QTest::newRow("old Access file")
        << QStringLiteral("access") << QStringLiteral("quizbank import");
    QTest::newRow("damaged") << QStringLiteral("damaged") << QStringLiteral("损坏");
    QTest::newRow("cut short") << QStringLiteral("cut") << QStringLiteral("损坏");
    QTest::newRow("a column missing")
        << QStringLiteral("column") << QStringLiteral("缺少列“标记次数”");
    QTest::newRow("no question table") << QStringLiteral("table") << QStringLiteral("没有表“题”");
    QTest::newRow("a view") << QStringLiteral("view") << QStringLiteral("视图");
    QTest::newRow("the database itself")
        << QStringLiteral("itself") << QStringLiteral("恢复到它自己");
    QTest::newRow("a symbolic link to the database")
        << QStringLiteral("symlink") << QStringLiteral("恢复到它自己");
    QTest::newRow("a hard link to the database")
        << QStringLiteral("hardlink") << QStringLiteral("恢复到它自己");
    QTest::newRow("a folder") << QStringLiteral("folder")
                              << QStringLiteral("是文件夹，不是备份文件");
}

void TestBackupCli::restoreRefuses()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 12));
    const QList<store::QuestionRow> before = rowsOf(path(QStringLiteral("db.DLL")));
    QString file = path(QStringLiteral("backup.DLL"));
    const auto sqlite = [&](const QString &sql) {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), { file, sql });
        return shell.waitForFinished() && shell.exitCode() == 0;
    };
    if (kind == QStringLiteral("text")) {
        QVERIFY(importtest::writeFile(file, "所属题库,题目,答案\n库,问,答\n"));
    } else if (kind == QStringLiteral("access")) {
        file = importtest::fixture(QStringLiteral("questions-jet4.mdb"));
    } else if (kind == QStringLiteral("damaged") || kind == QStringLiteral("cut")) {
        QVERIFY(makeDatabase(QStringLiteral("backup.DLL"), 400, 400));
        QVERIFY(sqlite(QStringLiteral("PRAGMA journal_mode=DELETE")));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        if (kind == QStringLiteral("cut")) {
            QVERIFY(f.resize(size / 2));
        } else {
            // Garbage over pages of the table's tree, its header left as it is.
            QVERIFY(f.seek(size / 2));
            f.write(QByteArray(3 * 4096, '\x5a'));
        }
    } else if (kind == QStringLiteral("column")) {
        QVERIFY(sqlite(QStringLiteral(
            "CREATE TABLE 题 (编号 INTEGER PRIMARY KEY, 所属题库 TEXT, 题目 TEXT, 答案 TEXT, "
            "自我备注 TEXT); INSERT INTO 题 VALUES (1, '库', '问', '答', NULL);")));
    } else if (kind == QStringLiteral("table")) {
        QVERIFY(sqlite(QStringLiteral("CREATE TABLE questions (x TEXT); INSERT INTO questions "
                                      "VALUES ('问');")));
    } else if (kind == QStringLiteral("view")) {
        QVERIFY(sqlite(QStringLiteral(
            "CREATE TABLE t (编号 INTEGER, 所属题库 TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT, "
            "标记次数 TEXT); CREATE VIEW 题 AS SELECT * FROM t;")));
    } else if (kind == QStringLiteral("itself")) {
        file = path(QStringLiteral("db.DLL"));
    } else if (kind == QStringLiteral("symlink")) {
        QVERIFY(QFile::link(path(QStringLiteral("db.DLL")), file));
    } else if (kind == QStringLiteral("hardlink")) {
        QVERIFY(::link(QFile::encodeName(path(QStringLiteral("db.DLL"))).constData(),
                       QFile::encodeName(file).constData())
                == 0);
    } else if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkpath(file));
    }

    auto result = run({ QStringLiteral("restore"), file, QStringLiteral("--into"),
                        path(QStringLiteral("db.DLL")) });
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("没有恢复，题库没有改动。")),
             qPrintable(result.err));
    QCOMPARE(rowsOf(path(QStringLiteral("db.DLL"))), before);
    // Refused before anything was done: not even the backup of what it would have replaced.
    QCOMPARE(backups(), QStringList());
}

void TestBackupCli::backupRefuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("onto a file") << QStringList { QStringLiteral("--to"),
                                                  QStringLiteral("mine.txt") }
                                 << QStringLiteral("不会覆盖");
    QTest::newRow("onto the database's log")
        << QStringList { QStringLiteral("--to"), QStringLiteral("db.DLL-wal") }
        << QStringLiteral("日志文件");
    QTest::newRow("onto a link to the database")
        << QStringList { QStringLiteral("--to"), QStringLiteral("link/db.DLL-journal") }
        << QStringLiteral("日志文件");
    QTest::newRow("of no database")
        << QStringList { QStringLiteral("mine.txt"), QStringLiteral("--to"),
                         QStringLiteral("copy.DLL") }
        << QStringLiteral("不是题库文件");
    QTest::newRow("into a folder that is a file")
        << QStringList { QStringLiteral("db.DLL") } << QStringLiteral("不是文件夹");
}

void TestBackupCli::backupRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 5));
    QVERIFY(importtest::writeFile(path(QStringLiteral("mine.txt")), "我的文件"));
    QVERIFY(QFile::link(m_dir->path(), path(QStringLiteral("link"))));
    // Only the last case has its backup folder in the way; the others would not get that far.
    if (args == QStringList { QStringLiteral("db.DLL") })
        QVERIFY(importtest::writeFile(path(QStringLiteral("backups")), ""));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
    auto result = run(QStringList { QStringLiteral("backup") } + args);
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), before);
    QFile mine(path(QStringLiteral("mine.txt")));
    QVERIFY(mine.open(QIODevice::ReadOnly));
    QCOMPARE(mine.readAll(), QByteArray("我的文件"));
}

void TestBackupCli::changesKeepTheirOwnBackup_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("ahead"); // backups named later today, by a clock that ran ahead
    const QStringList restore { QStringLiteral("restore"), QStringLiteral("backup.DLL") };
    const QStringList remove { QStringLiteral("bank"), QStringLiteral("delete"),
                               QStringLiteral("库1"), QStringLiteral("--yes") };
    QTest::newRow("restore, ten ahead") << restore << 10 << 10;
    QTest::newRow("restore, keep=1, one ahead") << restore << 1 << 1;
    QTest::newRow("bank delete, ten ahead") << remove << 10 << 10;
    QTest::newRow("bank delete, keep=1, one ahead") << remove << 1 << 1;
}

// The backup a change makes of what it replaces is never pruned at once, whatever names the
// folder holds.
void TestBackupCli::changesKeepTheirOwnBackup()
{
    QFETCH(QStringList, args);
    QFETCH(int, keep);
    QFETCH(int, ahead);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime lastOfDay(now.date(), QTime(23, 59, 59));
    if (now.secsTo(lastOfDay) < 60)
        QSKIP("no time is left today to name backups later today");
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 12));
    QVERIFY(makeDatabase(QStringLiteral("backup.DLL"), 4));
    QVERIFY(importtest::writeFile(
        path(QStringLiteral("quizbank.ini")),
        QStringLiteral("[database]\nfile=db.DLL\n[backup]\nkeep=%1\n").arg(keep).toUtf8()));
    QVERIFY(QDir().mkpath(path(QStringLiteral("backups"))));
    QStringList future;
    for (int i = 0; i < ahead; ++i) {
        future << lastOfDay.addSecs(-i).toString(QStringLiteral("'db-'yyyyMMdd-HHmmss'.DLL'"));
        QVERIFY(importtest::writeFile(path(QStringLiteral("backups/") + future.last()), ""));
    }
    const QList<store::QuestionRow> before = rowsOf(path(QStringLiteral("db.DLL")));

    auto result = run(args);
    QVERIFY2(result.code == 0, qPrintable(result.err));
    QStringList made = backups();
    for (const QString &name : std::as_const(future))
        QVERIFY2(made.removeOne(name), qPrintable(name));
    QCOMPARE(made.size(), 1);
    QCOMPARE(rowsOf(path(QStringLiteral("backups/") + made.first())), before);
    if (args.first() == QStringLiteral("restore"))
        QVERIFY2(result.out.contains(made.first()), qPrintable(result.out));
}

// Another program holds writes in the log of the file the backup's name links to: the restore
// reads them as that program sees them.
void TestBackupCli::restoreReadsTheLogOfALinkedFile()
{
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 6));
    QVERIFY(makeDatabase(QStringLiteral("other.DLL"), 5));
    const QString connection = QStringLiteral("other program");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        other.setDatabaseName(path(QStringLiteral("other.DLL")));
        QVERIFY(other.open());
        QSqlQuery query(other);
        // Nothing folded into the file while the connection is open.
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(query.exec(QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
                                              "VALUES ('新库', '新问%1', '答', '1')")
                                   .arg(i)));
    }
    const auto closeOther = qScopeGuard([&] { QSqlDatabase::removeDatabase(connection); });
    QVERIFY(QFileInfo(path(QStringLiteral("other.DLL-wal"))).size() > 0);
    store::ConnectionSettings other;
    other.fileName = path(QStringLiteral("other.DLL"));
    const QList<store::QuestionRow> expected = rowsOf(other);
    QCOMPARE(expected.size(), 8);
    QVERIFY(QFile::link(path(QStringLiteral("other.DLL")), path(QStringLiteral("link.DLL"))));

    auto result = run({ QStringLiteral("restore"), path(QStringLiteral("link.DLL")),
                        QStringLiteral("--into"), path(QStringLiteral("db.DLL")) });
    QVERIFY2(result.code == 0, qPrintable(result.err));
    QCOMPARE(rowsOf(path(QStringLiteral("db.DLL"))), expected);
}

void TestBackupCli::importAndBankCommandsBackUpFirst()
{
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 9));
    const QList<store::QuestionRow> original = rowsOf(path(QStringLiteral("db.DLL")));
    QVERIFY(run({ QStringLiteral("bank"), QStringLiteral("rename"), QStringLiteral("库0"),
                  QStringLiteral("甲") })
                .code
            == 0);
    QCOMPARE(backups().size(), 1);
    QCOMPARE(rowsOf(path(QStringLiteral("backups/") + backups().first())), original);

    // Within the hour the backup there stands for the next change.
    QVERIFY(importtest::writeFile(path(QStringLiteral("new.csv")),
                                  "所属题库,题目,答案\n乙,新问,新答\n"));
    QVERIFY(run({ QStringLiteral("import"), path(QStringLiteral("new.csv")) }).code == 0);
    QCOMPARE(backups().size(), 1);

    // An hour on, the import backs up first; turned off in the settings, nothing does.
    const QString first = path(QStringLiteral("backups/") + backups().first());
    QVERIFY(QFile::rename(first, path(QStringLiteral("backups/db-20200101-000000.DLL"))));
    const QList<store::QuestionRow> beforeImport = rowsOf(path(QStringLiteral("db.DLL")));
    QVERIFY(importtest::writeFile(path(QStringLiteral("more.csv")),
                                  "所属题库,题目,答案\n乙,又一问,答\n"));
    QVERIFY(run({ QStringLiteral("import"), path(QStringLiteral("more.csv")) }).code == 0);
    QCOMPARE(backups().size(), 2);
    QCOMPARE(rowsOf(path(QStringLiteral("backups/") + backups().last())), beforeImport);

    QVERIFY(QDir(path(QStringLiteral("backups"))).removeRecursively());
    QVERIFY(importtest::writeFile(path(QStringLiteral("quizbank.ini")),
                                  "[database]\nfile=db.DLL\n[backup]\nautomatic=no\n"));
    QVERIFY(run({ QStringLiteral("bank"), QStringLiteral("delete"), QStringLiteral("乙"),
                  QStringLiteral("--yes") })
                .code
            == 0);
    QCOMPARE(backups(), QStringList());
    // A backup asked for is made all the same, into the folder the settings name.
    QVERIFY(QDir().mkpath(path(QStringLiteral("sub"))));
    QVERIFY(QFile::rename(path(QStringLiteral("db.DLL")), path(QStringLiteral("sub/db.DLL"))));
    QVERIFY(importtest::writeFile(
        path(QStringLiteral("quizbank.ini")),
        "[database]\nfile=sub/db.DLL\n[backup]\nautomatic=no\nfolder=../elsewhere\n"));
    auto asked = run({ QStringLiteral("backup") });
    QVERIFY2(asked.code == 0, qPrintable(asked.err));
    // Relative to the database's folder.
    QCOMPARE(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::Files).size(), 1);
}

void TestBackupCli::serverBackupAndRestore()
{
    if (!testsupport::TestServer::available())
        QSKIP("no test server (scripts/test-postgres)");
    TempDatabase server(Backend::Postgres);
    QVERIFY(server.isValid());
    for (int i = 0; i < 25; ++i)
        server.add(QStringLiteral("学校%1").arg(i % 2), QStringLiteral("问%1").arg(i),
                   QStringLiteral("答"), i % 3 ? store::Text(QStringLiteral("注")) : store::Text(),
                   QString::number(i % 5));
    QVERIFY(server.execute(QStringLiteral("DELETE FROM 题 WHERE 题目 = '问3'")));
    server.writeSettingsFile(m_dir->path());
    const QList<store::QuestionRow> original = rowsOf(server.settings());
    QCOMPARE(original.size(), 24);

    auto made
        = run({ QStringLiteral("backup"), QStringLiteral("--to"), QStringLiteral("家里.DLL") });
    QVERIFY2(made.code == 0, qPrintable(made.err));
    QCOMPARE(rowsOf(path(QStringLiteral("家里.DLL"))), original);

    QVERIFY(server.execute(QStringLiteral("DELETE FROM 题 WHERE 所属题库 = '学校1'")));
    const QList<store::QuestionRow> changed = rowsOf(server.settings());
    auto restored = run({ QStringLiteral("restore"), QStringLiteral("家里.DLL") });
    QVERIFY2(restored.code == 0, qPrintable(restored.err));
    QCOMPARE(rowsOf(server.settings()), original);
    QCOMPARE(backups().size(), 1);
    QCOMPARE(rowsOf(path(QStringLiteral("backups/") + backups().first())), changed);
}

// Root ignores file modes: the backup runs as a user who may write the database but not the
// folder meant for its backups.
void TestBackupCli::folderTheUserMayNotWrite()
{
    if (::geteuid() != 0)
        QSKIP("running as another user needs root");
    constexpr uid_t kUser = 1; // daemon
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    const QString work = path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work + QStringLiteral("/backups")));
    QVERIFY(makeDatabase(QStringLiteral("work/db.DLL"), 5));
    for (const QString &name : { work, work + QStringLiteral("/db.DLL") })
        QVERIFY(::chown(QFile::encodeName(name).constData(), kUser, kUser) == 0);
    const QList<store::QuestionRow> before = rowsOf(work + QStringLiteral("/db.DLL"));

    testsupport::OtherUser user(kUser, kUser);
    QVERIFY(user.isValid());
    QProcess process;
    user.prepare(process, QStringLiteral(QUIZBANK_PATH), { QStringLiteral("backup") });
    process.setWorkingDirectory(work);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    process.setProcessEnvironment(env);
    process.start();
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("没有写入的权限")), qPrintable(err));
    QCOMPARE(QDir(work + QStringLiteral("/backups")).entryList(QDir::Files), QStringList());
    QCOMPARE(rowsOf(work + QStringLiteral("/db.DLL")), before);
}

void TestBackupCli::killedBackupAndRestore_data()
{
    QTest::addColumn<bool>("restore");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("backup") << false << quint64(15);
    QTest::newRow("restore") << true << quint64(51);
}

// A kill at any moment leaves the database whole with the old rows or the new, and the backup
// there whole or not at all.
void TestBackupCli::killedBackupAndRestore()
{
    QFETCH(bool, restore);
    QFETCH(quint64, seed);
    constexpr int kRounds = 12;
    QVERIFY(makeDatabase(QStringLiteral("db.DLL"), 20000, 40));
    QVERIFY(makeDatabase(QStringLiteral("other.DLL"), 15000, 30));
    const QList<store::QuestionRow> oldRows = rowsOf(path(QStringLiteral("db.DLL")));
    const QList<store::QuestionRow> newRows = rowsOf(path(QStringLiteral("other.DLL")));
    const QString db = path(QStringLiteral("db.DLL"));
    const QString copy = path(QStringLiteral("copy.DLL"));
    const QStringList args = restore
        ? QStringList { QStringLiteral("restore"), path(QStringLiteral("other.DLL")),
                        QStringLiteral("--into"), db }
        : QStringList { QStringLiteral("backup"), db, QStringLiteral("--to"), copy };

    const auto start = [&](QProcess &process) {
        process.setWorkingDirectory(m_dir->path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUIZBANK_PATH), args);
        return process.waitForStarted();
    };
    store::ConnectionSettings target;
    target.fileName = db;
    store::ConnectionSettings old;
    old.fileName = path(QStringLiteral("old.DLL"));
    QVERIFY(run({ QStringLiteral("backup"), db, QStringLiteral("--to"), old.fileName }).code == 0);
    // Back to the start: the old rows, no copy.
    const auto reset = [&] {
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral(".partial"));
        auto into = store::QuestionStore::open(target);
        auto from
            = store::QuestionStore::open(old, store::QuestionStore::OpenMode::UntrustedSource);
        return into.ok() && from.ok() && into.value()->replaceAllRows(*from.value()).ok();
    };

    QElapsedTimer timer;
    timer.start();
    {
        QProcess whole;
        QVERIFY(start(whole));
        QVERIFY(whole.waitForFinished(120000));
        QCOMPARE(whole.exitCode(), 0);
    }
    const int spanMs = int(timer.elapsed()) * 6 / 5 + 2;
    QRandomGenerator delays(seed);
    int before = 0;
    int after = 0;
    for (int round = 0; round < kRounds || (round < 4 * kRounds && (before == 0 || after == 0));
         ++round) {
        QVERIFY(reset());
        QProcess process;
        QVERIFY(start(process));
        QThread::usleep(1000UL * delays.bounded(spanMs));
        process.kill();
        QVERIFY(process.waitForFinished());

        const QList<store::QuestionRow> rows = rowsOf(db);
        QVERIFY2(rows == oldRows || (restore && rows == newRows),
                 qPrintable(QStringLiteral("round %1: %2 rows").arg(round).arg(rows.size())));
        bool done = false;
        if (restore) {
            done = rows == newRows;
        } else {
            done = QFileInfo::exists(copy);
            if (done)
                QCOMPARE(rowsOf(copy), oldRows);
        }
        (done ? after : before) += 1;
    }
    QVERIFY2(before > 0 && after > 0,
             qPrintable(QStringLiteral("not done %1, done %2").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(TestBackupCli)
#include "tst_quizbank_backup.moc"
