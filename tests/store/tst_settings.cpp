// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/backup.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using store::ConnectionSettings;
using store::Error;

// Test cases for reading quizbank.ini into ConnectionSettings and BackupSettings. Each case writes
// its file into a temporary work folder, which is the current directory while the case runs.
// XDG_CONFIG_HOME points at a second temporary folder, so the per-user lookup only ever sees files
// the tests wrote.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void defaultsWithoutFile();
    void loadFile_data();
    void loadFile();
    void serverSettings_data();
    void serverSettings();
    void tlsFilesBesideSettings();
    void lookupOrder();
    void unreadableFile();
    void backupSettings_data();
    void backupSettings();
    void valuesWithCommas_data();
    void valuesWithCommas();

private:
    void write(const QString &path, const QByteArray &content);

    // Made the working directory by init(), so a quizbank.ini written here is the one load() finds
    // first.
    QTemporaryDir m_work;
    // Receives XDG_CONFIG_HOME in initTestCase, so the per-user place load() searches lies inside
    // a folder the test owns.
    QTemporaryDir m_config;
    // The directory that was current before init(), put back by cleanup() so one case's change of
    // folder does not carry into the next.
    QString m_oldCwd;
};

// The variable must be set before any lookup. The QCOMPARE proves QStandardPaths honours it here;
// a failure in initTestCase stops every test function from running, rather than let lookupOrder
// read a real user's settings.
void TestSettings::initTestCase()
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
             m_config.path());
}

void TestSettings::init()
{
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_work.path()));
}

// Removes both files load() searches for, the one in the working folder and the quizbank folder
// under the config folder, so each case starts with no settings at all.
void TestSettings::cleanup()
{
    QDir::setCurrent(m_oldCwd);
    QFile::remove(m_work.filePath(QStringLiteral("quizbank.ini")));
    QDir(m_config.filePath(QStringLiteral("quizbank"))).removeRecursively();
}

// Creates missing parent folders first, because valuesWithCommas and tlsFilesBesideSettings write
// into subfolders. A failing QVERIFY returns only from this helper: the failure is recorded, but
// the caller goes on. The QFile destructor closes and flushes the file before the caller loads it.
void TestSettings::write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// With no file in either place, locate() gives an empty path, and load() still succeeds with the
// default database file db.DLL and no password.
void TestSettings::defaultsWithoutFile()
{
    QVERIFY(ConnectionSettings::locate().isEmpty());
    auto settings = ConnectionSettings::load();
    QVERIFY(settings.ok());
    QCOMPARE(settings.value().fileName, QStringLiteral("db.DLL"));
    QVERIFY(settings.value().password.isEmpty());
}

