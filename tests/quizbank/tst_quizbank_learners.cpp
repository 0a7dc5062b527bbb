// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "quizbankrun.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using testsupport::LearnerRole;
using testsupport::TempDatabase;
using testsupport::TestServer;

// quizbank learner add, list, remove and passwd, run as a teacher runs them: the password from
// the terminal, a file or standard input, never from the command line.
class TestQuizbankLearners : public QObject
{
    Q_OBJECT

private slots:
    void refusedOnSqlite_data();
    void refusedOnSqlite();
    void usage_data();
    void usage();
    void passwordSources_data();
    void passwordSources();
    void passwordTypedTwiceWithoutEcho_data();
    void passwordTypedTwiceWithoutEcho();
    void listAndRemove();

private:
    using Run = testsupport::QuizbankRun;
};

namespace {

// Learners the test made, dropped with the object whatever the test did with them.
struct Learners
{
    // Names handed out by add(); the destructor drops any that exist, whether or not the test ever
    // created the role.
    QStringList names;
    ~Learners()
    {
        // The DO block drops each role only if pg_roles has it, and the name is double-quoted to
        // match it exactly.
        for (const QString &name : std::as_const(names))
            TestServer::execute(
                QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                               "'%1') THEN EXECUTE 'DROP ROLE \"%1\"'; END IF; END $$")
                    .arg(name));
    }
    QString add()
    {
        // "stu_" followed by 16 hex digits of a fresh UUID, so repeated or parallel runs on one
        // server don't share a name.
        names << QStringLiteral("stu_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        return names.last();
    }
};

// Copies the owner's settings with user and password replaced; a learner's password counts as set
// only if QuestionStore::open succeeds with it.
bool logsIn(const TempDatabase &db, const QString &name, const QString &password)
{
    store::ConnectionSettings settings = db.settings();
    settings.user = name;
    settings.password = password;
    return store::QuestionStore::open(settings).ok();
}

// A teacher's folder: the settings file of the table's owner.
struct Teacher
{
    // The members are destroyed in reverse order, so group goes before the database it was made
    // in.
    TempDatabase db { testsupport::Backend::Postgres };
    QTemporaryDir dir;
    std::unique_ptr<LearnerRole> group;
    // Returns false at the first failed step, so a test can QVERIFY it. The learner group is made
    // only after the owner's settings file is written.
    bool setUp()
    {
        if (!db.isValid() || db.writeSettingsFile(dir.path()).isEmpty())
            return false;
        group = std::make_unique<LearnerRole>(db);
        return group->isValid();
    }
};

} // namespace

// Every learner action, including one naming a SQLite file, must be refused on SQLite.
void TestQuizbankLearners::refusedOnSqlite_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("add") << QStringList { "learner", "add", "zhang" };
    QTest::newRow("add, a file named") << QStringList { "learner", "add", "zhang", "练习.db" };
    QTest::newRow("list") << QStringList { "learner", "list" };
    QTest::newRow("remove") << QStringList { "learner", "remove", "zhang", "--yes" };
    QTest::newRow("passwd") << QStringList { "learner", "passwd", "zhang" };
}

void TestQuizbankLearners::refusedOnSqlite()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QVERIFY(testsupport::runQuizbank({ "init" }, dir.path()).code == 0);
    // When the fourth argument names a .db file, that file is made as well, so the refusal
    // concerns the backend rather than a missing file.
    if (args.size() > 3 && args.at(3).endsWith(QStringLiteral(".db")))
        QVERIFY(testsupport::runQuizbank({ "init", args.at(3) }, dir.path()).code == 0);
    // A password is offered on standard input through a pipe, so a refusal cannot come from a
    // missing password.
    const Run r = testsupport::runQuizbank(args, dir.path(), "secret\n", true);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("SQLite 文件")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("只有一个学员")), qPrintable(r.err));
    // Refused before any password is asked for.
    QVERIFY2(!r.err.contains(QStringLiteral("密码：")), qPrintable(r.err));
}

