// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// The teacher's figures of a class, read off the learners' own records (QuestionStore::
// learnerFigures() and questionFigures()). A learner saw a question when a showing of it in
// 练习记录 is theirs; a learner marked it wrong when their own count is present and not "0": on a
// server their row of 学员题记录, on a file 题's own count, whose one learner has the empty name.
// Nothing derived is stored: each read counts afresh.
namespace store {

struct LearnerFigures
{
    QString learner; // the role's name on a server; empty for a file's one learner
    qint64 seen = 0; // distinct questions shown to the learner, deleted ones too
    qint64 marked = 0; // questions the learner's own count marks
    std::optional<QDate> lastPractice; // the local day of the newest showing
    qint64 daysPractised = 0; // distinct local days with a showing, from `since` on
};

struct QuestionFigures
{
    qint64 number = 0;
    QString bank; // a missing name is the empty one
    QString question; // whole: the programs cut it as they show it
    qint64 saw = 0; // learners with a showing of it
    qint64 marked = 0; // learners whose own count marks it
};

// How many learners' own counts mark one question (QuestionStore::countClassMarks()).
struct ClassMarks
{
    qint64 number = 0;
    qint64 learners = 0;
};

} // namespace store
