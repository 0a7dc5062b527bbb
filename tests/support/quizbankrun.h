// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// How a run of the built quizbank ended.
struct QuizbankRun
{
    int code = -1; // -1: crashed or did not finish
    QString out;
    QString err;
};

// Runs quizbank with `args` in `workDir`, with a configuration folder of its own there so that no
// settings file of the machine is read.
QuizbankRun runQuizbank(const QStringList &args, const QString &workDir);
// The same, with `input` on its standard input: through a pipe, or as a regular file.
QuizbankRun runQuizbank(const QStringList &args, const QString &workDir, const QByteArray &input,
                        bool throughPipe);

} // namespace testsupport
