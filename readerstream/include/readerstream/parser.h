// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "readerstream/format.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace readerstream {

// Reads a reader's stream (readerstream/format.h) as it arrives in pieces, trusting nothing in
// it: the magic, the end and the fault record are read here, every other record by the reader's
// own parser (a subclass), which sees the bytes after the tag through Record. A record is handed
// to the subclass again from its start until all of it has arrived; only then may the subclass
// keep or count anything of it. Once the state is no longer Reading, further data is refused:
// anything after the end or the fault record makes the stream malformed.
class Parser
{
public:
    enum class State {
        Reading, // more is expected
        Finished, // the end record came and matched
        Fault, // the reader reported a fault: fault() and faultDetail() say which
        Malformed, // the stream broke the format: problem() says how
        Stopped, // the subclass's handler asked to stop
    };

    State state() const { return m_state; }
    int fault() const { return m_fault; }
    // UTF-8, as the reader sent it.
    const std::string &faultDetail() const { return m_faultDetail; }
    const std::string &problem() const { return m_problem; }

protected:
    // magic: kMagicSize bytes, the reader's own; counts: what the end record counts ("rows"),
    // for the problem when its count is wrong.
    Parser(const char *magic, const char *counts);
    virtual ~Parser() = default;

    // The bytes of one record after its tag, as far as they have arrived. Each read returns false
    // when they have not all arrived yet; the subclass then returns Step::Incomplete.
    class Record
    {
    public:
        bool u8(std::uint8_t &value);
        bool u32(std::uint32_t &value);
        // `size` bytes, pointing into the parser's buffer: valid until the record is taken.
        bool bytes(std::uint32_t size, std::string_view &value);

    private:
        friend class Parser;
        explicit Record(std::string_view rest)
            : m_rest(rest)
        {
        }
        std::string_view m_rest;
        std::size_t m_read = 0;
    };

    enum class Step {
        Taken, // the whole record was read and handed over
        Incomplete, // a read returned false: wait for more
        Malformed, // returned by malformed()
        Stopped, // the whole record was read, and the handler asked to stop
        Unknown, // not a tag of the reader's
    };

    // Consumes `data`, calling record() for every record of the reader's own kinds as it arrives.
    State feed(std::string_view data);

    // A record of the reader's own kinds.
    virtual Step record(char tag, Record &in) = 0;
    // How many of what the end record counts have come so far.
    virtual std::uint64_t counted() const = 0;

    // For record(): the stream broke the format; `problem` says how, for the detail of
    // a message.
    Step malformed(std::string problem);

private:
    State parse();
    State fail(std::string problem);

    const char *m_magic;
    const char *m_counts;
    std::string m_pending;
    std::size_t m_pos = 0;
    bool m_magicSeen = false;
    State m_state = State::Reading;
    int m_fault = 0;
    std::string m_faultDetail;
    std::string m_problem;
};

} // namespace readerstream
