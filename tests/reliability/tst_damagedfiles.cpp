// SPDX-License-Identifier: GPL-3.0-or-later
#include "script.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>

using namespace reliability;
using testsupport::TempDatabase;

// Damages the bytes of a database file and of its log (empty: no log); may make files of its
// own in the folder given.
using Damage = std::function<void(QByteArray &db, QByteArray &log, const QString &folder)>;
// Registers the callable type with Qt's meta-type system, which QTest needs before
// addColumn<Damage> and QFETCH can carry a Damage through a data row.
Q_DECLARE_METATYPE(Damage)

// Files damaged on disk, tables of the wrong shape, settings full of garbage: the store and
// quizbank check must say clearly what is wrong and with which file, never crash, and never
// write to a file they only looked at.
class TestDamagedFiles : public QObject
{
    Q_OBJECT

private slots:
    // Builds the template before any data function runs; damagedDatabase_data reads
    // m_indexRootPage, so it depends on this running first.
    void initTestCase();
    void damagedDatabase_data();
    void damagedDatabase();
    void missingColumn_data();
    void missingColumn();
    void extraColumnIsLeftAlone();
    void garbageSettings_data();
    void garbageSettings();
    void cleanupTestCase();

private:
    // Outcome of one run of quizbank check: code stays -1 when the process times out or does not
    // exit normally, which makes every "code > 0" check fail.
    struct Check
    {
        int code = -1;
        QString output;
    };
    Check quizbankCheck(const QString &file);

    // Filled once in initTestCase and afterwards only read or copied, so each test starts from the
    // same bytes.
    TempDatabase m_template;
    // 1-based page number of the bank index's root, as SQLite's schema table reports it; zero if
    // the query failed.
    int m_indexRootPage = 0;
    // Counts databases and settings files across all tests, for the summary in cleanupTestCase.
    int m_filesChecked = 0;
};

