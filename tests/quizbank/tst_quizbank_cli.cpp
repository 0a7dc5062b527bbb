// SPDX-License-Identifier: GPL-3.0-or-later
#include "quizbankrun.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The quizbank command line, run as the real program in a scratch working directory.
class TestQuizbankCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void usage_data();
    void usage();
    void demoThenCheck();
    void initMakesEmptyDatabase();
    void initAndDemoNeverTouchExistingFile();
    void checkRefuses_data();
    void checkRefuses();
    void settingsChooseTheFile();
    void worksAgainstTheServer();

private:
    using Run = testsupport::QuizbankRun;
    Run run(const QStringList &args) { return testsupport::runQuizbank(args, m_dir->path()); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestQuizbankCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestQuizbankCli::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("help") << QStringList { "--help" } << 0;
    QTest::newRow("version") << QStringList { "--version" } << 0;
    QTest::newRow("no command") << QStringList {} << 2;
    QTest::newRow("unknown command") << QStringList { "frobnicate" } << 2;
    QTest::newRow("unknown option") << QStringList { "check", "--frob" } << 2;
    QTest::newRow("too many arguments") << QStringList { "init", "a.db", "b.db" } << 2;
}

void TestQuizbankCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Run r = run(args);
    QCOMPARE(r.code, code);
    if (code == 0)
        QVERIFY(r.err.isEmpty() && !r.out.isEmpty());
    else
        QVERIFY(!r.err.isEmpty());
    // Usage errors create nothing.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("db.DLL"))));
}

void TestQuizbankCli::demoThenCheck()
{
    const Run demo = run({ QStringLiteral("demo") });
    QCOMPARE(demo.code, 0);
    const Run check = run({ QStringLiteral("check") });
    QCOMPARE(check.code, 0);
    for (const char *bank : { "中国历史常识", "高中数学", "英语词汇" })
        QVERIFY2(check.out.contains(QString::fromUtf8(bank) + QStringLiteral("\t20 道题")),
                 qPrintable(check.out));

    store::ConnectionSettings settings;
    settings.fileName = m_dir->filePath(QStringLiteral("db.DLL"));
    auto db = store::QuestionStore::open(settings);
    QVERIFY(db.ok());
    const auto rows = db.value()->ListAllRows().value();
    QCOMPARE(rows.size(), 60);
    int multiLine = 0, notes = 0, marked = 0;
    for (const auto &row : rows) {
        multiLine += store::orEmpty(row.answer).contains(u'\n');
        notes += row.note.has_value();
        marked += row.count != QStringLiteral("0");
    }
    QVERIFY(multiLine >= 5 && notes >= 3 && marked >= 3);
}

void TestQuizbankCli::initMakesEmptyDatabase()
{
    const Run r = run({ QStringLiteral("init"), QStringLiteral("新题库.db") });
    QCOMPARE(r.code, 0);
    store::ConnectionSettings settings;
    settings.fileName = m_dir->filePath(QStringLiteral("新题库.db"));
    auto db = store::QuestionStore::open(settings);
    QVERIFY(db.ok());
    QVERIFY(db.value()->ListAllRows().value().isEmpty());
    QCOMPARE(QFile::permissions(settings.fileName)
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
}

void TestQuizbankCli::initAndDemoNeverTouchExistingFile()
{
    const QString path = m_dir->filePath(QStringLiteral("db.DLL"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    for (const char *command : { "init", "demo" }) {
        const Run r = run({ QString::fromLatin1(command) });
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QStringLiteral("db.DLL")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
    }
}

void TestQuizbankCli::checkRefuses_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file; "<notable>": table dropped
    QTest::addColumn<QString>("mentions");
    QTest::newRow("missing") << QByteArray("<none>") << QStringLiteral("找不到");
    QTest::newRow("text file") << QByteArray("hello\n").repeated(200)
                               << QStringLiteral("不是题库文件");
    QTest::newRow("no table") << QByteArray("<notable>") << QStringLiteral("没有表");
    QTest::newRow("corrupt pages") << QByteArray("<corrupt>") << QStringLiteral("损坏");
}

void TestQuizbankCli::checkRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    const QString path = m_dir->filePath(QStringLiteral("db.DLL"));
    if (content == "<notable>" || content == "<corrupt>") {
        QCOMPARE(run({ QStringLiteral("demo") }).code, 0);
        if (content == "<notable>") {
            QProcess sqlite;
            sqlite.start(QStringLiteral("sqlite3"), { path, QStringLiteral("DROP TABLE 题;") });
            QVERIFY(sqlite.waitForFinished() && sqlite.exitCode() == 0);
        } else {
            // Overwrite the start of the second page, where the question table begins.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.size() >= 3 * 4096);
            file.seek(4096);
            file.write(QByteArray(512, '\xff'));
        }
    } else if (content != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const Run r = run({ QStringLiteral("check") });
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(mentions), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("db.DLL")), qPrintable(r.err));
}

void TestQuizbankCli::settingsChooseTheFile()
{
    QFile ini(m_dir->filePath(QStringLiteral("quizbank.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[database]\nfile=练习.db\n");
    ini.close();
    QCOMPARE(run({ QStringLiteral("demo") }).code, 0);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("练习.db"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("db.DLL"))));

    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[database]\nfile=练习.db\npassword=abc\n");
    ini.close();
    const Run r = run({ QStringLiteral("check") });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("quizbank.ini")));
}

void TestQuizbankCli::worksAgainstTheServer()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase server(testsupport::Backend::Postgres);
    QVERIFY(server.isValid());
    QVERIFY(server.execute(QStringLiteral("DROP TABLE 题")));
    QVERIFY(!server.writeSettingsFile(m_dir->path()).isEmpty());
    // A SQLite file of the same default name in the folder must stay untouched throughout.
    const QString bystander = m_dir->filePath(QStringLiteral("db.DLL"));
    {
        QFile file(bystander);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bystander");
    }

    Run r = run({ QStringLiteral("check") });
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("没有表“题”")), qPrintable(r.err));
    QCOMPARE(run({ QStringLiteral("demo") }).code, 0);
    r = run({ QStringLiteral("check") });
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("高中数学\t20 道题")), qPrintable(r.out));
    QVERIFY(!r.out.contains(server.settings().password));
    QCOMPARE(server.open()->ListAllRows().value().size(), 60);

    // init and demo never touch a table that is there.
    r = run({ QStringLiteral("demo") });
    QCOMPARE(r.code, 1);
    QVERIFY(!r.err.contains(server.settings().password));
    QCOMPARE(run({ QStringLiteral("init") }).code, 1);
    QCOMPARE(server.open()->ListAllRows().value().size(), 60);
    QFile file(bystander);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("bystander"));
}

QTEST_GUILESS_MAIN(TestQuizbankCli)
#include "tst_quizbank_cli.moc"
