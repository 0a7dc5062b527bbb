// SPDX-License-Identifier: GPL-3.0-or-later
#include "importfixtures.h"
#include "quizbankrun.h"
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <QTest>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// quizbank import and export as a user runs them: usage, the way back and forth between a
// database and a spreadsheet file, and the choice of database.
class TestImportCli : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so each test starts in a new, empty temporary directory.
    // Reassigning the unique_ptr destroys the previous QTemporaryDir, and with its default
    // auto-removal that deletes the previous directory. Quizbank runs with this directory as its
    // working directory, so relative names such as db.DLL or out.csv land here.
    void init();
    void usage_data();
    void usage();
    void exportThenImport_data();
    void exportThenImport();
    void exportNeverOverwrites();
    void exportOfUnknownBankWritesNothing();
    void exportOntoTheDatabaseIsRefused_data();
    void exportOntoTheDatabaseIsRefused();
    void exportWritesOnlyWhatImportReads_data();
    void exportWritesOnlyWhatImportReads();
    void importFromAnotherDatabase();
    void sameQuestionTwiceComesOverExactly_data();
    void sameQuestionTwiceComesOverExactly();
    void hugeNumberFromAnotherDatabase();
    void importIntoItselfIsRefused();
    void standardInput_data();
    void standardInput();
    void fifoLeavesTargetFreeWhileWaiting();
    void encodingBeforeBinaryDetection_data();
    void encodingBeforeBinaryDetection();
    void failedImportLeavesNoNewDatabase();
    void bankOptionOnlyForSpreadsheets();
    void sheetOptionOnlyForWorkbooks();
    void settingsChooseTheDatabase();
    void importAndExportOnTheServer();
    void exportHoldsNoTableInMemory_data();
    void exportHoldsNoTableInMemory();

private:
    // Runs quizbank with the temporary directory as its working directory. The tests read the
    // result's code, out and err as exit status, standard output and standard error.
    testsupport::QuizbankRun run(const QStringList &args)
    {
        return testsupport::runQuizbank(args, m_dir->path());
    }
    // Gives the absolute name inside the temporary directory. The test uses it for files it opens
    // itself, while quizbank is usually given the bare name and resolves it against its working
    // directory.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Reads back every row of a database file in the temporary directory. Tests compare these
    // lists with QCOMPARE, so the order and all fields, the number included, must match.
    QList<store::QuestionRow> rowsOf(const QString &name) const;
    // The largest resident memory of one run of quizbank with `args` (as peakOfRun measures it),
    // in KiB; -1 when it failed.
    qint64 peakOfRun(const QStringList &args) const;
    // A database holding the rows of the old test file.
    bool makeLegacyDatabase(const QString &name);

    // Replaced by init before each test. Every helper resolves names against it, so it must be
    // valid before any of them runs.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImportCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Opens the database by file name with otherwise default connection settings.
QList<store::QuestionRow> TestImportCli::rowsOf(const QString &name) const
{
    store::ConnectionSettings settings;
    settings.fileName = path(name);
    auto db = store::QuestionStore::open(settings);
    // A database that cannot be opened yields an empty list, so a comparison with expected rows
    // fails instead of the test stopping here.
    if (!db.ok())
        return {};
    return db.value()->ListAllRows().value();
}

qint64 TestImportCli::peakOfRun(const QStringList &args) const
{
    // GNU time's own account of the child it waited for. A child started straight from here would
    // be charged this process's memory as well: the kernel counts the memory a process had when
    // it replaced itself by another program.
    const QString report = path(QStringLiteral("peak"));
    // The process is configured fully before start, because environment and redirections only take
    // effect for a process that has not started yet.
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the configuration directory at a path inside the temporary directory, so a
    // configuration belonging to the account that runs the tests cannot choose the database for
    // this run.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // `-f %M` makes time print only the maximum resident set size in KiB, and `-o` sends that
    // report to a file, so it cannot mix with quizbank's own output. The quizbank arguments follow
    // after its path.
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList { QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
                                report, QStringLiteral(QUIZBANK_PATH) }
                      + args);
    // The run may take up to two minutes. A timeout, a crash or a nonzero exit all give -1, and
    // the caller then repeats the run through run() to show the error.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    QFile file(report);
    bool ok = false;
    // If the report cannot be opened, or its trimmed text is not an integer, ok stays false and
    // the result is -1. For example, a report of "51234\n" trims to "51234" and gives 51234 KiB.
    const qint64 kib
        = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&ok) : 0;
    return ok ? kib : -1;
}

// Builds the database by running quizbank's own import of the fixture into `name`, so it is made
// the way a user would make it. The result is true only for exit code 0. Several tests use it as
// the source and compare other databases with rowsOf of it.
bool TestImportCli::makeLegacyDatabase(const QString &name)
{
    return testsupport::runQuizbank({ QStringLiteral("import"),
                                      importtest::fixture(QStringLiteral("questions-jet4.mdb")),
                                      QStringLiteral("--into"), name },
                                    m_dir->path())
               .code
        == 0;
}