namespace {

// Template row count; reads fetch row kRows / 2 (40), and extraColumnIsLeftAlone expects the count
// back at kRows after one delete and one add.
constexpr int kRows = 80;
// Offsets in the damages are computed with this size, so they fall on page boundaries only when
// the template's pages are this large.
constexpr int kPageSize = 4096;

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates before writing; true only when every byte was written, so an empty array yields an
// empty file and true.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// Runs statements on a connection of its own straight through Qt SQL.
bool runSql(const QString &file, const QStringList &statements)
{
    // A fresh UUID as the connection name never clashes with another connection registered with Qt
    // SQL.
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open();
        // After the first failure (or a failed open) the remaining statements are skipped, and
        // false is returned.
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(sql)) {
                qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
    }
    // Removal comes after the block, once the database and query objects are gone; Qt warns if a
    // connection is removed while still in use.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Returns the first column of the first row, or an invalid QVariant on any failure, which toInt
// turns into 0.
QVariant valueOf(const QString &file, const QString &sql)
{
    const QString name = QUuid::createUuid().toString();
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        QSqlQuery query(db);
        if (db.open() && query.exec(sql) && query.next())
            value = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// XOR with 0x5a changes every byte (0x00 becomes 0x5a) and undoes itself; the range is clipped to
// the array, so offsets past a truncated end change nothing.
void flip(QByteArray &bytes, qsizetype from, qsizetype count)
{
    for (qsizetype i = from; i < from + count && i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0x5a);
}

// A write-ahead log that another question database left behind, still holding its last
// commits: made by keeping a connection open while copying it.
QByteArray logOfAnotherDatabase(const QString &folder)
{
    // Made in the test's temporary folder, next to the damaged file but under another name.
    const QString file = QDir(folder).filePath(QStringLiteral("other.db"));
    store::ConnectionSettings settings;
    settings.fileName = file;
    // Any failure gives an empty log, and damagedDatabase writes no log file for an empty one.
    if (!store::QuestionStore::create(settings).ok())
        return QByteArray();
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return QByteArray();
    for (int i = 0; i < 20; ++i) {
        if (!opened.value()
                 ->AddRow(QStringLiteral("别的题库"), questionFor(5000 + i, QStringLiteral("别处")),
                          QString())
                 .ok())
            return QByteArray();
    }
    // The connection is still open here, so the log has not yet been folded into other.db and
    // holds the 20 commits.
    return contentOf(file + QStringLiteral("-wal"));
}

// Writes notes to some rows of the database in `db`, as the practice program would.
bool writeNotes(QByteArray &db, const QString &folder, int first, const QString &text)
{
    // The file is rewritten from db on every call, so earlier scratch contents never leak in.
    const QString file = QDir(folder).filePath(QStringLiteral("scratch.db"));
    if (!writeFile(file, db))
        return false;
    store::ConnectionSettings settings;
    settings.fileName = file;
    {
        auto opened = store::QuestionStore::open(settings);
        if (!opened.ok())
            return false;
        // Ten consecutive rows from first: with first = 1, rows 1 to 10.
        for (qint64 number = first; number < first + 10; ++number) {
            if (!opened.value()->WriteNote(number, text).ok())
                return false;
        }
    }
    db = contentOf(file);
    // The result is false if the scratch file cannot be removed, even though db was already
    // updated.
    return QFile::remove(file);
}

// The log of a copy of the database, made elsewhere and written to there, still holding its
// commits.
QByteArray logOfCopy(const QByteArray &db, const QString &folder)
{
    // Starts from the same bytes as the database, so its log describes pages the real file also
    // has.
    const QString file = QDir(folder).filePath(QStringLiteral("copy.db"));
    if (!writeFile(file, db))
        return QByteArray();
    store::ConnectionSettings settings;
    settings.fileName = file;
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return QByteArray();
    // Rows 1 to 20 get notes here; the caller then writes other notes to rows 1 to 10 of the
    // original, so the copy's log and the file disagree.
    for (qint64 number = 1; number <= 20; ++number) {
        if (!opened.value()->WriteNote(number, QStringLiteral("在副本里写的")).ok())
            return QByteArray();
    }
    return contentOf(file + QStringLiteral("-wal"));
}

} // namespace

void TestDamagedFiles::initTestCase()
{
    QVERIFY(m_template.isValid());
    {
        auto db = m_template.open();
        QVERIFY(db);
        // The connection closes at the end of the block, letting the log be folded into the file
        // checked next.
        QVERIFY(addTemplateRows(*db, kRows).ok());
    }
    const QString file = m_template.settings().fileName;
    // No log left means the file's bytes alone are the whole template, which every damage copies.
    QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
    // At least 20 pages (81920 bytes), so the page-stepping and truncating damages have many pages
    // to hit.
    QVERIFY2(contentOf(file).size() >= 20 * kPageSize, "the template should span many pages");
    m_indexRootPage
        = valueOf(file,
                  QStringLiteral("SELECT rootpage FROM sqlite_schema WHERE name = '题_所属题库'"))
              .toInt();
    // Page 1 holds the file header and schema; a root above 1 keeps the index damage off them.
    QVERIFY(m_indexRootPage > 1);
}

TestDamagedFiles::Check TestDamagedFiles::quizbankCheck(const QString &file)
{
    QProcess process;
    // The check runs from the file's folder, a temporary directory per test.
    process.setWorkingDirectory(QFileInfo(file).path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the standard configuration folder at the temporary folder, away from the user's own.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QFileInfo(file).path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUIZBANK_PATH), { QStringLiteral("check"), file });
    Check check;
    // Waits up to 60 seconds; on timeout or a crash check keeps code -1 and empty output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return check;
    check.code = process.exitCode();
    // Standard output then standard error, so the tests can search both for the file name or
    // column.
    check.output
        = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return check;
}

void TestDamagedFiles::damagedDatabase_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<bool>("knownUndetected");

    // Copied into a local so the lambda captures the number by value.
    const int index = m_indexRootPage;
    // The first 16 bytes are SQLite's magic header string; flipped, the file is no longer
    // recognised.
    QTest::newRow("flipped bytes in the file header")
        << Damage([](QByteArray &db, QByteArray &, const QString &) { flip(db, 0, 16); }) << false;
    // Bytes 16 and 17 hold the page size, big-endian; 0x1234 is 4660, not a power of two, so no
    // valid page size.
    QTest::newRow("impossible page size")
        << Damage([](QByteArray &db, QByteArray &, const QString &) {
               db[16] = char(0x12);
               db[17] = char(0x34);
           })
        << false;
    // The last 500 bytes of page 1, where SQLite puts cell content, which on page 1 includes the
    // schema entries.
    QTest::newRow("flipped bytes in the schema") << Damage(
        [](QByteArray &db, QByteArray &, const QString &) { flip(db, kPageSize - 500, 500); })
                                                 << false;
    // Zero-based page 3 is the fourth page; stepping by 4 hits pages 4, 8, 12 and so on (1-based),
    // 24 bytes from byte 8 of each.
    QTest::newRow("flipped bytes in the rows' pages")
        << Damage([](QByteArray &db, QByteArray &, const QString &) {
               for (qsizetype page = 3; page * kPageSize < db.size(); page += 4)
                   flip(db, page * kPageSize + 8, 24);
           })
        << false;
    QTest::newRow("flipped bytes in the bank index")
        << Damage([index](QByteArray &db, QByteArray &, const QString &) {
               // Converts the 1-based root page to a byte offset: a root of 5 starts at 4 × 4096 =
               // 16384.
               flip(db, qsizetype(index - 1) * kPageSize, 64);
           })
        << false;
    QTest::newRow("truncated to half") << Damage([](QByteArray &db, QByteArray &, const QString &) {
        // Half the size rounded down to whole pages: 86016 bytes gives 43008, then 10 pages, 40960
        // bytes.
        db.truncate(db.size() / 2 / kPageSize * kPageSize);
    }) << false;
    QTest::newRow("truncated within a page")
        << Damage([](QByteArray &db, QByteArray &, const QString &) { db.chop(kPageSize + 1000); })
        << false;
    // 50 bytes is shorter than SQLite's 100-byte file header.
    QTest::newRow("truncated within the header")
        << Damage([](QByteArray &db, QByteArray &, const QString &) { db.truncate(50); }) << false;
    QTest::newRow("truncated to nothing")
        << Damage([](QByteArray &db, QByteArray &, const QString &) { db.clear(); }) << false;
    QTest::newRow("stray log of garbage")
        << Damage([](QByteArray &db, QByteArray &log, const QString &) {
               // Fixed seed, so the same garbage is written on every run.
               QRandomGenerator random(11);
               log.resize(64 * 1024);
               for (char &c : log)
                   c = char(random.bounded(256));
               flip(db, 0, 16); // and the file itself no database: the log must not mend it
           })
        << false;
    QTest::newRow("stray log of an unrelated database")
        << Damage([](QByteArray &, QByteArray &log, const QString &folder) {
               log = logOfAnotherDatabase(folder);
           })
        << false;
    // SQLite cannot tell a log that belongs to the file from one that a copy of the file left
    // behind: it applies the copy's pages over the file's own, and the result passes every
    // check. Nothing in the file or the log says which file a log was written for.
    QTest::newRow("stray log of a copy of the database")
        << Damage([](QByteArray &db, QByteArray &log, const QString &folder) {
               // The copy's log is made from the undamaged bytes first; only then do the notes
               // change the original.
               log = logOfCopy(db, folder);
               writeNotes(db, folder, 1, QStringLiteral("在原件里写的"));
           })
        << true;
}

void TestDamagedFiles::damagedDatabase()
{
    QFETCH(Damage, damage);
    QFETCH(bool, knownUndetected);

    // A folder of its own for each row, removed with its files when the test function returns.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("db.DLL"));
    const QString logFile = file + QStringLiteral("-wal");
    QByteArray db = contentOf(m_template.settings().fileName);
    QByteArray log;
    damage(db, log, dir.path());
    QVERIFY(writeFile(file, db));
    // An empty log means no -wal file exists beside the database.
    if (!log.isEmpty())
        QVERIFY(writeFile(logFile, log));
    ++m_filesChecked;

    // What each program does first; the first error stops, as it stops the program.
    store::ConnectionSettings settings;
    settings.fileName = file;
    store::Error error;
    QString where;
    {
        // Only open happens here; on failure no reads run and where stays "open".
        auto opened = store::QuestionStore::open(settings);
        if (!opened.ok()) {
            error = opened.error();
            where = QStringLiteral("open");
        } else {
            store::QuestionStore &store = *opened.value();
            auto banks = store.ListBankNames();
            store::Status status = banks.status();
            // If listing banks failed, the loop runs over nothing and status keeps that error.
            for (const QString &bank : banks.ok() ? banks.value() : QStringList()) {
                // Each step runs only while all earlier ones succeeded, so error holds the first
                // failure, as the programs stop there.
                if (status.ok())
                    status = store.ListQuestionNumbers(bank, store::Scope::All).status();
                if (status.ok())
                    status = store.ListQuestionNumbers(bank, store::Scope::Marked).status();
            }
            if (status.ok())
                status = store.ListAllRows().status();
            if (status.ok())
                status = store.FetchQuestion(kRows / 2).status();
            where = QStringLiteral("read");
            // The integrity check runs only after every read passed, so where is "check" only when
            // the reads found nothing.
            if (status.ok()) {
                status = store.checkIntegrity();
                where = QStringLiteral("check");
            }
            if (!status.ok())
                error = status.error();
        }
    }
    // With Abort, the next failing check is recorded as an expected failure and the function stops
    // there; a pass is reported as unexpected.
    if (knownUndetected)
        QEXPECT_FAIL("", "SQLite cannot tell a log of another database from the file's own", Abort);
    QVERIFY2(!error.message.isEmpty(), "the damage went unnoticed");
    QCOMPARE(error.kind, store::Error::Kind::NotADatabase);
    // Opening and checking are where the programs and quizbank stop with the message: there it
    // must say which file. A read later on says what failed.
    if (where != QStringLiteral("read"))
        QVERIFY2(error.message.contains(file), qPrintable(error.message));
    QVERIFY2(error.message.contains(QStringLiteral("损坏"))
                 || error.message.contains(QStringLiteral("没有表")),
             qPrintable(error.message));
    // Compared against the damaged bytes as written, so any write by the store shows.
    QVERIFY2(contentOf(file) == db, "the store wrote to a file it only read");
    if (!log.isEmpty())
        QVERIFY2(contentOf(logFile) == log, "the store changed or removed the log");

    const Check check = quizbankCheck(file);
    // A code of -1 from a timeout or crash fails here just like a zero exit.
    QVERIFY2(check.code > 0, qPrintable(check.output));
    QVERIFY2(check.output.contains(file), qPrintable(check.output));
    QVERIFY2(contentOf(file) == db, "quizbank check wrote to the file");
    if (!log.isEmpty())
        QVERIFY2(contentOf(logFile) == log, "quizbank check changed or removed the log");
}

void TestDamagedFiles::missingColumn_data()
{
    QTest::addColumn<QString>("missing");
    // One row per column, named by the column itself.
    for (const char *column : { "编号", "所属题库", "题目", "答案", "自我备注", "标记次数" })
        QTest::newRow(column) << QString::fromUtf8(column);
}

void TestDamagedFiles::missingColumn()
{
    QFETCH(QString, missing);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("db.DLL"));
    QStringList columns;
    // Five of the six columns, all TEXT, so only the missing one is absent.
    for (const char *column : { "编号", "所属题库", "题目", "答案", "自我备注", "标记次数" }) {
        if (QString::fromUtf8(column) != missing)
            columns << QString::fromUtf8(column) + QStringLiteral(" TEXT");
    }
    // The insert names 题目 unless that is the missing column, then 答案, so it always names a column
    // that exists.
    QVERIFY(runSql(file,
                   { QStringLiteral("PRAGMA journal_mode=WAL"),
                     QStringLiteral("CREATE TABLE 题 (%1)").arg(columns.join(QStringLiteral(", "))),
                     QStringLiteral("INSERT INTO 题 (题目) VALUES ('x')")
                         .replace(QStringLiteral("题目"),
                                  missing == QStringLiteral("题目") ? QStringLiteral("答案")
                                                                    : QStringLiteral("题目")) }));
    // Read after runSql has removed its connection, as the baseline for checking that nothing was
    // written.
    const QByteArray before = contentOf(file);
    ++m_filesChecked;

