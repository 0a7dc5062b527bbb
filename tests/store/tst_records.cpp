// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "serversession.h"
#include "tempdatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using store::QuestionStore;
using store::Scope;
using store::Showing;
using store::ShowingRecord;
using testsupport::Backend;
using testsupport::LearnerRole;
using testsupport::ServerSession;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Registers Backend with Qt's meta-type system so that it can serve as the type of the global data
// column built in initTestCase_data and read back by QFETCH_GLOBAL in backend().
Q_DECLARE_METATYPE(Backend)

// The record of drills: rounds, showings, what is left of the newest round, on both backends;
// on a server each learner's own, under the server's row rules.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void showingsKeepTheirOrder_data();
    void showingsKeepTheirOrder();
    void unfinishedRound_data();
    void unfinishedRound();
    void fileGetsTablesAtFirstRound();
    void readOnlyFileKeepsNoRecord();
    void learnersReadOnlyTheirOwn();
    void ownerOpenMakesTables();
    void learnerRefusedOthersRows_data();
    void learnerRefusedOthersRows();
    void restoreCarriesRecords_data();
    void restoreCarriesRecords();
    void serverBackupCarriesRecords();
};

namespace {

// Returns the backend of the global data row now running. QFETCH_GLOBAL only works inside a test
// function or its init, so every caller below is reached from one of those.
Backend backend()
{
    QFETCH_GLOBAL(Backend, backend);
    return backend;
}

// Skips the running test function on the sqlite row. The do/while(false) makes the macro a single
// statement. QSKIP returns from the function it is written in, so the macro has to be used
// directly in the test function and not in a helper.
#define SERVER_ONLY()                                                                              \
    do {                                                                                           \
        if (backend() != Backend::Postgres)                                                        \
            QSKIP("a case of the server");                                                         \
    } while (false)

// The counterpart of SERVER_ONLY: it skips the postgresql row, for cases that look at the file
// itself or at SQLite's own tables.
#define FILE_ONLY()                                                                                \
    do {                                                                                           \
        if (backend() != Backend::Sqlite)                                                          \
            QSKIP("a case of the file backend");                                                   \
    } while (false)

// Gathers every record that readShowings passes to the callback. The callback returns true each
// time so that reading goes on to the end. On failure it only warns and returns whatever came
// before the error, so a later count or comparison is what fails the test.
QList<ShowingRecord> showingsOf(QuestionStore &store)
{
    QList<ShowingRecord> records;
    const store::Status read = store.readShowings([&](const ShowingRecord &record) {
        records.append(record);
        return true;
    });
    if (!read.ok())
        qWarning("%s", qPrintable(read.error().text()));
    return records;
}

// Parses ISO 8601 text with milliseconds. The trailing Z makes each value UTC, so comparisons
// against what the store returns do not depend on the machine's zone.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// SHA-256 of the whole file, used to show that a read-only open left its bytes alone. It returns
// an empty array when the file cannot be opened.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// A second learner of the class: a login role that is a member of the class's role, as
// `quizbank learner add` makes one. Dropped with the object.
struct ClassMember
{
    // The name is "member_" followed by 16 hex digits of a fresh UUID, so it is unique per run and
    // can go unquoted into SQL. The settings copy the class role's connection and swap in this
    // name and a random password. IN ROLE makes the new login a member of the class role, so it
    // inherits that role's grants.
    ClassMember(const LearnerRole &classRole)
        : name(QStringLiteral("member_") + QUuid::createUuid().toString(QUuid::Id128).left(16))
        , database(classRole.settings().databaseName)
    {
        settings = classRole.settings();
        settings.user = name;
        settings.password = QUuid::createUuid().toString(QUuid::Id128);
        valid = TestServer::execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                                        .arg(name, settings.password, classRole.name()));
    }
    // DROP OWNED BY runs in the class's database, because it reaches only the objects of the
    // database it runs in. It comes before DROP ROLE, which is refused while the role still owns
    // objects or holds privileges there. Neither result is checked.
    ~ClassMember()
    {
        TestServer::execute(QStringLiteral("DROP OWNED BY %1").arg(name), database);
        TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
    }
    QString name;
    QString database;
    store::ConnectionSettings settings;
    // Stays false unless CREATE ROLE succeeded. Tests check it before they use the member.
    bool valid = false;
};

} // namespace