void TestImportCli::usage_data()
{
    // Every row is a command line that is wrong before any file is touched: a missing or extra
    // file, an option from another subcommand, or an unknown encoding or format name.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("import without file") << QStringList { "import" };
    QTest::newRow("export without file") << QStringList { "export" };
    QTest::newRow("import with two files") << QStringList { "import", "a.csv", "b.csv" };
    QTest::newRow("export option on import")
        << QStringList { "import", "a.csv", "--format", "csv" };
    QTest::newRow("import option on export") << QStringList { "export", "a.csv", "--into", "x.db" };
    QTest::newRow("import option on check") << QStringList { "check", "--bank", "x" };
    QTest::newRow("--renumber on export") << QStringList { "export", "a.csv", "--renumber" };
    QTest::newRow("unknown encoding") << QStringList { "import", "a.csv", "--encoding", "latin9" };
    QTest::newRow("unknown format") << QStringList { "export", "a.ods", "--format", "ods" };
}

// A usage error must be told apart from a failed run. It gives exit code 2, a message on standard
// error and nothing on standard output.
void TestImportCli::usage()
{
    QFETCH(QStringList, args);
    const auto r = run(args);
    QCOMPARE(r.code, 2);
    QVERIFY(!r.err.isEmpty());
    QVERIFY(r.out.isEmpty());
    // The directory must still be empty, so not even the default database file is created for a
    // command that was refused.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
}

void TestImportCli::exportThenImport_data()
{
    QTest::addColumn<QStringList>("exportArgs");
    QTest::addColumn<QString>("bank"); // null: every bank
    QTest::newRow("CSV") << QStringList { "out.csv" } << QString();
    QTest::newRow("TSV by name") << QStringList { "out.tsv" } << QString();
    QTest::newRow("TSV by option") << QStringList { "out.txt", "--format", "tsv" } << QString();
    QTest::newRow("one bank") << QStringList { "out.csv", "--bank", "高等数学" }
                              << QStringLiteral("高等数学");
    QTest::newRow("the bank with the empty name")
        << QStringList { "out.csv", "--bank", "" } << QStringLiteral("");
    QTest::newRow("xlsx by name") << QStringList { "out.xlsx" } << QString();
    QTest::newRow("xlsx by option") << QStringList { "out.dat", "--format", "xlsx" } << QString();
    QTest::newRow("xlsx, one bank")
        << QStringList { "out.xlsx", "--bank", "长文本" } << QStringLiteral("长文本");
}

