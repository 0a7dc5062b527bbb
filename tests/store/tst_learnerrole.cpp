// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "tempdatabase.h"

#include <QTest>

using store::ConnectionSettings;
using store::QuestionRow;
using store::QuestionStore;
using testsupport::Backend;
using testsupport::LearnerRole;
using testsupport::TempDatabase;
using testsupport::TestServer;

// A learner's role on a teacher's server: it reads everything and writes only notes and counts.
// Every write it may not make is refused with one clear line, and leaves every row as it was.
class TestLearnerRole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void learnerWrites_data();
    void learnerWrites();
    void setUpAgainTakesBackExtraRights();
    void setUpMakesMissingTable();
    void setUpRefused_data();
    void setUpRefused();
};

namespace {

// The rows of `db`, read as its owner.
QList<QuestionRow> rowsOf(const TempDatabase &db)
{
    auto owner = db.open();
    return owner ? owner->ListAllRows().value() : QList<QuestionRow>();
}

} // namespace

void TestLearnerRole::init()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

void TestLearnerRole::learnerWrites_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("note") << "note" << true;
    QTest::newRow("count") << "count" << true;
    QTest::newRow("undo of a mark") << "restore count" << true;
    QTest::newRow("add") << "add" << false;
    QTest::newRow("modify") << "modify" << false;
    QTest::newRow("delete") << "delete" << false;
    QTest::newRow("bank rename") << "rename" << false;
    QTest::newRow("bank rename, merging") << "merge" << false;
    QTest::newRow("bank delete") << "delete bank" << false;
    QTest::newRow("import") << "import" << false;
}

void TestLearnerRole::learnerWrites()
{
    QFETCH(QString, operation);
    QFETCH(bool, allowed);

    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"),
                                QStringLiteral("旧"), QStringLiteral("2"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("乙"));
    db.add(QStringLiteral("代数"), QStringLiteral("一"), QStringLiteral("甲"));
    // A name too long for the b-tree indexes is read through the function of its digest, which a
    // locked-down server lets nobody run unless granted.
    const QString longName = QString(1000, QChar(u'长'));
    const qint64 longOne = db.add(longName, QStringLiteral("一"), QStringLiteral("甲"));
    QVERIFY(db.execute(QStringLiteral("REVOKE EXECUTE ON FUNCTION 题库名摘要(TEXT) FROM PUBLIC")));
    LearnerRole learner(db);
    QVERIFY(learner.isValid());
    const QList<QuestionRow> before = rowsOf(db);

    auto opened = QuestionStore::open(learner.settings());
    QVERIFY2(opened.ok(), qPrintable(opened.error().text()));
    QuestionStore &store = *opened.value();
    // Everything a window reads at its start.
    QCOMPARE(store.ListBankNames().value(),
             (QStringList { QStringLiteral("代数"), QStringLiteral("数学"), longName }));
    QCOMPARE(store.ListAllRows().value(), before);
    QCOMPARE(store.ListQuestionNumbers(QStringLiteral("数学"), store::Scope::Marked).value(),
             QList<qint64> { first });
    auto ofLongName = store.ListQuestionNumbers(longName, store::Scope::All);
    QVERIFY2(ofLongName.ok(), qPrintable(ofLongName.error().text()));
    QCOMPARE(ofLongName.value(), QList<qint64> { longOne });

    store::Status status;
    QuestionRow expected = before.first();
    if (operation == QLatin1String("note")) {
        status = store.WriteNote(first, QStringLiteral("新的备注"));
        expected.note = QStringLiteral("新的备注");
    } else if (operation == QLatin1String("count")) {
        status = store.WriteCount(first, QStringLiteral("3"));
        expected.count = QStringLiteral("3");
    } else if (operation == QLatin1String("restore count")) {
        auto restored = store.restoreCount(first, QStringLiteral("2"), QStringLiteral("1"));
        status = restored.status();
        QVERIFY(!restored.ok() || restored.value());
        expected.count = QStringLiteral("1");
    } else if (operation == QLatin1String("add")) {
        status = store.AddRow(QStringLiteral("数学"), QStringLiteral("三"), QString()).status();
    } else if (operation == QLatin1String("modify")) {
        status = store.ModifyRow(first, QStringLiteral("数学"), QStringLiteral("改"),
                                 QStringLiteral("甲"));
    } else if (operation == QLatin1String("delete")) {
        status = store.DeleteRow(first);
    } else if (operation == QLatin1String("rename")) {
        status = store.renameBank(QStringLiteral("数学"), QStringLiteral("几何")).status();
    } else if (operation == QLatin1String("merge")) {
        // The twin of 代数's row is deleted and its note carried over: three kinds of write.
        status = store.renameBank(QStringLiteral("数学"), QStringLiteral("代数")).status();
    } else if (operation == QLatin1String("delete bank")) {
        status = store.deleteBank(QStringLiteral("代数")).status();
    } else if (operation == QLatin1String("import")) {
        status = store.inTransaction([&] {
            return store
                .insertRow(QuestionRow { 0, QStringLiteral("数学"), QStringLiteral("四"),
                                         QStringLiteral("丁"), std::nullopt, QStringLiteral("0") },
                           false)
                .status();
        });
    }

    QList<QuestionRow> after = before;
    if (allowed) {
        QVERIFY2(status.ok(), qPrintable(status.error().text()));
        after.first() = expected;
    } else {
        QVERIFY(!status.ok());
        const store::Error &error = status.error();
        QVERIFY2(error.message.contains(QStringLiteral("没有权限")), qPrintable(error.text()));
        QVERIFY2(!error.message.contains(u'\n'), qPrintable(error.message));
        QVERIFY2(error.detail.contains(QStringLiteral("permission denied")),
                 qPrintable(error.detail));
        QVERIFY(!error.text().contains(learner.settings().password));
        // The same connection goes on working after the refusal.
        QVERIFY(store.WriteNote(first, *before.first().note).ok());
    }
    QCOMPARE(rowsOf(db), after);
}

