// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "legacy/readerstream.h"
#include "streamwriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// glib first: mdbtools.h uses its types without including it in a way C++ accepts.
#include <glib.h>

#include <mdbtools.h>

namespace legacy {

// Table 题 of an Access 2000 file, read through libmdb. Text comes out as the raw UTF-16 the
// file holds, not through the library's conversion, and memos are read whole, chunk by chunk.
class QuestionTable
{
public:
    QuestionTable() = default;
    ~QuestionTable();
    QuestionTable(const QuestionTable &) = delete;
    QuestionTable &operator=(const QuestionTable &) = delete;

    struct Failure
    {
        Fault fault = Fault::Damaged;
        std::string detail;
    };

    // Opens the file and finds the table and its six columns. False with `failure` set if not.
    bool open(const char *path, Failure &failure);

    // The row count the table header claims.
    std::uint32_t claimedRows() const;

    // Calls `row` for every row that is not deleted, in the file's order. Stops and returns false
    // with `failure` set at the first damaged row, or when `row` returns false.
    using RowHandler = std::function<bool(std::int32_t, const StreamWriter::Fields &)>;
    bool readRows(const RowHandler &row, Failure &failure);

private:
    bool readText(int column, const MdbField &field, std::string &out, Failure &failure);
    bool readMemo(int column, const MdbField &field, std::string &out, Failure &failure);

    MdbHandle *m_mdb = nullptr;
    MdbCatalogEntry *m_entry = nullptr;
    MdbTableDef *m_table = nullptr;
    int m_numberColumn = -1;
    int m_textColumns[kTextColumns] = { -1, -1, -1, -1, -1 };
    std::uint32_t m_rowsRead = 0;
    std::vector<MdbField> m_fields;
    std::vector<unsigned char> m_chunk;
};

} // namespace legacy
