// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsxreader.h"

#include <orcus/exception.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/sax_ns_parser.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/xml_namespace.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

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

// The number format of every cell format, so that a number in a date format shows as the date it
// is; everything else a style says is of no use to a question.
class Styles : public ss::iface::import_styles
{
public:
    enum class Shown { Number, Date, Time, DateTime };

    // How cell format `xf` shows a number.
    Shown shownAs(std::size_t xf) const
    {
        if (xf >= m_xfFormats.size())
            return Shown::Number;
        const std::size_t id = m_xfFormats[xf];
        // Excel's built-in formats: 14-17 and 27-31, 34-36, 50-58 (East Asian) dates, 18-21,
        // 32-33 and 45-47 times, 22 both.
        if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36)
            || (id >= 50 && id <= 58))
            return Shown::Date;
        if ((id >= 18 && id <= 21) || id == 32 || id == 33 || (id >= 45 && id <= 47))
            return Shown::Time;
        if (id == 22)
            return Shown::DateTime;
        const auto code = m_codes.find(id);
        return code == m_codes.end() ? Shown::Number : shownBy(code->second);
    }

    void set_number_format_identifier(size_t id) override { m_id = id; }
    void set_number_format_code(std::string_view code) override { m_code = std::string(code); }
    size_t commit_number_format() override
    {
        m_codes[m_id] = m_code;
        m_code.clear();
        return m_id;
    }
    void set_xf_number_format(size_t index) override { m_xfFormat = index; }
    size_t commit_cell_xf() override
    {
        m_xfFormats.push_back(m_xfFormat);
        m_xfFormat = 0;
        return m_xfFormats.size() - 1;
    }

    void set_font_count(size_t) override { }
    void set_font_bold(bool) override { }
    void set_font_italic(bool) override { }
    void set_font_name(std::string_view) override { }
    void set_font_size(double) override { }
    void set_font_underline(ss::underline_t) override { }
    void set_font_underline_width(ss::underline_width_t) override { }
    void set_font_underline_mode(ss::underline_mode_t) override { }
    void set_font_underline_type(ss::underline_type_t) override { }
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                  ss::color_elem_t) override
    {
    }
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                        ss::color_elem_t) override
    {
    }
    void set_strikethrough_style(ss::strikethrough_style_t) override { }
    void set_strikethrough_type(ss::strikethrough_type_t) override { }
    void set_strikethrough_width(ss::strikethrough_width_t) override { }
    void set_strikethrough_text(ss::strikethrough_text_t) override { }
    size_t commit_font() override { return 0; }
    void set_fill_count(size_t) override { }
    void set_fill_pattern_type(ss::fill_pattern_t) override { }
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                           ss::color_elem_t) override
    {
    }
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                           ss::color_elem_t) override
    {
    }
    size_t commit_fill() override { return 0; }
    void set_border_count(size_t) override { }
    void set_border_style(ss::border_direction_t, ss::border_style_t) override { }
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t, ss::color_elem_t) override
    {
    }
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override { }
    size_t commit_border() override { return 0; }
    void set_cell_hidden(bool) override { }
    void set_cell_locked(bool) override { }
    void set_cell_print_content(bool) override { }
    void set_cell_formula_hidden(bool) override { }
    size_t commit_cell_protection() override { return 0; }
    void set_number_format_count(size_t) override { }
    void set_cell_xf_count(size_t) override { }
    void set_cell_style_xf_count(size_t) override { }
    void set_dxf_count(size_t) override { }
    void set_xf_font(size_t) override { }
    void set_xf_fill(size_t) override { }
    void set_xf_border(size_t) override { }
    void set_xf_protection(size_t) override { }
    void set_xf_style_xf(size_t) override { }
    void set_xf_apply_alignment(bool) override { }
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override { }
    void set_xf_vertical_alignment(ss::ver_alignment_t) override { }
    size_t commit_cell_style_xf() override { return 0; }
    size_t commit_dxf() override { return 0; }
    void set_cell_style_count(size_t) override { }
    void set_cell_style_name(std::string_view) override { }
    void set_cell_style_xf(size_t) override { }
    void set_cell_style_builtin(size_t) override { }
    void set_cell_style_parent_name(std::string_view) override { }
    size_t commit_cell_style() override { return 0; }