void TestLearnerRole::setUpAgainTakesBackExtraRights()
{
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"));
    LearnerRole learner(db);
    QVERIFY(learner.isValid());
    QVERIFY(db.execute(QStringLiteral("GRANT ALL ON 题 TO %1").arg(learner.name())));
    {
        auto store = QuestionStore::open(learner.settings());
        QVERIFY(store.ok());
        QVERIFY(
            store.value()->AddRow(QStringLiteral("数学"), QStringLiteral("二"), QString()).ok());
    }

    // Again, as a second run of quizbank init would: the role stays, its extra rights go.
    const auto again = QuestionStore::setUpLearnerRole(db.settings(), learner.name());
    QVERIFY2(again.ok(), qPrintable(again.error().text()));
    QVERIFY(!again.value().roleCreated);
    QVERIFY(!again.value().tableCreated);
    auto store = QuestionStore::open(learner.settings());
    QVERIFY2(store.ok(), "the password set before must still log in");
    QVERIFY(!store.value()->DeleteRow(number).ok());
    QVERIFY(!store.value()->AddRow(QStringLiteral("数学"), QStringLiteral("三"), QString()).ok());
    QVERIFY(store.value()->WriteNote(number, QStringLiteral("备注")).ok());
    QCOMPARE(rowsOf(db).size(), 2);
}

void TestLearnerRole::setUpMakesMissingTable()
{
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    QVERIFY(db.execute(QStringLiteral("DROP TABLE 题")));
    LearnerRole learner(db);
    QVERIFY(learner.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"));
    auto store = QuestionStore::open(learner.settings());
    QVERIFY2(store.ok(), qPrintable(store.error().text()));
    QVERIFY(store.value()->WriteCount(number, QStringLiteral("1")).ok());
    QVERIFY(!store.value()->DeleteRow(number).ok());
}

void TestLearnerRole::setUpRefused_data()
{
    QTest::addColumn<QString>("where"); // sqlite, or the server
    QTest::addColumn<QString>("role"); // $owner: the user logged in, who owns the table
    QTest::addColumn<QString>("mentions");
    QTest::newRow("SQLite file") << "sqlite"
                                 << "learner" << QStringLiteral("SQLite");
    QTest::newRow("the owner") << "server"
                               << "$owner" << QStringLiteral("所有者");
    QTest::newRow("a superuser") << "server"
                                 << "$superuser" << QStringLiteral("超级用户");
    QTest::newRow("empty name") << "server" << QString() << QStringLiteral("用户名为空");
    QTest::newRow("name longer than the server keeps")
        << "server" << QString(22, QChar(u'学')) << QStringLiteral("太长");
}

void TestLearnerRole::setUpRefused()
{
    QFETCH(QString, where);
    QFETCH(QString, role);
    QFETCH(QString, mentions);

    TempDatabase db(where == QLatin1String("sqlite") ? Backend::Sqlite : Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"));
    QString superuser;
    if (role == QLatin1String("$owner")) {
        role = db.settings().user;
    } else if (role == QLatin1String("$superuser")) {
        superuser = QStringLiteral("super_") + QString::number(QCoreApplication::applicationPid());
        QVERIFY(TestServer::execute(QStringLiteral("CREATE ROLE %1 SUPERUSER").arg(superuser)));
        role = superuser;
    }
    const auto done = QuestionStore::setUpLearnerRole(db.settings(), role);
    if (!superuser.isEmpty())
        QVERIFY(TestServer::execute(QStringLiteral("DROP ROLE %1").arg(superuser)));
    QVERIFY(!done.ok());
    QVERIFY2(done.error().message.contains(mentions), qPrintable(done.error().text()));
    // The owner keeps every right.
    auto owner = db.open();
    QVERIFY(owner);
    QVERIFY(owner->ModifyRow(number, QStringLiteral("数学"), QStringLiteral("改"), QString()).ok());
    QVERIFY(owner->DeleteRow(number).ok());
}

QTEST_GUILESS_MAIN(TestLearnerRole)
#include "tst_learnerrole.moc"
