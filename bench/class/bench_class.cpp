// SPDX-License-Identifier: GPL-3.0-or-later
// A class on one PostgreSQL server, the one named by the QUIZ_TEST_PG_* variables (scripts/bench
// starts one, with fsync on): 30 learners' practice programs load their banks, draw, type notes
// a key at a time (one WriteNote a key, a key every 200 ms) and mark questions, while the
// teacher's editor adds questions and corrects answers, each program a process of its own with
// one connection, 300 writes each (harness/classrun.*, the run of tests/reliability/tst_class.cpp
// at a larger size).
//
//  - ClassNoteWrite/ours: the class, on an empty database of its own.
//  - ClassNoteWrite/alone: the yardstick, the same work of one learner and the editor on another
//    database of the same server in the same run.
//  - ClassMarkWrite/ours, ClassMarkWrite/alone: the same two, each learner logged in as a role of
//    their own (made as `quizbank learner add` makes it) and all drilling one bank, so that
//    every note and mark goes to the learner's own rows of 学员题记录; its time is the 99th
//    percentile of the mark writes (WriteCount), the goal within 2 times alone's. Afterwards
//    each learner's records must hold exactly their own writes, and 题's notes and counts none.
//
// Each runs once. ClassNoteWrite's time is the median note write (the store call, as the child
// times it); the counters give median_ms, p99_ms (99th percentile), longest_ms and timed (how many)
// of the note writes (ClassMarkWrite: of the mark writes), writes (every program's writes the store
// said were done), refused (writes the store reported failed, and reads that failed) and lost
// (values in the table that none of the writes allow, rows gone, rows nobody added). A run with a
// write or read refused, anything lost, a program that failed or did not finish, or other than one
// connection a program stops with an error.
//
// bench_class [--quick] [--learners=N] [--writes=N] [--pace_ms=N] [Google Benchmark flags]
//   --quick: 60 writes at a key every 80 ms, the test's size. The sizes may also be set by
//   QUIZ_CLASS_LEARNERS, QUIZ_CLASS_WRITES and QUIZ_CLASS_PACE_MS; a flag wins over these.

#include "classrun.h"
#include "ratioreporter.h"
#include "serverbank.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using benchsupport::ServerBank;
using reliability::ClassRun;
using reliability::Reports;

namespace {

struct Sizes
{
    int learners = 30;
    int writes = 300;
    int paceMs = 200;
};

Sizes g_sizes;

int sizeFrom(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// "--name=N" into `value`; true when `arg` was that flag.
bool flag(const char *arg, const char *name, int &value)
{
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=')
        return false;
    const int parsed = std::atoi(arg + length + 1);
    if (parsed > 0)
        value = parsed;
    return true;
}

// What a run measures: the note writes' median, over the programs all on 题 as the owner; or
// the mark writes' 99th percentile, each learner logged in as a role of their own.
enum class Measure { NoteMedian, MarkP99 };

void classWrite(benchmark::State &state, int learners, const QString &database, Measure measure)
{
    const bool marks = measure == Measure::MarkP99;
    if (!ServerBank::available()) {
        state.SkipWithError("no PostgreSQL server (scripts/bench starts one)");
        return;
    }
    for (auto _ : state) {
        const store::ConnectionSettings settings = ServerBank::emptyDatabase(database);
        QTemporaryDir folder;
        ClassRun run(settings, folder.path(), learners, g_sizes.writes, g_sizes.paceMs,
                     marks ? reliability::Logins::OwnRoles : reliability::Logins::Shared);
        if (!run.seed()) {
            state.SkipWithError("the learners' banks could not be written");
            break;
        }
        run.start();
        if (!run.allReady()) {
            state.SkipWithError("a program did not open the database");
            break;
        }
        // One connection a program, however much it reads and writes.
        const int connections = reliability::programConnections(settings);
        Reports reports;
        const QString ended = run.finish(reports);
        const reliability::Tally tally = reliability::tally(reports);
        const QStringList lost = run.check(reports);
        const reliability::NoteTimes times
            = reliability::writeTimes(reports, marks ? "count" : "note");

        state.SetIterationTime((marks ? times.p99 : times.median) / 1000);
        state.counters["learners"] = learners;
        state.counters["median_ms"] = times.median;
        state.counters["p99_ms"] = times.p99;
        state.counters["longest_ms"] = times.longest;
        state.counters["timed"] = double(times.count);
        state.counters["writes"] = double(tally.done);
        state.counters["refused"] = double(tally.refused + tally.failedReads);
        state.counters["lost"] = double(lost.size());

        std::string error;
        if (!ended.isEmpty())
            error = ended.toStdString();
        else if (connections != learners + 1)
            error = "the server counts " + std::to_string(connections) + " connections for "
                + std::to_string(learners + 1) + " programs";
        else if (tally.refused + tally.failedReads > 0)
            error = std::to_string(tally.refused) + " writes and "
                + std::to_string(tally.failedReads) + " reads refused";
        else if (!lost.isEmpty())
            error = "lost: " + lost.mid(0, 10).join(QStringLiteral("; ")).toStdString();
        else if (times.count == 0)
            error = marks ? "no mark was written" : "no note was written";
        if (!error.empty())
            state.SkipWithError(error.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    g_sizes.learners = sizeFrom("QUIZ_CLASS_LEARNERS", g_sizes.learners);
    g_sizes.writes = sizeFrom("QUIZ_CLASS_WRITES", g_sizes.writes);
    g_sizes.paceMs = sizeFrom("QUIZ_CLASS_PACE_MS", g_sizes.paceMs);
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_sizes.writes = 60;
            g_sizes.paceMs = 80;
        } else if (!flag(argv[i], "--learners", g_sizes.learners)
                   && !flag(argv[i], "--writes", g_sizes.writes)
                   && !flag(argv[i], "--pace_ms", g_sizes.paceMs)) {
            args.push_back(argv[i]);
        }
    }
    int count = int(args.size());
    QCoreApplication app(count, args.data());
    return benchsupport::runWithRatios(count, args.data(), {}, [](const std::vector<int64_t> &) {
        const std::string size = std::to_string(g_sizes.writes) + " writes each, a key every "
            + std::to_string(g_sizes.paceMs) + " ms";
        benchmark::AddCustomContext(
            "class", std::to_string(g_sizes.learners) + " learners and the editor, " + size);
        struct Run
        {
            const char *name;
            int learners;
            QString database;
            Measure measure;
        };
        const Run runs[] = {
            { "ClassNoteWrite/ours", g_sizes.learners, QStringLiteral("quizbench_class"),
              Measure::NoteMedian },
            { "ClassNoteWrite/alone", 1, QStringLiteral("quizbench_class_alone"),
              Measure::NoteMedian },
            { "ClassMarkWrite/ours", g_sizes.learners, QStringLiteral("quizbench_class"),
              Measure::MarkP99 },
            { "ClassMarkWrite/alone", 1, QStringLiteral("quizbench_class_alone"),
              Measure::MarkP99 },
        };
        for (const Run &run : runs) {
            benchmark::RegisterBenchmark(run.name, classWrite, run.learners, run.database,
                                         run.measure)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    });
}
