// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsxreader.h"

#include <orcus/sax_ns_parser.hpp>
#include <orcus/xml_namespace.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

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

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A whole decimal number, or nothing.
template<typename Number> std::optional<Number> parsed(std::string_view text)
{
    text = trimmed(text);
    Number value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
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

// The entries of the zip: a part the workbook names may be missing, which is no damage; one that
// is there must be read.
std::set<std::string, std::less<>> entryNames(const orcus::zip_archive &archive)
{
    std::set<std::string, std::less<>> names;
    for (std::size_t i = 0; i < archive.get_file_entry_count(); ++i)
        names.emplace(archive.get_file_entry_name(i));
    return names;
}

// Text of a cell as XML carries it. XML reads a carriage return written as such as a line break,
// which liborcus's parser leaves to its user (and hands one written as &#13; over the same way:
// rare, and taken for the line break it mostly is); Excel writes a real one as _x000D_.
void appendText(std::string &to, std::string_view text)
{
    if (to.size() + text.size() > kMaxCellBytes)
        throw Failure { Fault::TooLarge, "text" };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t cr = text.find('\r', at);
        if (cr == std::string_view::npos) {
            to.append(text.substr(at));
            break;
        }
        to.append(text.substr(at, cr - at));
        if (cr + 1 >= text.size() || text[cr + 1] != '\n')
            to += '\n';
        at = cr + 1;
    }
}

// Cell references as .xlsx writes them: "B3", "$B$3", as 0-based row and column.
std::pair<std::int32_t, std::int32_t> cellAt(std::string_view address)
{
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
            throw Failure { Fault::Damaged, "a column beyond the sheet" };
        ++at;
    }
    const std::size_t digits = at;
    skipDollar();
    const std::size_t number = at;
    std::uint32_t row = 0;
    while (at < address.size() && address[at] >= '0' && address[at] <= '9') {
        row = row * 10 + std::uint32_t(address[at] - '0');
        if (row > kMaxRows)
            throw Failure { Fault::Damaged, "a row beyond the sheet" };
        ++at;
    }
    if (digits == letters || at == number || at != address.size() || row == 0)
        throw Failure { Fault::Damaged, "not a cell reference" };
    return { std::int32_t(row - 1), std::int32_t(column - 1) };
}

// Where a relationship's target is: from the package's root when it starts with "/" (as openpyxl
// and others write every sheet's), else from the folder of the part that names it.
std::string partPath(std::string_view folder, std::string_view target)
{
    const std::string whole = startsWith(target, "/") ? std::string(target.substr(1))
                                                      : std::string(folder) + std::string(target);
    std::vector<std::string_view> segments;
    std::string_view rest = whole;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (segments.empty())
                throw Failure { Fault::Damaged, "a part outside the package" };
            segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string path;
    for (const std::string_view segment : segments) {
        if (!path.empty())
            path += '/';
        path += segment;
    }
    return path;
}

// xl/workbook.xml: the sheets in order, with their relationships, and the date system.
struct Workbook
{
    struct Sheet
    {
        std::string name;
        std::string relation;
    };
    std::vector<Sheet> sheets;
    bool from1904 = false;
};

Workbook readWorkbook(const orcus::zip_archive &archive)
{
    struct Handler : QuietHandler
    {
        using QuietHandler::attribute;
        Workbook book;
        std::string name, id, date1904;
        void attribute(const orcus::sax_ns_parser_attribute &attr)
        {
            if (attr.name == "name" && !isNs(attr.ns, kRelationNs))
                name = attr.value;
            else if (attr.name == "id" && isNs(attr.ns, kRelationNs))
                id = attr.value;
            else if (attr.name == "date1904")
                date1904 = attr.value;
        }
        void start_element(const orcus::sax_ns_parser_element &elem)
        {
            if (isNs(elem.ns, kSheetNs) && elem.name == "sheet")
                book.sheets.push_back({ name, id });
            else if (isNs(elem.ns, kSheetNs) && elem.name == "workbookPr")
                book.from1904 = date1904 == "1" || date1904 == "true";
            name.clear();
            id.clear();
            date1904.clear();
        }
    } handler;
    parseXml(readPart(archive, "xl/workbook.xml"), handler);
    return std::move(handler.book);
}

// xl/_rels/workbook.xml.rels: every part the workbook names, by relationship.
struct Relation
{
    std::string type;
    std::string part;
};

