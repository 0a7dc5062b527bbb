// SPDX-License-Identifier: GPL-3.0-or-later
#include "faultvfs.h"
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <limits>

using store::Error;
using store::QuestionRow;
using store::QuestionStore;
using store::Scope;
using testsupport::Backend;
using testsupport::FaultVfs;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Every case runs on each backend: once on a SQLite file, once on the test server.
static Backend backend()
{
    // QFETCH_GLOBAL reads the backend column of the current global row from initTestCase_data().
    // It is only valid while QTest runs a test function or init() under such a row, and that is
    // where every caller uses it.
    QFETCH_GLOBAL(Backend, backend);
    return backend;
}

// Skips the current row unless it runs on the SQLite file backend. QSKIP returns from the function
// it expands in, so the macro must sit in the test function's own body. The do/while(false)
// wrapper lets it stand as one statement after an unbraced if, as in
// bankNamesAsTheirDistinctValues() and openRefuses().
#define FILE_ONLY()                                                                                \
    do {                                                                                           \
        if (backend() != Backend::Sqlite)                                                          \
            QSKIP("a case of the file backend");                                                   \
    } while (false)

// Each private slot is a test function. A slot ending in _data fills the data table of the slot
// with the same stem, and init() runs before every test function, once per global row.
class TestQuestionStore : public QObject
{
    Q_OBJECT

private slots:
    // QTest recognises initTestCase_data by its name, and its rows apply to every test function
    // below.
    void initTestCase_data();
    void init();
    void addAndFetch();
    void storesTextsIntact_data();
    void storesTextsIntact();
    void listBankNames();
    void bankNamesAsTheirDistinctValues_data();
    void bankNamesAsTheirDistinctValues();
    void listQuestionNumbers_data();
    void listQuestionNumbers();
    void longBankNames_data();
    void longBankNames();
    void listAllRowsInBatches();
    void listAllRowsInsideTransaction();
    void importRowsKeepsTexts();
    void importRowsNumbers_data();
    void importRowsNumbers();
    void importRowsSkipsWhatWasThere();
    void importRowsFailsWhole_data();
    void importRowsFailsWhole();
    void writesChangeOnlyTheirColumns();
    void writeToDeletedRowIsAnError_data();
    void writeToDeletedRowIsAnError();
    void failedWriteKeepsTheRow_data();
    void failedWriteKeepsTheRow();
    void numbersAreNeverReused();
    void seesOtherConnectionsWrites();
    void transactionIsAllOrNothing();
    void insertRowKeepsEverything();
    void carriedNumbersKeepTheNextAhead_data();
    void carriedNumbersKeepTheNextAhead();
    void openRefuses_data();
    void openRefuses();
    void createRefusesExistingFile();
    void createMakesOwnerOnlyFile();
    void createInMissingFolderLeavesNothing();
    void destroyTakesTheSideFiles();
    void destroyNamesWhatStays();
    void writeToVanishedFileFails_data();
    void writeToVanishedFileFails();
    void committedWritesReachTheFile_data();
    void committedWritesReachTheFile();
    void exhaustedNumbersAreNamed_data();
    void exhaustedNumbersAreNamed();
    void sourceOpenLeavesFileAlone_data();
    void sourceOpenLeavesFileAlone();
    void renameBank_data();
    void renameBank();
    void renameBankMergesNoteAndCount_data();
    void renameBankMergesNoteAndCount();
    void renameBankMergesIntoTheLowestTwin();
    void renameBankRefuses_data();
    void renameBankRefuses();
    void deleteBank_data();
    void deleteBank();
    void bankOperationFailsWhole_data();
    void bankOperationFailsWhole();
    void bankOperationOnReadOnlyDatabase_data();
    void bankOperationOnReadOnlyDatabase();
    void restoreRowsTakesBackAndRedoes_data();
    void restoreRowsTakesBackAndRedoes();
    void restoreRowsLeavesChangedRowsAlone_data();
    void restoreRowsLeavesChangedRowsAlone();
};

// Two global rows. QTest runs every test function once under each and appends the row's name to
// the test's tag, so a failure report shows which backend it came from.
void TestQuestionStore::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestQuestionStore::init()
{
    // A server row skips rather than fails when TestServer::available() is false, so the suite
    // still passes where only the file backend can run. A skip in init() skips the whole test
    // function for that row.
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

void TestQuestionStore::addAndFetch()
{
    // A fresh, empty database on the current backend. Each test function builds its own, so a case
    // never sees another's rows.
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // AddRow takes bank, question and answer in that order. It returns the new row's number
    // wrapped in a result whose ok(), value() and error() are read below.
    auto number = db->AddRow(QStringLiteral("单选题"), QStringLiteral("一加一等于几？"),
                             QStringLiteral("二"));
    QVERIFY2(number.ok(), qPrintable(number.error().text()));

    auto fetched = db->FetchQuestion(number.value());
    QVERIFY(fetched.ok());
    QVERIFY(fetched.value().has_value());
    // What AddRow stores: the three given texts, no note (std::nullopt) and the count "0". A new
    // question therefore starts out unmarked for the marked scope.
    const QuestionRow expected { number.value(),
                                 QStringLiteral("单选题"),
                                 QStringLiteral("一加一等于几？"),
                                 QStringLiteral("二"),
                                 std::nullopt,
                                 QStringLiteral("0") };
    QCOMPARE(*fetched.value(), expected);

    // ListAllRows must give the same single row, field for field, as FetchQuestion did.
    auto all = db->ListAllRows();
    QVERIFY(all.ok());
    QCOMPARE(all.value(), QList<QuestionRow> { expected });

    // The fresh database holds only the row just added, so number + 1 is unused. An absent row is
    // reported as success with an empty optional, not as an error.
    auto missing = db->FetchQuestion(number.value() + 1);
    QVERIFY(missing.ok());
    QVERIFY(!missing.value().has_value());
}

// Texts that a careless write or read path could alter. storesTextsIntact() stores each one in all
// five text columns.
void TestQuestionStore::storesTextsIntact_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringLiteral("");
    // A null QString goes in, and storesTextsIntact() expects an empty value back, not a missing
    // one.
    QTest::newRow("null string stored as empty text") << QString();
    QTest::newRow("multi-line") << QStringLiteral("第一行\r\n第二行\n第三行");
    QTest::newRow("quotes and SQL") << QStringLiteral("it's \"quoted\"; DROP TABLE 题; --");
    QTest::newRow("outside the BMP") << QStringLiteral("生僻字𠀀𠀁𪚥 😀👍");
    // 1,048,576 UTF-16 units of one CJK character, written to five columns of one row, so any
    // truncation of a long value shows.
    QTest::newRow("one megabyte") << QString(1024 * 1024, QChar(u'答'));
    QTest::newRow("leading and trailing blanks") << QStringLiteral("  题库  ");
}

void TestQuestionStore::storesTextsIntact()
{
    QFETCH(QString, text);
    // A null input is expected back as an empty string, never as a missing value.
    const QString stored = text.isNull() ? QStringLiteral("") : text;
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // The same text goes into bank, question and answer through AddRow, and into note and count
    // through their own writes, so each column's write path is checked.
    auto number = db->AddRow(text, text, text);
    QVERIFY2(number.ok(), qPrintable(number.error().text()));
    QVERIFY(db->WriteNote(number.value(), text).ok());
    QVERIFY(db->WriteCount(number.value(), text).ok());
    auto row = db->FetchQuestion(number.value());
    QVERIFY(row.ok() && row.value());
    QCOMPARE(row.value()->bank, stored);
    QCOMPARE(row.value()->question, stored);
    QCOMPARE(row.value()->answer, stored);
    QCOMPARE(row.value()->note, stored);
    QCOMPARE(row.value()->count, stored);
}