private:
    // A code shows a date with y, d or m outside quotes, brackets and escapes (m after h is
    // minutes), a time with h or s; the section for positive numbers decides.
    static Shown shownBy(const std::string &code)
    {
        bool date = false, time = false, quoted = false;
        char last = 0; // the last of y, d, h, s seen
        for (std::size_t i = 0; i < code.size(); ++i) {
            const char c = char(std::tolower(static_cast<unsigned char>(code[i])));
            if (quoted) {
                quoted = c != '"';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '\\' || c == '_' || c == '*') {
                ++i;
            } else if (c == '[') {
                // [h], [mm], [ss]: elapsed time; anything else in brackets (a colour, a locale, a
                // condition) shows nothing.
                const std::size_t close = code.find(']', i);
                if (close == std::string::npos)
                    break;
                const std::string inside = code.substr(i + 1, close - i - 1);
                if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string::npos)
                    time = true;
                i = close;
            } else if (c == 'y' || c == 'd') {
                date = true;
                last = c;
            } else if (c == 'h' || c == 's') {
                time = true;
                last = c;
            } else if (c == 'm') {
                // Minutes after an hour or before a second, else a month.
                std::size_t run = i;
                while (run < code.size() && std::tolower(code[run]) == 'm')
                    ++run;
                std::size_t next = run;
                while (next < code.size() && !std::isalpha(static_cast<unsigned char>(code[next])))
                    ++next;
                const bool minutes
                    = last == 'h' || (next < code.size() && std::tolower(code[next]) == 's');
                (minutes ? time : date) = true;
                i = run - 1;
            } else if (c == ';') {
                break;
            }
        }
        if (date && time)
            return Shown::DateTime;
        return date ? Shown::Date : time ? Shown::Time : Shown::Number;
    }

    std::size_t m_id = 0;
    std::string m_code;
    std::map<std::size_t, std::string> m_codes;
    std::size_t m_xfFormat = 0;
    std::vector<std::size_t> m_xfFormats;
};

// A serial date of the 1900 system (1 = 1900-01-01, with Excel's leap day of 1900 that never
// was) or of the 1904 one, as text.
std::string serialDateText(double serial, bool from1904, Styles::Shown shown)
{
    if (!(serial >= 0 && serial < 2958466)) // up to 9999-12-31
        return numberText(serial);
    double days = std::floor(serial);
    double seconds = std::round((serial - days) * 86400);
    if (seconds >= 86400) {
        days += 1;
        seconds -= 86400;
    }
    // Days since 1970-01-01.
    long long civil = from1904 ? (long long)days - 24107 : (long long)days - 25569;
    if (!from1904 && days < 61)
        civil += 1; // before Excel's 1900-02-29
    // Howard Hinnant's days_from_civil, reversed.
    civil += 719468;
    const long long era = (civil >= 0 ? civil : civil - 146096) / 146097;
    const long long doe = civil - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2));
    const int whole = int(seconds);
    return dateText(year, month, day, whole / 3600, whole / 60 % 60, whole % 60,
                    shown != Styles::Shown::Time, shown != Styles::Shown::Date);
}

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
        m_lastNumber = { row, col, value };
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
    // The format of a number just set may make it a date, which only the styles tell, and liborcus
    // reads them after the sheets: kept until then. Formats of empty cells (a million formatted
    // rows) hold nothing to import.
    void set_format(ss::row_t row, ss::col_t col, size_t xf) override
    {
        if (xf == 0 || !m_lastNumber || m_lastNumber->row != row || m_lastNumber->col != col)
            return;
        m_formatted.push_back({ row, col, m_lastNumber->value, xf });
        m_lastNumber.reset();
    }
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override { }
    void fill_down_cells(ss::row_t, ss::col_t, ss::row_t) override { }
    // Once the styles are known: the numbers in a date format become dates.
    void showDates(const Styles &styles, bool from1904)
    {
        for (const Number &number : m_formatted) {
            if (const Styles::Shown shown = styles.shownAs(number.xf);
                shown != Styles::Shown::Number)
                m_book.setCell(m_index, number.row, number.col,
                               m_book.addText(serialDateText(number.value, from1904, shown)));
        }
        std::vector<Number>().swap(m_formatted);
    }

    ss::range_size_t get_sheet_size() const override
    {
        return { ss::row_t(kMaxRows), ss::col_t(kMaxColumns) };
    }

private:
    struct Number
    {
        ss::row_t row;
        ss::col_t col;
        double value;
        std::size_t xf = 0;
    };

    Book &m_book;
    int m_index;
    std::optional<Number> m_lastNumber;
    std::vector<Number> m_formatted;
    Formula m_formula;
    ArrayFormula m_arrayFormula;
};

