// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace readerstream {
class Parser;
}

// A reader process for an untrusted file (the old-file reader, the workbook reader), run under
// limits on time and memory, with its standard output handed over as it arrives.
class ReaderProcess
{
public:
    struct Limits
    {
        qint64 addressSpaceBytes = 0; // RLIMIT_AS of the reader
        int cpuSeconds = 0; // RLIMIT_CPU of the reader
        int waitMs = 0; // total time quizbank waits for the reader's output before killing it
    };

    enum class End {
        Exited, // ended by itself with status 0; everything it wrote was handed over
        Stopped, // `feed` returned false: the reader was killed
        NotStarted,
        TimedOut, // killed after waiting waitMs in all
        Crashed, // killed by a signal (a crash, or a limit it ran into)
        Failed, // exited with another status: exitCode
    };
    struct Result
    {
        End end = End::NotStarted;
        int exitCode = 0;
        QString error; // the process's own words, for the detail of a message
    };

    // Runs `program` with `arguments` and hands every piece of its standard output to `feed`,
    // until the reader ends or `feed` returns false. Its standard input and error are the null
    // device (a library may print warnings without end); it may write no file and leaves no core
    // file. Only the time spent waiting for the reader counts against waitMs, not the time `feed`
    // takes.
    static Result run(const QString &program, const QStringList &arguments, const Limits &limits,
                      const std::function<bool(QByteArrayView)> &feed);

    // The reader program `name`: beside quizbank while it runs from its build folder, or in the
    // private library folder it is installed to. Empty when it is in neither place.
    static QString programPath(const char *name);

    // "无法读取“shown”：why", with the detail beneath: a file the reader could not make sense of.
    static store::Error unreadable(const QString &shown, const QString &why,
                                   const QString &detail = QString());

    // What the run of a reader and its stream, read by `parser` as it came, say went wrong, worded
    // as unreadable(): a reader that did not start, hung, crashed, failed, or whose stream broke
    // the format or broke off. Nothing when the stream came whole, or ended with the reader's own
    // fault record, or was stopped by the caller's handler: the caller words those itself.
    static std::optional<store::Error> streamError(const QString &shown, const Result &run,
                                                   const readerstream::Parser &parser);
};
