// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <functional>

// Reads the old-file reader's stream (legacy/readerstream.h) as it arrives, trusting nothing in
// it: every size is checked against the limits before anything is kept, numbers must be unique,
// the closing count must match, and nothing may follow the end.
class LegacyStreamParser
{
public:
    enum class State {
        Reading, // more is expected
        Finished, // the end record came and matched
        Fault, // the reader reported a fault: fault() and faultDetail() say which
        Malformed, // the stream broke the format: problem() says how
        Stopped, // the row handler returned an error
    };

    // byteBudget: most bytes of text the whole stream may carry (a bound from the file's size, so
    // that a looping reader cannot fill the database); rowBudget: most rows.
    LegacyStreamParser(qint64 byteBudget, qint64 rowBudget);

    using RowHandler = std::function<store::Status(const store::QuestionRow &)>;

    // Consumes `data`; calls `onRow` for every complete row. Returns the state afterwards; once it
    // is no longer Reading, further data is refused.
    State feed(QByteArrayView data, const RowHandler &onRow);

    State state() const { return m_state; }
    int fault() const { return m_fault; }
    QString faultDetail() const { return m_faultDetail; }
    QString problem() const { return m_problem; }
    // The error from the row handler, when Stopped.
    const store::Status &stopped() const { return m_stopped; }
    qint64 rows() const { return m_rows; }
    // The row count the reader announced, for progress; 0 before it came.
    qint64 announcedRows() const { return m_announced; }

private:
    State parse(const RowHandler &onRow);
    State malformed(const QString &problem);

    QByteArray m_pending;
    qsizetype m_pos = 0;
    bool m_magicSeen = false;
    State m_state = State::Reading;
    int m_fault = 0;
    QString m_faultDetail;
    QString m_problem;
    store::Status m_stopped;
    qint64 m_byteBudget;
    qint64 m_rowBudget;
    qint64 m_bytes = 0;
    qint64 m_rows = 0;
    qint64 m_announced = 0;
    QSet<qint64> m_numbers;
};