void TestImportCli::exportThenImport()
{
    QFETCH(QStringList, exportArgs);
    QFETCH(QString, bank);
    // Export always reads from first.db, which is filled from the legacy fixture, so every row
    // shares one known source.
    QVERIFY(makeLegacyDatabase(QStringLiteral("first.db")));
    const auto exported
        = run(QStringList { "export" } + exportArgs + QStringList { "--from", "first.db" });
    QVERIFY2(exported.code == 0, qPrintable(exported.err));

    QFile file(path(exportArgs.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The kind of file expected is decided the way the command line chose it: either the --format
    // value or the output file's extension.
    if (exportArgs.contains(QStringLiteral("xlsx"))
        || exportArgs.first().endsWith(QStringLiteral(".xlsx"))) {
        // An xlsx workbook is a ZIP archive, so its first bytes are the ZIP local-file-header
        // signature.
        QVERIFY(bytes.startsWith("PK\x03\x04"));
    } else {
        // CSV and TSV output starts with the UTF-8 byte-order mark followed by the header's first
        // column name.
        QVERIFY(bytes.startsWith("\xef\xbb\xbf编号"));
        // The header row is well within the first 40 bytes, so a tab appears there exactly when
        // tab-separated output was asked for. A CSV header has commas only.
        QCOMPARE(bytes.left(40).contains('\t'),
                 exportArgs.contains(QStringLiteral("tsv"))
                     || exportArgs.first().endsWith(QStringLiteral(".tsv")));
    }

    // Into a database that does not exist yet: made, and given the rows with their numbers.
    const auto imported = run({ QStringLiteral("import"), exportArgs.first(),
                                QStringLiteral("--into"), QStringLiteral("second.db") });
    QVERIFY2(imported.code == 0, qPrintable(imported.err));

    QList<store::QuestionRow> expected = rowsOf(QStringLiteral("first.db"));
    // The fixture yields eight rows. Checking the count keeps the comparison below from passing on
    // two empty lists.
    QCOMPARE(expected.size(), 8);
    // orEmpty makes a row with no bank count as the bank with the empty name, which is the one the
    // empty-name row exports.
    if (!bank.isNull())
        expected.removeIf(
            [&bank](const store::QuestionRow &r) { return store::orEmpty(r.bank) != bank; });
    // Guards against a filter that matches nothing, which would make the final comparison
    // trivially hold when second.db is also empty.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(rowsOf(QStringLiteral("second.db")), expected);
}

void TestImportCli::exportNeverOverwrites()
{
    QVERIFY(makeLegacyDatabase(QStringLiteral("db.DLL")));
    QVERIFY(importtest::writeFile(path(QStringLiteral("out.csv")), "precious"));
    // The output file already exists with other content. The export must fail with code 1, name
    // the file, and leave the content byte for byte as it was.
    const auto r = run({ QStringLiteral("export"), QStringLiteral("out.csv") });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("out.csv")));
    QFile file(path(QStringLiteral("out.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
}

void TestImportCli::exportOfUnknownBankWritesNothing()
{
    QVERIFY(makeLegacyDatabase(QStringLiteral("db.DLL")));
    // The bank name matches no row. The export must fail, name the bank, and fail before the
    // output file is created.
    const auto r = run({ QStringLiteral("export"), QStringLiteral("out.csv"),
                         QStringLiteral("--bank"), QStringLiteral("没有这个题库") });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("没有这个题库")));
    QVERIFY(!QFile::exists(path(QStringLiteral("out.csv"))));
}

void TestImportCli::exportOntoTheDatabaseIsRefused_data()
{
    QTest::addColumn<QString>("output");
    // When set, a symbolic link pointing at this target is made under the first path component of
    // the output, so writing the output would really write the target.
    QTest::addColumn<QString>("link"); // made first as a symbolic link to this; empty: none
    QTest::addColumn<QString>("from"); // the database as named to export
    // The outputs are the files that SQLite keeps next to g.db: its write-ahead log, its shared
    // memory and its rollback journal. Each is reached directly, through a path with `..`, through
    // a link made beforehand, or through a link to the directory. For example, out.csv links to
    // g.db-wal, which does not exist yet, so writing out.csv would create the log.
    QTest::newRow("its log") << QStringLiteral("g.db-wal") << QString() << QStringLiteral("g.db");
    QTest::newRow("its shared memory")
        << QStringLiteral("g.db-shm") << QString() << QStringLiteral("g.db");
    QTest::newRow("its rollback journal")
        << QStringLiteral("g.db-journal") << QString() << QStringLiteral("g.db");
    QTest::newRow("through another path")
        << QStringLiteral("./sub/../g.db-wal") << QString() << QStringLiteral("g.db");
    QTest::newRow("a link to where its log goes")
        << QStringLiteral("out.csv") << QStringLiteral("g.db-wal") << QStringLiteral("g.db");
    QTest::newRow("a link to its folder")
        << QStringLiteral("here/g.db-journal") << QStringLiteral(".") << QStringLiteral("g.db");
    QTest::newRow("the database through a link")
        << QStringLiteral("g.db-wal") << QString() << QStringLiteral("link.db");
}

void TestImportCli::exportOntoTheDatabaseIsRefused()
{
    QFETCH(QString, output);
    QFETCH(QString, link);
    QFETCH(QString, from);
    QVERIFY(makeLegacyDatabase(QStringLiteral("g.db")));
    // link.db is made as a link to g.db for the row that reaches the database through a link.
    if (from != QStringLiteral("g.db"))
        QVERIFY(QFile::link(QStringLiteral("g.db"), path(from)));
    // sub must exist so that ./sub/../g.db-wal resolves to g.db-wal in the directory.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
    if (!link.isEmpty())
        QVERIFY(QFile::link(link, path(output.section(u'/', 0, 0))));
    // Records the database bytes and the directory listing before the run. QDir::System is
    // included so that a dangling link, such as out.csv pointing at a missing g.db-wal, appears in
    // both listings.
    QFile database(path(QStringLiteral("g.db")));
    QVERIFY(database.open(QIODevice::ReadOnly));
    const QByteArray before = database.readAll();
    database.close();
    const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::Files | QDir::System);

    const auto r = run(
        { QStringLiteral("export"), output, QStringLiteral("--from"), QStringLiteral("g.db") });
    // A refusal gives code 1 and names the database. The database bytes must be unchanged, and no
    // file may appear or vanish, so neither the output nor any SQLite side file was created.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("g.db")), qPrintable(r.err));
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    QVERIFY(database.open(QIODevice::ReadOnly));
    QCOMPARE(database.readAll(), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::System), filesBefore);
}

void TestImportCli::exportWritesOnlyWhatImportReads_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("exported"); // else refused, naming the question

    // 16 << 20 is 16,777,216 bytes, the largest field in UTF-8 that export may write.
    const qsizetype limit = qsizetype(16) << 20; // bytes of UTF-8 in one field
    const QString plain = QStringLiteral("1+1=?");
    QTest::newRow("NUL in the question")
        << QStringLiteral("1+1=?") + QChar(0) << QStringLiteral("甲") << false;
    QTest::newRow("NUL in the note") << plain << QString(QChar(0)) << false;
    QTest::newRow("a question of the longest length")
        << QString(limit, u'x') << QStringLiteral("甲") << true;
    // Quotes are doubled in the file but not in what the reader keeps.
    QTest::newRow("the longest length of quotes")
        << QString(limit, u'"') << QStringLiteral("甲") << true;
    QTest::newRow("one byte longer") << QString(limit + 1, u'x') << QStringLiteral("甲") << false;
    // 中 takes 3 bytes in UTF-8. limit / 3 + 1 is 5,592,406 characters, which is 16,777,218 bytes,
    // two over the limit, although the character count is about a third of it.
    QTest::newRow("longer in UTF-8 than in characters")
        << QString(limit / 3 + 1, u'中') << QStringLiteral("甲") << false;
}

