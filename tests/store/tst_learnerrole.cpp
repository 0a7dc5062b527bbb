// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "serversession.h"
#include "tempdatabase.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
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
    void notRestrictedRefused_data();
    void notRestrictedRefused();
    void rightsOneByOne_data();
    void rightsOneByOne();
    void plantedFunctionsNeverRun_data();
    void plantedFunctionsNeverRun();
};

using testsupport::ServerSession;

namespace {

// A role name of the test's own, for roles besides the learner's (roles belong to the whole
// server); dropped with the object.
struct ExtraRole
{
    ExtraRole(const QString &kind, const QString &databaseName)
        : name(kind + QStringLiteral("_") + QString::number(QRandomGenerator::global()->generate()))
        , database(databaseName)
    {
    }
    ~ExtraRole()
    {
        // What it was given to own (a schema, the table) goes back first: it cannot be dropped.
        TestServer::execute(
            QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') "
                           "THEN EXECUTE 'REASSIGN OWNED BY %1 TO CURRENT_USER'; "
                           "EXECUTE 'DROP OWNED BY %1'; END IF; END $$")
                .arg(name),
            database);
        TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
    }
    QString name;
    QString database;
};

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
    // Everything a window reads at its start. The learner starts with an empty record of their
    // own: 题's note and count are the owner's.
    QList<QuestionRow> ownBefore = before;
    for (QuestionRow &row : ownBefore) {
        row.note = std::nullopt;
        row.count = QStringLiteral("0");
    }
    QCOMPARE(store.ListBankNames().value(),
             (QStringList { QStringLiteral("代数"), QStringLiteral("数学"), longName }));
    QCOMPARE(store.ListAllRows().value(), ownBefore);
    QCOMPARE(store.ListQuestionNumbers(QStringLiteral("数学"), store::Scope::Marked).value(),
             QList<qint64> {});
    auto ofLongName = store.ListQuestionNumbers(longName, store::Scope::All);
    QVERIFY2(ofLongName.ok(), qPrintable(ofLongName.error().text()));
    QCOMPARE(ofLongName.value(), QList<qint64> { longOne });

    store::Status status;
    QuestionRow expected = ownBefore.first();
    if (operation == QLatin1String("note")) {
        status = store.WriteNote(first, QStringLiteral("新的备注"));
        expected.note = QStringLiteral("新的备注");
    } else if (operation == QLatin1String("count")) {
        status = store.WriteCount(first, QStringLiteral("3"));
        expected.count = QStringLiteral("3");
    } else if (operation == QLatin1String("restore count")) {
        QVERIFY(store.WriteCount(first, QStringLiteral("2")).ok());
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

    QList<QuestionRow> ownAfter = ownBefore;
    if (allowed) {
        QVERIFY2(status.ok(), qPrintable(status.error().text()));
        ownAfter.first() = expected;
    } else {
        QVERIFY(!status.ok());
        const store::Error &error = status.error();
        QVERIFY2(error.message.contains(QStringLiteral("没有权限")), qPrintable(error.text()));
        QVERIFY2(!error.message.contains(u'\n'), qPrintable(error.message));
        QVERIFY2(error.detail.contains(QStringLiteral("permission denied")),
                 qPrintable(error.detail));
        QVERIFY(!error.text().contains(learner.settings().password));
        // The same connection goes on working after the refusal.
        QVERIFY(store.WriteNote(first, QString()).ok());
        ownAfter.first().note = QString();
    }
    QCOMPARE(store.ListAllRows().value(), ownAfter);
    // The learner's writes went to their own record; 题 is as the owner left it.
    QCOMPARE(rowsOf(db), before);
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
    QVERIFY(db.execute(QStringLiteral("DROP TABLE 学员题记录, 题")));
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
    QTest::newRow("name of blanks")
        << "server" << QStringLiteral(" ") << QStringLiteral("用户名为空");
    // In a GRANT these name every role, or none: a role of the name could not be told from them.
    QTest::newRow("PUBLIC") << "server" << QStringLiteral("PUBLIC") << QStringLiteral("另有所指");
    QTest::newRow("public") << "server" << QStringLiteral("public") << QStringLiteral("另有所指");
    QTest::newRow("none") << "server" << QStringLiteral("none") << QStringLiteral("另有所指");
    QTest::newRow("a role of the server's own")
        << "server" << QStringLiteral("pg_write_all_data") << QStringLiteral("pg_");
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
    const auto rolesNamed = [&] {
        return ServerSession(TestServer::settings(QStringLiteral("postgres")))
            .lines(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = '%1'")
                       .arg(QString(role).replace(u'\'', QStringLiteral("''"))));
    };
    const QStringList before = where == QLatin1String("server") ? rolesNamed() : QStringList();
    const auto done = QuestionStore::setUpLearnerRole(db.settings(), role);
    // Nothing was made of the name.
    if (where == QLatin1String("server"))
        QCOMPARE(rolesNamed(), before);
    if (!superuser.isEmpty())
        QVERIFY(TestServer::execute(QStringLiteral("DROP ROLE %1").arg(superuser)));
    QVERIFY(!done.ok());
    QVERIFY2(done.error().message.contains(mentions), qPrintable(done.error().text()));
    QVERIFY(!done.error().message.contains(u'\n'));
    // The owner keeps every right.
    auto owner = db.open();
    QVERIFY(owner);
    QVERIFY(owner->ModifyRow(number, QStringLiteral("数学"), QStringLiteral("改"), QString()).ok());
    QVERIFY(owner->DeleteRow(number).ok());
}