void TestQuestionStore::listBankNames()
{
    TempDatabase tmp(backend());
    // Two rows share a bank, so the list must hold that name only once.
    tmp.add(QStringLiteral("高中数学"), QStringLiteral("q1"));
    tmp.add(QStringLiteral("英语词汇"), QStringLiteral("q2"));
    tmp.add(QStringLiteral("高中数学"), QStringLiteral("q3"));
    // Both rows start with an empty bank. The raw UPDATE below gives the second one a NULL bank,
    // so the table holds one empty name and one missing name.
    const qint64 unnamed = tmp.add(QStringLiteral(""), QStringLiteral("q4"));
    const qint64 missing = tmp.add(QStringLiteral(""), QStringLiteral("q5"));
    QVERIFY(unnamed > 0 && missing > 0);
    QVERIFY(
        tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL WHERE 编号 = ?"), { missing }));

    auto db = tmp.open();
    QVERIFY(db);
    auto names = db->ListBankNames();
    QVERIFY(names.ok());
    // Each bank once; an empty and a missing name are the same, empty bank.
    QStringList sorted = names.value();
    // ListBankNames() returns names in the database's order, so sorting here makes this check
    // about which names come back, not their order. QString() compares equal to an empty string,
    // so either form for the empty bank passes.
    sorted.sort();
    QCOMPARE(sorted,
             (QStringList { QString(), QStringLiteral("英语词汇"), QStringLiteral("高中数学") }));

    // A database with no rows lists no banks and still reports success.
    TempDatabase empty(backend());
    auto none = empty.open()->ListBankNames();
    QVERIFY(none.ok());
    QVERIFY(none.value().isEmpty());
}

namespace {

// The bank names as `SELECT DISTINCT … ORDER BY` gives them, straight from the database, merged
// as ListBankNames() has always merged them: a missing name and an empty one are the one empty
// bank, where the first of the two comes.
QStringList distinctBankNames(const store::ConnectionSettings &settings)
{
    // A connection name no other QSqlDatabase connection in the process uses, so this plain check
    // connection cannot collide with one already open.
    const QString connection = QUuid::createUuid().toString();
    QStringList names;
    {
        // Picks the Qt driver that matches the backend. The server also needs host, port and
        // credentials; the file needs only its name.
        const bool server = settings.backend == Backend::Postgres;
        QSqlDatabase db = QSqlDatabase::addDatabase(
            server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(server ? settings.databaseName : settings.fileName);
        if (server) {
            db.setHostName(settings.host);
            db.setPort(settings.port);
            db.setUserName(settings.user);
            db.setPassword(settings.password);
        }
        QSqlQuery query(db);
        // A failure to open or to run the query is only logged. The loop below then reads no rows,
        // and the empty list makes the caller's comparison fail.
        if (!db.open()
            || !query.exec(QStringLiteral("SELECT DISTINCT 所属题库 FROM 题 ORDER BY 所属题库")))
            qWarning("%s", qPrintable(query.lastError().text()));
        bool seenEmpty = false;
        while (query.next()) {
            const QString name = query.value(0).toString();
            // std::exchange returns the old flag and sets it. The first empty-or-NULL value is
            // kept where the database sorted it, and every later one is skipped. Example: values
            // NULL, "", "b" give "", "b", since NULL becomes an empty string through toString().
            if (name.isEmpty() && std::exchange(seenEmpty, true))
                continue;
            names << name;
        }
    }
    // Runs only after the block above has destroyed db and query. Qt warns that a connection is
    // still in use when it is removed while such objects live.
    QSqlDatabase::removeDatabase(connection);
    return names;
}

} // namespace

void TestQuestionStore::bankNamesAsTheirDistinctValues_data()
{
    // Each name is given to two rows, so the store has duplicates to fold into one.
    QTest::addColumn<QList<store::Text>>("names"); // each given to two rows
    QTest::addColumn<QStringList>("before"); // statements run first, on a file only
    QTest::addColumn<QStringList>("after"); // statements run on the filled table, on a file only

    // 3,000 characters shared by the three names of the long-name row, so those names differ only
    // after it.
    const QString longName = QString(3000, u'长');
    // Case and surrounding blanks keep names apart, while the empty and the missing name make one
    // bank. The last entry is an ideographic space, not an empty name.
    QTest::newRow("case, blanks, the empty and the missing name")
        << QList<store::Text> { QStringLiteral("a"),  QStringLiteral("A"), QStringLiteral("a "),
                                QStringLiteral(" a"), QStringLiteral(""),  std::nullopt,
                                QStringLiteral("b"),  QStringLiteral("B"), QStringLiteral("　") }
        << QStringList() << QStringList();
    QTest::newRow("only the missing name")
        << QList<store::Text> { std::nullopt } << QStringList() << QStringList();
    QTest::newRow("only the empty name")
        << QList<store::Text> { QStringLiteral("") } << QStringList() << QStringList();
    QTest::newRow("no rows") << QList<store::Text>() << QStringList() << QStringList();
    // A private-use character, U+FFFD, two characters outside the BMP, and fullwidth and ASCII z.
    // Comparing UTF-16 units, as QString's operator< does, puts the two supplementary characters
    // before U+E000; comparing code points puts them after it. A list sorted again in memory by
    // QString would therefore fail this row wherever the database orders by code point.
    QTest::newRow("the order of bytes beyond the BMP")
        << QList<store::Text> { QStringLiteral("\uE000"), QStringLiteral("\uFFFD"),
                                QStringLiteral("𐀀"),      QStringLiteral("😀"),
                                QStringLiteral("ｚ"),     QStringLiteral("z") }
        << QStringList() << QStringList();
    // No normalization: the precomposed é and e followed by a combining acute are different names,
    // and both differ from plain e.
    QTest::newRow("composed and decomposed")
        << QList<store::Text> { QStringLiteral("é"), QStringLiteral("e\u0301"),
                                QStringLiteral("e") }
        << QStringList() << QStringList();
    // A prefix must sort before its extensions. Tab and line feed inside a name must neither be
    // trimmed nor split on.
    QTest::newRow("prefixes and control characters")
        << QList<store::Text> { QStringLiteral("ab"), QStringLiteral("a"), QStringLiteral("abc"),
                                QStringLiteral("a\tb"), QStringLiteral("a\nb") }
        << QStringList() << QStringList();
    QTest::newRow("long names with one beginning")
        << QList<store::Text> { longName + QStringLiteral("乙"), longName + QStringLiteral("甲"),
                                longName }
        << QStringList() << QStringList();
    // What only a file made elsewhere holds: SQLite keeps these, the server takes none of them.
    QTest::newRow("a name with a NUL")
        << QList<store::Text> { QStringLiteral("a"), QStringLiteral("a") + QChar(0) + u'b',
                                QStringLiteral("a") + QChar(0) }
        << QStringList() << QStringList();
    // Runs after the table is filled. The highest-numbered row of each bank gets its name cast to
    // BLOB, so the column holds every name both as text and as blob. What the distinct query
    // reports for that is taken as the expected list.
    QTest::newRow("a name that is a blob as well as a text")
        << QList<store::Text> { QStringLiteral("甲"), QStringLiteral("乙") } << QStringList()
        << QStringList { QStringLiteral(
               "UPDATE 题 SET 所属题库 = CAST(所属题库 AS BLOB) "
               "WHERE 编号 IN (SELECT max(编号) FROM 题 GROUP BY 所属题库)") };
    // Dropped before any row is added, so both the distinct query and the store work without the
    // index on the bank column.
    QTest::newRow("without the index of the bank")
        << QList<store::Text> { QStringLiteral("b"), std::nullopt, QStringLiteral("a") }
        << QStringList { QStringLiteral("DROP INDEX 题_所属题库") } << QStringList();
    // Rebuilds the table with the bank column in NOCASE collation and recreates its index. The
    // database's own DISTINCT and ORDER BY then treat ASCII letters without regard to case, and
    // the store has to report what that comparison gives.
    QTest::newRow("a column compared without regard to case")
        << QList<store::Text> { QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a"),
                                QStringLiteral("B"), QStringLiteral("") }
        << QStringList { QStringLiteral("DROP TABLE 题"),
                         QStringLiteral("CREATE TABLE 题 (编号 INTEGER PRIMARY KEY AUTOINCREMENT, "
                                        "所属题库 TEXT COLLATE NOCASE, 题目 TEXT, 答案 TEXT, "
                                        "自我备注 TEXT, 标记次数 TEXT)"),
                         QStringLiteral("CREATE INDEX 题_所属题库 ON 题 (所属题库)") }
        << QStringList();
    // Replaces the bank index with one in NOCASE while the column keeps its own collation, so the
    // index's order differs from the column's. The list must still follow the column's comparison.
    QTest::newRow("an index in another collation than the column's")
        << QList<store::Text> { QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a") }
        << QStringList { QStringLiteral("DROP INDEX 题_所属题库"),
                         QStringLiteral(
                             "CREATE INDEX 题_所属题库 ON 题 (所属题库 COLLATE NOCASE)") }
        << QStringList();
}

// Each bank once, in the order of the database's own comparison of names, whatever the names
// are and whatever index the file has: as the distinct values of the column have always given
// them.
void TestQuestionStore::bankNamesAsTheirDistinctValues()
{
    QFETCH(QList<store::Text>, names);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    // Rows with statements or with a NUL in a name run only on SQLite; on the server they skip.
    const bool fileOnly = !before.isEmpty() || !after.isEmpty()
        || std::any_of(names.begin(), names.end(),
                       [](const store::Text &name) { return name && name->contains(QChar(0)); });
    if (fileOnly)
        FILE_ONLY();
    TempDatabase tmp(backend());
    // The before statements run on the empty table, ahead of any row.
    for (const QString &sql : before)
        QVERIFY(tmp.execute(sql));
    // Two passes over the names, so each name ends up on two rows with different numbers.
    for (int copy = 0; copy < 2; ++copy) {
        for (const store::Text &name : names) {
            // orEmpty turns a missing name into an empty one for the insert. The UPDATE below then
            // makes that row's name NULL.
            const qint64 n = tmp.add(store::orEmpty(name), QStringLiteral("q"));
            QVERIFY(n > 0);
            if (!name)
                QVERIFY(tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL WHERE 编号 = ?"),
                                    { n }));
        }
    }
    for (const QString &sql : after)
        QVERIFY(tmp.execute(sql));

    // distinctBankNames() reads the expected list straight from the table before the store opens,
    // so it reflects the database's own DISTINCT and ORDER BY.
    const QStringList expected = distinctBankNames(tmp.settings());
    auto db = tmp.open();
    QVERIFY(db);
    const auto listed = db->ListBankNames();
    QVERIFY2(listed.ok(), qPrintable(listed.error().text()));
    QCOMPARE(listed.value(), expected);
}

void TestQuestionStore::listQuestionNumbers_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<QStringList>("expected"); // questions, in number order

    // The fixture: see listQuestionNumbers().
    const QString apostrophe = QStringLiteral("O'Brien的题");
    // The fixture adds 数学 rows as m0, m3, mnull and m1, with other banks between them. The result
    // must therefore come in number order, not grouped by count.
    QTest::newRow("all of a bank")
        << QStringLiteral("数学") << Scope::All << QStringList { "m0", "m3", "mnull", "m1" };
    // Marked keeps only rows whose count is present and not "0". m0 has "0" and mnull has none,
    // which leaves m3 and m1.
    QTest::newRow("marked leaves out 0 and missing")
        << QStringLiteral("数学") << Scope::Marked << QStringList { "m3", "m1" };
    QTest::newRow("unknown bank") << QStringLiteral("没有这个题库") << Scope::All << QStringList {};
    QTest::newRow("marked with nothing marked")
        << QStringLiteral("英语") << Scope::Marked << QStringList {};
    QTest::newRow("apostrophe") << apostrophe << Scope::All << QStringList { "apostrophe" };
    QTest::newRow("quotes") << QStringLiteral("\"引号\"") << Scope::All << QStringList { "quotes" };
    QTest::newRow("semicolon and SQL")
        << QStringLiteral("x'; DELETE FROM 题; --") << Scope::All << QStringList { "sql" };
    QTest::newRow("blanks are part of the name")
        << QStringLiteral(" 数学 ") << Scope::All << QStringList { "blanks" };
    // The empty name also matches the row that was added under null-bank and then set to NULL.
    QTest::newRow("empty name, with missing names")
        << QStringLiteral("") << Scope::All << QStringList { "empty", "null" };
    // Only English exists. Matching is exact, so a name in other case finds nothing.
    QTest::newRow("case matters") << QStringLiteral("ENGLISH") << Scope::All << QStringList {};
    // % is taken literally. No bank is called 数%, so nothing matches, though a LIKE pattern would
    // match every 数学 row.
    QTest::newRow("no wildcard") << QStringLiteral("数%") << Scope::All << QStringList {};
}

void TestQuestionStore::listQuestionNumbers()
{
    QFETCH(QString, bank);
    QFETCH(Scope, scope);
    QFETCH(QStringList, expected);

    TempDatabase tmp(backend());
    QMap<qint64, QString> questionOf;
    // Adds a row with no answer, no note and the given count. It records which question text the
    // new number carries, so the listed numbers can be compared as readable labels.
    auto add = [&](const QString &b, const char *q, const store::Text &count) {
        const qint64 n = tmp.add(b, QString::fromLatin1(q), QString(), std::nullopt, count);
        QVERIFY(n > 0);
        questionOf.insert(n, QString::fromLatin1(q));
    };
    add(QStringLiteral("数学"), "m0", QStringLiteral("0"));
    add(QStringLiteral("数学"), "m3", QStringLiteral("3"));
    add(QStringLiteral("英语"), "e0", QStringLiteral("0"));
    add(QStringLiteral("English"), "english", QStringLiteral("1"));
    add(QStringLiteral("数学"), "mnull", std::nullopt);
    add(QStringLiteral("数学"), "m1", QStringLiteral("1"));
    add(QStringLiteral("O'Brien的题"), "apostrophe", QStringLiteral("0"));
    add(QStringLiteral("\"引号\""), "quotes", QStringLiteral("0"));
    add(QStringLiteral("x'; DELETE FROM 题; --"), "sql", QStringLiteral("0"));
    add(QStringLiteral(" 数学 "), "blanks", QStringLiteral("0"));
    // This empty-named row, and the row below that is later set to NULL, are both in the empty
    // bank.
    add(QStringLiteral(""), "empty", QStringLiteral("0"));
    add(QStringLiteral("null-bank"), "null", QStringLiteral("0"));
    // Sets the bank of the row whose question is 'null' to NULL; tmp.add() was given a string for
    // it.
    QVERIFY(tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL WHERE 题目 = 'null'")));

    auto db = tmp.open();
    QVERIFY(db);
    auto numbers = db->ListQuestionNumbers(bank, scope);
    QVERIFY2(numbers.ok(), qPrintable(numbers.error().text()));
    QStringList got;
    // A number not in questionOf appends an empty label, which makes the comparison fail.
    for (qint64 n : numbers.value())
        got.append(questionOf.value(n));
    QCOMPARE(got, expected);
    // Nothing in the names could change what the statement does.
    QCOMPARE(db->ListAllRows().value().size(), questionOf.size());
}

namespace {

// Bank names around the longest a b-tree entry can hold, and far beyond it; two long ones that
// differ only in their last character.
const QString kLong3000 = QString(3000, QChar(u'长'));
// Two 10,000-character names that share 9,999 characters and differ only in the last one.
const QString kLongA = QString(9999, QChar(u'题')) + QStringLiteral("甲");
const QString kLongB = QString(9999, QChar(u'题')) + QStringLiteral("乙");
// 2,000 and 2,001 bytes in UTF-8.
const QString kAtBound = QString(666, QChar(u'字')) + QStringLiteral("ab");
const QString kPastBound = QString(666, QChar(u'字')) + QStringLiteral("abc");

// Hands a list of rows to an import, then what `after` returns.
std::function<store::Status(store::RowImport &)> handOver(const QList<QuestionRow> &rows,
                                                          std::function<store::Status()> after = {})
{
    // The lambda captures rows and after by value, so it stays usable after the caller's list goes
    // out of scope. importRows() calls it with its own target.
    return [rows, after](store::RowImport &target) {
        for (const QuestionRow &row : rows) {
            // The first row the import refuses ends the hand-over, and its status goes back to
            // importRows().
            if (store::Status s = target.add(row); !s.ok())
                return s;
        }
        // after runs only once every row was accepted. An empty function means success; a failing
        // one lets a test fail the source after all of its rows were given.
        return after ? after() : store::Status();
    };
}

QuestionRow rowOf(qint64 number, const store::Text &bank, const store::Text &question,
                  const store::Text &answer = QStringLiteral("a"),
                  const store::Text &note = std::nullopt,
                  const store::Text &count = QStringLiteral("0"))
{
    // Defaults: answer "a", no note, and count "0", the count AddRow gives a new row.
    return { number, bank, question, answer, note, count };
}

} // namespace

void TestQuestionStore::longBankNames_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<QStringList>("expected"); // questions, in number order

    // Five names, each giving an all row and a marked row. Every fixture bank has rows counted
    // "0", "2" and missing, in that order, so all lists them as /0, /2, /null and marked lists
    // only /2.
    const QList<std::pair<const char *, QString>> names {
        { "3000 characters", kLong3000 },       { "10000 characters", kLongA },
        { "shared prefix, other end", kLongB }, { "2000 bytes", kAtBound },
        { "2001 bytes", kPastBound },
    };
    for (const auto &[label, name] : names) {
        const QString tag = QString::fromLatin1(label);
        QTest::addRow("%s, all", label)
            << name << Scope::All << QStringList { tag + "/0", tag + "/2", tag + "/null" };
        QTest::addRow("%s, marked", label) << name << Scope::Marked << QStringList { tag + "/2" };
    }
    // The first 9,999 characters of kLongA name no bank. A match on a prefix of a long name would
    // return the rows of both kLongA and kLongB.
    QTest::newRow("prefix of a long name") << kLongA.left(9999) << Scope::All << QStringList {};
    // QString() as the bank selects the empty bank, which takes the rows of both the empty tag and
    // the null tag. The null tag has no row without a count, hence five labels.
    QTest::newRow("empty, all") << QString() << Scope::All
                                << QStringList { "empty/0", "empty/2", "empty/null", "null/0",
                                                 "null/2" };
    QTest::newRow("empty, marked")
        << QString() << Scope::Marked << QStringList { "empty/2", "null/2" };
}

// The fixture holds every bank of the table above, each with a row counted "0", one counted
// "2" and one without a count; the missing bank's rows are made from rows of the empty one.
void TestQuestionStore::longBankNames()
{
    QFETCH(QString, bank);
    QFETCH(Scope, scope);
    QFETCH(QStringList, expected);

    TempDatabase tmp(backend());
    QMap<qint64, QString> questionOf;
    const QList<std::pair<QString, QString>> banks {
        { QStringLiteral("3000 characters"), kLong3000 },
        { QStringLiteral("10000 characters"), kLongA },
        { QStringLiteral("shared prefix, other end"), kLongB },
        { QStringLiteral("2000 bytes"), kAtBound },
        { QStringLiteral("2001 bytes"), kPastBound },
        { QStringLiteral("empty"), QStringLiteral("") },
        { QStringLiteral("null"), QStringLiteral("") },
        { QStringLiteral("short"), QStringLiteral("短") },
    };
    // Three rows per bank, counted "0", "2" and missing, added in that order, so their numbers
    // rise in that order.
    for (const auto &[tag, name] : banks) {
        for (const store::Text &count : { store::Text(QStringLiteral("0")),
                                          store::Text(QStringLiteral("2")), store::Text() }) {
            // The null tag skips its missing-count row, so that bank has two rows: "null/0" and
            // "null/2".
            if (tag == QStringLiteral("null") && !count)
                continue;
            // A label such as "2000 bytes/2" or "empty/null", unique to each row.
            const QString question
                = tag + QLatin1Char('/') + count.value_or(QStringLiteral("null"));
            const qint64 n = tmp.add(name, question, QString(), std::nullopt, count);
            QVERIFY(n > 0);
            questionOf.insert(n, question);
        }
    }
    // Only the null tag's rows have questions starting with "null/". Neither the tag nor / is a
    // LIKE wildcard.
    QVERIFY(tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL WHERE 题目 LIKE 'null/%'")));

    auto db = tmp.open();
    QVERIFY(db);
    auto numbers = db->ListQuestionNumbers(bank, scope);
    QVERIFY2(numbers.ok(), qPrintable(numbers.error().text()));
    QStringList got;
    for (qint64 n : numbers.value())
        got.append(questionOf.value(n));
    QCOMPARE(got, expected);

    // Each name once, the empty one first (it sorts first, and the missing one is the same bank),
    // the others in the order of their characters.
    auto names = db->ListBankNames();
    QVERIFY2(names.ok(), qPrintable(names.error().text()));
    // Expected order: the empty bank first, then by character. The 字 (U+5B57) names come first,
    // with the "ab" ending before its extension "abc". Then 短, then 长, then the 题 names, where 乙
    // (U+4E59) sorts before 甲 (U+7532), so kLongB comes before kLongA.
    QCOMPARE(names.value(),
             (QStringList { QString(), kAtBound, kPastBound, QStringLiteral("短"), kLong3000,
                            kLongB, kLongA }));
}

// More rows than the server hands over in one batch of its cursor, in order and whole.
void TestQuestionStore::listAllRowsInBatches()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    QList<QuestionRow> rows;
    // 12,001 rows numbered 2, 4, …, 24,002, so the carried numbers leave gaps. The bank is b0 to
    // b6 by n % 7, the answer is missing when n is a multiple of 3, and the note is present when n
    // is a multiple of 5. For example, n = 15 gives number 30, bank b1, no answer and the note.
    for (qint64 n = 1; n <= 12001; ++n)
        rows.append(rowOf(n * 2, QStringLiteral("b%1").arg(n % 7), QStringLiteral("q%1").arg(n),
                          n % 3 ? store::Text(QStringLiteral("a")) : std::nullopt,
                          n % 5 ? std::nullopt : store::Text(QStringLiteral("备注"))));
    // renumber is false and the database is empty, so the carried numbers are kept, as
    // importRowsNumbers() checks.
    auto imported = db->importRows(false, handOver(rows));
    QVERIFY2(imported.ok(), qPrintable(imported.error().text()));
    auto all = db->ListAllRows();
    QVERIFY2(all.ok(), qPrintable(all.error().text()));
    QCOMPARE(all.value().size(), rows.size());
    // Compares whole lists, so the order and every field must survive, including the missing
    // answers and notes.
    QCOMPARE(all.value(), rows);
}

// A read of every row inside a transaction belongs to it: it must neither end the transaction
// nor miss what it wrote.
void TestQuestionStore::listAllRowsInsideTransaction()
{
    TempDatabase tmp(backend());
    tmp.add(QStringLiteral("b"), QStringLiteral("before"));
    auto db = tmp.open();
    QVERIFY(db);
    qsizetype seen = 0;
    // inTransaction() runs the lambda. Going by the checks below, it undoes everything when the
    // lambda returns a failure and hands that failure back.
    const store::Status failed = db->inTransaction([&]() -> store::Status {
        if (!db->AddRow(QStringLiteral("b"), QStringLiteral("inside"), QString()).ok())
            return Error::failed(QStringLiteral("add"));
        auto all = db->ListAllRows();
        if (!all.ok())
            return all.status();
        // The "before" row plus the row added just now. A read that missed the transaction's own
        // write would see 1.
        seen = all.value().size();
        if (!db->AddRow(QStringLiteral("b"), QStringLiteral("after the read"), QString()).ok())
            return Error::failed(QStringLiteral("second add"));
        // Fails on purpose so the transaction is rolled back. Had the read ended the transaction,
        // the two adds would already be committed.
        return Error::failed(QStringLiteral("stop"));
    });
    QCOMPARE(failed.error().message, QStringLiteral("stop"));
    QCOMPARE(seen, 2);
    // A new connection sees only the first row: both adds inside the transaction were rolled back,
    // including the one after the read.
    const auto rows = tmp.open()->ListAllRows().value();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().question, QStringLiteral("before"));
}