void TestImportCli::exportWritesOnlyWhatImportReads()
{
    QFETCH(QString, question);
    QFETCH(QString, note);
    QFETCH(bool, exported);
    qint64 number = 0;
    {
        store::ConnectionSettings settings;
        settings.fileName = path(QStringLiteral("old.db"));
        QVERIFY(store::QuestionStore::create(settings).ok());
        auto db = store::QuestionStore::open(settings);
        QVERIFY(db.ok());
        // A plain row goes in first, so the tested row is the second. A refusal must then name the
        // tested row's own number, not the first one.
        const store::QuestionRow plain { 0,
                                         QStringLiteral("数学"),
                                         QStringLiteral("2+2=?"),
                                         QStringLiteral("4"),
                                         std::nullopt,
                                         QStringLiteral("0") };
        QVERIFY(db.value()->insertRow(plain, false).ok());
        const store::QuestionRow row { 0,    QStringLiteral("数学"), question, QStringLiteral("2"),
                                       note, QStringLiteral("3") };
        auto added = db.value()->insertRow(row, false);
        QVERIFY(added.ok());
        // insertRow returns the number the store gave the row, which the refusal message must
        // contain.
        number = added.value();
    }
    const auto stored = rowsOf(QStringLiteral("old.db"));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[1].question, question); // the store keeps it as it is

    const auto e = run({ QStringLiteral("export"), QStringLiteral("out.csv"),
                         QStringLiteral("--from"), QStringLiteral("old.db") });
    if (!exported) {
        QCOMPARE(e.code, 1);
        // The message names the question by its number through the text 编号为 %1 的题. No out.csv may
        // be left behind, not even a partial one.
        QVERIFY2(e.err.contains(QStringLiteral("编号为 %1 的题").arg(number)), qPrintable(e.err));
        QVERIFY(!QFile::exists(path(QStringLiteral("out.csv"))));
        return;
    }
    QVERIFY2(e.code == 0, qPrintable(e.err));
    const auto i = run({ QStringLiteral("import"), QStringLiteral("out.csv"),
                         QStringLiteral("--into"), QStringLiteral("new.db") });
    QVERIFY2(i.code == 0, qPrintable(i.err));
    // QVERIFY with == is used rather than QCOMPARE, so a failure does not print fields of 16 MiB.
    QVERIFY(rowsOf(QStringLiteral("new.db")) == stored);
}

