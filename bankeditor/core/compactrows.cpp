// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/compactrows.h"

#include <QSet>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace bankeditor {

namespace {

// Room for this program's own texts, block by block: a few thousand edits fill one.
constexpr qsizetype OwnBlockSize = 1 << 20;

// Gives nullopt for a missing text, so the caller can flag it apart from an empty one; otherwise
// the view points into `holder`, which must outlive it and not be reassigned meanwhile.
std::optional<QByteArrayView> utf8Of(const store::Text &text, QByteArray &holder)
{
    if (!text)
        return std::nullopt;
    holder = text->toUtf8();
    return QByteArrayView(holder);
}

// 2 MiB; blocks of at least this size are mapped from the system, smaller ones come from malloc.
constexpr qsizetype HugePage = qsizetype(2) << 20;

} // namespace

// A capacity of 0 allocates nothing and leaves data() null, as begin(0) relies on.
TextBlock::TextBlock(qsizetype capacity)
    : m_capacity(capacity)
{
    if (capacity >= HugePage) {
        // Mapped on a boundary of a huge page, so that the system can back the whole huge pages
        // of it with huge pages; the rest, less than one, with small pages, as it is touched.
        constexpr qsizetype Page = 4096;
        // Rounded up to whole small pages: a capacity of 3,000,001 maps 3,002,368 bytes.
        const qsizetype rounded = (capacity + Page - 1) / Page * Page;
        // One huge page more than needed, so that a 2 MiB boundary with `rounded` bytes after it
        // surely lies inside the mapping.
        void *map = mmap(nullptr, std::size_t(rounded + HugePage), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<quintptr>(map);
        // The first 2 MiB boundary at or after the mapping's start.
        const quintptr aligned = (start + HugePage - 1) / HugePage * HugePage;
        // The head before the boundary is given back; it is less than one huge page.
        if (aligned > start)
            munmap(map, aligned - start);
        const quintptr end = start + quintptr(rounded + HugePage);
        // The tail past the kept range is given back too: head and tail together are exactly the
        // extra huge page.
        if (end > aligned + quintptr(rounded))
            munmap(reinterpret_cast<void *>(aligned + rounded), end - aligned - rounded);
        m_data = reinterpret_cast<char *>(aligned);
        // Nonzero marks the block as mapped, and is exactly the length release() unmaps from
        // m_data.
        m_mapped = rounded;
        // Only the whole huge pages of the capacity are advised: a 5 MiB block advises 4 MiB.
        madvise(m_data, std::size_t(capacity / HugePage * HugePage), MADV_HUGEPAGE);
    } else if (capacity > 0) {
        m_data = static_cast<char *>(std::malloc(std::size_t(capacity)));
        if (!m_data)
            throw std::bad_alloc();
    }
}

TextBlock::~TextBlock()
{
    release();
}

// The moved-from block is left empty, so its destructor frees nothing.
TextBlock::TextBlock(TextBlock &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
    , m_mapped(std::exchange(other.m_mapped, 0))
{
}

// Frees this block's own memory before taking over the other's; a self-move is skipped so it does
// not free what it keeps.
TextBlock &TextBlock::operator=(TextBlock &&other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

// m_mapped chooses between munmap and free; an empty block frees a null pointer, which does
// nothing.
void TextBlock::release()
{
    if (m_mapped)
        munmap(m_data, std::size_t(m_mapped));
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = m_mapped = 0;
}

// An empty view may have a null data pointer, so memcpy is skipped for it; the size check is only
// asserted.
void TextBlock::append(QByteArrayView text)
{
    Q_ASSERT(text.size() <= room());
    if (!text.isEmpty())
        std::memcpy(m_data + m_size, text.data(), std::size_t(text.size()));
    m_size += text.size();
}

// Blocks of capacity 0 have nothing to touch.
void TextBlock::prefault()
{
    if (!m_data || m_capacity == 0)
        return;
    // When the system refuses the populate advice, the loop below does the same work by hand.
    if (m_mapped && madvise(m_data, std::size_t(m_mapped), MADV_POPULATE_WRITE) == 0)
        return;
    // Older systems: one write a page does the same.
    for (qsizetype at = m_size; at < m_capacity; at += 4096)
        m_data[at] = 0;
}

// m_rowLimit starts at `firstRows` and is lifted once the first chunk is ready (see add()).
ChunkBuilder::ChunkBuilder(qsizetype firstRows, qsizetype firstBytes, qsizetype bytes)
    : m_rowLimit(firstRows)
    , m_byteLimit(bytes)
{
    begin(firstBytes);
}

// Reserves for rows of about 128 bytes of text: a 1 MiB block reserves 8,193 rows, or fewer when
// the row limit is lower.
void ChunkBuilder::begin(qsizetype textBytes)
{
    m_chunk = std::make_unique<RowChunk>();
    m_chunk->rows.reserve(std::size_t(qMin(m_rowLimit, textBytes / 128 + 1)));
    // Only blocks of exactly the regular size come from the source; the first chunk's, oversized
    // ones and begin(0)'s are made here.
    m_chunk->texts = m_source && textBytes == m_byteLimit ? m_source() : TextBlock(textBytes);
}

// A stored recent index is the pool index plus one, so 0 marks an empty cache slot.
quint32 ChunkBuilder::pooled(QByteArrayView text)
{
    for (int i = 0; i < 2; ++i) {
        if (m_recentIndex[i] > 0 && QByteArrayView(m_recent[i]) == text)
            return m_recentIndex[i] - 1;
    }
    // Looked up where the bytes lie; copied only when new.
    auto found = m_pool.constFind(QByteArray::fromRawData(text.data(), text.size()));
    // A new value takes the next index and is appended to the chunk's list in index order, which
    // is how CompactRows::append() maps the reader's numbering onto its own.
    if (found == m_pool.cend()) {
        const QByteArray key = text.toByteArray();
        found = m_pool.insert(key, quint32(m_pool.size()));
        m_chunk->newPoolEntries.append(key);
    }
    // The older of the two makes room; the pool's own copy is shared, not copied.
    m_recent[1] = std::move(m_recent[0]);
    m_recentIndex[1] = m_recentIndex[0];
    m_recent[0] = found.key();
    m_recentIndex[0] = *found + 1;
    return *found;
}

// A missing column is flagged in `missing` and stored as zero bytes.
bool ChunkBuilder::add(const store::RowBytes &from)
{
    CompactRow row;
    row.number = from.number;
    const auto text = [&](const std::optional<QByteArrayView> &value, quint8 flag) {
        if (!value) {
            row.missing |= flag;
            return QByteArrayView();
        }
        return *value;
    };
    const QByteArrayView question = text(from.question, CompactRow::NoQuestion);
    const QByteArrayView answer = text(from.answer, CompactRow::NoAnswer);
    const QByteArrayView note = text(from.note, CompactRow::NoNote);
    // Room first: the pool entries this row brings go with the chunk that holds it.
    const qsizetype need = question.size() + answer.size() + note.size();
    // The caller must take() a ready chunk before adding more, or the ready one would be
    // overwritten.
    if (need > m_chunk->texts.room()) {
        // The block is full: the chunk is ready, and the next one gets a block this row fits in.
        Q_ASSERT(!m_ready);
        // A chunk with no rows yet (a first row larger than its block) is simply replaced.
        if (!m_chunk->rows.empty())
            m_ready = std::move(m_chunk);
        // A row larger than a regular block gets a block of its own size: a 3 MiB row with 1 MiB
        // chunks gets 3 MiB.
        begin(qMax(m_byteLimit, need));
    }
    row.bank = pooled(text(from.bank, CompactRow::NoBank));
    row.count = pooled(text(from.count, CompactRow::NoCount));
    TextBlock &texts = m_chunk->texts;
    row.offset = quint32(texts.size());
    row.questionSize = quint32(question.size());
    row.answerSize = quint32(answer.size());
    row.noteSize = quint32(note.size());
    texts.append(question);
    texts.append(answer);
    texts.append(note);
    m_chunk->rows.push_back(row);
    // The row limit applies only while the first chunk fills; a chunk already made ready by a full
    // block is not followed by another.
    if (!m_ready && qsizetype(m_chunk->rows.size()) >= m_rowLimit) {
        m_ready = std::move(m_chunk);
        begin(m_byteLimit);
    }
    // From the first ready chunk on, chunks end only when their text block is full.
    if (m_ready)
        m_rowLimit = std::numeric_limits<qsizetype>::max();
    return m_ready != nullptr;
}

// At the end of the rows, a ready chunk is taken first; the partial one remains for the next call.
std::unique_ptr<RowChunk> ChunkBuilder::take()
{
    if (m_ready)
        return std::move(m_ready);
    auto last = std::move(m_chunk);
    begin(0);
    return last;
}

CompactRows::CompactRows() = default;
CompactRows::~CompactRows() = default;

// Rows go in segments of 65,536 rows; at 40 bytes a row a segment is 2,621,440 bytes, so each is
// mapped. A row's bytes stay put when m_segments grows, since moving a TextBlock moves only its
// pointer.
CompactRow &CompactRows::push()
{
    if ((m_size >> SegmentBits) >= qsizetype(m_segments.size()))
        m_segments.emplace_back(qsizetype(sizeof(CompactRow)) * (SegmentMask + 1));
    // Rows are built in the segment's raw bytes with placement new.
    CompactRow *row = new (&slotRef(m_size++)) CompactRow;
    return *row;
}

// The index is the entry's place in m_pool; m_poolBytes keeps its UTF-8 at the same index, and
// entries are never removed.
quint32 CompactRows::pool(const QString &text)
{
    const auto found = m_poolIndex.constFind(text);
    if (found != m_poolIndex.cend())
        return *found;
    const auto index = quint32(m_pool.size());
    m_poolIndex.insert(text, index);
    m_pool.append(text);
    m_poolBytes.append(text.toUtf8());
    return index;
}

qint64 CompactRows::findPooled(const QString &text) const
{
    const auto found = m_poolIndex.constFind(text);
    return found == m_poolIndex.cend() ? -1 : qint64(*found);
}

// Reader index i maps to m_readerPool[i]; this holds only while every chunk comes, in order, from
// the one builder.
qsizetype CompactRows::append(RowChunk &&chunk, const QSet<qint64> &skip)
{
    for (const QByteArray &entry : std::as_const(chunk.newPoolEntries))
        m_readerPool.append(pool(QString::fromUtf8(entry)));
    // The chunk's block is kept even when every row is skipped; its index is the `block` of each
    // of its rows.
    const auto block = quint32(m_blocks.size());
    m_blocks.push_back(std::move(chunk.texts));
    const qsizetype first = m_size;
    for (const CompactRow &from : chunk.rows) {
        if (!skip.isEmpty() && skip.contains(from.number))
            continue;
        CompactRow &to = push();
        to = from;
        to.block = block;
        to.bank = m_readerPool.at(from.bank);
        to.count = m_readerPool.at(from.count);
    }
    // When every row was skipped, this equals size().
    return first;
}

// A row's three texts lie one after the other, so a single offset addresses them all.
std::pair<quint32, quint32> CompactRows::store(std::initializer_list<QByteArrayView> texts)
{
    qsizetype need = 0;
    for (QByteArrayView text : texts)
        need += text.size();
    // When the own block lacks room, a new one is started; the old one stays, as rows still point
    // into it.
    if (m_ownBlock < 0 || m_blocks[m_ownBlock].room() < need) {
        m_ownBlock = qsizetype(m_blocks.size());
        m_blocks.emplace_back(qMax(OwnBlockSize, need));
    }
    TextBlock &block = m_blocks[m_ownBlock];
    const auto offset = quint32(block.size());
    for (QByteArrayView text : texts)
        block.append(text);
    return { quint32(m_ownBlock), offset };
}

qsizetype CompactRows::append(const store::QuestionRow &from)
{
    const qsizetype slot = m_size;
    CompactRow &row = push();
    row = CompactRow();
    row.number = from.number;
    fill(row, from);
    return slot;
}

// The new texts are appended; the old bytes stay unused in their block.
void CompactRows::setRow(qsizetype slot, const store::QuestionRow &row)
{
    fill(slotRef(slot), row);
}

// The holders keep the UTF-8 alive until store() has copied it.
void CompactRows::fill(CompactRow &row, const store::QuestionRow &from)
{
    QByteArray holders[3];
    const auto question = utf8Of(from.question, holders[0]);
    const auto answer = utf8Of(from.answer, holders[1]);
    const auto note = utf8Of(from.note, holders[2]);
    const auto [block, offset]
        = store({ question.value_or(QByteArrayView()), answer.value_or(QByteArrayView()),
                  note.value_or(QByteArrayView()) });
    row.block = block;
    row.offset = offset;
    row.questionSize = quint32(question ? question->size() : 0);
    row.answerSize = quint32(answer ? answer->size() : 0);
    row.noteSize = quint32(note ? note->size() : 0);
    // A missing bank or count is pooled as the empty name, and its flag tells row() to give it
    // back as missing.
    row.bank = pool(store::orEmpty(from.bank));
    row.count = pool(store::orEmpty(from.count));
    row.missing = (from.bank ? 0 : CompactRow::NoBank) | (question ? 0 : CompactRow::NoQuestion)
        | (answer ? 0 : CompactRow::NoAnswer) | (note ? 0 : CompactRow::NoNote)
        | (from.count ? 0 : CompactRow::NoCount);
}

// The note is stored again with the new texts so that all three stay together from the new offset;
// the note's size and its NoNote and NoCount flags stay as they were.
void CompactRows::setTexts(qsizetype slot, const QString &bank, const QString &question,
                           const QString &answer)
{
    CompactRow &row = slotRef(slot);
    const QByteArray q = question.toUtf8(), a = answer.toUtf8();
    const QByteArray n = note(row).toByteArray();
    const auto [block, offset] = store({ q, a, n });
    row.block = block;
    row.offset = offset;
    row.questionSize = quint32(q.size());
    row.answerSize = quint32(a.size());
    row.bank = pool(bank);
    row.missing &= ~quint8(CompactRow::NoBank | CompactRow::NoQuestion | CompactRow::NoAnswer);
}

void CompactRows::setBank(qsizetype slot, const QString &bank)
{
    CompactRow &row = slotRef(slot);
    row.bank = pool(bank);
    row.missing &= ~quint8(CompactRow::NoBank);
}

QByteArrayView CompactRows::question(const CompactRow &row) const
{
    return { m_blocks[row.block].data() + row.offset, row.questionSize };
}

QByteArrayView CompactRows::answer(const CompactRow &row) const
{
    // The answer follows the question: with offset 100 and questionSize 10, it starts at 110 and
    // the note at 110 plus answerSize.
    return { m_blocks[row.block].data() + row.offset + row.questionSize, row.answerSize };
}

QByteArrayView CompactRows::note(const CompactRow &row) const
{
    return { m_blocks[row.block].data() + row.offset + row.questionSize + row.answerSize,
             row.noteSize };
}

// Rebuilds a full row on request; columns flagged missing come back as nullopt rather than empty
// text.
store::QuestionRow CompactRows::row(qsizetype slot) const
{
    const CompactRow &from = at(slot);
    const auto text = [&](quint8 flag, auto make) -> store::Text {
        if (from.missing & flag)
            return std::nullopt;
        return make();
    };
    return store::QuestionRow {
        from.number,
        text(CompactRow::NoBank, [&] { return m_pool.at(from.bank); }),
        text(CompactRow::NoQuestion, [&] { return QString::fromUtf8(question(from)); }),
        text(CompactRow::NoAnswer, [&] { return QString::fromUtf8(answer(from)); }),
        text(CompactRow::NoNote, [&] { return QString::fromUtf8(note(from)); }),
        text(CompactRow::NoCount, [&] { return m_pool.at(from.count); }),
    };
}

// Only pointers are copied; they stay good as m_segments and m_blocks grow, because the bytes they
// point at are never moved.
CompactRows::Snapshot CompactRows::snapshot() const
{
    Snapshot s;
    s.size = m_size;
    for (qsizetype i = 0; i < qsizetype(m_segments.size()); ++i)
        s.segments.push_back(segment(i));
    for (const TextBlock &block : m_blocks)
        s.blocks.push_back(block.data());
    return s;
}

} // namespace bankeditor