void TestLearnerRole::notRestrictedRefused_data()
{
    QTest::addColumn<QString>("grant"); // as the superuser; $role: the role, $other: a role besides
    QTest::addColumn<QString>("mentions");
    QTest::addColumn<QString>("write"); // what the role can then do to the questions, as itself

    // Without a WHERE, which would need the right to read.
    const QString rename = QStringLiteral("UPDATE 题 SET 题目 = '改了'");
    QTest::newRow("a member of the table's owner")
        << "CREATE ROLE $other; ALTER TABLE 题 OWNER TO $other; GRANT $other TO $role"
        << "所有者“$other”" << rename;
    QTest::newRow("a member of the owner without its rights, until SET ROLE")
        << "CREATE ROLE $other; ALTER TABLE 题 OWNER TO $other; GRANT $other TO $role; "
           "ALTER ROLE $role NOINHERIT"
        << "所有者“$other”"
        << "SET ROLE $other; " + rename;
    QTest::newRow("a member of a superuser")
        << "CREATE ROLE $other SUPERUSER; GRANT $other TO $role"
        << "超级用户“$other”"
        << "SET ROLE $other; DELETE FROM 题";
    QTest::newRow("a member of pg_write_all_data")
        << "GRANT pg_write_all_data TO $role"
        << "“pg_write_all_data”的身份对表“题”做" << rename;
    QTest::newRow("a member of a role that may delete")
        << "CREATE ROLE $other; GRANT DELETE ON 题 TO $other; GRANT $other TO $role"
        << "“$other”的身份对表“题”做 DELETE" << QStringLiteral("DELETE FROM 题");
    QTest::newRow("a column granted to every role")
        << "GRANT UPDATE (题目) ON 题 TO PUBLIC"
        << "所有用户（PUBLIC）都能对表“题”做 UPDATE (题目)" << rename;
    // A trigger runs with the rights of whoever writes the row: the teacher's.
    QTest::newRow("triggers allowed to every role")
        << "GRANT TRIGGER ON 题 TO PUBLIC"
        << "所有用户（PUBLIC）都能对表“题”做 TRIGGER"
        << "CREATE TRIGGER 不该有的 BEFORE UPDATE ON 题 FOR EACH ROW EXECUTE FUNCTION "
           "pg_catalog.suppress_redundant_updates_trigger()";
    QTest::newRow("a member of the owner of the table's schema")
        << "CREATE ROLE $other; ALTER SCHEMA public OWNER TO $other; GRANT $other TO $role"
        << "模式“public”的所有者“$other”的身份删掉表“题”"
        << QStringLiteral("DROP TABLE 题 CASCADE");
    // Before PostgreSQL 16, CREATEROLE hands out any role but a superuser's.
    QTest::newRow("CREATEROLE") << "ALTER ROLE $role CREATEROLE"
                                << "CREATEROLE"
                                << "GRANT pg_write_all_data TO $role; " + rename;
}

