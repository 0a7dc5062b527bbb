// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "quizbankrun.h"
#include "serversession.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The quizbank command line, run as the real program in a scratch working directory.
class TestQuizbankCli : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and before each data row, so every case starts in a fresh
    // scratch folder that becomes the working directory of the program under test.
    void init();
    void usage_data();
    void usage();
    void helpNamesEveryCommandWhole();
    void manualAndHackingNameEveryCommand();
    void demoThenCheck();
    void initMakesEmptyDatabase();
    void initAndDemoNeverTouchExistingFile();
    void checkRefuses_data();
    void checkRefuses();
    void settingsChooseTheFile();
    void worksAgainstTheServer();
    void hostListReachesLibpq();
    void bankRenameGivesUpOnALockedRow();
    void bankCommands_data();
    void bankCommands();
    void bankDeleteAsksOnATerminal_data();
    void bankDeleteAsksOnATerminal();

private:
    using Run = testsupport::QuizbankRun;
    // Every run gets the scratch folder as its working directory, so a command given no file falls
    // back to db.DLL and quizbank.ini there, and never to files of the developer's own folder.
    Run run(const QStringList &args) { return testsupport::runQuizbank(args, m_dir->path()); }
    bool makeBanks(const QString &file) const;
    QStringList banksIn(const QString &file) const;

    // Replaced in init(): reassigning the pointer destroys the previous QTemporaryDir, which
    // removes its folder and everything the last case left behind.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestQuizbankCli::init()
{
    // A failed QVERIFY returns from init(), and QTest then skips the test, so no case runs without
    // a folder.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestQuizbankCli::usage_data()
{
    // Each row pairs an argument list with the exit code the program must give: 0 for --help and
    // --version, and 2 for every usage error, including options that belong to the other of backup
    // and restore.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("help") << QStringList { "--help" } << 0;
    QTest::newRow("version") << QStringList { "--version" } << 0;
    QTest::newRow("no command") << QStringList {} << 2;
    QTest::newRow("unknown command") << QStringList { "frobnicate" } << 2;
    QTest::newRow("unknown option") << QStringList { "check", "--frob" } << 2;
    QTest::newRow("too many arguments") << QStringList { "init", "a.db", "b.db" } << 2;
    QTest::newRow("restore without a backup") << QStringList { "restore" } << 2;
    QTest::newRow("backup of two databases") << QStringList { "backup", "a.db", "b.db" } << 2;
    QTest::newRow("backup with an option of restore")
        << QStringList { "backup", "--into", "a.db" } << 2;
    QTest::newRow("restore with an option of backup")
        << QStringList { "restore", "a.db", "--to", "b.db" } << 2;
}

void TestQuizbankCli::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Run r = run(args);
    // A success writes only to standard output, while a usage error must say something on standard
    // error; its standard output is not checked here.
    QCOMPARE(r.code, code);
    if (code == 0)
        QVERIFY(r.err.isEmpty() && !r.out.isEmpty());
    else
        QVERIFY(!r.err.isEmpty());
    // Usage errors create nothing.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("db.DLL"))));
    // The backups folder is checked as well because two of the rows are malformed backup and
    // restore commands.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("backups"))));
    // Only the --help row checks these synopsis fragments, so their exact option placement, for
    // example "--to FILE" after backup, is held by this test.
    if (args == QStringList { "--help" }) {
        for (const char *command :
             { "backup [DB] [--to FILE]", "restore BACKUP [--into DB]", "[backup]" })
            QVERIFY2(r.out.contains(QLatin1String(command)), command);
    }
}

