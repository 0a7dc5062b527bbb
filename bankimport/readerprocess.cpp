// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/readerprocess.h"

#include "readerstream/parser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

ReaderProcess::Result ReaderProcess::run(const QString &program, const QStringList &arguments,
                                         const Limits &limits,
                                         const std::function<bool(QByteArrayView)> &feed)
{
    Result result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The reader gets no input and its error output is discarded; only its standard output, the
    // stream, is read.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The limits are set in the child after fork, so they bind only the reader. Address space and
    // CPU seconds are each set as both soft and hard limit, so the reader cannot raise them.
    process.setChildProcessModifier([limits] {
        // Between fork and exec: only async-signal-safe calls.
        const rlimit memory { rlim_t(limits.addressSpaceBytes), rlim_t(limits.addressSpaceBytes) };
        setrlimit(RLIMIT_AS, &memory);
        const rlimit cpu { rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) };
        setrlimit(RLIMIT_CPU, &cpu);
        const rlimit none { 0, 0 };
        setrlimit(RLIMIT_CORE, &none); // a crash on a damaged file leaves no core file behind
        setrlimit(RLIMIT_FSIZE, &none); // it reads; it has nothing to write to a file
    });
    process.start(QIODevice::ReadOnly);
    // When the start fails, only the error text is filled in.
    if (!process.waitForStarted(10000)) {
        result.error = process.errorString();
        return result;
    }
    // Used on each early return while the reader may still run, so no reader outlives the call.
    auto kill = [&process] {
        process.kill();
        process.waitForFinished(5000);
    };

    // Wall-clock time spent waiting with nothing to read; time spent in feed does not count toward
    // limits.waitMs.
    qint64 waitedMs = 0;
    for (;;) {
        if (process.bytesAvailable() == 0) {
            if (process.state() == QProcess::NotRunning)
                break;
            const qint64 left = limits.waitMs - waitedMs;
            if (left <= 0) {
                kill();
                result.end = End::TimedOut;
                return result;
            }
            // Waits at most a second at a time so the total is rechecked often: with 2500 ms left
            // it waits 1000, 1000, then 500.
            const int step = int(qMin<qint64>(left, 1000));
            QElapsedTimer waited;
            waited.start();
            if (!process.waitForReadyRead(step) && waited.elapsed() < step
                && process.state() != QProcess::NotRunning) {
                // Output closed but the reader still runs: nothing more can arrive to pile up,
                // so wait for its end instead of spinning.
                process.waitForFinished(step);
            }
            // At least 1 ms is counted per round, so a wait that returns at once still moves
            // toward the time-out.
            waitedMs += qMax<qint64>(waited.elapsed(), 1);
            continue;
        }
        // Reads at most 64 KiB at a time, so feed sees bounded pieces.
        const QByteArray chunk = process.read(1 << 16);
        if (!feed(chunk)) {
            kill();
            result.end = End::Stopped;
            return result;
        }
    }
    // Whatever it wrote just before it ended.
    if (const QByteArray rest = process.readAll(); !rest.isEmpty() && !feed(rest)) {
        // The reader has already ended here, so a refusal needs no kill.
        result.end = End::Stopped;
        return result;
    }
    // A reader ended by a signal, such as the one the CPU limit sends, is reported here without an
    // exit code.
    if (process.exitStatus() != QProcess::NormalExit) {
        result.end = End::Crashed;
        result.error = process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.end = result.exitCode == 0 ? End::Exited : End::Failed;
    return result;
}

QString ReaderProcess::programPath(const char *name)
{
    // Looks beside the running program first, then in ../lib/quizbank relative to it; only an
    // executable regular file counts.
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &candidate :
         { here.filePath(QLatin1String(name)),
           here.filePath(QStringLiteral("../lib/quizbank/") + QLatin1String(name)) }) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
}

store::Error ReaderProcess::unreadable(const QString &shown, const QString &why,
                                       const QString &detail)
{
    return store::Error::notADatabase(QStringLiteral("无法读取“%1”：%2").arg(shown, why), detail);
}

std::optional<store::Error> ReaderProcess::streamError(const QString &shown, const Result &run,
                                                       const readerstream::Parser &parser)
{
    using State = readerstream::Parser::State;
    const QString problem = QString::fromStdString(parser.problem());
    switch (run.end) {
    case End::NotStarted:
        return unreadable(shown, QStringLiteral("读取程序无法启动。"), run.error);
    case End::TimedOut:
        return unreadable(shown, QStringLiteral("读取超时（文件可能已损坏）。"));
    // A Stopped run with a Stopped parser means the caller's handler refused a row, and that
    // status is the caller's to report.
    case End::Stopped:
        // Stopped by the parse: by the caller's handler, or by a stream that broke the format.
        if (parser.state() == State::Stopped)
            return std::nullopt;
        return unreadable(shown, QStringLiteral("读取程序的输出有误（文件可能已损坏）。"), problem);
    case End::Crashed:
        return unreadable(shown, QStringLiteral("文件已损坏（读取程序异常退出）。"), run.error);
    case End::Failed:
        return unreadable(
            shown, QStringLiteral("文件已损坏（读取程序以状态 %1 退出）。").arg(run.exitCode));
    case End::Exited:
        break;
    }
    // After a clean exit the stream's state decides; Fault is left to the caller, which knows what
    // the format's faults mean.
    switch (parser.state()) {
    case State::Finished:
    case State::Fault:
    case State::Stopped:
        return std::nullopt;
    case State::Malformed:
        return unreadable(shown, QStringLiteral("读取程序的输出有误（文件可能已损坏）。"), problem);
    case State::Reading:
        break;
    }
    // Still Reading after a clean exit means the stream ended before its end record.
    return unreadable(shown, QStringLiteral("读取程序的输出不完整（文件可能已损坏）。"));
}
