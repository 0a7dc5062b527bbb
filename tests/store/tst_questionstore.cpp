// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <algorithm>
#include <limits>

using store::Error;
using store::QuestionRow;
using store::QuestionStore;
using store::Scope;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Every case runs on each backend: once on a SQLite file, once on the test server.
static Backend backend()
{
    QFETCH_GLOBAL(Backend, backend);
    return backend;
}

#define FILE_ONLY()                                                                                \
    do {                                                                                           \
        if (backend() != Backend::Sqlite)                                                          \
            QSKIP("a case of the file backend");                                                   \
    } while (false)

class TestQuestionStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void addAndFetch();
    void storesTextsIntact_data();
    void storesTextsIntact();
    void listBankNames();
    void listQuestionNumbers_data();
    void listQuestionNumbers();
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
};

void TestQuestionStore::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestQuestionStore::init()
{
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

void TestQuestionStore::addAndFetch()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    auto number = db->AddRow(QStringLiteral("单选题"), QStringLiteral("一加一等于几？"),
                             QStringLiteral("二"));
    QVERIFY2(number.ok(), qPrintable(number.error().text()));

    auto fetched = db->FetchQuestion(number.value());
    QVERIFY(fetched.ok());
    QVERIFY(fetched.value().has_value());
    const QuestionRow expected { number.value(),
                                 QStringLiteral("单选题"),
                                 QStringLiteral("一加一等于几？"),
                                 QStringLiteral("二"),
                                 std::nullopt,
                                 QStringLiteral("0") };
    QCOMPARE(*fetched.value(), expected);

    auto all = db->ListAllRows();
    QVERIFY(all.ok());
    QCOMPARE(all.value(), QList<QuestionRow> { expected });

    auto missing = db->FetchQuestion(number.value() + 1);
    QVERIFY(missing.ok());
    QVERIFY(!missing.value().has_value());
}

void TestQuestionStore::storesTextsIntact_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("null string stored as empty text") << QString();
    QTest::newRow("multi-line") << QStringLiteral("第一行\r\n第二行\n第三行");
    QTest::newRow("quotes and SQL") << QStringLiteral("it's \"quoted\"; DROP TABLE 题; --");
    QTest::newRow("outside the BMP") << QStringLiteral("生僻字𠀀𠀁𪚥 😀👍");
    QTest::newRow("one megabyte") << QString(1024 * 1024, QChar(u'答'));
    QTest::newRow("leading and trailing blanks") << QStringLiteral("  题库  ");
}

void TestQuestionStore::storesTextsIntact()
{
    QFETCH(QString, text);
    const QString stored = text.isNull() ? QStringLiteral("") : text;
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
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
    tmp.add(QStringLiteral("高中数学"), QStringLiteral("q1"));
    tmp.add(QStringLiteral("英语词汇"), QStringLiteral("q2"));
    tmp.add(QStringLiteral("高中数学"), QStringLiteral("q3"));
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
    sorted.sort();
    QCOMPARE(sorted,
             (QStringList { QString(), QStringLiteral("英语词汇"), QStringLiteral("高中数学") }));

    TempDatabase empty(backend());
    auto none = empty.open()->ListBankNames();
    QVERIFY(none.ok());
    QVERIFY(none.value().isEmpty());
}

void TestQuestionStore::listQuestionNumbers_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<QStringList>("expected"); // questions, in number order

    // The fixture: see listQuestionNumbers().
    const QString apostrophe = QStringLiteral("O'Brien的题");
    QTest::newRow("all of a bank")
        << QStringLiteral("数学") << Scope::All << QStringList { "m0", "m3", "mnull", "m1" };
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
    QTest::newRow("empty name, with missing names")
        << QStringLiteral("") << Scope::All << QStringList { "empty", "null" };
    QTest::newRow("case matters") << QStringLiteral("ENGLISH") << Scope::All << QStringList {};
    QTest::newRow("no wildcard") << QStringLiteral("数%") << Scope::All << QStringList {};
}