// The help as a terminal of 80 columns shows it: every command in the list, no line wider, and
// no command or option name cut in two at the end of a line.
void TestQuizbankCli::helpNamesEveryCommandWhole()
{
    // Reads the help as the program prints it; the lines are compared as split on '\n', with no
    // trailing newline removed.
    const Run r = run({ QStringLiteral("--help") });
    QCOMPARE(r.code, 0);
    const QStringList lines = r.out.split(u'\n');
    const QStringList commands { "init", "demo",  "check",    "import", "export",
                                 "bank", "stats", "notebook", "backup", "restore" };
    for (const QString &command : commands) {
        // The command must start a line after exactly two spaces and be followed by a space or the
        // end of the line, so "bank" matches "  bank rename ..." but "back" would not match "
        // backup".
        const QRegularExpression listed(QStringLiteral("^  %1( |$)").arg(command));
        QVERIFY2(!lines.filter(listed).isEmpty(), qPrintable(command));
    }

    // A Chinese character and a full-width mark take two columns.
    const auto columns = [](const QString &line) {
        // Counts display columns one code point at a time: code points in the listed wide ranges
        // count two, and everything else counts one.
        int width = 0;
        // toUcs4 joins surrogate pairs, so a character at or above 0x20000 is seen as one code
        // point worth two columns rather than two UTF-16 units.
        for (const char32_t c : line.toUcs4())
            width += (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF)
                    || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
                    || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
                    || (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000
                ? 2
                : 1;
        return width;
    };
    // Options and proper names are added to the commands, because any of them split at a line
    // break would read wrongly in the help.
    QStringList names = commands;
    names << QStringList { "into",         "from",     "sheet",      "format",
                           "encoding",     "renumber", "yes",        "min-count",
                           "learner-role", "quizbank", "PostgreSQL", "LibreOffice" };
    // The dash is part of the word class, so a line ending in "learner-" yields "learner-", which
    // joined to the next line's "role" gives "learner-role", a listed name, and fails the test.
    const QRegularExpression lastWord(QStringLiteral("([A-Za-z-]+)$"));
    const QRegularExpression firstWord(QStringLiteral("^([A-Za-z-]+)"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(columns(lines.at(i)) <= 80, qPrintable(lines.at(i)));
        // The first line has no line above it to be joined with.
        if (i == 0)
            continue;
        const auto end = lastWord.match(lines.at(i - 1));
        // The next line is trimmed first, so the indentation of a continued description does not
        // stop the match at its first word.
        const auto start = firstWord.match(lines.at(i).trimmed());
        if (end.hasMatch() && start.hasMatch())
            QVERIFY2(!names.contains(end.captured(1) + start.captured(1)),
                     qPrintable(lines.at(i - 1) + QLatin1Char('\n') + lines.at(i)));
    }
}

// The help is made from the table of commands; the manual page and HACKING.md are written by hand
// beside it, and must name what the help names: every command an item of the manual's COMMANDS
// and a line of its synopsis, every option spelled there, every command in HACKING's row.
void TestQuizbankCli::manualAndHackingNameEveryCommand()
{
    const Run r = run({ QStringLiteral("--help") });
    QCOMPARE(r.code, 0);
    const QStringList helpLines = r.out.split(u'\n');
    // The options section starts at the line that is exactly this heading; everything above it is
    // taken as the command list, and an index of 0 or -1 would leave no command list at all.
    const qsizetype optionsAt = helpLines.indexOf(QStringLiteral("选项："));
    QVERIFY(optionsAt > 0);
    // Each command's words before its first argument: "init", "bank rename".
    const QRegularExpression synopsis(QStringLiteral("^  ([a-z]+(?: [a-z]+)*)(?: |$)"));
    QStringList commands;
    // A command shown in more than one synopsis form is collected only once, in the order the help
    // first lists it.
    for (qsizetype i = 0; i < optionsAt; ++i) {
        const auto match = synopsis.match(helpLines.at(i));
        if (match.hasMatch() && !commands.contains(match.captured(1)))
            commands << match.captured(1);
    }
    // The lower bound catches a synopsis pattern that silently stops matching, which would
    // otherwise let every loop below pass on an empty list.
    QVERIFY2(commands.size() >= 10, qPrintable(commands.join(u',')));
    QStringList options;
    const QRegularExpression option(QStringLiteral("--([a-z-]+)"));
    // Only lines from the heading on that start with "  -" count, and only the first --name on
    // each, so a --option mentioned in running text is not taken as an option.
    for (qsizetype i = optionsAt; i < helpLines.size(); ++i) {
        const auto match = option.match(helpLines.at(i));
        if (helpLines.at(i).startsWith(QStringLiteral("  -")) && match.hasMatch())
            options << match.captured(1);
    }
    QVERIFY2(options.contains(QStringLiteral("learner-role")), qPrintable(options.join(u',')));

    // QUIZ_SOURCE_DIR is a string literal supplied by the build, so the manual template is read
    // from the source tree and not from an installed copy.
    QFile manualFile(QStringLiteral(QUIZ_SOURCE_DIR "/packaging/quizbank.1.in"));
    QVERIFY(manualFile.open(QIODevice::ReadOnly));
    const QStringList manual = QString::fromUtf8(manualFile.readAll()).split(u'\n');
    const qsizetype synopsisAt = manual.indexOf(QStringLiteral(".SH SYNOPSIS"));
    const qsizetype descriptionAt = manual.indexOf(QStringLiteral(".SH DESCRIPTION"));
    const qsizetype commandsAt = manual.indexOf(QStringLiteral(".SH COMMANDS"));
    const qsizetype optionsSectionAt = manual.indexOf(QStringLiteral(".SH OPTIONS"));
    // The four sections must all be present and in this order, because the loops below use each
    // heading as the bound of the one before it.
    QVERIFY(synopsisAt >= 0 && descriptionAt > synopsisAt && commandsAt > descriptionAt
            && optionsSectionAt > commandsAt);
    // Each synopsis line of its own, and the commands' items with the words they start with.
    QString synopsisText;
    // Every ".B quizbank" line after the first must follow a ".br" line, so that each synopsis
    // form starts on a line of its own when the page is rendered.
    for (qsizetype i = synopsisAt + 1; i < descriptionAt; ++i) {
        if (manual.at(i).startsWith(QStringLiteral(".B quizbank")) && i > synopsisAt + 1)
            QVERIFY2(manual.at(i - 1) == QStringLiteral(".br"), qPrintable(manual.at(i)));
        synopsisText += manual.at(i) + u'\n';
    }
    QStringList items;
    const QRegularExpression macro(QStringLiteral("^\\.[A-Z]+ "));
    // The bound i + 1 < optionsSectionAt keeps the line read after each ".TP" inside the COMMANDS
    // section.
    for (qsizetype i = commandsAt + 1; i + 1 < optionsSectionAt; ++i) {
        // The item line is cleaned for comparison: for example `.BI "bank rename " OLD NEW` loses
        // its macro and quotes and becomes "bank rename  OLD NEW", and any "\-" becomes "-".
        if (manual.at(i) == QStringLiteral(".TP"))
            items << QString(manual.at(i + 1))
                         .remove(macro)
                         .remove(u'"')
                         .replace(QStringLiteral("\\-"), QStringLiteral("-"));
    }
    const QString manualText = manual.join(u'\n');
    for (const QString &command : commands) {
        // The word boundaries keep "bank" from being satisfied by "banks", while a command of two
        // words such as "bank rename" must appear with exactly that single space.
        QVERIFY2(synopsisText.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(command))),
                 qPrintable(command));
        // An item names a command when it is the command itself or starts with the command and a
        // space, so the item "bank rename OLD NEW" counts for "bank rename".
        const bool itemed = std::any_of(items.begin(), items.end(), [&](const QString &item) {
            return item == command || item.startsWith(command + u' ');
        });
        QVERIFY2(itemed, qPrintable(command + QStringLiteral(" in ") + items.join(u'|')));
    }
    // The name is taken by value because replace() edits it: "learner-role" becomes
    // "learner\-role", and the search is for the roff spelling "\-\-learner\-role" anywhere in the
    // manual.
    for (QString name : options)
        QVERIFY2(manualText.contains(QStringLiteral("\\-\\-")
                                     + name.replace(u'-', QStringLiteral("\\-"))),
                 qPrintable(name));

    QFile hackingFile(QStringLiteral(QUIZ_SOURCE_DIR "/HACKING.md"));
    QVERIFY(hackingFile.open(QIODevice::ReadOnly));
    // Exactly one HACKING.md table row may start with the quizbank/ cell; only the first word of
    // each command is required there, so "bank rename" needs only "bank".
    const QStringList rows
        = QString::fromUtf8(hackingFile.readAll())
              .split(u'\n')
              .filter(QRegularExpression(QStringLiteral("^\\| `quizbank/` \\|")));
    QCOMPARE(rows.size(), 1);
    for (const QString &command : commands) {
        const QString name = command.section(u' ', 0, 0);
        QVERIFY2(rows.first().contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name))),
                 qPrintable(name));
    }
}

