// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// quizbank stats --learners and stats --class: the teacher's figures of a class, read off each
// learner's own records, as a table on the terminal or as CSV.
namespace classstats {

struct Request
{
    std::optional<QString> from; // the database; the settings' when not given
    std::optional<QString> bank; // --class: only this bank
    bool csv = false; // --format csv
};

// Per learner: questions seen, questions marked, the last day of practice, the days practised in
// the last 30.
int learners(const Request &request);
// Per question a learner saw or marked: how many learners saw it, how many marked it, the rate.
int questions(const Request &request);

// How a file's one learner, who has no name, is shown.
QString learnerShown(const QString &learner);

} // namespace classstats