    store::ConnectionSettings settings;
    settings.fileName = file;
    auto opened = store::QuestionStore::open(settings);
    QVERIFY(!opened.ok());
    QCOMPARE(opened.error().kind, store::Error::Kind::NotADatabase);
    QVERIFY2(opened.error().message.contains(missing), qPrintable(opened.error().message));
    QVERIFY2(opened.error().message.contains(file), qPrintable(opened.error().message));
    QVERIFY(contentOf(file) == before);

    const Check check = quizbankCheck(file);
    QVERIFY2(check.code > 0, qPrintable(check.output));
    QVERIFY2(check.output.contains(missing), qPrintable(check.output));
    QVERIFY(contentOf(file) == before);
}

// A column some other tool added is none of the programs' business: every write leaves it as
// it was, and a row added gets the column's default.
void TestDamagedFiles::extraColumnIsLeftAlone()
{
    const QString file = m_template.settings().fileName;
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("db.DLL"));
    QVERIFY(QFile::copy(file, copy));
    // Every existing row gets 旧 followed by its number (row 3 gets 旧3); rows added later get the
    // default 默认.
    QVERIFY(runSql(copy,
                   { QStringLiteral("ALTER TABLE 题 ADD COLUMN 来源 TEXT DEFAULT '默认'"),
                     QStringLiteral("UPDATE 题 SET 来源 = '旧' || 编号") }));
    ++m_filesChecked;

    store::ConnectionSettings settings;
    settings.fileName = copy;
    auto opened = store::QuestionStore::open(settings);
    QVERIFY2(opened.ok(), qPrintable(opened.error().text()));
    store::QuestionStore &db = *opened.value();
    // Each write touches a different row: note on 1, count on 2, modification of 3, deletion of 4,
    // then a new row.
    QVERIFY(db.WriteNote(1, QStringLiteral("备注")).ok());
    QVERIFY(db.WriteCount(2, QStringLiteral("3")).ok());
    QVERIFY(db.ModifyRow(3, QStringLiteral("改"), questionFor(2, QStringLiteral("改")), QString())
                .ok());
    QVERIFY(db.DeleteRow(4).ok());
    auto added
        = db.AddRow(QStringLiteral("新"), questionFor(kRows, QStringLiteral("新")), QString());
    QVERIFY(added.ok());
    QVERIFY(db.checkIntegrity().ok());

    // Rows 1 to 3 were written and 5 was not; row 4 is skipped because it was deleted.
    for (const qint64 number : { 1, 2, 3, 5 })
        QCOMPARE(valueOf(copy, QStringLiteral("SELECT 来源 FROM 题 WHERE 编号 = %1").arg(number))
                     .toString(),
                 QStringLiteral("旧%1").arg(number));
    QCOMPARE(valueOf(copy, QStringLiteral("SELECT 来源 FROM 题 WHERE 编号 = %1").arg(added.value()))
                 .toString(),
             QStringLiteral("默认"));
    // 80 rows, one deleted and one added, leave 80.
    QCOMPARE(valueOf(copy, QStringLiteral("SELECT count(*) FROM 题")).toInt(), kRows);
}

