// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "quizbankrun.h"
#include "serversession.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using testsupport::TempDatabase;
using testsupport::TestServer;

// quizbank init --learner-role, and what a learner's quizbank may then do: read, but neither
// rename nor delete a teacher's banks.
class TestQuizbankLearnerRole : public QObject
{
    Q_OBJECT

private slots:
    void refusedWithoutServer_data();
    void refusedWithoutServer();
    void learnerOnTheServer();
    void initRefusesARoleNotRestricted();
    void initSaysWhatItCannotTakeBack();
    void hintNamesTheRoleAsPsqlTakesIt();
    void plantedFunctionsNeverRunInTheTeachersCommands();

private:
    using Run = testsupport::QuizbankRun;
};

void TestQuizbankLearnerRole::refusedWithoutServer_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("the default SQLite file")
        << QStringList { "init", "--learner-role", "learner" } << 1 << QStringLiteral("SQLite");
    QTest::newRow("a SQLite file named")
        << QStringList { "init", "练习.db", "--learner-role", "learner" } << 1
        << QStringLiteral("SQLite");
    QTest::newRow("another command") << QStringList { "demo", "--learner-role", "learner" } << 2
                                     << QStringLiteral("--learner-role");
    QTest::newRow("no name") << QStringList { "init", "--learner-role" } << 2 << QString();
}

