// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/datafolder.h"
#include "otheruser.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void entersOnlyWhenTheFolderHoldsNothing_data();
    void entersOnlyWhenTheFolderHoldsNothing();
    void hintNamesTheDataFolder();

    void programsFollowTheRule_data();
    void programsFollowTheRule();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_oldCurrent;
    QByteArray m_oldDataHome;
    QString m_start; // the working directory a test starts in
    QString m_data; // the user's data folder, as the programs will name it
};

void TestDataFolder::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_oldCurrent = QDir::currentPath();
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    const QDir root(m_root->path());
    QVERIFY(root.mkpath(QStringLiteral("start")));
    QVERIFY(root.mkpath(QStringLiteral("share")));
    m_start = root.filePath(QStringLiteral("start"));
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("share")).toLocal8Bit());
    m_data = root.filePath(QStringLiteral("share/quizbank"));
    QCOMPARE(desktop::userDataFolder(), m_data);
}

void TestDataFolder::cleanup()
{
    QDir::setCurrent(m_oldCurrent);
    if (m_oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_oldDataHome);
    m_root.reset();
}

void TestDataFolder::entersOnlyWhenTheFolderHoldsNothing_data()
{
    QTest::addColumn<QString>("inStart"); // file put in the starting folder, if any
    QTest::addColumn<bool>("dataFolderExists");
    QTest::addColumn<bool>("enters");

    QTest::newRow("empty folder, data folder") << QString() << true << true;
    QTest::newRow("empty folder, no data folder") << QString() << false << false;
    QTest::newRow("database here") << QStringLiteral("db.DLL") << true << false;
    QTest::newRow("settings here") << QStringLiteral("quizbank.ini") << true << false;
    // Only the exact names count: another database file is not a choice of this folder.
    QTest::newRow("other file here") << QStringLiteral("other.DLL") << true << true;
}

void TestDataFolder::entersOnlyWhenTheFolderHoldsNothing()
{
    QFETCH(QString, inStart);
    QFETCH(bool, dataFolderExists);
    QFETCH(bool, enters);

    if (!inStart.isEmpty())
        QVERIFY(writeFile(QDir(m_start).filePath(inStart), "x"));
    if (dataFolderExists)
        QVERIFY(QDir().mkpath(m_data));
    QVERIFY(QDir::setCurrent(m_start));

    QCOMPARE(desktop::enterUserDataFolder(), enters);
    QCOMPARE(QDir::current().canonicalPath(), QDir(enters ? m_data : m_start).canonicalPath());
    // Nothing is made on the way: the data folder is the user's to create.
    QCOMPARE(QFileInfo::exists(m_data), dataFolderExists);
}

void TestDataFolder::hintNamesTheDataFolder()
{
    const QString error = QStringLiteral("找不到题库文件“db.DLL”。");
    QVERIFY(QDir::setCurrent(m_start));
    const QString hinted = desktop::withDataFolderHint(error);
    QVERIFY(hinted.startsWith(error));
    QVERIFY2(hinted.contains(QStringLiteral("quizbank demo %1/db.DLL").arg(m_data)),
             qPrintable(hinted));
    QVERIFY(hinted.contains(QStringLiteral("mkdir -p %1").arg(m_data)));

    // Where the folder holds the user's own choice, the error stands as it is.
    QVERIFY(writeFile(QDir(m_start).filePath(QStringLiteral("quizbank.ini")),
                      "[database]\nfile=mine.DLL\n"));
    QCOMPARE(desktop::withDataFolderHint(error), error);
}

void TestDataFolder::programsFollowTheRule_data()
{
#if !defined(QUIZDRILL_PROGRAM) || !defined(BANKEDITOR_PROGRAM)
    QSKIP("the window programs are not part of this build");
#else
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected"); // in the start-up error

    for (const auto &[name, path] :
         { std::pair { "quizdrill", QStringLiteral(QUIZDRILL_PROGRAM) },
           std::pair { "bankeditor", QStringLiteral(BANKEDITOR_PROGRAM) } }) {
        // The data folder's settings name a file that is not there: the error proves where the
        // program looked.
        QTest::addRow("%s, menu start uses data folder", name)
            << path << QStringLiteral("data settings") << QStringLiteral("missing-in-data.DLL");
        // A database in the working directory wins, even a broken one.
        QTest::addRow("%s, database here wins", name)
            << path << QStringLiteral("data settings, broken db here") << QStringLiteral("db.DLL");
        // No database and no settings: the first run, which cannot make the data folder where
        // a file stands in its way, or finds another copy of a program in its first run. Each
        // says so, and ends without a window and without a database.
        QTest::addRow("%s, first run, data folder cannot be made", name)
            << path << QStringLiteral("data folder blocked")
            << QStringLiteral("无法建立数据文件夹");
        QTest::addRow("%s, first run, another copy at it", name)
            << path << QStringLiteral("first run locked")
            << QStringLiteral("另一个题库程序正在建立题库。");
        // The data folder is there but the learner may not write in it (root may write
        // anywhere, so the program runs as another user).
        QTest::addRow("%s, first run, data folder not writable", name)
            << path << QStringLiteral("data folder read-only")
            << QStringLiteral("无法在数据文件夹“");
    }
#endif
}

