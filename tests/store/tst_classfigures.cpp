// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "tempdatabase.h"

#include <QTest>
#include <QUuid>

#include <memory>

using store::LearnerFigures;
using store::QuestionFigures;
using store::QuestionStore;
using store::Scope;
using testsupport::Backend;
using testsupport::LearnerRole;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Registering Backend as a metatype lets it be a column type in the global test data and be read
// back with QFETCH_GLOBAL.
Q_DECLARE_METATYPE(Backend)

// The teacher's figures over the learners' own records: who saw and who marked each question,
// and each learner's practice; on a server two learners and the owner, on a file its one learner.
class TestClassFigures : public QObject
{
    Q_OBJECT

private slots:
    // Each row added here runs every test function once, so each test is checked against both the
    // file store and the server.
    void initTestCase_data();
    // Runs before each test of each row, so only the PostgreSQL rows are skipped when no server is
    // up; the SQLite rows still run.
    void init();
    void learnerFigures();
    void questionFigures_data();
    void questionFigures();
    void learnerIsRefused();
    void fileWithoutRecords();
};

namespace {

// QFETCH_GLOBAL reads the current row's column, so this helper works only while a test function or
// init is running.
Backend backend()
{
    QFETCH_GLOBAL(Backend, backend);
    return backend;
}

// A learner of the class: a login role in the class's group, as `quizbank learner add` makes
// one. Dropped with the object.
struct ClassMember
{
    // The name takes 16 characters of a fresh UUID after the prefix so roles from runs that
    // overlap or were left behind do not collide. The database is kept so the destructor can reach
    // the class's database. The settings copy the class role's connection and swap in this login.
    // valid records only whether CREATE ROLE succeeded; the role joins the class role's group, so
    // it gets that role's rights.
    ClassMember(const LearnerRole &classRole, const char *prefix)
        : name(QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(16))
        , database(classRole.settings().databaseName)
    {
        settings = classRole.settings();
        settings.user = name;
        settings.password = QUuid::createUuid().toString(QUuid::Id128);
        valid = TestServer::execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                                        .arg(name, settings.password, classRole.name()));
    }
    // DROP OWNED BY runs first, in the class's database, because a role that still owns objects or
    // holds grants there cannot be dropped. IF EXISTS lets cleanup run even when the role was
    // never created.
    ~ClassMember()
    {
        TestServer::execute(QStringLiteral("DROP OWNED BY %1").arg(name), database);
        TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
    }
    QString name;
    QString database;
    store::ConnectionSettings settings;
    bool valid = false;
};

// Four questions, and a class that practised them:
//  - the first learner saw 1 today, 2 yesterday and 4 forty days ago, and marked 1 (2 is "0");
//  - on a server, a second learner saw 1 twice today and marked 1 and 3 (3 unseen, its count no
//    number), a third learner has no record, and the owner's own count of 4 is nobody's mark.
//  On a file the one learner is the first, who also marked 3.
struct Class
{
    // Any failed step returns with valid still false, and every test checks valid first. numbers
    // holds the ids in the order added, so the tests name questions by place 0 to 3. The fourth
    // question is added with a count of 5, which on a server must not show as any learner's mark.
    explicit Class(Backend backend)
        : db(backend)
    {
        if (!db.isValid())
            return;
        numbers = { db.add(QStringLiteral("数学"), QStringLiteral("一加一")),
                    db.add(QStringLiteral("数学"), QStringLiteral("二加二")),
                    db.add(QStringLiteral("数学"), QStringLiteral("三加三")),
                    db.add(QStringLiteral("语文"), QStringLiteral("床前明月光"),
                           QStringLiteral("疑是地上霜"), std::nullopt, QStringLiteral("5")) };
        // One timestamp is taken for all showings, so the "today" showings fall on the same day
        // and the second learner's two showings of question 1 share a single instant.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A file has no roles, so the owner records everything through db.open(). Writing "0" to
        // question 4 replaces the 5 given at add. "0" counts as unmarked and "x" as marked, which
        // the expected figures rely on.
        if (backend == Backend::Sqlite) {
            auto store = db.open();
            valid = store
                && show(*store, { { 0, now }, { 1, now.addDays(-1) } }, QStringLiteral("数学"))
                && show(*store, { { 3, now.addDays(-40) } }, QStringLiteral("语文"))
                && store->WriteCount(numbers[0], QStringLiteral("2")).ok()
                && store->WriteCount(numbers[1], QStringLiteral("0")).ok()
                && store->WriteCount(numbers[2], QStringLiteral("x")).ok()
                && store->WriteCount(numbers[3], QStringLiteral("0")).ok();
            return;
        }
        // On a server the records must belong to the members, so each learner opens its own store
        // under its own login.
        classRole = std::make_unique<LearnerRole>(db);
        if (!classRole->isValid())
            return;
        // The third member never opens a store, so it must still appear in the figures with zeros
        // and no last practice.
        for (const char *prefix : { "a_", "b_", "c_" })
            members.push_back(std::make_unique<ClassMember>(*classRole, prefix));
        for (const auto &member : members) {
            if (!member->valid)
                return;
        }
        auto first = QuestionStore::open(members[0]->settings);
        auto second = QuestionStore::open(members[1]->settings);
        if (!first.ok() || !second.ok())
            return;
        valid = show(*first.value(), { { 0, now }, { 1, now.addDays(-1) } }, QStringLiteral("数学"))
            && show(*first.value(), { { 3, now.addDays(-40) } }, QStringLiteral("语文"))
            && show(*second.value(), { { 0, now }, { 0, now } }, QStringLiteral("数学"))
            && first.value()->WriteCount(numbers[0], QStringLiteral("2")).ok()
            && first.value()->WriteCount(numbers[1], QStringLiteral("0")).ok()
            && second.value()->WriteCount(numbers[0], QStringLiteral("1")).ok()
            && second.value()->WriteCount(numbers[2], QStringLiteral("x")).ok();
    }