// Each test function runs once per row here, first on the file backend and then on the server.
// backend() and the two skip macros read this column.
void TestRecords::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

// Runs before every test function on every row. The postgresql row is skipped as a whole when no
// test server answers.
void TestRecords::init()
{
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

// Each row gives the shownAt of the three showings, in the order they are recorded. Only the
// ordering of the times changes between rows.
void TestRecords::showingsKeepTheirOrder_data()
{
    QTest::addColumn<QList<QDateTime>>("shownAt");
    QTest::newRow("clock going on")
        << QList<QDateTime> { at("2026-12-17T21:55:00.123Z"), at("2026-12-17T21:56:10.000Z"),
                              at("2026-12-17T21:57:00.999Z") };
    // The learner's clock was set back between the showings: their order stays that of the
    // drill, and none is lost or merged.
    QTest::newRow("clock set back")
        << QList<QDateTime> { at("2026-12-17T21:55:00.123Z"), at("2026-12-17T20:00:00.000Z"),
                              at("2025-01-01T00:00:00.000Z") };
    // All three times are identical, so only the store's sequence can tell the showings apart and
    // keep their order.
    QTest::newRow("the same time twice")
        << QList<QDateTime> { at("2026-12-17T21:55:00.500Z"), at("2026-12-17T21:55:00.500Z"),
                              at("2026-12-17T21:55:00.500Z") };
}

void TestRecords::showingsKeepTheirOrder()
{
    QFETCH(QList<QDateTime>, shownAt);
    // A fresh database of the current row's backend, filled with three questions of one bank.
    // Their numbers are kept in the order they were added.
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    QList<qint64> numbers;
    for (const char *question : { "一", "二", "三" })
        numbers << tmp.add(QStringLiteral("数学"), QString::fromUtf8(question));
    auto db = tmp.open();
    QVERIFY(db);
    // A round over Scope::Marked. Each record read back is expected to carry the scope text 常错,
    // the bank's name and this round's number.
    auto round = db->startRound(QStringLiteral("数学"), Scope::Marked);
    QVERIFY2(round.ok(), qPrintable(round.error().text()));
    // Shown in an order that is not the numbers'.
    const QList<qint64> order { numbers[2], numbers[0], numbers[1] };
    for (int i = 0; i < 3; ++i) {
        // Fields in order: round, question number, shownAt, revealedAt (none yet), markedWrong.
        // Only the second showing is marked wrong. The first two get a revealedAt three seconds
        // after they were shown; the third stays unrevealed.
        Showing showing { round.value(), order[i], shownAt[i], std::nullopt, i == 1 };
        if (i != 2)
            showing.revealedAt = shownAt[i].addSecs(3);
        const store::Status written = db->recordShowing(showing);
        QVERIFY2(written.ok(), qPrintable(written.error().text()));
    }

    // Read through a connection of its own: what is stored, not what this one remembers.
    auto other = tmp.open();
    QVERIFY(other);
    const QList<ShowingRecord> records = showingsOf(*other);
    QCOMPARE(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const ShowingRecord &record = records[i];
        // A strictly rising sequence, together with the index-by-index comparisons below, shows
        // that readShowings returns records in the order they were recorded, even when shownAt
        // runs backwards or repeats.
        if (i > 0)
            QVERIFY(record.sequence > records[i - 1].sequence);
        QCOMPARE(record.round, round.value());
        QCOMPARE(record.bank, QStringLiteral("数学"));
        QCOMPARE(record.scope, QStringLiteral("常错"));
        QCOMPARE(record.number, order[i]);
        QCOMPARE(record.shownAt, shownAt[i]);
        QCOMPARE(record.revealedAt.has_value(), i != 2);
        if (i != 2)
            QCOMPARE(*record.revealedAt, shownAt[i].addSecs(3));
        QCOMPARE(record.markedWrong, i == 1);
        // A file keeps no learner, so the field is empty. A server stores the connecting user,
        // which for TempDatabase is the owner in its settings.
        QCOMPARE(record.learner, backend() == Backend::Sqlite ? QString() : tmp.settings().user);
    }
    // What is left is decided by the showings, not by their times.
    auto left = other->findUnfinishedRound(QStringLiteral("数学"), Scope::Marked);
    QVERIFY2(left.ok(), qPrintable(left.error().text()));
    QVERIFY(!left.value());
}

// The question with index 5 exists only in the "add" row, where AddRow appends it to numbers.
// "none shown yet" and "new round" both expect no result, so a round without any showing is not
// reported as unfinished.
void TestRecords::unfinishedRound_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("shown"); // of the five questions, the first `shown` were shown
    QTest::addColumn<QList<int>>("remaining"); // indexes into the five, or empty for none
    QTest::newRow("two shown") << "" << 2 << QList<int> { 2, 3, 4 };
    QTest::newRow("none shown yet") << "" << 0 << QList<int> {};
    QTest::newRow("all shown") << "" << 5 << QList<int> {};
    QTest::newRow("a question deleted meanwhile") << "delete" << 2 << QList<int> { 2, 4 };
    QTest::newRow("a question added meanwhile") << "add" << 2 << QList<int> { 2, 3, 4, 5 };
    QTest::newRow("a newer round of the bank") << "new round" << 2 << QList<int> {};
    QTest::newRow("a newer round of the other scope")
        << "other scope" << 2 << QList<int> { 2, 3, 4 };
    QTest::newRow("a newer round of another bank") << "other bank" << 2 << QList<int> { 2, 3, 4 };
}