void TestQuizbankCli::demoThenCheck()
{
    // demo writes the default db.DLL in the scratch folder, and check then reads the same file.
    const Run demo = run({ QStringLiteral("demo") });
    QCOMPARE(demo.code, 0);
    const Run check = run({ QStringLiteral("check") });
    QCOMPARE(check.code, 0);
    // Each bank is listed with a tab and its count; three banks of 20 questions each account for
    // the 60 rows checked below.
    for (const char *bank : { "中国历史常识", "高中数学", "英语词汇" })
        QVERIFY2(check.out.contains(QString::fromUtf8(bank) + QStringLiteral("\t20 道题")),
                 qPrintable(check.out));

    // The file is opened directly through the store to check the content that the check output
    // does not show.
    store::ConnectionSettings settings;
    settings.fileName = m_dir->filePath(QStringLiteral("db.DLL"));
    auto db = store::QuestionStore::open(settings);
    QVERIFY(db.ok());
    const auto rows = db.value()->ListAllRows().value();
    QCOMPARE(rows.size(), 60);
    int multiLine = 0, notes = 0, marked = 0;
    for (const auto &row : rows) {
        // The demo data has to exercise multi-line answers, notes and non-zero counts; count is
        // compared as the string "0", so every other value counts as marked.
        multiLine += store::orEmpty(row.answer).contains(u'\n');
        notes += row.note.has_value();
        marked += row.count != QStringLiteral("0");
    }
    QVERIFY(multiLine >= 5 && notes >= 3 && marked >= 3);
}