// Each row must fail with usage code 2, with the error mentioning the given text.
void TestQuizbankLearners::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("no action") << QStringList { "learner" } << QStringLiteral("add");
    QTest::newRow("unknown action")
        << QStringList { "learner", "delete", "x" } << QStringLiteral("“delete”");
    QTest::newRow("no name") << QStringList { "learner", "add" } << QStringLiteral("学员名");
    // The name and a database leave "more" as one argument too many.
    QTest::newRow("too many") << QStringList { "learner", "add", "x", "db", "more" }
                              << QStringLiteral("参数过多");
    QTest::newRow("--yes on add") << QStringList { "learner", "add", "x", "--yes" }
                                  << QStringLiteral("--yes");
    QTest::newRow("--password-file on remove")
        << QStringList { "learner", "remove", "x", "--password-file", "-" }
        << QStringLiteral("--password-file");
    QTest::newRow("--learner-role on passwd")
        << QStringList { "learner", "passwd", "x", "--learner-role", "g" }
        << QStringLiteral("--learner-role");
    QTest::newRow("--format on add")
        << QStringList { "learner", "add", "x", "--format", "csv" } << QStringLiteral("--format");
    QTest::newRow("an unknown format")
        << QStringList { "learner", "list", "--format", "xml" } << QStringLiteral("“xml”");
    QTest::newRow("an option of another command")
        << QStringList { "learner", "list", "--from", "db" } << QStringLiteral("--from");
}

void TestQuizbankLearners::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const Run r = testsupport::runQuizbank(args, dir.path());
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(mentions), qPrintable(r.err));
    // A usage error leaves the working folder as empty as it was.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

void TestQuizbankLearners::passwordSources_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("source"); // "file", "-", "none" or "missing"
    QTest::addColumn<QByteArray>("input"); // the file's content, or standard input
    QTest::addColumn<bool>("throughPipe");
    QTest::addColumn<QString>("password"); // what the learner logs in with; empty: refused
    QTest::addColumn<QString>("mentions");
    // Only the first line counts as the password, blanks inside it included, so rows expecting
    // success log in with first.
    const QByteArray lines = QStringLiteral("第一行的 密码\nsecond line\n").toUtf8();
    const QString first = QStringLiteral("第一行的 密码");
    // The same ten rows are added for add and for passwd, so every password source is tried with
    // both.
    for (const char *action : { "add", "passwd" }) {
        const QByteArray a(action);
        QTest::newRow((a + ": a file").constData())
            << action << "file" << lines << false << first << QString();
        // CR LF line ends: the password is "pw of dos" without the carriage return.
        QTest::newRow((a + ": a file of Windows lines").constData())
            << action << "file" << QByteArray("pw of dos\r\nmore\r\n") << false
            << QStringLiteral("pw of dos") << QString();
        QTest::newRow((a + ": a file without a line end").constData())
            << action << "file" << QByteArray("no end") << false << QStringLiteral("no end")
            << QString();
        QTest::newRow((a + ": standard input, a pipe").constData())
            << action << "-" << lines << true << first << QString();
        // throughPipe false feeds standard input from a file instead of a pipe; the first line is
        // still taken.
        QTest::newRow((a + ": standard input, a file").constData())
            << action << "-" << lines << false << first << QString();
        QTest::newRow((a + ": an empty file").constData())
            << action << "file" << QByteArray() << false << QString() << QStringLiteral("密码为空");
        QTest::newRow((a + ": an empty first line").constData())
            << action << "file" << QByteArray("\nsecond\n") << false << QString()
            << QStringLiteral("密码为空");
        QTest::newRow((a + ": empty standard input").constData())
            << action << "-" << QByteArray() << true << QString() << QStringLiteral("密码为空");
        // With no --password-file, the input arrives through a pipe rather than a terminal, so
        // quizbank refuses to prompt.
        QTest::newRow((a + ": no terminal, no file").constData())
            << action << "none" << lines << true << QString() << QStringLiteral("标准输入不是终端");
        // "missing" names a path that is never written.
        QTest::newRow((a + ": no such file").constData())
            << action << "missing" << QByteArray() << false << QString()
            << QStringLiteral("无法读取密码文件");
    }
}

