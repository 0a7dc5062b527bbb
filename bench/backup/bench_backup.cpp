// SPDX-License-Identifier: GPL-3.0-or-later
// A backup of generated banks of 100,000 and 1,000,000 questions while another process writes a
// note every 10 ms, as the practice program does while a learner types.
//
//  - Backup/ours: the store's DatabaseCopy (one snapshot, the online backup API a step at a time,
//    a temporary file synced and renamed into place), with the writer running.
//  - Backup/capi: the limit, SQLite's online backup API straight through the C API in one step
//    into a file with no journal and no sync, with the writer running just the same.
//  - FileCopy: a plain copy of the file's bytes, what the disk itself allows (no writer: a plain
//    copy of a database in use would be no backup).
//  - WriterAlone: the writer for as long as one backup took, with nothing else running.
//  - BackupStart/ours: what the window that asks for a backup waits for, DatabaseCopy::begin()
//    (the snapshot fixed, the new file made), beside BackupStart/capi, the bare open and read of
//    the schema under a transaction through the C API.
//
// The writer's longest wait for one write (max_write_ms) is shown beside each, the goal being
// 100 ms; the writer alone gives its yardstick on the same disk in the same run.
//
// bench_backup [--quick] [Google Benchmark flags]   (--quick: the 100,000-question bank only)

#include "generatedbank.h"
#include "ratioreporter.h"

#include "store/backup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct WriterReport
{
    double maxWriteMs = 0;
    long writes = 0;
    long failed = 0;
};

// Another process, forked before the copy starts, writing one note every 10 ms through a
// connection set up as the store's (write-ahead log, full sync, busy timeout) until told to stop.
class NoteWriter
{
public:
    explicit NoteWriter(const QString &path)
    {
        if (::pipe(m_stop) != 0 || ::pipe(m_report) != 0)
            std::abort();
        const QByteArray file = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid < 0)
            std::abort();
        if (m_pid == 0)
            ::_exit(run(file));
        ::close(m_stop[0]);
        ::close(m_report[1]);
        // Started and writing before the copy begins.
        char ready = 0;
        if (::read(m_report[0], &ready, 1) != 1)
            std::abort();
    }

    WriterReport finish()
    {
        ::close(m_stop[1]);
        WriterReport report;
        if (::read(m_report[0], &report, sizeof report) != sizeof report)
            report.failed = -1;
        ::close(m_report[0]);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        return report;
    }

