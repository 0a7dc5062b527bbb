// SPDX-License-Identifier: GPL-3.0-or-later
#include "readerstream/writer.h"

namespace readerstream {

// Writes a reader's stream straight through fwrite: the magic here, then whatever the caller adds.
// The first failed write or flush clears m_ok, and from then on put() and flush() write nothing,
// so the stream simply stops and the reader learns of it from ok(). Only end() and fault() flush,
// as each closes the stream.
Writer::Writer(std::FILE *file, const char *magic)
    : m_file(file)
{
    put(magic, kMagicSize);
}

void Writer::put(const void *data, std::size_t size)
{
    if (m_ok && size > 0 && std::fwrite(data, 1, size, m_file) != size)
        m_ok = false;
}

void Writer::flush()
{
    if (m_ok && std::fflush(m_file) != 0)
        m_ok = false;
}

void Writer::tag(char tag)
{
    put(&tag, 1);
}

void Writer::u8(std::uint8_t value)
{
    put(&value, 1);
}

void Writer::u32(std::uint32_t value)
{
    const unsigned char bytes[4]
        = { static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24) };
    put(bytes, sizeof bytes);
}

void Writer::text(std::string_view bytes)
{
    u32(static_cast<std::uint32_t>(bytes.size()));
    put(bytes.data(), bytes.size());
}

void Writer::end(std::uint32_t count)
{
    tag(kTagEnd);
    u32(count);
    flush();
}

void Writer::fault(std::uint8_t code, std::string_view detail)
{
    tag(kTagFault);
    u8(code);
    // The detail is cut before its size is written, so the size matches the bytes sent and stays
    // within what the parser accepts.
    text(detail.substr(0, kMaxDetailBytes));
    flush();
}

} // namespace readerstream
