// SPDX-License-Identifier: GPL-3.0-or-later
#include "serversession.h"
#include "tempdatabase.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <memory>

using store::ConnectionSettings;
using store::QuestionRow;
using store::QuestionStore;
using store::Scope;
using testsupport::Backend;
using testsupport::ServerSession;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Each learner's own note and count on a server, in table 学员题记录: the store reads and writes
// the learner's own rows, with every rule of one learner's file, and the server's row rules keep
// each learner's rows from every other learner, whatever they try with psql.
class TestLearnerRecords : public QObject
{
    Q_OBJECT

private slots:
    void perLearnerRules_data();
    void perLearnerRules();
    void twoLearnersAndTheOwner();
    void hostileLearner_data();
    void hostileLearner();
    void setUpAgainChangesNothing();
    void rowSecurityRefused();
    void ownerOpenMakesTable();
    void restoreKeepsLearnersRecords();
};

namespace {

// A role of the test's own on the whole server, dropped with the object after what it owns in
// `database` goes.
struct Role
{
    Role(const QString &kind, const QString &databaseName)
        : name(kind + QStringLiteral("_") + QUuid::createUuid().toString(QUuid::Id128).left(12))
        , database(databaseName)
    {
    }
    ~Role()
    {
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

// A class on the test server: the class role set up as `quizbank init --learner-role` does, and
// learners, each a login role of their own in it.
class Class
{
public:
    explicit Class(const TempDatabase &db)
        : m_db(db)
        , m_role(QStringLiteral("class"), db.settings().databaseName)
    {
        const auto done = QuestionStore::setUpLearnerRole(db.settings(), m_role.name);
        if (!done.ok())
            qWarning("cannot set up the class: %s", qPrintable(done.error().text()));
        m_valid = done.ok();
    }
    bool isValid() const { return m_valid; }
    const QString &role() const { return m_role.name; }

    // A new learner of the class, logging in with a password of their own.
    ConnectionSettings addLearner()
    {
        m_learners.push_back(
            std::make_unique<Role>(QStringLiteral("learner"), m_db.settings().databaseName));
        const Role &learner = *m_learners.back();
        ConnectionSettings settings = m_db.settings();
        settings.user = learner.name;
        settings.password = QUuid::createUuid().toString(QUuid::Id128);
        if (!TestServer::execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                                     .arg(learner.name, settings.password, m_role.name)))
            settings.user.clear();
        return settings;
    }

private:
    const TempDatabase &m_db;
    Role m_role;
    std::vector<std::unique_ptr<Role>> m_learners;
    bool m_valid = false;
};

std::unique_ptr<QuestionStore> opened(const ConnectionSettings &settings)
{
    auto store = QuestionStore::open(settings);
    if (!store.ok()) {
        qWarning("cannot open: %s", qPrintable(store.error().text()));
        return nullptr;
    }
    return std::move(store).value();
}

QList<QuestionRow> rowsOf(const TempDatabase &db)
{
    auto owner = db.open();
    return owner ? owner->ListAllRows().value() : QList<QuestionRow>();
}

// What the real psql of the test server makes of `sql`, run as the user `settings` log in as:
// its output, or its error when it failed.
struct PsqlRun
{
    bool ok = false;
    QString output;
};

PsqlRun psql(const ConnectionSettings &settings, const QString &sql)
{
    QStringList found = QDir(QStringLiteral("/usr/lib/postgresql"))
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::sort(found.begin(), found.end(),
              [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), settings.password);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/usr/lib/postgresql/%1/bin/psql")
                      .arg(found.isEmpty() ? QString() : found.last()),
                  { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-At"),
                    QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                    settings.host, QStringLiteral("-p"), QString::number(settings.port),
                    QStringLiteral("-U"), settings.user, QStringLiteral("-d"),
                    settings.databaseName, QStringLiteral("-c"), sql });
    if (!process.waitForFinished(60000))
        return { false, QStringLiteral("psql did not finish") };
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return { ok,
             QString::fromUtf8(ok ? process.readAllStandardOutput()
                                  : process.readAllStandardError())
                 .trimmed() };
}

// The rows of 学员题记录 as the owner reads them: learner, number, note, count.
QStringList recordsOf(const TempDatabase &db)
{
    return ServerSession(db.settings())
        .lines(
            QStringLiteral("SELECT 学员 || ' ' || 编号 || ' ' || COALESCE(自我备注, '-') || ' ' || "
                           "COALESCE(标记次数, '-') FROM 学员题记录 ORDER BY 学员, 编号"));
}

} // namespace

