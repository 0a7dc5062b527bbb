// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "childprocess.h"

#include "store/questionrow.h"
#include "store/settings.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// A class on one PostgreSQL server, for the reliability test (tests/reliability/tst_class.cpp)
// and the benchmark (bench/class/bench_class.cpp): a bank of its own for each learner, the
// learners' and the teacher's programs (reliability_classchild) started on it, each a process
// with one connection, what they reported read back, and the table checked against it.

namespace reliability {

// One write a child reported: its row, its column, whether the store said done, how long the
// store call took, and the value.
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

// The writes a child reported so far, a read that failed among them as a "read" write not done;
// counts those reads into `failedReads`, and the teacher's adds into `reports`, when given.
QList<Write> writesOf(const ChildProcess &child, int *failedReads = nullptr,
                      Reports *reports = nullptr);

// The store calls of a run, counted over every child.
struct Tally
{
    qsizetype done = 0; // writes the store said were done
    qsizetype refused = 0; // writes the store reported failed
    qsizetype failedReads = 0;
};

Tally tally(const Reports &reports);

// The note writes' times of a run, in milliseconds: median, 99th percentile, longest; of the
// writes the store said were done.
struct NoteTimes
{
    double median = 0;
    double p99 = 0;
    double longest = 0;
    qsizetype count = 0;
};

NoteTimes noteTimes(const Reports &reports);
// The same of the writes of `column` ("note", "count", "answer", "add").
NoteTimes writeTimes(const Reports &reports, const QByteArray &column);

// The connections the programs (application name quizbank) hold to the database now; -1 when
// it could not be asked.
int programConnections(const store::ConnectionSettings &settings);

// Who the learners' programs log in as.
enum class Logins {
    // The table's owner, every learner with a bank of their own: the notes and counts of 题.
    Shared,
    // Each learner a login role of their own in one learners' group, made as `quizbank learner
    // add` makes it, all drilling one bank: each learner's notes and counts are their own rows
    // of 学员题记录, and 题's stay as they were.
    OwnRoles,
};

// One run of the class on the database `settings` name, which holds the store's table, with
// `settings` the table's owner; the children's settings files are written into `folder`.
class ClassRun
{
public:
    ClassRun(const store::ConnectionSettings &settings, const QString &folder, int learners,
             int writes, int paceMs, Logins logins = Logins::Shared);
    // Drops the learners' roles and their group that seed() made, with their records: roles
    // belong to the whole server.
    ~ClassRun();

    // Eight questions in a bank of its own for each learner (Logins::OwnRoles: in one bank for
    // all), and for Logins::OwnRoles the learners' group and each learner's role.
    bool seed();
    // The learners and the teacher's editor, each started with `writes` writes to make, one
    // store call every `paceMs`.
    void start();
    // Whether every program said it has the database open.
    bool allReady();

    // Waits, the event loop running, until `done` holds for every child.
    bool waitForEvery(const std::function<bool(const ChildProcess &)> &done, int timeoutMs);

    int quarter() const;

    // Every child's report, once they ended; empty problem when each ended as it should.
    QString finish(Reports &reports);

    // Compares the table with what the children reported: every problem found, none when every
    // column holds what its writes allow, every row of the class and every row the teacher
    // added is there, and no other row. For Logins::OwnRoles the notes and counts are read, as
    // the owner, from 学员题记录: each learner's rows hold what that learner's writes allow and
    // no one else's, there is no row nobody wrote, and 题's notes and counts are untouched.
    QStringList check(const Reports &reports) const;

    // The learner's login, for Logins::OwnRoles; the owner's otherwise.
    store::ConnectionSettings learnerSettings(int index) const;

private:
    QStringList checkOwnRecords(const Reports &reports) const;

    store::ConnectionSettings m_settings;
    QString m_folder;
    int m_learners;
    int m_writes;
    int m_paceMs;
    Logins m_logins;
    QString m_group;
    QStringList m_learnerNames; // the roles seed() made, by learner
    QString m_password;
    QList<store::QuestionRow> m_initialRows;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

} // namespace reliability