void TestQuizbankCli::initMakesEmptyDatabase()
{
    // A file name of non-ASCII characters must be created under exactly that name in the working
    // directory.
    const Run r = run({ QStringLiteral("init"), QStringLiteral("新题库.db") });
    QCOMPARE(r.code, 0);
    store::ConnectionSettings settings;
    settings.fileName = m_dir->filePath(QStringLiteral("新题库.db"));
    auto db = store::QuestionStore::open(settings);
    QVERIFY(db.ok());
    QVERIFY(db.value()->ListAllRows().value().isEmpty());
    // No group or other permission bit may be set on the new file; the owner's bits are not
    // checked.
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
    // Both commands must refuse with exit code 1, name the file on standard error, and leave the
    // file byte for byte as it was.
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
    // "<corrupt>" is a third marker: a demo database whose second page is overwritten.
    QTest::addColumn<QByteArray>("content"); // "<none>": no file; "<notable>": table dropped
    QTest::addColumn<QString>("mentions");
    QTest::newRow("missing") << QByteArray("<none>") << QStringLiteral("找不到");
    // A text file of 1200 bytes, six bytes repeated 200 times.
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
    // Both special rows start from a complete demo database and then damage it in their own way.
    if (content == "<notable>" || content == "<corrupt>") {
        QCOMPARE(run({ QStringLiteral("demo") }).code, 0);
        if (content == "<notable>") {
            QProcess sqlite;
            // Needs the sqlite3 command-line shell on the PATH; its exit code must be 0, or the
            // row fails before quizbank runs.
            sqlite.start(QStringLiteral("sqlite3"), { path, QStringLiteral("DROP TABLE 题;") });
            QVERIFY(sqlite.waitForFinished() && sqlite.exitCode() == 0);
        } else {
            // Overwrite the start of the second page, where the question table begins.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Three pages of 4096 bytes are required, so the 512 bytes of 0xff written at offset
            // 4096 land inside the file and change no other page.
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
    // Every refusal exits with 1, names db.DLL, and says the row's phrase on standard error.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(mentions), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("db.DLL")), qPrintable(r.err));
}

void TestQuizbankCli::settingsChooseTheFile()
{
    // quizbank.ini in the working directory picks the database file, so demo must create 练习.db and
    // no db.DLL.
    QFile ini(m_dir->filePath(QStringLiteral("quizbank.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[database]\nfile=练习.db\n");
    ini.close();
    QCOMPARE(run({ QStringLiteral("demo") }).code, 0);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("练习.db"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("db.DLL"))));

    // Opening with WriteOnly truncates the file, so this second content replaces the first instead
    // of being appended to it.
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[database]\nfile=练习.db\npassword=abc\n");
    ini.close();
    // With a password key next to a file setting, check exits 1 and names quizbank.ini on standard
    // error.
    const Run r = run({ QStringLiteral("check") });
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains(QStringLiteral("quizbank.ini")));
}

void TestQuizbankCli::worksAgainstTheServer()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    // The rest of this test runs against a fresh PostgreSQL database from the test server; without
    // the server the test is skipped.
    testsupport::TempDatabase server(testsupport::Backend::Postgres);
    QVERIFY(server.isValid());
    // Both tables are dropped so that the first check meets a server that has no question table at
    // all.
    QVERIFY(server.execute(QStringLiteral("DROP TABLE 学员题记录, 题")));
    // The settings file written into the scratch folder points every following run at the server
    // instead of at db.DLL.
    QVERIFY(!server.writeSettingsFile(m_dir->path()).isEmpty());
    // A SQLite file of the same default name in the folder must stay untouched throughout.
    const QString bystander = m_dir->filePath(QStringLiteral("db.DLL"));
    {
        QFile file(bystander);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bystander");
    }

    // The sequence is: check fails on the missing table, demo creates it, and check then passes
    // with 60 rows, without ever printing the password.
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

    // The banks of the server's table, named by the settings.
    r = run({ QStringLiteral("bank"), QStringLiteral("rename"), QStringLiteral("高中数学"),
              QStringLiteral("数学") });
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("移入 20 道题")), qPrintable(r.out));
    r = run({ QStringLiteral("bank"), QStringLiteral("delete"), QStringLiteral("英语词汇"),
              QStringLiteral("--yes") });
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("20 道题")), qPrintable(r.out));
    auto db = server.open();
    QVERIFY(db);
    QCOMPARE(db->ListQuestionNumbers(QStringLiteral("数学"), store::Scope::All).value().size(), 20);
    QCOMPARE(db->ListBankNames().value(),
             (QStringList { QStringLiteral("中国历史常识"), QStringLiteral("数学") }));
    QFile file(bystander);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("bystander"));
}

