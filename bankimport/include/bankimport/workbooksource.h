// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/questioncolumns.h"
#include "bankimport/readerprocess.h"
#include "bankimport/rowsource.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Rows of the sheets of a workbook (.xlsx, .ods, .xls), read by the reader process
// (quizbank-workbook-reader) under limits on time and memory; cells as the user sees them.
//
// Every sheet with the header row (the column names CSV files use, in one of the first five rows,
// so that a title above it does no harm) is read, in the workbook's order; the others are skipped
// and named in notes(). A sheet without a bank column takes its own name as the bank, unless the
// options give one. Errors name the sheet and the cell; a text with a NUL is one, as the export
// could not write it out again.
class WorkbookSource : public RowSource
{
public:
    struct Options
    {
        std::optional<QString> sheet; // only this sheet
        std::optional<QString> bank; // the bank of every row of a sheet without a bank column
        bool renumber = false; // the number column need not be unique or in range
    };

    // How many rows from the top the header may be found in.
    static constexpr int kHeaderRows = 5;

    // Limits for a file of this size. A workbook is compressed: its parts inflate to some tens
    // of times its size, and the libraries hold a whole part in memory; a zip bomb, whose part
    // claims gigabytes, is refused by the memory limit as soon as the library asks for them.
    static ReaderProcess::Limits limitsFor(qint64 fileSize);

    // The reader program: beside quizbank, or in the private library folder. Empty when in
    // neither.
    static QString readerPath();

    WorkbookSource(const QString &path, const Options &options, const QString &program,
                   const ReaderProcess::Limits &limits);
    WorkbookSource(const QString &path, const Options &options);

    store::Status read(const Sink &sink) override;
    store::Error rowError(const store::QuestionRow &row, const QString &what) const override;
    QStringList notes() const override;

    // "A", "Z", "AA": a column's letters; 0-based.
    static QString columnLetters(quint32 column);

private:
    using Column = questioncolumns::Column;
    struct Cell
    {
        quint32 column;
        QString text;
    };
    struct Row
    {
        quint32 index = 0;
        QList<Cell> cells;
    };

    bool startSheet(const QString &name);
    bool takeCell(quint32 row, quint32 column, const QString &text);
    bool endSheet();
    bool findHeader();
    bool takeRow(const Row &row);
    bool fail(const store::Error &error);
    store::Error sheetError(const QString &what) const;
    store::Error cellError(quint32 row, quint32 column, const QString &what) const;
    store::Error faultError(int fault, const QString &detail) const;
    QString shownName() const;

    QString m_path;
    Options m_options;
    QString m_program;
    ReaderProcess::Limits m_limits;
    const Sink *m_sink = nullptr;

    // The sheet being read.
    bool m_inSheet = false;
    QString m_sheet;
    bool m_wanted = false; // not left out by --sheet
    bool m_headerDecided = false;
    bool m_hasHeader = false;
    quint32 m_headerRow = 0;
    QMap<quint32, Column> m_columns; // the header's columns, by position
    QString m_bank; // for a sheet without a bank column
    QList<Row> m_top; // the first rows, until the header is found
    Row m_row; // the row being read, below the header
    bool m_rowOpen = false;
    quint32 m_currentRow = 0; // the row last handed over, for rowError

    QStringList m_sheetNames;
    QStringList m_skipped;
    int m_readSheets = 0;
    bool m_sheetFound = false;
    QSet<qint64> m_numbers;
    std::optional<store::Error> m_failure;
};