// Traced for the "a question deleted meanwhile" row: indexes 0 and 1 are shown, number 3 is
// deleted, shown stays 2, and what is left is the numbers at indexes 2 and 4.
void TestRecords::unfinishedRound()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, shown);
    QFETCH(QList<int>, remaining);
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    QList<qint64> numbers;
    for (int i = 0; i < 5; ++i)
        numbers << tmp.add(QStringLiteral("数学"), QString::number(i));
    // One question in a second bank gives the "other bank" row something to start a round on.
    tmp.add(QStringLiteral("语文"), QStringLiteral("另一个题库"));
    auto db = tmp.open();
    QVERIFY(db);
    // Nothing yet, on a file without the tables too.
    auto none = db->findUnfinishedRound(QStringLiteral("数学"), Scope::All);
    QVERIFY2(none.ok(), qPrintable(none.error().text()));
    QVERIFY(!none.value());

    auto round = db->startRound(QStringLiteral("数学"), Scope::All);
    QVERIFY2(round.ok(), qPrintable(round.error().text()));
    // All showings share one timestamp, so only the questions recorded decide what is left.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Shown last to first, so that "what is left" cannot be a tail of the showings' order.
    for (int i = 0; i < shown; ++i)
        QVERIFY(db->recordShowing({ round.value(), numbers[i], now, std::nullopt, false }).ok());

    // Each branch changes the database through the first connection after the showings. The checks
    // below then show whether the change moves what is left.
    if (meanwhile == QLatin1String("delete")) {
        QVERIFY(db->DeleteRow(numbers[3]).ok());
    } else if (meanwhile == QLatin1String("add")) {
        // AddRow returns the new question's number. Appending it makes it index 5 for the expected
        // list.
        numbers << db->AddRow(QStringLiteral("数学"), QStringLiteral("新"), QString()).value();
    } else if (meanwhile == QLatin1String("new round")) {
        QVERIFY(db->startRound(QStringLiteral("数学"), Scope::All).ok());
    } else if (meanwhile == QLatin1String("other scope")) {
        QVERIFY(db->startRound(QStringLiteral("数学"), Scope::Marked).ok());
    } else if (meanwhile == QLatin1String("other bank")) {
        QVERIFY(db->startRound(QStringLiteral("语文"), Scope::All).ok());
    }

    // A second connection, so the answer comes from what is stored.
    auto other = tmp.open();
    QVERIFY(other);
    auto left = other->findUnfinishedRound(QStringLiteral("数学"), Scope::All);
    QVERIFY2(left.ok(), qPrintable(left.error().text()));
    // Rows with no remaining questions expect no unfinished round, and the test ends there.
    if (remaining.isEmpty()) {
        QVERIFY(!left.value());
        return;
    }
    QVERIFY(left.value());
    QCOMPARE(left.value()->round, round.value());
    // shown counts the showings recorded in the round. In the "delete" row it stays 2 although one
    // question of the bank is gone.
    QCOMPARE(left.value()->shown, qint64(shown));
    QList<qint64> expected;
    for (const int index : std::as_const(remaining))
        expected << numbers[index];
    // The questions left come in the order of their numbers, which is the order of the indexes in
    // the data row.
    QCOMPARE(left.value()->remaining, expected);
    // The other scope has a round of its own, or none.
    auto marked = other->findUnfinishedRound(QStringLiteral("数学"), Scope::Marked);
    QVERIFY(marked.ok());
    QVERIFY(!marked.value());
}

