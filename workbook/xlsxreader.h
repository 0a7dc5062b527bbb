// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book.h"

namespace workbook {

// Reads an .xlsx file into `book` with liborcus's zip and XML readers: its import filter (of
// Debian 12) skips the sheets a workbook names by an absolute path, as openpyxl writes them, and
// cells of several types. Throws Failure, and whatever the readers throw on a damaged file.
void readXlsx(const char *path, Book &book);

// Turns Excel's escapes of characters XML cannot carry (_x000D_ for a carriage return, _x005F_
// for an underscore that starts what would read as one) back into the characters.
std::string unescapeXstring(std::string_view text);

} // namespace workbook
