// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/legacystream.h"

#include "legacy/readerstream.h"

#include <QString>
#include <QtEndian>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The bytes may sit at any address, so copy rather than cast.
QString utf16Text(std::string_view bytes)
{
    // The stream's text is UTF-16, two bytes per unit; the halving would drop an odd trailing
    // byte, but row() only passes even lengths.
    QString text(qsizetype(bytes.size() / 2), Qt::Uninitialized);
    std::memcpy(text.data(), bytes.data(), size_t(text.size()) * 2);
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    // The copy keeps the stream's byte order, taken as little-endian: on a big-endian host each
    // unit is swapped.
    for (QChar &c : text)
        c = QChar(qbswap(c.unicode()));
#endif
    return text;
}

} // namespace

LegacyStreamParser::LegacyStreamParser(qint64 byteBudget, qint64 rowBudget)
    : readerstream::Parser(legacy::kStreamMagic, "rows")
    , m_byteBudget(byteBudget)
    , m_rowBudget(rowBudget)
{
}

LegacyStreamParser::State LegacyStreamParser::feed(QByteArrayView data, const RowHandler &onRow)
{
    // The handler is reachable only during this call; row() uses it, and it is cleared afterwards
    // so no pointer to it is left behind.
    m_onRow = &onRow;
    const State state = Parser::feed(std::string_view(data.data(), size_t(data.size())));
    m_onRow = nullptr;
    return state;
}

LegacyStreamParser::Step LegacyStreamParser::record(char tag, Record &in)
{
    if (tag == legacy::kTagTotal) {
        std::uint32_t total = 0;
        if (!in.u32(total))
            return Step::Incomplete;
        // The total may come once, before the first row; a second total, or one after rows, is
        // malformed.
        if (m_announced != 0 || m_rows != 0)
            return malformed("row total out of place");
        m_announced = total;
        return Step::Taken;
    }
    if (tag == legacy::kTagRow)
        return row(in);
    return Step::Unknown;
}

LegacyStreamParser::Step LegacyStreamParser::row(Record &in)
{
    using namespace legacy;
    std::uint32_t numberBits = 0;
    if (!in.u32(numberBits))
        return Step::Incomplete;
    // The number comes as unsigned bits, so values from 2^31 up turn negative here (0x80000000
    // becomes -2147483648) and are refused below as not positive.
    const auto number = static_cast<qint32>(numberBits);
    std::array<std::optional<std::string_view>, kTextColumns> fields;
    // Each field is a marker byte (0 absent, 1 present) and, when present, a length and that many
    // bytes. A short read returns Incomplete before any counter or the set of numbers is touched.
    for (auto &field : fields) {
        std::uint8_t present = 0;
        if (!in.u8(present))
            return Step::Incomplete;
        if (present == 0)
            continue;
        if (present != 1)
            return malformed("bad field marker");
        std::uint32_t length = 0;
        if (!in.u32(length))
            return Step::Incomplete;
        if (length > kMaxFieldBytes || length % 2 != 0)
            return malformed("bad field size " + std::to_string(length));
        if (m_bytes + length > m_byteBudget)
            return malformed("more text than the file can hold");
        std::string_view bytes;
        if (!in.bytes(length, bytes))
            return Step::Incomplete;
        field = bytes;
    }
    // A whole row is here: check it, then hand it over.
    if (number <= 0)
        return malformed("bad question number " + std::to_string(number));
    // Every check comes before any change, so a refused row leaves the counts and the set of
    // numbers as they were.
    if (m_rows + 1 > m_rowBudget)
        return malformed("more rows than the file can hold");
    if (m_numbers.contains(number))
        return malformed("question number " + std::to_string(number) + " twice");
    m_numbers.insert(number);
    store::QuestionRow row;
    row.number = number;
    store::Text *targets[kTextColumns]
        = { &row.bank, &row.question, &row.answer, &row.note, &row.count };
    for (unsigned c = 0; c < kTextColumns; ++c) {
        if (!fields[c])
            continue;
        // Only text that is actually taken counts toward the byte budget.
        m_bytes += qint64(fields[c]->size());
        *targets[c] = utf16Text(*fields[c]);
    }
    ++m_rows;
    // A failing sink ends the parse, and its status is kept in m_stopped for the caller.
    if (store::Status s = (*m_onRow)(row); !s.ok()) {
        m_stopped = s;
        return Step::Stopped;
    }
    return Step::Taken;
}
