// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/questionstore.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The real program started on a database it cannot open: it reports why and ends with a
// non-zero exit code before its window is shown.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cannotOpen_data();
    void cannotOpen();

private:
    QTemporaryDir m_home; // no settings file of the user's may change the outcome
};

namespace {
bool makeSqlite(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString &sql : statements)
            ok = ok && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(path);
    return ok;
}

bool createDatabase(const QString &path)
{
    store::ConnectionSettings settings;
    settings.fileName = path;
    return store::QuestionStore::create(settings).ok();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

void TestStartup::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    // Without a database here the program would move to the user's data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".local/share"))));
}

void TestStartup::cannotOpen_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("no file") << "none";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("no question table") << "other table";
    QTest::newRow("a column missing") << "short table";
    QTest::newRow("settings name a missing file") << "settings, missing file";
    QTest::newRow("settings set a password") << "settings, password";
}

void TestStartup::cannotOpen()
{
    QFETCH(QString, setup);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dbFile = work.filePath(QStringLiteral("db.DLL"));

    if (setup == QLatin1String("none")) {
        // Settings that name the default file: without them a folder with no database is a
        // first start, which offers to make one (package_firstrun).
        QVERIFY(
            writeFile(work.filePath(QStringLiteral("quizbank.ini")), "[database]\nfile=db.DLL\n"));
    } else if (setup == QLatin1String("garbage")) {
        QVERIFY(writeFile(dbFile, QByteArray("Standard Jet DB, or so it says").repeated(200)));
    } else if (setup == QLatin1String("empty")) {
        QVERIFY(writeFile(dbFile, {}));
    } else if (setup == QLatin1String("other table")) {
        QVERIFY(makeSqlite(dbFile, { QStringLiteral("CREATE TABLE t (x)") }));
    } else if (setup == QLatin1String("short table")) {
        QVERIFY(makeSqlite(dbFile,
                           { QStringLiteral("CREATE TABLE 题 (编号 INTEGER PRIMARY KEY, 所属题库 "
                                            "TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT)") }));
    } else if (setup == QLatin1String("settings, missing file")) {
        QVERIFY(createDatabase(dbFile));
        QVERIFY(writeFile(work.filePath(QStringLiteral("quizbank.ini")),
                          "[database]\nfile=elsewhere.DLL\n"));
    } else if (setup == QLatin1String("settings, password")) {
        QVERIFY(createDatabase(dbFile));
        QVERIFY(writeFile(work.filePath(QStringLiteral("quizbank.ini")),
                          "[database]\nfile=db.DLL\npassword=Abc123xyz0\n"));
    }

    // What the store says about the same folder is what the program must report. (Only the
    // message: the driver's detail comes in the program's language, Chinese.)
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    QString expected;
    const auto settings = store::ConnectionSettings::load();
    if (!settings.ok()) {
        expected = settings.error().message;
    } else {
        const auto opened = store::QuestionStore::open(settings.value());
        QVERIFY(!opened.ok());
        expected = opened.error().message;
    }
    QVERIFY(QDir::setCurrent(oldCurrent));

    QProcess program;
    program.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUIZ_STARTUP_ERRORS_TO_STDERR"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUIZDRILL_EXECUTABLE), {});
    QVERIFY(program.waitForStarted());
    // A window would keep the program running; it must end on its own.
    QVERIFY(program.waitForFinished());

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(errors.contains(expected), qPrintable(errors));
    // Nothing was created where there was no database.
    if (setup == QLatin1String("none"))
        QVERIFY(!QFile::exists(dbFile));
    if (setup == QLatin1String("settings, missing file"))
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("elsewhere.DLL"))));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_quizdrill_startup.moc"