// Each row gives file content and whether load() must accept it. It also gives either the expected
// database file name or a fragment the error message must contain. The refusals cover unknown keys
// and sections, a key in the wrong case, values the backend cannot use, and bad backup values.
void TestSettings::loadFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("fileName"); // when ok; else a text the message must contain

    // A non-ASCII file name must come back exactly as written.
    QTest::newRow("file name") << QByteArray("[database]\nfile=题库.db\n") << true
                               << QStringLiteral("题库.db");
    QTest::newRow("empty password is fine")
        << QByteArray("[database]\nfile=a.db\npassword=\n") << true << QStringLiteral("a.db");
    // A file with only a [backup] group still succeeds and keeps the default database file.
    QTest::newRow("no database group, a backup group")
        << QByteArray("[backup]\nkeep=3\n") << true << QStringLiteral("db.DLL");
    // Every key the [database] group knows, most of them empty; with backend=sqlite, the empty
    // server keys cause no refusal.
    QTest::newRow("every key of the database group")
        << QByteArray("[database]\nbackend=sqlite\nfile=a.db\nhost=\nport=\nname=\nuser=\n"
                      "service=\npassword=\n")
        << true << QStringLiteral("a.db");
    // Read as not there, each would silently send the programs to the default db.DLL.
    QTest::newRow("misspelt key") << QByteArray("[database]\nfiel=题库.db\n") << false
                                  << QStringLiteral("[database] fiel");
    // Keys match case-sensitively: File is reported as an unknown key, not read as file.
    QTest::newRow("key in the wrong case") << QByteArray("[database]\nFile=练习题库.db\n") << false
                                           << QStringLiteral("[database] File");
    QTest::newRow("misspelt section")
        << QByteArray("[datbase]\nfile=题库.db\n") << false << QStringLiteral("[datbase] file");
    // A key before any section header is named in the message without a section.
    QTest::newRow("key outside any section")
        << QByteArray("file=题库.db\n") << false << QStringLiteral("不认识的设置：file。");
    // One unknown section fails the whole file, even when [database] itself is correct.
    QTest::newRow("unknown section beside a good one")
        << QByteArray("[database]\nfile=a.db\n[other]\nx=1\n") << false
        << QStringLiteral("[other] x");
    // The expected fragment is the word for password, not its value; loadFile also checks that the
    // value never appears in the error text.
    QTest::newRow("password for SQLite is refused")
        << QByteArray("[database]\npassword=secret99\n") << false << QStringLiteral("密码");
    QTest::newRow("unknown backend")
        << QByteArray("[database]\nbackend=oracle\n") << false << QStringLiteral("oracle");
    // sslmode is refused for the default backend, even though the file name is valid.
    QTest::newRow("TLS for SQLite is refused")
        << QByteArray("[database]\nfile=a.db\nsslmode=verify-full\n") << false
        << QStringLiteral("加密连接");
    QTest::newRow("empty file name")
        << QByteArray("[database]\nfile=\n") << false << QStringLiteral("文件名为空");
    // A mistake in [backup] stops the programs as one in [database] does: read as not there,
    // it would quietly keep backups the user meant to change or turn off.
    QTest::newRow("misspelt backup key") << QByteArray("[database]\nfile=a.db\n[backup]\nkep=3\n")
                                         << false << QStringLiteral("[backup] kep");
    // keep must be a number; the message quotes the value given.
    QTest::newRow("backup count no number")
        << QByteArray("[backup]\nkeep=ten\n") << false << QStringLiteral("“ten”无效");
    // Zero is refused too, so keep must be at least one.
    QTest::newRow("backup count zero")
        << QByteArray("[backup]\nkeep=0\n") << false << QStringLiteral("“0”无效");
    // Any value of automatic other than the yes-or-no words backupSettings uses (no, off, true) is
    // refused and named in the message.
    QTest::newRow("automatic neither yes nor no")
        << QByteArray("[backup]\nautomatic=sometimes\n") << false << QStringLiteral("sometimes");
    QTest::newRow("empty backup folder")
        << QByteArray("[backup]\nfolder=\n") << false << QStringLiteral("备份文件夹");
    // A comma in an unquoted file name must not turn the value into a list; the name is kept
    // whole, the blank included.
    QTest::newRow("file name with a comma")
        << QByteArray("[database]\nfile=a, b.db\n") << true << QStringLiteral("a, b.db");
    // Read as a list, the count was no text at all, and the default of ten stood.
    QTest::newRow("backup count with a comma")
        << QByteArray("[backup]\nkeep=1,0\n") << false << QStringLiteral("“1,0”无效");
}

// Writes the row into the working folder and calls load() with no path, so each row also checks
// that the file is found there. On success, source must be that path; on failure, the message must
// name both the problem and the file.
void TestSettings::loadFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QString, fileName);
    const QString path = m_work.filePath(QStringLiteral("quizbank.ini"));
    write(path, content);

    auto settings = ConnectionSettings::load();
    QCOMPARE(settings.ok(), ok);
    if (ok) {
        QCOMPARE(settings.value().fileName, fileName);
        QCOMPARE(settings.value().source, path);
    } else {
        QCOMPARE(settings.error().kind, Error::Kind::BadSettings);
        QVERIFY2(settings.error().message.contains(fileName), qPrintable(settings.error().message));
        QVERIFY2(settings.error().message.contains(path), qPrintable(settings.error().message));
        // The password itself is never repeated back.
        QVERIFY(!settings.error().text().contains(QStringLiteral("secret99")));
    }
}

