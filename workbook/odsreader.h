// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "book.h"

namespace workbook {

// Reads the sheets of an .ods file (content.xml) into `book`. Throws Failure.
//
// The zip and the XML are read by liborcus; the cells are taken from its XML parser here rather
// than through its .ods import filter, because the filter of liborcus 0.17 loses what question
// texts are made of: of a cell with a line break (two paragraphs) it keeps only the last line,
// runs of spaces, tabs and line breaks within a line vanish, and a row repeated by
// table:number-rows-repeated comes out once.
void readOds(const char *path, Book &book);

} // namespace workbook
