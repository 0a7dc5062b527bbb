// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank-workbook-reader FILE: reads every sheet of an .xlsx, .ods or .xls workbook and writes
// its cells to standard output in the format of workbook/bookstream.h.
//
// It runs as its own process because a workbook is untrusted input to libraries that hold a whole
// part of it in memory and may loop or crash on a damaged one: quizbank starts it with limits on
// time and memory, and treats any crash as "file unreadable". Running out of memory within those
// limits (a zip bomb: a part that inflates to gigabytes, which liborcus allocates before it
// inflates) comes out here as std::bad_alloc and is reported as such.

#include "book.h"
#include "odsreader.h"
#include "xlsreader.h"
#include "xlsxreader.h"

#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using workbook::Failure;
using workbook::Fault;
using workbook::Kind;

bool hasEntry(const orcus::zip_archive &archive, std::string_view name)
{
    for (std::size_t i = 0; i < archive.get_file_entry_count(); ++i) {
        if (archive.get_file_entry_name(i) == name)
            return true;
    }
    return false;
}

// What a zip holds, from its entries' names and the OpenDocument mimetype.
Kind zipKind(const char *path)
{
    orcus::zip_archive_stream_fd stream(path);
    orcus::zip_archive archive(&stream);
    archive.load();
    if (hasEntry(archive, "mimetype")) {
        std::vector<unsigned char> bytes;
        archive.read_file_entry("mimetype", bytes);
        std::string type(bytes.begin(), bytes.end());
        // liborcus hands a stored entry over with a NUL after it.
        while (!type.empty() && type.back() == '\0')
            type.pop_back();
        if (type == "application/vnd.oasis.opendocument.spreadsheet"
            || type == "application/vnd.oasis.opendocument.spreadsheet-template")
            return Kind::Ods;
        throw Failure { Fault::NotWorkbook, type.substr(0, 100) };
    }
    if (hasEntry(archive, "xl/workbook.xml"))
        return Kind::Xlsx;
    if (hasEntry(archive, "xl/workbook.bin"))
        throw Failure { Fault::Unsupported, "xlsb" };
    if (hasEntry(archive, "word/document.xml"))
        throw Failure { Fault::NotWorkbook, "docx" };
    if (hasEntry(archive, "ppt/presentation.xml"))
        throw Failure { Fault::NotWorkbook, "pptx" };
    throw Failure { Fault::NotWorkbook, "zip" };
}

Kind kindOf(const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        throw Failure { Fault::Damaged, "cannot open" };
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got == 8 && std::memcmp(head, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) == 0)
        return Kind::Xls;
    if (got >= 4 && head[0] == 'P' && head[1] == 'K')
        return zipKind(path);
    throw Failure { Fault::NotWorkbook, "unknown" };
}

void read(const char *path, workbook::StreamWriter &out)
{
    struct stat file;
    if (::stat(path, &file) != 0)
        throw Failure { Fault::Damaged, "cannot open" };
    workbook::Book book(workbook::maxTextBytes(std::uint64_t(file.st_size)));
    const Kind kind = kindOf(path);
    out.kind(kind);
    switch (kind) {
    case Kind::Xlsx:
        workbook::readXlsx(path, book);
        break;
    case Kind::Ods:
        workbook::readOds(path, book);
        break;
    case Kind::Xls:
        workbook::readXls(path, book);
        break;
    }
    book.write(out);
    out.end();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: quizbank-workbook-reader FILE\n", stderr);
        return 2;
    }
    // The stream gets standard output to itself: whatever a library prints goes to the null
    // device instead of into the stream.
    const int streamFd = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (streamFd < 0 || null < 0 || ::dup2(null, 1) < 0)
        return 1;
    std::FILE *stream = ::fdopen(streamFd, "wb");
    if (!stream)
        return 1;
    static char buffer[1 << 16];
    std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);

    workbook::StreamWriter out(stream);
    try {
        read(argv[1], out);
    } catch (const Failure &failure) {
        out.fault(failure.fault, failure.detail);
    } catch (const std::bad_alloc &) {
        out.fault(Fault::TooLarge, "memory");
    } catch (const std::length_error &) {
        out.fault(Fault::TooLarge, "memory");
    } catch (const std::exception &e) {
        out.fault(Fault::Damaged, e.what());
    } catch (...) {
        out.fault(Fault::Damaged, "unknown error");
    }
    return out.ok() ? 0 : 1;
}