std::map<std::string, Relation> readRelations(const orcus::zip_archive &archive)
{
    struct Handler : QuietHandler
    {
        using QuietHandler::attribute;
        std::map<std::string, Relation> relations;
        std::string id, type, target, mode;
        void attribute(const orcus::sax_ns_parser_attribute &attr)
        {
            if (attr.name == "Id")
                id = attr.value;
            else if (attr.name == "Type")
                type = attr.value;
            else if (attr.name == "Target")
                target = attr.value;
            else if (attr.name == "TargetMode")
                mode = attr.value;
        }
        void start_element(const orcus::sax_ns_parser_element &elem)
        {
            if (isNs(elem.ns, kPackageRelationNs) && elem.name == "Relationship"
                && mode != "External")
                relations[id] = { type, partPath("xl/", target) };
            id.clear();
            type.clear();
            target.clear();
            mode.clear();
        }
    } handler;
    parseXml(readPart(archive, "xl/_rels/workbook.xml.rels"), handler);
    return std::move(handler.relations);
}

// The shared strings, the texts of most cells: each into the book's pool once, however many cells
// show it. Rich text's runs are joined; the phonetic guide (rPh) is left out.
class SharedStrings : public QuietHandler
{
public:
    using QuietHandler::attribute;

    SharedStrings(Book &book, std::vector<Book::TextId> &ids)
        : m_book(book)
        , m_ids(ids)
    {
    }

    void attribute(const orcus::sax_ns_parser_attribute &) { }

    void start_element(const orcus::sax_ns_parser_element &elem)
    {
        if (!isNs(elem.ns, kSheetNs))
            return;
        if (elem.name == "si") {
            m_inString = true;
            m_text.clear();
        } else if (m_inString && elem.name == "rPh") {
            m_phonetic = true;
        } else if (m_inString && elem.name == "t" && !m_phonetic) {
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
        } else if (elem.name == "si" && m_inString) {
            m_ids.push_back(m_book.addText(unescapeXstring(m_text)));
            m_inString = false;
        }
    }

    void characters(std::string_view text, bool)
    {
        if (m_inText)
            appendText(m_text, text);
    }

private:
    Book &m_book;
    std::vector<Book::TextId> &m_ids;
    bool m_inString = false;
    bool m_inText = false;
    bool m_phonetic = false;
    std::string m_text;
};

// The number format of every cell format (cellXfs), so that a number in a date format shows as
// the date it is; everything else a style says is of no use to a question.
class Styles : public QuietHandler
{
public:
    using QuietHandler::attribute;
    using QuietHandler::end_element;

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

    void attribute(const orcus::sax_ns_parser_attribute &attr)
    {
        if (attr.name == "numFmtId")
            m_id = parsed<std::size_t>(attr.value).value_or(0);
        else if (attr.name == "formatCode")
            m_code = attr.value;
    }

    void start_element(const orcus::sax_ns_parser_element &elem)
    {
        const std::size_t id = std::exchange(m_id, 0);
        const std::string code = std::exchange(m_code, std::string());
        if (!isNs(elem.ns, kSheetNs))
            return;
        // Only the formats of the lists themselves: a differential format (dxf) has its own.
        if (elem.name == "numFmts")
            m_inList = List::Formats;
        else if (elem.name == "cellXfs")
            m_inList = List::CellFormats;
        else if (elem.name == "numFmt" && m_inList == List::Formats)
            m_codes[id] = code;
        else if (elem.name == "xf" && m_inList == List::CellFormats)
            m_xfFormats.push_back(id);
    }

    void end_element(const orcus::sax_ns_parser_element &elem)
    {
        if (isNs(elem.ns, kSheetNs) && (elem.name == "numFmts" || elem.name == "cellXfs"))
            m_inList = List::None;
    }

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

    enum class List { None, Formats, CellFormats };

