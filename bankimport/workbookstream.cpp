// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/workbookstream.h"

#include "workbook/bookstream.h"

#include <QStringDecoder>

#include <string>

namespace {

// The reader sends UTF-8 only; anything else is a fault of the stream, not text to keep.
bool toText(std::string_view bytes, QString &text)
{
    // Stateless means a sequence cut at the end of the bytes is an error rather than being held
    // for more. Any invalid byte makes the whole record malformed.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

// Most cells of all sheets together, as the reader's book holds them.
constexpr qint64 kMaxCells = qint64(32) << 20;

} // namespace

WorkbookStreamParser::WorkbookStreamParser(qint64 byteBudget)
    : readerstream::Parser(workbook::kStreamMagic, "sheets")
    , m_byteBudget(byteBudget)
{
}

// The handler is reachable only during this call, so it may be a temporary at the caller.
WorkbookStreamParser::State WorkbookStreamParser::feed(QByteArrayView data, const Handler &handler)
{
    m_handler = &handler;
    const State state = Parser::feed(std::string_view(data.data(), size_t(data.size())));
    m_handler = nullptr;
    return state;
}

WorkbookStreamParser::Step WorkbookStreamParser::record(char tag, Record &in)
{
    using namespace workbook;
    // A kind record may come only once and before any sheet, with a value from Xlsx to Xls.
    if (tag == kTagKind) {
        std::uint8_t kind = 0;
        if (!in.u8(kind))
            return Step::Incomplete;
        if (m_kind != 0 || m_sheets != 0 || kind < int(Kind::Xlsx) || kind > int(Kind::Xls))
            return malformed("bad kind record");
        m_kind = kind;
        return Step::Taken;
    }
    if (tag == kTagSheet)
        return sheet(in);
    if (tag == kTagCell)
        return cell(in);
    return Step::Unknown;
}

WorkbookStreamParser::Step WorkbookStreamParser::sheet(Record &in)
{
    using namespace workbook;
    std::uint32_t length = 0;
    if (!in.u32(length))
        return Step::Incomplete;
    // The length is checked before its bytes are awaited, so an oversized claim fails without
    // waiting for data.
    if (m_kind == 0 || length > kMaxNameBytes)
        return malformed("bad sheet record");
    if (m_sheets + 1 > kMaxSheets)
        return malformed("too many sheets");
    std::string_view bytes;
    if (!in.bytes(length, bytes))
        return Step::Incomplete;
    QString name;
    if (!toText(bytes, name))
        return malformed("a sheet name that is not UTF-8");
    // Counted only now that the whole record is here: a name split between two pieces of the
    // pipe is read twice.
    ++m_sheets;
    // Order is tracked per sheet: the next sheet's cells start afresh at any row.
    m_lastRow = m_lastColumn = -1;
    return m_handler->sheet(name) ? Step::Taken : Step::Stopped;
}

WorkbookStreamParser::Step WorkbookStreamParser::cell(Record &in)
{
    using namespace workbook;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    std::uint32_t length = 0;
    if (!in.u32(row) || !in.u32(column) || !in.u32(length))
        return Step::Incomplete;
    if (m_sheets == 0)
        return malformed("a cell before any sheet");
    if (row >= kMaxRows || column >= kMaxColumns)
        return malformed("a cell outside the sheet");
    // Cells must go strictly up by row, then by column; a repeated row and column is rejected as
    // out of order.
    if (qint64(row) < m_lastRow || (qint64(row) == m_lastRow && qint64(column) <= m_lastColumn))
        return malformed("cells out of order");
    if (length > kMaxCellBytes)
        return malformed("bad cell size " + std::to_string(length));
    // The budget counts cell text only, not sheet names; both checks run before the text is read.
    if (m_bytes + length > m_byteBudget || m_cells + 1 > kMaxCells)
        return malformed("more text than the file can hold");
    std::string_view bytes;
    if (!in.bytes(length, bytes))
        return Step::Incomplete;
    QString text;
    if (!toText(bytes, text))
        return malformed("a cell that is not UTF-8");
    // Counters move only after the whole record is here: a record cut between two pieces is parsed
    // again from its start.
    ++m_cells;
    m_bytes += length;
    m_lastRow = row;
    m_lastColumn = column;
    return m_handler->cell(row, column, text) ? Step::Taken : Step::Stopped;
}
