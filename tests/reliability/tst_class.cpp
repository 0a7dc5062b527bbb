// SPDX-License-Identifier: GPL-3.0-or-later
#include "classrun.h"
#include "tempdatabase.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using reliability::ChildProcess;
using reliability::ClassRun;
using reliability::Logins;
using reliability::NoteTimes;
using reliability::noteTimes;
using reliability::programConnections;
using reliability::Reports;
using reliability::Write;
using reliability::writesOf;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// A class on one server: thirty learners' practice programs load their banks, draw, type notes
// a key at a time and mark questions, while the teacher's editor adds questions and corrects
// answers, each program a process of its own with one connection. Nothing may be refused or
// lost, and every value last written must be there at the end. Then the same with the server
// restarted in the middle: every write is either stored or reported failed, and every program
// carries on once the server is back. The run, its child program and the checks of the table are
// in harness/classrun.*.
//
// The note write's times are printed for information; bench/class/bench_class.cpp measures them
// at a larger size, beside one learner and the editor alone.
class TestClass : public QObject
{
    Q_OBJECT

private slots:
    void classAtOnce();
    void eachLearnerKeepsTheirOwn();
    void serverRestartedMidway();
};

namespace {

int succeeded(const ChildProcess &child)
{
    const QList<Write> writes = writesOf(child);
    return int(std::count_if(writes.cbegin(), writes.cend(), [](const Write &w) { return w.ok; }));
}

bool sawFailure(const ChildProcess &child)
{
    const QList<Write> writes = writesOf(child);
    return std::any_of(writes.cbegin(), writes.cend(), [](const Write &w) { return !w.ok; });
}

} // namespace

void TestClass::classAtOnce()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    const int learners = 30;
    const int writes = 60;
    const int paceMs = 80;

    TempDatabase tmp(Backend::Postgres);
    QVERIFY(tmp.isValid());
    ClassRun run(tmp.settings(), tmp.dir(), learners, writes, paceMs);
    QVERIFY(run.seed());
    run.start();
    QVERIFY2(run.allReady(), "a program did not open the database");
    // One connection a program, however much it reads and writes.
    QCOMPARE(programConnections(tmp.settings()), learners + 1);
    Reports reports;
    const QString ended = run.finish(reports);
    QVERIFY2(ended.isEmpty(), qPrintable(ended));

    for (qsizetype child = 0; child < reports.writes.size(); ++child) {
        QCOMPARE(reports.failedReads[child], 0);
        for (const Write &write : reports.writes[child]) {
            QVERIFY2(write.ok,
                     qPrintable(QStringLiteral("a %1 write was refused")
                                    .arg(QString::fromLatin1(write.column))));
        }
        QCOMPARE(reports.writes[child].size(), writes); // no read failed either
    }
    const QStringList problems = run.check(reports);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 10).join(QStringLiteral("; "))));

    const NoteTimes times = noteTimes(reports);
    QVERIFY(times.count > 0);
    qInfo("class: %d learners and the editor, one connection each, %lld writes, none refused or "
          "lost; a note write (one a key, a key every %d ms): median %.2f ms, 99th percentile "
          "%.2f ms, longest %.2f ms over %lld",
          learners, static_cast<long long>((learners + 1) * writes), paceMs, times.median,
          times.p99, times.longest, static_cast<long long>(times.count));
}

// Thirty learners, each logged in as a role of their own, drill one bank at once: each one's
// notes and marks are theirs alone, read back as the owner from the learners' records, and 题's
// own notes and counts stay as they were, while the teacher corrects answers beside them. Few
// writes each, to stay quick; bench/class runs it larger.
void TestClass::eachLearnerKeepsTheirOwn()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    const int learners = 30;
    const int writes = 12;
    const int paceMs = 20;

    TempDatabase tmp(Backend::Postgres);
    QVERIFY(tmp.isValid());
    ClassRun run(tmp.settings(), tmp.dir(), learners, writes, paceMs, Logins::OwnRoles);
    QVERIFY(run.seed());
    run.start();
    QVERIFY2(run.allReady(), "a program did not open the database");
    Reports reports;
    const QString ended = run.finish(reports);
    QVERIFY2(ended.isEmpty(), qPrintable(ended));
    qsizetype marks = 0;
    for (qsizetype child = 0; child < reports.writes.size(); ++child) {
        QCOMPARE(reports.failedReads[child], 0);
        for (const Write &write : reports.writes[child]) {
            QVERIFY2(write.ok,
                     qPrintable(QStringLiteral("a %1 write was refused")
                                    .arg(QString::fromLatin1(write.column))));
            marks += write.column == "count" ? 1 : 0;
        }
    }
    // Marks as well as notes went in, or the check below would say nothing of counts.
    QVERIFY(marks > 0);
    const QStringList problems = run.check(reports);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 10).join(QStringLiteral("; "))));
}

void TestClass::serverRestartedMidway()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    const int learners = 30;
    const int writes = 60;
    // The shared server must stay up for the tests beside this one.
    testsupport::PrivateServer server;
    QVERIFY(server.isValid());
    QTemporaryDir folder;
    ClassRun run(server.settings(), folder.path(), learners, writes, 50);
    QVERIFY(run.seed());
    run.start();
    QVERIFY2(run.allReady(), "a program did not open the database");

    QVERIFY2(run.waitForEvery([&](const ChildProcess &c) { return succeeded(c) >= run.quarter(); },
                              120000),
             "the programs did not get going");
    QVERIFY(server.halt());
    // Down until every program has met the loss, so that each has something to carry on from.
    const bool everyOneFailed = run.waitForEvery(sawFailure, 60000);
    QVERIFY(server.resume());
    QVERIFY2(everyOneFailed, "a program never noticed that the server had gone");

    Reports reports;
    const QString ended = run.finish(reports);
    QVERIFY2(ended.isEmpty(), qPrintable(ended));
    int failed = 0;
    for (const QList<Write> &writesOfChild : std::as_const(reports.writes)) {
        // Carried on: writes that the store took after the first failure, of a read or a write.
        const auto firstFailure = std::find_if(writesOfChild.cbegin(), writesOfChild.cend(),
                                               [](const Write &w) { return !w.ok; });
        const bool doneAfter
            = std::any_of(firstFailure, writesOfChild.cend(), [](const Write &w) { return w.ok; });
        QVERIFY2(doneAfter, "a program wrote nothing once the server was back");
        failed += int(std::count_if(writesOfChild.cbegin(), writesOfChild.cend(),
                                    [](const Write &w) { return !w.ok && w.column != "read"; }));
    }
    const QStringList problems = run.check(reports);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 10).join(QStringLiteral("; "))));
    qInfo("class over a restart: %d programs, %d writes reported done and found, %d reported "
          "failed while the server was away",
          learners + 1, (learners + 1) * writes, failed);
}

QTEST_GUILESS_MAIN(TestClass)
#include "tst_class.moc"