class GlobalSettings : public ss::iface::import_global_settings
{
public:
    void set_origin_date(int year, int, int) override { m_from1904 = year == 1904; }
    void set_default_formula_grammar(ss::formula_grammar_t grammar) override
    {
        m_grammar = grammar;
    }
    ss::formula_grammar_t get_default_formula_grammar() const override { return m_grammar; }
    void set_character_set(orcus::character_set_t) override { }

    bool m_from1904 = false;

private:
    ss::formula_grammar_t m_grammar = ss::formula_grammar_t::xlsx;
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
    ss::iface::import_styles *get_styles() override { return &m_styles; }
    ss::iface::import_global_settings *get_global_settings() override { return &m_settings; }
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

    void showDates()
    {
        for (const auto &sheet : m_sheets)
            sheet->showDates(m_styles, m_settings.m_from1904);
    }

private:
    Book &m_book;
    SharedStrings m_strings;
    Styles m_styles;
    GlobalSettings m_settings;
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

constexpr std::string_view kSheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationNs
    = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationNs
    = "http://schemas.openxmlformats.org/package/2006/relationships";

bool isNs(orcus::xmlns_id_t id, std::string_view uri)
{
    return id && uri == id;
}

// A handler of liborcus's XML parser with nothing to do but what a subclass says.
struct QuietHandler
{
    void doctype(const orcus::sax::doctype_declaration &) { }
    void start_declaration(std::string_view) { }
    void end_declaration(std::string_view) { }
    void attribute(std::string_view, std::string_view) { }
    void characters(std::string_view, bool) { }
    void end_element(const orcus::sax_ns_parser_element &) { }
};

template<typename Handler> void parseXml(const std::vector<unsigned char> &part, Handler &handler)
{
    orcus::xmlns_repository names;
    orcus::xmlns_context context = names.create_context();
    orcus::sax_ns_parser<Handler> parser(reinterpret_cast<const char *>(part.data()), part.size(),
                                         context, handler);
    parser.parse();
}

std::vector<unsigned char> readPart(const orcus::zip_archive &archive, std::string_view name)
{
    std::vector<unsigned char> part;
    if (!archive.read_file_entry(name, part))
        throw Failure { Fault::Damaged, "cannot read " + std::string(name) };
    // liborcus hands a stored entry over with a NUL after it.
    while (!part.empty() && part.back() == 0)
        part.pop_back();
    return part;
}

// The sheets of xl/workbook.xml, by name, and the parts they are in (xl/_rels/workbook.xml.rels).
std::map<std::string, std::string> sheetParts(const orcus::zip_archive &archive)
{
    struct Sheets : QuietHandler
    {
        using QuietHandler::attribute;
        std::vector<std::pair<std::string, std::string>> sheets; // name, relationship
        std::string name, id;
        void attribute(const orcus::sax_ns_parser_attribute &attr)
        {
            if (attr.name == "name" && !isNs(attr.ns, kRelationNs))
                name = attr.value;
            else if (attr.name == "id" && isNs(attr.ns, kRelationNs))
                id = attr.value;
        }
        void start_element(const orcus::sax_ns_parser_element &elem)
        {
            if (isNs(elem.ns, kSheetNs) && elem.name == "sheet")
                sheets.emplace_back(name, id);
            name.clear();
            id.clear();
        }
    } sheets;
    parseXml(readPart(archive, "xl/workbook.xml"), sheets);

    struct Relations : QuietHandler
    {
        using QuietHandler::attribute;
        std::map<std::string, std::string> targets; // relationship, part
        std::string id, target;
        void attribute(const orcus::sax_ns_parser_attribute &attr)
        {
            if (attr.name == "Id")
                id = attr.value;
            else if (attr.name == "Target")
                target = attr.value;
        }
        void start_element(const orcus::sax_ns_parser_element &elem)
        {
            if (isNs(elem.ns, kPackageRelationNs) && elem.name == "Relationship")
                targets[id] = target;
            id.clear();
            target.clear();
        }
    } relations;
    parseXml(readPart(archive, "xl/_rels/workbook.xml.rels"), relations);

    std::map<std::string, std::string> parts;
    for (const auto &[name, id] : sheets.sheets) {
        const auto target = relations.targets.find(id);
        if (target == relations.targets.end())
            continue;
        const std::string &where = target->second;
        parts[name] = startsWith(where, "/") ? where.substr(1) : "xl/" + where;
    }
    return parts;
}

// liborcus 0.17 skips cells whose text is written in the sheet itself (t="inlineStr", as
// streaming writers do) instead of in the shared strings. Those cells are read here with its XML
// parser: <c r="B3" t="inlineStr"><is><t>text</t></is></c>, the runs of rich text joined, the
// phonetic guide (rPh) left out.
class InlineStrings : public QuietHandler
{
public:
    using QuietHandler::attribute;
    using QuietHandler::characters;
    using QuietHandler::end_element;
    struct Cell
    {
        ss::row_t row;
        ss::col_t col;
        std::string text;
    };
    std::vector<Cell> cells;

