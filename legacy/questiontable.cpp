// SPDX-License-Identifier: GPL-3.0-or-later
#include "questiontable.h"

#include "jettext.h"
#include "legacy/jetheader.h"

#include <cstring>

namespace legacy {

namespace {

const char *const kTableName = "题";
const char *const kNumberColumn = "编号";
const char *const kTextColumnNames[kTextColumns]
    = { "所属题库", "题目", "答案", "自我备注", "标记次数" };

// Flags in the top bits of a memo's length word.
constexpr std::uint32_t kMemoInline = 0x80000000u;
constexpr std::uint32_t kMemoSinglePage = 0x40000000u;
constexpr std::uint32_t kMemoLengthMask = 0x3fffffffu;

// Offsets in a row carry two flags above the offset proper.
constexpr int kRowOffsetMask = 0x1fff;
constexpr int kRowDeleted = 0x4000;

std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

} // namespace

QuestionTable::~QuestionTable()
{
    if (m_table)
        mdb_free_tabledef(m_table);
    if (m_mdb)
        mdb_close(m_mdb);
}

bool QuestionTable::open(const char *path, Failure &failure)
{
    m_mdb = mdb_open(path, MDB_NOFLAGS);
    if (!m_mdb) {
        failure = { Fault::CannotOpen, {} };
        return false;
    }
    if (!mdb_read_catalog(m_mdb, MDB_TABLE)) {
        failure = { Fault::CannotOpen, "catalog" };
        return false;
    }
    for (unsigned i = 0; i < m_mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(m_mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && std::strcmp(entry->object_name, kTableName) == 0) {
            m_entry = entry;
            break;
        }
    }
    if (!m_entry) {
        failure = { Fault::NoTable, kTableName };
        return false;
    }
    m_table = mdb_read_table(m_entry);
    if (!m_table || !mdb_read_columns(m_table)) {
        failure = { Fault::Damaged, "table definition" };
        return false;
    }
    for (unsigned i = 0; i < m_table->num_cols; ++i) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(m_table->columns, i));
        if (std::strcmp(col->name, kNumberColumn) == 0)
            m_numberColumn = int(i);
        for (unsigned c = 0; c < kTextColumns; ++c) {
            if (std::strcmp(col->name, kTextColumnNames[c]) == 0)
                m_textColumns[c] = int(i);
        }
    }
    if (m_numberColumn < 0) {
        failure = { Fault::MissingColumn, kNumberColumn };
        return false;
    }
    for (unsigned c = 0; c < kTextColumns; ++c) {
        if (m_textColumns[c] < 0) {
            failure = { Fault::MissingColumn, kTextColumnNames[c] };
            return false;
        }
    }
    auto columnType = [this](int i) {
        return static_cast<MdbColumn *>(g_ptr_array_index(m_table->columns, unsigned(i)))->col_type;
    };
    if (columnType(m_numberColumn) != MDB_LONGINT) {
        failure = { Fault::WrongColumnType, kNumberColumn };
        return false;
    }
    for (unsigned c = 0; c < kTextColumns; ++c) {
        const int type = columnType(m_textColumns[c]);
        if (type != MDB_TEXT && type != MDB_MEMO) {
            failure = { Fault::WrongColumnType, kTextColumnNames[c] };
            return false;
        }
    }
    m_fields.resize(m_table->num_cols);
    // A chunk is at most one page; twice that leaves room for any rounding in the library.
    m_chunk.resize(2 * kJet4PageSize);
    mdb_rewind_table(m_table);
    return true;
}

std::uint32_t QuestionTable::claimedRows() const
{
    return m_table ? m_table->num_rows : 0;
}