// Texts that mean something to a bulk format (tabs, line ends, backslashes, the end-of-data
// line) or to UTF-16 (characters outside the Basic Multilingual Plane) come back as they went.
void TestQuestionStore::importRowsKeepsTexts()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // One row per hazard: tabs, all three kinds of line end, backslash sequences, and surrogate
    // pairs. Rows 6 and 7 are all-empty and all-missing and must stay different. Then a
    // 40,000-character question, control and non-breaking blanks, and a count with blanks around
    // it that must not be trimmed.
    const QList<QuestionRow> rows {
        rowOf(1, QStringLiteral("制表\t符"), QStringLiteral("a\tb\t"), QStringLiteral("\\")),
        rowOf(2, QStringLiteral("b"), QStringLiteral("行一\r\n行二\n行三\r"),
              QStringLiteral("\\.\n\\.")),
        rowOf(3, QStringLiteral("b"), QStringLiteral("\\.")),
        rowOf(4, QStringLiteral("\\N"), QStringLiteral("\\N"), QStringLiteral("\\t\\n\\\\")),
        rowOf(5, QStringLiteral("𠀀𝄞"), QStringLiteral("😀 表情"), QStringLiteral("𩸽")),
        rowOf(6, QStringLiteral(""), QStringLiteral(""), QStringLiteral(""), QStringLiteral(""),
              QStringLiteral("")),
        rowOf(7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        rowOf(8, QStringLiteral("'\"; --"), QString(40000, QChar(u'长')),
              QStringLiteral("\x01\x7f\u00a0\u3000"), QStringLiteral("备注\\"),
              QStringLiteral(" 3 ")),
    };
    auto imported = db->importRows(false, handOver(rows));
    QVERIFY2(imported.ok(), qPrintable(imported.error().text()));
    // Every row counts as imported; none is skipped, since the database was empty.
    QCOMPARE(imported.value().imported, rows.size());
    // keptNumbers is true because the database was empty and renumber was false (see
    // importRowsNumbers()).
    QVERIFY(imported.value().keptNumbers);
    // Read through a second connection, so the check sees what was committed.
    QCOMPARE(tmp.open()->ListAllRows().value(), rows);
}

void TestQuestionStore::importRowsNumbers_data()
{
    QTest::addColumn<int>("before"); // rows added and deleted again before the import
    QTest::addColumn<bool>("kept"); // one row stays in the database
    QTest::addColumn<bool>("renumber");
    QTest::addColumn<QList<qint64>>("carried"); // the numbers the rows carry (0: none)
    QTest::addColumn<QList<qint64>>("stored"); // the numbers they get, in the same order
    QTest::addColumn<qint64>("next"); // the number of a row added afterwards

    using L = QList<qint64>;
    // Carried numbers are kept even out of order, and the next row gets 8, one past the highest.
    QTest::newRow("kept") << 0 << false << false << L { 7, 3 } << L { 7, 3 } << qint64(8);
    // 0 means no number, so the rows are numbered 1 and 2 as they come.
    QTest::newRow("none carried") << 0 << false << false << L { 0, 0 } << L { 1, 2 } << qint64(3);
    // A number-less row gets one past the highest number seen so far in the import. After 5 it
    // gets 6. Then 3 is kept, and the next number-less row gets 7, since 6 is taken. 9 is kept,
    // and 10 follows.
    QTest::newRow("after every number before them")
        << 0 << false << false << L { 5, 0, 3, 0, 9 } << L { 5, 6, 3, 7, 9 } << qint64(10);
    // A number below zero counts as none, so -4 becomes 1 while 2 is kept.
    QTest::newRow("below zero is none")
        << 0 << false << false << L { -4, 2 } << L { 1, 2 } << qint64(3);
    // Numbers 1 to 3 were handed out and their rows deleted. The number-less row gets 4, yet the
    // carried 2 is still kept, since no row holds it.
    QTest::newRow("after numbers of deleted rows")
        << 3 << false << false << L { 0, 2 } << L { 4, 2 } << qint64(5);
    // renumber ignores carried numbers altogether and numbers the rows 1 and 2.
    QTest::newRow("renumbered") << 0 << false << true << L { 7, 3 } << L { 1, 2 } << qint64(3);
    // One row, number 1, stays in the database, so carried numbers are not kept. The rows follow
    // it as 2 and 3, and keptNumbers is false.
    QTest::newRow("into a used database")
        << 0 << true << false << L { 7, 3 } << L { 2, 3 } << qint64(4);
}

void TestQuestionStore::importRowsNumbers()
{
    QFETCH(int, before);
    QFETCH(bool, kept);
    QFETCH(bool, renumber);
    QFETCH(QList<qint64>, carried);
    QFETCH(QList<qint64>, stored);
    QFETCH(qint64, next);

    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // Each pass adds a row and deletes it at once, so numbers 1 to before have been handed out but
    // no row holds them.
    for (int i = 0; i < before; ++i)
        QVERIFY(db->DeleteRow(tmp.add(QStringLiteral("old"), QStringLiteral("old"))).ok());
    if (kept)
        tmp.add(QStringLiteral("old"), QStringLiteral("old"));
    QList<QuestionRow> rows;
    for (qint64 number : carried)
        rows.append(rowOf(number, QStringLiteral("b"), QStringLiteral("q%1").arg(rows.size())));
    auto imported = db->importRows(renumber, handOver(rows));
    QVERIFY2(imported.ok(), qPrintable(imported.error().text()));
    // Numbers are kept only when the database held no row and renumber was off.
    QCOMPARE(imported.value().keptNumbers, !kept && !renumber);
    QList<qint64> got(rows.size());
    const QList<QuestionRow> all = db->ListAllRows().value();
    for (const QuestionRow &row : all) {
        // Skips the rows of bank old. mid(1) drops the leading q and leaves the index into got.
        if (row.bank == QStringLiteral("b"))
            got[row.question->mid(1).toInt()] = row.number;
    }
    QCOMPARE(got, stored);
    // AddRow must continue past every stored number, including numbers that were only ever
    // carried.
    QCOMPARE(db->AddRow(QStringLiteral("b"), QStringLiteral("later"), QString()).value(), next);
}

// Only rows there before the import count: a missing bank, question or answer equals an empty
// one, and the same question twice within the import comes twice.
void TestQuestionStore::importRowsSkipsWhatWasThere()
{
    TempDatabase tmp(backend());
    tmp.add(QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a"));
    const qint64 unnamed = tmp.add(QStringLiteral(""), QStringLiteral("q"), QStringLiteral(""));
    // The second existing row gets an empty bank and a NULL answer, to meet import rows with a
    // missing bank and an empty answer.
    QVERIFY(tmp.execute(QStringLiteral("UPDATE 题 SET 答案 = NULL WHERE 编号 = ?"), { unnamed }));
    auto db = tmp.open();
    QVERIFY(db);
    // Rows 0 and 1 match the existing rows and are skipped: a different note or count does not
    // matter, and missing counts as empty. Row 2 differs by a trailing blank and row 3 by case, so
    // both go in. Rows 4 and 5 are the same new question twice, and both are imported. That gives
    // 2 skipped and 4 imported.
    const QList<QuestionRow> rows {
        rowOf(0, QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a"),
              QStringLiteral("另一个备注"), QStringLiteral("5")),
        rowOf(0, std::nullopt, QStringLiteral("q"), QStringLiteral("")),
        rowOf(0, QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a ")),
        rowOf(0, QStringLiteral("B"), QStringLiteral("q"), QStringLiteral("a")),
        rowOf(0, QStringLiteral("b"), QStringLiteral("新题"), QStringLiteral("a")),
        rowOf(0, QStringLiteral("b"), QStringLiteral("新题"), QStringLiteral("a")),
    };
    auto imported = db->importRows(false, handOver(rows));
    QVERIFY2(imported.ok(), qPrintable(imported.error().text()));
    QCOMPARE(imported.value().skipped, 2);
    QCOMPARE(imported.value().imported, 4);
    const auto all = db->ListAllRows().value();
    QCOMPARE(all.size(), 6);
    // The two old rows hold numbers 1 and 2. The four imported rows follow as 3 to 6, with no note
    // and count "0", since they carried no number.
    QCOMPARE(all.mid(2),
             (QList<QuestionRow> { rowOf(3, rows[2].bank, rows[2].question, rows[2].answer),
                                   rowOf(4, rows[3].bank, rows[3].question, rows[3].answer),
                                   rowOf(5, rows[4].bank, rows[4].question, rows[4].answer),
                                   rowOf(6, rows[5].bank, rows[5].question, rows[5].answer) }));
}

void TestQuestionStore::importRowsFailsWhole_data()
{
    QTest::addColumn<bool>("used"); // the database holds a row before
    QTest::addColumn<QString>("fault"); // "source": the rows' end fails; "number": a number twice;
                                        // "write": the database refuses every write
    QTest::addColumn<QString>("mentions");

    // The source rows expect their own message back; the other faults expect the store's fixed
    // text for a failed import.
    QTest::newRow("source fails, empty database") << false << "source"
                                                  << "坏文件";
    QTest::newRow("source fails, used database") << true << "source"
                                                 << "坏文件";
    QTest::newRow("a number twice") << false << "number"
                                    << "题目没有导入";
    QTest::newRow("writes refused, empty database") << false << "write"
                                                    << "题目没有导入";
    QTest::newRow("writes refused, used database") << true << "write"
                                                   << "题目没有导入";
}

// Rows handed over before the fault, many thousands of them, are not kept: nothing is written.
void TestQuestionStore::importRowsFailsWhole()
{
    QFETCH(bool, used);
    QFETCH(QString, fault);
    QFETCH(QString, mentions);

    TempDatabase tmp(backend());
    if (used)
        tmp.add(QStringLiteral("old"), QStringLiteral("old"));
    auto db = tmp.open();
    QVERIFY(db);
    const auto before = db->ListAllRows().value();
    QList<QuestionRow> rows;
    // 20,000 rows numbered 1 to 20,000, so the failure comes after a large amount has been handed
    // over.
    for (qint64 n = 1; n <= 20000; ++n)
        rows.append(rowOf(n, QStringLiteral("b"), QStringLiteral("q%1").arg(n)));
    // A row carrying 7 again after row 7, so the import meets a duplicate number at its very end.
    if (fault == QStringLiteral("number"))
        rows.append(rowOf(7, QStringLiteral("b"), QStringLiteral("again")));
    // The database refuses every write from here on; this is cleared again right after the import.
    if (fault == QStringLiteral("write"))
        QVERIFY(tmp.failWrites());
    auto imported
        = db->importRows(false, handOver(rows, [&]() -> store::Status {
                             // The source fault comes from handOver's after callback, once every
                             // row was accepted.
                             if (fault == QStringLiteral("source"))
                                 return Error::failed(QStringLiteral("坏文件第 20001 行"));
                             return store::Status();
                         }));
    // Writes are allowed again before the checks, so a new connection can open and read.
    QVERIFY(tmp.failWrites(false));
    QVERIFY(!imported.ok());
    QVERIFY2(imported.error().message.contains(mentions), qPrintable(imported.error().text()));
    // Through a new connection, the table is exactly as before, whether it was empty or held the
    // one old row.
    QCOMPARE(tmp.open()->ListAllRows().value(), before);
    // The same store object goes on working, with a number no row had.
    auto later = db->AddRow(QStringLiteral("b"), QStringLiteral("later"), QString());
    QVERIFY2(later.ok(), qPrintable(later.error().text()));
    // ListAllRows() gives rows in number order, so before.last() holds the highest number there
    // was.
    QVERIFY(later.value() > (before.isEmpty() ? 0 : before.last().number));
}

void TestQuestionStore::writesChangeOnlyTheirColumns()
{
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("题库1"), QStringLiteral("问"), QStringLiteral("答"),
                             QStringLiteral("备注"), QStringLiteral("2"));
    auto db = tmp.open();
    QVERIFY(db);
    // ModifyRow rewrites bank, question and answer. The note and count written by tmp.add() must
    // stay.
    QVERIFY(
        db->ModifyRow(n, QStringLiteral("题库2"), QStringLiteral("新问"), QStringLiteral("新答"))
            .ok());
    QuestionRow row = *db->FetchQuestion(n).value();
    QCOMPARE(row,
             (QuestionRow { n, QStringLiteral("题库2"), QStringLiteral("新问"),
                            QStringLiteral("新答"), QStringLiteral("备注"), QStringLiteral("2") }));

    // WriteNote and WriteCount each change only their own column. The three texts ModifyRow set
    // must stay.
    QVERIFY(db->WriteNote(n, QStringLiteral("新备注")).ok());
    QVERIFY(db->WriteCount(n, QStringLiteral("3")).ok());
    row = *db->FetchQuestion(n).value();
    QCOMPARE(
        row,
        (QuestionRow { n, QStringLiteral("题库2"), QStringLiteral("新问"), QStringLiteral("新答"),
                       QStringLiteral("新备注"), QStringLiteral("3") }));
}

// The four single-row writes, so a test can run once for each.
enum class Write { Note, Count, Modify, Delete };

// Maps each Write to one call with fixed arguments and returns that call's status.
static store::Status runWrite(QuestionStore &db, Write write, qint64 n)
{
    switch (write) {
    case Write::Note:
        return db.WriteNote(n, QStringLiteral("x"));
    case Write::Count:
        return db.WriteCount(n, QStringLiteral("1"));
    case Write::Modify:
        return db.ModifyRow(n, QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a"));
    case Write::Delete:
        return db.DeleteRow(n);
    }
    // Reached only for a value outside the enum, and then reports success.
    return store::Status();
}

// Shared by the _data slots of writeToDeletedRowIsAnError() and failedWriteKeepsTheRow(), so both
// cover the same four writes.
static void addWriteRows()
{
    QTest::addColumn<Write>("write");
    QTest::newRow("WriteNote") << Write::Note;
    QTest::newRow("WriteCount") << Write::Count;
    QTest::newRow("ModifyRow") << Write::Modify;
    QTest::newRow("DeleteRow") << Write::Delete;
}

void TestQuestionStore::writeToDeletedRowIsAnError_data()
{
    addWriteRows();
}

void TestQuestionStore::writeToDeletedRowIsAnError()
{
    QFETCH(Write, write);
    TempDatabase tmp(backend());
    const qint64 kept = tmp.add(QStringLiteral("b"), QStringLiteral("kept"));
    const qint64 gone = tmp.add(QStringLiteral("b"), QStringLiteral("gone"));
    auto db = tmp.open();
    // A second store on the same database deletes the row, so db has not seen the delete itself.
    auto other = tmp.open();
    QVERIFY(db && other);
    QVERIFY(other->DeleteRow(gone).ok());

    // Even DeleteRow of a row that is already gone must fail with NotFound rather than report
    // success.
    const store::Status status = runWrite(*db, write, gone);
    QVERIFY(!status.ok());
    QCOMPARE(status.error().kind, Error::Kind::NotFound);
    QVERIFY(!status.error().message.isEmpty());
    // Nothing else was touched, and no row came back.
    const auto rows = db->ListAllRows().value();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().number, kept);
    QCOMPARE(rows.first().question, QStringLiteral("kept"));
}

void TestQuestionStore::failedWriteKeepsTheRow_data()
{
    addWriteRows();
}

void TestQuestionStore::failedWriteKeepsTheRow()
{
    QFETCH(Write, write);
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a"),
                             QStringLiteral("note"), QStringLiteral("4"));
    auto db = tmp.open();
    QVERIFY(db);
    const QuestionRow before = *db->FetchQuestion(n).value();
    // Writes to the database fail from here until failWrites(false).
    QVERIFY(tmp.failWrites());

    const store::Status status = runWrite(*db, write, n);
    QVERIFY(!status.ok());
    // The injected failure's text reaches the error's detail.
    QVERIFY(status.error().detail.contains(QStringLiteral("simulated write failure")));
    QCOMPARE(*db->FetchQuestion(n).value(), before);
    // A new row cannot be added either, and the table still holds one row.
    auto added = db->AddRow(QStringLiteral("b"), QStringLiteral("new"), QString());
    QVERIFY(!added.ok());
    QCOMPARE(db->ListAllRows().value().size(), 1);

    // Once the fault clears, the same connection writes again.
    QVERIFY(tmp.failWrites(false));
    // The same store object, not a reopened one, must write once writes succeed again.
    QVERIFY(runWrite(*db, write, n).ok());
}

