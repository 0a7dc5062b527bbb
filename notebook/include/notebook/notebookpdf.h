// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "notebook/figures.h"

#include "store/status.h"

#include <QDate>
#include <QString>

#include <functional>
#include <optional>

// The wrong-question notebook (错题本): the marked questions as a printable A4 PDF, most often
// wrong first, headed by a page of figures. Texts are set by Pango and written by Cairo, so every
// character is real text in the file (searchable, copyable, its font embedded as a subset) and
// nothing in a text is taken for markup.
namespace notebook {

struct NotebookRequest
{
    QString path; // the PDF to write
    std::optional<QString> bank; // the bank asked for; every bank when none
    qint64 minCount = 1; // from 2 up: only questions whose count is a number at least this large
    QDate date; // printed on the first page
    // Replace a file that is there (the user said so in a file dialog); otherwise an existing
    // file is refused, even one that appears while the notebook is being written.
    bool replace = false;
};

struct NotebookWritten
{
    qsizetype questions = 0; // questions printed
    int pages = 0;
};

// Called now and then with the share of the work done (0 to 1000); returns false to stop, which
// leaves nothing behind and fails (the caller knows why).
using NotebookProgress = std::function<bool(int)>;

// Writes the notebook of `figures` to request.path: into a temporary file beside it, renamed
// onto the name only when whole, so that no half-written PDF is ever left there. Failed with a
// message naming the file when its folder is missing or cannot be written, when the file is
// there and may not be replaced, or when writing fails (a full disk); nothing is left behind.
// With no question to print, the notebook is its first page, which says so.
store::Result<NotebookWritten> writeNotebook(const NotebookRequest &request, const Figures &figures,
                                             const NotebookProgress &progress = {});

} // namespace notebook
