// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

struct NotebookCommand
{
    QString file; // the PDF to write; never an existing file
    std::optional<QString> from;
    std::optional<QString> bank;
    qint64 minCount = 1;
};
int notebook(const NotebookCommand &request);

} // namespace reportcommands
