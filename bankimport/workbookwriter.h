// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/status.h"

#include <QList>
#include <QString>

// Writes question rows as an Excel workbook (.xlsx, through libxlsxwriter) that WorkbookSource
// reads back exactly: one sheet per bank in the order the banks first come, each with the six
// column names in a bold, frozen header row and the bank in its own column (a sheet's name is
// only the bank's name made fit for one). Texts are text cells, never formulas, whatever they
// start with; an empty text is the formula ="" so that it stays apart from a missing value;
// numbers, and counts written as plain integers, are numbers.
class WorkbookWriter
{
public:
    // Excel's limits: characters in a cell, rows in a sheet (one of them the header).
    static constexpr qsizetype kLongestText = 32767;
    static constexpr qsizetype kRowsPerSheet = 1048575;

    // Writes the whole file or, on error, leaves nothing behind. Refuses, naming the question's
    // number, a text the file cannot carry: one with a NUL character or longer than a cell
    // holds. rowsPerSheet: where a bank continues on another sheet (a test's small number).
    static store::Status write(const QString &path, const QList<store::QuestionRow> &rows,
                               qsizetype rowsPerSheet = kRowsPerSheet);

    // The name of a bank's sheet: at most 31 characters, none of []:*?/\, not starting or ending
    // with an apostrophe, unique in `taken` without regard to case (and added to it).
    static QString sheetName(const QString &bank, QStringList &taken);
};
