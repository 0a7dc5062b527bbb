// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/settings.h"

// quizbank init, demo and check: make an empty database, make one with a demo bank, check one.
namespace setupcommands {

int init(const store::ConnectionSettings &settings);
// init --learner-role NAME: the table when it is not there, and a learner's role on it.
int initLearnerRole(const store::ConnectionSettings &settings, const QString &role);
int demo(const store::ConnectionSettings &settings);
int check(const store::ConnectionSettings &settings);

} // namespace setupcommands