void TestRecords::fileGetsTablesAtFirstRound()
{
    // Reads sqlite_master, so it runs only on the file backend.
    FILE_ONLY();
    TempDatabase tmp(backend());
    tmp.add(QStringLiteral("数学"), QStringLiteral("一"));
    // Opens the file on a connection of its own under a unique name and lists each sqlite_master
    // entry as "name|sql". The inner block destroys the database and query objects before
    // removeDatabase, which otherwise complains that the connection is still in use.
    const auto schemaOf = [&] {
        QStringList schema;
        const QString connection = QUuid::createUuid().toString();
        {
            QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            sql.setDatabaseName(tmp.path());
            if (!sql.open())
                return schema;
            QSqlQuery query(sql);
            query.exec(QStringLiteral("SELECT name, sql FROM sqlite_master ORDER BY name"));
            while (query.next())
                schema << query.value(0).toString() + QLatin1Char('|') + query.value(1).toString();
        }
        QSqlDatabase::removeDatabase(connection);
        return schema;
    };
    const QStringList before = schemaOf();
    {
        auto db = tmp.open();
        QVERIFY(db);
        // Opening and reading make nothing.
        QVERIFY(db->findUnfinishedRound(QStringLiteral("数学"), Scope::All).ok());
        QVERIFY(showingsOf(*db).isEmpty());
    }
    QCOMPARE(schemaOf(), before);
    {
        auto db = tmp.open();
        QVERIFY(db);
        // Starting a round is the first write to the record, and it is what makes the tables
        // appear.
        QVERIFY(db->startRound(QStringLiteral("数学"), Scope::All).ok());
    }
    const QStringList after = schemaOf();
    // 题 and its indexes stay exactly as they were; the record's tables come beside them.
    for (const QString &entry : before)
        QVERIFY2(after.contains(entry), qPrintable(entry));
    QVERIFY(std::any_of(after.cbegin(), after.cend(), [](const QString &e) {
        return e.startsWith(QStringLiteral("练习轮次|"));
    }));
    QVERIFY(std::any_of(after.cbegin(), after.cend(), [](const QString &e) {
        return e.startsWith(QStringLiteral("练习记录|"));
    }));
}

void TestRecords::readOnlyFileKeepsNoRecord()
{
    FILE_ONLY();
    TempDatabase tmp(backend());
    tmp.add(QStringLiteral("数学"), QStringLiteral("一"));
    {
        // Folded into the file, so that the read-only open below reads the file alone.
        auto db = tmp.open();
        QVERIFY(db);
    }
    // Fingerprint and file list taken after the plain open above has closed. Both are compared
    // again once the read-only store is gone.
    const QByteArray before = digestOf(tmp.path());
    const QStringList filesBefore = QuestionStore::filesOf(tmp.settings());
    // Opened as UntrustedSource, which the next check expects to give a read-only store.
    auto opened = QuestionStore::open(tmp.settings(), QuestionStore::OpenMode::UntrustedSource);
    QVERIFY2(opened.ok(), qPrintable(opened.error().text()));
    QuestionStore &db = *opened.value();
    QVERIFY(db.isReadOnly());
    auto round = db.startRound(QStringLiteral("数学"), Scope::All);
    QVERIFY(!round.ok());
    // Writes are refused with the ReadOnly kind, and the message has to fit on one line.
    QCOMPARE(round.error().kind, store::Error::Kind::ReadOnly);
    QVERIFY2(!round.error().message.contains(u'\n'), qPrintable(round.error().message));
    // Round 1 and question 1 are arbitrary. The call has to be refused before anything is looked
    // up or written.
    const store::Status showing
        = db.recordShowing({ 1, 1, QDateTime::currentDateTimeUtc(), std::nullopt, false });
    QCOMPARE(showing.error().kind, store::Error::Kind::ReadOnly);
    // Reading still works on the read-only store and finds no round.
    auto left = db.findUnfinishedRound(QStringLiteral("数学"), Scope::All);
    QVERIFY(left.ok());
    QVERIFY(!left.value());
    // Replacing the held store with an error destroys it, so the two comparisons below see the
    // file once the store no longer has it open.
    opened = store::Error::failed(QString()); // closes the store
    QCOMPARE(digestOf(tmp.path()), before);
    QCOMPARE(QuestionStore::filesOf(tmp.settings()), filesBefore);
}