bool QuestionTable::readRows(const RowHandler &row, Failure &failure)
{
    const int pageSize = int(m_mdb->fmt->pg_size);
    while (mdb_fetch_row(m_table)) {
        // mdb_fetch_row leaves the data page in pg_buf and the row's index one behind cur_row.
        // Crack the row again here: the library's bound values lose the difference between a
        // missing value and empty text, and convert text in a way that loses characters.
        int start = 0;
        size_t size = 0;
        if (m_table->cur_row == 0
            || mdb_find_row(m_mdb, int(m_table->cur_row - 1), &start, &size) != 0
            || (start & kRowDeleted)) {
            failure = { Fault::Damaged, "row offset" };
            return false;
        }
        start &= kRowOffsetMask;
        if (size == 0 || start + int(size) > pageSize
            || mdb_crack_row(m_table, start, size, m_fields.data()) < 0) {
            failure = { Fault::Damaged, "row layout" };
            return false;
        }
        const MdbField &numberField = m_fields[unsigned(m_numberColumn)];
        if (numberField.is_null || numberField.siz != 4 || numberField.start < 0
            || numberField.start + 4 > pageSize) {
            failure = { Fault::Damaged, "number" };
            return false;
        }
        const auto number = static_cast<std::int32_t>(le32(m_mdb->pg_buf + numberField.start));

        StreamWriter::Fields fields;
        for (unsigned c = 0; c < kTextColumns; ++c) {
            const int column = m_textColumns[c];
            const MdbField &field = m_fields[unsigned(column)];
            if (field.is_null)
                continue;
            if (field.siz < 0 || field.start < 0 || field.start + field.siz > pageSize) {
                failure = { Fault::Damaged, kTextColumnNames[c] };
                return false;
            }
            std::string text;
            if (!readText(column, field, text, failure))
                return false;
            fields[c] = std::move(text);
        }
        if (!row(number, fields))
            return false;
        ++m_rowsRead;
    }
    // mdb_fetch_row also stops early when a page cannot be read, as in a file cut at a page
    // boundary; the table's own count tells that from the real end.
    if (m_rowsRead != m_table->num_rows) {
        failure = { Fault::Damaged, "row count" };
        return false;
    }
    return true;
}

bool QuestionTable::readText(int column, const MdbField &field, std::string &out, Failure &failure)
{
    auto *col = static_cast<MdbColumn *>(g_ptr_array_index(m_table->columns, unsigned(column)));
    if (col->col_type == MDB_MEMO)
        return readMemo(column, field, out, failure);
    out = jetTextToUtf16(m_mdb->pg_buf + field.start, std::size_t(field.siz));
    return true;
}

bool QuestionTable::readMemo(int column, const MdbField &field, std::string &out, Failure &failure)
{
    auto *col = static_cast<MdbColumn *>(g_ptr_array_index(m_table->columns, unsigned(column)));
    if (field.siz < MDB_MEMO_OVERHEAD) {
        failure = { Fault::Damaged, std::string("memo header of ") + col->name };
        return false;
    }
    unsigned char header[MDB_MEMO_OVERHEAD];
    std::memcpy(header, m_mdb->pg_buf + field.start, MDB_MEMO_OVERHEAD);
    const std::uint32_t word = le32(header);
    const std::uint32_t declared = word & kMemoLengthMask;
    if (declared > kMaxFieldBytes) {
        failure = { Fault::Damaged, std::string("memo length of ") + col->name };
        return false;
    }

    // The library reads the value where the current row says it is, into the bound buffer;
    // bind a buffer of a page or more only for as long as the read takes.
    col->cur_value_start = field.start;
    col->cur_value_len = field.siz;
    col->bind_ptr = m_chunk.data();
    std::string raw;
    bool good = true;
    std::size_t got = mdb_ole_read(m_mdb, col, header, m_chunk.size());
    raw.append(reinterpret_cast<const char *>(m_chunk.data()), got);
    if (!(word & (kMemoInline | kMemoSinglePage))) {
        while (good && (got = mdb_ole_read_next(m_mdb, col, header)) > 0) {
            if (got > m_chunk.size() || raw.size() + got > declared)
                good = false;
            else
                raw.append(reinterpret_cast<const char *>(m_chunk.data()), got);
        }
    }
    col->bind_ptr = nullptr;
    if (!good || raw.size() != declared) {
        failure = { Fault::Damaged, std::string("memo of ") + col->name };
        return false;
    }
    out = jetTextToUtf16(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    return true;
}

} // namespace legacy
