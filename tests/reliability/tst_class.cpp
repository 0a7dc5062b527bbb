// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using reliability::ChildProcess;
using store::Text;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// A class on one server: thirty learners' practice programs load their banks, draw, type notes
// a key at a time and mark questions, while the teacher's editor adds questions and corrects
// answers, each program a process of its own with one connection. Nothing may be refused or
// lost, and every value last written must be there at the end. Then the same with the server
// restarted in the middle: every write is either stored or reported failed, and every program
// carries on once the server is back.
//
// The note write's times are printed for information. QUIZ_CLASS_LEARNERS, QUIZ_CLASS_WRITES
// and QUIZ_CLASS_PACE_MS make the first run larger, or slower, for a measurement.
class TestClass : public QObject
{
    Q_OBJECT

private slots:
    void classAtOnce();
    void serverRestartedMidway();
};

namespace {

constexpr int kRowsPerBank = 8;
const QString kInitialAnswer = QStringLiteral("答");

int sizeFrom(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QString classBank(int index)
{
    return QStringLiteral("第%1组").arg(index);
}

// One write a child reported: its row, its column, whether the store said done, and the value.
struct Write
{
    qint64 number = -1;
    QByteArray column;
    bool ok = false;
    qint64 micros = 0;
    QString value;
};

// What the children of one run reported, child by child.
struct Reports
{
    QList<QList<Write>> writes; // by child, in the order made
    QList<int> failedReads; // by child
    QMap<qint64, QString> added; // the teacher's rows the store gave a number, by number
    QSet<QString> addsFailed; // questions of adds reported failed (which may have landed)
};

QList<Write> writesOf(const ChildProcess &child, int *failedReads = nullptr,
                      Reports *reports = nullptr)
{
    QList<Write> writes;
    for (const QByteArray &line : child.lines()) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.first() == "W" && fields.size() == 6) {
            Write write { fields[1].toLongLong(), fields[2], fields[3] == "ok",
                          fields[4].toLongLong(),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(fields[5])) };
            if (reports && write.column == "add" && !write.ok)
                reports->addsFailed.insert(write.value);
            writes.append(write);
        } else if (fields.first() == "A" && fields.size() == 3 && reports) {
            reports->added.insert(fields[1].toLongLong(),
                                  QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2])));
        } else if (line == "R fail") {
            // Kept in its place among the writes, to tell what a program did after a failure.
            writes.append(Write { -1, "read", false, 0, QString() });
            if (failedReads)
                ++*failedReads;
        }
    }
    return writes;
}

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

// The values a column may hold after its writes: the last one reported done, or one of the
// writes after it reported failed (a write whose answer was lost with the connection may have
// landed); before any done, the value it started with.
QList<Text> mayHold(const QList<Write> &history, const Text &initial)
{
    qsizetype last = history.size() - 1;
    while (last >= 0 && !history[last].ok)
        --last;
    QList<Text> values { last < 0 ? initial : Text(history[last].value) };
    for (qsizetype i = last + 1; i < history.size(); ++i)
        values.append(history[i].value);
    return values;
}

QString shown(const Text &text)
{
    return text ? QStringLiteral("“%1”").arg(*text) : QStringLiteral("(missing)");
}

// Writes owner-only settings that reach `settings`, for the children.
QString writeSettings(const store::ConnectionSettings &settings, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("quizbank.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QStringLiteral("[database]\nbackend=postgresql\nhost=%1\nport=%2\nname=%3\nuser=%4\n"
                              "password=%5\n")
                   .arg(settings.host)
                   .arg(settings.port)
                   .arg(settings.databaseName, settings.user, settings.password)
                   .toUtf8());
    return path;
}

// The connections the programs hold to the database now.
int programConnections(const store::ConnectionSettings &settings)
{
    const QString name = QUuid::createUuid().toString();
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.databaseName);
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        QSqlQuery query(db);
        if (db.open()
            && query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                         "current_database() AND application_name = 'quizbank'"))
            && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// One run of the class: a bank of its own for each learner, the programs started on it, and the
// table checked against what they reported.
class ClassRun
{
public:
    ClassRun(const store::ConnectionSettings &settings, const QString &folder, int learners,
             int writes, int paceMs)
        : m_settings(settings)
        , m_folder(folder)
        , m_learners(learners)
        , m_writes(writes)
        , m_paceMs(paceMs)
    {
    }

