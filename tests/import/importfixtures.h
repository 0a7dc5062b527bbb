#pragma once

#include "store/questionrow.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the import tests share: the old Access test files and their rows, and quizbank run as the
// real program.
namespace importtest {

// A file of the shared test folder (its README lists every row).
QString fixture(const QString &name);
QByteArray fixtureBytes(const QString &name);

// The eight rows of questions-jet4.mdb and questions-jet4-password.mdb, as the README lists them.
QList<store::QuestionRow> legacyRows();

struct Run
{
    int code = -1; // -1: crashed or did not finish
    QString out;
    QString err;
};

// Runs quizbank with `args` in `workDir`, with a configuration folder of its own there so that no
// settings file of the machine is read.
Run quizbank(const QStringList &args, const QString &workDir);
// The same, with `input` on its standard input: through a pipe, or as a regular file.
Run quizbank(const QStringList &args, const QString &workDir, const QByteArray &input,
             bool throughPipe);

// Writes `bytes` to `path`; false on error.
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace importtest
