// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/questioncolumns.h"
#include "bankimport/rowsource.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

struct csv_parser;

// Rows of a CSV or TSV file as spreadsheet programs save them: RFC 4180 quoting (fields in
// double quotes may hold the delimiter, line breaks and doubled quotes), a header row naming the
// columns in Chinese or English, UTF-8 with or without a byte-order mark, UTF-16 with one, or
// GB18030. Parsed by libcsv; errors name the line.
//
// An unquoted empty field is a missing value, a quoted one ("") is empty text, so a file written
// by CsvWriter reads back exactly.
class CsvSource : public RowSource
{
public:
    struct Options
    {
        // The encoding as iconv names it (TextDecoder::encodingForName); empty: a byte-order mark
        // decides, else UTF-8 if the whole file is valid UTF-8, else GB18030. A byte-order mark
        // always wins; "UTF-16" without one is told little- or big-endian by its zero bytes.
        QByteArray encoding;
        // The bank for every row of a file without a bank column.
        std::optional<QString> bank;
        // The rows get new numbers: the number column need not be unique or in range.
        bool renumber = false;
    };

    // The longest text a field may hold, in bytes of UTF-8: what CsvWriter may write.
    static constexpr qint64 kLongestText = qint64(16) << 20;

    CsvSource(const QString &path, const Options &options);
    ~CsvSource() override;

    store::Status read(const Sink &sink) override;
    store::Error rowError(const store::QuestionRow &row, const QString &what) const override;

    // The text the header may name a column with: Chinese, or English in any case.
    static QString columnNames();

private:
    using Column = questioncolumns::Column;

    static void onField(void *data, size_t size, void *self);
    static void onRecord(int terminator, void *self);
    void endRecord();
    store::Status takeHeader(const std::vector<store::Text> &fields);
    store::Status takeRow(const std::vector<store::Text> &fields);
    store::Status feed(const char *data, qsizetype size);
    store::Status feedLines(const char *data, qsizetype size);
    store::Error lineError(qint64 line, const QString &what) const;
    store::Error fileError(const QString &what) const;
    store::Error undecodable(qint64 line) const;
    store::Result<QByteArray> chooseEncoding();

    QString m_path;
    Options m_options;
    const Sink *m_sink = nullptr;
    csv_parser *m_parser = nullptr;

    QByteArray m_encoding;
    qint64 m_notUtf8Line = 0; // where a guessed file stopped being UTF-8
    bool m_delimiterChosen = false;
    QByteArray m_headLine; // text before the delimiter is known
    bool m_atLineStart = true;
    qint64 m_line = 1; // the line the next byte fed belongs to
    qint64 m_recordLine = 1; // the line the current record started on
    std::vector<store::Text> m_fields;
    qsizetype m_fieldCount = 0;
    bool m_headerDone = false;
    QList<Column> m_columns;
    QSet<qint64> m_numbers;
    std::optional<store::Error> m_failure; // set by a callback; stops the reading
};
