// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the old-file reader writes on its standard output, and what quizbank expects to read: the
// framing of readerstream/format.h (the little-endian numbers, the end and the fault records),
// with this magic and these records:
//
//     magic                      8 bytes "QBLEGCY1"
//     'T' u32 rows               the table's own row count, for progress only
//     'R' i32 number, then five fields (所属题库, 题目, 答案, 自我备注, 标记次数), each
//         u8 present (0 = missing, 1 = present), and when present u32 size and size bytes of
//         UTF-16LE text
//     ...
//     'E' u32 rows               the number of 'R' records sent; nothing may follow
// or, instead of 'E', at any point after the magic
//     'F' u8 fault, u32 size, size bytes of UTF-8 detail (a column name, or what was wrong)

#include "readerstream/format.h"

#include <cstdint>

namespace legacy {

// readerstream::kMagicSize bytes.
constexpr char kStreamMagic[] = "QBLEGCY1";

constexpr char kTagTotal = 'T';
constexpr char kTagRow = 'R';

constexpr unsigned kTextColumns = 5;

// Longest text the reader sends for one field. Access itself stops at 65,535 characters typed
// into a memo; anything near this is damage, not a question.
constexpr std::uint32_t kMaxFieldBytes = 16u << 20;

enum class Fault : std::uint8_t {
    NotJet4 = 1, // the header is not that of an Access 2000 file
    Truncated = 2, // the file is not a whole number of pages
    CannotOpen = 3, // the library refused the file
    NoTable = 4, // no table 题
    MissingColumn = 5, // detail: the column's name
    WrongColumnType = 6, // detail: the column's name
    Damaged = 7, // detail: what was wrong
};

} // namespace legacy
