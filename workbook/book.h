// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "readerstream/writer.h"
#include "workbook/bookstream.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace workbook {

// Why a file cannot be read: thrown by the readers, written as the stream's fault record.
struct Failure
{
    Fault fault;
    std::string detail;
};

// Every sheet and every cell of a workbook, kept until the whole file has been read, then written
// out sheet by sheet, each by row and column. A cell is 12 bytes and an index into one pool of
// texts, so that a shared string used on every row is kept once (and checked once), though the
// stream carries it in every cell.
class Book
{
public:
    // Most cells of all sheets together: far beyond a question bank, far below what would need
    // more memory than the reader may take.
    static constexpr std::size_t kMaxCells = std::size_t(32) << 20;

    // textBudget: most bytes of text all cells together may show (maxTextBytes of the file).
    explicit Book(std::uint64_t textBudget)
        : m_textBudget(textBudget)
    {
    }

    using TextId = std::uint32_t;

    // Adds a text to the pool; its id for setCell. Throws Failure on a text beyond the limit.
    TextId addText(std::string_view text);
    const std::string &text(TextId id) const { return m_texts.at(id); }
    std::size_t textCount() const { return m_texts.size(); }

    // Returns the sheet's index. Throws Failure beyond kMaxSheets.
    int addSheet(std::string_view name);
    int sheetCount() const { return int(m_sheets.size()); }
    const std::string &sheetName(int sheet) const { return m_sheets.at(size_t(sheet)).name; }

    // A later value for the same cell replaces an earlier one. Cells outside the largest sheet
    // are damage; more text than the budget (a replaced value's counted too) throws Failure
    // (TooLarge, "total") at once, so that a shared string shown on every row is refused before
    // the stream carries any of it.
    void setCell(int sheet, std::int32_t row, std::int32_t column, TextId text);

    // Writes the whole book as the stream's sheet and cell records.
    void write(class StreamWriter &out);

private:
    struct Cell
    {
        std::int32_t row;
        std::int32_t column;
        TextId text;
    };
    struct Sheet
    {
        std::string name;
        std::vector<Cell> cells;
    };

    std::vector<std::string> m_texts;
    std::vector<bool> m_checked; // the text is UTF-8, as found when first written
    std::vector<Sheet> m_sheets;
    std::size_t m_cells = 0;
    std::uint64_t m_textBudget;
    std::uint64_t m_textBytes = 0;
};

// Writes the stream (workbook/bookstream.h) to a file, normally standard output: its own records
// over the shared framing.
class StreamWriter
{
public:
    explicit StreamWriter(std::FILE *file);

    void kind(Kind kind);
    void sheet(std::string_view name);
    void cell(std::uint32_t row, std::uint32_t column, std::string_view text);
    void end();
    void fault(Fault fault, std::string_view detail = {});

    // False once a write failed (the parent went away): the reader then stops.
    bool ok() const { return m_out.ok(); }

private:
    readerstream::Writer m_out;
    std::uint32_t m_sheets = 0;
};

// A number as a spreadsheet shows it in a cell of the General format: an integer without a
// fraction ("3", not "3.0"), else up to 15 significant digits, the precision spreadsheets keep
// ("0.3" for 0.1+0.2), with an exponent only where General uses one.
std::string numberText(double value);

// A date and time as text: "2026-03-05", "2026-03-05 14:30:00" or "14:30:00" when only the time is
// set, the way the .xls reader gives them.
std::string dateText(int year, int month, int day, int hour, int minute, double second,
                     bool hasDate, bool hasTime);

// Whether `text` is valid UTF-8 (the stream carries nothing else).
bool isUtf8(std::string_view text);

} // namespace workbook