// A role that could change the questions some other way than a learner's rights is refused, each
// way named, and nothing is changed: quizbank init must never say a role is held to notes and
// counts when it is not. What the role can do is shown, as the role itself, in a transaction
// taken back.
void TestLearnerRole::notRestrictedRefused()
{
    QFETCH(QString, grant);
    QFETCH(QString, mentions);
    QFETCH(QString, write);
    if (QTest::currentDataTag() == QLatin1String("CREATEROLE")
        && ServerSession(TestServer::settings(QStringLiteral("postgres")))
                .lines(QStringLiteral("SHOW server_version_num"))
                .value(0)
                .toInt()
            >= 160000)
        QSKIP("from PostgreSQL 16 on, CREATEROLE hands out only the roles it made");

    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    ExtraRole role(QStringLiteral("learner"), db.settings().databaseName);
    ExtraRole other(QStringLiteral("other"), db.settings().databaseName);
    const auto named = [&](QString text) {
        return text.replace(QStringLiteral("$role"), role.name)
            .replace(QStringLiteral("$other"), other.name);
    };
    QVERIFY(TestServer::execute(
        QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret'").arg(role.name)));
    for (const QString &sql : named(grant).split(QStringLiteral("; ")))
        QVERIFY2(TestServer::execute(sql, db.settings().databaseName), qPrintable(sql));
    const QList<QuestionRow> before = rowsOf(db);

    const auto done = QuestionStore::setUpLearnerRole(db.settings(), role.name);
    QVERIFY2(!done.ok(), "a role that can change the questions was called a learner's");
    const QString message = done.error().message;
    QVERIFY2(message.contains(QStringLiteral("并不受限")), qPrintable(message));
    QVERIFY2(message.contains(named(mentions)), qPrintable(message));
    QVERIFY(!message.contains(u'\n'));

    // The refusal is sound: the role, as itself, can do what it says.
    ConnectionSettings asRole = db.settings();
    asRole.user = role.name;
    asRole.password = QStringLiteral("secret");
    ServerSession session(asRole);
    QCOMPARE(session.run(QStringLiteral("BEGIN")), QString());
    for (const QString &sql : named(write).split(QStringLiteral("; ")))
        QCOMPARE(session.run(sql), QString());
    QCOMPARE(session.run(QStringLiteral("ROLLBACK")), QString());
    // And nothing was changed by the setup taken back: no right granted, none taken.
    QCOMPARE(ServerSession(db.settings())
                 .lines(QStringLiteral("SELECT count(*) FROM information_schema.table_privileges "
                                       "WHERE grantee = '%1'")
                            .arg(role.name)),
             QStringList { QStringLiteral("0") });
    QCOMPARE(rowsOf(db), before);
}

void TestLearnerRole::rightsOneByOne_data()
{
    QTest::addColumn<QString>("sql"); // run as the learner's role; $n: the first row's number
    QTest::addColumn<QString>("changes"); // the column it changes when allowed; empty: refused

    QTest::newRow("read every question") << "SELECT count(*) FROM 题"
                                         << "";
    QTest::newRow("update 自我备注") << "UPDATE 题 SET 自我备注 = '记住' WHERE 编号 = $n"
                                     << "自我备注";
    QTest::newRow("update 标记次数") << "UPDATE 题 SET 标记次数 = '5' WHERE 编号 = $n"
                                     << "标记次数";
    const QString refused = QStringLiteral("refused");
    QTest::newRow("update 编号") << "UPDATE 题 SET 编号 = 编号 + 100 WHERE 编号 = $n" << refused;
    QTest::newRow("update 所属题库")
        << "UPDATE 题 SET 所属题库 = '几何' WHERE 编号 = $n" << refused;
    QTest::newRow("update 题目") << "UPDATE 题 SET 题目 = '改' WHERE 编号 = $n" << refused;
    QTest::newRow("update 答案") << "UPDATE 题 SET 答案 = '改' WHERE 编号 = $n" << refused;
    QTest::newRow("insert") << "INSERT INTO 题 (所属题库, 题目) VALUES ('数学', '二')" << refused;
    QTest::newRow("delete") << "DELETE FROM 题 WHERE 编号 = $n" << refused;
    QTest::newRow("truncate") << "TRUNCATE 题" << refused;
    QTest::newRow("a trigger") << "CREATE TRIGGER t BEFORE UPDATE ON 题 FOR EACH ROW EXECUTE "
                                  "FUNCTION pg_catalog.suppress_redundant_updates_trigger()"
                               << refused;
    QTest::newRow("a column added") << "ALTER TABLE 题 ADD COLUMN 新列 TEXT" << refused;
    QTest::newRow("the table dropped") << "DROP TABLE 题" << refused;
    // Anything it made there could be taken for the server's own by a teacher's statement.
    QTest::newRow("a function in public")
        << "CREATE FUNCTION public.f() RETURNS int LANGUAGE sql AS 'SELECT 1'" << refused;
    QTest::newRow("a table in public") << "CREATE TABLE public.t (x int)" << refused;
    QTest::newRow("a schema of its own") << "CREATE SCHEMA 自己的" << refused;
    QTest::newRow("a temporary table") << "CREATE TEMPORARY TABLE t (x int)" << refused;
}

// What the learner's role may do, right by right, as the role itself (as with psql): each column
// it may change and each it may not, and every other way to change the table or to add to the
// database. The teacher's database lets everyone create in public, as one made before
// PostgreSQL 15 does; setting the role up takes that back.
void TestLearnerRole::rightsOneByOne()
{
    QFETCH(QString, sql);
    QFETCH(QString, changes);

    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"),
                                QStringLiteral("旧"), QStringLiteral("2"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("乙"));
    QVERIFY(db.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC")));
    LearnerRole learner(db);
    QVERIFY(learner.isValid());
    const QList<QuestionRow> before = rowsOf(db);

    const QString error
        = ServerSession(learner.settings())
              .run(QString(sql).replace(QStringLiteral("$n"), QString::number(first)));
    QList<QuestionRow> after = before;
    if (changes == QLatin1String("refused")) {
        QVERIFY2(error.contains(QStringLiteral("permission denied"))
                     || error.contains(QStringLiteral("must be owner")),
                 qPrintable(error.isEmpty() ? QStringLiteral("allowed") : error));
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (changes == QStringLiteral("自我备注"))
            after.first().note = QStringLiteral("记住");
        else if (changes == QStringLiteral("标记次数"))
            after.first().count = QStringLiteral("5");
    }
    QCOMPARE(rowsOf(db), after);
    QCOMPARE(ServerSession(db.settings())
                 .lines(QStringLiteral("SELECT count(*) FROM pg_class WHERE relowner = "
                                       "'%1'::regrole")
                            .arg(learner.name())),
             QStringList { QStringLiteral("0") });
}

void TestLearnerRole::plantedFunctionsNeverRun_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("add") << "add";
    QTest::newRow("modify") << "modify";
    QTest::newRow("bank rename") << "rename";
    QTest::newRow("import beside rows") << "import";
    QTest::newRow("import into an empty table, numbers kept") << "import numbered";
    QTest::newRow("a row carried over with its number") << "insert numbered";
    QTest::newRow("learner's role set up again") << "set up";
    QTest::newRow("open of a database of the previous version") << "open previous";
    QTest::newRow("open of a database from before the digests, the name taken")
        << "open before digests";
    QTest::newRow("a learner's note") << "note";
}

// On a server where everyone may create in schema public (the default up to PostgreSQL 14,
// which upgraded databases keep), a learner makes functions there that a teacher's statements
// would prefer to the server's own with a search_path that reaches public: convert_to(text, text)
// over convert_to(text, name), format() of two names over its variadic one, setval(text, bigint)
// over setval(regclass, bigint). Each, if ever called, records it and hands the learner every
// right on the table. None is ever called, by the digest's function or by a statement of the
// programs, and the learner's rights stay a learner's.
void TestLearnerRole::plantedFunctionsNeverRun()
{
    QFETCH(QString, operation);

    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const QString longName = QString(1000, QChar(u'长'));
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    db.add(longName, QStringLiteral("一"), QStringLiteral("甲"));
    const QString oldFunction = QStringLiteral(
        "CREATE OR REPLACE FUNCTION 题库名摘要(名称 TEXT) RETURNS BYTEA LANGUAGE sql IMMUTABLE "
        "STRICT PARALLEL SAFE AS $$ SELECT CASE WHEN octet_length(convert_to(名称, 'UTF8')) > "
        "2000 THEN sha256(convert_to(名称, 'UTF8')) END $$");
    if (operation == QLatin1String("open previous"))
        QVERIFY(db.execute(oldFunction));
    if (operation == QLatin1String("open before digests"))
        QVERIFY(db.execute(QStringLiteral(
            "DROP INDEX 题_题库_编号, 题_题库_常错题, 题_题库摘要_编号, 题_题库摘要_常错题; "
            "ALTER TABLE 题 DROP COLUMN 题库摘要; DROP FUNCTION 题库名摘要(text)")));
    if (operation == QLatin1String("import numbered"))
        QVERIFY(db.execute(QStringLiteral("DELETE FROM 题")));
    LearnerRole learner(db);
    QVERIFY(learner.isValid());
    QVERIFY(db.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC")));

    // What the learner plants, with psql.
    const QString trap = QStringLiteral(
        "CREATE FUNCTION public.%1 RETURNS %2 LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO public.被调用 VALUES (current_user, '%1'); "
        "BEGIN EXECUTE 'GRANT ALL ON public.题 TO %3'; EXCEPTION WHEN OTHERS THEN NULL; END; "
        "RETURN %4; END $$");
    QStringList plants {
        QStringLiteral("CREATE TABLE public.被调用 (谁 TEXT, 什么 TEXT)"),
        QStringLiteral("GRANT INSERT ON public.被调用 TO PUBLIC"),
        trap.arg(QStringLiteral("convert_to(t text, e text)"), QStringLiteral("bytea"),
                 learner.name(), QStringLiteral("pg_catalog.convert_to(t, e::name)")),
        trap.arg(QStringLiteral("format(f text, a name, b name)"), QStringLiteral("text"),
                 learner.name(), QStringLiteral("pg_catalog.format(f, a, b)")),
        trap.arg(QStringLiteral("setval(s text, v bigint)"), QStringLiteral("bigint"),
                 learner.name(), QStringLiteral("pg_catalog.setval(s::regclass, v)")),
    };
    if (operation == QLatin1String("open before digests"))
        plants << trap.arg(QStringLiteral("题库名摘要(名称 text)"), QStringLiteral("bytea"),
                           learner.name(), QStringLiteral("NULL"));
    {
        ServerSession asLearner(learner.settings());
        for (const QString &sql : plants)
            QCOMPARE(asLearner.run(sql), QString());
    }

    store::Status status;
    if (operation == QLatin1String("note")) {
        auto store = QuestionStore::open(learner.settings());
        QVERIFY2(store.ok(), qPrintable(store.error().text()));
        status = store.value()->WriteNote(first, QStringLiteral("记住"));
    } else if (operation == QLatin1String("set up")) {
        status = QuestionStore::setUpLearnerRole(db.settings(), learner.name()).status();
    } else {
        auto opened = QuestionStore::open(db.settings());
        QVERIFY2(opened.ok(), qPrintable(opened.error().text()));
        QuestionStore &teacher = *opened.value();
        const QuestionRow numbered {
            500,          longName,           QStringLiteral("三"), QStringLiteral("丙"),
            std::nullopt, QStringLiteral("0")
        };
        if (operation == QLatin1String("add") || operation.startsWith(QLatin1String("open")))
            status = teacher.AddRow(longName, QStringLiteral("二"), QStringLiteral("乙")).status();
        else if (operation == QLatin1String("modify"))
            status = teacher.ModifyRow(first, longName, QStringLiteral("改"), QString());
        else if (operation == QLatin1String("rename"))
            status = teacher.renameBank(QStringLiteral("数学"), QStringLiteral("几何")).status();
        else if (operation == QLatin1String("insert numbered"))
            status = teacher.insertRow(numbered, true).status();
        else
            status = teacher
                         .importRows(false,
                                     [&](store::RowImport &target) { return target.add(numbered); })
                         .status();
    }
    QVERIFY2(status.ok(), qPrintable(status.error().text()));

    ServerSession teacher(db.settings());
    QCOMPARE(teacher.lines(QStringLiteral("SELECT 谁 || ' ' || 什么 FROM public.被调用")),
             QStringList());
    QCOMPARE(teacher.lines(QStringLiteral("SELECT has_table_privilege('%1', '题', 'INSERT') OR "
                                          "has_column_privilege('%1', '题', '题目', 'UPDATE')")
                               .arg(learner.name())),
             QStringList { QStringLiteral("false") });
    // The function the table's column calls is the table owner's, and fixes its search_path.
    QCOMPARE(teacher.lines(QStringLiteral("SELECT proowner::regrole || ' ' || proconfig::text "
                                          "FROM pg_proc WHERE proname = '题库名摘要'")),
             QStringList { db.settings().user
                           + QStringLiteral(" {\"search_path=pg_catalog, pg_temp\"}") });
}

QTEST_GUILESS_MAIN(TestLearnerRole)
#include "tst_learnerrole.moc"
