// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QList>
#include <QString>

namespace store {
class QuestionStore;
}

// A sample bank to show the programs with: real questions, some on several lines, a few notes
// and marks.
struct DemoQuestion
{
    const char *bank;
    const char *question;
    const char *answer;
    const char *note; // null: no note
    const char *count;
};

const QList<DemoQuestion> &demoQuestions();

// Adds every demo question, with its note and count, to `db` in one transaction: all or none.
store::Status fillDemoBanks(store::QuestionStore &db);