void TestRecords::learnersReadOnlyTheirOwn()
{
    SERVER_ONLY();
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    const qint64 first = tmp.add(QStringLiteral("数学"), QStringLiteral("一"));
    const qint64 second = tmp.add(QStringLiteral("数学"), QStringLiteral("二"));
    // The class's own login role acts as the first learner; ClassMember adds a second login role
    // inside that class.
    LearnerRole classRole(tmp);
    QVERIFY(classRole.isValid());
    ClassMember member(classRole);
    QVERIFY(member.valid);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const struct
    {
        store::ConnectionSettings settings;
        qint64 number;
    } learners[] = { { classRole.settings(), first }, { member.settings, second } };
    QList<qint64> rounds;
    // Each learner starts a round on a connection of their own and records one showing, revealed
    // at the moment it was shown.
    for (const auto &learner : learners) {
        auto opened = QuestionStore::open(learner.settings);
        QVERIFY2(opened.ok(), qPrintable(opened.error().text()));
        QuestionStore &db = *opened.value();
        auto round = db.startRound(QStringLiteral("数学"), Scope::All);
        QVERIFY2(round.ok(), qPrintable(round.error().text()));
        rounds << round.value();
        const store::Status written
            = db.recordShowing({ round.value(), learner.number, now, now, false });
        QVERIFY2(written.ok(), qPrintable(written.error().text()));
    }
    // Each learner reads back exactly one record, carrying their own user name, their question and
    // their round.
    for (int i = 0; i < 2; ++i) {
        auto db = QuestionStore::open(learners[i].settings);
        QVERIFY(db.ok());
        const QList<ShowingRecord> records = showingsOf(*db.value());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().learner, learners[i].settings.user);
        QCOMPARE(records.first().number, learners[i].number);
        QCOMPARE(records.first().round, rounds[i]);
        // Each continues their own round: the other's showing is not theirs.
        auto left = db.value()->findUnfinishedRound(QStringLiteral("数学"), Scope::All);
        QVERIFY2(left.ok(), qPrintable(left.error().text()));
        QVERIFY(left.value());
        QCOMPARE(left.value()->round, rounds[i]);
        // Traced for the class role: it showed first, so only second is left. The member's showing
        // of second does not count toward this learner's round.
        QCOMPARE(left.value()->remaining, QList<qint64> { learners[1 - i].number });
    }
    // The owner reads everyone's, and has no round of their own.
    auto owner = tmp.open();
    QVERIFY(owner);
    const QList<ShowingRecord> all = showingsOf(*owner);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].learner, classRole.name());
    QCOMPARE(all[1].learner, member.name);
    // The owner started no round, so none is found for them even though learners have rounds.
    auto ownerLeft = owner->findUnfinishedRound(QStringLiteral("数学"), Scope::All);
    QVERIFY(ownerLeft.ok());
    QVERIFY(!ownerLeft.value());
}