void TestQuizbankLearnerRole::refusedWithoutServer()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const Run r = testsupport::runQuizbank(args, dir.path());
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(mentions), qPrintable(r.err));
    // Refused before anything is made.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestQuizbankLearnerRole::learnerOnTheServer()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    // Dropping these two tables gives init something to make, so only its first run reports a new
    // empty bank and the second run does not.
    QVERIFY(db.execute(QStringLiteral("DROP TABLE 学员题记录, 题")));
    // As in a database made before PostgreSQL 15.
    QVERIFY(db.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC")));
    QTemporaryDir teacher;
    QTemporaryDir learner;
    QVERIFY(!db.writeSettingsFile(teacher.path()).isEmpty());
    // Id128 gives 32 hex digits with no braces or dashes, so the name is a plain lower-case
    // identifier that the unquoted SQL below names exactly, and a fresh UUID keeps repeated runs
    // on one server apart.
    const QString role
        = QStringLiteral("learner_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    // The destructor runs however the test ends, including the early return of a failed QVERIFY.
    // It first drops what the role owns, and its privileges, in the test database, and only then
    // drops the role server-wide. PostgreSQL refuses to drop a role that still owns objects or
    // holds privileges.
    struct DropRole
    {
        QString role;
        QString database;
        ~DropRole()
        {
            TestServer::execute(QStringLiteral("DROP OWNED BY %1").arg(role), database);
            TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
        }
    } dropRole { role, db.settings().databaseName };

    // The teacher's folder holds the table owner's settings, so init here runs with the owner's
    // rights.
    Run r = testsupport::runQuizbank({ "init", "--learner-role", role }, teacher.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("已建立空题库")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("学员用户“%1”已设好").arg(role)), qPrintable(r.out));
    // The first run reports the empty bank made and the role set up, and notes that the role has
    // no password yet.
    QVERIFY2(r.out.contains(QStringLiteral("还没有密码")), qPrintable(r.out));
    const QString schemaClosed
        = QStringLiteral("已收回所有用户（PUBLIC）在模式“public”中建立函数和表的权限");
    const QString temporaryClosed = QStringLiteral("已收回所有用户（PUBLIC）在数据库中建立临时表");
    QVERIFY2(r.out.contains(schemaClosed), qPrintable(r.out));
    QVERIFY2(r.out.contains(temporaryClosed), qPrintable(r.out));
    // Because the owner could take back both PUBLIC rights, the first run carries no note of
    // something left undone.
    QVERIFY2(!r.out.contains(QStringLiteral("注意")), qPrintable(r.out));
    // Again: nothing to make, the same rights, nothing more to take back.
    r = testsupport::runQuizbank({ "init", "--learner-role", role }, teacher.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(!r.out.contains(QStringLiteral("已建立空题库")), qPrintable(r.out));
    QVERIFY2(!r.out.contains(QStringLiteral("还没有密码")), qPrintable(r.out));
    // A second run must report neither right as taken back, since nothing is left to take back.
    QVERIFY2(!r.out.contains(schemaClosed) && !r.out.contains(temporaryClosed), qPrintable(r.out));

    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    // The password is set directly on the server only after init has made the role; init itself
    // never sets one.
    QVERIFY(db.execute(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(role, password)));
    // Two banks of one question each, which the learner's check below must count as 2 banks and 2
    // questions.
    db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    db.add(QStringLiteral("英语"), QStringLiteral("二"), QStringLiteral("乙"));
    {
        // This settings file is written by hand because it must log in as the learner role rather
        // than as the owner that writeSettingsFile uses. It is kept owner-only because it holds
        // the password.
        QFile ini(QDir(learner.path()).filePath(QStringLiteral("quizbank.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const store::ConnectionSettings &s = db.settings();
        // port is substituted on its own because it is a number. The last three strings go in one
        // multi-argument arg() call, which fills %3, %4 and %5 in a single pass, so a value
        // containing a % sequence is not substituted a second time.
        ini.write(QStringLiteral("[database]\nbackend=postgresql\nhost=%1\nport=%2\nname=%3\n"
                                 "user=%4\npassword=%5\n")
                      .arg(s.host)
                      .arg(s.port)
                      .arg(s.databaseName, role, password)
                      .toUtf8());
    }

    // Reading works for the learner: check succeeds and sees both banks.
    r = testsupport::runQuizbank({ "check" }, learner.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(QStringLiteral("共 2 个题库，2 道题")), qPrintable(r.out));
    // The second rename targets a name that already exists; the refusal expected there is still
    // the one about permission, not a name clash.
    const QList<QStringList> refused {
        { "bank", "rename", "数学", "几何" },
        { "bank", "rename", "数学", "英语" },
        { "bank", "delete", "英语", "--yes" },
        // A learner cannot hand out rights either.
        { "init", "--learner-role", role + QStringLiteral("_other") },
    };
    // Each refused command must exit with code 1, say it lacks permission, and never echo the
    // learner's password.
    for (const QStringList &args : refused) {
        r = testsupport::runQuizbank(args, learner.path());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("没有权限")), qPrintable(r.err));
        QVERIFY(!r.err.contains(password));
    }
    // Read back through the owner's connection, both banks are still there under their old names.
    auto rows = db.open()->ListAllRows();
    QVERIFY(rows.ok());
    QCOMPARE(rows.value().size(), 2);
    QCOMPARE(*rows.value().at(0).bank, QStringLiteral("数学"));
    QCOMPARE(*rows.value().at(1).bank, QStringLiteral("英语"));
}

namespace {

// Roles of the test's own on the whole server, dropped with the object.
struct Roles
{
    // Each name is dropped by the destructor; database is where the objects the role owns are
    // reassigned and dropped.
    QStringList names;
    QString database;
    ~Roles()
    {
        // The DO block runs REASSIGN OWNED and DROP OWNED only when the role exists, because both
        // statements fail for an unknown role, while DROP ROLE IF EXISTS does not. REASSIGN hands
        // objects such as the table given to the owner role back to the server user, so DROP OWNED
        // removes only privileges. Double quotes keep mixed-case names and names with blanks
        // intact.
        for (const QString &role : std::as_const(names)) {
            TestServer::execute(
                QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                               "'%1') THEN EXECUTE 'REASSIGN OWNED BY \"%1\" TO CURRENT_USER'; "
                               "EXECUTE 'DROP OWNED BY \"%1\"'; END IF; END $$")
                    .arg(role),
                database);
            TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(role));
        }
    }
};

// For example newRoleName("learner") gives "learner_" followed by 16 hex digits of a fresh UUID.
QString newRoleName(const char *kind)
{
    return QLatin1String(kind) + QStringLiteral("_")
        + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

} // namespace

// A role that may change the questions otherwise, here as a member of the table's owner, is
// refused saying so: init never calls it a learner's.
void TestQuizbankLearnerRole::initRefusesARoleNotRestricted()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    QTemporaryDir teacher;
    QVERIFY(!db.writeSettingsFile(teacher.path()).isEmpty());
    // The first role can log in. The second cannot log in, becomes the owner of table 题, and is
    // granted to the first, so the would-be learner holds the owner's rights over the questions.
    const Roles roles { { newRoleName("learner"), newRoleName("teachers") },
                        db.settings().databaseName };
    const QString &role = roles.names.at(0);
    const QString &owner = roles.names.at(1);
    for (const QString &sql : { QStringLiteral("CREATE ROLE %1 LOGIN").arg(role),
                                QStringLiteral("CREATE ROLE %1").arg(owner),
                                QStringLiteral("ALTER TABLE 题 OWNER TO %1").arg(owner),
                                QStringLiteral("GRANT %1 TO %2").arg(owner, role) })
        QVERIFY2(db.execute(sql), qPrintable(sql));

    const Run r = testsupport::runQuizbank({ "init", "--learner-role", role }, teacher.path());
    // Refused with code 1 and nothing reported as set up. The error says the role is not
    // restricted and names the owner it inherits from, and it never carries the teacher's
    // password.
    QCOMPARE(r.code, 1);
    QVERIFY2(!r.out.contains(QStringLiteral("已设好")), qPrintable(r.out));
    QVERIFY2(r.err.contains(QStringLiteral("并不受限")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("所有者“%1”").arg(owner)), qPrintable(r.err));
    QVERIFY(!r.err.contains(db.settings().password));
}

