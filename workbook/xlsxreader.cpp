// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsxreader.h"

#include <orcus/exception.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <cstring>
#include <memory>
#include <optional>

namespace ss = orcus::spreadsheet;

namespace workbook {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void appendUtf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | code >> 6);
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xe0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

// The shared strings, the cells' texts: every one goes into the book's pool, and orcus hands
// back the pool's ids in set_string.
class SharedStrings : public ss::iface::import_shared_strings
{
public:
    explicit SharedStrings(Book &book)
        : m_book(book)
    {
    }

    size_t append(std::string_view s) override { return m_book.addText(unescapeXstring(s)); }
    size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(size_t) override { }
    void set_segment_bold(bool) override { }
    void set_segment_italic(bool) override { }
    void set_segment_font_name(std::string_view) override { }
    void set_segment_font_size(double) override { }
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override
    {
    }
    // Rich text: the runs, joined.
    void append_segment(std::string_view s) override
    {
        if (m_segments.size() + s.size() > kMaxCellBytes)
            throw Failure { Fault::TooLarge, "text" };
        m_segments += s;
    }
    size_t commit_segments() override
    {
        const size_t id = append(m_segments);
        m_segments.clear();
        return id;
    }

private:
    Book &m_book;
    std::string m_segments;
};

class Sheet;

// A formula cell: its cached value is what the user sees. orcus hands every sheet's formulas over
// after all the sheets.
class Formula : public ss::iface::import_formula
{
public:
    Formula(Book &book, int sheet)
        : m_book(book)
        , m_sheet(sheet)
    {
    }

    void set_position(ss::row_t row, ss::col_t col) override
    {
        m_row = row;
        m_col = col;
        m_text.reset();
    }
    void set_formula(ss::formula_grammar_t, std::string_view) override { }
    void set_shared_formula_index(size_t) override { }
    void set_result_string(std::string_view value) override { m_text = unescapeXstring(value); }
    void set_result_value(double value) override { m_text = numberText(value); }
    void set_result_bool(bool value) override { m_text = value ? "TRUE" : "FALSE"; }
    void set_result_empty() override { m_text.reset(); }
    void commit() override
    {
        if (m_text)
            m_book.setCell(m_sheet, m_row, m_col, m_book.addText(*m_text));
        m_text.reset();
    }

private:
    Book &m_book;
    int m_sheet;
    ss::row_t m_row = 0;
    ss::col_t m_col = 0;
    std::optional<std::string> m_text;
};

class ArrayFormula : public ss::iface::import_array_formula
{
public:
    ArrayFormula(Book &book, int sheet)
        : m_book(book)
        , m_sheet(sheet)
    {
    }

    void set_range(const ss::range_t &) override { }
    void set_formula(ss::formula_grammar_t, std::string_view) override { }
    void set_result_string(ss::row_t row, ss::col_t col, std::string_view value) override
    {
        m_book.setCell(m_sheet, row, col, m_book.addText(unescapeXstring(value)));
    }
    void set_result_value(ss::row_t row, ss::col_t col, double value) override
    {
        m_book.setCell(m_sheet, row, col, m_book.addText(numberText(value)));
    }
    void set_result_bool(ss::row_t row, ss::col_t col, bool value) override
    {
        m_book.setCell(m_sheet, row, col, m_book.addText(value ? "TRUE" : "FALSE"));
    }
    void set_result_empty(ss::row_t, ss::col_t) override { }
    void commit() override { }

private:
    Book &m_book;
    int m_sheet;
};

class Sheet : public ss::iface::import_sheet
{
public:
    Sheet(Book &book, int index)
        : m_book(book)
        , m_index(index)
        , m_formula(book, index)
        , m_arrayFormula(book, index)
    {
    }

    ss::iface::import_formula *get_formula() override { return &m_formula; }
    ss::iface::import_array_formula *get_array_formula() override { return &m_arrayFormula; }

    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override
    {
        m_book.setCell(m_index, row, col, m_book.addText(s));
    }
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t id) override
    {
        m_book.setCell(m_index, row, col, id);
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override
    {
        m_book.setCell(m_index, row, col, m_book.addText(numberText(value)));
    }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override
    {
        m_book.setCell(m_index, row, col, m_book.addText(value ? "TRUE" : "FALSE"));
    }
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour,
                       int minute, double second) override
    {
        m_book.setCell(m_index, row, col,
                       m_book.addText(dateText(year, month, day, hour, minute, second, true,
                                               hour != 0 || minute != 0 || second != 0)));
    }
    // Formats (a million formatted empty rows) hold nothing to import.
    void set_format(ss::row_t, ss::col_t, size_t) override { }
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override { }
    void fill_down_cells(ss::row_t, ss::col_t, ss::row_t) override { }
    ss::range_size_t get_sheet_size() const override
    {
        return { ss::row_t(kMaxRows), ss::col_t(kMaxColumns) };
    }

private:
    Book &m_book;
    int m_index;
    Formula m_formula;
    ArrayFormula m_arrayFormula;
};

