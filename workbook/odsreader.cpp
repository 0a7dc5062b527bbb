// SPDX-License-Identifier: GPL-3.0-or-later
#include "odsreader.h"

#include <orcus/sax_ns_parser.hpp>
#include <orcus/xml_namespace.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace workbook {

namespace {

// The three ODF namespaces that elements and attributes are matched against, by URI.
constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// Compared by URI: the parser's ids are its own copies of them.
struct Namespace
{
    std::string_view uri;
    // A null id matches no namespace.
    bool operator==(orcus::xmlns_id_t id) const { return id && uri == id; }
    bool operator!=(orcus::xmlns_id_t id) const { return !(*this == id); }
};

std::uint32_t repeatCount(std::string_view value)
{
    std::uint32_t count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    // Refuses an empty or non-numeric value, trailing characters, a count too large for 32 bits,
    // and zero: "3" gives 3, while "0", "3x" and "" throw.
    if (error != std::errc() || end != value.data() + value.size() || count == 0)
        throw Failure { Fault::Damaged, "a bad repeat count" };
    return count;
}

// "PT14H30M05S" (office:time-value), as hours, minutes and seconds.
bool parseDuration(std::string_view value, int &hour, int &minute, double &second)
{
    if (value.substr(0, 2) != "PT")
        return false;
    value.remove_prefix(2);
    hour = minute = 0;
    second = 0;
    // Each step reads a run of digits and dots and the unit letter after it; a run with no letter
    // after it, or a letter other than H, M or S, fails. "PT14H30M05S" gives 14, 30 and 5.0; "PT"
    // alone gives all zeros.
    while (!value.empty()) {
        std::size_t digits = 0;
        while (digits < value.size()
               && ((value[digits] >= '0' && value[digits] <= '9') || value[digits] == '.'))
            ++digits;
        if (digits == 0 || digits == value.size())
            return false;
        const double number = std::strtod(std::string(value.substr(0, digits)).c_str(), nullptr);
        switch (value[digits]) {
        case 'H':
            hour = int(number);
            break;
        case 'M':
            minute = int(number);
            break;
        case 'S':
            second = number;
            break;
        default:
            return false;
        }
        value.remove_prefix(digits + 1);
    }
    return true;
}

// "2026-03-05" or "2026-03-05T14:30:00" (office:date-value).
std::optional<std::string> dateValueText(std::string_view value)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    const std::string copy(value);
    int consumed = 0;
    if (std::sscanf(copy.c_str(), "%d-%d-%d%n", &year, &month, &day, &consumed) != 3)
        return std::nullopt;
    bool hasTime = false;
    if (std::size_t(consumed) < copy.size()) {
        // Anything after the seconds is ignored; a midnight time gives hasTime false, so
        // "2026-03-05T00:00:00" shows as the date alone.
        if (std::sscanf(copy.c_str() + consumed, "T%d:%d:%lf", &hour, &minute, &second) != 3)
            return std::nullopt;
        hasTime = hour != 0 || minute != 0 || second != 0;
    }
    return dateText(year, month, day, hour, minute, second, true, hasTime);
}

// SAX handler for content.xml: adds a sheet per table:table, gathers each row's shown cells with
// their column repeats, and sets them in the book when the row ends, once per repeated row. Depth
// ends a cell and ends the skipping of a cell's parts that are not its text.
class ContentHandler
{
public:
    explicit ContentHandler(Book &book)
        : m_book(book)
    {
    }

    // Callbacks the parser needs that carry nothing used here.
    void doctype(const orcus::sax::doctype_declaration &) { }
    void start_declaration(std::string_view) { }
    void end_declaration(std::string_view) { }
    void attribute(std::string_view, std::string_view) { }

    void attribute(const orcus::sax_ns_parser_attribute &attr)
    {
        // The parser reports an element's attributes before its start_element; they are gathered
        // here for it.
        m_attributes.push_back({ attr.ns, std::string(attr.name), std::string(attr.value) });
    }