// A list of hosts, libpq's own syntax, reaches libpq whole. With none of them listening, check
// fails saying so: it must never fall back to libpq's default host (here PGHOST, the test server's
// socket), and talk unencrypted to a server the settings did not name though they ask for
// verify-full.
void TestQuizbankCli::hostListReachesLibpq()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase server(testsupport::Backend::Postgres);
    QVERIFY(server.isValid());
    // Starts from working settings and then swaps in a host list, so every other setting, such as
    // the user, is still valid.
    const QString path = server.writeSettingsFile(m_dir->path());
    QFile ini(path);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QByteArray lines = ini.readAll();
    ini.close();
    lines.replace("host=" + server.settings().host.toUtf8(), "host=127.0.0.2,127.0.0.3");
    QVERIFY(lines.contains("host=127.0.0.2,127.0.0.3\n"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Appends the TLS settings that demand full verification against the named certificate file.
    ini.write(lines + "sslmode=verify-full\nsslrootcert=school-ca.crt\n");
    ini.close();
    // Never read: the connections are refused before any certificate is asked for.
    QFile authority(m_dir->filePath(QStringLiteral("school-ca.crt")));
    QVERIFY(authority.open(QIODevice::WriteOnly));
    authority.close();

    // PGHOST is set to the real server for this run only, then restored or unset before any check,
    // because a failed QCOMPARE returns and would otherwise leave the environment changed for
    // later tests.
    const bool wasSet = qEnvironmentVariableIsSet("PGHOST");
    const QByteArray before = qgetenv("PGHOST");
    qputenv("PGHOST", QFile::encodeName(server.settings().host));
    const Run r = run({ QStringLiteral("check") });
    if (wasSet)
        qputenv("PGHOST", before);
    else
        qunsetenv("PGHOST");
    QCOMPARE(r.code, 1);
    // The success word must not appear: reaching the test server through PGHOST would print it.
    QVERIFY2(!r.out.contains(QStringLiteral("完好")), qPrintable(r.out));
    QVERIFY2(r.err.contains(QStringLiteral("无法连接数据库服务器")), qPrintable(r.err));
    // The error must quote the whole host list, and never the password.
    QVERIFY2(r.err.contains(QStringLiteral("127.0.0.2,127.0.0.3")), qPrintable(r.err));
    QVERIFY(!r.err.contains(server.settings().password));
}

// A learner's psql holds a row of the bank locked in a transaction left open: the teacher's bank
// rename no longer waits for ever, but gives up after the lock timeout the programs set (ten
// seconds, as SQLite's busy timeout), saying the data is in use, with no question moved.
void TestQuizbankCli::bankRenameGivesUpOnALockedRow()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase server(testsupport::Backend::Postgres);
    QVERIFY(server.isValid());
    // Two questions in 数学; the id of the first is kept to lock its row.
    const qint64 first = server.add(QStringLiteral("数学"), QStringLiteral("一"));
    server.add(QStringLiteral("数学"), QStringLiteral("二"));
    QVERIFY(!server.writeSettingsFile(m_dir->path()).isEmpty());
    // The lock is held as the learner role, a separate login from the teacher's settings used by
    // the program.
    testsupport::LearnerRole learner(server);
    QVERIFY(learner.isValid());
    {
        // The session lives only inside this block, so its connection closes before the database
        // is reopened below.
        const testsupport::ServerSession locker(learner.settings());
        QVERIFY2(locker.isOpen(), qPrintable(locker.openError()));
        QSqlQuery lock(locker.database());
        // Should the rename wait for ever, the server ends the learner's session in the end: the
        // test fails instead of hanging.
        QVERIFY(lock.exec(QStringLiteral("SET idle_in_transaction_session_timeout = '60s'")));
        QVERIFY(lock.exec(QStringLiteral("BEGIN")));
        // FOR UPDATE inside the open transaction holds a row lock on one question until the
        // ROLLBACK.
        QVERIFY2(
            lock.exec(QStringLiteral("SELECT 编号 FROM 题 WHERE 编号 = %1 FOR UPDATE").arg(first)),
            qPrintable(lock.lastError().text()));

        // This run blocks until the program gives up waiting for the row lock.
        const Run r = run({ QStringLiteral("bank"), QStringLiteral("rename"),
                            QStringLiteral("数学"), QStringLiteral("几何") });
        // The ROLLBACK comes before the checks so the lock is released even when a check fails.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("正被其他程序占用，请稍后再试")), qPrintable(r.err));
        QVERIFY2(!r.out.contains(QStringLiteral("移入")), qPrintable(r.out));
    }
    auto db = server.open();
    QVERIFY(db);
    // The bank still has its old name, so neither of its two questions was moved.
    QCOMPARE(db->ListBankNames().value(), QStringList { QStringLiteral("数学") });
    // Once the lock is let go, the same command goes through.
    QCOMPARE(run({ QStringLiteral("bank"), QStringLiteral("rename"), QStringLiteral("数学"),
                   QStringLiteral("几何") })
                 .code,
             0);
    // The same handle sees the new name, so the second rename committed.
    QCOMPARE(db->ListBankNames().value(), QStringList { QStringLiteral("几何") });
}