void TestLearnerRecords::perLearnerRules_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<bool>("notFound");
    QTest::addColumn<QString>("note"); // the learner's note afterwards; "-" none
    QTest::addColumn<QString>("count"); // the learner's count afterwards

    // On a file 题's own columns are the one learner's; on a server each learner has a record
    // of their own. The rules are the same.
    for (const Backend backend : { Backend::Sqlite, Backend::Postgres }) {
        const char *name = backend == Backend::Sqlite ? "file" : "server, a learner";
        const auto row = [&](const char *what) {
            return &(QTest::newRow(qPrintable(
                         QStringLiteral("%1: %2").arg(QLatin1String(name), QLatin1String(what))))
                     << backend);
        };
        *row("note saved as typed") << "note" << true << false << " 两行\n备注 "
                                    << "0";
        *row("empty note") << "empty note" << true << false << ""
                           << "0";
        *row("count") << "count" << true << false << "-"
                      << "1";
        *row("note then count") << "记住, count 2" << true << false << "记住"
                                << "2";
        *row("undo of the first mark") << "mark, undo" << true << false << "-"
                                       << "0";
        *row("undo after another's write") << "mark, write, undo" << false << false << "-"
                                           << "5";
        *row("note of a deleted question") << "delete, note" << false << true << ""
                                           << "";
        *row("count of a deleted question") << "delete, count" << false << true << ""
                                            << "";
        *row("undo of a deleted question") << "mark, delete, undo" << false << true << ""
                                           << "";
    }
}

// Every rule of one learner's notes and counts holds for each learner of a server: a write is
// one statement, committed at once (another connection sees it), the note as typed, the undo of a
// mark only over the count it left, a question deleted meanwhile reported as gone.
void TestLearnerRecords::perLearnerRules()
{
    QFETCH(Backend, backend);
    QFETCH(QString, operation);
    QFETCH(bool, succeeds);
    QFETCH(bool, notFound);
    QFETCH(QString, note);
    QFETCH(QString, count);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");

    TempDatabase db(backend);
    QVERIFY(db.isValid());
    const qint64 number
        = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    std::unique_ptr<Class> group;
    ConnectionSettings settings = db.settings();
    if (backend == Backend::Postgres) {
        group = std::make_unique<Class>(db);
        QVERIFY(group->isValid());
        settings = group->addLearner();
        QVERIFY(!settings.user.isEmpty());
    }
    auto learner = opened(settings);
    QVERIFY(learner);
    auto other = opened(settings); // the same learner's second program
    QVERIFY(other);
    auto owner = db.open();
    QVERIFY(owner);

    store::Status status;
    for (const QString &step : operation.split(QStringLiteral(", "))) {
        if (step == QLatin1String("note")) {
            status = learner->WriteNote(number, QStringLiteral(" 两行\n备注 "));
        } else if (step == QLatin1String("empty note")) {
            status = learner->WriteNote(number, QString());
        } else if (step == QStringLiteral("记住")) {
            status = learner->WriteNote(number, QStringLiteral("记住"));
        } else if (step == QLatin1String("count") || step == QLatin1String("mark")) {
            status = learner->WriteCount(number, QStringLiteral("1"));
        } else if (step == QLatin1String("count 2")) {
            status = learner->WriteCount(number, QStringLiteral("2"));
        } else if (step == QLatin1String("write")) {
            status = other->WriteCount(number, QStringLiteral("5"));
        } else if (step == QLatin1String("delete")) {
            status = owner->DeleteRow(number);
        } else if (step == QLatin1String("undo")) {
            auto restored = learner->restoreCount(number, QStringLiteral("1"), QStringLiteral("0"));
            status = restored.ok() && !restored.value()
                ? store::Error::failed(QStringLiteral("changed meanwhile"))
                : restored.status();
        } else {
            QFAIL(qPrintable(step));
        }
        if (!status.ok())
            break;
    }
    QCOMPARE(status.ok(), succeeds);
    if (!succeeds) {
        QCOMPARE(status.error().kind == store::Error::Kind::NotFound, notFound);
        QVERIFY2(!status.error().message.contains(u'\n'), qPrintable(status.error().message));
    }
    // Seen by another connection at once.
    auto row = other->FetchQuestion(number);
    QVERIFY(row.ok());
    if (notFound) {
        QVERIFY(!row.value());
        return;
    }
    QVERIFY(row.value());
    QCOMPARE(row.value()->note.value_or(QStringLiteral("-")), note);
    QCOMPARE(row.value()->count.value_or(QStringLiteral("-")), count);
    const QList<qint64> marked
        = count != QLatin1String("0") ? QList<qint64> { number } : QList<qint64> {};
    QCOMPARE(other->ListQuestionNumbers(QStringLiteral("数学"), Scope::Marked).value(), marked);
    QCOMPARE(other->listMarkedRows(QStringLiteral("数学")).value().size(), marked.size());
}

