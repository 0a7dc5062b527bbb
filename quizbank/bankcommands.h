// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/settings.h"

#include <QString>

// quizbank bank rename and bank delete: what the editor does one question at a time, for a whole
// bank.
namespace bankcommands {

int renameBank(const store::ConnectionSettings &settings, const QString &from, const QString &to);
// Asks on a terminal before it deletes; without one only `yes` lets it delete.
int deleteBank(const store::ConnectionSettings &settings, const QString &name, bool yes);

} // namespace bankcommands