void TestImportCli::importFromAnotherDatabase()
{
    QVERIFY(makeLegacyDatabase(QStringLiteral("old.db")));
    // A database file given as the import source brings every row over unchanged, numbers
    // included.
    const auto r = run({ QStringLiteral("import"), QStringLiteral("old.db"),
                         QStringLiteral("--into"), QStringLiteral("new.db") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(rowsOf(QStringLiteral("new.db")), rowsOf(QStringLiteral("old.db")));
}

void TestImportCli::sameQuestionTwiceComesOverExactly_data()
{
    QTest::addColumn<QString>("through"); // the file carried between the databases
    QTest::newRow("a spreadsheet") << QStringLiteral("out.csv");
    QTest::newRow("the database itself") << QString();
}

void TestImportCli::sameQuestionTwiceComesOverExactly()
{
    QFETCH(QString, through);
    {
        store::ConnectionSettings settings;
        settings.fileName = path(QStringLiteral("old.db"));
        QVERIFY(store::QuestionStore::create(settings).ok());
        auto db = store::QuestionStore::open(settings);
        QVERIFY(db.ok());
        // The editor lets a learner enter a question twice, each with a note of its own.
        for (const char *note : { "甲", "乙" }) {
            const store::QuestionRow row { 0,
                                           QStringLiteral("数学"),
                                           QStringLiteral("1+1=?"),
                                           QStringLiteral("2"),
                                           QString::fromUtf8(note),
                                           QStringLiteral("3") };
            QVERIFY(db.value()->insertRow(row, false).ok());
        }
    }
    QString source = QStringLiteral("old.db");
    // An empty `through` imports old.db directly. Otherwise the rows first pass through an
    // exported CSV file, and that file becomes the source.
    if (!through.isEmpty()) {
        const auto e = run({ QStringLiteral("export"), through, QStringLiteral("--from"), source });
        QVERIFY2(e.code == 0, qPrintable(e.err));
        source = through;
    }
    const auto r = run(
        { QStringLiteral("import"), source, QStringLiteral("--into"), QStringLiteral("new.db") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The summary must report two questions imported, so neither row was counted as skipped.
    QVERIFY2(r.out.contains(QStringLiteral("导入 2 道题")), qPrintable(r.out));
    const auto expected = rowsOf(QStringLiteral("old.db"));
    QCOMPARE(expected.size(), 2);
    QCOMPARE(rowsOf(QStringLiteral("new.db")), expected);
}

void TestImportCli::hugeNumberFromAnotherDatabase()
{
    {
        store::ConnectionSettings settings;
        settings.fileName = path(QStringLiteral("huge.db"));
        QVERIFY(store::QuestionStore::create(settings).ok());
        auto db = store::QuestionStore::open(settings);
        QVERIFY(db.ok());
        // The number is the largest qint64. Passing true to insertRow, as this test does, stores a
        // row with that number, so the import meets it from the source.
        const store::QuestionRow row { std::numeric_limits<qint64>::max(),
                                       QStringLiteral("b"),
                                       QStringLiteral("q"),
                                       QStringLiteral("a"),
                                       std::nullopt,
                                       QStringLiteral("0") };
        QVERIFY(db.value()->insertRow(row, true).ok());
    }
    auto r = run({ QStringLiteral("import"), QStringLiteral("huge.db"), QStringLiteral("--into"),
                   QStringLiteral("new.db") });
    // Without --renumber the import fails with code 1. The message names the row by its number and
    // points to --renumber, and no new.db is left behind.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("编号为 9223372036854775807 的题")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("--renumber")), qPrintable(r.err));
    QVERIFY(!QFile::exists(path(QStringLiteral("new.db"))));

    // With --renumber the same import succeeds, and the only row is given number 1 with its other
    // fields kept.
    r = run({ QStringLiteral("import"), QStringLiteral("huge.db"), QStringLiteral("--into"),
              QStringLiteral("new.db"), QStringLiteral("--renumber") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const auto rows = rowsOf(QStringLiteral("new.db"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].number, 1);
    QCOMPARE(rows[0].question, QStringLiteral("q"));
}

namespace {

// A header and two rows that differ only in number, note and mark count. The standard-input, FIFO
// and encoding tests use it as their input.
const QByteArray kTwoRows = "编号,所属题库,题目,答案,自我备注,标记次数\n"
                            "1,数学,1+1=?,2,甲,3\n2,数学,1+1=?,2,乙,5\n";

} // namespace

void TestImportCli::standardInput_data()
{
    QTest::addColumn<QString>("name"); // what quizbank is told to import
    // True feeds standard input through a pipe, which cannot be seeded or reread. False makes
    // standard input a regular file.
    QTest::addColumn<bool>("throughPipe"); // else standard input is a regular file
    QTest::addColumn<QString>("kind"); // csv, mdb or db
    QTest::newRow("- from a pipe") << QStringLiteral("-") << true << QStringLiteral("csv");
    QTest::newRow("/dev/stdin from a pipe")
        << QStringLiteral("/dev/stdin") << true << QStringLiteral("csv");
    QTest::newRow("- from a file") << QStringLiteral("-") << false << QStringLiteral("csv");
    QTest::newRow("/dev/stdin from a file")
        << QStringLiteral("/dev/stdin") << false << QStringLiteral("csv");
    // The old-file reader is a process of its own: it must get the bytes, not a name that
    // means its own standard input.
    QTest::newRow("old Access file through a pipe")
        << QStringLiteral("-") << true << QStringLiteral("mdb");
    QTest::newRow("old Access file as /dev/stdin from a file")
        << QStringLiteral("/dev/stdin") << false << QStringLiteral("mdb");
    QTest::newRow("database through a pipe") << QStringLiteral("-") << true << QStringLiteral("db");
}

void TestImportCli::standardInput()
{
    QFETCH(QString, name);
    QFETCH(bool, throughPipe);
    QFETCH(QString, kind);
    QByteArray input;
    QList<store::QuestionRow> expected;
    // kind picks both the bytes fed on standard input and the rows new.db must end up with: the
    // two CSV rows, the fixture's legacy rows, or a database file copied byte for byte.
    if (kind == QStringLiteral("csv")) {
        input = kTwoRows;
        expected = {
            { 1, QStringLiteral("数学"), QStringLiteral("1+1=?"), QStringLiteral("2"),
              QStringLiteral("甲"), QStringLiteral("3") },
            { 2, QStringLiteral("数学"), QStringLiteral("1+1=?"), QStringLiteral("2"),
              QStringLiteral("乙"), QStringLiteral("5") },
        };
    } else if (kind == QStringLiteral("mdb")) {
        input = importtest::fixtureBytes(QStringLiteral("questions-jet4.mdb"));
        expected = importtest::legacyRows();
    } else {
        QVERIFY(makeLegacyDatabase(QStringLiteral("old.db")));
        QFile file(path(QStringLiteral("old.db")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        input = file.readAll();
        expected = rowsOf(QStringLiteral("old.db"));
    }
    // An empty input would make the expected rows meaningless, so the test stops here.
    QVERIFY(!input.isEmpty());
    // Unlike run(), this call passes the input bytes and whether they go through a pipe or a
    // regular file.
    const auto r = testsupport::runQuizbank(
        { QStringLiteral("import"), name, QStringLiteral("--into"), QStringLiteral("new.db") },
        m_dir->path(), input, throughPipe);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(rowsOf(QStringLiteral("new.db")), expected);
}

void TestImportCli::fifoLeavesTargetFreeWhileWaiting()
{
    store::ConnectionSettings settings;
    settings.fileName = path(QStringLiteral("target.db"));
    // target.db is created, empty, before the import starts, so the import goes into an existing
    // database.
    QVERIFY(store::QuestionStore::create(settings).ok());
    const QString fifo = path(QStringLiteral("rows.csv"));
    // A FIFO named like a CSV file. Quizbank blocks on it until a writer sends data and closes it.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcess import;
    import.setWorkingDirectory(m_dir->path());
    import.start(QStringLiteral(QUIZBANK_PATH),
                 { QStringLiteral("import"), fifo, QStringLiteral("--into"), settings.fileName });
    // Opening without waiting fails until quizbank has opened its end.
    int writer = -1;
    // On a FIFO, a nonblocking open for writing fails while no reader has it open. The loop
    // retries every 50 ms, up to 600 times, which is about 30 seconds.
    for (int tries = 0; writer < 0 && tries < 600; ++tries) {
        writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            QTest::qWait(50);
    }
    QVERIFY2(writer >= 0, "quizbank never opened the FIFO");
    // Only the header line is sent, which leaves quizbank waiting in the middle of reading its
    // input.
    const QByteArray firstLine = kTwoRows.left(kTwoRows.indexOf('\n') + 1);
    QCOMPARE(::write(writer, firstLine.constData(), size_t(firstLine.size())),
             ssize_t(firstLine.size()));

    // The writer has not finished: another program must still be able to write to the target.
    {
        // A second connection opens the target and inserts a row while the import is still waiting
        // for input. The test requires that insert to succeed.
        auto other = store::QuestionStore::open(settings);
        QVERIFY(other.ok());
        const store::QuestionRow row { 0,
                                       QStringLiteral("别的"),
                                       QStringLiteral("q"),
                                       QStringLiteral("a"),
                                       std::nullopt,
                                       QStringLiteral("0") };
        const auto added = other.value()->insertRow(row, false);
        QVERIFY2(added.ok(), qPrintable(added.error().text()));
    }

    const QByteArray rest = kTwoRows.mid(firstLine.size());
    QCOMPARE(::write(writer, rest.constData(), size_t(rest.size())), ssize_t(rest.size()));
    ::close(writer);
    const bool finished = import.waitForFinished(60000);
    // On timeout the child is killed, so it does not outlive the test.
    if (!finished)
        import.kill();
    QVERIFY2(finished, "quizbank did not finish after the writer closed the FIFO");
    QVERIFY2(import.exitCode() == 0, import.readAllStandardError().constData());
    // Into a database that already held a question: both rows, with new numbers.
    const auto rows = rowsOf(QStringLiteral("target.db"));
    // Three rows: the one inserted while the import waited comes first, then the two imported rows
    // with their notes in file order.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].note, QStringLiteral("甲"));
    QCOMPARE(rows[2].note, QStringLiteral("乙"));
}

void TestImportCli::encodingBeforeBinaryDetection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding"); // empty: none given
    QTest::addColumn<bool>("imported");
    const QString text = QString::fromUtf8(kTwoRows);
    // Encodes the two-row text as UTF-16 in one byte order, with no mark to tell the order.
    auto encoded = [&](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding); // no byte-order mark
        return QByteArray(encoder.encode(text));
    };
    const QByteArray le = encoded(QStringConverter::Utf16LE);
    const QByteArray be = encoded(QStringConverter::Utf16BE);
    // With "utf-16" and no byte-order mark, quizbank must work out the byte order itself, for
    // either order. The explicit le and be names must also work.
    QTest::newRow("little-endian, utf-16") << le << QStringLiteral("utf-16") << true;
    QTest::newRow("big-endian, utf-16") << be << QStringLiteral("utf-16") << true;
    QTest::newRow("little-endian, utf-16le") << le << QStringLiteral("utf-16le") << true;
    QTest::newRow("big-endian, utf-16be") << be << QStringLiteral("utf-16be") << true;
    // Without --encoding, the same UTF-16 bytes are refused. Each ASCII character carries a zero
    // byte.
    QTest::newRow("no encoding given: binary") << le << QString() << false;
}

void TestImportCli::encodingBeforeBinaryDetection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(bool, imported);
    QVERIFY(importtest::writeFile(path(QStringLiteral("in.csv")), bytes));
    QStringList args { QStringLiteral("import"), QStringLiteral("in.csv"), QStringLiteral("--into"),
                       QStringLiteral("new.db") };
    if (!encoding.isEmpty())
        args << QStringLiteral("--encoding") << encoding;
    const auto r = run(args);
    if (!imported) {
        QCOMPARE(r.code, 1);
        // A refused file is reported as unrecognisable (无法识别), and no new.db is created.
        QVERIFY2(r.err.contains(QStringLiteral("无法识别")), qPrintable(r.err));
        QVERIFY(!QFile::exists(path(QStringLiteral("new.db"))));
        return;
    }
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const auto rows = rowsOf(QStringLiteral("new.db"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].question, QStringLiteral("1+1=?"));
    QCOMPARE(rows[1].note, QStringLiteral("乙"));
}

void TestImportCli::importIntoItselfIsRefused()
{
    QVERIFY(makeLegacyDatabase(QStringLiteral("db.DLL")));
    const auto before = rowsOf(QStringLiteral("db.DLL"));
    // With no --into, the target is the default database db.DLL, and the source is that same file
    // given by absolute path. The import must fail, name the file, and leave its rows unchanged.
    const auto r = run({ QStringLiteral("import"), path(QStringLiteral("db.DLL")) });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("db.DLL")));
    QCOMPARE(rowsOf(QStringLiteral("db.DLL")), before);
}

void TestImportCli::failedImportLeavesNoNewDatabase()
{
    // The fixture is a damaged database file meant to make the reader fail. The error must name
    // the source.
    const auto r = run({ QStringLiteral("import"),
                         importtest::fixture(QStringLiteral("corrupt-crashes-reader.mdb")),
                         QStringLiteral("--into"), QStringLiteral("new.db") });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("corrupt-crashes-reader.mdb")));
    // The directory must stay empty, so neither new.db nor any side file of it survives the
    // failure.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
}

void TestImportCli::sheetOptionOnlyForWorkbooks()
{
    // A CSV file with a header and one row, whose columns come in an order different from the
    // export's.
    QVERIFY(importtest::writeFile(path(QStringLiteral("in.csv")), "题目,答案,所属题库\nq,a,b\n"));
    const auto r = run({ QStringLiteral("import"), QStringLiteral("in.csv"),
                         QStringLiteral("--sheet"), QStringLiteral("x") });
    // --sheet is accepted by the parser but refused once the input turns out to be CSV. The exit
    // code is 1, not the usage code 2, and the default database is not created.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("--sheet")), qPrintable(r.err));
    QVERIFY(!QFile::exists(path(QStringLiteral("db.DLL"))));
}

void TestImportCli::bankOptionOnlyForSpreadsheets()
{
    // Likewise --bank is refused for a database-file source, before any database is created.
    const auto r
        = run({ QStringLiteral("import"), importtest::fixture(QStringLiteral("questions-jet4.mdb")),
                QStringLiteral("--bank"), QStringLiteral("x") });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("--bank")));
    QVERIFY(!QFile::exists(path(QStringLiteral("db.DLL"))));
}