    void start_element(const orcus::sax_ns_parser_element &elem)
    {
        // Taken whole so the next element starts with none; clear() leaves the moved-from vector
        // surely empty.
        const auto attributes = std::move(m_attributes);
        m_attributes.clear();
        // Depth is counted before the skip test, so end_element can find the skipped element again
        // by depth.
        ++m_depth;
        if (m_skipDepth > 0)
            return;
        auto value = [&](const Namespace &ns, std::string_view name) -> const std::string * {
            for (const Attribute &a : attributes) {
                if (ns == a.ns && a.name == name)
                    return &a.value;
            }
            return nullptr;
        };

        if (m_table == elem.ns && elem.name == "table") {
            const std::string *name = value(m_table, "name");
            // A table with no name gives a sheet named "". Rows and cells belong to this sheet
            // until the table ends; outside any table they are ignored.
            m_sheet = m_book.addSheet(name ? *name : std::string());
            m_row = 0;
            return;
        }
        if (m_sheet < 0)
            return;
        if (m_table == elem.ns && elem.name == "table-row") {
            const std::string *repeat = value(m_table, "number-rows-repeated");
            m_rowRepeat = repeat ? repeatCount(*repeat) : 1;
            m_column = 0;
            m_rowCells.clear();
            return;
        }
        // A covered cell is read like any other, so its columns still advance.
        if (m_table == elem.ns
            && (elem.name == "table-cell" || elem.name == "covered-table-cell")) {
            const std::string *repeat = value(m_table, "number-columns-repeated");
            m_cellRepeat = repeat ? repeatCount(*repeat) : 1;
            m_inCell = true;
            m_cellDepth = m_depth;
            m_paragraphs = 0;
            m_cellText.clear();
            m_cellValue.reset();
            // With no value-type only paragraph text can be shown; m_type stays empty from the
            // last cell's end.
            const std::string *type = value(m_office, "value-type");
            if (!type)
                return;
            if (*type == "float" || *type == "percentage" || *type == "currency") {
                if (const std::string *number = value(m_office, "value")) {
                    char *end = nullptr;
                    const double parsed = std::strtod(number->c_str(), &end);
                    // Only a value with no number at its start is damage; strtod ignores what
                    // follows the number.
                    if (end == number->c_str())
                        throw Failure { Fault::Damaged, "a bad number" };
                    m_cellValue = numberText(parsed);
                }
            } else if (*type == "boolean") {
                if (const std::string *flag = value(m_office, "boolean-value"))
                    m_cellValue = *flag == "true" ? "TRUE" : "FALSE";
            } else if (*type == "date") {
                if (const std::string *date = value(m_office, "date-value"))
                    m_cellValue = dateValueText(*date);
            } else if (*type == "time") {
                int hour = 0, minute = 0;
                double second = 0;
                if (const std::string *time = value(m_office, "time-value");
                    time && parseDuration(*time, hour, minute, second))
                    m_cellValue = dateText(0, 0, 0, hour, minute, second, false, true);
            } else if (*type == "string") {
                if (const std::string *text = value(m_office, "string-value"))
                    m_stringValue = *text;
                else
                    m_stringValue.reset();
            }
            m_type = *type;
            return;
        }
        if (!m_inCell)
            return;
        // Comments and drawings anchored in the cell are not its text.
        if ((m_office == elem.ns && elem.name == "annotation")
            || (m_text == elem.ns && (elem.name == "note" || elem.name == "tracked-changes"))
            || (m_text != elem.ns && m_table != elem.ns)) {
            m_skipDepth = m_depth;
            return;
        }
        if (m_text != elem.ns)
            return;
        if (elem.name == "p" || elem.name == "h") {
            // Later paragraphs start with a line break: paragraphs "a" and "b" give "a\nb".
            if (m_paragraphs++ > 0)
                put("\n", false);
            m_spaceBefore = true; // a space that starts a paragraph is dropped
        } else if (elem.name == "s") {
            const std::string *count = value(m_text, "c");
            const std::uint32_t n = count ? repeatCount(*count) : 1;
            // Checked before the spaces are built, so a huge count allocates nothing.
            if (n > kMaxCellBytes)
                throw Failure { Fault::TooLarge, "text" };
            // These spaces are kept and set m_spaceBefore, so XML white space right after them is
            // dropped.
            put(std::string(n, ' '), false);
        } else if (elem.name == "tab") {
            put("\t", false);
        } else if (elem.name == "line-break") {
            put("\n", false);
        }
    }

    void end_element(const orcus::sax_ns_parser_element &elem)
    {
        const int depth = m_depth--;
        if (m_skipDepth > 0) {
            // Only the element that started the skip ends it.
            if (depth == m_skipDepth)
                m_skipDepth = 0;
            return;
        }
        if (m_table == elem.ns && elem.name == "table") {
            m_sheet = -1;
            return;
        }
        if (m_sheet < 0)
            return;
        if (m_inCell && depth == m_cellDepth) {
            endCell();
            return;
        }
        if (m_table == elem.ns && elem.name == "table-row")
            endRow();
    }

    void characters(std::string_view text, bool)
    {
        // Text outside a paragraph, such as white space between a cell's child elements, is not
        // the cell's.
        if (!m_inCell || m_skipDepth > 0 || m_paragraphs == 0)
            return;
        // ODF's white space: line breaks and tabs in the XML are spaces, and a run of spaces is
        // one; real ones are written as elements.
        std::string collapsed;
        collapsed.reserve(text.size());
        // m_spaceBefore carries across calls, so "a " then " b" in two pieces still gives "a b".
        for (char c : text) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                if (m_spaceBefore)
                    continue;
                collapsed += ' ';
                m_spaceBefore = true;
            } else {
                collapsed += c;
                m_spaceBefore = false;
            }
        }
        put(collapsed, true);
    }