// A teacher who owns neither the database nor schema public (here one who may create roles and
// was let create in public) cannot take back what every role may do there: init says so, and
// how the owner can, instead of keeping quiet.
void TestQuizbankLearnerRole::initSaysWhatItCannotTakeBack()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    // A database with nothing of the store's in it, which the teacher makes whole.
    QVERIFY(db.execute(QStringLiteral(
        "DROP TABLE 学员题记录, 题, 练习记录, 练习轮次; DROP FUNCTION 题库名摘要(text)")));
    const Roles roles { { newRoleName("learner"), newRoleName("teacher") },
                        db.settings().databaseName };
    const QString &role = roles.names.at(0);
    const QString &teacherRole = roles.names.at(1);
    // This teacher may create roles but owns neither the database nor schema public; its password
    // is known so that the settings file below can carry it.
    QVERIFY(TestServer::execute(
        QStringLiteral("CREATE ROLE %1 LOGIN CREATEROLE PASSWORD 'secret'").arg(teacherRole)));
    // This runs as the database owner. It lets the teacher create the store's tables in public,
    // and leaves PUBLIC's right in place for init to find.
    QVERIFY(db.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC")));
    QTemporaryDir teacher;
    {
        // The file is written by hand because it must log in as the teacher role, not as the owner
        // that writeSettingsFile uses.
        QFile ini(QDir(teacher.path()).filePath(QStringLiteral("quizbank.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const store::ConnectionSettings &s = db.settings();
        ini.write(QStringLiteral("[database]\nbackend=postgresql\nhost=%1\nport=%2\nname=%3\n"
                                 "user=%4\npassword=secret\n")
                      .arg(s.host)
                      .arg(s.port)
                      .arg(s.databaseName, teacherRole)
                      .toUtf8());
    }

    const Run r = testsupport::runQuizbank({ "init", "--learner-role", role }, teacher.path());
    // init still succeeds: what it cannot take back is a note on standard output, not an error.
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("学员用户“%1”已设好").arg(role)), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("注意：所有用户（PUBLIC）仍能在模式“public”中建立函数"
                                           "和表")),
             qPrintable(r.out));
    // The note includes the statement the owner would run to take the right back.
    QVERIFY2(r.out.contains(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("注意：所有用户（PUBLIC）仍能在数据库中建立临时表")),
             qPrintable(r.out));
    // The test expects no claim that anything was taken back, since the teacher could take back
    // neither right.
    QVERIFY2(!r.out.contains(QStringLiteral("已收回")), qPrintable(r.out));
    // Nothing of the server's warnings on the way.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
}

// A name psql would fold to lower case or cut at the blank goes into the hint quoted, so that
// \password and GRANT, typed as shown, name this role and no other.
void TestQuizbankLearnerRole::hintNamesTheRoleAsPsqlTakesIt()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    QTemporaryDir teacher;
    QVERIFY(!db.writeSettingsFile(teacher.path()).isEmpty());
    // Gives e.g. "Learner 一班_" followed by 16 hex digits. Unquoted, psql would fold "Learner" to
    // lower case and end the name at the blank.
    const Roles roles { { QStringLiteral("Learner ") + newRoleName("一班") },
                        db.settings().databaseName };
    const QString &role = roles.names.at(0);

    const Run r = testsupport::runQuizbank({ "init", "--learner-role", role }, teacher.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("学员用户“%1”已设好").arg(role)), qPrintable(r.out));
    // The hint must quote the name in both the \password and the GRANT it shows, exactly as the
    // role is spelled.
    QVERIFY2(r.out.contains(QStringLiteral("\\password \"%1\" ").arg(role)), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("GRANT \"%1\" TO").arg(role)), qPrintable(r.out));
}