void TestDamagedFiles::garbageSettings_data()
{
    QTest::addColumn<QByteArray>("content");
    // Fixed seed, so the noise is the same on every run.
    QRandomGenerator random(3);
    QByteArray noise(4096, Qt::Uninitialized);
    for (char &c : noise)
        c = char(random.bounded(256));
    QTest::newRow("random bytes") << noise;
    QTest::newRow("good lines, then random bytes") << QByteArray("[database]\nfile=a.db\n") + noise;
    // The explicit length 25 keeps the four NULs and the literal's terminator: 20 visible bytes
    // plus 5 NULs; without it the text would end at the first NUL.
    QTest::newRow("NUL bytes") << QByteArray("[database]\nfile=a.db\0\0\0\0", 25);
    QTest::newRow("cut off in the group name") << QByteArray("[datab");
    // A UTF-16 little-endian byte-order mark then "[database]" and a newline, two bytes per
    // character: 2 + 20 + 2 = 24 bytes.
    QTest::newRow("UTF-16") << QByteArray::fromRawData("\xff\xfe[\0d\0a\0t\0a\0b\0a\0s\0e\0]\0\n\0",
                                                       24);
    QTest::newRow("not UTF-8") << QByteArray("[database]\nfile=\xb9\xfe\xcc\xe2.db\n");
}

// Garbage in the settings file is reported, with the file's name, and never read as "no settings,
// so the default file": that would open, or fail to find, some other database without a word.
void TestDamagedFiles::garbageSettings()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quizbank.ini"));
    QVERIFY(writeFile(path, content));
    ++m_filesChecked;
    auto loaded = store::ConnectionSettings::loadFile(path);
    // If the file was read as settings, the message names the database file it was taken to mean.
    QVERIFY2(!loaded.ok(),
             qPrintable(QStringLiteral("read as file %1")
                            .arg(loaded.ok() ? loaded.value().fileName : QString())));
    QCOMPARE(loaded.error().kind, store::Error::Kind::BadSettings);
    QVERIFY2(loaded.error().message.contains(path), qPrintable(loaded.error().message));
    // Loading must leave the settings file byte for byte as written.
    QVERIFY(contentOf(path) == content);
}

void TestDamagedFiles::cleanupTestCase()
{
    qInfo("damaged files: %d damaged databases and settings files, each reported clearly and "
          "left as it was",
          m_filesChecked);
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestDamagedFiles)
#include "tst_damagedfiles.moc"