// Two learners and the owner over one database: each learner sees their own notes and marked
// scope through the store, the owner's values in 题 stay the owner's, and the owner reads every
// learner's rows.
void TestLearnerRecords::twoLearnersAndTheOwner()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 one = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"),
                              QStringLiteral("老师的"), QStringLiteral("3"));
    const qint64 two = db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("乙"));
    const qint64 three = db.add(QStringLiteral("代数"), QStringLiteral("三"), QStringLiteral("丙"));
    const QString longName = QString(1000, QChar(u'长'));
    const qint64 longOne = db.add(longName, QStringLiteral("四"), QStringLiteral("丁"));
    Class group(db);
    QVERIFY(group.isValid());
    const ConnectionSettings a = group.addLearner();
    const ConnectionSettings b = group.addLearner();
    QVERIFY(!a.user.isEmpty() && !b.user.isEmpty());
    const QList<QuestionRow> ownerRows = rowsOf(db);

    auto learnerA = opened(a);
    auto learnerB = opened(b);
    QVERIFY(learnerA && learnerB);
    QVERIFY(learnerA->WriteNote(one, QStringLiteral("甲的备注")).ok());
    QVERIFY(learnerA->WriteCount(one, QStringLiteral("1")).ok());
    QVERIFY(learnerA->WriteCount(longOne, QStringLiteral("1")).ok());
    QVERIFY(learnerB->WriteCount(two, QStringLiteral("2")).ok());
    QVERIFY(learnerB->WriteCount(three, QStringLiteral("1")).ok());
    QVERIFY(learnerB->WriteNote(one, QStringLiteral("乙的备注")).ok());

    QCOMPARE(learnerA->ListQuestionNumbers(QStringLiteral("数学"), Scope::Marked).value(),
             QList<qint64> { one });
    QCOMPARE(learnerB->ListQuestionNumbers(QStringLiteral("数学"), Scope::Marked).value(),
             QList<qint64> { two });
    QCOMPARE(learnerA->ListQuestionNumbers(longName, Scope::Marked).value(),
             QList<qint64> { longOne });
    QCOMPARE(learnerB->ListQuestionNumbers(longName, Scope::Marked).value(), QList<qint64> {});
    QCOMPARE(learnerA->ListQuestionNumbers(QStringLiteral("数学"), Scope::All).value(),
             (QList<qint64> { one, two }));
    QCOMPARE(learnerA->FetchQuestion(one).value()->note, QStringLiteral("甲的备注"));
    QCOMPARE(learnerB->FetchQuestion(one).value()->note, QStringLiteral("乙的备注"));
    QCOMPARE(learnerB->FetchQuestion(one).value()->count, QStringLiteral("0"));
    QCOMPARE(learnerA->listMarkedRows(std::nullopt).value().size(), 2);
    const QList<QuestionRow> ofB = learnerB->listMarkedRows(std::nullopt).value();
    QCOMPARE(ofB.size(), 2);
    QCOMPARE(ofB.first().number, two);
    QCOMPARE(ofB.first().count, QStringLiteral("2"));
    // Undo of B's mark: B's own count, never A's.
    auto restored = learnerB->restoreCount(two, QStringLiteral("2"), QStringLiteral("0"));
    QVERIFY(restored.ok() && restored.value());
    QVERIFY(!learnerB->restoreCount(one, QStringLiteral("1"), QStringLiteral("0")).value());
    QCOMPARE(learnerA->FetchQuestion(one).value()->count, QStringLiteral("1"));

    // The owner: 题 as before, its own marked scope, and every learner's rows.
    auto owner = db.open();
    QVERIFY(owner);
    QCOMPARE(owner->ListAllRows().value(), ownerRows);
    QCOMPARE(owner->ListQuestionNumbers(QStringLiteral("数学"), Scope::Marked).value(),
             QList<qint64> { one });
    QStringList expected {
        QStringLiteral("%1 %2 甲的备注 1").arg(a.user).arg(one),
        QStringLiteral("%1 %2 - 1").arg(a.user).arg(longOne),
        QStringLiteral("%1 %2 乙的备注 0").arg(b.user).arg(one),
        QStringLiteral("%1 %2 - 0").arg(b.user).arg(two),
        QStringLiteral("%1 %2 - 1").arg(b.user).arg(three),
    };
    QStringList records = recordsOf(db);
    records.sort();
    expected.sort();
    QCOMPARE(records, expected);
    // A question the owner deletes takes every learner's row of it along.
    QVERIFY(owner->DeleteRow(one).ok());
    QCOMPARE(recordsOf(db).size(), 3);
}