    // Starts one round over the bank with Scope::All and records each (place, time) pair against
    // numbers[place]. It stops at the first failure, so numbers must already be filled.
    bool show(QuestionStore &store, const QList<std::pair<int, QDateTime>> &showings,
              const QString &bank)
    {
        auto round = store.startRound(bank, Scope::All);
        if (!round.ok())
            return false;
        for (const auto &[index, at] : showings) {
            if (!store.recordShowing({ round.value(), numbers[index], at, std::nullopt, false })
                     .ok())
                return false;
        }
        return true;
    }

    TempDatabase db;
    // Stays null on SQLite, where no roles are made.
    std::unique_ptr<LearnerRole> classRole;
    std::vector<std::unique_ptr<ClassMember>> members;
    QList<qint64> numbers;
    bool valid = false;
};

// Each figure becomes one string so that QCOMPARE on the lists prints the whole row that differs.
// A missing last practice prints as "none".
QString describe(const LearnerFigures &f)
{
    return QStringLiteral("%1 seen=%2 marked=%3 last=%4 days=%5")
        .arg(f.learner, QString::number(f.seen), QString::number(f.marked),
             f.lastPractice ? f.lastPractice->toString(Qt::ISODate) : QStringLiteral("none"),
             QString::number(f.daysPractised));
}

QString describe(const QuestionFigures &f)
{
    return QStringLiteral("%1 %2 %3 saw=%4 marked=%5")
        .arg(QString::number(f.number), f.bank, f.question, QString::number(f.saw),
             QString::number(f.marked));
}

} // namespace

