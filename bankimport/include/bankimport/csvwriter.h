// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/exporter.h"

#include "store/questionrow.h"
#include "store/status.h"

#include <QByteArray>
#include <QList>
#include <QSaveFile>
#include <QString>

#include <memory>

// Writes question rows as a spreadsheet file that CsvSource reads back exactly: UTF-8 with a
// byte-order mark (without it, spreadsheet programs on Chinese systems take the file for GB18030),
// a header row with the six column names, CR LF between records, every present text in double
// quotes and every missing value as an empty, unquoted field.
//
// Rows are written out as they come, a megabyte at a time, into a temporary file beside `path`
// that becomes `path` at finish(): the whole file or, on error, nothing. A text the file cannot
// carry back is refused, naming the question's number: one with a NUL character (import takes a
// file with zero bytes for binary) or longer than CsvSource reads.
class CsvWriter final : public ExportWriter
{
public:
    enum class Format { Csv, Tsv };

    CsvWriter(const QString &path, Format format);
    ~CsvWriter() override;

    store::Status add(const store::RowBytes &row) override;
    store::Status finish() override;

    // The whole of `rows` at once.
    static store::Status write(const QString &path, const QList<store::QuestionRow> &rows,
                               Format format);

private:
    store::Status start();
    store::Status failed(const QString &detail) const;
    store::Status refused(qint64 number, const QString &why) const;
    store::Status flush();

    QString m_path;
    char m_delimiter;
    std::unique_ptr<QSaveFile> m_file; // made by the first row, or by finish() when none came
    QByteArray m_out;
    QByteArray m_scratch;
};
