// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "legacy/readerstream.h"
#include "readerstream/writer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace legacy {

// Writes the reader's stream (legacy/readerstream.h) to a file, normally standard output: its own
// records over the shared framing.
class StreamWriter
{
public:
    explicit StreamWriter(std::FILE *file);

    using Fields = std::array<std::optional<std::string>, kTextColumns>;

    void total(std::uint32_t rows);
    void row(std::int32_t number, const Fields &fields);
    void end();
    void fault(Fault fault, const std::string &detail = std::string());

    // False once a write failed (the parent went away): the reader then stops.
    bool ok() const { return m_out.ok(); }

private:
    readerstream::Writer m_out;
    std::uint32_t m_rows = 0;
};

} // namespace legacy