// A database made before the record existed gets its tables, with their rules, when the owner
// opens it; a learner's open cannot make them, and a learner's round then fails with a message.
void TestRecords::ownerOpenMakesTables()
{
    SERVER_ONLY();
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    tmp.add(QStringLiteral("数学"), QStringLiteral("一"));
    LearnerRole classRole(tmp);
    QVERIFY(classRole.isValid());
    // Removing both record tables leaves a database holding only questions, as one made before the
    // record existed.
    QVERIFY(tmp.execute(QStringLiteral("DROP TABLE 练习记录, 练习轮次")));
    {
        auto learner = QuestionStore::open(classRole.settings());
        QVERIFY(learner.ok());
        // The learner may not create the tables, so the round fails. The message must name 练习记录
        // and fit on one line.
        auto round = learner.value()->startRound(QStringLiteral("数学"), Scope::All);
        QVERIFY(!round.ok());
        QVERIFY2(round.error().message.contains(QStringLiteral("练习记录")),
                 qPrintable(round.error().text()));
        QVERIFY(!round.error().message.contains(u'\n'));
    }
    // The owner's open is what creates the tables again.
    QVERIFY(tmp.open());
    ServerSession session(tmp.settings());
    QVERIFY(session.isOpen());
    // Both tables must come back with row-level security switched on.
    QCOMPARE(session.lines(QStringLiteral("SELECT relname || ' ' || relrowsecurity FROM pg_class "
                                          "WHERE relname IN ('练习轮次', '练习记录') ORDER BY 1")),
             (QStringList { QStringLiteral("练习记录 true"), QStringLiteral("练习轮次 true") }));
    // Four policies in total over the two tables, counted from pg_policy.
    QCOMPARE(session.lines(QStringLiteral("SELECT count(*) FROM pg_policy WHERE polrelid IN "
                                          "('练习轮次'::regclass, '练习记录'::regclass)")),
             QStringList { QStringLiteral("4") });
    // The grants come with init --learner-role, run again.
    QVERIFY(QuestionStore::setUpLearnerRole(tmp.settings(), classRole.name()).ok());
    auto learner = QuestionStore::open(classRole.settings());
    QVERIFY(learner.ok());
    auto round = learner.value()->startRound(QStringLiteral("数学"), Scope::All);
    QVERIFY2(round.ok(), qPrintable(round.error().text()));
}

void TestRecords::learnerRefusedOthersRows_data()
{
    // SELECT rows are marked not refused: the row rules hide the other's rows instead of raising
    // an error, and the test expects an empty result.
    QTest::addColumn<QString>("sql"); // %1: the other learner's name, %2: their round
    QTest::addColumn<bool>("refused"); // refused by the server, or else changes nothing
    QTest::newRow("read the other's rounds")
        << "SELECT 1 FROM 练习轮次 WHERE 学员 <> CURRENT_USER" << false;
    QTest::newRow("read the other's showings")
        << "SELECT 1 FROM 练习记录 WHERE 学员 <> CURRENT_USER" << false;
    QTest::newRow("a round in the other's name")
        << "INSERT INTO 练习轮次 (学员, 所属题库, 范围, 开始时间) VALUES ('%1', '数学', '全部', "
           "now())"
        << true;
    QTest::newRow("a showing in the other's name")
        << "INSERT INTO 练习记录 (学员, 轮次, 编号, 出题时间) VALUES ('%1', %2, 1, now())" << true;
    // This statement leaves 学员 out, so the row falls to whatever the table fills in for it, and it
    // still must not land in the other's round.
    QTest::newRow("a showing into the other's round")
        << "INSERT INTO 练习记录 (轮次, 编号, 出题时间) VALUES (%2, 1, now())" << true;
    QTest::newRow("change a showing") << "UPDATE 练习记录 SET 标错 = true" << true;
    QTest::newRow("delete showings") << "DELETE FROM 练习记录" << true;
    QTest::newRow("delete rounds") << "DELETE FROM 练习轮次" << true;
    QTest::newRow("turn the rules off")
        << "ALTER TABLE 练习记录 DISABLE ROW LEVEL SECURITY" << true;
    QTest::newRow("drop the rule") << "DROP POLICY 本人的记录_读 ON 练习记录" << true;
}