// The first row shows the defaults when there is no [backup] group: folder backups, keep 10,
// automatic on.
void TestSettings::backupSettings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("keep");
    QTest::addColumn<bool>("automatic");

    QTest::newRow("defaults") << QByteArray("[database]\nfile=a.db\n") << QStringLiteral("backups")
                              << 10 << true;
    QTest::newRow("every key") << QByteArray(
        "[backup]\nfolder=/mnt/u盘/备份\nkeep=3\nautomatic=no\n")
                               << QStringLiteral("/mnt/u盘/备份") << 3 << false;
    QTest::newRow("off as off") << QByteArray("[backup]\nautomatic=off\n")
                                << QStringLiteral("backups") << 10 << false;
    // Blanks around a value are dropped: "keep= 25" reads as 25.
    QTest::newRow("on as true") << QByteArray("[backup]\nautomatic=true\nkeep= 25\n")
                                << QStringLiteral("backups") << 25 << true;
    QTest::newRow("folder with a comma")
        << QByteArray("[backup]\nfolder=备份,旧\n") << QStringLiteral("备份,旧") << 10 << true;
}

// BackupSettings is built from an already loaded ConnectionSettings, so the database settings must
// load first. Each QVERIFY2 prints the error text if its step fails.
void TestSettings::backupSettings()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, folder);
    QFETCH(int, keep);
    QFETCH(bool, automatic);
    write(m_work.filePath(QStringLiteral("quizbank.ini")), content);
    auto database = ConnectionSettings::load();
    QVERIFY2(database.ok(), qPrintable(database.error().text()));
    auto backup = store::BackupSettings::load(database.value());
    QVERIFY2(backup.ok(), qPrintable(backup.error().text()));
    QCOMPARE(backup.value().folder, folder);
    QCOMPARE(backup.value().keep, keep);
    QCOMPARE(backup.value().automatic, automatic);
}

// Rows for the postgresql backend. Each says whether the file is made readable by its owner only,
// and gives the message fragment expected when load() refuses the file, or empty when it accepts
// it.
void TestSettings::serverSettings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ownerOnly");
    QTest::addColumn<QString>("refusal"); // empty: accepted

    const QByteArray full = "[database]\nbackend=postgresql\nhost=db.example\nport=5433\n"
                            "name=quizbank\nuser=learner\n";
    QTest::newRow("no password") << full << false << QString();
    // A password is accepted from a file only its owner can read.
    QTest::newRow("password in an owner-only file") << full + "password=s3cret\n"
                                                    << true << QString();
    // The same content with group and other read access is refused, and the message points to
    // chmod 600.
    QTest::newRow("password readable by others") << full + "password=s3cret\n"
                                                 << false << QStringLiteral("chmod 600");
    // With service given, the file is accepted without host, port, name or user.
    QTest::newRow("service instead")
        << QByteArray("[database]\nbackend=postgresql\nservice=quiz\n") << false << QString();
    // Without a service, a database name is required.
    QTest::newRow("no database name") << QByteArray("[database]\nbackend=postgresql\nhost=x\n")
                                      << false << QStringLiteral("数据库名");
    QTest::newRow("bad port") << full + "port=http\n" << false << QStringLiteral("端口");
    QTest::newRow("every TLS setting")
        << full + "sslmode=verify-full\nsslrootcert=root.crt\nsslcert=a.crt\nsslkey=a.key\n"
        << false << QString();
    QTest::newRow("unknown sslmode") << full + "sslmode=verify\n"
                                     << false << QStringLiteral("sslmode“verify”无效");
    // A semicolon is refused in a certificate file name, even when quoting lets it past the INI
    // comment sign.
    QTest::newRow("certificate file name with a semicolon") << full + "sslrootcert=\"a;b.crt\"\n"
                                                            << false << QStringLiteral("分号");
}