private:
    struct Attribute
    {
        orcus::xmlns_id_t ns;
        std::string name;
        std::string value;
    };

    void put(std::string_view text, bool literal)
    {
        if (m_cellText.size() + text.size() > kMaxCellBytes)
            throw Failure { Fault::TooLarge, "text" };
        m_cellText += text;
        // After a tab or line break a following XML space is kept; after text ending in a space it
        // is dropped.
        if (!literal)
            m_spaceBefore = !text.empty() && text.back() == ' ';
    }

    void endCell()
    {
        m_inCell = false;
        // Shown: the typed value first, else a string cell's string-value when it has no
        // paragraphs, else the paragraph text of a string or untyped cell; a number cell without
        // office:value shows nothing.
        std::optional<std::string> shown = m_cellValue;
        if (!shown) {
            if (m_type == "string" && m_paragraphs == 0 && m_stringValue)
                shown = m_stringValue;
            else if (m_paragraphs > 0 && (m_type.empty() || m_type == "string"))
                shown = m_cellText;
        }
        m_type.clear();
        m_stringValue.reset();
        const std::uint32_t first = m_column;
        const std::uint64_t next = std::uint64_t(m_column) + m_cellRepeat;
        // The column advances, clamped at the sheet's width, even for a cell that shows nothing;
        // only a shown cell past the edge is refused. At column 16380, ten repeated empty cells
        // leave m_column at 16384; ten with text throw.
        m_column = std::uint32_t(std::min<std::uint64_t>(next, kMaxColumns));
        if (!shown)
            return;
        if (next > kMaxColumns)
            throw Failure { Fault::TooLarge, "cells" };
        const Book::TextId id = m_book.addText(*shown);
        for (std::uint32_t c = first; c < next; ++c)
            m_rowCells.push_back({ c, id });
    }

    void endRow()
    {
        const std::uint64_t next = std::uint64_t(m_row) + m_rowRepeat;
        // A row of only empty cells advances m_row without being checked against kMaxRows.
        if (!m_rowCells.empty()) {
            if (next > kMaxRows)
                throw Failure { Fault::TooLarge, "cells" };
            // Every repeated row gets every gathered cell: a row repeated 3 times with cells in
            // columns 0 and 1 makes 6 setCell calls, each counted against the book's limits.
            for (std::uint32_t r = m_row; r < next; ++r) {
                for (const auto &[column, id] : m_rowCells)
                    m_book.setCell(m_sheet, std::int32_t(r), std::int32_t(column), id);
            }
        }
        m_rowCells.clear();
        m_row = std::uint32_t(std::min<std::uint64_t>(next, kMaxRows));
    }

    Book &m_book;
    // Names as the parser hands them: the namespaces' URIs.
    const Namespace m_office { kOfficeNs };
    const Namespace m_table { kTableNs };
    const Namespace m_text { kTextNs };
    std::vector<Attribute> m_attributes;
    int m_depth = 0;
    // Depth of the element being skipped; 0 when none is.
    int m_skipDepth = 0;
    int m_sheet = -1;
    std::uint32_t m_row = 0;
    std::uint32_t m_rowRepeat = 1;
    std::uint32_t m_column = 0;
    std::uint32_t m_cellRepeat = 1;
    // Column and pooled text of each shown cell of the current row, until the row ends.
    std::vector<std::pair<std::uint32_t, Book::TextId>> m_rowCells;
    bool m_inCell = false;
    int m_cellDepth = 0;
    // Paragraphs seen in the current cell; 0 means no text is gathered yet.
    int m_paragraphs = 0;
    bool m_spaceBefore = true;
    std::string m_cellText;
    std::string m_type;
    std::optional<std::string> m_cellValue;
    std::optional<std::string> m_stringValue;
};

std::string entryText(const orcus::zip_archive &archive, std::string_view name)
{
    std::vector<unsigned char> bytes;
    if (!archive.read_file_entry(name, bytes))
        throw Failure { Fault::Damaged, "cannot read " + std::string(name) };
    std::string text(bytes.begin(), bytes.end());
    // liborcus hands a stored entry over with a NUL after it.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

} // namespace

void readOds(const char *path, Book &book)
{
    orcus::zip_archive_stream_fd stream(path);
    orcus::zip_archive archive(&stream);
    archive.load();
    // A password to open encrypts content.xml; the manifest says so in the clear.
    if (entryText(archive, "META-INF/manifest.xml").find("encryption-data") != std::string::npos)
        throw Failure { Fault::Encrypted, {} };
    // content.xml is held whole and parsed in one pass, the handler filling the book as it goes.
    const std::string content = entryText(archive, "content.xml");
    orcus::xmlns_repository names;
    orcus::xmlns_context context = names.create_context();
    ContentHandler handler(book);
    orcus::sax_ns_parser<ContentHandler> parser(content.data(), content.size(), context, handler);
    parser.parse();
}

} // namespace workbook
