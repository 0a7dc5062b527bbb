// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "bankeditor/recordeditor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starting the real program where the database cannot be opened: it reports the store's error
// and ends with a failure code, without waiting for anyone.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void failsWithoutDatabase_data();
    void failsWithoutDatabase();
};

void TestStartup::failsWithoutDatabase_data()
{
    QTest::addColumn<QByteArray>("dbFile"); // written as db.DLL unless null
    QTest::addColumn<QByteArray>("settingsFile"); // written as quizbank.ini unless null
    QTest::addColumn<store::Error::Kind>("kind");

    // Settings that name the default file: without them a folder with no database is a first
    // start, which offers to make one (package_firstrun).
    QTest::newRow("no database file")
        << QByteArray() << QByteArray("[database]\nfile=db.DLL\n") << store::Error::Kind::NotFound;
    QTest::newRow("not a database")
        << QByteArray("this is no database\n") << QByteArray() << store::Error::Kind::NotADatabase;
    QTest::newRow("empty file") << QByteArray("") << QByteArray()
                                << store::Error::Kind::NotADatabase;
    QTest::newRow("password set for SQLite")
        << QByteArray() << QByteArray("[database]\nfile=db.DLL\npassword=abcdefghij\n")
        << store::Error::Kind::BadSettings;
}

void TestStartup::failsWithoutDatabase()
{
    QFETCH(QByteArray, dbFile);
    QFETCH(QByteArray, settingsFile);
    QFETCH(store::Error::Kind, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    if (!dbFile.isNull())
        QVERIFY(write(QStringLiteral("db.DLL"), dbFile));
    if (!settingsFile.isNull())
        QVERIFY(write(QStringLiteral("quizbank.ini"), settingsFile));

    // What the program should report: the store's own text for the same situation.
    QString expected;
    store::ConnectionSettings settings;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    auto loaded = store::ConnectionSettings::load();
    if (!loaded.ok()) {
        QCOMPARE(loaded.error().kind, kind);
        expected = loaded.error().message;
    } else {
        auto opened = bankeditor::RecordEditor::open(loaded.value());
        QVERIFY(!opened.ok());
        QCOMPARE(opened.error().kind, kind);
        expected = opened.error().message;
    }
    QDir::setCurrent(oldDir);

    QProcess program;
    program.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUIZ_STARTUP_ERRORS_TO_STDERR"), QStringLiteral("1"));
    // Keep the user's own settings file out of the way.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), dir.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(BANKEDITOR_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    // Waits as long as it takes: a window or a box left open would hang here and fail on the
    // test's time-out, never pass.
    QVERIFY(program.waitForFinished(-1));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(errors.contains(expected), qPrintable(errors));
    // Nothing was created: the editor never makes a database.
    QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("db.DLL"))), !dbFile.isNull());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_bankeditor_startup.moc"
