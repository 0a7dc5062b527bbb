// SPDX-License-Identifier: GPL-3.0-or-later
#include "streamwriter.h"

namespace legacy {

StreamWriter::StreamWriter(std::FILE *file)
    : m_file(file)
{
    put(kStreamMagic, kStreamMagicSize);
}

void StreamWriter::put(const void *data, std::size_t size)
{
    if (m_ok && size > 0 && std::fwrite(data, 1, size, m_file) != size)
        m_ok = false;
}

void StreamWriter::putU32(std::uint32_t value)
{
    const unsigned char bytes[4]
        = { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24) };
    put(bytes, sizeof bytes);
}

void StreamWriter::total(std::uint32_t rows)
{
    put(&kTagTotal, 1);
    putU32(rows);
}

void StreamWriter::row(std::int32_t number, const Fields &fields)
{
    put(&kTagRow, 1);
    putU32(static_cast<std::uint32_t>(number));
    for (const auto &field : fields) {
        const char present = field ? 1 : 0;
        put(&present, 1);
        if (field) {
            putU32(static_cast<std::uint32_t>(field->size()));
            put(field->data(), field->size());
        }
    }
    ++m_rows;
}

void StreamWriter::end()
{
    put(&kTagEnd, 1);
    putU32(m_rows);
    if (std::fflush(m_file) != 0)
        m_ok = false;
}

void StreamWriter::fault(Fault fault, const std::string &detail)
{
    put(&kTagFault, 1);
    const char code = static_cast<char>(fault);
    put(&code, 1);
    const std::string cut = detail.substr(0, kMaxDetailBytes);
    putU32(static_cast<std::uint32_t>(cut.size()));
    put(cut.data(), cut.size());
    if (std::fflush(m_file) != 0)
        m_ok = false;
}

} // namespace legacy