// Permissions are set after writing, so owner-only and readable rows differ only in file mode.
// Accepted rows without a service must describe themselves as user@host:port/name, and the
// password never appears in describe().
void TestSettings::serverSettings()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ownerOnly);
    QFETCH(QString, refusal);
    const QString path = m_work.filePath(QStringLiteral("quizbank.ini"));
    write(path, content);
    QFile::setPermissions(path,
                          ownerOnly ? QFile::ReadOwner | QFile::WriteOwner
                                    : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                  | QFile::ReadOther);

    auto settings = ConnectionSettings::load();
    if (!refusal.isEmpty()) {
        QVERIFY(!settings.ok());
        QCOMPARE(settings.error().kind, Error::Kind::BadSettings);
        QVERIFY2(settings.error().message.contains(refusal), qPrintable(settings.error().message));
        QVERIFY(!settings.error().text().contains(QStringLiteral("s3cret")));
        return;
    }
    QVERIFY2(settings.ok(), qPrintable(settings.error().text()));
    QCOMPARE(settings.value().backend, ConnectionSettings::Backend::Postgres);
    if (settings.value().service.isEmpty()) {
        QCOMPARE(settings.value().describe(), QStringLiteral("learner@db.example:5433/quizbank"));
        // Only an owner-only file yields a password; the accepted readable rows hold none, so
        // theirs reads empty.
        QCOMPARE(settings.value().password, ownerOnly ? QStringLiteral("s3cret") : QString());
    } else {
        QCOMPARE(settings.value().service, QStringLiteral("quiz"));
    }
    QVERIFY(!settings.value().describe().contains(QStringLiteral("s3cret")));
}

// Each row names one key and the text it must yield. host, password and sslrootcert use the server
// backend; file and folder use the default one.
void TestSettings::valuesWithCommas_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // for sslrootcert, the name beside the settings file

    // A comma outside quotes would make the value a list, read as no text: the default file,
    // libpq's default host (and with it a server of the machine's environment), no password.
    const QByteArray server = "[database]\nbackend=postgresql\nname=quizbank\n";
    // libpq's comma-separated list of hosts must arrive as one string.
    QTest::newRow("a list of hosts, as libpq takes it")
        << server + "host=127.0.0.1,127.0.0.2\n"
        << "host" << QStringLiteral("127.0.0.1,127.0.0.2");
    // Blanks around the value and a trailing comment after ; are stripped, but the blank after the
    // inner comma stays.
    QTest::newRow("a list of hosts, blanks and a comment")
        << server + "host=  a.example, b.example   ; two servers\n"
        << "host" << QStringLiteral("a.example, b.example");
    QTest::newRow("a password with a comma") << server + "password=ab,cd\n"
                                             << "password" << QStringLiteral("ab,cd");
    QTest::newRow("a root certificate with a comma") << server + "sslrootcert=ca,2.crt\n"
                                                     << "sslrootcert" << QStringLiteral("ca,2.crt");
    QTest::newRow("a file name with a comma")
        << QByteArray("[database]\nfile=题库,二.db\n") << "file" << QStringLiteral("题库,二.db");
    QTest::newRow("a file name with a comma, quoted")
        << QByteArray("[database]\nfile=\"a, b.db\"\n") << "file" << QStringLiteral("a, b.db");
    // Quoted and unquoted parts, an escaped tab and escaped quotes all join into one value: a, a
    // blank, b, a tab, c, a comma and d in quotes.
    QTest::newRow("a file name with a comma, quotes and escapes")
        << QByteArray("[database]\nfile=\"a \" b\\tc,\\\"d\\\"\n") << "file"
        << QStringLiteral("a b\tc,\"d\"");
    // The same comma in the [backup] folder must not affect [database] file: each key is read from
    // its own section.
    QTest::newRow("the same key in another section")
        << QByteArray("[backup]\nfolder=a,b\n[database]\nfile=c,d\n") << "file"
        << QStringLiteral("c,d");
    QTest::newRow("a backup folder with a comma")
        << QByteArray("[backup]\nfolder=/mnt/u盘/备份, 旧\n") << "folder"
        << QStringLiteral("/mnt/u盘/备份, 旧");
}

