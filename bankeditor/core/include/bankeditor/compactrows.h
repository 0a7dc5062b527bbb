// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace bankeditor {

// One row held for the grid: its number, where its three long texts lie (UTF-8, one after the
// other in a text block), and its bank and count as indexes into a pool of the few distinct
// values they take. 40 bytes, whatever the texts.
struct CompactRow
{
    // Which of a row's columns are missing (NULL), as opposed to empty text.
    enum Missing : quint8 {
        NoBank = 1,
        NoQuestion = 2,
        NoAnswer = 4,
        NoNote = 8,
        NoCount = 16,
    };

    qint64 number = 0;
    quint32 block = 0;
    quint32 offset = 0;
    quint32 questionSize = 0;
    quint32 answerSize = 0;
    quint32 noteSize = 0;
    quint32 bank = 0;
    quint32 count = 0;
    quint8 missing = 0;
};

// Bytes that never move: room for texts, made once with a fixed capacity and filled from the
// start. Large blocks are asked of the system in huge pages where it offers them: a million rows
// bring a quarter of a gigabyte of text, and touching it page by page costs more than copying it.
class TextBlock
{
public:
    TextBlock() = default;
    explicit TextBlock(qsizetype capacity);
    ~TextBlock();
    TextBlock(TextBlock &&other) noexcept;
    TextBlock &operator=(TextBlock &&other) noexcept;

    const char *data() const { return m_data; }
    qsizetype size() const { return m_size; }
    qsizetype room() const { return m_capacity - m_size; }
    // `text` must fit in room().
    void append(QByteArrayView text);
    // Has the system give the block its memory now rather than page by page as it is written:
    // on another thread, this takes that cost off the thread that fills the block.
    void prefault();

private:
    void release();

    char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    qsizetype m_mapped = 0; // bytes mapped straight from the system, or 0 when from malloc
};

// Rows read in one go by a reader that knows nothing of the grid (a thread of its own, say):
// their texts in one block, their banks and counts numbered by the reader's own pool.
struct RowChunk
{
    std::vector<CompactRow> rows; // `block` unused; `bank` and `count` index the reader's pool
    TextBlock texts;
    // The reader's pool entries first used in this chunk, continuing its earlier chunks' ones.
    QList<QByteArray> newPoolEntries;
};

// Builds chunks out of rows as the store hands them over. One builder per reader: its pool
// numbering runs on from chunk to chunk.
class ChunkBuilder
{
public:
    // The first chunk is ready once it holds `firstRows` rows or its `firstBytes` of text are
    // full, so that a grid fills at once; every later one once its `bytes` of text are full.
    ChunkBuilder(qsizetype firstRows, qsizetype firstBytes, qsizetype bytes);

    // Adds a row; true when a chunk is ready to be taken.
    bool add(const store::RowBytes &row);
    bool isEmpty() const { return !m_ready && m_chunk->rows.empty(); }
    // The chunk ready, or else the one being filled (at the end of the rows).
    std::unique_ptr<RowChunk> take();
    // Where the text blocks of `bytes` come from, instead of being made here.
    void setBlockSource(std::function<TextBlock()> source) { m_source = std::move(source); }

private:
    quint32 pooled(QByteArrayView text);

    void begin(qsizetype textBytes);

    std::unique_ptr<RowChunk> m_chunk;
    std::unique_ptr<RowChunk> m_ready;
    std::function<TextBlock()> m_source;
    qsizetype m_rowLimit; // for the first chunk only
    qsizetype m_byteLimit;
    QHash<QByteArray, quint32> m_pool;
    // The last two values looked up: rows come in runs of one bank, and most counts are "0".
    QByteArray m_recent[2];
    quint32 m_recentIndex[2] = { 0, 0 };
};

// Every row the grid knows of, in the order they arrived, each at a fixed slot for the life of
// the program. Rows are held in segments and texts in blocks that never move, so a reader on
// another thread may read the rows below a count it was given while rows are appended; a change
// to an existing row must wait until no such reader runs.
class CompactRows
{
public:
    CompactRows();
    ~CompactRows();
    CompactRows(CompactRows &&) = default;
    CompactRows &operator=(CompactRows &&) = default;

    qsizetype size() const { return m_size; }
    const CompactRow &at(qsizetype slot) const
    {
        return segment(slot >> SegmentBits)[slot & SegmentMask];
    }

    // Appends a chunk's rows, skipping those whose number `skip` holds. Returns the first new
    // slot.
    qsizetype append(RowChunk &&chunk, const QSet<qint64> &skip);
    qsizetype append(const store::QuestionRow &row);

    void setTexts(qsizetype slot, const QString &bank, const QString &question,
                  const QString &answer);
    void setBank(qsizetype slot, const QString &bank);
    // Every column of the row as given; its number stays.
    void setRow(qsizetype slot, const store::QuestionRow &row);

    QByteArrayView question(const CompactRow &row) const;
    QByteArrayView answer(const CompactRow &row) const;
    QByteArrayView note(const CompactRow &row) const;
    const QString &pooled(quint32 index) const { return m_pool.at(index); }
    QByteArrayView pooledBytes(quint32 index) const { return m_poolBytes.at(index); }
    qsizetype poolSize() const { return m_pool.size(); }
    // The pool index of `text`, added when new.
    quint32 pool(const QString &text);
    // The pool index of `text`, or -1 when no row ever carried it.
    qint64 findPooled(const QString &text) const;

    store::QuestionRow row(qsizetype slot) const;

    // What a reader on another thread needs to read the rows below size(): where the segments
    // and the text blocks are. Valid while no row below that size changes.
    struct Snapshot
    {
        std::vector<const CompactRow *> segments;
        std::vector<const char *> blocks;
        qsizetype size = 0;
        const CompactRow &at(qsizetype slot) const
        {
            return segments[slot >> SegmentBits][slot & SegmentMask];
        }
        QByteArrayView question(const CompactRow &row) const
        {
            return { blocks[row.block] + row.offset, row.questionSize };
        }
        QByteArrayView answer(const CompactRow &row) const
        {
            return { blocks[row.block] + row.offset + row.questionSize, row.answerSize };
        }
        QByteArrayView note(const CompactRow &row) const
        {
            return { blocks[row.block] + row.offset + row.questionSize + row.answerSize,
                     row.noteSize };
        }
    };
    Snapshot snapshot() const;

    static constexpr int SegmentBits = 16;
    static constexpr qsizetype SegmentMask = (qsizetype(1) << SegmentBits) - 1;

private:
    CompactRow &slotRef(qsizetype slot) { return segment(slot >> SegmentBits)[slot & SegmentMask]; }
    CompactRow *segment(qsizetype i) const
    {
        return reinterpret_cast<CompactRow *>(const_cast<char *>(m_segments[i].data()));
    }
    CompactRow &push();
    void fill(CompactRow &row, const store::QuestionRow &from);
    // Places texts in the block for this program's own writes; returns block and offset.
    std::pair<quint32, quint32> store(std::initializer_list<QByteArrayView> texts);

    std::vector<TextBlock> m_segments; // of CompactRow
    qsizetype m_size = 0;
    // Text blocks: each chunk's, and blocks for texts this program writes. A block never grows
    // past the room it was made with, so its bytes never move.
    std::vector<TextBlock> m_blocks;
    qsizetype m_ownBlock = -1;
    QList<QString> m_pool;
    QList<QByteArray> m_poolBytes;
    QHash<QString, quint32> m_poolIndex;
    // A reader's pool index -> ours, for the chunks of the one reader that fills the rows.
    QList<quint32> m_readerPool;
};

} // namespace bankeditor