    bool seed()
    {
        auto db = store::QuestionStore::open(m_settings);
        if (!db.ok())
            return false;
        store::QuestionStore &store = *db.value();
        const store::Status status = store.inTransaction([&]() -> store::Status {
            for (int bank = 0; bank < m_learners; ++bank) {
                for (int i = 0; i < kRowsPerBank; ++i) {
                    auto number = store.AddRow(
                        classBank(bank), QStringLiteral("%1 第%2题").arg(classBank(bank)).arg(i),
                        kInitialAnswer);
                    if (!number.ok())
                        return number.status();
                }
            }
            return store::Status();
        });
        if (!status.ok())
            qWarning("%s", qPrintable(status.error().text()));
        auto rows = store.ListAllRows();
        if (!status.ok() || !rows.ok())
            return false;
        m_initialRows = rows.value();
        return true;
    }

    void start()
    {
        const QString ini = writeSettings(m_settings, m_folder);
        for (int k = 0; k < m_learners; ++k)
            m_children.push_back(std::make_unique<ChildProcess>(
                QStringLiteral(CLASSCHILD_PATH),
                QStringList { QStringLiteral("learner"), ini, QString::number(k),
                              QString::number(m_writes), QString::number(m_paceMs) }));
        m_children.push_back(std::make_unique<ChildProcess>(
            QStringLiteral(CLASSCHILD_PATH),
            QStringList { QStringLiteral("teacher"), ini, QString::number(m_writes),
                          QString::number(m_paceMs) }));
    }

    bool allReady()
    {
        for (auto &child : m_children) {
            if (!child->waitReady())
                return false;
        }
        return true;
    }

    // Waits, the event loop running, until `done` holds for every child.
    bool waitForEvery(const std::function<bool(const ChildProcess &)> &done, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                return std::all_of(m_children.begin(), m_children.end(), [&](auto &child) {
                    child->poll();
                    return done(*child);
                });
            },
            timeoutMs);
    }

    int quarter() const { return std::max(1, m_writes / 4); }

    // Every child's report, once they ended; empty problem when each ended as it should.
    QString finish(Reports &reports)
    {
        // All at once, the event loop reading every child's output meanwhile: waiting for one
        // after the other would leave the others blocked on a full pipe, no longer at the pace
        // of a class.
        QString problem;
        if (!QTest::qWaitFor(
                [&] {
                    return std::none_of(m_children.begin(), m_children.end(),
                                        [](auto &child) { return child->running(); });
                },
                600000))
            problem += QStringLiteral("the class did not finish; ");
        for (auto &child : m_children) {
            if (!child->finish())
                problem += QStringLiteral("a program did not finish; ");
            else if (!child->exitedCleanly() || !child->reported("done"))
                problem += QStringLiteral("a program failed: %1; ")
                               .arg(QString::fromUtf8(child->errors()));
            int failedReads = 0;
            reports.writes.append(writesOf(*child, &failedReads, &reports));
            reports.failedReads.append(failedReads);
        }
        return problem;
    }

    // Compares the table with what the children reported; empty when every column holds what
    // its writes allow.
    QString check(const Reports &reports) const
    {
        QMap<QPair<qint64, QByteArray>, QList<Write>> history;
        for (const QList<Write> &writes : reports.writes) {
            for (const Write &write : writes) {
                if (write.column != "add" && write.column != "read")
                    history[{ write.number, write.column }].append(write);
            }
        }
        auto db = store::QuestionStore::open(m_settings);
        if (!db.ok())
            return db.error().text();
        auto rows = db.value()->ListAllRows();
        if (!rows.ok())
            return rows.error().text();

        QStringList problems;
        const auto expect = [&](qint64 number, const char *column, const Text &stored,
                                const Text &initial) {
            const QList<Text> allowed = mayHold(history.value({ number, column }), initial);
            if (!allowed.contains(stored))
                problems << QStringLiteral("row %1 %2 holds %3, expected %4")
                                .arg(number)
                                .arg(QLatin1String(column), shown(stored), shown(allowed.first()));
        };
        QMap<qint64, store::QuestionRow> initial;
        for (const store::QuestionRow &row : m_initialRows)
            initial.insert(row.number, row);
        qsizetype found = 0;
        for (const store::QuestionRow &row : rows.value()) {
            if (const auto it = initial.constFind(row.number); it != initial.cend()) {
                ++found;
                if (row.bank != it->bank || row.question != it->question)
                    problems << QStringLiteral("row %1: bank or question changed").arg(row.number);
                expect(row.number, "note", row.note, it->note);
                expect(row.number, "count", row.count, it->count);
                expect(row.number, "answer", row.answer, it->answer);
            } else if (reports.added.contains(row.number)) {
                if (row.question != reports.added.value(row.number))
                    problems
                        << QStringLiteral("added row %1 holds another question").arg(row.number);
                expect(row.number, "answer", row.answer, kInitialAnswer);
            } else if (!row.question || !reports.addsFailed.contains(*row.question)) {
                // Only an add reported failed may have landed unannounced.
                problems << QStringLiteral("row %1 (%2) was added by nobody")
                                .arg(row.number)
                                .arg(shown(row.question));
            }
        }
        if (found != initial.size())
            problems
                << QStringLiteral("%1 of the class's rows are gone").arg(initial.size() - found);
        for (auto it = reports.added.cbegin(); it != reports.added.cend(); ++it) {
            if (std::none_of(rows.value().cbegin(), rows.value().cend(),
                             [&](const store::QuestionRow &row) { return row.number == it.key(); }))
                problems << QStringLiteral("added row %1 is gone").arg(it.key());
        }
        return problems.mid(0, 10).join(QStringLiteral("; "));
    }

