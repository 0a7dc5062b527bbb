// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/startup.h"

#include "desktop/messages.h"

#include <QtGlobal>

#include <cstdio>

namespace desktop {

bool startupErrorsToStderr()
{
    // True only when the variable holds 1; unset, 0 or non-numeric values read as 0 and keep the
    // message box.
    return qEnvironmentVariableIntValue("QUIZ_STARTUP_ERRORS_TO_STDERR") == 1;
}

void reportStartupError(const QString &text)
{
    if (startupErrorsToStderr()) {
        // Flushed at once, so the text is out even if the process ends right after.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    BoxMessages().inform(text);
}

} // namespace desktop
