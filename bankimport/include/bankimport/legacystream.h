// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "readerstream/parser.h"
#include "store/questionrow.h"
#include "store/status.h"

#include <QByteArrayView>
#include <QSet>

#include <functional>

// Reads the old-file reader's stream (legacy/readerstream.h) as it arrives, trusting nothing in
// it: every size is checked against the limits before anything is kept, numbers must be unique,
// the closing count must match, and nothing may follow the end. The framing (the magic, the end
// and the fault record) is readerstream's; the row total and the rows are read here.
class LegacyStreamParser : public readerstream::Parser
{
public:
    // byteBudget: most bytes of text the whole stream may carry (a bound from the file's size, so
    // that a looping reader cannot fill the database); rowBudget: most rows.
    LegacyStreamParser(qint64 byteBudget, qint64 rowBudget);

    using RowHandler = std::function<store::Status(const store::QuestionRow &)>;

    // Consumes `data`; calls `onRow` for every complete row. Returns the state afterwards; once it
    // is no longer Reading, further data is refused. Stopped: the row handler returned an error.
    State feed(QByteArrayView data, const RowHandler &onRow);

    // The error from the row handler, when Stopped.
    const store::Status &stopped() const { return m_stopped; }
    qint64 rows() const { return m_rows; }
    // The row count the reader announced, for progress; 0 before it came.
    qint64 announcedRows() const { return m_announced; }

private:
    Step record(char tag, Record &in) override;
    std::uint64_t counted() const override { return std::uint64_t(m_rows); }
    Step row(Record &in);

    const RowHandler *m_onRow = nullptr;
    store::Status m_stopped;
    qint64 m_byteBudget;
    qint64 m_rowBudget;
    qint64 m_bytes = 0;
    qint64 m_rows = 0;
    qint64 m_announced = 0;
    QSet<qint64> m_numbers;
};
