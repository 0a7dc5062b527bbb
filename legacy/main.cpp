// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank-legacy-reader FILE: reads table 题 of an old Access 2000 question file and writes its
// rows to standard output in the format of legacy/readerstream.h.
//
// It runs as its own process because the library it uses is not safe on damaged files: quizbank
// starts it with limits on time and memory and treats any crash as "file unreadable".

#include "legacy/jetheader.h"
#include "legacy/readerstream.h"
#include "questiontable.h"
#include "streamwriter.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Checks what can be checked without the library: the signature, the version and the size.
bool checkFile(const char *path, legacy::StreamWriter &out)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file) {
        out.fault(legacy::Fault::CannotOpen, "open");
        return false;
    }
    char head[0x20] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    struct stat info = {};
    const bool sized = fstat(fileno(file), &info) == 0;
    std::fclose(file);
    switch (legacy::checkJetHeader(head, got)) {
    case legacy::JetHeader::NotAccess:
        out.fault(legacy::Fault::NotJet4, "signature");
        return false;
    case legacy::JetHeader::OtherVersion:
        out.fault(legacy::Fault::NotJet4, "version");
        return false;
    case legacy::JetHeader::Jet4:
        break;
    }
    // The header page, the table of tables and at least one page of our table.
    if (!sized || info.st_size < off_t(3 * legacy::kJet4PageSize)
        || info.st_size % off_t(legacy::kJet4PageSize) != 0) {
        out.fault(legacy::Fault::Truncated);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: quizbank-legacy-reader FILE\n", stderr);
        return 2;
    }
    // Names of tables and columns come out of the library as UTF-8 only with this set.
    setenv("MDBICONV", "UTF-8", 1);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    legacy::StreamWriter out(stdout);
    if (!checkFile(argv[1], out))
        return out.ok() ? 0 : 1;

    legacy::QuestionTable table;
    legacy::QuestionTable::Failure failure;
    if (!table.open(argv[1], failure)) {
        out.fault(failure.fault, failure.detail);
        return out.ok() ? 0 : 1;
    }
    out.total(table.claimedRows());
    const bool read = table.readRows(
        [&out](std::int32_t number, const legacy::StreamWriter::Fields &fields) {
            out.row(number, fields);
            return out.ok();
        },
        failure);
    if (!out.ok())
        return 1;
    if (read)
        out.end();
    else
        out.fault(failure.fault, failure.detail);
    return out.ok() ? 0 : 1;
}
