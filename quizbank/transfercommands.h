// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "commandtable.h"

#include "bankimport/csvwriter.h"

#include <QByteArray>
#include <QString>

#include <optional>

// quizbank import and export: carry questions in from old Access files, spreadsheets and other
// question databases, and out to spreadsheets.
namespace transfercommands {

struct ImportRequest
{
    QString file;
    std::optional<QString> into; // the database; the settings' when not given
    std::optional<QString> bank; // --bank
    std::optional<QString> sheet; // --sheet: only this sheet of a workbook
    QByteArray encoding; // --encoding, as iconv names it; empty: detect
    bool renumber = false; // --renumber: new numbers even into an empty database
};
int importFile(const ImportRequest &request);

struct ExportRequest
{
    QString file;
    std::optional<QString> from; // the database; the settings' when not given
    std::optional<QString> bank; // only this bank's rows
    enum class Format { Csv, Tsv, Xlsx };
    Format format = Format::Csv;
    bool records = false; // --records: the record of drills instead of the questions
};
int exportFile(const ExportRequest &request);

// The commands' entries in the table: import FILE [--into DB] [--bank NAME] [--sheet NAME]
// [--encoding ENC] [--renumber] and export FILE [--from DB] [--bank NAME] [--format F].
int runImport(const commandtable::Call &call);
int runExport(const commandtable::Call &call);

} // namespace transfercommands
