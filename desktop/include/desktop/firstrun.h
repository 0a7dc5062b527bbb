// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace store {
struct Error;
}

namespace desktop {

class Messages;

// The first start of a window program from the desktop menu, where there is no database yet.
//
// A learner who installs the package and starts a window from the menu has neither a data folder
// nor a database, and should not need a terminal to make one. In that situation (the working
// directory holds neither quizbank.ini nor db.DLL, no settings file is found, and there is no
// db.DLL in the user's data folder) the window first offers one dialog: a new empty database,
// the demo banks, an import of an old Access file, a CSV/TSV sheet or a workbook (the import of
// `quizbank import`), or quitting.
//
// The database is built under a temporary name in the data folder and moved to db.DLL only when
// it is complete, so a failure, a cancelled import or a killed program leaves no db.DLL behind:
// the next start offers the choice again, and removes what a killed first run left. A lock file
// in the data folder keeps a second copy of either program from building at the same time.
// Where settings name a database, none of this applies: a database the settings name and that
// cannot be opened is an error the program shows before it ends.

enum class FirstRunResult {
    NotNeeded, // not a first run: open the database as always
    Ready, // db.DLL was made (or another copy made it meanwhile): open it and go on
    Quit, // the user chose 退出: end without a window, with success
    Failed, // told through the messages; end without a window
};

// Whether this start is a first run as described above. Call after enterUserDataFolder().
bool isFirstRun();

// Offers the dialog when isFirstRun(); on Ready the working directory is the data folder, which
// holds the new db.DLL. Failures that end the program (the data folder cannot be made or written,
// another copy holds the lock) are told through `messages`; a failed choice is told too, and the
// dialog is offered again. `messages` must outlive the call.
FirstRunResult offerFirstRun(Messages &messages, QWidget *parent = nullptr);

// A window program's start before it opens its database: the first-run dialog when this is a
// first run, its messages as start-up messages. The exit code when the program ends there (0
// when the user chose 退出, 1 after a failure it told); none when the program goes on.
std::optional<int> firstRunExitCode();

// The text of an error opening the database at start-up, with what the user can do about a
// missing one: for a database the settings name (`settingsFile`), or for the data folder's.
QString startupErrorText(const store::Error &error, const QString &settingsFile);

// The text of an error opening a database that settings name, with what the user can do about
// it on a second paragraph when the database is missing.
QString withSettingsHint(const QString &text, const QString &settingsFile);

} // namespace desktop