void TestQuestionStore::numbersAreNeverReused()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    const qint64 first = db->AddRow(QStringLiteral("b"), QStringLiteral("1"), QString()).value();
    const qint64 last = db->AddRow(QStringLiteral("b"), QStringLiteral("2"), QString()).value();
    QVERIFY(db->DeleteRow(last).ok());
    // Closing and reopening drops whatever the store object held in memory, so the next number
    // must come from the database.
    db.reset();
    db = tmp.open();
    const qint64 next = db->AddRow(QStringLiteral("b"), QStringLiteral("3"), QString()).value();
    // The deleted row had the highest number, yet its number is not handed out again.
    QVERIFY(next > last);
    QVERIFY(last > first);
    // A drill that still holds the deleted number finds no row, not the new question.
    QVERIFY(!db->FetchQuestion(last).value().has_value());
}

void TestQuestionStore::seesOtherConnectionsWrites()
{
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    auto drill = tmp.open();
    auto editor = tmp.open();
    QVERIFY(drill && editor);
    // The drill store counts one row in bank b before the editor adds another.
    QCOMPARE(drill->ListQuestionNumbers(QStringLiteral("b"), Scope::All).value().size(), 1);
    QVERIFY(editor->AddRow(QStringLiteral("b"), QStringLiteral("q2"), QString()).ok());
    // drill writes the note while editor is open, and editor then reads it.
    QVERIFY(drill->WriteNote(n, QStringLiteral("note")).ok());
    // The editor's new row shows up in the drill's list without reopening.
    QCOMPARE(drill->ListQuestionNumbers(QStringLiteral("b"), Scope::All).value().size(), 2);
    QCOMPARE(editor->FetchQuestion(n).value()->note, QStringLiteral("note"));
}

void TestQuestionStore::transactionIsAllOrNothing()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // The row is added, then the body returns a failure, so the add must be rolled back.
    store::Status failed = db->inTransaction([&db] {
        if (!db->AddRow(QStringLiteral("b"), QStringLiteral("1"), QString()).ok())
            return store::Status(Error { Error::Kind::Failed, QStringLiteral("first"), {} });
        return store::Status(Error { Error::Kind::Failed, QStringLiteral("stop"), {} });
    });
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error().message, QStringLiteral("stop"));
    // Nothing stayed, not even the row that was added successfully inside.
    QVERIFY(db->ListAllRows().value().isEmpty());

    // A transaction whose body succeeds is committed, and a separate connection sees the row.
    QVERIFY(db->inTransaction([&db] {
                  return db->AddRow(QStringLiteral("b"), QStringLiteral("1"), QString()).status();
              }).ok());
    QCOMPARE(tmp.open()->ListAllRows().value().size(), 1);
}

void TestQuestionStore::insertRowKeepsEverything()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // An empty bank with every other text missing. insertRow must keep the missing values missing,
    // unlike AddRow, which sets the count "0".
    const QuestionRow missing {
        5, QStringLiteral(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt
    };
    const QuestionRow full { 9,
                             QStringLiteral("b"),
                             QStringLiteral("q"),
                             QStringLiteral("a"),
                             QStringLiteral(""),
                             QStringLiteral("3") };
    // With keepNumber true, the row takes its carried number and returns it as the result.
    QCOMPARE(db->insertRow(missing, true).value(), 5);
    QCOMPARE(db->insertRow(full, true).value(), 9);
    QCOMPARE(db->ListAllRows().value(), (QList<QuestionRow> { missing, full }));

    // A taken number is an error; without keepNumber the row gets a fresh one past the highest.
    QVERIFY(!db->insertRow(full, true).ok());
    // Number 9 is taken, so insertRow(full, true) fails. Without keepNumber the row gets 10, one
    // past the highest, and AddRow then gives 11.
    QCOMPARE(db->insertRow(full, false).value(), 10);
    QCOMPARE(db->AddRow(QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a")).value(), 11);
}

void TestQuestionStore::carriedNumbersKeepTheNextAhead_data()
{
    QTest::addColumn<int>("deletedFirst"); // rows added, then deleted, before the carrying
    QTest::addColumn<QList<qint64>>("carried"); // numbers given with insertRow, in this order
    QTest::addColumn<bool>("inOneTransaction");

    // The numbers fall, 30, 7, 2: the last carried number is the lowest, yet the next number must
    // be past 30.
    QTest::newRow("one by one, falling") << 0 << QList<qint64> { 30, 7, 2 } << false;
    QTest::newRow("in one transaction, falling") << 0 << QList<qint64> { 30, 7, 2 } << true;
    // Twelve rows were added and deleted first. Numbers 1 and 2 are then carried, and the next
    // number must be past 12, not 3.
    QTest::newRow("below numbers used before, one by one") << 12 << QList<qint64> { 1, 2 } << false;
    QTest::newRow("below numbers used before, in one transaction")
        << 12 << QList<qint64> { 1, 2 } << true;
}

// The next number the database gives is past every number it has given or been given, whatever
// order the numbers of an import come in: it neither collides with a carried row nor reuses the
// number of a deleted one.
void TestQuestionStore::carriedNumbersKeepTheNextAhead()
{
    QFETCH(int, deletedFirst);
    QFETCH(QList<qint64>, carried);
    QFETCH(bool, inOneTransaction);
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    qint64 highest = 0;
    // highest tracks the largest number handed out to rows that have since been deleted.
    for (int i = 0; i < deletedFirst; ++i) {
        const qint64 n = db->AddRow(QStringLiteral("b"), QString::number(i), QString()).value();
        QVERIFY(db->DeleteRow(n).ok());
        highest = std::max(highest, n);
    }
    auto carry = [&]() -> store::Status {
        for (const qint64 number : carried) {
            const QuestionRow row { number,    QStringLiteral("b"), QString::number(number),
                                    QString(), std::nullopt,        QStringLiteral("0") };
            // With keepNumber true, the row must get exactly its carried number; anything else
            // fails the step.
            if (auto n = db->insertRow(row, true); !n.ok() || n.value() != number)
                return Error { Error::Kind::Failed, QStringLiteral("insertRow"), {} };
        }
        // A row numbered by the database right after them, in the same transaction if any.
        const auto fresh
            = db->insertRow(QuestionRow { 0, QStringLiteral("b"), QStringLiteral("f"), QString(),
                                          std::nullopt, QStringLiteral("0") },
                            false);
        // carried is never empty in the data rows, so max_element points at its largest number.
        if (!fresh.ok() || fresh.value() <= *std::max_element(carried.begin(), carried.end()))
            return Error { Error::Kind::Failed, QStringLiteral("fresh number too low"), {} };
        // From here on, highest is the number the database gave the fresh row.
        highest = fresh.value();
        return store::Status();
    };
    // The same steps run either in one transaction or as separate calls, and the next number must
    // stay ahead in both.
    const store::Status carriedOver = inOneTransaction ? db->inTransaction(carry) : carry();
    QVERIFY2(carriedOver.ok(),
             qPrintable(carriedOver.ok() ? QString() : carriedOver.error().message));

    const auto next = db->AddRow(QStringLiteral("b"), QStringLiteral("new"), QString());
    QVERIFY2(next.ok(), qPrintable(next.ok() ? QString() : next.error().message));
    // AddRow's number must be past the fresh row, and so past every carried and deleted number.
    QVERIFY2(next.value() > highest, qPrintable(QString::number(next.value())));
    const auto imported
        = db->insertRow(QuestionRow { 0, QStringLiteral("b"), QStringLiteral("x"), QString(),
                                      std::nullopt, QStringLiteral("0") },
                        false);
    QVERIFY(imported.ok());
    // A number-less insertRow after AddRow also keeps moving forward.
    QVERIFY(imported.value() > next.value());
}

void TestQuestionStore::openRefuses_data()
{
    QTest::addColumn<QByteArray>("content"); // what the file holds; "<none>" for no file
    QTest::addColumn<QString>("setup"); // a statement run on a fresh database instead, if any
    QTest::addColumn<Error::Kind>("kind");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("missing file") << QByteArray("<none>") << QString() << Error::Kind::NotFound
                                  << QStringLiteral("找不到");
    QTest::newRow("text file") << QByteArray("not a database\n").repeated(100) << QString()
                               << Error::Kind::NotADatabase << QStringLiteral("不是题库文件");
    // 8,192 bytes from a fixed formula, so the file is the same on every run.
    QByteArray random(8192, 0);
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    QTest::newRow("random bytes") << random << QString() << Error::Kind::NotADatabase
                                  << QStringLiteral("不是题库文件");
    QByteArray access(4096, 0);
    // The first 19 bytes carry the header text for the kind of file this row is named after, and
    // the rest stays zero. The error must mention Access.
    access.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    QTest::newRow("old Access file")
        << access << QString() << Error::Kind::NotADatabase << QStringLiteral("Access");
    // These rows run a statement on a created database instead of writing a file, so they apply to
    // both backends.
    QTest::newRow("no table") << QByteArray() << QStringLiteral("DROP TABLE 题")
                              << Error::Kind::NotADatabase << QStringLiteral("没有表“题”");
    QTest::newRow("missing column")
        << QByteArray() << QStringLiteral("ALTER TABLE 题 DROP COLUMN 自我备注")
        << Error::Kind::NotADatabase << QStringLiteral("缺少列“自我备注”");
}

void TestQuestionStore::openRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, setup);
    QFETCH(Error::Kind, kind);
    QFETCH(QString, mentions);
    // Rows that write a raw file only make sense on the file backend.
    if (setup.isEmpty())
        FILE_ONLY();

    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    if (!setup.isEmpty()) {
        // On a server the learners' records hang on the table.
        if (backend() == Backend::Postgres && setup == QStringLiteral("DROP TABLE 题"))
            setup += QStringLiteral(" CASCADE");
        QVERIFY(tmp.execute(setup));
    } else {
        // The database TempDatabase made is removed, and the row's content takes its place.
        QVERIFY(QFile::remove(tmp.path()));
        if (content != "<none>") {
            QFile file(tmp.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    // The bytes before the open, or none when there is no file, to compare after the refusal.
    QByteArray before;
    if (QFile file(tmp.path()); file.open(QIODevice::ReadOnly))
        before = file.readAll();

    auto opened = QuestionStore::open(tmp.settings());
    QVERIFY(!opened.ok());
    QCOMPARE(opened.error().kind, kind);
    QVERIFY2(opened.error().message.contains(mentions), qPrintable(opened.error().message));
    // The message must also contain tmp.path().
    QVERIFY2(opened.error().message.contains(tmp.path()), qPrintable(opened.error().message));

    // Refusing changes nothing on disk, and makes no file where there was none.
    if (backend() == Backend::Sqlite) {
        // The file exists afterwards exactly when the row provided one, so a refused open must not
        // create it.
        QCOMPARE(QFile::exists(tmp.path()), content != "<none>");
        if (QFile file(tmp.path()); file.open(QIODevice::ReadOnly))
            QCOMPARE(file.readAll(), before);
    }
}

void TestQuestionStore::createRefusesExistingFile()
{
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    // create() on a location that already holds a database fails and names the path. The existing
    // row stays readable.
    const store::Status again = QuestionStore::create(tmp.settings());
    QVERIFY(!again.ok());
    QVERIFY(again.error().message.contains(tmp.path()));
    QVERIFY(tmp.open()->FetchQuestion(n).value().has_value());
}

void TestQuestionStore::createMakesOwnerOnlyFile()
{
    FILE_ONLY();
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    const QFile::Permissions permissions = QFile::permissions(tmp.path());
    // The owner can read and write, and no group or other permission bit is set.
    QVERIFY(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner));
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(permissions & others, QFile::Permissions());
}

void TestQuestionStore::createInMissingFolderLeavesNothing()
{
    FILE_ONLY();
    TempDatabase tmp(backend());
    store::ConnectionSettings settings;
    // A path under folders that do not exist.
    settings.fileName = tmp.dir() + QStringLiteral("/no/such/folder/db.DLL");
    const store::Status created = QuestionStore::create(settings);
    QVERIFY(!created.ok());
    QVERIFY(created.error().message.contains(settings.fileName));
    // The failed create leaves no file behind.
    QVERIFY(!QFile::exists(settings.fileName));
}

// A log or journal left beside a removed file would be taken for part of the next file made
// under its name; a file that merely shares the folder is not the database's.
void TestQuestionStore::destroyTakesTheSideFiles()
{
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    if (backend() == Backend::Postgres) {
        // The server's database is its administrator's: it stays, rows and all.
        const store::Status destroyed = QuestionStore::destroy(tmp.settings());
        QVERIFY2(destroyed.ok(), qPrintable(destroyed.error().text()));
        auto db = tmp.open();
        QVERIFY(db);
        QVERIFY(db->FetchQuestion(n).value().has_value());
        return;
    }
    // SQLite's side files for the write-ahead log, its shared-memory index and the rollback
    // journal, named by appending to the database path.
    const QStringList sideFiles { tmp.path() + QStringLiteral("-wal"),
                                  tmp.path() + QStringLiteral("-shm"),
                                  tmp.path() + QStringLiteral("-journal") };
    // A file whose name only begins like the database's; destroy() must leave it alone.
    const QString neighbour = tmp.path() + QStringLiteral(".bak");
    for (const QString &name : sideFiles + QStringList { neighbour }) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }

    const store::Status destroyed = QuestionStore::destroy(tmp.settings());
    QVERIFY2(destroyed.ok(), qPrintable(destroyed.error().text()));
    // The database and every side file are gone.
    for (const QString &name : QStringList { tmp.path() } + sideFiles)
        QVERIFY2(!QFileInfo::exists(name), qPrintable(name));
    QVERIFY(QFile::exists(neighbour));

    // create() succeeds again at the same path, and the new database holds no rows.
    QVERIFY(QuestionStore::create(tmp.settings()).ok());
    auto db = tmp.open();
    QVERIFY(db);
    QCOMPARE(db->ListAllRows().value(), QList<QuestionRow>());
}

void TestQuestionStore::destroyNamesWhatStays()
{
    FILE_ONLY();
    TempDatabase tmp(backend());
    // A folder where the journal would be: no file removal takes it away.
    const QString journal = tmp.path() + QStringLiteral("-journal");
    // mkpath makes the journal's path a folder with a subfolder inside.
    QVERIFY(QDir().mkpath(journal + QStringLiteral("/inside")));

    const store::Status destroyed = QuestionStore::destroy(tmp.settings());
    // destroy() fails. It names the database in the message and the folder it could not remove in
    // the detail.
    QVERIFY(!destroyed.ok());
    QCOMPARE(destroyed.error().kind, Error::Kind::Failed);
    QVERIFY(destroyed.error().message.contains(tmp.path()));
    QVERIFY(destroyed.error().detail.contains(journal));
    // What could go is gone all the same.
    QVERIFY(!QFile::exists(tmp.path()));
}

void TestQuestionStore::writeToVanishedFileFails_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("how"); // deleted, moved away, or replaced by another file

    // Three ways the file goes away times eight writes: 24 rows.
    for (const char *how : { "deleted", "moved", "replaced" }) {
        for (const char *write :
             { "note", "count", "modify", "delete", "add", "import", "rename bank", "delete bank" })
            QTest::addRow("%s, %s", write, how) << write << how;
    }
}

