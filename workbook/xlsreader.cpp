// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsreader.h"

#include <freexl.h>

#include <cstdio>
#include <cstring>
#include <string>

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