    std::size_t m_id = 0;
    std::string m_code;
    List m_inList = List::None;
    std::map<std::size_t, std::string> m_codes;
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

// A cell of type "d": an ISO 8601 date, time or both ("2026-03-05T14:30:00", "2026-03-05",
// "14:30:00"), shown as a number in the cell's format would be; in the General format as much as
// it holds, as .ods dates come. Anything else is shown as written.
std::string isoDateText(const std::string &value, Styles::Shown shown)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    int consumed = 0;
    bool hasDate = false, hasTime = false;
    const char *at = value.c_str();
    if (std::sscanf(at, "%4d-%2d-%2d%n", &year, &month, &day, &consumed) == 3 && consumed == 10) {
        hasDate = true;
        at += consumed;
        if (*at == 'T')
            ++at;
    }
    if (*at != '\0') {
        consumed = 0;
        if (std::sscanf(at, "%2d:%2d:%lf%n", &hour, &minute, &second, &consumed) != 3)
            return value;
        at += consumed;
        hasTime = true;
    }
    // A zone, which the spreadsheet does not show.
    if (*at != '\0' && std::strcmp(at, "Z") != 0 && !((*at == '+' || *at == '-') && hasTime))
        return value;
    if (!hasDate && !hasTime)
        return value;
    if (!hasDate || shown == Styles::Shown::Time)
        return dateText(0, 0, 0, hour, minute, second, false, true);
    if (shown == Styles::Shown::Date)
        return dateText(year, month, day, 0, 0, 0, true, false);
    return dateText(year, month, day, hour, minute, second, true,
                    shown == Styles::Shown::DateTime
                        || (hasTime && (hour != 0 || minute != 0 || second != 0)));
}

// The cells of one sheet as its XML holds them (<c r="B3" t="s" s="1"><v>4</v></c>): each by its
// saved value, which is what the user sees, whatever wrote the file. A formula saved without a
// value (as openpyxl writes any) is an empty cell.
class SheetCells : public QuietHandler
{
public:
    using QuietHandler::attribute;

    SheetCells(Book &book, int sheet, const std::vector<Book::TextId> &shared, const Styles &styles,
               bool from1904)
        : m_book(book)
        , m_sheet(sheet)
        , m_shared(shared)
        , m_styles(styles)
        , m_from1904(from1904)
    {
    }

    void attribute(const orcus::sax_ns_parser_attribute &attr)
    {
        if (isNs(attr.ns, kRelationNs))
            return;
        if (attr.name == "r")
            m_reference = attr.value;
        else if (attr.name == "t")
            m_typeAttribute = attr.value;
        else if (attr.name == "s")
            m_styleAttribute = attr.value;
    }

    void start_element(const orcus::sax_ns_parser_element &elem)
    {
        const bool hasReference = !m_reference.empty();
        if (!isNs(elem.ns, kSheetNs)) {
            clearAttributes();
            return;
        }
        if (elem.name == "row") {
            // A row or cell without its reference follows the one before.
            if (hasReference) {
                const auto row = parsed<std::uint32_t>(m_reference);
                if (!row || *row == 0 || *row > kMaxRows)
                    throw Failure { Fault::Damaged, "a bad row number" };
                m_row = std::int32_t(*row - 1);
            } else {
                ++m_row;
            }
            m_column = -1;
        } else if (elem.name == "c") {
            if (hasReference) {
                std::tie(m_row, m_column) = cellAt(m_reference);
            } else {
                ++m_column;
            }
            m_inCell = true;
            m_type.swap(m_typeAttribute);
            m_style
                = m_styleAttribute.empty() ? 0 : parsed<std::size_t>(m_styleAttribute).value_or(0);
            m_value.clear();
            m_text.clear();
            m_hasValue = m_hasText = false;
        } else if (m_inCell && elem.name == "v") {
            m_inValue = m_hasValue = true;
        } else if (m_inCell && elem.name == "is") {
            m_inInline = m_hasText = true;
        } else if (m_inInline && elem.name == "rPh") {
            m_phonetic = true;
        } else if (m_inInline && elem.name == "t" && !m_phonetic) {
            m_inText = true;
        }
        clearAttributes();
    }

    void end_element(const orcus::sax_ns_parser_element &elem)
    {
        if (!isNs(elem.ns, kSheetNs))
            return;
        if (elem.name == "v") {
            m_inValue = false;
        } else if (elem.name == "t") {
            m_inText = false;
        } else if (elem.name == "rPh") {
            m_phonetic = false;
        } else if (elem.name == "is") {
            m_inInline = false;
        } else if (elem.name == "c" && m_inCell) {
            m_inCell = false;
            endCell();
        }
    }