void TestQuestionStore::writeToVanishedFileFails()
{
    FILE_ONLY();
    QFETCH(QString, write);
    QFETCH(QString, how);
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a"),
                             QStringLiteral("旧"), QStringLiteral("2"));
    const QString path = tmp.path();
    // Where the moved file ends up.
    const QString elsewhere = tmp.dir() + QStringLiteral("/moved.DLL");
    // A copy taken before the store opens, used to replace the file in the replaced case.
    QVERIFY(QFile::copy(path, tmp.dir() + QStringLiteral("/copy.DLL")));
    auto db = tmp.open();
    QVERIFY(db);
    // The row as the store saw it before the file went away.
    const QuestionRow before = *db->FetchQuestion(n).value();

    if (how == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (how == QLatin1String("moved")) {
        QVERIFY(QFile::rename(path, elsewhere));
    } else {
        // What a sync tool does: another copy put in the file's place.
        QVERIFY(QFile::rename(path, elsewhere));
        // A file with the same content now sits at the path, while the store still holds the moved
        // one.
        QVERIFY(QFile::copy(tmp.dir() + QStringLiteral("/copy.DLL"), path));
    }

    // Each write value picks one call. The value not named in the chain, import, runs a
    // number-less insertRow inside a transaction.
    store::Status status;
    if (write == QLatin1String("note"))
        status = db->WriteNote(n, QStringLiteral("新"));
    else if (write == QLatin1String("count"))
        status = db->WriteCount(n, QStringLiteral("3"));
    else if (write == QLatin1String("modify"))
        status = db->ModifyRow(n, QStringLiteral("b"), QStringLiteral("改"), QStringLiteral("a"));
    else if (write == QLatin1String("delete"))
        status = db->DeleteRow(n);
    else if (write == QLatin1String("add"))
        status = db->AddRow(QStringLiteral("b"), QStringLiteral("新题"), QString()).status();
    else if (write == QLatin1String("rename bank"))
        status = db->renameBank(QStringLiteral("b"), QStringLiteral("新题库")).status();
    else if (write == QLatin1String("delete bank"))
        status = db->deleteBank(QStringLiteral("b")).status();
    else
        status = db->inTransaction([&] {
            return db
                ->insertRow(QuestionRow { 0,
                                          QStringLiteral("b"),
                                          QStringLiteral("导入"),
                                          {},
                                          {},
                                          QStringLiteral("0") },
                            false)
                .status();
        });
    // Every write fails with the fixed vanished-file message and names the path.
    QVERIFY(!status.ok());
    QVERIFY2(status.error().message.contains(QStringLiteral("已被删除或移到别处")),
             qPrintable(status.error().message));
    QVERIFY(status.error().message.contains(path));

    // Nothing reached the file the connection still holds, nor the one now at the path.
    db.reset();
    // Checks each file that exists. In the deleted case neither does, in the moved case only the
    // moved file does, and in the replaced case both do; each must still hold only the original
    // row.
    for (const QString &file : { elsewhere, path }) {
        if (!QFile::exists(file))
            continue;
        store::ConnectionSettings settings;
        settings.fileName = file;
        auto reopened = QuestionStore::open(settings);
        QVERIFY(reopened.ok());
        const auto rows = reopened.value()->ListAllRows().value();
        QCOMPARE(rows, QList<QuestionRow> { before });
    }
}

void TestQuestionStore::committedWritesReachTheFile_data()
{
    QTest::addColumn<QString>("write"); // add, note or rename
    QTest::addColumn<bool>("close"); // the store closed, rather than the writes pausing

    QTest::newRow("add, then a pause") << QStringLiteral("add") << false;
    QTest::newRow("note, then a pause") << QStringLiteral("note") << false;
    QTest::newRow("add, then closed") << QStringLiteral("add") << true;
    QTest::newRow("bank renamed, then a pause") << QStringLiteral("rename") << false;
}

void TestQuestionStore::committedWritesReachTheFile()
{
    FILE_ONLY();
    QFETCH(QString, write);
    QFETCH(bool, close);
    TempDatabase tmp(backend());
    const qint64 first = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    // Another program with the file open: SQLite itself folds the log in only at the last close.
    auto other = tmp.open();
    // Two stores on one file, so db's connection is not the last one to close.
    auto db = tmp.open();
    QVERIFY(other && db);
    qint64 n = first;
    if (write == QLatin1String("add")) {
        auto added = db->AddRow(QStringLiteral("b"), QStringLiteral("新加的题"), QString());
        QVERIFY(added.ok());
        n = added.value();
    } else if (write == QLatin1String("rename")) {
        QVERIFY(db->renameBank(QStringLiteral("b"), QStringLiteral("改名后")).ok());
    } else {
        QVERIFY(db->WriteNote(first, QStringLiteral("新备注")).ok());
    }
    // The committed write sits in the write-ahead log, not yet in the main file.
    QVERIFY(QFileInfo(tmp.path() + QStringLiteral("-wal")).size() > 0);
    // Either db is closed while other stays open, or the test waits 2.1 seconds with the event
    // loop running.
    if (close)
        db.reset();
    else
        QTest::qWait(2100); // a little over the two seconds promised, with the event loop running

    // A teacher copies the file alone, to hand it out.
    QTemporaryDir copyDir;
    // Only the main file is copied into a fresh folder, without its -wal. The copy must still show
    // the write, so the write must have reached the main file.
    store::ConnectionSettings copy;
    copy.fileName = copyDir.filePath(QStringLiteral("db.DLL"));
    QVERIFY(QFile::copy(tmp.path(), copy.fileName));
    auto opened = QuestionStore::open(copy);
    QVERIFY(opened.ok());
    auto row = opened.value()->FetchQuestion(n);
    QVERIFY(row.ok() && row.value());
    if (write == QLatin1String("add"))
        QCOMPARE(row.value()->question, QStringLiteral("新加的题"));
    else if (write == QLatin1String("rename"))
        QCOMPARE(row.value()->bank, QStringLiteral("改名后"));
    else
        QCOMPARE(row.value()->note, QStringLiteral("新备注"));
}

void TestQuestionStore::exhaustedNumbersAreNamed_data()
{
    QTest::addColumn<bool>("viaImport"); // insertRow in a transaction rather than AddRow
    QTest::addColumn<bool>("deleteIt"); // the row with the largest number deleted again

    QTest::newRow("add") << false << false;
    QTest::newRow("import") << true << false;
    QTest::newRow("add after the row was deleted") << false << true;
}

void TestQuestionStore::exhaustedNumbersAreNamed()
{
    FILE_ONLY();
    QFETCH(bool, viaImport);
    QFETCH(bool, deleteIt);
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // The largest qint64 is carried as a number, so no higher number exists.
    const qint64 largest = std::numeric_limits<qint64>::max();
    auto carried = db->insertRow(
        QuestionRow { largest, QStringLiteral("b"), QStringLiteral("q"), {}, {}, {} }, true);
    QVERIFY(carried.ok());
    QCOMPARE(carried.value(), largest);
    // Once the row is deleted no row holds the number, but the number has still been handed out.
    if (deleteIt)
        QVERIFY(db->DeleteRow(largest).ok());

    // Either a number-less insertRow inside a transaction or a plain AddRow.
    const store::Status status = viaImport
        ? db->inTransaction([&] {
              return db
                  ->insertRow(QuestionRow { 0,
                                            QStringLiteral("b"),
                                            QStringLiteral("新"),
                                            {},
                                            {},
                                            QStringLiteral("0") },
                              false)
                  .status();
          })
        : db->AddRow(QStringLiteral("b"), QStringLiteral("新"), QString()).status();
    QVERIFY(!status.ok());
    const QString message = status.error().message;
    // The message must speak of the number and include its value.
    QVERIFY2(message.contains(QStringLiteral("编号")) && message.contains(QString::number(largest)),
             qPrintable(message));
    // The failure must not be reported as a disk problem.
    QVERIFY2(!message.contains(QStringLiteral("磁盘")), qPrintable(message));
    // Nothing was added: one row remains, or none when it was deleted.
    QCOMPARE(db->ListAllRows().value().size(), deleteIt ? 0 : 1);
}

// Every file of a folder with its bytes. The bytes of a -shm are left out: it is shared memory, and
// a reader may take its read marks there; it must only not appear or vanish.
static QMap<QString, QByteArray> folderContents(const QString &path)
{
    // Maps file names to their bytes, so two snapshots can be compared with ==.
    QMap<QString, QByteArray> contents;
    const QDir dir(path);
    // Hidden includes files whose names start with a dot. Folders are not listed.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened is left out of the map.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        contents.insert(name,
                        name.endsWith(QStringLiteral("-shm")) ? QByteArray() : file.readAll());
    }
    return contents;
}

void TestQuestionStore::sourceOpenLeavesFileAlone_data()
{
    QTest::addColumn<QString>("layout");
    // readable says whether the open must succeed. Where it must not, the message must mention the
    // log.
    QTest::addColumn<bool>("readable");

    // A file another program left in rollback-journal mode: the mode is part of the file.
    QTest::newRow("rollback journal mode") << QStringLiteral("delete") << true;
    // Rows still in the log of a program that has the file open.
    QTest::newRow("log in use") << QStringLiteral("log") << true;
    // A copied file and log without the log's index: reading needs an index written first.
    QTest::newRow("log without its index") << QStringLiteral("log without shm") << false;
}

