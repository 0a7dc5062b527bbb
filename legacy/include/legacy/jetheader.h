// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The first bytes of an Access file, checked before the file goes anywhere near the library that
// reads it: that library trusts the header and misbehaves on files that only look like Access
// files. Plain C++ so that both the reader and quizbank can use it.

#include <cstddef>
#include <cstring>

namespace legacy {

// Access files are made of pages of this size (Jet 4 and later).
constexpr std::size_t kJet4PageSize = 4096;

enum class JetHeader {
    NotAccess, // no Jet or ACE signature at all
    Jet4, // Access 2000 to 2003: the format the old question files use
    OtherVersion, // Access 97 (Jet 3) or a later ACE file: not one of ours
};

// Needs at least the first 0x15 bytes of the file.
inline JetHeader checkJetHeader(const char *data, std::size_t size)
{
    constexpr std::size_t kSignatureAt = 4;
    constexpr std::size_t kVersionAt = 0x14;
    if (size <= kVersionAt)
        return JetHeader::NotAccess;
    const bool jet = std::memcmp(data + kSignatureAt, "Standard Jet DB", 15) == 0;
    const bool ace = std::memcmp(data + kSignatureAt, "Standard ACE DB", 15) == 0;
    if (!jet && !ace)
        return JetHeader::NotAccess;
    return jet && data[kVersionAt] == 1 ? JetHeader::Jet4 : JetHeader::OtherVersion;
}

} // namespace legacy
