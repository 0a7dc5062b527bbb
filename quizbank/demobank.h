// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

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
