// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the workbook reader writes on its standard output, and what quizbank expects to read: the
// framing of readerstream/format.h (the little-endian numbers, the end and the fault records),
// with this magic and these records:
//
//     magic                      8 bytes "QBBOOK01"
//     'K' u8 kind                what the file turned out to be (Kind), once, first
//     'S' u32 size, UTF-8        a sheet begins: its name; sheets come in the workbook's order
//     'C' u32 row, u32 column, u32 size, UTF-8
//                                a cell of the last sheet that holds something, as the user sees
//                                it; 0-based; by row, then column, each cell once
//     ...
//     'E' u32 sheets             the number of 'S' records sent; nothing may follow
// or, instead of 'E', at any point after the magic
//     'F' u8 fault, u32 size, size bytes of UTF-8 detail (what the library said)

#include "readerstream/format.h"

#include <cstdint>

namespace workbook {

// readerstream::kMagicSize bytes.
constexpr char kStreamMagic[] = "QBBOOK01";

constexpr char kTagKind = 'K';
constexpr char kTagSheet = 'S';
constexpr char kTagCell = 'C';

enum class Kind : std::uint8_t {
    Xlsx = 1,
    Ods = 2,
    Xls = 3,
};

// The largest sheet any of the three formats holds (Excel's, which LibreOffice also keeps to).
constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;
// Longest text of one cell the reader sends: Excel itself stops at 32,767 characters; an .ods
// cell may hold more, but anything near this is not a question.
constexpr std::uint32_t kMaxCellBytes = 16u << 20;
constexpr std::uint32_t kMaxNameBytes = 1024;
// More sheets than this is not a question bank (Excel allows as many as memory does).
constexpr std::uint32_t kMaxSheets = 4096;

// Most bytes of cell text, all cells together, that the stream of a file of `fileSize` bytes may
// carry. Deflate inflates at most about a thousandfold; beyond that the text comes from one
// string shown in a great many cells (a shared string on every row), which the reader refuses
// before it sends any, or from a reader that loops, which quizbank stops.
constexpr std::uint64_t maxTextBytes(std::uint64_t fileSize)
{
    return 1100 * fileSize + (std::uint64_t(256) << 20);
}

enum class Fault : std::uint8_t {
    NotWorkbook = 1, // a zip or compound file, but none of .xlsx, .ods, .xls; detail: what it is
    Encrypted = 2, // protected by a password to open
    Damaged = 3, // the library refused it; detail: what it said
    TooLarge = 4, // more than the limits: detail "memory", "cells", "sheets", "text", or
                  // "total": more text than maxTextBytes
    Unsupported = 5, // a workbook of a kind not read; detail: which ("xlsb")
};

} // namespace workbook