// Four banks in `file` of the scratch folder: 数学 of three questions, the first the twin of the
// one question of 代数; 英语; the unnamed bank; and a name that starts with a dash.
bool TestQuizbankCli::makeBanks(const QString &file) const
{
    // The database is created and then opened; a failure at either step returns false, and the
    // caller's QVERIFY reports it.
    store::ConnectionSettings settings;
    settings.fileName = m_dir->filePath(file);
    if (!store::QuestionStore::create(settings).ok())
        return false;
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return false;
    store::QuestionStore &db = *opened.value();
    // Seven rows, in which a null note means no note is written and count is stored as text; they
    // give the banks "-减号=1", "=1", "代数=1", "数学=3" and "英语=1".
    const struct
    {
        const char *bank, *question, *note, *count;
    } rows[] = {
        { "数学", "一加一", "记住", "2" },     { "数学", "二加二", nullptr, "0" },
        { "数学", "三加三", nullptr, "0" },    { "代数", "一加一", nullptr, "5" },
        { "英语", "apple", nullptr, "0" },     { "", "无名的题", nullptr, "0" },
        { "-减号", "减号的题", nullptr, "0" },
    };
    for (const auto &row : rows) {
        auto n = db.AddRow(QString::fromUtf8(row.bank), QString::fromUtf8(row.question),
                           QStringLiteral("答"));
        // Short-circuit order: a failed add stops before the note and the count are written, and
        // any failure ends the whole build.
        if (!n.ok() || (row.note && !db.WriteNote(n.value(), QString::fromUtf8(row.note)).ok())
            || !db.WriteCount(n.value(), QString::fromUtf8(row.count)).ok())
            return false;
    }
    return true;
}

// "bank=questions" for every bank of `file`, sorted.
QStringList TestQuizbankCli::banksIn(const QString &file) const
{
    store::ConnectionSettings settings;
    settings.fileName = m_dir->filePath(file);
    auto opened = store::QuestionStore::open(settings);
    // On failure the list holds just the error message, so the QCOMPARE in the caller fails and
    // shows why.
    if (!opened.ok())
        return { opened.error().message };
    store::QuestionStore &db = *opened.value();
    const QStringList names = db.ListBankNames().value();
    QStringList banks;
    for (const QString &bank : names)
        banks.append(QStringLiteral("%1=%2").arg(
            bank, QString::number(db.ListQuestionNumbers(bank, store::Scope::All).value().size())));
    // Sorting makes the result independent of the order ListBankNames returns; by UTF-16 order
    // "-减号=1" ('-') comes before "=1" ('='), which comes before the Chinese names.
    banks.sort();
    return banks;
}

