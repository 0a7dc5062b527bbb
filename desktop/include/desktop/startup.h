// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/messages.h"

#include <QString>

namespace desktop {

// Shows an error that keeps a program from starting (the database cannot be opened) in a message
// box captioned with the application's title, before the program ends without its window.
//
// For tests that start the real program as a child process, where a modal box would wait for a
// click forever: when the environment variable QUIZ_STARTUP_ERRORS_TO_STDERR is set to 1, the
// text goes to standard error instead. The variable is read only here, only at start-up.
void reportStartupError(const QString &text);

// True when QUIZ_STARTUP_ERRORS_TO_STDERR=1 is set.
bool startupErrorsToStderr();

// The messages of start-up, before the window exists (the first run): texts go through
// reportStartupError(), questions and file dialogs are real boxes.
class StartupMessages : public BoxMessages
{
public:
    void inform(const QString &text) override { reportStartupError(text); }
};

} // namespace desktop
