// SPDX-License-Identifier: GPL-3.0-or-later
#include "jettext.h"

namespace legacy {

std::string jetTextToUtf16(const unsigned char *data, std::size_t size)
{
    std::string out;
    if (size >= 2 && data[0] == 0xff && data[1] == 0xfe) {
        out.reserve(2 * size);
        bool compressed = true;
        std::size_t i = 2;
        while (i < size) {
            if (data[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out.push_back(static_cast<char>(data[i++]));
                out.push_back('\0');
            } else if (i + 1 < size) {
                out.push_back(static_cast<char>(data[i]));
                out.push_back(static_cast<char>(data[i + 1]));
                i += 2;
            } else {
                break; // half a character at the end: nothing to decode
            }
        }
        return out;
    }
    // An odd last byte is half a character; Access never writes one.
    out.assign(reinterpret_cast<const char *>(data), size & ~std::size_t(1));
    return out;
}

} // namespace legacy