void TestDataFolder::programsFollowTheRule()
{
    QFETCH(QString, program);
    QFETCH(QString, setup);
    QFETCH(QString, expected);

    if (setup.startsWith(QLatin1String("data settings"))) {
        QVERIFY(QDir().mkpath(m_data));
        QVERIFY(writeFile(QDir(m_data).filePath(QStringLiteral("quizbank.ini")),
                          "[database]\nfile=missing-in-data.DLL\n"));
    }
    if (setup == QLatin1String("data folder blocked")) {
        QVERIFY(QDir(m_root->filePath(QStringLiteral("share"))).removeRecursively());
        QVERIFY(writeFile(m_root->filePath(QStringLiteral("share")), "a file, not a folder"));
    }
    std::unique_ptr<QLockFile> otherCopy;
    if (setup == QLatin1String("first run locked")) {
        QVERIFY(QDir().mkpath(m_data));
        otherCopy = std::make_unique<QLockFile>(
            QDir(m_data).filePath(QStringLiteral("db.DLL.firstrun.lock")));
        QVERIFY(otherCopy->tryLock(0));
    }
    if (setup.endsWith(QLatin1String("broken db here")))
        QVERIFY(writeFile(QDir(m_start).filePath(QStringLiteral("db.DLL")), QByteArray(4096, 'z')));

    QProcess process;
    testsupport::OtherUser learner(65534, 65534);
    if (setup == QLatin1String("data folder read-only")) {
        if (geteuid() != 0)
            QSKIP("runs the program as another user, which needs root");
        QVERIFY(QDir().mkpath(m_data));
        // Every folder on the way may be entered and read by the learner; the data folder
        // itself is root's.
        const auto enter = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        for (const QString &folder :
             { m_root->path(), m_start, m_root->filePath(QStringLiteral("share")), m_data })
            QVERIFY(QFile::setPermissions(folder, enter));
        QVERIFY(learner.isValid());
        learner.prepare(process, program, {});
    } else {
        process.setProgram(program);
    }
    process.setWorkingDirectory(m_start);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUIZ_STARTUP_ERRORS_TO_STDERR"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), m_root->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root->filePath(QStringLiteral("share")));
    process.setProcessEnvironment(env);
    process.start();
    QVERIFY(process.waitForStarted());
    // Every case here ends on its own with an error; a window would hang the test until CTest's
    // time-out, never pass it.
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(errors.contains(expected), qPrintable(errors));
    if (setup == QLatin1String("data settings, broken db here"))
        QVERIFY2(!errors.contains(QStringLiteral("missing-in-data.DLL")), qPrintable(errors));
    if (setup == QLatin1String("data folder read-only"))
        QVERIFY2(errors.contains(QStringLiteral("无法在数据文件夹“%1”中写入文件。").arg(m_data)),
                 qPrintable(errors));
    // A database the settings name is never replaced by a new one: the message says where the
    // name comes from and what to change.
    if (setup == QLatin1String("data settings"))
        QVERIFY2(errors.contains(QStringLiteral("file="))
                     && errors.contains(QStringLiteral("quizbank.ini")),
                 qPrintable(errors));
    // Neither program ever creates a database, wherever it looked.
    QVERIFY(!QFile::exists(QDir(m_data).filePath(QStringLiteral("missing-in-data.DLL"))));
    if (!setup.endsWith(QLatin1String("broken db here")))
        QVERIFY(!QFile::exists(QDir(m_start).filePath(QStringLiteral("db.DLL"))));
    QVERIFY(!QFile::exists(QDir(m_data).filePath(QStringLiteral("db.DLL"))));
    QVERIFY(!QFile::exists(QDir(m_data).filePath(QStringLiteral("db.DLL.new"))));
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_package_datafolder.moc"