void TestQuestionStore::listQuestionNumbers()
{
    QFETCH(QString, bank);
    QFETCH(Scope, scope);
    QFETCH(QStringList, expected);

    TempDatabase tmp(backend());
    QMap<qint64, QString> questionOf;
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
    add(QStringLiteral(""), "empty", QStringLiteral("0"));
    add(QStringLiteral("null-bank"), "null", QStringLiteral("0"));
    QVERIFY(tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL WHERE 题目 = 'null'")));

    auto db = tmp.open();
    QVERIFY(db);
    auto numbers = db->ListQuestionNumbers(bank, scope);
    QVERIFY2(numbers.ok(), qPrintable(numbers.error().text()));
    QStringList got;
    for (qint64 n : numbers.value())
        got.append(questionOf.value(n));
    QCOMPARE(got, expected);
    // Nothing in the names could change what the statement does.
    QCOMPARE(db->ListAllRows().value().size(), questionOf.size());
}

void TestQuestionStore::writesChangeOnlyTheirColumns()
{
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("题库1"), QStringLiteral("问"), QStringLiteral("答"),
                             QStringLiteral("备注"), QStringLiteral("2"));
    auto db = tmp.open();
    QVERIFY(db);
    QVERIFY(
        db->ModifyRow(n, QStringLiteral("题库2"), QStringLiteral("新问"), QStringLiteral("新答"))
            .ok());
    QuestionRow row = *db->FetchQuestion(n).value();
    QCOMPARE(row,
             (QuestionRow { n, QStringLiteral("题库2"), QStringLiteral("新问"),
                            QStringLiteral("新答"), QStringLiteral("备注"), QStringLiteral("2") }));

    QVERIFY(db->WriteNote(n, QStringLiteral("新备注")).ok());
    QVERIFY(db->WriteCount(n, QStringLiteral("3")).ok());
    row = *db->FetchQuestion(n).value();
    QCOMPARE(
        row,
        (QuestionRow { n, QStringLiteral("题库2"), QStringLiteral("新问"), QStringLiteral("新答"),
                       QStringLiteral("新备注"), QStringLiteral("3") }));
}

enum class Write { Note, Count, Modify, Delete };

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
    return store::Status();
}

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
    auto other = tmp.open();
    QVERIFY(db && other);
    QVERIFY(other->DeleteRow(gone).ok());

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
    QVERIFY(tmp.failWrites());

    const store::Status status = runWrite(*db, write, n);
    QVERIFY(!status.ok());
    QVERIFY(status.error().detail.contains(QStringLiteral("simulated write failure")));
    QCOMPARE(*db->FetchQuestion(n).value(), before);
    auto added = db->AddRow(QStringLiteral("b"), QStringLiteral("new"), QString());
    QVERIFY(!added.ok());
    QCOMPARE(db->ListAllRows().value().size(), 1);

    // Once the fault clears, the same connection writes again.
    QVERIFY(tmp.failWrites(false));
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
    db.reset();
    db = tmp.open();
    const qint64 next = db->AddRow(QStringLiteral("b"), QStringLiteral("3"), QString()).value();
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
    QCOMPARE(drill->ListQuestionNumbers(QStringLiteral("b"), Scope::All).value().size(), 1);
    QVERIFY(editor->AddRow(QStringLiteral("b"), QStringLiteral("q2"), QString()).ok());
    QVERIFY(drill->WriteNote(n, QStringLiteral("note")).ok());
    QCOMPARE(drill->ListQuestionNumbers(QStringLiteral("b"), Scope::All).value().size(), 2);
    QCOMPARE(editor->FetchQuestion(n).value()->note, QStringLiteral("note"));
}