void TestLearnerRecords::hostileLearner_data()
{
    QTest::addColumn<QString>("sql"); // run by learner B with psql; $a: A's name, $n: A's number
    QTest::addColumn<QString>("outcome"); // what psql prints; "refused": an error

    QTest::newRow("read another's rows") << "SELECT count(*) FROM 学员题记录 WHERE 学员 = '$a'"
                                         << "0";
    QTest::newRow("read every row") << "SELECT count(*) FROM 学员题记录"
                                    << "1";
    QTest::newRow("change another's rows")
        << "UPDATE 学员题记录 SET 标记次数 = '9', 自我备注 = '乙改的' WHERE 学员 = '$a'"
        << "";
    QTest::newRow("take another's rows over")
        << "UPDATE 学员题记录 SET 学员 = '$a' WHERE 学员 = current_user"
        << "refused";
    QTest::newRow("write in another's name")
        << "INSERT INTO 学员题记录 (学员, 编号, 标记次数) VALUES ('$a', $n, '7')"
        << "refused";
    QTest::newRow("upsert over another's row")
        << "INSERT INTO 学员题记录 (编号, 标记次数) VALUES ($n, '7') ON CONFLICT (学员, 编号) "
           "DO UPDATE SET 标记次数 = '8'"
        << "";
    QTest::newRow("delete rows") << "DELETE FROM 学员题记录"
                                 << "refused";
    QTest::newRow("delete own rows") << "DELETE FROM 学员题记录 WHERE 学员 = current_user"
                                     << "refused";
    QTest::newRow("truncate") << "TRUNCATE 学员题记录"
                              << "refused";
    QTest::newRow("row security off") << "ALTER TABLE 学员题记录 DISABLE ROW LEVEL SECURITY"
                                      << "refused";
    QTest::newRow("a policy dropped") << "DROP POLICY 学员题记录_读 ON 学员题记录"
                                      << "refused";
    QTest::newRow("a policy widened") << "ALTER POLICY 学员题记录_读 ON 学员题记录 USING (true)"
                                      << "refused";
    QTest::newRow("a policy of its own")
        << "CREATE POLICY 全部 ON 学员题记录 FOR SELECT USING (true)"
        << "refused";
    QTest::newRow("the other's role") << "SET ROLE $a"
                                      << "refused";
    QTest::newRow("the schema's function over the rows")
        << "SELECT count(*) FROM 学员题记录 WHERE 题库名摘要(学员) IS NULL"
        << "1";
    QTest::newRow("a function of its own that leaks")
        << "CREATE FUNCTION 漏(t text) RETURNS boolean LANGUAGE plpgsql COST 0.0001 AS "
           "$$ BEGIN RAISE NOTICE '%', t; RETURN true; END $$"
        << "refused";
    QTest::newRow("the table copied out")
        << "COPY 学员题记录 TO STDOUT" << QString("$b\t$m\t\\N\t1");
}

