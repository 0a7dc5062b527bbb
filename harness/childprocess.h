// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QStringList>

namespace reliability {

// One run of a helper program, read line by line.
class ChildProcess
{
public:
    ChildProcess(const QString &program, const QStringList &args);
    // The reliability tests' helper, reliability_child, at the CHILD_PATH they are built with
    // (defined below only where CHILD_PATH is).
    inline explicit ChildProcess(const QStringList &args);
    ~ChildProcess();

    // Takes in what the child printed so far, for a test that watches it while it runs; the
    // event loop must run meanwhile (QTest::qWaitFor).
    void poll() { drain(); }

    // Waits until the child says it has the database open. False if it ended or hung first.
    bool waitReady();
    // Kills the child with SIGKILL, as a crash would, and reaps it.
    void kill();
    // Waits for the child to end on its own. False if it did not in time.
    bool finish();

    bool exitedCleanly() const;
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // The complete lines the child printed after "ready"; a line cut off by the kill is not one.
    QByteArrayList lines() const;
    // How many numbered writes the child reported as done.
    int writesReported() const;
    bool reported(const QByteArray &line) const { return lines().contains(line); }
    QByteArray errors() const { return m_err; }

private:
    void drain();

    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

#ifdef CHILD_PATH
inline ChildProcess::ChildProcess(const QStringList &args)
    : ChildProcess(QStringLiteral(CHILD_PATH), args)
{
}
#endif

} // namespace reliability