void TestQuestionStore::sourceOpenLeavesFileAlone()
{
    FILE_ONLY();
    QFETCH(QString, layout);
    QFETCH(bool, readable);

    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    tmp.add(QStringLiteral("b"), QStringLiteral("在文件中"));
    // A copy of the settings, pointed at a copied file in the last layout.
    store::ConnectionSettings source = tmp.settings();
    std::unique_ptr<QuestionStore> writer;
    QTemporaryDir copyDir;
    if (layout == QStringLiteral("delete")) {
        // Switches the file to rollback-journal mode, which is stored in the file itself, before
        // the store opens it.
        QVERIFY(tmp.execute(QStringLiteral("PRAGMA journal_mode=DELETE")));
    } else {
        // writer stays open, so its new row stays in the -wal file until the end of the test.
        writer = tmp.open();
        QVERIFY(writer);
        QVERIFY(writer->AddRow(QStringLiteral("b"), QStringLiteral("在日志中"), QString()).ok());
        QVERIFY(QFileInfo(tmp.path() + QStringLiteral("-wal")).size() > 0);
        // Copies the main file and its -wal into another folder, without the -shm, and opens that
        // copy.
        if (layout == QStringLiteral("log without shm")) {
            source.fileName = copyDir.filePath(QStringLiteral("copy.db"));
            QVERIFY(QFile::copy(tmp.path(), source.fileName));
            QVERIFY(QFile::copy(tmp.path() + QStringLiteral("-wal"),
                                source.fileName + QStringLiteral("-wal")));
        }
    }
    // A snapshot of the source's folder, compared with another taken after the read-only store is
    // gone.
    const QString folder = QFileInfo(source.fileName).absolutePath();
    const auto before = folderContents(folder);

    {
        // UntrustedSource gives a read-only store. It lives only in this block, so the later
        // snapshot is taken with the file closed.
        auto opened = QuestionStore::open(source, QuestionStore::OpenMode::UntrustedSource);
        QCOMPARE(opened.ok(), readable);
        if (readable) {
            QVERIFY(opened.value()->isReadOnly());
            auto rows = opened.value()->ListAllRows();
            QVERIFY(rows.ok());
            // One row in the rollback-journal layout; two when the second row is still in the log.
            QCOMPARE(rows.value().size(), layout == QStringLiteral("delete") ? 1 : 2);
            QVERIFY(!opened.value()->AddRow(QStringLiteral("b"), QStringLiteral("q"), {}).ok());
        } else {
            QVERIFY2(opened.error().message.contains(QStringLiteral("日志")),
                     qPrintable(opened.error().message));
        }
    }
    // Nothing made, removed, folded in or switched to another journal mode.
    QCOMPARE(folderContents(folder), before);
}

// Whether the store counts `row` as one of `bank`: exactly its name, the empty name also
// matching a missing one.
static bool inBank(const QuestionRow &row, const QString &bank)
{
    // Example: bank "" matches rows whose bank is "" or missing, while bank "数学" matches only rows
    // named exactly that, not "数学 ".
    return bank.isEmpty() ? store::orEmpty(row.bank).isEmpty() : row.bank == bank;
}

// Banks whose names a statement pasted together from them, or read as a pattern, would get
// wrong, beside the names such a statement would take instead. Every question differs, so that
// no rename of these merges.
static bool addNamedBanks(const TempDatabase &tmp)
{
    // Twelve entries, with 数学 twice, give twelve rows and one bank of two. "<missing>" marks the
    // row whose bank becomes NULL.
    const QStringList banks { QStringLiteral("数学"),
                              QStringLiteral("数学"),
                              QStringLiteral("数学 "),
                              QStringLiteral("数%"),
                              QStringLiteral("数_"),
                              QStringLiteral("数\\学"),
                              QStringLiteral("O'Brien的题"),
                              QStringLiteral("\"引号\""),
                              QStringLiteral("x'; DELETE FROM 题; --"),
                              QStringLiteral(""),
                              QStringLiteral("<missing>"),
                              QStringLiteral("英语") };
    for (qsizetype i = 0; i < banks.size(); ++i) {
        const bool missing = banks[i] == QStringLiteral("<missing>");
        // Row i gets question 问i, answer 答i, note 备注i and count i, so no two rows share both
        // question and answer.
        const qint64 n = tmp.add(missing ? QStringLiteral("") : banks[i],
                                 QStringLiteral("问%1").arg(i), QStringLiteral("答%1").arg(i),
                                 QStringLiteral("备注%1").arg(i), QString::number(i));
        // Stops at the first failed add or update, so the caller's QVERIFY sees false.
        if (n <= 0)
            return false;
        if (missing
            && !tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL WHERE 编号 = ?"), { n }))
            return false;
    }
    return true;
}

// Names of the fixture above, each with the new name when one is given, and how many of the
// fixture's rows it names.
static void addBankNameRows(const std::optional<QString> &to)
{
    // tag names the data row, name is the bank to rename or delete, and rows is how many fixture
    // rows it covers. The bare "%", "_" and "数" cover none, so they expect NotFound.
    const struct
    {
        const char *tag;
        QString name;
        int rows;
    } names[] = {
        { "a bank of two", QStringLiteral("数学"), 2 },
        { "blanks are part of the name", QStringLiteral("数学 "), 1 },
        { "percent is no wildcard", QStringLiteral("数%"), 1 },
        { "underscore is no wildcard", QStringLiteral("数_"), 1 },
        { "backslash", QStringLiteral("数\\学"), 1 },
        { "apostrophe", QStringLiteral("O'Brien的题"), 1 },
        { "double quotes", QStringLiteral("\"引号\""), 1 },
        { "SQL text", QStringLiteral("x'; DELETE FROM 题; --"), 1 },
        { "empty name, with missing names", QStringLiteral(""), 2 },
        { "a percent alone matches nothing", QStringLiteral("%"), 0 },
        { "an underscore alone matches nothing", QStringLiteral("_"), 0 },
        { "a prefix matches nothing", QStringLiteral("数"), 0 },
    };
    // Values go in the order the columns were declared: name, then the new name only when one is
    // given, then rows. This lets renameBank_data() and deleteBank_data() share the list.
    for (const auto &n : names) {
        QTestData &row = QTest::newRow(n.tag) << n.name;
        if (to)
            row << *to;
        row << n.rows;
    }
}

void TestQuestionStore::renameBank_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("rows"); // how many rows `from` has; none: NotFound
    // The new name is as awkward as the old ones.
    addBankNameRows(QStringLiteral("新的'%_\\\"; --"));
    // 英语's only row has a different question, so nothing merges and both 数学 rows move.
    QTest::newRow("into a bank without twins")
        << QStringLiteral("数学") << QStringLiteral("英语") << 2;
    QTest::newRow("SQL text as the new name")
        << QStringLiteral("英语") << QStringLiteral("'); DROP TABLE 题; --") << 1;
    // The one row of "数学 " has question 问2, unlike both 数学 rows, so this is a plain move, not a
    // merge.
    QTest::newRow("to a name that differs by a blank")
        << QStringLiteral("数学") << QStringLiteral("数学 ") << 2;
}

void TestQuestionStore::renameBank()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, rows);
    TempDatabase tmp(backend());
    QVERIFY(addNamedBanks(tmp));
    auto db = tmp.open();
    QVERIFY(db);
    const QList<QuestionRow> before = db->ListAllRows().value();
    QList<QuestionRow> expected;
    // Expected rows: those inBank() puts in from get the new name, and every other field stays.
    for (QuestionRow row : before) {
        if (inBank(row, from))
            row.bank = to;
        expected.append(row);
    }

    const auto renamed = db->renameBank(from, to);
    // A name with no rows fails with NotFound, quotes the name in “”, and changes nothing.
    if (rows == 0) {
        QVERIFY(!renamed.ok());
        QCOMPARE(renamed.error().kind, Error::Kind::NotFound);
        QVERIFY2(renamed.error().message.contains(QStringLiteral("“%1”").arg(from)),
                 qPrintable(renamed.error().message));
        QCOMPARE(tmp.open()->ListAllRows().value(), before);
        return;
    }
    QVERIFY2(renamed.ok(), qPrintable(renamed.error().text()));
    // No twins exist, so every row moves and none is removed or changed.
    QCOMPARE(renamed.value().moved, rows);
    QCOMPARE(renamed.value().removed, QList<qint64>());
    QCOMPARE(renamed.value().changed, QList<qint64>());
    // Only the rows of `from` changed, and only in their bank; another connection sees it.
    QCOMPARE(tmp.open()->ListAllRows().value(), expected);
    QVERIFY(db->ListQuestionNumbers(from, Scope::All).value().isEmpty());
}

void TestQuestionStore::renameBankMergesNoteAndCount_data()
{
    QTest::addColumn<store::Text>("keptNote"); // of the row already in the new bank
    QTest::addColumn<store::Text>("keptCount");
    QTest::addColumn<store::Text>("mergedNote"); // of its twin in the renamed bank
    QTest::addColumn<store::Text>("mergedCount");
    QTest::addColumn<store::Text>("note"); // what the kept row holds afterwards
    QTest::addColumn<store::Text>("count");

    const store::Text none;
    const store::Text empty = QStringLiteral("");
    const auto t = [](const char *text) { return store::Text(QString::fromUtf8(text)); };
    // Notes: a missing or empty kept note takes the merged one.
    QTest::newRow("a missing note takes the merged one")
        << none << t("0") << t("记住") << t("0") << t("记住") << t("0");
    QTest::newRow("an empty note takes the merged one")
        << empty << t("0") << t("记住") << t("0") << t("记住") << t("0");
    // Two different notes are joined with a line feed, kept one first. A merged note equal to the
    // kept one is not repeated, and a missing or empty merged note adds nothing.
    QTest::newRow("two notes, the kept one first")
        << t("甲") << t("1") << t("乙") << t("1") << t("甲\n乙") << t("1");
    QTest::newRow("the same note once")
        << t("甲") << t("1") << t("甲") << t("1") << t("甲") << t("1");
    QTest::newRow("no merged note") << t("甲") << t("1") << none << t("1") << t("甲") << t("1");
    QTest::newRow("an empty merged note")
        << t("甲") << t("1") << empty << t("1") << t("甲") << t("1");
    // Counts that are both numbers compare as numbers and the larger wins, so 10 beats 9 in either
    // direction.
    QTest::newRow("the merged count is larger")
        << none << t("1") << none << t("3") << none << t("3");
    QTest::newRow("the kept count is larger") << none << t("3") << none << t("1") << none << t("3");
    QTest::newRow("counts compare as numbers")
        << none << t("9") << none << t("10") << none << t("10");
    QTest::newRow("counts compare as numbers, kept larger")
        << none << t("10") << none << t("9") << none << t("10");
    // A missing or empty kept count takes a merged "2".
    QTest::newRow("a missing count takes the merged one")
        << none << none << none << t("2") << none << t("2");
    QTest::newRow("an empty count takes the merged one")
        << none << empty << none << t("2") << none << t("2");
    // A kept count that is no number stays. A merged count that is no number gives way, unless the
    // kept count is missing.
    QTest::newRow("a count that is no number stays")
        << none << t("常错") << none << t("5") << none << t("常错");
    QTest::newRow("a merged count that is no number gives way")
        << none << t("2") << none << t("常错") << none << t("2");
    QTest::newRow("a merged count that is no number fills a missing one")
        << none << none << none << t("常错") << none << t("常错");
    // With nothing on either side, note and count stay missing and the kept row is not reported as
    // changed.
    QTest::newRow("nothing on either") << none << none << none << none << none << none;
    // Marked is what the marked scope drills: a count that is there and is not "0". A question
    // marked on either side stays marked.
    QTest::newRow("a merged count that is no number keeps its mark")
        << none << t("0") << none << t("x") << none << t("x");
    // A merged count that is marked (present and not "0") replaces a kept "0", even when it is
    // beyond 64 bits, negative, "00" or empty.
    QTest::newRow("a merged count beyond 64 bits keeps its mark")
        << none << t("0") << none << t("99999999999999999999") << none << t("99999999999999999999");
    QTest::newRow("a merged count below zero keeps its mark")
        << none << t("0") << none << t("-1") << none << t("-1");
    QTest::newRow("a merged zero written as 00 keeps its mark")
        << none << t("0") << none << t("00") << none << t("00");
    QTest::newRow("a merged empty count keeps its mark")
        << none << t("0") << none << empty << none << empty;
    // The reverse case: a marked kept count, empty or beyond 64 bits, stays when the merged count
    // is "0".
    QTest::newRow("an empty kept count keeps its mark")
        << none << empty << none << t("0") << none << empty;
    QTest::newRow("a kept count beyond 64 bits keeps its mark")
        << none << t("99999999999999999999") << none << t("0") << none << t("99999999999999999999");
    QTest::newRow("an unmarked merged count leaves one that is no number")
        << none << t("x") << none << t("0") << none << t("x");
    QTest::newRow("note and count at once")
        << none << t("1") << t("记住") << t("4") << t("记住") << t("4");
}

void TestQuestionStore::renameBankMergesNoteAndCount()
{
    QFETCH(store::Text, keptNote);
    QFETCH(store::Text, keptCount);
    QFETCH(store::Text, mergedNote);
    QFETCH(store::Text, mergedCount);
    QFETCH(store::Text, note);
    QFETCH(store::Text, count);
    TempDatabase tmp(backend());
    // The kept row sits in 新 and its twin, with the same question and answer, sits in 旧, which is
    // renamed to 新.
    const qint64 kept = tmp.add(QStringLiteral("新"), QStringLiteral("问"), QStringLiteral("答"),
                                keptNote, keptCount);
    const qint64 merged = tmp.add(QStringLiteral("旧"), QStringLiteral("问"), QStringLiteral("答"),
                                  mergedNote, mergedCount);
    QVERIFY(kept > 0 && merged > 0);
    auto db = tmp.open();
    QVERIFY(db);
    // As the marked scope has them, before the merge.
    const bool wasMarked
        = !db->ListQuestionNumbers(QStringLiteral("新"), Scope::Marked).value().isEmpty()
        || !db->ListQuestionNumbers(QStringLiteral("旧"), Scope::Marked).value().isEmpty();

    // The twin merges into the kept row. moved is 0 because 旧 had only that row.
    const auto renamed = db->renameBank(QStringLiteral("旧"), QStringLiteral("新"));
    QVERIFY2(renamed.ok(), qPrintable(renamed.error().text()));
    QCOMPARE(renamed.value().moved, 0);
    QCOMPARE(renamed.value().removed, QList<qint64> { merged });
    // changed names the kept row only when its note or count differs afterwards.
    const bool changed = note != keptNote || count != keptCount;
    QCOMPARE(renamed.value().changed, changed ? QList<qint64> { kept } : QList<qint64>());
    const QuestionRow expected {
        kept, QStringLiteral("新"), QStringLiteral("问"), QStringLiteral("答"), note, count
    };
    QCOMPARE(tmp.open()->ListAllRows().value(), QList<QuestionRow> { expected });
    // A question marked on either side is still drilled as marked.
    QCOMPARE(db->ListQuestionNumbers(QStringLiteral("新"), Scope::Marked).value(),
             wasMarked ? QList<qint64> { kept } : QList<qint64>());
}