    void characters(std::string_view text, bool)
    {
        if (m_inValue)
            appendText(m_value, text);
        else if (m_inText)
            appendText(m_text, text);
    }

private:
    void clearAttributes()
    {
        m_reference.clear();
        m_typeAttribute.clear();
        m_styleAttribute.clear();
    }

    void put(std::string_view text) { put(m_book.addText(text)); }
    void put(Book::TextId id) { m_book.setCell(m_sheet, m_row, m_column, id); }

    void endCell()
    {
        // A string cell with no text in it (openpyxl and others write them) shows as an empty
        // cell, and an empty cell is a missing value, as an empty field of a CSV is.
        if (m_type == "inlineStr") {
            if (m_hasText && !m_text.empty())
                put(unescapeXstring(m_text));
            return;
        }
        if (!m_hasValue)
            return;
        if (m_type == "s") {
            const auto index = parsed<std::size_t>(m_value);
            if (!index || *index >= m_shared.size())
                throw Failure { Fault::Damaged, "a cell refers to a shared string not there" };
            if (!m_book.text(m_shared[*index]).empty())
                put(m_shared[*index]);
            return;
        }
        // A formula's text result: an empty one is an empty text, as Excel shows it.
        if (m_type == "str") {
            put(unescapeXstring(m_value));
            return;
        }
        if (trimmed(m_value).empty())
            return;
        if (m_type == "b") {
            const std::string_view flag = trimmed(m_value);
            put(flag == "1" || flag == "true" ? "TRUE" : "FALSE");
        } else if (m_type == "e") {
            put(trimmed(m_value)); // #N/A, #DIV/0!: as the cell shows it
        } else if (m_type == "d") {
            put(isoDateText(std::string(trimmed(m_value)), m_styles.shownAs(m_style)));
        } else if (m_type.empty() || m_type == "n") {
            const auto number = parsed<double>(m_value);
            if (!number)
                throw Failure { Fault::Damaged, "a bad number" };
            const Styles::Shown shown = m_styles.shownAs(m_style);
            put(shown == Styles::Shown::Number ? numberText(*number)
                                               : serialDateText(*number, m_from1904, shown));
        }
    }

    Book &m_book;
    const int m_sheet;
    const std::vector<Book::TextId> &m_shared;
    const Styles &m_styles;
    const bool m_from1904;

    std::string m_reference;
    std::string m_typeAttribute;
    std::string m_styleAttribute;
    std::int32_t m_row = -1;
    std::int32_t m_column = -1;
    bool m_inCell = false;
    std::string m_type;
    std::size_t m_style = 0;
    bool m_inValue = false;
    bool m_hasValue = false;
    std::string m_value;
    bool m_inInline = false;
    bool m_hasText = false;
    bool m_inText = false;
    bool m_phonetic = false;
    std::string m_text;
};

// The first part the workbook names with a relationship of this kind ("…/sharedStrings").
const Relation *relationOfType(const std::map<std::string, Relation> &relations,
                               std::string_view kind)
{
    for (const auto &[id, relation] : relations) {
        if (endsWith(relation.type, kind))
            return &relation;
    }
    return nullptr;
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
    orcus::zip_archive_stream_fd stream(path);
    orcus::zip_archive archive(&stream);
    archive.load();
    const auto entries = entryNames(archive);
    const Workbook workbook = readWorkbook(archive);
    const std::map<std::string, Relation> relations = readRelations(archive);

    std::vector<Book::TextId> shared;
    if (const Relation *strings = relationOfType(relations, "/sharedStrings");
        strings && entries.count(strings->part)) {
        SharedStrings handler(book, shared);
        parseXml(readPart(archive, strings->part), handler);
    }
    Styles styles;
    if (const Relation *formats = relationOfType(relations, "/styles");
        formats && entries.count(formats->part))
        parseXml(readPart(archive, formats->part), styles);
    // Every sheet the workbook lists is one of the book's, even one whose part is missing or holds
    // no cells (a chart sheet).
    for (const Workbook::Sheet &sheet : workbook.sheets) {
        const int index = book.addSheet(sheet.name);
        const auto relation = relations.find(sheet.relation);
        if (relation == relations.end() || !endsWith(relation->second.type, "/worksheet")
            || !entries.count(relation->second.part))
            continue;
        SheetCells cells(book, index, shared, styles, workbook.from1904);
        parseXml(readPart(archive, relation->second.part), cells);
    }
}

} // namespace workbook