void TestQuizbankCli::bankCommands_data()
{
    QTest::addColumn<QString>("file"); // where the banks are made
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("says"); // on standard output when it succeeds, else on error
    QTest::addColumn<QStringList>("banks"); // afterwards

    const QString db = QStringLiteral("db.DLL");
    // The expected banks whenever a command must change nothing: the sorted set that makeBanks
    // builds.
    const QStringList unchanged { "-减号=1", "=1", "代数=1", "数学=3", "英语=1" };
    // Prefixes "bank" to each argument list, so rows give only the action and its arguments.
    const auto args = [](std::initializer_list<const char *> list) {
        QStringList result { QStringLiteral("bank") };
        for (const char *arg : list)
            result.append(QString::fromUtf8(arg));
        return result;
    };

    QTest::newRow("rename") << db << args({ "rename", "英语", "英文" }) << 0
                            << QStringList { "“英语”", "“英文”", "移入 1 道题", "合并 0 道" }
                            << QStringList { "-减号=1", "=1", "代数=1", "数学=3", "英文=1" };
    // 数学 holds three questions, one a twin of 代数's only question: 2 are moved, 1 is merged, and 代数
    // ends with 1 + 2 = 3.
    QTest::newRow("rename, merging twins")
        << db << args({ "rename", "数学", "代数" }) << 0
        << QStringList { "移入 2 道题", "合并 1 道",
                         "“代数”中有 1 道题并入了相同题的备注或标记次数" }
        << QStringList { "-减号=1", "=1", "代数=3", "英语=1" };
    // The new name "%1%2" must come out literally, so the message must not treat the name as a
    // format string.
    QTest::newRow("rename to a name that looks like a placeholder")
        << db << args({ "rename", "英语", "%1%2" }) << 0
        << QStringList { "改名为“%1%2”：移入 1 道题，合并 0 道" }
        << QStringList { "%1%2=1", "-减号=1", "=1", "代数=1", "数学=3" };
    // An empty old name addresses the unnamed bank, which the output labels "（无题库名）".
    QTest::newRow("rename of the unnamed bank")
        << db << args({ "rename", "", "未分类" }) << 0
        << QStringList { "（无题库名）", "移入 1 道题" }
        << QStringList { "-减号=1", "代数=1", "数学=3", "未分类=1", "英语=1" };
    // A final argument names the database file; the banks are built in that file, and it is the
    // one checked afterwards.
    QTest::newRow("rename in the database named last")
        << QStringLiteral("练习.db") << args({ "rename", "英语", "英文", "练习.db" }) << 0
        << QStringList { "移入 1 道题" }
        << QStringList { "-减号=1", "=1", "代数=1", "数学=3", "英文=1" };
    QTest::newRow("rename of an unknown bank")
        << db << args({ "rename", "物理", "化学" }) << 1
        << QStringList { "“物理”", "没有题目", "没有改动" } << unchanged;
    QTest::newRow("rename to an empty name") << db << args({ "rename", "英语", "" }) << 1
                                             << QStringList { "“英语”", "不能为空" } << unchanged;
    // A full-width space plus an ASCII space count as blank.
    QTest::newRow("rename to blanks") << db << args({ "rename", "英语", "　 " }) << 1
                                      << QStringList { "“英语”", "不能为空" } << unchanged;
    QTest::newRow("rename to the same name") << db << args({ "rename", "英语", "英语" }) << 1
                                             << QStringList { "“英语”", "相同" } << unchanged;
    QTest::newRow("rename in a missing database")
        << db << args({ "rename", "英语", "英文", "没有.db" }) << 1 << QStringList { "没有.db" }
        << unchanged;
    QTest::newRow("delete with --yes") << db << args({ "delete", "数学", "--yes" }) << 0
                                       << QStringList { "已删除题库“数学”中的 3 道题" }
                                       << QStringList { "-减号=1", "=1", "代数=1", "英语=1" };
    // "--" ends option parsing, so "-减号" is taken as the bank name and not as an option.
    QTest::newRow("delete a name that starts with a dash")
        << db << args({ "delete", "--yes", "--", "-减号" }) << 0
        << QStringList { "“-减号”", "1 道题" }
        << QStringList { "=1", "代数=1", "数学=3", "英语=1" };
    // Without --yes and without a terminal, nothing is deleted, and the refusal names the bank,
    // its count and --yes.
    QTest::newRow("delete without a terminal and without --yes")
        << db << args({ "delete", "数学" }) << 1 << QStringList { "“数学”", "3 道题", "--yes" }
        << unchanged;
    QTest::newRow("delete of an unknown bank") << db << args({ "delete", "物理", "--yes" }) << 1
                                               << QStringList { "“物理”", "没有题目" } << unchanged;
    QTest::newRow("delete of an unknown bank, asking")
        << db << args({ "delete", "物理" }) << 1 << QStringList { "“物理”", "没有题目" }
        << unchanged;

    // Every usage error exits with 2 and points to "quizbank --help".
    const QStringList usage { "quizbank --help" };
    QTest::newRow("bank alone") << db << args({}) << 2 << usage << unchanged;
    QTest::newRow("unknown action") << db << args({ "merge", "a", "b" }) << 2 << usage << unchanged;
    QTest::newRow("rename without the new name")
        << db << args({ "rename", "英语" }) << 2 << usage << unchanged;
    QTest::newRow("rename with too many arguments")
        << db << args({ "rename", "英语", "英文", "db.DLL", "more" }) << 2 << usage << unchanged;
    QTest::newRow("rename with --yes")
        << db << args({ "rename", "英语", "英文", "--yes" }) << 2 << usage << unchanged;
    QTest::newRow("delete without a name") << db << args({ "delete" }) << 2 << usage << unchanged;
    QTest::newRow("delete with too many arguments")
        << db << args({ "delete", "英语", "db.DLL", "more", "--yes" }) << 2 << usage << unchanged;
    // --from belongs to another command, so bank delete rejects it as a usage error.
    QTest::newRow("an option of another command")
        << db << args({ "delete", "英语", "--yes", "--from", "db.DLL" }) << 2 << usage << unchanged;
}