// Which row of the new bank a row merges into, and which rows are no twins at all.
void TestQuestionStore::renameBankMergesIntoTheLowestTwin()
{
    TempDatabase tmp(backend());
    // Adds a row, and stores a missing answer as NULL with an UPDATE after the insert.
    auto add = [&](const char *bank, const char *question, const store::Text &answer,
                   const store::Text &note, const char *count) {
        const qint64 n = tmp.add(QString::fromUtf8(bank), QString::fromUtf8(question),
                                 answer.value_or(QString()), note, QString::fromUtf8(count));
        if (n > 0 && !answer)
            tmp.execute(QStringLiteral("UPDATE 题 SET 答案 = NULL WHERE 编号 = ?"), { n });
        return n;
    };
    const store::Text none;
    // Trace: s1 and s5 twin t1 and t2 and merge into the lower one, t1, which gets note t1, s1, s5
    // and the largest count, 7; t2 is left alone. s2 twins t3, since both answers are missing, and
    // fills t3's missing note. s3, s4, s6, s7 and s8 have no twin in 新 and move: 5 moved.
    const qint64 t1 = add("新", "问一", QStringLiteral("答一"), QStringLiteral("t1"), "1");
    const qint64 t2 = add("新", "问一", QStringLiteral("答一"), QStringLiteral("t2"), "0");
    const qint64 t3 = add("新", "问二", none, none, "0");
    const qint64 t4 = add("新", "问三", QStringLiteral("答三"), none, "0");
    const qint64 other = add("别的", "问四", QStringLiteral("答四"), none, "0");
    const qint64 s1 = add("旧", "问一", QStringLiteral("答一"), QStringLiteral("s1"), "2");
    const qint64 s2 = add("旧", "问二", none, QStringLiteral("s2"), "0"); // missing equals missing
    const qint64 s3 = add("旧", "问二", QStringLiteral(""), none, "0"); // empty is not missing
    const qint64 s4 = add("旧", "问三", QStringLiteral("答三 "), none, "0"); // a blank more
    const qint64 s5 = add("旧", "问一", QStringLiteral("答一"), QStringLiteral("s5"), "7");
    const qint64 s6 = add("旧", "问四", QStringLiteral("答四"), none, "0"); // a twin elsewhere
    const qint64 s7 = add("旧", "问五", QStringLiteral("答五"), none, "0");
    const qint64 s8
        = add("旧", "问五", QStringLiteral("答五"), none, "0"); // twins among themselves
    for (const qint64 n : { t1, t2, t3, t4, other, s1, s2, s3, s4, s5, s6, s7, s8 })
        QVERIFY(n > 0);
    auto db = tmp.open();
    QVERIFY(db);
    QList<QuestionRow> expected = db->ListAllRows().value();

    const auto renamed = db->renameBank(QStringLiteral("旧"), QStringLiteral("新"));
    QVERIFY2(renamed.ok(), qPrintable(renamed.error().text()));
    QCOMPARE(renamed.value().moved, 5);
    QCOMPARE(renamed.value().removed, (QList<qint64> { s1, s2, s5 }));
    QCOMPARE(renamed.value().changed, (QList<qint64> { t1, t3 }));

    expected.removeIf([&](const QuestionRow &row) {
        return row.number == s1 || row.number == s2 || row.number == s5;
    });
    // Rebuilds the expected table from that trace: t1 and t3 are updated, the other rows of 旧 are
    // renamed, and t2 stays untouched.
    for (QuestionRow &row : expected) {
        if (row.number == t1) {
            row.note = QStringLiteral("t1\ns1\ns5");
            row.count = QStringLiteral("7");
        } else if (row.number == t3) {
            row.note = QStringLiteral("s2");
        } else if (row.bank == QStringLiteral("旧")) {
            row.bank = QStringLiteral("新");
        }
    }
    QCOMPARE(tmp.open()->ListAllRows().value(), expected);
}

void TestQuestionStore::renameBankRefuses_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<Error::Kind>("kind");
    QTest::addColumn<QString>("mentions");

    const QString cannotBeEmpty = QStringLiteral("不能为空");
    // Names that are empty or consist only of blanks, ideographic spaces, tabs or line breaks are
    // refused before any write.
    QTest::newRow("empty new name")
        << QStringLiteral("数学") << QStringLiteral("") << Error::Kind::Failed << cannotBeEmpty;
    QTest::newRow("null new name")
        << QStringLiteral("数学") << QString() << Error::Kind::Failed << cannotBeEmpty;
    QTest::newRow("blanks") << QStringLiteral("数学") << QStringLiteral("   ")
                            << Error::Kind::Failed << cannotBeEmpty;
    QTest::newRow("ideographic space") << QStringLiteral("数学") << QStringLiteral("\u3000\u3000")
                                       << Error::Kind::Failed << cannotBeEmpty;
    QTest::newRow("tab and line break") << QStringLiteral("数学") << QStringLiteral("\t\r\n")
                                        << Error::Kind::Failed << cannotBeEmpty;
    // Renaming a bank to its own name is refused.
    QTest::newRow("the same name") << QStringLiteral("数学") << QStringLiteral("数学")
                                   << Error::Kind::Failed << QStringLiteral("相同");
    QTest::newRow("no such bank") << QStringLiteral("没有这个题库") << QStringLiteral("新")
                                  << Error::Kind::NotFound << QStringLiteral("没有题目");
    // The bank existed when the list was read; another connection then deleted its only row.
    QTest::newRow("emptied by another program")
        << QStringLiteral("清空了") << QStringLiteral("新") << Error::Kind::NotFound
        << QStringLiteral("没有题目");
}

void TestQuestionStore::renameBankRefuses()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(Error::Kind, kind);
    QFETCH(QString, mentions);
    TempDatabase tmp(backend());
    // 数学 has one row and 新 has a twin of it. 清空了 has one row, which the other store deletes.
    tmp.add(QStringLiteral("数学"), QStringLiteral("问"), QStringLiteral("答"),
            QStringLiteral("备注"), QStringLiteral("1"));
    tmp.add(QStringLiteral("新"), QStringLiteral("问"), QStringLiteral("答"));
    const qint64 emptied = tmp.add(QStringLiteral("清空了"), QStringLiteral("问"));
    auto db = tmp.open();
    auto other = tmp.open();
    QVERIFY(db && other);
    // The editor had the bank in its list, and the other program took its last question.
    QVERIFY(db->ListBankNames().value().contains(QStringLiteral("清空了")));
    QVERIFY(other->DeleteRow(emptied).ok());
    const QList<QuestionRow> before = db->ListAllRows().value();

    const auto renamed = db->renameBank(from, to);
    QVERIFY(!renamed.ok());
    QCOMPARE(renamed.error().kind, kind);
    QVERIFY2(renamed.error().message.contains(mentions), qPrintable(renamed.error().message));
    QVERIFY2(renamed.error().message.contains(QStringLiteral("“%1”").arg(from)),
             qPrintable(renamed.error().message));
    // Every refusal leaves all rows as they were.
    QCOMPARE(tmp.open()->ListAllRows().value(), before);
}

void TestQuestionStore::deleteBank_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows"); // how many rows the bank has; none: NotFound
    addBankNameRows(std::nullopt);
}

void TestQuestionStore::deleteBank()
{
    QFETCH(QString, name);
    QFETCH(int, rows);
    TempDatabase tmp(backend());
    QVERIFY(addNamedBanks(tmp));
    auto db = tmp.open();
    QVERIFY(db);
    const QList<QuestionRow> before = db->ListAllRows().value();
    QList<QuestionRow> expected = before;
    // The expected rows after the delete: everything inBank() does not put in name.
    expected.removeIf([&](const QuestionRow &row) { return inBank(row, name); });

    const auto deleted = db->deleteBank(name);
    if (rows == 0) {
        QVERIFY(!deleted.ok());
        QCOMPARE(deleted.error().kind, Error::Kind::NotFound);
        QVERIFY2(deleted.error().message.contains(QStringLiteral("“%1”").arg(name)),
                 qPrintable(deleted.error().message));
        QCOMPARE(tmp.open()->ListAllRows().value(), before);
        return;
    }
    QVERIFY2(deleted.ok(), qPrintable(deleted.error().text()));
    // deleteBank returns how many rows it removed.
    QCOMPARE(deleted.value(), rows);
    QCOMPARE(before.size() - expected.size(), rows);
    QCOMPARE(tmp.open()->ListAllRows().value(), expected);
    // Gone for good: the same call again finds nothing.
    QCOMPARE(db->deleteBank(name).error().kind, Error::Kind::NotFound);
}

// Bank "旧" of four rows, the first a twin of the one row of bank "新", and the third one that a
// fault can single out; a bank beside them that nothing may touch.
static bool addBankToFail(const TempDatabase &tmp)
{
    // && stops at the first failed add, so the caller sees false.
    return tmp.add(QStringLiteral("新"), QStringLiteral("合并"), QStringLiteral("答"),
                   QStringLiteral("新的备注"), QStringLiteral("1"))
        > 0
        && tmp.add(QStringLiteral("旧"), QStringLiteral("合并"), QStringLiteral("答"),
                   QStringLiteral("旧的备注"), QStringLiteral("3"))
        > 0
        && tmp.add(QStringLiteral("旧"), QStringLiteral("其一"), QStringLiteral("答"),
                   QStringLiteral("一"), QStringLiteral("0"))
        > 0
        && tmp.add(QStringLiteral("旧"), QStringLiteral("中间"), QStringLiteral("答")) > 0
        && tmp.add(QStringLiteral("旧"), QStringLiteral("其二"), QStringLiteral("答")) > 0
        && tmp.add(QStringLiteral("别的"), QStringLiteral("合并"), QStringLiteral("答")) > 0;
}

// "rename" into a new bank, "merge" into 新 (a note written and a row deleted before the rows
// move), or "delete".
static store::Status runBankOperation(QuestionStore &db, const QString &operation)
{
    // Deletes 旧, or renames it to 新 (a merge, since 合并 twins) or to 全新 (a plain move).
    if (operation == QLatin1String("delete"))
        return db.deleteBank(QStringLiteral("旧")).status();
    return db
        .renameBank(QStringLiteral("旧"),
                    operation == QLatin1String("merge") ? QStringLiteral("新")
                                                        : QStringLiteral("全新"))
        .status();
}

// Lets QTest store a FaultVfs::Fault in a data column.
Q_DECLARE_METATYPE(testsupport::FaultVfs::Fault)

void TestQuestionStore::bankOperationFailsWhole_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("how"); // a row refused, the connection lost there, or a file fault
    QTest::addColumn<FaultVfs::Fault>("fault"); // for a file fault only
    QTest::addColumn<QString>("reason"); // what the message says

    // Three operations times five failure kinds gives 15 rows. The fault column is read only for
    // file rows.
    for (const char *operation : { "rename", "merge", "delete" }) {
        QTest::addRow("%s, a row refused midway", operation)
            << operation << "refused" << FaultVfs::Fault::DiskFull << QStringLiteral("数据库出错");
        QTest::addRow("%s, the server gone midway", operation)
            << operation << "connection lost" << FaultVfs::Fault::DiskFull
            << QStringLiteral("连接已断开");
        QTest::addRow("%s, disk full", operation)
            << operation << "file" << FaultVfs::Fault::DiskFull << QStringLiteral("磁盘已满");
        QTest::addRow("%s, write error", operation)
            << operation << "file" << FaultVfs::Fault::WriteError
            << QStringLiteral("读写题库文件时出错");
        QTest::addRow("%s, sync error", operation)
            << operation << "file" << FaultVfs::Fault::SyncError
            << QStringLiteral("读写题库文件时出错");
    }
}

// A bank operation that fails at any point, after some of its statements were written, leaves
// every row as it was; the same store object then makes it after all.
void TestQuestionStore::bankOperationFailsWhole()
{
    QFETCH(QString, operation);
    QFETCH(QString, how);
    QFETCH(FaultVfs::Fault, fault);
    QFETCH(QString, reason);
    // File faults need SQLite, and a lost connection needs the server.
    if (how == QLatin1String("file"))
        FILE_ONLY();
    if (how == QLatin1String("connection lost") && backend() != Backend::Postgres)
        QSKIP("a case of the server backend");

    // What the operation does when nothing fails.
    QList<QuestionRow> done;
    int calls = 0;
    // FaultVfs is installed only for file rows; vfs stays null for trigger rows.
    FaultVfs *vfs = how == QLatin1String("file") ? FaultVfs::install() : nullptr;
    {
        TempDatabase tmp(backend());
        QVERIFY(addBankToFail(tmp));
        auto db = tmp.open();
        QVERIFY(db);
        // Armed at INT_MAX, a call number the operation does not reach, so this run succeeds while
        // callsSinceArm() counts the calls the operation makes. That count sets how many positions
        // the loop below tries.
        if (vfs)
            vfs->arm(fault, INT_MAX, false);
        const store::Status status = runBankOperation(*db, operation);
        if (vfs) {
            calls = vfs->callsSinceArm();
            vfs->disarm();
        }
        QVERIFY2(status.ok(), qPrintable(status.error().text()));
        // done holds the rows as the operation leaves them when nothing fails, the target for
        // every retry.
        done = tmp.open()->ListAllRows().value();
    }

    // The row 中间 is changed by the last statement of each operation, after the others.
    const QString refuse = backend() == Backend::Sqlite
        ? QStringLiteral("SELECT RAISE(ABORT, 'simulated write failure')")
        : how == QLatin1String("refused")
        ? QStringLiteral("RAISE EXCEPTION 'simulated write failure'")
        : QStringLiteral("PERFORM pg_terminate_backend(pg_backend_pid())");
    // SQLite gets one trigger per statement kind. The server gets a trigger function plus one
    // trigger on update or delete. Each fires only for the row 中间.
    const QStringList arm = backend() == Backend::Sqlite
        ? QStringList { QStringLiteral("CREATE TRIGGER fail_midway_update BEFORE UPDATE ON 题 "
                                       "WHEN OLD.题目 = '中间' BEGIN %1; END")
                            .arg(refuse),
                        QStringLiteral("CREATE TRIGGER fail_midway_delete BEFORE DELETE ON 题 "
                                       "WHEN OLD.题目 = '中间' BEGIN %1; END")
                            .arg(refuse) }
        : QStringList { QStringLiteral("CREATE FUNCTION fail_midway() RETURNS trigger AS $$ "
                                       "BEGIN %1; RETURN OLD; END $$ LANGUAGE plpgsql")
                            .arg(refuse),
                        QStringLiteral("CREATE TRIGGER fail_midway BEFORE UPDATE OR DELETE ON 题 "
                                       "FOR EACH ROW WHEN (OLD.题目 = '中间') "
                                       "EXECUTE FUNCTION fail_midway()") };
    const QStringList disarm = backend() == Backend::Sqlite
        ? QStringList { QStringLiteral("DROP TRIGGER fail_midway_update"),
                        QStringLiteral("DROP TRIGGER fail_midway_delete") }
        : QStringList { QStringLiteral("DROP TRIGGER fail_midway ON 题") };

    // Each write of the files in turn; a trigger fails at one place only.
    const int attempts = vfs ? calls : 1;
    // File rows try every call number from 1 to calls. Trigger rows run once, since the trigger
    // fails at one place only.
    QVERIFY2(attempts > 0, "the operation wrote nothing: nothing would be tested");
    // Each attempt builds a fresh database from the same fixture.
    for (int n = 1; n <= attempts; ++n) {
        const QString at = QStringLiteral("fault at %1 of %2").arg(n).arg(attempts);
        TempDatabase tmp(backend());
        QVERIFY(addBankToFail(tmp));
        for (const QString &sql : (vfs ? QStringList() : arm))
            QVERIFY(tmp.execute(sql));
        auto db = tmp.open();
        QVERIFY(db);
        const QList<QuestionRow> before = db->ListAllRows().value();
        // The fault is set at call n, and the operation must have met it, or the attempt proves
        // nothing.
        if (vfs)
            vfs->arm(fault, n, false);
        const store::Status status = runBankOperation(*db, operation);
        if (vfs) {
            const int injected = vfs->injectedSinceArm();
            vfs->disarm();
            QVERIFY2(injected > 0, qPrintable(at + QStringLiteral(": no fault was injected")));
        }

        const QList<QuestionRow> seen = tmp.open()->ListAllRows().value();
        // Only with a file fault may the operation still succeed, and then the rows must equal
        // done.
        if (status.ok() && vfs) {
            // A fault SQLite got past: the operation must then be whole.
            QVERIFY2(seen == done, qPrintable(at));
        } else {
            // Otherwise the operation must fail, leave every row as it was, name 旧, and give the
            // row's reason.
            QVERIFY2(!status.ok(), qPrintable(at));
            QVERIFY2(seen == before, qPrintable(at + QStringLiteral(": rows changed")));
            const QString message = status.error().message;
            QVERIFY2(message.contains(QStringLiteral("“旧”")), qPrintable(message));
            QVERIFY2(message.contains(reason), qPrintable(at + QStringLiteral(": ") + message));
            if (how == QLatin1String("refused"))
                QVERIFY2(status.error().detail.contains(QStringLiteral("simulated write failure")),
                         qPrintable(status.error().detail));
        }
        // The triggers are dropped before the retry so the retry can finish.
        for (const QString &sql : (vfs ? QStringList() : disarm))
            QVERIFY(tmp.execute(sql));
        // After a failure the same store object retries and must end with done.
        if (!status.ok()) {
            const store::Status again = runBankOperation(*db, operation);
            QVERIFY2(again.ok(),
                     qPrintable(at + QStringLiteral(", then: ") + again.error().text()));
            QCOMPARE(tmp.open()->ListAllRows().value(), done);
        }
    }
}

