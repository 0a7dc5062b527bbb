// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/exporter.h"

#include "store/questionrow.h"
#include "store/status.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct lxw_workbook;
struct lxw_format;

// Writes question rows as an Excel workbook (.xlsx, through libxlsxwriter) that WorkbookSource
// reads back exactly: one sheet per bank in the order the banks first come, each with the six
// column names in a bold, frozen header row and the bank in its own column (a sheet's name is
// only the bank's name made fit for one). Texts are text cells, never formulas, whatever they
// start with; an empty text is the formula ="" so that it stays apart from a missing value;
// numbers, and counts written as plain integers, are numbers.
//
// The rows are written as they come, in libxlsxwriter's constant-memory mode: each sheet's rows go
// to a temporary file of its own as inline strings, and only the row being written is held, so
// the memory stays the same however many rows there are (a sheet costs a few kilobytes and an
// open file). The workbook is made beside `path` under a temporary name and linked into place at
// finish(): the whole file or, on error, nothing; a file that appeared meanwhile is not
// overwritten. A text the file cannot carry is refused, naming the question's number: one with a
// NUL character or longer than a cell holds.
class WorkbookWriter final : public ExportWriter
{
public:
    // Excel's limits: characters in a cell, rows in a sheet (one of them the header).
    static constexpr qsizetype kLongestText = 32767;
    static constexpr qsizetype kRowsPerSheet = 1048575;

    // rowsPerSheet: where a bank continues on another sheet (a test's small number). A bank's
    // further sheet comes after the sheets begun before it.
    explicit WorkbookWriter(const QString &path, qsizetype rowsPerSheet = kRowsPerSheet);
    ~WorkbookWriter() override;

    store::Status add(const store::RowBytes &row) override;
    store::Status finish() override;

    // The whole of `rows` at once.
    static store::Status write(const QString &path, const QList<store::QuestionRow> &rows,
                               qsizetype rowsPerSheet = kRowsPerSheet);

    // The name of a bank's sheet: at most 31 characters, none of []:*?/\, not starting or ending
    // with an apostrophe, unique in `taken` without regard to case (and added to it).
    static QString sheetName(const QString &bank, QStringList &taken);

private:
    struct Sheet;

    store::Status start();
    store::Status addRow(const store::QuestionRow &row);
    store::Result<Sheet *> sheetFor(const QString &bank);
    store::Status failed(const QString &detail) const;
    store::Status refused(qint64 number, const QString &why) const;
    store::Status check(int error, qint64 number) const;

    QString m_path;
    qsizetype m_rowsPerSheet;
    QString m_temporary; // the workbook being written, beside m_path
    lxw_workbook *m_book = nullptr;
    bool m_closed = false;
    lxw_format *m_bold = nullptr;
    lxw_format *m_wrap = nullptr;
    lxw_format *m_top = nullptr;
    std::vector<std::unique_ptr<Sheet>> m_sheets; // in the workbook's order
    QHash<QString, Sheet *> m_filling; // each bank's last sheet
    QStringList m_taken;
};
