// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsreader.h"

#include <freexl.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace workbook {

namespace {

class Handle
{
public:
    ~Handle()
    {
        if (m_handle)
            freexl_close(m_handle);
    }
    const void **out() { return &m_handle; }
    const void *get() const { return m_handle; }

private:
    const void *m_handle = nullptr;
};

std::string errorText(int code)
{
    return "freexl error " + std::to_string(code);
}

// Excel keeps an .xlsx file protected by a password in a compound file with these streams; the
// directory holds their names in UTF-16.
bool isEncryptedPackage(const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    static const char name[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
    const std::size_t nameSize = sizeof name - 1;
    std::string window;
    char chunk[1 << 16];
    bool found = false;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0)
            break;
        window.append(chunk, got);
        if (window.find(std::string_view(name, nameSize)) != std::string::npos) {
            found = true;
            break;
        }
        window.erase(0, window.size() > nameSize ? window.size() - nameSize : 0);
    }
    std::fclose(file);
    return found;
}

std::uint16_t le16(const unsigned char *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

// A stream of a compound file (the container of an .xls file), found by its name in the
// directory and read whole; nothing when the file is not laid out as its header says. libfreexl
// has read the same file before, so this is never the one to find it damaged.
class CompoundFile
{
public:
    explicit CompoundFile(std::vector<unsigned char> bytes)
        : m_bytes(std::move(bytes))
    {
    }

    std::optional<std::vector<unsigned char>> stream(std::string_view name) const
    {
        if (m_bytes.size() < 512)
            return std::nullopt;
        const unsigned shift = le16(&m_bytes[0x1e]);
        const unsigned miniShift = le16(&m_bytes[0x20]);
        if ((shift != 9 && shift != 12) || miniShift != 6)
            return std::nullopt;
        const std::size_t sectorSize = std::size_t(1) << shift;
        const std::size_t sectors = m_bytes.size() / sectorSize; // at most, the header's included

        // The allocation table: its sectors are listed in the header, and further in a chain of
        // sectors of their own when there are more than 109.
        std::vector<std::uint32_t> fatSectors;
        for (std::size_t i = 0; i < 109; ++i)
            fatSectors.push_back(le32(&m_bytes[0x4c + 4 * i]));
        std::uint32_t difat = le32(&m_bytes[0x44]);
        for (std::size_t steps = 0; difat < kMaxSector && steps < sectors; ++steps) {
            const unsigned char *sector = sectorAt(difat, sectorSize);
            if (!sector)
                return std::nullopt;
            for (std::size_t i = 0; i + 1 < sectorSize / 4; ++i)
                fatSectors.push_back(le32(sector + 4 * i));
            difat = le32(sector + sectorSize - 4);
        }
        const std::uint32_t fatCount = le32(&m_bytes[0x2c]);
        if (fatCount > fatSectors.size())
            return std::nullopt;
        std::vector<std::uint32_t> fat;
        for (std::uint32_t i = 0; i < fatCount; ++i) {
            const unsigned char *sector = sectorAt(fatSectors[i], sectorSize);
            if (!sector)
                return std::nullopt;
            for (std::size_t j = 0; j < sectorSize / 4; ++j)
                fat.push_back(le32(sector + 4 * j));
        }

        const auto directory = chain(fat, le32(&m_bytes[0x30]), sectorSize, sectors, SIZE_MAX);
        if (!directory)
            return std::nullopt;
        std::vector<Entry> entries;
        for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
            const unsigned char *entry = directory->data() + at;
            entries.push_back({ entry[0x42], le32(entry + 0x44), le32(entry + 0x48),
                                le32(entry + 0x4c), le32(entry + 0x74), le32(entry + 0x78),
                                nameIs(entry, name) });
        }
        if (entries.empty() || entries[0].type != 5)
            return std::nullopt;
        const Entry &root = entries[0];
        // The stream among the root's own children (a tree of siblings): an object embedded in
        // the workbook has streams of the same names in a storage of its own.
        const Entry *wanted = nullptr;
        std::vector<std::uint32_t> pending { root.child };
        for (std::size_t steps = 0; !pending.empty() && !wanted; ++steps) {
            const std::uint32_t at = pending.back();
            pending.pop_back();
            if (at >= entries.size())
                continue;
            if (steps > entries.size())
                return std::nullopt;
            const Entry &entry = entries[at];
            if (entry.type == 2 && entry.named)
                wanted = &entry;
            pending.push_back(entry.left);
            pending.push_back(entry.right);
        }
        if (!wanted)
            return std::nullopt;
        if (wanted->size >= le32(&m_bytes[0x38])) // at or above the mini stream's cutoff
            return chain(fat, wanted->start, sectorSize, sectors, wanted->size);

        // A small stream lives in the mini stream, in sectors of 64 bytes with a table of their
        // own.
        const auto miniFatBytes = chain(fat, le32(&m_bytes[0x3c]), sectorSize, sectors, SIZE_MAX);
        const auto mini = chain(fat, root.start, sectorSize, sectors, root.size);
        if (!miniFatBytes || !mini)
            return std::nullopt;
        std::vector<std::uint32_t> miniFat;
        for (std::size_t at = 0; at + 4 <= miniFatBytes->size(); at += 4)
            miniFat.push_back(le32(miniFatBytes->data() + at));
        std::vector<unsigned char> out;
        std::uint32_t sector = wanted->start;
        for (std::size_t steps = 0; out.size() < wanted->size; ++steps) {
            if (sector >= miniFat.size() || steps > miniFat.size()
                || (std::size_t(sector) + 1) * 64 > mini->size())
                return std::nullopt;
            const unsigned char *from = mini->data() + std::size_t(sector) * 64;
            out.insert(out.end(), from, from + 64);
            sector = miniFat[sector];
        }
        out.resize(wanted->size);
        return out;
    }

private:
    static constexpr std::uint32_t kMaxSector = 0xfffffffa;

    struct Entry
    {
        unsigned type; // 2 a stream, 5 the root
        std::uint32_t left, right, child;
        std::uint32_t start;
        std::uint32_t size; // the low half only: version 3 files leave the high one unset
        bool named; // the name sought
    };

    const unsigned char *sectorAt(std::uint32_t sector, std::size_t sectorSize) const
    {
        const std::size_t at = (std::size_t(sector) + 1) * sectorSize;
        if (sector >= kMaxSector || at + sectorSize > m_bytes.size())
            return nullptr;
        return &m_bytes[at];
    }

    // The sectors of a chain, joined, up to `size` bytes; a chain longer than the file has
    // sectors, or one that leaves the file, is none.
    std::optional<std::vector<unsigned char>> chain(const std::vector<std::uint32_t> &fat,
                                                    std::uint32_t sector, std::size_t sectorSize,
                                                    std::size_t sectors, std::size_t size) const
    {
        std::vector<unsigned char> out;
        for (std::size_t steps = 0; sector < kMaxSector && out.size() < size; ++steps) {
            const unsigned char *from = sectorAt(sector, sectorSize);
            if (!from || steps > sectors || sector >= fat.size())
                return std::nullopt;
            out.insert(out.end(), from, from + sectorSize);
            sector = fat[sector];
        }
        if (size != SIZE_MAX) {
            if (out.size() < size)
                return std::nullopt;
            out.resize(size);
        }
        return out;
    }

    // Directory names are UTF-16, compared here without regard to case as the format does.
    static bool nameIs(const unsigned char *entry, std::string_view name)
    {
        const std::size_t length = le16(entry + 0x40);
        if (length != 2 * (name.size() + 1))
            return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::uint16_t c = le16(entry + 2 * i);
            if (c > 0x7f || std::tolower(c) != std::tolower(static_cast<unsigned char>(name[i])))
                return false;
        }
        return true;
    }

    std::vector<unsigned char> m_bytes;
};

