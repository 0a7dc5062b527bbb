// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/questionstore.h"
#include "store/status.h"

#include <QList>
#include <QString>

#include <optional>

// The learner's progress read off the marks: per bank how many questions it holds, how many are
// marked and how often, and which questions went wrong most often. Both `quizbank stats` and the
// wrong-question notebook show these figures.
namespace notebook {

// A marked question: a row of the marked scope (count present and not "0").
struct WrongQuestion
{
    store::QuestionRow row;
    // The count as a number, when it is one; a count such as "x" marks the question all the
    // same, but counts for nothing and sorts after every number. In the figures of a class
    // (gatherClass()), the learners who marked it.
    std::optional<qint64> times;
    qsizetype bank = 0; // its place in Figures::banks
};

struct BankFigures
{
    QString bank; // a missing name is the empty one
    qint64 questions = 0;
    qint64 marked = 0; // questions of the marked scope
    qint64 marks = 0; // the sum of their counts above zero
    QList<WrongQuestion> mostOften; // the first ten in the order of Figures::wrong
};

struct Figures
{
    // Read by gatherClass(): `marked` and `wrong` are the questions some learner marked, `marks`
    // and `times` count learners.
    bool byClass = false;
    // Every bank read, in the collation order of Chinese (pinyin), the unnamed bank first.
    QList<BankFigures> banks;
    // Every marked question of those banks, most often wrong first; equal counts by bank in the
    // order above, then by number.
    QList<WrongQuestion> wrong;
};

// How many of the most often wrong questions a bank's figures name.
inline constexpr qsizetype mostOftenShown = 10;

// Reads the figures of every bank, or of `bank` alone (matched exactly, as the practice program
// loads it), in two reads of the store. A bank that has no questions is not there.
store::Result<Figures> gather(store::QuestionStore &db, const std::optional<QString> &bank);

// The same for a class (store::QuestionStore::questionFigures()): the questions that learners'
// own counts mark, most learners first (then most learners who saw them, then by number), each
// read whole with FetchQuestion(). Refused, as those figures are, to a learner.
store::Result<Figures> gatherClass(store::QuestionStore &db, const std::optional<QString> &bank);

// Whether a wrong question reaches `minCount`: a count that is a number at least that large.
// Every marked question reaches a bar of 1 or less, numbers or not.
bool reaches(const WrongQuestion &question, qint64 minCount);

// The first `length` characters of a text (a character outside the BMP counts once and is never
// cut in half), its line breaks and tabs as spaces: one line of a table.
QString firstCharacters(const QString &text, qsizetype length);

} // namespace notebook
