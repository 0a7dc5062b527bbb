// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commandtable.h"
#include "store/settings.h"

// quizbank init, demo and check: make an empty database, make one with a demo bank, check one.
namespace setupcommands {

int init(const store::ConnectionSettings &settings);
// init --learner-role NAME: the table when it is not there, and a learner's role on it.
int initLearnerRole(const store::ConnectionSettings &settings, const QString &role);
int demo(const store::ConnectionSettings &settings);
int check(const store::ConnectionSettings &settings);

// The commands' entries in the table: init [FILE] | init --learner-role NAME, demo, check.
int runInit(const commandtable::Call &call);
int runDemo(const commandtable::Call &call);
int runCheck(const commandtable::Call &call);

} // namespace setupcommands
