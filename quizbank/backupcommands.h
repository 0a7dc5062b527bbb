// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commandtable.h"
#include "store/settings.h"

#include <QString>

#include <optional>

// quizbank backup and restore: a consistent copy of a database now, and its content put back.
namespace backupcommands {

// Copies the database (a SQLite file, or a server's table into a SQLite file) into `to`, or
// into the backup folder of the settings when not given, where the oldest backups then go as
// the settings say.
int backup(const std::optional<QString> &database, const std::optional<QString> &to);

// Checks `file` (a database of ours, whole, with table 题 as it should be), backs up what the
// database holds now, and replaces its rows by the file's in one transaction.
int restore(const QString &file, const std::optional<QString> &into);

// Before an import or a bank operation: a backup of a SQLite database when the newest is older
// than an hour and the settings want automatic backups. A backup that cannot be made is said in
// one line and stops nothing.
void backupBeforeChange(const store::ConnectionSettings &database);

// The commands' entries in the table: backup [DB] [--to FILE], restore BACKUP [--into DB].
int runBackup(const commandtable::Call &call);
int runRestore(const commandtable::Call &call);

} // namespace backupcommands
