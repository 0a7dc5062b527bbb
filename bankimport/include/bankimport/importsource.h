// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/filekind.h"
#include "bankimport/rowsource.h"

#include "store/status.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// What an import is asked to do besides reading a file: the choices of `quizbank import`.
struct ImportOptions
{
    std::optional<QString> bank; // the bank of every row of a sheet without a bank column
    std::optional<QString> sheet; // only this sheet of a workbook
    QByteArray encoding; // of a text file, as iconv names it; empty: detect
    bool renumber = false; // new numbers even into an empty database
};

// The reader for `input`, chosen by what the file is. The source keeps `input` open: for a
// pipe, its copy lives as long as the InputFile. An option that does not fit the kind of file,
// or a file that is none of the kinds, is an error with a message naming the file.
store::Result<std::unique_ptr<RowSource>> rowSourceFor(const InputFile &input,
                                                       const ImportOptions &options = {});
