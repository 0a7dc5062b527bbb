// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "readerstream/format.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace readerstream {

// Writes a reader's stream (readerstream/format.h) to a file, normally standard output: the
// magic at once, then whatever records the reader writes, then the end or the fault record.
// Standard C++ only, as the readers link nothing else.
class Writer
{
public:
    // magic: kMagicSize bytes.
    Writer(std::FILE *file, const char *magic);

    // The parts of a record of the reader's own kinds.
    void tag(char tag);
    void u8(std::uint8_t value);
    void u32(std::uint32_t value);
    // A text field: its size, then its bytes.
    void text(std::string_view bytes);

    // The end record with the reader's count, flushed.
    void end(std::uint32_t count);
    // The fault record, flushed. A detail longer than kMaxDetailBytes is cut there.
    void fault(std::uint8_t code, std::string_view detail);

    // False once a write failed (the parent went away): the reader then stops.
    bool ok() const { return m_ok; }

private:
    void put(const void *data, std::size_t size);
    void flush();

    std::FILE *m_file;
    bool m_ok = true;
};

} // namespace readerstream
