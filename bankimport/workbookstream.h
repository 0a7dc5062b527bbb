// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Reads the workbook reader's stream (workbook/bookstream.h) as it arrives, trusting nothing in it:
// every size is checked against the limits before anything is kept, cells must come in order
// within the sheet, the closing count must match, and nothing may follow the end.
class WorkbookStreamParser
{
public:
    enum class State {
        Reading, // more is expected
        Finished, // the end record came and matched
        Fault, // the reader reported a fault: fault() and faultDetail() say which
        Malformed, // the stream broke the format: problem() says how
        Stopped, // a handler returned false
    };

    // byteBudget: most bytes of text the whole stream may carry (a bound from the file's size, so
    // that a looping reader cannot fill the database).
    explicit WorkbookStreamParser(qint64 byteBudget);

    struct Handler
    {
        std::function<bool(const QString &name)> sheet;
        std::function<bool(quint32 row, quint32 column, const QString &text)> cell;
    };

    // Consumes `data`, calling the handlers for every complete record. Returns the state
    // afterwards; once it is no longer Reading, further data is refused.
    State feed(QByteArrayView data, const Handler &handler);

    State state() const { return m_state; }
    int kind() const { return m_kind; } // workbook::Kind, 0 before it came
    int fault() const { return m_fault; }
    QString faultDetail() const { return m_faultDetail; }
    QString problem() const { return m_problem; }
    qint64 bytes() const { return m_bytes; }

private:
    State parse(const Handler &handler);
    State malformed(const QString &problem);

    QByteArray m_pending;
    qsizetype m_pos = 0;
    bool m_magicSeen = false;
    State m_state = State::Reading;
    int m_kind = 0;
    int m_fault = 0;
    QString m_faultDetail;
    QString m_problem;
    qint64 m_byteBudget;
    qint64 m_bytes = 0;
    qint64 m_cells = 0;
    quint32 m_sheets = 0;
    qint64 m_lastRow = -1;
    qint64 m_lastColumn = -1;
};
