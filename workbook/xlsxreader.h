// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book.h"

namespace workbook {

// Reads an .xlsx file through liborcus's import filter into `book`. Throws Failure.
void readXlsx(const char *path, Book &book);

// Turns Excel's escapes of characters XML cannot carry (_x000D_ for a carriage return, _x005F_
// for an underscore that starts what would read as one) back into the characters.
std::string unescapeXstring(std::string_view text);

} // namespace workbook