// The cells of the kind of record libfreexl hands over as the numbers 1 and 0 whatever they hold:
// a boolean, as "TRUE" or "FALSE" as the other formats give it, or an error, as the cell shows it
// ("#N/A"). By sheet, in the workbook's order, then by row and column. Empty when the file's
// layout is not the one libfreexl read, so that no text goes to another cell than its own.
using Shown = std::vector<std::map<std::pair<unsigned, unsigned>, std::string>>;

Shown booleansAndErrors(const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return {};
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    const CompoundFile compound(std::move(bytes));
    auto stream = compound.stream("Workbook");
    if (!stream)
        stream = compound.stream("Book"); // Excel 5 and 95
    if (!stream)
        return {};
    const std::vector<unsigned char> &biff = *stream;

    constexpr std::uint16_t kBof = 0x0809, kEof = 0x000a, kBoundSheet = 0x0085, kBoolErr = 0x0205;
    // The workbook's own records first: where each sheet's begin.
    std::vector<std::uint32_t> starts;
    for (std::size_t at = 0; at + 4 <= biff.size();) {
        const std::uint16_t id = le16(&biff[at]);
        const std::size_t length = le16(&biff[at + 2]);
        if (at + 4 + length > biff.size())
            return {};
        if (id == kBoundSheet && length >= 4)
            starts.push_back(le32(&biff[at + 4]));
        at += 4 + length;
        if (id == kEof)
            break;
    }
    Shown shown(starts.size());
    for (std::size_t sheet = 0; sheet < starts.size(); ++sheet) {
        int depth = 0;
        for (std::size_t at = starts[sheet]; at + 4 <= biff.size();) {
            const std::uint16_t id = le16(&biff[at]);
            const std::size_t length = le16(&biff[at + 2]);
            const unsigned char *data = &biff[at + 4];
            if (at + 4 + length > biff.size() || (depth == 0 && id != kBof))
                return {};
            at += 4 + length;
            if (id == kBof) {
                ++depth; // a chart inside the sheet is a stream of its own
            } else if (id == kEof) {
                if (--depth == 0)
                    break;
            } else if (id == kBoolErr && depth == 1 && length >= 8) {
                const auto cell = std::make_pair(unsigned(le16(data)), unsigned(le16(data + 2)));
                if (data[7] == 0) {
                    shown[sheet][cell] = data[6] ? "TRUE" : "FALSE";
                    continue;
                }
                switch (data[6]) {
                case 0x00:
                    shown[sheet][cell] = "#NULL!";
                    break;
                case 0x07:
                    shown[sheet][cell] = "#DIV/0!";
                    break;
                case 0x0f:
                    shown[sheet][cell] = "#VALUE!";
                    break;
                case 0x17:
                    shown[sheet][cell] = "#REF!";
                    break;
                case 0x1d:
                    shown[sheet][cell] = "#NAME?";
                    break;
                case 0x24:
                    shown[sheet][cell] = "#NUM!";
                    break;
                case 0x2a:
                    shown[sheet][cell] = "#N/A";
                    break;
                default:
                    break;
                }
            }
        }
    }
    return shown;
}

} // namespace

