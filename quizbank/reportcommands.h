// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commandtable.h"
#include <QString>

#include <optional>

// quizbank stats and notebook: what the marks say, as figures and as a wrong-question notebook.
namespace reportcommands {

struct StatsRequest
{
    std::optional<QString> from; // the database; the settings' when not given
    std::optional<QString> bank; // only this bank
    bool csv = false; // --format csv
};
int stats(const StatsRequest &request);

// A field of a CSV table as spreadsheets read it back, quoted, with no formula in it.
QString csvField(const QString &text);

struct NotebookCommand
{
    QString file; // the PDF to write; never an existing file
    std::optional<QString> from;
    std::optional<QString> bank;
    qint64 minCount = 1; // --min-count N; with byClass, --least N: learners who marked it
    bool byClass = false; // --class: the questions the most learners marked
};
int notebook(const NotebookCommand &request);

// Called first in main, before Qt starts: when the arguments may ask for a notebook, a Ctrl+C
// that comes while the program is still starting is kept for `notebook` to act on as a stop,
// where by default it would end the program at once. Once the command is known to be another,
// releaseEarlyStop() puts the default back and acts on a stop that came meanwhile as the
// default would have.
void catchStopEarly(int argc, char *argv[]);
void releaseEarlyStop();

// The commands' entries in the table: stats [--from DB] [--bank NAME] [--format text|csv] and
// notebook FILE [--from DB] [--bank NAME] [--min-count N].
int runStats(const commandtable::Call &call);
int runNotebook(const commandtable::Call &call);

} // namespace reportcommands
