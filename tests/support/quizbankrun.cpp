// SPDX-License-Identifier: GPL-3.0-or-later
#include "quizbankrun.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testsupport {

namespace {

// Shared by both overloads: it starts the built quizbank on the caller's process object and
// gathers the outcome. Input, when given, is written to a pipe. A time-out or a crash returns the
// default result: code -1 and empty output.
QuizbankRun run(QProcess &process, const QStringList &args, const QString &workDir,
                const QByteArray *input)
{
    process.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_CONFIG_HOME points into workDir, so settings are looked for only under workDir/config.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(workDir).filePath(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUIZBANK_PATH), args);
    if (input) {
        process.write(*input);
        // Closing the write channel gives quizbank the end of its input; without it, a program
        // reading to the end would wait until the time limit.
        process.closeWriteChannel();
    }
    QuizbankRun result;
    // A limit, so that a hung quizbank fails its test instead of stalling the whole run.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.code = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

QuizbankRun runQuizbank(const QStringList &args, const QString &workDir)
{
    QProcess process;
    return run(process, args, workDir, nullptr);
}

QuizbankRun runQuizbank(const QStringList &args, const QString &workDir, const QByteArray &input,
                        bool throughPipe)
{
    QProcess process;
    if (throughPipe)
        return run(process, args, workDir, &input);
    // For the file case, the input is first written to workDir/standard-input. A failed or short
    // write returns the default result without starting the program.
    const QString file = QDir(workDir).filePath(QStringLiteral("standard-input"));
    QFile stdinFile(file);
    if (!stdinFile.open(QIODevice::WriteOnly) || stdinFile.write(input) != input.size())
        return QuizbankRun();
    stdinFile.close();
    process.setStandardInputFile(file);
    QuizbankRun result = run(process, args, workDir, nullptr);
    // Removed after the run, so repeated calls in one folder each write a fresh file.
    QFile::remove(file);
    return result;
}

} // namespace testsupport