// Cell references as .xlsx writes them: "B3", "$B$3", "A1:C7".
class References : public ss::iface::import_reference_resolver
{
public:
    ss::src_address_t resolve_address(std::string_view address) override
    {
        if (const auto bang = address.rfind('!'); bang != std::string_view::npos)
            address.remove_prefix(bang + 1);
        std::size_t at = 0;
        auto skipDollar = [&] {
            if (at < address.size() && address[at] == '$')
                ++at;
        };
        skipDollar();
        std::uint32_t column = 0;
        const std::size_t letters = at;
        while (at < address.size() && address[at] >= 'A' && address[at] <= 'Z') {
            column = column * 26 + std::uint32_t(address[at] - 'A' + 1);
            if (column > kMaxColumns)
                throw orcus::invalid_arg_error("column beyond the sheet");
            ++at;
        }
        skipDollar();
        std::uint32_t row = 0;
        const std::size_t digits = at;
        while (at < address.size() && address[at] >= '0' && address[at] <= '9') {
            row = row * 10 + std::uint32_t(address[at] - '0');
            if (row > kMaxRows)
                throw orcus::invalid_arg_error("row beyond the sheet");
            ++at;
        }
        if (at == letters || at == digits || digits == letters || at != address.size() || row == 0)
            throw orcus::invalid_arg_error("not a cell reference");
        return { 0, ss::row_t(row - 1), ss::col_t(column - 1) };
    }

    ss::src_range_t resolve_range(std::string_view range) override
    {
        const auto colon = range.find(':');
        if (colon == std::string_view::npos) {
            const ss::src_address_t one = resolve_address(range);
            return { one, one };
        }
        return { resolve_address(range.substr(0, colon)),
                 resolve_address(range.substr(colon + 1)) };
    }
};

class Factory : public ss::iface::import_factory
{
public:
    explicit Factory(Book &book)
        : m_book(book)
        , m_strings(book)
    {
    }

    ss::iface::import_shared_strings *get_shared_strings() override { return &m_strings; }
    ss::iface::import_reference_resolver *get_reference_resolver(ss::formula_ref_context_t) override
    {
        return &m_references;
    }
    ss::iface::import_sheet *append_sheet(ss::sheet_t, std::string_view name) override
    {
        const int index = m_book.addSheet(name);
        m_sheets.push_back(std::make_unique<Sheet>(m_book, index));
        m_names.emplace_back(name);
        return m_sheets.back().get();
    }
    ss::iface::import_sheet *get_sheet(std::string_view name) override
    {
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == name)
                return m_sheets[i].get();
        }
        return nullptr;
    }
    ss::iface::import_sheet *get_sheet(ss::sheet_t index) override
    {
        return index >= 0 && std::size_t(index) < m_sheets.size() ? m_sheets[size_t(index)].get()
                                                                  : nullptr;
    }
    void finalize() override { }

private:
    Book &m_book;
    SharedStrings m_strings;
    References m_references;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
    std::vector<std::string> m_names;
};

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// liborcus 0.17 skips cells whose text is written in the sheet itself (t="inlineStr", as
// streaming writers do) instead of in the shared strings: such a file would lose its texts
// without a word. Refused instead, before anything is read.
void refuseInlineStrings(const char *path)
{
    orcus::zip_archive_stream_fd stream(path);
    orcus::zip_archive archive(&stream);
    archive.load();
    std::vector<unsigned char> part;
    for (std::size_t i = 0; i < archive.get_file_entry_count(); ++i) {
        const std::string_view name = archive.get_file_entry_name(i);
        if (!startsWith(name, "xl/worksheets/") || !endsWith(name, ".xml"))
            continue;
        part.clear();
        if (!archive.read_file_entry(name, part))
            throw Failure { Fault::Damaged, "cannot read " + std::string(name) };
        const std::string_view xml(reinterpret_cast<const char *>(part.data()), part.size());
        if (xml.find("\"inlineStr\"") != std::string_view::npos
            || xml.find("'inlineStr'") != std::string_view::npos)
            throw Failure { Fault::Unsupported, "inline-strings" };
    }
}

} // namespace

std::string unescapeXstring(std::string_view text)
{
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '_' && at + 7 <= text.size() && text[at + 1] == 'x'
            && text[at + 6] == '_') {
            std::uint32_t code = 0;
            bool hex = true;
            for (std::size_t i = at + 2; i < at + 6; ++i) {
                const int digit = hexDigit(text[i]);
                hex = hex && digit >= 0;
                code = code << 4 | std::uint32_t(digit < 0 ? 0 : digit);
            }
            // A lone surrogate half cannot stand in UTF-8, nor NUL in a question: left as written.
            if (hex && code != 0 && (code < 0xd800 || code > 0xdfff)) {
                appendUtf8(out, code);
                at += 7;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

void readXlsx(const char *path, Book &book)
{
    refuseInlineStrings(path);
    Factory factory(book);
    orcus::orcus_xlsx filter(&factory);
    filter.read_file(path);
}

} // namespace workbook