private:
    int run(const QByteArray &file)
    {
        ::close(m_stop[1]);
        ::close(m_report[0]);
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return 1;
        sqlite3_busy_timeout(db, 10000);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt *update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE 题 SET 自我备注 = ?1 WHERE 编号 = ?2", -1, &update, nullptr);
        WriterReport report;
        if (::write(m_report[1], "r", 1) != 1)
            return 1;
        auto next = Clock::now();
        for (long i = 0;; ++i) {
            pollfd stop { m_stop[0], POLLIN, 0 };
            if (::poll(&stop, 1, 0) > 0)
                break;
            const std::string note = "备注 " + std::to_string(i);
            sqlite3_bind_text(update, 1, note.c_str(), int(note.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(update, 2, 1 + (i * 7919) % 1000);
            const auto start = Clock::now();
            const int rc = sqlite3_step(update);
            const double ms
                = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            sqlite3_reset(update);
            ++report.writes;
            report.failed += rc == SQLITE_DONE ? 0 : 1;
            report.maxWriteMs = std::max(report.maxWriteMs, ms);
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            if (Clock::now() > next)
                next = Clock::now();
        }
        sqlite3_finalize(update);
        sqlite3_close(db);
        return ::write(m_report[1], &report, sizeof report) == sizeof report ? 0 : 1;
    }

    pid_t m_pid = -1;
    int m_stop[2] = { -1, -1 };
    int m_report[2] = { -1, -1 };
};

void report(benchmark::State &state, const WriterReport &writer, double maxMs, long writes,
            long failed)
{
    state.counters["max_write_ms"] = std::max(maxMs, writer.maxWriteMs);
    state.counters["writes"] = double(writes);
    state.counters["failed_writes"] = double(failed);
    if (failed > 0)
        state.SkipWithError("the writer's writes failed");
}

double lastBackupSecs = 1.0;

void backupOurs(benchmark::State &state)
{
    auto &bank = benchsupport::GeneratedBank::shared(int(state.range(0)));
    QTemporaryDir dir;
    double maxMs = 0;
    long writes = 0;
    long failed = 0;
    WriterReport last;
    for (auto _ : state) {
        const QString target = dir.filePath(QStringLiteral("copy.DLL"));
        QFile::remove(target);
        NoteWriter writer(bank.path());
        const auto start = Clock::now();
        auto copy = store::DatabaseCopy::begin(bank.path(), target);
        const bool ok = copy.ok() && copy.value()->run().ok();
        lastBackupSecs = std::chrono::duration<double>(Clock::now() - start).count();
        last = writer.finish();
        if (!ok) {
            state.SkipWithError("backup failed");
            return;
        }
        maxMs = std::max(maxMs, last.maxWriteMs);
        writes += last.writes;
        failed += last.failed;
    }
    report(state, last, maxMs, writes, failed);
}

void backupCapi(benchmark::State &state)
{
    auto &bank = benchsupport::GeneratedBank::shared(int(state.range(0)));
    QTemporaryDir dir;
    double maxMs = 0;
    long writes = 0;
    long failed = 0;
    WriterReport last;
    for (auto _ : state) {
        const QByteArray target = QFile::encodeName(dir.filePath(QStringLiteral("capi.DLL")));
        ::unlink(target.constData());
        NoteWriter writer(bank.path());
        sqlite3 *source = nullptr;
        sqlite3 *copy = nullptr;
        sqlite3_open_v2(QFile::encodeName(bank.path()).constData(), &source, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(source, 10000);
        sqlite3_open(target.constData(), &copy);
        sqlite3_exec(copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr,
                     nullptr);
        sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
        const int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
        sqlite3_backup_finish(backup);
        sqlite3_close(copy);
        sqlite3_close(source);
        last = writer.finish();
        if (rc != SQLITE_DONE) {
            state.SkipWithError("sqlite3_backup_step failed");
            return;
        }
        maxMs = std::max(maxMs, last.maxWriteMs);
        writes += last.writes;
        failed += last.failed;
    }
    report(state, last, maxMs, writes, failed);
}

void fileCopy(benchmark::State &state)
{
    auto &bank = benchsupport::GeneratedBank::shared(int(state.range(0)));
    QTemporaryDir dir;
    for (auto _ : state) {
        const QString target = dir.filePath(QStringLiteral("plain.DLL"));
        QFile::remove(target);
        if (!QFile::copy(bank.path(), target)) {
            state.SkipWithError("copy failed");
            return;
        }
    }
}

void writerAlone(benchmark::State &state)
{
    auto &bank = benchsupport::GeneratedBank::shared(int(state.range(0)));
    double maxMs = 0;
    long writes = 0;
    long failed = 0;
    WriterReport last;
    for (auto _ : state) {
        NoteWriter writer(bank.path());
        std::this_thread::sleep_for(std::chrono::duration<double>(lastBackupSecs));
        last = writer.finish();
        maxMs = std::max(maxMs, last.maxWriteMs);
        writes += last.writes;
        failed += last.failed;
    }
    report(state, last, maxMs, writes, failed);
}

void backupStartOurs(benchmark::State &state)
{
    auto &bank = benchsupport::GeneratedBank::shared(int(state.range(0)));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("start.DLL"));
    for (auto _ : state) {
        auto copy = store::DatabaseCopy::begin(bank.path(), target);
        if (!copy.ok()) {
            state.SkipWithError("begin failed");
            return;
        }
        state.PauseTiming();
        copy = store::Error();
        state.ResumeTiming();
    }
}

void backupStartCapi(benchmark::State &state)
{
    auto &bank = benchsupport::GeneratedBank::shared(int(state.range(0)));
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(bank.path()).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        state.ResumeTiming();
    }
}

void registerAll(const std::vector<int64_t> &sizes)
{
    using benchmark::kMillisecond;
    for (int64_t size : sizes) {
        const int runs = size >= 1000000 ? 3 : 5;
        using Fn = void (*)(benchmark::State &);
        const std::pair<const char *, Fn> runsOf[] = { { "Backup/ours", backupOurs },
                                                       { "Backup/capi", backupCapi },
                                                       { "FileCopy", fileCopy },
                                                       { "WriterAlone", writerAlone },
                                                       { "BackupStart/ours", backupStartOurs },
                                                       { "BackupStart/capi", backupStartCapi } };
        for (const auto &[name, fn] : runsOf)
            benchmark::RegisterBenchmark(name, fn)
                ->Arg(size)
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
    }
}

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runWithRatios(argc, argv, { 100000, 1000000 }, registerAll);
}
