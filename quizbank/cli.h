// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QTextStream>

// What every quizbank command shares: its output streams and exit codes.
namespace cli {

enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

QTextStream &out();
QTextStream &err();

// Prints the error (and its detail on a second line) and returns Failure.
int fail(const store::Error &error);
// Prints a usage error and returns Usage.
int usage(const QString &message);

} // namespace cli