void TestQuizbankLearners::passwordSources()
{
    QFETCH(QString, action);
    QFETCH(QString, source);
    QFETCH(QByteArray, input);
    QFETCH(bool, throughPipe);
    QFETCH(QString, password);
    QFETCH(QString, mentions);
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    Teacher teacher;
    QVERIFY(teacher.setUp());
    Learners learners;
    const QString name = learners.add();
    const QString before = QStringLiteral("before");
    // For passwd, the learner is first added with the password "before" from a file. The write
    // must return 7, the length of "before\n". Afterwards the test can tell whether passwd
    // replaced that password.
    if (action == QStringLiteral("passwd")) {
        const QString file = teacher.dir.filePath(QStringLiteral("before.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("before\n") == 7);
        f.close();
        const Run r = testsupport::runQuizbank({ "learner", "add", name, "--password-file", file },
                                               teacher.dir.path());
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }
    QStringList args { "learner", action, name };
    // "-" reads standard input. "file" writes input to password.txt, "missing" passes that path
    // without creating the file, and "none" passes no option.
    if (source == QStringLiteral("-")) {
        args << "--password-file"
             << "-";
    } else if (source != QStringLiteral("none")) {
        const QString file = teacher.dir.filePath(QStringLiteral("password.txt"));
        if (source == QStringLiteral("file")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(input) == input.size());
        }
        args << "--password-file" << file;
    }
    // The input is sent on standard input only when the password comes from there; otherwise stdin
    // stays empty.
    const bool viaStandardInput = source == QStringLiteral("-") || source == QStringLiteral("none");
    const Run r = testsupport::runQuizbank(args, teacher.dir.path(),
                                           viaStandardInput ? input : QByteArray(), throughPipe);
    // On refusal, add has given the learner no login with "before", and passwd has left "before"
    // working.
    if (password.isEmpty()) {
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(mentions), qPrintable(r.err));
        if (action == QStringLiteral("add"))
            QVERIFY(!logsIn(teacher.db, name, before));
        else
            QVERIFY(logsIn(teacher.db, name, before));
        return;
    }
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(name), qPrintable(r.out));
    // Output names the learner, but the password appears in neither stream.
    QVERIFY(!r.out.contains(password) && !r.err.contains(password));
    QVERIFY(logsIn(teacher.db, name, password));
    // For passwd this shows the old password is gone; for add it holds because "before" was never
    // set.
    QVERIFY(!logsIn(teacher.db, name, before));
}

void TestQuizbankLearners::passwordTypedTwiceWithoutEcho_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("made");
    // Same line twice makes the learner. A mismatch or an empty first line makes nothing, and the
    // run exits with code 1.
    QTest::newRow("the same twice") << QByteArray("typed pw 1\ntyped pw 1\n") << true;
    QTest::newRow("two different") << QByteArray("typed pw 1\ntyped pw 2\n") << false;
    QTest::newRow("empty") << QByteArray("\n\n") << false;
}

void TestQuizbankLearners::passwordTypedTwiceWithoutEcho()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, made);
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    // script must be found on PATH; without it there is no pseudo-terminal, so the test is skipped
    // rather than failed.
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("no script(1) to give quizbank a terminal");
    Teacher teacher;
    QVERIFY(teacher.setUp());
    Learners learners;
    const QString name = learners.add();

    // script(1) runs the command on a pseudo-terminal and passes our input on to it.
    QProcess process;
    process.setWorkingDirectory(teacher.dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_CONFIG_HOME points into the temporary folder, so the run uses no configuration directory
    // of the real user's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), teacher.dir.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    // -q keeps script quiet, -e passes on the child's exit code that the test compares, and -c
    // gives the command. The typescript goes to /dev/null, and QUIZBANK_PATH is single-quoted for
    // the shell that script starts.
    process.start(script,
                  { QStringLiteral("-qec"),
                    QStringLiteral("'%1' learner add %2").arg(QStringLiteral(QUIZBANK_PATH), name),
                    QStringLiteral("/dev/null") });
    QVERIFY(process.waitForStarted());
    // Each line once its prompt is there: what is typed before the echo goes off is shown, and
    // thrown away, as by every password prompt.
    QByteArray shownBytes;
    // Collects output until the prompt shows up. It gives up, returning false, when no new output
    // arrives within 60 seconds.
    const auto waitFor = [&](const QString &prompt) {
        while (!QString::fromUtf8(shownBytes).contains(prompt)) {
            if (!process.waitForReadyRead(60000))
                return false;
            shownBytes += process.readAll();
        }
        return true;
    };
    // Splitting keeps empty parts: "typed pw 1\ntyped pw 1\n" gives two passwords and a trailing
    // empty part, and "\n\n" gives three empty parts.
    const QList<QByteArray> lines = typed.split('\n');
    QVERIFY2(waitFor(QStringLiteral("学员“%1”的密码：").arg(name)), shownBytes.constData());
    process.write(lines.at(0) + '\n');
    // After an empty first entry quizbank asks no second time, so the second line is sent only
    // after a non-empty first.
    if (!lines.at(0).isEmpty()) {
        QVERIFY2(waitFor(QStringLiteral("再输入一次：")), shownBytes.constData());
        process.write(lines.at(1) + '\n');
    }
    // Closing stdin lets script see end of input once the command is done.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60000));
    const QString shown = QString::fromUtf8(shownBytes + process.readAll());
    // The terminal never showed what was typed.
    QVERIFY2(!shown.contains(QStringLiteral("typed pw")), qPrintable(shown));
    // With -e, script's exit code is quizbank's.
    QCOMPARE(process.exitCode(), made ? 0 : 1);
    // For "two different", the first password must not have been set either.
    QCOMPARE(logsIn(teacher.db, name, QStringLiteral("typed pw 1")), made);
}