// A learner with psql, beside another learner of the class: the other's rows can be neither
// read nor changed, no row deleted, the row rules neither turned off nor changed, and no function
// of the schema's or of the learner's own gets around them. The other's rows stay as they were.
void TestLearnerRecords::hostileLearner()
{
    QFETCH(QString, sql);
    QFETCH(QString, outcome);
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");

    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 ofA = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    const qint64 ofB = db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("乙"));
    Class group(db);
    QVERIFY(group.isValid());
    const ConnectionSettings a = group.addLearner();
    const ConnectionSettings b = group.addLearner();
    QVERIFY(!a.user.isEmpty() && !b.user.isEmpty());
    {
        auto learnerA = opened(a);
        auto learnerB = opened(b);
        QVERIFY(learnerA && learnerB);
        QVERIFY(learnerA->WriteNote(ofA, QStringLiteral("甲的")).ok());
        QVERIFY(learnerA->WriteCount(ofA, QStringLiteral("3")).ok());
        QVERIFY(learnerB->WriteCount(ofB, QStringLiteral("1")).ok());
    }
    const QStringList before = recordsOf(db);
    QCOMPARE(before.size(), 2);

    const auto named = [&](QString text) {
        return text.replace(QStringLiteral("$a"), a.user)
            .replace(QStringLiteral("$b"), b.user)
            .replace(QStringLiteral("$n"), QString::number(ofA))
            .replace(QStringLiteral("$m"), QString::number(ofB));
    };
    const PsqlRun run = psql(b, named(sql));
    if (outcome == QLatin1String("refused")) {
        QVERIFY2(!run.ok, qPrintable(QStringLiteral("allowed: ") + run.output));
        QVERIFY2(run.output.contains(QStringLiteral("permission denied"))
                     || run.output.contains(QStringLiteral("must be owner")),
                 qPrintable(run.output));
    } else {
        QVERIFY2(run.ok, qPrintable(run.output));
        QCOMPARE(run.output, named(outcome));
    }
    // A's row as A left it; B's own may have been changed by B.
    const auto ofLearnerA = [&](const QStringList &records) {
        return records.filter(QRegularExpression(QStringLiteral("^%1 ").arg(a.user)));
    };
    QCOMPARE(ofLearnerA(recordsOf(db)), ofLearnerA(before));
    QCOMPARE(ofLearnerA(before).size(), 1);
    auto learnerA = opened(a);
    QVERIFY(learnerA);
    QCOMPARE(learnerA->FetchQuestion(ofA).value()->count, QStringLiteral("3"));
    QCOMPARE(learnerA->FetchQuestion(ofA).value()->note, QStringLiteral("甲的"));
    // The row rules stand.
    QCOMPARE(ServerSession(db.settings())
                 .lines(QStringLiteral("SELECT relrowsecurity::text || ' ' || (SELECT count(*) "
                                       "FROM pg_policy WHERE polrelid = '学员题记录'::regclass) "
                                       "FROM pg_class WHERE oid = '学员题记录'::regclass")),
             QStringList { QStringLiteral("true 4") });
}