void TestQuizbankCli::bankCommands()
{
    QFETCH(QString, file);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, says);
    QFETCH(QStringList, banks);
    // Each row builds its banks afresh and first checks the starting state, so a changed makeBanks
    // shows up here rather than as a wrong result.
    QVERIFY(makeBanks(file));
    QCOMPARE(banksIn(file), (QStringList { "-减号=1", "=1", "代数=1", "数学=3", "英语=1" }));

    const Run r = run(args);
    QCOMPARE(r.code, code);
    // The expected phrases go to standard output on success and to standard error otherwise.
    const QString said = code == 0 ? r.out : r.err;
    for (const QString &text : says)
        QVERIFY2(said.contains(text), qPrintable(text + QStringLiteral(" not in: ") + said));
    // A failing command must print nothing on standard output.
    if (code != 0)
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    QCOMPARE(banksIn(file), banks);
    // No database made where a command named one that is not there.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("没有.db"))));
}

void TestQuizbankCli::bankDeleteAsksOnATerminal_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("deleted");
    // Only "y" and "yes" delete; "n", a bare Enter and end of input with no answer all keep the
    // bank.
    QTest::newRow("y") << QByteArray("y\n") << true;
    QTest::newRow("yes") << QByteArray("yes\n") << true;
    QTest::newRow("n") << QByteArray("n\n") << false;
    QTest::newRow("just Enter") << QByteArray("\n") << false;
    QTest::newRow("no answer at all") << QByteArray() << false;
}

// On a terminal the bank and its questions are named and the user is asked; only yes deletes.
void TestQuizbankCli::bankDeleteAsksOnATerminal()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, deleted);
    // script(1) from util-linux supplies the pseudo-terminal; without it the test is skipped.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("no script(1) to give quizbank a terminal");
    QVERIFY(makeBanks(QStringLiteral("db.DLL")));

    // script(1) runs the command on a pseudo-terminal and passes our input on to it.
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_CONFIG_HOME points into the scratch folder, so configuration is looked up there and not
    // in the user's own folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    // -q keeps script quiet, -e passes on the exit code of quizbank, and -c runs the command
    // through the shell; the path is single-quoted for that shell, and the typescript goes to
    // /dev/null.
    process.start(script,
                  { QStringLiteral("-qec"),
                    QStringLiteral("'%1' bank delete 数学").arg(QStringLiteral(QUIZBANK_PATH)),
                    QStringLiteral("/dev/null") });
    QVERIFY(process.waitForStarted());
    // The answer is written and the channel is closed, so the program reads end of input right
    // after the answer, or at once when it is empty.
    process.write(answer);
    process.closeWriteChannel();
    // Sixty seconds lets a hung prompt fail the test instead of blocking it for good.
    QVERIFY(process.waitForFinished(60000));
    // What is read is script's output, which includes the prompt the terminal showed.
    const QString shown = QString::fromUtf8(process.readAll());
    QVERIFY2(shown.contains(QStringLiteral("“数学”中的 3 道题")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("确定吗？(y/N)")), qPrintable(shown));
    // The exit code is 0 only when the bank was deleted, and the bank "数学=3" must then be gone.
    QCOMPARE(process.exitCode(), deleted ? 0 : 1);
    QCOMPARE(banksIn(QStringLiteral("db.DLL")).contains(QStringLiteral("数学=3")), !deleted);
}

// Builds main() with a QCoreApplication and no GUI; the .moc include supplies the meta-object code
// for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestQuizbankCli)
#include "tst_quizbank_cli.moc"