void readXls(const char *path, Book &book)
{
    {
        Handle info;
        const int opened = freexl_open_info(path, info.out());
        if (opened == FREEXL_BIFF_WORKBOOK_NOT_FOUND) {
            if (isEncryptedPackage(path))
                throw Failure { Fault::Encrypted, {} };
            throw Failure { Fault::NotWorkbook, "compound" };
        }
        if (opened == FREEXL_INSUFFICIENT_MEMORY)
            throw Failure { Fault::TooLarge, "memory" };
        if (opened != FREEXL_OK)
            throw Failure { Fault::Damaged, errorText(opened) };
        unsigned int password = 0;
        if (freexl_get_info(info.get(), FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK
            && password == FREEXL_BIFF_OBFUSCATED)
            throw Failure { Fault::Encrypted, {} };
    }
    Handle handle;
    const int opened = freexl_open(path, handle.out());
    if (opened == FREEXL_INSUFFICIENT_MEMORY)
        throw Failure { Fault::TooLarge, "memory" };
    if (opened != FREEXL_OK)
        throw Failure { Fault::Damaged, errorText(opened) };
    unsigned int sheets = 0;
    if (const int got = freexl_get_info(handle.get(), FREEXL_BIFF_SHEET_COUNT, &sheets);
        got != FREEXL_OK)
        throw Failure { Fault::Damaged, errorText(got) };
    if (sheets > kMaxSheets)
        throw Failure { Fault::TooLarge, "sheets" };
    Shown shown = booleansAndErrors(path);
    if (shown.size() != sheets)
        shown.clear();
    auto shownAt = [&shown](unsigned sheet, unsigned row, unsigned column) -> const std::string * {
        if (sheet >= shown.size())
            return nullptr;
        const auto found = shown[sheet].find({ row, column });
        return found == shown[sheet].end() ? nullptr : &found->second;
    };
    for (unsigned int s = 0; s < sheets; ++s) {
        const char *name = nullptr;
        if (const int got = freexl_get_worksheet_name(handle.get(), (unsigned short)s, &name);
            got != FREEXL_OK)
            throw Failure { Fault::Damaged, errorText(got) };
        const int sheet = book.addSheet(name ? name : "");
        if (const int got = freexl_select_active_worksheet(handle.get(), (unsigned short)s);
            got != FREEXL_OK)
            throw Failure { Fault::Damaged, errorText(got) };
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (const int got = freexl_worksheet_dimensions(handle.get(), &rows, &columns);
            got != FREEXL_OK)
            throw Failure { Fault::Damaged, errorText(got) };
        if (rows > kMaxRows || columns > kMaxColumns)
            throw Failure { Fault::Damaged, "a sheet larger than Excel's" };
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue value;
                if (const int got = freexl_get_cell_value(handle.get(), r, c, &value);
                    got != FREEXL_OK)
                    throw Failure { Fault::Damaged, errorText(got) };
                std::string text;
                switch (value.type) {
                case FREEXL_CELL_NULL:
                    continue;
                case FREEXL_CELL_INT:
                    if (const std::string *boolean = shownAt(s, r, c))
                        text = *boolean;
                    else
                        text = std::to_string(value.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    text = numberText(value.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    text = value.value.text_value ? value.value.text_value : "";
                    break;
                default:
                    throw Failure { Fault::Damaged, "a cell of unknown type" };
                }
                book.setCell(sheet, std::int32_t(r), std::int32_t(c), book.addText(text));
            }
        }
    }
}

} // namespace workbook