    void attribute(const orcus::sax_ns_parser_attribute &attr)
    {
        if (attr.name == "r")
            m_reference = attr.value;
        else if (attr.name == "t")
            m_type = attr.value;
    }

    void start_element(const orcus::sax_ns_parser_element &elem)
    {
        const std::string reference = std::exchange(m_reference, std::string());
        const std::string type = std::exchange(m_type, std::string());
        if (!isNs(elem.ns, kSheetNs))
            return;
        if (elem.name == "row") {
            // A row or cell without its reference follows the one before.
            m_row = reference.empty() ? m_row + 1 : rowOf(reference);
            m_col = -1;
        } else if (elem.name == "c") {
            m_inline = type == "inlineStr";
            if (reference.empty()) {
                ++m_col;
            } else {
                const ss::src_address_t at = References().resolve_address(reference);
                m_row = at.row;
                m_col = at.column;
            }
            m_text.clear();
        } else if (m_inline && elem.name == "rPh") {
            m_phonetic = true;
        } else if (m_inline && elem.name == "t" && !m_phonetic) {
            m_inText = true;
        }
    }

    void end_element(const orcus::sax_ns_parser_element &elem)
    {
        if (!isNs(elem.ns, kSheetNs))
            return;
        if (elem.name == "t") {
            m_inText = false;
        } else if (elem.name == "rPh") {
            m_phonetic = false;
        } else if (elem.name == "c" && m_inline) {
            cells.push_back({ m_row, m_col, unescapeXstring(m_text) });
            m_inline = false;
        }
    }

    void characters(std::string_view text, bool)
    {
        if (!m_inText)
            return;
        if (m_text.size() + text.size() > kMaxCellBytes)
            throw Failure { Fault::TooLarge, "text" };
        m_text += text;
    }

private:
    static ss::row_t rowOf(const std::string &digits)
    {
        ss::row_t row = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || row > ss::row_t(kMaxRows))
                throw Failure { Fault::Damaged, "a bad row number" };
            row = row * 10 + (c - '0');
        }
        if (row == 0)
            throw Failure { Fault::Damaged, "a bad row number" };
        return row - 1;
    }

    std::string m_reference;
    std::string m_type;
    ss::row_t m_row = -1;
    ss::col_t m_col = -1;
    bool m_inline = false;
    bool m_inText = false;
    bool m_phonetic = false;
    std::string m_text;
};

// The inline strings of every sheet that has any, by sheet name.
std::map<std::string, std::vector<InlineStrings::Cell>> inlineStrings(const char *path)
{
    orcus::zip_archive_stream_fd stream(path);
    orcus::zip_archive archive(&stream);
    archive.load();
    std::map<std::string, std::vector<InlineStrings::Cell>> found;
    std::map<std::string, std::string> parts;
    bool partsRead = false;
    for (std::size_t i = 0; i < archive.get_file_entry_count(); ++i) {
        const std::string name(archive.get_file_entry_name(i));
        if (!startsWith(name, "xl/worksheets/") || !endsWith(name, ".xml"))
            continue;
        const std::vector<unsigned char> part = readPart(archive, name);
        const std::string_view xml(reinterpret_cast<const char *>(part.data()), part.size());
        if (xml.find("inlineStr") == std::string_view::npos)
            continue;
        if (!partsRead) {
            parts = sheetParts(archive);
            partsRead = true;
        }
        for (const auto &[sheet, where] : parts) {
            if (where != name)
                continue;
            InlineStrings handler;
            parseXml(part, handler);
            found[sheet] = std::move(handler.cells);
        }
    }
    return found;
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
    const auto inlined = inlineStrings(path);
    Factory factory(book);
    orcus::orcus_xlsx filter(&factory);
    filter.read_file(path);
    factory.showDates();
    for (int sheet = 0; sheet < book.sheetCount(); ++sheet) {
        const auto cells = inlined.find(book.sheetName(sheet));
        if (cells == inlined.end())
            continue;
        for (const InlineStrings::Cell &cell : cells->second)
            book.setCell(sheet, cell.row, cell.col, book.addText(cell.text));
    }
}

} // namespace workbook