private:
    store::ConnectionSettings m_settings;
    QString m_folder;
    int m_learners;
    int m_writes;
    int m_paceMs;
    QList<store::QuestionRow> m_initialRows;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

// The note writes' times of a run that went through, in milliseconds: median, 99th percentile,
// longest.
struct NoteTimes
{
    double median = 0;
    double p99 = 0;
    double longest = 0;
    qsizetype count = 0;
};

NoteTimes noteTimes(const Reports &reports)
{
    QList<qint64> micros;
    for (const QList<Write> &writes : reports.writes) {
        for (const Write &write : writes) {
            if (write.ok && write.column == "note")
                micros.append(write.micros);
        }
    }
    if (micros.isEmpty())
        return {};
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double share) {
        const qsizetype index = qsizetype(std::ceil(share * double(micros.size()))) - 1;
        return double(micros[std::clamp<qsizetype>(index, 0, micros.size() - 1)]) / 1000;
    };
    return { at(0.5), at(0.99), at(1.0), micros.size() };
}

} // namespace

void TestClass::classAtOnce()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    const int learners = sizeFrom("QUIZ_CLASS_LEARNERS", 30);
    const int writes = sizeFrom("QUIZ_CLASS_WRITES", 60);
    const int paceMs = sizeFrom("QUIZ_CLASS_PACE_MS", 80);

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
    const QString problem = run.check(reports);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const NoteTimes times = noteTimes(reports);
    QVERIFY(times.count > 0);
    qInfo("class: %d learners and the editor, one connection each, %lld writes, none refused or "
          "lost; a note write (one a key, a key every %d ms): median %.2f ms, 99th percentile "
          "%.2f ms, longest %.2f ms over %lld",
          learners, static_cast<long long>((learners + 1) * writes), paceMs, times.median,
          times.p99, times.longest, static_cast<long long>(times.count));

    // Measured, the same work of one learner beside the editor, on the same server in the same
    // run: what the class adds to a note write.
    if (qEnvironmentVariableIsSet("QUIZ_CLASS_WRITES")) {
        TempDatabase alone(Backend::Postgres);
        QVERIFY(alone.isValid());
        ClassRun one(alone.settings(), alone.dir(), 1, writes, paceMs);
        QVERIFY(one.seed());
        one.start();
        QVERIFY(one.allReady());
        Reports oneReports;
        const QString oneEnded = one.finish(oneReports);
        QVERIFY2(oneEnded.isEmpty(), qPrintable(oneEnded));
        const NoteTimes single = noteTimes(oneReports);
        qInfo("beside one learner and the editor alone: median %.2f ms, 99th percentile %.2f ms, "
              "longest %.2f ms over %lld",
              single.median, single.p99, single.longest, static_cast<long long>(single.count));
    }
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
    const QString problem = run.check(reports);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    qInfo("class over a restart: %d programs, %d writes reported done and found, %d reported "
          "failed while the server was away",
          learners + 1, (learners + 1) * writes, failed);
}

QTEST_GUILESS_MAIN(TestClass)
#include "tst_class.moc"
