// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commandtable.h"
#include "store/settings.h"

#include <QString>

// quizbank bank rename and bank delete: what the editor does one question at a time, for a whole
// bank.
namespace bankcommands {

int renameBank(const store::ConnectionSettings &settings, const QString &from, const QString &to);
// Asks on a terminal before it deletes; without one only `yes` lets it delete.
int deleteBank(const store::ConnectionSettings &settings, const QString &name, bool yes);

// The command's entry in the table: bank rename OLD NEW [DB] and bank delete NAME [DB] [--yes].
int run(const commandtable::Call &call);

} // namespace bankcommands
