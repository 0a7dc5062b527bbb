// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The framing both reader processes (legacy/, workbook/) use on their standard output, and that
// quizbank reads back: each reader defines its own magic and its own record kinds on top.
//
// All integers are little-endian. The stream is
//
//     magic                      8 bytes, the reader's own ("QBLEGCY1", "QBBOOK01")
//     tag, fields                records of the reader's own kinds, one byte of tag each
//     ...
//     'E' u32 count              the end: a count the reader defines (rows, sheets), which the
//                                parent checks against what came; nothing may follow
// or, instead of 'E', at any point after the magic
//     'F' u8 fault, u32 size, size bytes of UTF-8 detail
//                                the reader could not read the file: which fault is the reader's
//                                own; nothing may follow
//
// A text field is a u32 size and that many bytes. The reader exits with status 0 after 'E' or
// 'F'. Anything else (a crash, another status, a stream that breaks off or does not follow this
// layout) means the file could not be read.

#include <cstdint>

namespace readerstream {

constexpr unsigned kMagicSize = 8;

constexpr char kTagEnd = 'E';
constexpr char kTagFault = 'F';

// Longest fault detail.
constexpr std::uint32_t kMaxDetailBytes = 4096;

} // namespace readerstream
