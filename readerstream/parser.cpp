// SPDX-License-Identifier: GPL-3.0-or-later
#include "readerstream/parser.h"

namespace readerstream {

// Implements Parser's incremental reading: feed() appends each piece to m_pending, and parse()
// walks records from m_pos. It checks the magic once, reads the end and fault records itself, and
// hands every other tag to the subclass's record() through a Record over the bytes after the tag.
// Record's reads take little-endian fields from that tail and return false when bytes are short.
// m_pos moves only past whole records, so a short record is read again from its tag on the next
// feed. Once the state leaves Reading, parse() is never entered again.
bool Parser::Record::u8(std::uint8_t &value)
{
    // m_read only grows after a check like this one, so it never passes m_rest.size() and the
    // subtraction cannot wrap.
    if (m_rest.size() - m_read < 1)
        return false;
    value = static_cast<unsigned char>(m_rest[m_read++]);
    return true;
}

bool Parser::Record::u32(std::uint32_t &value)
{
    if (m_rest.size() - m_read < 4)
        return false;
    const auto *u = reinterpret_cast<const unsigned char *>(m_rest.data() + m_read);
    // Little-endian: the bytes 01 02 00 00 give 0x0201, that is 513.
    value = std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16
        | std::uint32_t(u[3]) << 24;
    m_read += 4;
    return true;
}

bool Parser::Record::bytes(std::uint32_t size, std::string_view &value)
{
    // Comparing `size` with what remains, rather than adding it to m_read, keeps a huge size from
    // overflowing.
    if (m_rest.size() - m_read < size)
        return false;
    value = m_rest.substr(m_read, size);
    m_read += size;
    return true;
}

Parser::Parser(const char *magic, const char *counts)
    : m_magic(magic)
    , m_counts(counts)
{
}

Parser::Step Parser::malformed(std::string problem)
{
    m_problem = std::move(problem);
    return Step::Malformed;
}

// Unlike malformed(), which only keeps the problem text for parse() to act on, this also sets the
// state and drops the buffer.
Parser::State Parser::fail(std::string problem)
{
    m_problem = std::move(problem);
    m_state = State::Malformed;
    m_pending.clear();
    m_pos = 0;
    return m_state;
}

Parser::State Parser::feed(std::string_view data)
{
    // After Finished or Fault, any further byte turns the stream Malformed; an empty piece changes
    // nothing.
    if (m_state != State::Reading) {
        if ((m_state == State::Finished || m_state == State::Fault) && !data.empty())
            return fail("data after the end of the stream");
        return m_state;
    }
    // Drop what was consumed before appending, so the buffer holds at most one record.
    if (m_pos > 0) {
        m_pending.erase(0, m_pos);
        m_pos = 0;
    }
    m_pending.append(data);
    return parse();
}

Parser::State Parser::parse()
{
    const std::string_view all(m_pending);
    if (!m_magicSeen) {
        if (all.size() < kMagicSize)
            return m_state;
        if (all.substr(0, kMagicSize) != std::string_view(m_magic, kMagicSize))
            return fail("no stream header");
        m_magicSeen = true;
        m_pos = kMagicSize;
    }
    while (m_pos < all.size()) {
        const char tag = all[m_pos];
        Record in(all.substr(m_pos + 1));
        // Whether the record just read is the last of the stream, as the end and the fault must be.
        auto last = [&] { return m_pos + 1 + in.m_read == all.size(); };
        if (tag == kTagEnd) {
            std::uint32_t count = 0;
            // A short end record leaves m_pos on its tag, and the state stays Reading.
            if (!in.u32(count))
                return m_state;
            if (count != counted())
                return fail("end record counts " + std::to_string(count) + " " + m_counts + ", "
                            + std::to_string(counted()) + " came");
            if (!last())
                return fail("data after the end of the stream");
            m_pos = all.size();
            m_state = State::Finished;
            return m_state;
        }
        if (tag == kTagFault) {
            std::uint8_t code = 0;
            std::uint32_t size = 0;
            if (!in.u8(code) || !in.u32(size))
                return m_state;
            // The limit is checked before the detail bytes are awaited, so an oversized size fails
            // at once instead of buffering that much.
            if (size > kMaxDetailBytes)
                return fail("fault detail too long");
            std::string_view detail;
            if (!in.bytes(size, detail))
                return m_state;
            if (!last())
                return fail("data after the end of the stream");
            m_fault = code;
            m_faultDetail = std::string(detail);
            m_pos = all.size();
            m_state = State::Fault;
            return m_state;
        }
        switch (record(tag, in)) {
        case Step::Taken:
            m_pos += 1 + in.m_read;
            break;
        // m_pos still points at the tag, so the subclass sees the whole record again from its
        // start.
        case Step::Incomplete:
            return m_state;
        case Step::Malformed:
            m_state = State::Malformed;
            m_pending.clear();
            m_pos = 0;
            return m_state;
        case Step::Stopped:
            m_pos += 1 + in.m_read;
            m_state = State::Stopped;
            return m_state;
        case Step::Unknown:
            // The tag is shown as an unsigned byte value, so 0xFF reads "255" and not "-1".
            return fail("unknown record tag "
                        + std::to_string(int(static_cast<unsigned char>(tag))));
        }
    }
    return m_state;
}

} // namespace readerstream