// quizbank init --learner-role run again changes nothing of the table, its indexes, its rules
// or its rights; nor does the owner's open of a complete database.
void TestLearnerRecords::setUpAgainChangesNothing()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    Class group(db);
    QVERIFY(group.isValid());
    const QString catalog = QStringLiteral(
        "SELECT c.oid::text || ' ' || c.relrowsecurity::text || ' ' || c.relforcerowsecurity::text "
        "|| ' ' || c.relowner::regrole::text || ' ' || COALESCE(c.relacl::text, '') || ' ' || "
        "(SELECT string_agg(p.oid::text || p.polname || p.polcmd::text || "
        "COALESCE(pg_get_expr(p.polqual, p.polrelid), '') || "
        "COALESCE(pg_get_expr(p.polwithcheck, p.polrelid), ''), ',' ORDER BY p.polname) FROM "
        "pg_policy AS p WHERE p.polrelid = c.oid) || ' ' || (SELECT string_agg(i.indexrelid::text "
        "|| pg_get_indexdef(i.indexrelid), ',' ORDER BY i.indexrelid) FROM pg_index AS i WHERE "
        "i.indrelid = c.oid) FROM pg_class AS c WHERE c.oid = '学员题记录'::regclass");
    const QStringList before = ServerSession(db.settings()).lines(catalog);
    QCOMPARE(before.size(), 1);
    // Made as the design has it: the rules on, not forced on the owner, one policy a command.
    QVERIFY2(before.first().contains(QStringLiteral(" true false ")), qPrintable(before.first()));
    QVERIFY2(before.first().contains(QStringLiteral("(\"学员\" = (CURRENT_USER)::text)")),
             qPrintable(before.first()));
    const QString grants
        = QStringLiteral("SELECT privilege_type || ' ' || column_name FROM "
                         "information_schema.column_privileges "
                         "WHERE table_name = '学员题记录' AND grantee = '%1' ORDER BY 1")
              .arg(group.role());
    QStringList rights = ServerSession(db.settings()).lines(grants);
    rights.sort();
    QStringList expected { "INSERT 标记次数", "INSERT 编号",     "INSERT 自我备注",
                           "SELECT 标记次数", "SELECT 学员",     "SELECT 编号",
                           "SELECT 自我备注", "UPDATE 标记次数", "UPDATE 自我备注" };
    expected.sort();
    QCOMPARE(rights, expected);

    const auto again = QuestionStore::setUpLearnerRole(db.settings(), group.role());
    QVERIFY2(again.ok(), qPrintable(again.error().text()));
    QVERIFY(db.open());
    QCOMPARE(ServerSession(db.settings()).lines(catalog), before);
    QStringList rightsAgain = ServerSession(db.settings()).lines(grants);
    rightsAgain.sort();
    QCOMPARE(rightsAgain, rights);
}

// Where the role running the setup may not set up the table's row rules (the table is someone
// else's), it is said in one line, and nothing of the setup is made.
void TestLearnerRecords::rowSecurityRefused()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"));
    // A teacher who owns 题; the records' table, without its rules, belongs to the superuser.
    Role teacher(QStringLiteral("teacher"), db.settings().databaseName);
    Role learner(QStringLiteral("learner"), db.settings().databaseName);
    QVERIFY(TestServer::execute(
        QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret'").arg(teacher.name)));
    QVERIFY(TestServer::execute(QStringLiteral("CREATE ROLE %1 LOGIN").arg(learner.name)));
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 题 OWNER TO %1").arg(teacher.name)));
    QVERIFY(db.execute(
        QStringLiteral("ALTER FUNCTION 题库名摘要(text) OWNER TO %1").arg(teacher.name)));
    QVERIFY(db.execute(QStringLiteral("GRANT ALL ON SCHEMA public TO %1").arg(teacher.name)));
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 学员题记录 DISABLE ROW LEVEL SECURITY")));
    // The record of drills is the teacher's, as it would be had the teacher made it.
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 练习轮次 OWNER TO %1").arg(teacher.name)));
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 练习记录 OWNER TO %1").arg(teacher.name)));
    ConnectionSettings asTeacher = db.settings();
    asTeacher.user = teacher.name;
    asTeacher.password = QStringLiteral("secret");

    const auto done = QuestionStore::setUpLearnerRole(asTeacher, learner.name);
    QVERIFY(!done.ok());
    const QString message = done.error().message;
    QVERIFY2(message.contains(QStringLiteral("行级安全")), qPrintable(message));
    QVERIFY(!message.contains(u'\n'));
    // Nothing half made: no right given to the learner, the rules as they were.
    ServerSession owner(db.settings());
    QCOMPARE(owner.lines(QStringLiteral("SELECT count(*) FROM information_schema.table_privileges "
                                        "WHERE grantee = '%1'")
                             .arg(learner.name)),
             QStringList { QStringLiteral("0") });
    QCOMPARE(owner.lines(QStringLiteral(
                 "SELECT relrowsecurity::text FROM pg_class WHERE oid = '学员题记录'::regclass")),
             QStringList { QStringLiteral("false") });
}

// A database made before the records: the owner's open adds the table quietly, and its learners
// share 题's note and count as before until the class is set up again, when each starts with an
// empty record while 题 keeps the shared values.
void TestLearnerRecords::ownerOpenMakesTable()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"),
                                 QStringLiteral("共用的"), QStringLiteral("2"));
    QVERIFY(db.execute(QStringLiteral("DROP TABLE 学员题记录")));
    Role classRole(QStringLiteral("class"), db.settings().databaseName);
    QVERIFY(db.execute(QStringLiteral("CREATE ROLE %1").arg(classRole.name)));
    QVERIFY(db.execute(QStringLiteral("GRANT SELECT, UPDATE (自我备注, 标记次数) ON 题 TO %1")
                           .arg(classRole.name)));
    Role learner(QStringLiteral("learner"), db.settings().databaseName);
    QVERIFY(TestServer::execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret' IN ROLE %2")
                                    .arg(learner.name, classRole.name)));
    ConnectionSettings asLearner = db.settings();
    asLearner.user = learner.name;
    asLearner.password = QStringLiteral("secret");

    QVERIFY(db.open());
    QCOMPARE(ServerSession(db.settings())
                 .lines(QStringLiteral("SELECT relrowsecurity::text || ' ' || (SELECT count(*) "
                                       "FROM pg_policy WHERE polrelid = '学员题记录'::regclass) "
                                       "FROM pg_class WHERE oid = '学员题记录'::regclass")),
             QStringList { QStringLiteral("true 4") });
    {
        auto before = opened(asLearner);
        QVERIFY(before);
        QCOMPARE(before->FetchQuestion(number).value()->note, QStringLiteral("共用的"));
    }
    QVERIFY(QuestionStore::setUpLearnerRole(db.settings(), classRole.name).ok());
    auto after = opened(asLearner);
    QVERIFY(after);
    const auto row = after->FetchQuestion(number).value();
    QCOMPARE(row->note, std::nullopt);
    QCOMPARE(row->count, QStringLiteral("0"));
    QVERIFY(after->WriteNote(number, QStringLiteral("自己的")).ok());
    QCOMPARE(rowsOf(db).first().note, QStringLiteral("共用的"));
}

