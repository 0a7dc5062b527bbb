// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace desktop {

// Where the window programs keep their data when started from the desktop menu.
//
// A menu entry cannot name a per-user working directory, so a menu start usually lands in the
// home folder or somewhere arbitrary. The programs still look in their working directory first,
// as they always have: a folder holding quizbank.ini or db.DLL is used as it is. Only when it
// holds neither do they move to the user's data folder, ~/.local/share/quizbank (under
// XDG_DATA_HOME when that is set), provided that folder exists; the settings lookup then finds
// its quizbank.ini, or else ~/.config/quizbank/quizbank.ini, and a relative database name such as
// the default db.DLL is read there.

// The user's data folder for the programs, whether it exists or not.
QString userDataFolder();

// Moves the process into userDataFolder() when the working directory holds neither quizbank.ini
// nor db.DLL and the data folder exists. Returns true when it moved. Call before the settings are
// read.
bool enterUserDataFolder();

// The text of a missing-database error with a second paragraph saying where a menu start looks
// and how to make a database there. The paragraph is added only when the working directory holds
// neither quizbank.ini nor db.DLL, i.e. when the data folder is what a menu start would use.
QString withDataFolderHint(const QString &text);

} // namespace desktop
