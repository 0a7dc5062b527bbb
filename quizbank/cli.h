// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QTextStream>

// What every quizbank command shares: its output streams and exit codes.
namespace cli {

enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

QTextStream &out();
QTextStream &err();

// A stored text as it may be printed: a control character (which a terminal could take as an
// order to clear the screen, retitle the window or write the clipboard) is shown as its picture
// from the Control Pictures block, ␛ for ESC, ␊ for a line feed; one from the C1 range as �.
QString printable(const QString &text);

// Prints the error (and its detail on a second line) and returns Failure.
int fail(const store::Error &error);
// Prints a usage error and returns Usage.
int usage(const QString &message);

} // namespace cli
