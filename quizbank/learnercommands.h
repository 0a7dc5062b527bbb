// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commandtable.h"

#include <QString>
#include <QStringList>

#include <optional>

// quizbank learner add, list, remove and passwd: the learners' accounts on a server.
namespace learnercommands {

struct LearnerOptions
{
    std::optional<QString> group; // --learner-role: the group a new learner joins
    std::optional<QString> passwordFile; // --password-file: its first line; - for stdin
    std::optional<QString> format; // --format: text or csv, for list
    bool yes = false; // --yes: remove without asking
};

// `args`: the action, the learner's name where it takes one, and the database, which may be
// left out.
int learner(QStringList args, const LearnerOptions &options);
// The entry of the command table.
int run(const commandtable::Call &call);

} // namespace learnercommands