void TestQuizbankLearners::listAndRemove()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    Teacher teacher;
    QVERIFY(teacher.setUp());
    Learners learners;
    const QString gone = learners.add();
    const QString stays = learners.add();
    // Both learners get "secret" through a pipe; each run's output names the teacher's learner
    // group the learner joins.
    for (const QString &name : { gone, stays }) {
        const Run r = testsupport::runQuizbank({ "learner", "add", name, "--password-file", "-" },
                                               teacher.dir.path(), "secret\n", true);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("学员用户组“%1”").arg(teacher.group->name())),
                 qPrintable(r.out));
    }
    // init names the next step.
    Run r = testsupport::runQuizbank({ "init", "--learner-role", teacher.group->name() },
                                     teacher.dir.path());
    QCOMPARE(r.code, 0);
    // init's output includes the command for adding a learner.
    QVERIFY2(r.out.contains(QStringLiteral("quizbank learner add 学员名")), qPrintable(r.out));
    r = testsupport::runQuizbank({ "learner", "list" }, teacher.dir.path());
    QCOMPARE(r.code, 0);
    // Each plain-list line is tab-separated: the name, the group, and the text shown for a learner
    // who has never practised.
    for (const QString &name : { gone, stays })
        QVERIFY2(
            r.out.contains(QStringLiteral("%1\t%2\t从未练习").arg(name, teacher.group->name())),
            qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("共 2 个学员")), qPrintable(r.out));
    r = testsupport::runQuizbank({ "learner", "list", "--format", "csv" }, teacher.dir.path());
    QCOMPARE(r.code, 0);
    // CSV records end in CR LF: a header and one row per learner, so 3 rows. The row for gone ends
    // with an empty last-practice field after a comma.
    const QStringList rows = r.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows.at(0).endsWith(QStringLiteral("学员,学员用户组,最近练习")),
             qPrintable(rows.at(0)));
    QVERIFY(rows.contains(QStringLiteral("\"%1\",\"%2\",").arg(gone, teacher.group->name())));

    // Without a terminal to ask on, nothing goes without --yes.
    r = testsupport::runQuizbank({ "learner", "remove", gone }, teacher.dir.path(), "y\n", true);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("将删除学员“%1”的账户").arg(gone)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("备注和标记次数")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("--yes")), qPrintable(r.err));
    QVERIFY(logsIn(teacher.db, gone, QStringLiteral("secret")));
    // With --yes the account goes without asking: gone can no longer log in, while stays still
    // can.
    r = testsupport::runQuizbank({ "learner", "remove", gone, "--yes" }, teacher.dir.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("已删除学员“%1”").arg(gone)), qPrintable(r.out));
    QVERIFY(!logsIn(teacher.db, gone, QStringLiteral("secret")));
    QVERIFY(logsIn(teacher.db, stays, QStringLiteral("secret")));
    r = testsupport::runQuizbank({ "learner", "list" }, teacher.dir.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(!r.out.contains(gone) && r.out.contains(stays), qPrintable(r.out));
    // Gone means gone: a second removal finds no learner.
    r = testsupport::runQuizbank({ "learner", "remove", gone, "--yes" }, teacher.dir.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("不是学员")), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestQuizbankLearners)
#include "tst_quizbank_learners.moc"
