// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/status.h"

#include <QList>
#include <QString>

// Writes question rows as a spreadsheet file that CsvSource reads back exactly: UTF-8 with a
// byte-order mark (without it, spreadsheet programs on Chinese systems take the file for GB18030),
// a header row with the six column names, CR LF between records, every present text in double
// quotes and every missing value as an empty, unquoted field.
class CsvWriter
{
public:
    enum class Format { Csv, Tsv };

    // Writes the whole file or, on error, leaves nothing behind. Refuses, naming the question's
    // number, a text the file cannot carry back: one with a NUL character (import takes a file
    // with zero bytes for binary) or longer than CsvSource reads.
    static store::Status write(const QString &path, const QList<store::QuestionRow> &rows,
                               Format format);
};