void TestClassFigures::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestClassFigures::init()
{
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

void TestClassFigures::learnerFigures()
{
    Class c(backend());
    QVERIFY(c.valid);
    const QDate today = QDate::currentDate();
    QStringList expected;
    if (backend() == Backend::Sqlite) {
        // The file's learner has an empty name. Seen is 3 because questions 1, 2 and 4 were shown.
        // Marked is 2 because "2" and "x" count but "0" does not. Days is 2: today and yesterday
        // fall inside the window, and forty days ago does not.
        expected << describe({ QString(), 3, 2, today, 2 });
    } else {
        // The first learner marks only question 1 here, because "x" was written by the second. The
        // second learner saw one question twice on one day, so seen is 1 and days is 1. The
        // expected order follows the a_, b_, c_ prefixes.
        expected << describe({ c.members[0]->name, 3, 1, today, 2 })
                 << describe({ c.members[1]->name, 1, 2, today, 1 })
                 << describe({ c.members[2]->name, 0, 0, std::nullopt, 0 });
    }
    // A start of today minus 29 gives a thirty-day window, which keeps yesterday and drops the
    // showing forty days ago.
    auto figures = c.db.open()->learnerFigures(today.addDays(-29));
    QVERIFY2(figures.ok(), qPrintable(figures.error().text()));
    QStringList got;
    for (const LearnerFigures &f : std::as_const(figures.value()))
        got << describe(f);
    QCOMPARE(got, expected);
}

void TestClassFigures::questionFigures_data()
{
    QTest::addColumn<std::optional<QString>>("bank");
    QTest::addColumn<QList<int>>("order"); // the questions' places in Class::numbers
    // Most learners marking it first: 1, then 3 (marked unseen), then by learners who saw it and
    // by number.
    QTest::newRow("every bank") << std::optional<QString>() << QList<int> { 0, 2, 1, 3 };
    // Restricting to 数学 drops question 4 and keeps the order of the rest.
    QTest::newRow("one bank") << std::optional<QString>(QStringLiteral("数学"))
                              << QList<int> { 0, 2, 1 };
    // A bank with no questions gives an empty list, not an error.
    QTest::newRow("no such bank") << std::optional<QString>(QStringLiteral("物理"))
                                  << QList<int> {};
}

void TestClassFigures::questionFigures()
{
    QFETCH(std::optional<QString>, bank);
    QFETCH(QList<int>, order);
    Class c(backend());
    QVERIFY(c.valid);
    // Only question 1 differs between backends: on a server both learners saw and marked it.
    const bool file = backend() == Backend::Sqlite;
    // Learners who saw and who marked each question, by its place.
    const QList<std::pair<qint64, qint64>> counts = file
        ? QList<std::pair<qint64, qint64>> { { 1, 1 }, { 1, 0 }, { 0, 1 }, { 1, 0 } }
        : QList<std::pair<qint64, qint64>> { { 2, 2 }, { 1, 0 }, { 0, 1 }, { 1, 0 } };
    const QStringList banks { QStringLiteral("数学"), QStringLiteral("数学"),
                              QStringLiteral("数学"), QStringLiteral("语文") };
    const QStringList texts { QStringLiteral("一加一"), QStringLiteral("二加二"),
                              QStringLiteral("三加三"), QStringLiteral("床前明月光") };
    QStringList expected;
    // The expected rows are built in the row's order, so the comparison checks the sorting as well
    // as the counts.
    for (const int i : order)
        expected << describe(
            { c.numbers[i], banks[i], texts[i], counts[i].first, counts[i].second });
    auto figures = c.db.open()->questionFigures(bank);
    QVERIFY2(figures.ok(), qPrintable(figures.error().text()));
    QStringList got;
    for (const QuestionFigures &f : std::as_const(figures.value()))
        got << describe(f);
    QCOMPARE(got, expected);
}

// A learner's own login may read neither figure. The learner refusal must carry the owner-only
// message, and the question refusal must name the learner's role.
void TestClassFigures::learnerIsRefused()
{
    if (backend() != Backend::Postgres)
        QSKIP("a file has one learner, who is its owner");
    Class c(backend());
    QVERIFY(c.valid);
    auto learner = QuestionStore::open(c.members[0]->settings);
    QVERIFY(learner.ok());
    auto learners = learner.value()->learnerFigures(QDate::currentDate());
    QVERIFY(!learners.ok());
    QVERIFY2(learners.error().message.contains(QStringLiteral("只有题库的所有者")),
             qPrintable(learners.error().message));
    auto questions = learner.value()->questionFigures();
    QVERIFY(!questions.ok());
    QVERIFY2(questions.error().message.contains(c.members[0]->name),
             qPrintable(questions.error().message));
}

// The unmarked, unseen question 二 is left out of questionFigures. The learner row still counts the
// mark of 3 on 一, with nothing seen and no practice date.
void TestClassFigures::fileWithoutRecords()
{
    if (backend() != Backend::Sqlite)
        QSKIP("the owner makes the tables on the server");
    // Never drilled: no tables beside 题, and the marks still count.
    TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 marked = db.add(QStringLiteral("数学"), QStringLiteral("一"), QString(),
                                 std::nullopt, QStringLiteral("3"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"));
    auto store = db.open();
    auto learners = store->learnerFigures(QDate::currentDate());
    QVERIFY2(learners.ok(), qPrintable(learners.error().text()));
    QCOMPARE(learners.value().size(), 1);
    QCOMPARE(describe(learners.value().first()), describe({ QString(), 0, 1, std::nullopt, 0 }));
    auto questions = store->questionFigures();
    QVERIFY2(questions.ok(), qPrintable(questions.error().text()));
    QCOMPARE(questions.value().size(), 1);
    QCOMPARE(describe(questions.value().first()),
             describe({ marked, QStringLiteral("数学"), QStringLiteral("一"), 0, 1 }));
}

// The tests need no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestClassFigures)
#include "tst_classfigures.moc"