// Uses loadFile with an explicit path, so the lookup plays no part. For sslrootcert the expected
// name is joined onto the settings file's folder, where relative certificate names are resolved.
// For host, describe() must show the list followed by /quizbank, with no user or port.
void TestSettings::valuesWithCommas()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // A file of its own for each case: QSettings keeps what it read of a path, and takes a file
    // rewritten within the same tick, of the same size, for the one it read.
    const QString path
        = m_work.filePath(QStringLiteral("commas/%1/quizbank.ini").arg(QTest::currentDataTag()));
    write(path, content);
    // Owner-only mode is what lets the password row be accepted at all.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    auto settings = ConnectionSettings::loadFile(path);
    QVERIFY2(settings.ok(), qPrintable(settings.error().text()));
    const ConnectionSettings &s = settings.value();
    if (key == QLatin1String("folder")) {
        auto backup = store::BackupSettings::load(s);
        QVERIFY2(backup.ok(), qPrintable(backup.error().text()));
        QCOMPARE(backup.value().folder, expected);
        return;
    }
    const QString read = key == QLatin1String("host") ? s.host
        : key == QLatin1String("password")            ? s.password
        : key == QLatin1String("sslrootcert")         ? s.sslRootCert
                                                      : s.fileName;
    if (key == QLatin1String("sslrootcert"))
        expected = QFileInfo(path).dir().filePath(expected);
    QCOMPARE(read, expected);
    if (key == QLatin1String("host"))
        QCOMPARE(s.describe(), expected + QStringLiteral("/quizbank"));
}

// Certificates are handed out with the settings file, so a name without a folder means beside it,
// whatever the working directory.
void TestSettings::tlsFilesBesideSettings()
{
    const QString path = m_work.filePath(QStringLiteral("sub/quizbank.ini"));
    QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("sub")));
    write(path,
          "[database]\nbackend=postgresql\nname=q\nsslmode=verify-full\nsslrootcert=root.crt\n"
          "sslcert=../certs/learner.crt\nsslkey=/etc/quiz/learner.key\n");
    auto settings = ConnectionSettings::loadFile(path);
    QVERIFY2(settings.ok(), qPrintable(settings.error().text()));
    QCOMPARE(settings.value().sslMode, QStringLiteral("verify-full"));
    // root.crt resolves beside the file, in sub. ../certs/learner.crt resolves from sub to a
    // cleaned path, certs/learner.crt under the work folder. The absolute key path is kept as
    // given.
    QCOMPARE(settings.value().sslRootCert,
             QDir(m_work.path()).filePath(QStringLiteral("sub/root.crt")));
    QCOMPARE(settings.value().sslCert,
             QDir(m_work.path()).filePath(QStringLiteral("certs/learner.crt")));
    QCOMPARE(settings.value().sslKey, QStringLiteral("/etc/quiz/learner.key"));
}

// First only the user config file exists, and load() finds it. Then a file in the working folder
// is added and must win; cleanup removes both.
void TestSettings::lookupOrder()
{
    const QString user = m_config.filePath(QStringLiteral("quizbank/quizbank.ini"));
    write(user, "[database]\nfile=user.db\n");
    QCOMPARE(ConnectionSettings::load().value().fileName, QStringLiteral("user.db"));

    // The working directory comes first.
    write(m_work.filePath(QStringLiteral("quizbank.ini")), "[database]\nfile=local.db\n");
    QCOMPARE(ConnectionSettings::load().value().fileName, QStringLiteral("local.db"));
}

// A folder named quizbank.ini makes load() fail with BadSettings and a message naming the file.
// The folder is removed before the checks, so a failing QVERIFY cannot leave it behind for later
// cases, where cleanup's QFile::remove would not delete it.
void TestSettings::unreadableFile()
{
    // A folder in the settings file's place cannot be read as one.
    QVERIFY(QDir(m_work.path()).mkdir(QStringLiteral("quizbank.ini")));
    auto settings = ConnectionSettings::load();
    QDir(m_work.path()).rmdir(QStringLiteral("quizbank.ini"));
    QVERIFY(!settings.ok());
    QCOMPARE(settings.error().kind, Error::Kind::BadSettings);
    QVERIFY(settings.error().message.contains(QStringLiteral("quizbank.ini")));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