void TestQuestionStore::transactionIsAllOrNothing()
{
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    store::Status failed = db->inTransaction([&db] {
        if (!db->AddRow(QStringLiteral("b"), QStringLiteral("1"), QString()).ok())
            return store::Status(Error { Error::Kind::Failed, QStringLiteral("first"), {} });
        return store::Status(Error { Error::Kind::Failed, QStringLiteral("stop"), {} });
    });
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error().message, QStringLiteral("stop"));
    QVERIFY(db->ListAllRows().value().isEmpty());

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
    const QuestionRow missing {
        5, QStringLiteral(""), std::nullopt, std::nullopt, std::nullopt, std::nullopt
    };
    const QuestionRow full { 9,
                             QStringLiteral("b"),
                             QStringLiteral("q"),
                             QStringLiteral("a"),
                             QStringLiteral(""),
                             QStringLiteral("3") };
    QCOMPARE(db->insertRow(missing, true).value(), 5);
    QCOMPARE(db->insertRow(full, true).value(), 9);
    QCOMPARE(db->ListAllRows().value(), (QList<QuestionRow> { missing, full }));

    // A taken number is an error; without keepNumber the row gets a fresh one past the highest.
    QVERIFY(!db->insertRow(full, true).ok());
    QCOMPARE(db->insertRow(full, false).value(), 10);
    QCOMPARE(db->AddRow(QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a")).value(), 11);
}

void TestQuestionStore::carriedNumbersKeepTheNextAhead_data()
{
    QTest::addColumn<int>("deletedFirst"); // rows added, then deleted, before the carrying
    QTest::addColumn<QList<qint64>>("carried"); // numbers given with insertRow, in this order
    QTest::addColumn<bool>("inOneTransaction");

    QTest::newRow("one by one, falling") << 0 << QList<qint64> { 30, 7, 2 } << false;
    QTest::newRow("in one transaction, falling") << 0 << QList<qint64> { 30, 7, 2 } << true;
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
    for (int i = 0; i < deletedFirst; ++i) {
        const qint64 n = db->AddRow(QStringLiteral("b"), QString::number(i), QString()).value();
        QVERIFY(db->DeleteRow(n).ok());
        highest = std::max(highest, n);
    }
    auto carry = [&]() -> store::Status {
        for (const qint64 number : carried) {
            const QuestionRow row { number,    QStringLiteral("b"), QString::number(number),
                                    QString(), std::nullopt,        QStringLiteral("0") };
            if (auto n = db->insertRow(row, true); !n.ok() || n.value() != number)
                return Error { Error::Kind::Failed, QStringLiteral("insertRow"), {} };
        }
        // A row numbered by the database right after them, in the same transaction if any.
        const auto fresh
            = db->insertRow(QuestionRow { 0, QStringLiteral("b"), QStringLiteral("f"), QString(),
                                          std::nullopt, QStringLiteral("0") },
                            false);
        if (!fresh.ok() || fresh.value() <= *std::max_element(carried.begin(), carried.end()))
            return Error { Error::Kind::Failed, QStringLiteral("fresh number too low"), {} };
        highest = fresh.value();
        return store::Status();
    };
    const store::Status carriedOver = inOneTransaction ? db->inTransaction(carry) : carry();
    QVERIFY2(carriedOver.ok(),
             qPrintable(carriedOver.ok() ? QString() : carriedOver.error().message));

    const auto next = db->AddRow(QStringLiteral("b"), QStringLiteral("new"), QString());
    QVERIFY2(next.ok(), qPrintable(next.ok() ? QString() : next.error().message));
    QVERIFY2(next.value() > highest, qPrintable(QString::number(next.value())));
    const auto imported
        = db->insertRow(QuestionRow { 0, QStringLiteral("b"), QStringLiteral("x"), QString(),
                                      std::nullopt, QStringLiteral("0") },
                        false);
    QVERIFY(imported.ok());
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
    QByteArray random(8192, 0);
    for (int i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) % 251);
    QTest::newRow("random bytes") << random << QString() << Error::Kind::NotADatabase
                                  << QStringLiteral("不是题库文件");
    QByteArray access(4096, 0);
    access.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    QTest::newRow("old Access file")
        << access << QString() << Error::Kind::NotADatabase << QStringLiteral("Access");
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
    if (setup.isEmpty())
        FILE_ONLY();

    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    if (!setup.isEmpty()) {
        QVERIFY(tmp.execute(setup));
    } else {
        QVERIFY(QFile::remove(tmp.path()));
        if (content != "<none>") {
            QFile file(tmp.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
    }
    QByteArray before;
    if (QFile file(tmp.path()); file.open(QIODevice::ReadOnly))
        before = file.readAll();

    auto opened = QuestionStore::open(tmp.settings());
    QVERIFY(!opened.ok());
    QCOMPARE(opened.error().kind, kind);
    QVERIFY2(opened.error().message.contains(mentions), qPrintable(opened.error().message));
    QVERIFY2(opened.error().message.contains(tmp.path()), qPrintable(opened.error().message));

    // Refusing changes nothing on disk, and makes no file where there was none.
    if (backend() == Backend::Sqlite) {
        QCOMPARE(QFile::exists(tmp.path()), content != "<none>");
        if (QFile file(tmp.path()); file.open(QIODevice::ReadOnly))
            QCOMPARE(file.readAll(), before);
    }
}

void TestQuestionStore::createRefusesExistingFile()
{
    TempDatabase tmp(backend());
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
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
    settings.fileName = tmp.dir() + QStringLiteral("/no/such/folder/db.DLL");
    const store::Status created = QuestionStore::create(settings);
    QVERIFY(!created.ok());
    QVERIFY(created.error().message.contains(settings.fileName));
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
    const QStringList sideFiles { tmp.path() + QStringLiteral("-wal"),
                                  tmp.path() + QStringLiteral("-shm"),
                                  tmp.path() + QStringLiteral("-journal") };
    const QString neighbour = tmp.path() + QStringLiteral(".bak");
    for (const QString &name : sideFiles + QStringList { neighbour }) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }

    const store::Status destroyed = QuestionStore::destroy(tmp.settings());
    QVERIFY2(destroyed.ok(), qPrintable(destroyed.error().text()));
    for (const QString &name : QStringList { tmp.path() } + sideFiles)
        QVERIFY2(!QFileInfo::exists(name), qPrintable(name));
    QVERIFY(QFile::exists(neighbour));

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
    QVERIFY(QDir().mkpath(journal + QStringLiteral("/inside")));

    const store::Status destroyed = QuestionStore::destroy(tmp.settings());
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

    for (const char *how : { "deleted", "moved", "replaced" }) {
        for (const char *write : { "note", "count", "modify", "delete", "add", "import" })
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
    const QString elsewhere = tmp.dir() + QStringLiteral("/moved.DLL");
    QVERIFY(QFile::copy(path, tmp.dir() + QStringLiteral("/copy.DLL")));
    auto db = tmp.open();
    QVERIFY(db);
    const QuestionRow before = *db->FetchQuestion(n).value();

    if (how == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (how == QLatin1String("moved")) {
        QVERIFY(QFile::rename(path, elsewhere));
    } else {
        // What a sync tool does: another copy put in the file's place.
        QVERIFY(QFile::rename(path, elsewhere));
        QVERIFY(QFile::copy(tmp.dir() + QStringLiteral("/copy.DLL"), path));
    }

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
    QVERIFY(!status.ok());
    QVERIFY2(status.error().message.contains(QStringLiteral("已被删除或移到别处")),
             qPrintable(status.error().message));
    QVERIFY(status.error().message.contains(path));

    // Nothing reached the file the connection still holds, nor the one now at the path.
    db.reset();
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
    QTest::addColumn<QString>("write"); // add or note
    QTest::addColumn<bool>("close"); // the store closed, rather than the writes pausing

    QTest::newRow("add, then a pause") << QStringLiteral("add") << false;
    QTest::newRow("note, then a pause") << QStringLiteral("note") << false;
    QTest::newRow("add, then closed") << QStringLiteral("add") << true;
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
    auto db = tmp.open();
    QVERIFY(other && db);
    qint64 n = first;
    if (write == QLatin1String("add")) {
        auto added = db->AddRow(QStringLiteral("b"), QStringLiteral("新加的题"), QString());
        QVERIFY(added.ok());
        n = added.value();
    } else {
        QVERIFY(db->WriteNote(first, QStringLiteral("新备注")).ok());
    }
    QVERIFY(QFileInfo(tmp.path() + QStringLiteral("-wal")).size() > 0);
    if (close)
        db.reset();
    else
        QTest::qWait(2100); // a little over the two seconds promised, with the event loop running

    // A teacher copies the file alone, to hand it out.
    QTemporaryDir copyDir;
    store::ConnectionSettings copy;
    copy.fileName = copyDir.filePath(QStringLiteral("db.DLL"));
    QVERIFY(QFile::copy(tmp.path(), copy.fileName));
    auto opened = QuestionStore::open(copy);
    QVERIFY(opened.ok());
    auto row = opened.value()->FetchQuestion(n);
    QVERIFY(row.ok() && row.value());
    if (write == QLatin1String("add"))
        QCOMPARE(row.value()->question, QStringLiteral("新加的题"));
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
    const qint64 largest = std::numeric_limits<qint64>::max();
    auto carried = db->insertRow(
        QuestionRow { largest, QStringLiteral("b"), QStringLiteral("q"), {}, {}, {} }, true);
    QVERIFY(carried.ok());
    QCOMPARE(carried.value(), largest);
    if (deleteIt)
        QVERIFY(db->DeleteRow(largest).ok());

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
    QVERIFY2(message.contains(QStringLiteral("编号")) && message.contains(QString::number(largest)),
             qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("磁盘")), qPrintable(message));
    QCOMPARE(db->ListAllRows().value().size(), deleteIt ? 0 : 1);
}

// Every file of a folder with its bytes. The bytes of a -shm are left out: it is shared memory, and
// a reader may take its read marks there; it must only not appear or vanish.
static QMap<QString, QByteArray> folderContents(const QString &path)
{
    QMap<QString, QByteArray> contents;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile file(dir.filePath(name));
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
    store::ConnectionSettings source = tmp.settings();
    std::unique_ptr<QuestionStore> writer;
    QTemporaryDir copyDir;
    if (layout == QStringLiteral("delete")) {
        QVERIFY(tmp.execute(QStringLiteral("PRAGMA journal_mode=DELETE")));
    } else {
        writer = tmp.open();
        QVERIFY(writer);
        QVERIFY(writer->AddRow(QStringLiteral("b"), QStringLiteral("在日志中"), QString()).ok());
        QVERIFY(QFileInfo(tmp.path() + QStringLiteral("-wal")).size() > 0);
        if (layout == QStringLiteral("log without shm")) {
            source.fileName = copyDir.filePath(QStringLiteral("copy.db"));
            QVERIFY(QFile::copy(tmp.path(), source.fileName));
            QVERIFY(QFile::copy(tmp.path() + QStringLiteral("-wal"),
                                source.fileName + QStringLiteral("-wal")));
        }
    }
    const QString folder = QFileInfo(source.fileName).absolutePath();
    const auto before = folderContents(folder);

    {
        auto opened = QuestionStore::open(source, QuestionStore::OpenMode::UntrustedSource);
        QCOMPARE(opened.ok(), readable);
        if (readable) {
            QVERIFY(opened.value()->isReadOnly());
            auto rows = opened.value()->ListAllRows();
            QVERIFY(rows.ok());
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

QTEST_GUILESS_MAIN(TestQuestionStore)
#include "tst_questionstore.moc"