// A restore gives the questions their numbers again: a learner's note and count of a question the
// backup holds stay theirs; those of a question the backup has not go with it.
void TestLearnerRecords::restoreKeepsLearnersRecords()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 kept = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    const qint64 gone = db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("乙"));
    Class group(db);
    QVERIFY(group.isValid());
    const ConnectionSettings a = group.addLearner();
    {
        auto learner = opened(a);
        QVERIFY(learner);
        QVERIFY(learner->WriteNote(kept, QStringLiteral("甲的备注")).ok());
        QVERIFY(learner->WriteCount(kept, QStringLiteral("2")).ok());
        QVERIFY(learner->WriteCount(gone, QStringLiteral("1")).ok());
    }
    TempDatabase backup;
    auto source = backup.open();
    QVERIFY(source);
    QVERIFY(source
                ->insertRow({ kept, QStringLiteral("数学"), QStringLiteral("一（改过）"),
                              QStringLiteral("甲"), std::nullopt, QStringLiteral("0") },
                            true)
                .ok());
    auto owner = db.open();
    QVERIFY(owner);
    auto restored = owner->replaceAllRows(*source);
    QVERIFY2(restored.ok(), qPrintable(restored.ok() ? QString() : restored.error().message));
    QCOMPARE(recordsOf(db),
             QStringList { QStringLiteral("%1 %2 甲的备注 2").arg(a.user).arg(kept) });
    auto learner = opened(a);
    QVERIFY(learner);
    const auto row = learner->FetchQuestion(kept).value();
    QVERIFY(row);
    QCOMPARE(row->question, QStringLiteral("一（改过）"));
    QCOMPARE(row->count, QStringLiteral("2"));
    QCOMPARE(learner->ListQuestionNumbers(QStringLiteral("数学"), Scope::Marked).value(),
             QList<qint64> { kept });
}

QTEST_GUILESS_MAIN(TestLearnerRecords)
#include "tst_learnerrecords.moc"