void TestRecords::learnerRefusedOthersRows()
{
    SERVER_ONLY();
    QFETCH(QString, sql);
    QFETCH(bool, refused);
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    const qint64 number = tmp.add(QStringLiteral("数学"), QStringLiteral("一"));
    LearnerRole classRole(tmp);
    QVERIFY(classRole.isValid());
    ClassMember member(classRole);
    QVERIFY(member.valid);
    // The member's round number, filled into %2 of the statement.
    qint64 othersRound = 0;
    {
        auto db = QuestionStore::open(member.settings);
        QVERIFY(db.ok());
        // The member starts a round and records one showing marked wrong; it is the only row the
        // attacks below aim at.
        othersRound = db.value()->startRound(QStringLiteral("数学"), Scope::All).value();
        QVERIFY(db.value()
                    ->recordShowing({ othersRound, number, QDateTime::currentDateTimeUtc(),
                                      std::nullopt, true })
                    .ok());
    }
    // Reads every showing through the owner's connection as text, so that before and after can be
    // compared in full. A failed open gives an empty list.
    const auto everything = [&] {
        auto owner = tmp.open();
        QStringList rows;
        if (!owner)
            return rows;
        for (const ShowingRecord &r : showingsOf(*owner))
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(r.learner)
                        .arg(r.round)
                        .arg(r.number)
                        .arg(r.markedWrong);
        return rows;
    };
    const QStringList before = everything();
    // Exactly one showing, the member's, must exist before the statement runs.
    QCOMPARE(before.size(), 1);

    // As psql would, logged in as the class's own role.
    ServerSession session(classRole.settings());
    QVERIFY2(session.isOpen(), qPrintable(session.openError()));
    // replace fills %1 and %2 wherever they occur. Rows that use only one of them, or neither,
    // come out unchanged.
    const QString statement = QString(sql)
                                  .replace(QLatin1String("%1"), member.name)
                                  .replace(QLatin1String("%2"), QString::number(othersRound));
    // A SELECT must return no lines, because the other's rows are filtered out.
    if (statement.startsWith(QLatin1String("SELECT"))) {
        QCOMPARE(session.lines(statement), QStringList());
    } else {
        // run returns the server's error text, empty on success. A refused row fails when the
        // statement went through.
        const QString error = session.run(statement);
        QVERIFY2(!error.isEmpty() || !refused, qPrintable(statement));
    }
    // Whatever the outcome, the owner must still see exactly the one showing as it was.
    QCOMPARE(everything(), before);
}

namespace {

// Every showing as one line, for comparing two databases' records.
QStringList linesOf(QuestionStore &store)
{
    // Each chained arg fills the lowest placeholders still open, so the order of the calls is the
    // order of the nine fields. The two-argument calls fill two at once. recordTime formats both
    // times, and an unrevealed showing leaves its field empty.
    QStringList lines;
    for (const ShowingRecord &r : showingsOf(store))
        lines << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                     .arg(r.sequence)
                     .arg(r.learner)
                     .arg(r.round)
                     .arg(r.bank, r.scope)
                     .arg(r.number)
                     .arg(store::recordTime(r.shownAt),
                          r.revealedAt ? store::recordTime(*r.revealedAt) : QString())
                     .arg(r.markedWrong);
    return lines;
}

} // namespace

void TestRecords::restoreCarriesRecords_data()
{
    // The second row checks that a backup with no record does not wipe the target's record.
    QTest::addColumn<bool>("backupHasRecords");
    QTest::newRow("backup with records") << true;
    QTest::newRow("backup made before there were records") << false;
}

