// SPDX-License-Identifier: GPL-3.0-or-later
#include "streamwriter.h"

namespace legacy {

// The magic is handed to the shared framing writer, which owns every byte written to the file.
StreamWriter::StreamWriter(std::FILE *file)
    : m_out(file, kStreamMagic)
{
}

void StreamWriter::total(std::uint32_t rows)
{
    m_out.tag(kTagTotal);
    m_out.u32(rows);
}

void StreamWriter::row(std::int32_t number, const Fields &fields)
{
    m_out.tag(kTagRow);
    // The signed number goes out as its bit pattern, so -1 is sent as 0xFFFFFFFF.
    m_out.u32(static_cast<std::uint32_t>(number));
    // Each field sends a presence byte, so a missing field (0) stays distinct from empty text (1,
    // size 0).
    for (const auto &field : fields) {
        m_out.u8(field ? 1 : 0);
        if (field)
            m_out.text(*field);
    }
    // The count of rows sent, which end() reports in the 'E' record.
    ++m_rows;
}

void StreamWriter::end()
{
    m_out.end(m_rows);
}

void StreamWriter::fault(Fault fault, const std::string &detail)
{
    m_out.fault(static_cast<std::uint8_t>(fault), detail);
}

} // namespace legacy
