// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

namespace legacy {

// Jet 4 keeps text as UTF-16LE, or as "compressed unicode": the marker 0xFF 0xFE, then runs of
// one-byte characters (the low byte of a character whose high byte is zero) and of two-byte
// characters, each 0x00 byte switching between the two. Returns plain UTF-16LE bytes. Characters
// outside the Basic Multilingual Plane are surrogate pairs and pass through untouched, which is
// why the library's own conversion (which turns them into '?') is not used.
std::string jetTextToUtf16(const unsigned char *data, std::size_t size);

} // namespace legacy
