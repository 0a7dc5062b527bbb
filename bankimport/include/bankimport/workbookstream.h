// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "readerstream/parser.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

// Reads the workbook reader's stream (workbook/bookstream.h) as it arrives, trusting nothing in it:
// every size is checked against the limits before anything is kept, cells must come in order
// within the sheet, the closing count must match, and nothing may follow the end. The framing (the
// magic, the end and the fault record) is readerstream's; the kind, the sheets and the cells are
// read here.
class WorkbookStreamParser : public readerstream::Parser
{
public:
    // byteBudget: most bytes of text the whole stream may carry (a bound from the file's size, so
    // that a looping reader cannot fill the database).
    explicit WorkbookStreamParser(qint64 byteBudget);

    struct Handler
    {
        std::function<bool(const QString &name)> sheet;
        std::function<bool(quint32 row, quint32 column, const QString &text)> cell;
    };

    // Consumes `data`, calling the handlers for every complete record. Returns the state
    // afterwards; once it is no longer Reading, further data is refused. Stopped: a handler
    // returned false.
    State feed(QByteArrayView data, const Handler &handler);

    int kind() const { return m_kind; } // workbook::Kind, 0 before it came
    qint64 bytes() const { return m_bytes; }

private:
    Step record(char tag, Record &in) override;
    std::uint64_t counted() const override { return m_sheets; }
    Step sheet(Record &in);
    Step cell(Record &in);

    const Handler *m_handler = nullptr;
    int m_kind = 0;
    qint64 m_byteBudget;
    qint64 m_bytes = 0;
    qint64 m_cells = 0;
    quint32 m_sheets = 0;
    qint64 m_lastRow = -1;
    qint64 m_lastColumn = -1;
};
