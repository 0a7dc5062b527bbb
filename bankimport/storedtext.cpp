// SPDX-License-Identifier: GPL-3.0-or-later
#include "storedtext.h"

#include <cstdint>
#include <cstring>

namespace storedtext {

namespace {

bool continues(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The value SQLite gives the character at `at` when it turns UTF-8 into UTF-16 (its READ_UTF8),
// and where the next one starts. Its continuation bytes are taken for as long as they come.
char32_t readAsSqlite(const unsigned char *&at, const unsigned char *end)
{
    // The bits a lead byte 0xC0–0xFF gives the character.
    static constexpr unsigned char kLeadBits[64] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
        0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
        0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
        0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x00, 0x01, 0x02, 0x03,
        0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
    };
    uint32_t c = *at++;
    if (c < 0xc0)
        return c;
    c = kLeadBits[c - 0xc0];
    while (at != end && continues(*at))
        c = (c << 6) + (*at++ & 0x3f);
    if (c < 0x80 || (c & 0xfffff800) == 0xd800 || (c & 0xfffffffe) == 0xfffe)
        return 0xfffd;
    // Beyond U+FFFF SQLite writes a surrogate pair of the value's low 20 bits above 0x10000.
    if (c > 0xffff)
        return 0x10000 + ((c - 0x10000) & 0xfffff);
    return c;
}

void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

} // namespace

bool isPlain(QByteArrayView bytes)
{
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = at + bytes.size();
    while (at < end) {
        // Eight ASCII bytes at a time.
        uint64_t word;
        while (end - at >= 8 && (std::memcpy(&word, at, 8), (word & 0x8080808080808080u) == 0))
            at += 8;
        if (at == end)
            break;
        const unsigned char lead = *at;
        if (lead < 0x80) {
            ++at;
        } else if (lead < 0xc2) {
            return false; // a continuation byte alone, or an over-long two-byte sequence
        } else if (lead < 0xe0) {
            if (end - at < 2 || !continues(at[1]))
                return false;
            at += 2;
        } else if (lead < 0xf0) {
            if (end - at < 3 || !continues(at[1]) || !continues(at[2])
                || (lead == 0xe0 && at[1] < 0xa0) // over-long
                || (lead == 0xed && at[1] >= 0xa0) // a surrogate
                || (lead == 0xef && at[1] == 0xbf && at[2] >= 0xbe)) // U+FFFE, U+FFFF
                return false;
            at += 3;
        } else if (lead < 0xf5) {
            if (end - at < 4 || !continues(at[1]) || !continues(at[2]) || !continues(at[3])
                || (lead == 0xf0 && at[1] < 0x90) // over-long
                || (lead == 0xf4 && at[1] >= 0x90)) // beyond U+10FFFF
                return false;
            at += 4;
        } else {
            return false;
        }
    }
    return true;
}

QByteArrayView utf8(QByteArrayView bytes, QByteArray &scratch)
{
    if (isPlain(bytes))
        return bytes;
    scratch.clear();
    scratch.reserve(bytes.size() * 2);
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = at + bytes.size();
    while (at < end)
        appendUtf8(scratch, readAsSqlite(at, end));
    return scratch;
}

QString text(QByteArrayView bytes)
{
    QByteArray scratch;
    return QString::fromUtf8(utf8(bytes, scratch));
}

} // namespace storedtext
