// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/questionstore.h"
#include "store/status.h"

#include <QString>

#include <optional>

// The receiving end of an export (CsvWriter, WorkbookWriter): the rows come one at a time, as
// the store reads them, and the file is put in place only once it is whole.
class ExportWriter
{
public:
    virtual ~ExportWriter();
    // Takes one row; its texts are valid only during the call. An error (a text the file cannot
    // carry, a write that failed) ends the export, and nothing of it is put in place.
    virtual store::Status add(const store::RowBytes &row) = 0;
    // Puts the whole file in place. When it fails, or when the writer is destroyed without it,
    // nothing is left behind.
    virtual store::Status finish() = 0;
};

// What both writers say when the file cannot be written (the reason beneath), and when a question
// is one the file could not carry back: nothing is exported, and `path` is not written.
store::Status exportFailed(const QString &path, const QString &detail);
store::Status exportRefused(const QString &path, qint64 number, const QString &why);

// Writes every row of `db` through `writer`, ascending by number, read in one pass over one
// snapshot of the table (QuestionStore::readAllRows()): the table is never held in memory, and
// what others write meanwhile is not in the file. With `bank`, only that bank's rows (matched as
// QuestionStore::ListQuestionNumbers() matches it: an empty name also takes the rows without
// one). Returns how many rows the file holds. Failed, with no file written, when `bank` has no
// rows.
store::Result<qint64> exportRows(store::QuestionStore &db, const std::optional<QString> &bank,
                                 ExportWriter &writer);