// A restore replaces the record with the backup's, in the transaction of the rows; a backup that
// has none leaves the record as it is.
void TestRecords::restoreCarriesRecords()
{
    QFETCH(bool, backupHasRecords);
    TempDatabase target(backend());
    QVERIFY(target.isValid());
    const qint64 number = target.add(QStringLiteral("数学"), QStringLiteral("现在的题"));
    auto db = target.open();
    QVERIFY(db);
    // The target gets a round and a showing of its own before the restore. current keeps them for
    // the second row.
    const qint64 currentRound = db->startRound(QStringLiteral("数学"), Scope::All).value();
    QVERIFY(db->recordShowing(
                  { currentRound, number, QDateTime::currentDateTimeUtc(), std::nullopt, false })
                .ok());
    const QStringList current = linesOf(*db);

    // The backup is made with TempDatabase's default backend, whatever the row.
    TempDatabase backup;
    QVERIFY(backup.isValid());
    const qint64 kept = backup.add(QStringLiteral("语文"), QStringLiteral("备份中的题"));
    QStringList backedUp;
    qint64 lastRound = 0;
    {
        auto source = backup.open();
        QVERIFY(source);
        if (backupHasRecords) {
            // Three rounds are started and only the last is used, so the backup's round numbers
            // run past the target's own.
            for (int i = 0; i < 3; ++i)
                lastRound = source->startRound(QStringLiteral("语文"), Scope::Marked).value();
            const QDateTime at = QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00.250Z"),
                                                       Qt::ISODateWithMs);
            QVERIFY(source->recordShowing({ lastRound, kept, at, at.addSecs(9), true }).ok());
            // Question 99 is not a row of the backup. Its shownAt is sixty seconds before the
            // first showing, yet it is recorded second.
            QVERIFY(source->recordShowing({ lastRound, 99, at.addSecs(-60), std::nullopt, false })
                        .ok());
            backedUp = linesOf(*source);
        }
    }
    auto source = QuestionStore::open(backup.settings(), QuestionStore::OpenMode::UntrustedSource);
    QVERIFY2(source.ok(), qPrintable(source.error().text()));
    // The restore reports one row, the backup's single question.
    auto restored = db->replaceAllRows(*source.value());
    QVERIFY2(restored.ok(), qPrintable(restored.error().text()));
    QCOMPARE(restored.value(), qint64(1));

    auto after = target.open();
    QVERIFY(after);
    // The lines include sequence and round numbers, so a record that came in must match the
    // backup's exactly. Without one, the target's own record stays.
    QCOMPARE(linesOf(*after), backupHasRecords ? backedUp : current);
    // A round begun afterwards takes a number after every one that came in.
    auto next = after->startRound(QStringLiteral("语文"), Scope::All);
    QVERIFY2(next.ok(), qPrintable(next.error().text()));
    // A round started after the restore gets a number above the highest round of either database.
    QVERIFY(next.value() > qMax(lastRound, currentRound));
    QVERIFY(after
                ->recordShowing(
                    { next.value(), kept, QDateTime::currentDateTimeUtc(), std::nullopt, false })
                .ok());
    // The new showing adds exactly one line to whichever record survived.
    QCOMPARE(linesOf(*after).size(), (backupHasRecords ? backedUp : current).size() + 1);
}

// A server's bank carried home as a file takes the record with it.
void TestRecords::serverBackupCarriesRecords()
{
    SERVER_ONLY();
    TempDatabase server(backend());
    QVERIFY(server.isValid());
    const qint64 number = server.add(QStringLiteral("数学"), QStringLiteral("一"));
    LearnerRole classRole(server);
    QVERIFY(classRole.isValid());
    {
        auto learner = QuestionStore::open(classRole.settings());
        QVERIFY(learner.ok());
        // The learner records a revealed showing, marked wrong, in a round of their own.
        const qint64 round
            = learner.value()->startRound(QStringLiteral("数学"), Scope::All).value();
        const QDateTime at = QDateTime::currentDateTimeUtc();
        QVERIFY(learner.value()->recordShowing({ round, number, at, at, true }).ok());
    }
    auto owner = server.open();
    QVERIFY(owner);
    const QStringList records = linesOf(*owner);
    QCOMPARE(records.size(), 1);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("带回家.db"));
    // copyRowsToFile writes the owner's rows into a new file. Opened as a plain file, it must give
    // the same lines, including learner, sequence and times.
    auto copied = store::copyRowsToFile(*owner, file);
    QVERIFY2(copied.ok(), qPrintable(copied.error().text()));
    store::ConnectionSettings home;
    home.fileName = file;
    auto opened = QuestionStore::open(home);
    QVERIFY(opened.ok());
    QCOMPARE(linesOf(*opened.value()), records);
}

// Builds main without a GUI application, since the tests only use the store and the database.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