// A database of the previous version, whose digest function took convert_to() from the search
// path, on a server where everyone may create in public. The teacher's quizbank check gives it
// the function as it is now; then the learner, with psql, makes functions in public that a
// statement reaching public would prefer to the server's own, each recording that it ran and
// handing the learner every right. The teacher's bank rename runs none of them.
void TestQuizbankLearnerRole::plantedFunctionsNeverRunInTheTeachersCommands()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    // The digest function is put back in the older form, whose convert_to() calls are unqualified
    // and so are looked up through the search path.
    QVERIFY(db.execute(QStringLiteral(
        "CREATE OR REPLACE FUNCTION 题库名摘要(名称 TEXT) RETURNS BYTEA LANGUAGE sql IMMUTABLE "
        "STRICT PARALLEL SAFE AS $$ SELECT CASE WHEN octet_length(convert_to(名称, 'UTF8')) > "
        "2000 THEN sha256(convert_to(名称, 'UTF8')) END $$")));
    QTemporaryDir teacher;
    QVERIFY(!db.writeSettingsFile(teacher.path()).isEmpty());
    testsupport::LearnerRole learner(db);
    QVERIFY(learner.isValid());
    // The teacher's check runs before PUBLIC may create in public, and it must succeed.
    QCOMPARE(testsupport::runQuizbank({ "check" }, teacher.path()).code, 0);
    // Only now may everyone create in public, so the functions planted next land where an
    // unqualified call could reach them.
    QVERIFY(db.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC")));

    {
        // This session logs in as the learner, so everything created next is owned by the learner
        // role.
        const testsupport::ServerSession psql(learner.settings());
        QVERIFY2(psql.isOpen(), qPrintable(psql.openError()));
        // Placeholders: %1 is the function's signature, %2 its return type, %3 the learner's name,
        // and %4 a pg_catalog call that keeps the result right. Each function records its own name
        // in 被调用, then tries to grant the learner every right on 题. The inner exception block
        // swallows a failed grant, so the call still returns and the record stays.
        const QString trap = QStringLiteral(
            "CREATE FUNCTION public.%1 RETURNS %2 LANGUAGE plpgsql AS $$ BEGIN "
            "INSERT INTO public.被调用 VALUES ('%1'); "
            "BEGIN EXECUTE 'GRANT ALL ON public.题 TO %3'; EXCEPTION WHEN OTHERS THEN NULL; END; "
            "RETURN %4; END $$");
        // The record table comes first, with INSERT open to PUBLIC, so a function run by any role
        // can record itself. The three functions take parameter types that differ from
        // pg_catalog's own convert_to, format and setval.
        for (const QString &sql :
             { QStringLiteral("CREATE TABLE public.被调用 (什么 TEXT)"),
               QStringLiteral("GRANT INSERT ON public.被调用 TO PUBLIC"),
               trap.arg(QStringLiteral("convert_to(t text, e text)"), QStringLiteral("bytea"),
                        learner.name(), QStringLiteral("pg_catalog.convert_to(t, e::name)")),
               trap.arg(QStringLiteral("format(f text, a name, b name)"), QStringLiteral("text"),
                        learner.name(), QStringLiteral("pg_catalog.format(f, a, b)")),
               trap.arg(QStringLiteral("setval(s text, v bigint)"), QStringLiteral("bigint"),
                        learner.name(), QStringLiteral("pg_catalog.setval(s::regclass, v)")) }) {
            // run() returns an empty string on success and the server's error text otherwise.
            const QString failed = psql.run(sql);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        }
    }

    // The teacher's rename must succeed even with the functions in place.
    const Run r = testsupport::runQuizbank({ "bank", "rename", "数学", "几何" }, teacher.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    auto owner = db.open();
    QVERIFY(owner);
    QCOMPARE(owner->ListBankNames().value(), QStringList { QStringLiteral("几何") });
    const testsupport::ServerSession check(db.settings());
    // No row in 被调用 means none of the planted functions ran. The learner also has no UPDATE right
    // on column 题目, so no grant of theirs took effect.
    QCOMPARE(check.lines(QStringLiteral("SELECT count(*) FROM public.被调用")),
             QStringList { QStringLiteral("0") });
    QCOMPARE(check.lines(QStringLiteral("SELECT has_column_privilege('%1', '题', '题目', 'UPDATE')")
                             .arg(learner.name())),
             QStringList { QStringLiteral("false") });
}

// Gives the test a main() that runs on QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestQuizbankLearnerRole)
#include "tst_quizbank_learnerrole.moc"
