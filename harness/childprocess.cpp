// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"

namespace reliability {

namespace {

// Generous: the child runs under sanitizers too, on a busy machine.
constexpr int kPatienceMs = 120000;

} // namespace

ChildProcess::ChildProcess(const QString &program, const QStringList &args)
{
    // The child starts here, and the constructor does not wait for it to run.
    m_process.start(program, args);
}

ChildProcess::~ChildProcess()
{
    // A child still running is killed and reaped, so none outlives the object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kPatienceMs);
    }
}

void ChildProcess::drain()
{
    // readAll empties QProcess's buffers, so each byte is appended once and the output accumulates
    // in order.
    m_out += m_process.readAllStandardOutput();
    m_err += m_process.readAllStandardError();
}

bool ChildProcess::waitReady()
{
    for (;;) {
        drain();
        // Counts only when "ready" is the very first line the child printed.
        if (m_out.startsWith("ready\n"))
            return true;
        // Once the child has ended, or nothing came within the patience, a last drain takes in
        // what remained before answering.
        if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(kPatienceMs)) {
            drain();
            return m_out.startsWith("ready\n");
        }
    }
}

void ChildProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(kPatienceMs);
    drain();
}

bool ChildProcess::finish()
{
    // QProcess says false for a child that ended before the wait.
    const bool ended
        = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(kPatienceMs);
    drain();
    return ended;
}

bool ChildProcess::exitedCleanly() const
{
    return m_process.state() == QProcess::NotRunning
        && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArrayList ChildProcess::lines() const
{
    QByteArrayList result = m_out.split('\n');
    result.removeLast(); // empty, or a line the kill cut off
    // For output "ready\n3\n4" the split gives ready, 3 and 4; the cut-off 4 was dropped above and
    // ready here, leaving only 3.
    if (!result.isEmpty() && result.first() == "ready")
        result.removeFirst();
    return result;
}

int ChildProcess::writesReported() const
{
    int count = 0;
    for (const QByteArray &line : lines()) {
        bool numeric = false;
        // toInt sets numeric only when the whole line is an integer, so "12" counts and "done"
        // does not.
        line.toInt(&numeric);
        if (numeric)
            ++count;
    }
    return count;
}

} // namespace reliability
