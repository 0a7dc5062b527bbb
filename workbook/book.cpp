// SPDX-License-Identifier: GPL-3.0-or-later
#include "book.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace workbook {

// Texts are appended without looking for an equal one already in the pool; sharing comes only from
// a caller giving one id to several cells.
Book::TextId Book::addText(std::string_view text)
{
    if (text.size() > kMaxCellBytes)
        throw Failure { Fault::TooLarge, "text" };
    // The id is the text's index as a 32-bit number, so the pool stops before an index would no
    // longer fit in TextId.
    if (m_texts.size() >= std::size_t(UINT32_MAX))
        throw Failure { Fault::TooLarge, "cells" };
    m_texts.emplace_back(text);
    return TextId(m_texts.size() - 1);
}

int Book::addSheet(std::string_view name)
{
    if (m_sheets.size() >= kMaxSheets)
        throw Failure { Fault::TooLarge, "sheets" };
    Sheet sheet;
    // A longer name is cut to its first kMaxNameBytes bytes rather than refused.
    sheet.name = std::string(name.substr(0, kMaxNameBytes));
    m_sheets.push_back(std::move(sheet));
    return int(m_sheets.size() - 1);
}

void Book::setCell(int sheet, std::int32_t row, std::int32_t column, TextId text)
{
    if (sheet < 0 || std::size_t(sheet) >= m_sheets.size())
        throw Failure { Fault::Damaged, "a cell of a sheet that is not there" };
    if (row < 0 || column < 0 || std::uint32_t(row) >= kMaxRows
        || std::uint32_t(column) >= kMaxColumns)
        throw Failure { Fault::Damaged, "a cell outside the sheet" };
    if (text >= m_texts.size())
        throw Failure { Fault::Damaged, "a cell refers to a text that is not there" };
    // Every call counts, one that replaces an earlier value too, and so do its text's bytes below;
    // neither counter is ever lowered.
    if (++m_cells > kMaxCells)
        throw Failure { Fault::TooLarge, "cells" };
    m_textBytes += m_texts[text].size();
    if (m_textBytes > m_textBudget)
        throw Failure { Fault::TooLarge, "total" };
    m_sheets[std::size_t(sheet)].cells.push_back(Cell { row, column, text });
}

void Book::write(StreamWriter &out)
{
    // One flag per pooled text, all false, so that a text shared by many cells is checked for
    // UTF-8 only when a cell first writes it.
    m_checked.assign(m_texts.size(), false);
    for (Sheet &sheet : m_sheets) {
        // The name is checked before its sheet record goes out.
        if (!isUtf8(sheet.name))
            throw Failure { Fault::Damaged, "a sheet name that is not UTF-8" };
        out.sheet(sheet.name);
        // Stable: of two values for one cell, the later one stays last.
        std::stable_sort(sheet.cells.begin(), sheet.cells.end(), [](const Cell &a, const Cell &b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        for (std::size_t i = 0; i < sheet.cells.size() && out.ok(); ++i) {
            const Cell &cell = sheet.cells[i];
            // After the sort, equal positions sit together in setCell order and all but the last
            // are skipped: setCell(0,0,0,a) then setCell(0,0,0,b) writes only b.
            if (i + 1 < sheet.cells.size() && sheet.cells[i + 1].row == cell.row
                && sheet.cells[i + 1].column == cell.column)
                continue;
            const std::string &text = m_texts[cell.text];
            if (!m_checked[cell.text]) {
                if (!isUtf8(text))
                    throw Failure { Fault::Damaged, "a cell whose text is not UTF-8" };
                m_checked[cell.text] = true;
            }
            out.cell(std::uint32_t(cell.row), std::uint32_t(cell.column), text);
        }
        // The swap frees the sheet's storage, which clear() would keep; a second write would find
        // every sheet empty.
        std::vector<Cell>().swap(sheet.cells);
        if (!out.ok())
            return;
    }
}

StreamWriter::StreamWriter(std::FILE *file)
    : m_out(file, kStreamMagic)
{
}

void StreamWriter::kind(Kind kind)
{
    m_out.tag(kTagKind);
    m_out.u8(static_cast<std::uint8_t>(kind));
}

void StreamWriter::sheet(std::string_view name)
{
    m_out.tag(kTagSheet);
    m_out.text(name);
    // Counted for the end record, which gives the number of sheet records sent.
    ++m_sheets;
}

void StreamWriter::cell(std::uint32_t row, std::uint32_t column, std::string_view text)
{
    m_out.tag(kTagCell);
    m_out.u32(row);
    m_out.u32(column);
    m_out.text(text);
}

void StreamWriter::end()
{
    m_out.end(m_sheets);
}

void StreamWriter::fault(Fault fault, std::string_view detail)
{
    // The cut is in bytes and may split a character; the loop then drops bytes from the end until
    // the rest validates, which empties a detail that holds invalid bytes before the cut.
    detail = detail.substr(0, readerstream::kMaxDetailBytes);
    // Cut at a character's start, so that the detail stays UTF-8.
    while (!detail.empty() && !isUtf8(detail))
        detail.remove_suffix(1);
    m_out.fault(static_cast<std::uint8_t>(fault), detail);
}

std::string numberText(double value)
{
    if (!std::isfinite(value))
        return "#NUM!";
    if (value == 0)
        return "0"; // and -0
    char buffer[64];
    // Integers up to 2^53 are exact in a double: every digit, so that a number column keeps them.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value)) {
        // 1e15 gives "1000000000000000" here, while 1e20, an integer past 2^53, goes to %G below
        // and gives "1E+20".
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    // Fifteen significant digits: 1.0/3 gives "0.333333333333333".
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string text(buffer);
    // %G gives "1E+20" as General does, but pads the exponent to two digits as General does too;
    // only a trailing zero of the fraction would differ, and %G leaves none.
    return text;
}

std::string dateText(int year, int month, int day, int hour, int minute, double second,
                     bool hasDate, bool hasTime)
{
    char buffer[64];
    // Seconds round to the nearest whole one, halves upward: 5.5 gives 6, 5.49 gives 5.
    const int whole = int(std::floor(second + 0.5));
    if (hasDate && hasTime)
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                      hour, minute, whole);
    else if (hasTime)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour, minute, whole);
    else
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

bool isUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        std::uint32_t code = 0;
        // The lead byte gives the length and its payload bits: 110xxxxx two bytes, 1110xxxx three,
        // 11110xxx four; a stray continuation byte or 0xF8 and above is refused.
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3f);
        }
        // Also refused: overlong forms (0xC0 0x80 decodes to 0), surrogates (0xED 0xA0 0x80
        // decodes to 0xD800) and values above 0x10FFFF.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800)
            || (length == 4 && (code < 0x10000 || code > 0x10ffff))
            || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

} // namespace workbook
