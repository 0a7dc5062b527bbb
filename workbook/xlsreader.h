// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book.h"

namespace workbook {

// Reads an Excel 97-2003 file (.xls, BIFF) through libfreexl into `book`; its booleans and errors,
// which libfreexl gives as numbers, from the file's records themselves. Throws Failure; a
// compound file that holds no workbook, NotWorkbook (or Encrypted, for an .xlsx file protected by
// a password, which Excel keeps in such a file).
void readXls(const char *path, Book &book);

} // namespace workbook