void TestImportCli::settingsChooseTheDatabase()
{
    // A settings file in the working directory names the database. Import and export without
    // --into or --from must both use 练习.db, and db.DLL must never appear.
    QVERIFY(
        importtest::writeFile(path(QStringLiteral("quizbank.ini")), "[database]\nfile=练习.db\n"));
    QVERIFY(importtest::writeFile(path(QStringLiteral("in.csv")), "题目,答案,所属题库\nq,a,b\n"));
    const auto r = run({ QStringLiteral("import"), QStringLiteral("in.csv") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(r.out.contains(QStringLiteral("练习.db")));
    QCOMPARE(rowsOf(QStringLiteral("练习.db")).size(), 1);
    QVERIFY(!QFile::exists(path(QStringLiteral("db.DLL"))));

    // Export without --from reads the same database, and its summary counts the one question.
    const auto e = run({ QStringLiteral("export"), QStringLiteral("out.csv") });
    QVERIFY2(e.code == 0, qPrintable(e.err));
    QVERIFY(e.out.contains(QStringLiteral("1 道题")));
}

void TestImportCli::importAndExportOnTheServer()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase server(testsupport::Backend::Postgres);
    QVERIFY(server.isValid());
    // Writes the settings file that points quizbank at the test server. It returns an empty string
    // on failure.
    QVERIFY(!server.writeSettingsFile(m_dir->path()).isEmpty());
    QVERIFY(importtest::writeFile(path(QStringLiteral("in.csv")),
                                  "编号,题目,答案,所属题库\n7,q7,a,b\n9,q9,a,b\n"));

    auto r = run({ QStringLiteral("import"), QStringLiteral("in.csv") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The summary names the target through settings().describe(), and the password never appears
    // in the output.
    QVERIFY2(r.out.contains(QStringLiteral("导入 2 道题到“%1”").arg(server.settings().describe())),
             qPrintable(r.out));
    QVERIFY(!r.out.contains(server.settings().password));
    auto rows = server.open()->ListAllRows().value();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].number, 7); // an empty table keeps the file's numbers
    QCOMPARE(rows[1].number, 9);

    // Importing the same file again adds nothing, and the summary reports both rows as skipped.
    r = run({ QStringLiteral("import"), QStringLiteral("in.csv") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("导入 0 道题"))
                 && r.out.contains(QStringLiteral("跳过 2 道")),
             qPrintable(r.out));

    // A failed import into the server leaves the table as it was and no file behind.
    QVERIFY(importtest::writeFile(path(QStringLiteral("bad.csv")), "题目,答案,所属题库\nq,a\n"));
    r = run({ QStringLiteral("import"), QStringLiteral("bad.csv") });
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(server.settings().describe()), qPrintable(r.err));
    QCOMPARE(server.open()->ListAllRows().value(), rows);

    // Export from the server and import into a local file must give back the same rows, numbers
    // included.
    r = run({ QStringLiteral("export"), QStringLiteral("out.csv") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    r = run({ QStringLiteral("import"), QStringLiteral("out.csv"), QStringLiteral("--into"),
              QStringLiteral("copy.db") });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(rowsOf(QStringLiteral("copy.db")), rows);
    // No default database file, no *.DLL, and no file whose name starts with '-' may be left in
    // the working directory by any of these runs.
    QCOMPARE(QDir(m_dir->path()).entryList({ QStringLiteral("*.DLL"), QStringLiteral("-*") }),
             QStringList());
}

void TestImportCli::exportHoldsNoTableInMemory_data()
{
    QTest::addColumn<testsupport::Backend>("backend");
    QTest::addColumn<QString>("file");
    // Each format is run against both SQLite and the server, four rows in all. The server rows are
    // skipped when no server is available.
    for (const auto backend : { testsupport::Backend::Sqlite, testsupport::Backend::Postgres }) {
        const char *on = backend == testsupport::Backend::Sqlite ? "SQLite" : "server";
        QTest::addRow("CSV, %s", on) << backend << QStringLiteral("out.csv");
        QTest::addRow("xlsx, %s", on) << backend << QStringLiteral("out.xlsx");
    }
}

// The export writes the rows as it reads them: a table of 90 MB of text takes no more memory to
// export than one of twenty rows, on a file and on the server.
void TestImportCli::exportHoldsNoTableInMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the peak would grow with the amount freed, so a streaming export
    // could not be told apart from one that holds the table.
    QSKIP("AddressSanitizer holds freed memory back, so its peak grows with what was freed");
#endif
    QFETCH(testsupport::Backend, backend);
    QFETCH(QString, file);
    const bool onServer = backend == testsupport::Backend::Postgres;
    if (onServer && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");

    // 1,000 Chinese characters a question: 3,000 bytes of UTF-8.
    auto fill = [onServer](const testsupport::TempDatabase &db, int rows) {
        return db.execute(
            onServer
                ? QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
                                 "SELECT '题库' || (i % 20), i || repeat('题目', 500), "
                                 "'答案' || i, '0' FROM generate_series(1, %1) AS i")
                      .arg(rows)
                : QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                 "WHERE i < %1) INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
                                 "SELECT '题库' || (i % 20), i || replace(hex(zeroblob(500)), "
                                 "'00', '题目'), '答案' || i, '0' FROM n")
                      .arg(rows));
    };
    // Peaks in KiB, for a table of 20 rows and for one of 30,000 rows. The larger holds about
    // 30,000 × 3,000 bytes, which is 90 MB of question text.
    qint64 peaks[2] = {};
    const int sizes[2] = { 20, 30000 };
    for (int i = 0; i < 2; ++i) {
        // Each size gets a database of its own, made and dropped inside the loop.
        testsupport::TempDatabase db(backend);
        QVERIFY(db.isValid());
        QVERIFY(fill(db, sizes[i]));
        // The outputs are named 0-out.csv and 1-out.csv (or .xlsx), so the second run does not
        // meet the export's refusal to overwrite an existing file.
        QStringList args { QStringLiteral("export"), QStringLiteral("%1-%2").arg(i).arg(file) };
        // On the server, a settings file chooses the database. On SQLite, --from names the file
        // directly.
        if (onServer)
            QVERIFY(!db.writeSettingsFile(m_dir->path()).isEmpty());
        else
            args << QStringLiteral("--from") << db.path();
        peaks[i] = peakOfRun(args);
        // A failed measured run is repeated through run(), so that the error text appears in the
        // failure message.
        if (peaks[i] < 0)
            QFAIL(qPrintable(run(args).err));
        QVERIFY(QFile::exists(path(args[1])));
    }
    // The larger export may use at most 32 × 1024 KiB, which is 32 MiB, more than the smaller one.
    // That is well under the 90 MB of text, so an export that held the whole table would fail this
    // check.
    QVERIFY2(peaks[1] - peaks[0] < 32 * 1024,
             qPrintable(QStringLiteral("%1 KiB for 20 rows, %2 KiB for 30,000 rows")
                            .arg(peaks[0])
                            .arg(peaks[1])));
}

// Runs the slots in declaration order with a QCoreApplication and no GUI. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImportCli)
#include "tst_quizbank_transfer.moc"