void TestQuestionStore::bankOperationOnReadOnlyDatabase_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("rename") << QStringLiteral("rename");
    QTest::newRow("merge") << QStringLiteral("merge");
    QTest::newRow("delete") << QStringLiteral("delete");
}

void TestQuestionStore::bankOperationOnReadOnlyDatabase()
{
    QFETCH(QString, operation);
    TempDatabase tmp(backend());
    QVERIFY(addBankToFail(tmp));
    // The rows are read before the database becomes read-only.
    const QList<QuestionRow> before = tmp.open()->ListAllRows().value();
    std::unique_ptr<QuestionStore> db;
    // SQLite opens the file read-only. On the server the database's default is switched to
    // read-only transactions, which the connection opened after the change takes up.
    if (backend() == Backend::Sqlite) {
        // Opened as a file that may only be read, as the editor opens it for a learner.
        auto opened = QuestionStore::open(tmp.settings(), QuestionStore::OpenMode::UntrustedSource);
        QVERIFY(opened.ok());
        db = std::move(opened).value();
        QVERIFY(db->isReadOnly());
    } else {
        QVERIFY(
            tmp.execute(QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                            .arg(tmp.settings().databaseName)));
        db = tmp.open();
        QVERIFY(db);
    }

    // Each operation fails with a message that says read-only and names the bank 旧.
    const store::Status status = runBankOperation(*db, operation);
    QVERIFY(!status.ok());
    QVERIFY2(status.error().message.contains(QStringLiteral("只读")),
             qPrintable(status.error().text()));
    QVERIFY2(status.error().message.contains(QStringLiteral("“旧”")),
             qPrintable(status.error().text()));
    // The read-only store is closed first; then a normal store checks that nothing changed.
    db.reset();
    QCOMPARE(tmp.open()->ListAllRows().value(), before);
}

// Undo and redo of the editor's own changes: every row back exactly as it was, with its number,
// a missing value kept missing.
void TestQuestionStore::restoreRowsTakesBackAndRedoes_data()
{
    QTest::addColumn<QString>("change");
    // copies is how many times the four-row fixture is added. With more than one, each question
    // gets the copy's number appended.
    QTest::addColumn<int>("copies"); // of the fixture, each copy's questions told apart
    QTest::newRow("add") << QStringLiteral("add") << 1;
    QTest::newRow("modify") << QStringLiteral("modify") << 1;
    QTest::newRow("delete") << QStringLiteral("delete") << 1;
    QTest::newRow("delete bank") << QStringLiteral("delete bank") << 1;
    QTest::newRow("rename bank") << QStringLiteral("rename") << 1;
    QTest::newRow("merge banks") << QStringLiteral("merge") << 1;
    // Steps of more rows than a server takes one at a time.
    QTest::newRow("delete bank, 80 rows") << QStringLiteral("delete bank") << 40;
    // Bank 古诗 has one row per copy, so 40 copies rename 40 rows; 语文 has two per copy, so 80.
    QTest::newRow("rename bank, 40 rows") << QStringLiteral("rename") << 40;
    QTest::newRow("merge banks, 80 rows") << QStringLiteral("merge") << 40;
}

void TestQuestionStore::restoreRowsTakesBackAndRedoes()
{
    QFETCH(QString, change);
    QFETCH(int, copies);
    TempDatabase tmp(backend());
    qint64 second = 0;
    // Per copy: two 语文 rows, one 数学 row with note and count missing, and one 古诗 row that twins the
    // first 语文 row in question and answer.
    for (int copy = 0; copy < copies; ++copy) {
        const QString apart = copies > 1 ? QString::number(copy) : QString();
        tmp.add(QStringLiteral("语文"), QStringLiteral("静夜思的作者") + apart,
                QStringLiteral("李白"), QStringLiteral("唐朝\t\\N"), QStringLiteral("2"));
        const qint64 added = tmp.add(QStringLiteral("数学"), QStringLiteral("一加一") + apart,
                                     QStringLiteral("二"), std::nullopt, std::nullopt);
        // second is the 数学 row of the first copy, the target of modify and delete.
        if (copy == 0)
            second = added;
        tmp.add(QStringLiteral("古诗"), QStringLiteral("静夜思的作者") + apart,
                QStringLiteral("李白"), QStringLiteral("床前明月光\n疑是地上霜"),
                QStringLiteral("5"));
        tmp.add(QStringLiteral("语文"), QStringLiteral("春晓的作者") + apart,
                QStringLiteral("孟浩然"));
    }
    auto db = tmp.open();
    QVERIFY(db);
    const QList<QuestionRow> before = db->ListAllRows().value();
    // Reads a row by number; used only for numbers known to exist.
    const auto stored = [&](qint64 number) { return *db->FetchQuestion(number).value(); };

    QList<store::RowChange> changes;
    if (change == QLatin1String("add")) {
        const qint64 added
            = db->AddRow(QStringLiteral("语文"), QStringLiteral("新题"), QString()).value();
        // A RowChange holds the number, the row before and the row after. An add has no before.
        changes = { { added, std::nullopt, stored(added) } };
    } else if (change == QLatin1String("modify")) {
        const QuestionRow old = stored(second);
        QVERIFY(db->ModifyRow(second, QStringLiteral("算术"), QStringLiteral("一加二"),
                              QStringLiteral("三"))
                    .ok());
        changes = { { second, old, stored(second) } };
    } else if (change == QLatin1String("delete")) {
        const QuestionRow old = stored(second);
        QVERIFY(db->DeleteRow(second).ok());
        // A delete has no after.
        changes = { { second, old, std::nullopt } };
    } else if (change == QLatin1String("delete bank")) {
        QList<QuestionRow> removed;
        // deleteBank fills removed with the rows it took out, two per copy, in the order
        // ListAllRows() had them.
        QCOMPARE(db->deleteBank(QStringLiteral("语文"), &removed).value(), 2 * copies);
        QList<QuestionRow> ofTheBank;
        for (const QuestionRow &row : before) {
            if (row.bank == QStringLiteral("语文"))
                ofTheBank.append(row);
        }
        QCOMPARE(removed, ofTheBank);
        for (const QuestionRow &row : std::as_const(removed))
            changes.append({ row.number, row, std::nullopt });
    } else {
        const QString to
            = change == QLatin1String("merge") ? QStringLiteral("语文") : QStringLiteral("唐诗");
        auto renamed = db->renameBank(QStringLiteral("古诗"), to);
        QVERIFY2(renamed.ok(), qPrintable(renamed.error().text()));
        // Rename and merge report their own list of changed rows. A merge into 语文 folds each 古诗
        // row into its twin.
        changes = renamed.value().rows;
    }
    const QList<QuestionRow> after = db->ListAllRows().value();
    QVERIFY(after != before);

    // Two rounds of undo and redo, so a step can be applied again after it was taken back.
    for (int round = 0; round < 2; ++round) {
        auto undone = db->restoreRows(changes, QuestionStore::Direction::Back);
        QVERIFY2(undone.ok(), qPrintable(undone.error().text()));
        // The value is true when the step was applied.
        QVERIFY(undone.value());
        QCOMPARE(db->ListAllRows().value(), before);
        auto redone = db->restoreRows(changes, QuestionStore::Direction::Forward);
        QVERIFY2(redone.ok(), qPrintable(redone.error().text()));
        QVERIFY(redone.value());
        QCOMPARE(db->ListAllRows().value(), after);
    }
    // A row brought back keeps its number without handing it out again.
    const qint64 next
        = db->AddRow(QStringLiteral("语文"), QStringLiteral("后来"), QString()).value();
    // The next number is past every number in both states, including numbers brought back by undo.
    for (const QuestionRow &row : before + after)
        QVERIFY(next > row.number);
}

// Nothing of a step is written when any of its rows holds something other than what this
// program left in it: the other program's write stays, and so do the step's other rows.
void TestQuestionStore::restoreRowsLeavesChangedRowsAlone_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("copies");
    const QString note = QStringLiteral("UPDATE 题 SET 自我备注 = '记住' WHERE 编号 = ?");
    const QList<std::pair<const char *, QString>> writes {
        { "note written", note },
        { "count written", QStringLiteral("UPDATE 题 SET 标记次数 = '1' WHERE 编号 = ?") },
        { "count made missing", QStringLiteral("UPDATE 题 SET 标记次数 = NULL WHERE 编号 = ?") },
        { "row deleted", QStringLiteral("DELETE FROM 题 WHERE 编号 = ?") },
    };
    // 1 or 40 copies of 2 rows each. Each size has four kinds of intervening write for an undo,
    // plus one redo case: 10 rows.
    for (const int copies : { 1, 40 }) {
        for (const auto &[label, sql] : writes)
            QTest::addRow("%s, %d rows", label, 2 * copies) << sql << false << copies;
        QTest::addRow("redo after a note, %d rows", 2 * copies) << note << true << copies;
    }
}

void TestQuestionStore::restoreRowsLeavesChangedRowsAlone()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, forward);
    QFETCH(int, copies);
    TempDatabase tmp(backend());
    qint64 changed = 0;
    for (int copy = 0; copy < copies; ++copy) {
        const QString apart = QString::number(copy);
        tmp.add(QStringLiteral("语文"), QStringLiteral("静夜思的作者") + apart,
                QStringLiteral("李白"));
        // The row with a note. The one from copy copies/2 is the one written in the meantime: copy
        // 0 for one copy, copy 20 for 40.
        const qint64 second = tmp.add(QStringLiteral("语文"), QStringLiteral("春晓的作者") + apart,
                                      QStringLiteral("孟浩然"), QStringLiteral("唐朝"));
        // A row in the middle of the step.
        if (copy == copies / 2)
            changed = second;
    }
    auto db = tmp.open();
    QVERIFY(db);
    // Renaming 语文 to 古诗 moves every row, giving a step of 2 × copies changes.
    auto renamed = db->renameBank(QStringLiteral("语文"), QStringLiteral("古诗"));
    QVERIFY(renamed.ok());
    const QList<store::RowChange> changes = renamed.value().rows;
    QCOMPARE(changes.size(), 2 * copies);
    // For the redo case, undo first so the step is back in its before state.
    if (forward)
        QVERIFY(db->restoreRows(changes, QuestionStore::Direction::Back).value());

    // Another program writes to the middle row, outside the store.
    QVERIFY(tmp.execute(meanwhile, { changed }));
    const QList<QuestionRow> written = db->ListAllRows().value();
    auto restored = db->restoreRows(
        changes, forward ? QuestionStore::Direction::Forward : QuestionStore::Direction::Back);
    QVERIFY2(restored.ok(), qPrintable(restored.error().text()));
    // restoreRows succeeds but reports false: it applied nothing.
    QVERIFY(!restored.value());
    // All rows, the other write included, are as they were right after that write.
    QCOMPARE(db->ListAllRows().value(), written);
    // The step stays whole for a later try: with the other write taken back it applies.
    if (meanwhile != QStringLiteral("DELETE FROM 题 WHERE 编号 = ?")) {
        // The rows before the retry, to check that the retry changes them.
        const QList<QuestionRow> before = db->ListAllRows().value();
        QuestionRow row;
        for (const store::RowChange &change : changes) {
            if (change.number == changed)
                row = forward ? *change.before : *change.after;
        }
        // A one-row forward restore from the row's current value puts it back into the state the
        // step expects: its before state when redoing, its after state when undoing.
        QVERIFY(db->restoreRows({ { changed, *db->FetchQuestion(changed).value(), row } },
                                QuestionStore::Direction::Forward)
                    .value());
        // With that row matching again, the whole step applies.
        QVERIFY(db->restoreRows(changes,
                                forward ? QuestionStore::Direction::Forward
                                        : QuestionStore::Direction::Back)
                    .value());
        QVERIFY(db->ListAllRows().value() != before);
    }
}

// QTEST_GUILESS_MAIN builds a main() around a QCoreApplication, which gives QTest::qWait() the
// event loop that committedWritesReachTheFile() relies on.
QTEST_GUILESS_MAIN(TestQuestionStore)
#include "tst_questionstore.moc"
