// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/rowview.h"

#include "bankeditor/collationsort.h"
#include "bankeditor/questiontablemodel.h"

#include <QCollator>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <cstring>

namespace bankeditor {

namespace {

// Rows between two looks at the cancel flag: a stale search gives way within a millisecond.
constexpr qsizetype CancelEvery = 4096;

// Only ASCII capitals change; every byte of a multibyte UTF-8 character is 0x80 or above and
// passes through unchanged.
constexpr char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Only the text is lowered here: the search must already be lowered, as setSearch leaves it.
bool containsFolded(QByteArrayView text, QByteArrayView search)
{
    const qsizetype n = search.size();
    if (n > text.size())
        return false;
    const char first = search[0];
    const char *p = text.data();
    // The last start at which the whole search still fits: a 10-byte text and a 3-byte search give
    // starts 0 to 7.
    const char *last = p + text.size() - n;
    for (; p <= last; ++p) {
        // The first byte alone rules out most starts before the rest is compared.
        if (lowered(*p) != first)
            continue;
        qsizetype i = 1;
        while (i < n && lowered(p[i]) == search[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

// UTF-8 never has one character's bytes inside another's, so a byte search finds exactly the
// texts that hold the characters; Latin letters are compared case-blind, nothing else is.
bool contains(QByteArrayView text, const RowQuery &query)
{
    if (query.foldCase)
        return containsFolded(text, query.search);
    if (query.search.size() > text.size())
        return false;
    return memmem(text.data(), std::size_t(text.size()), query.search.constData(),
                  std::size_t(query.search.size()))
        != nullptr;
}

} // namespace

bool textMatches(QByteArrayView text, const RowQuery &query)
{
    return contains(text, query);
}

namespace {

// Slots in [from, to) that pass, in ascending order; a cancelled search gives an empty list, which
// the caller then discards.
QList<int> matchesIn(const CompactRows::Snapshot &rows, const QBitArray &deleted,
                     const RowQuery &query, qsizetype from, qsizetype to,
                     const std::atomic<bool> &cancel)
{
    QList<int> picked;
    for (qsizetype slot = from; slot < to; ++slot) {
        // CancelEvery is a power of two, so the mask picks slots 0, 4096, 8192 and so on.
        if ((slot & (CancelEvery - 1)) == 0 && cancel.load(std::memory_order_relaxed))
            return {};
        // The deleted bits may be fewer than the rows; slots past their end count as present.
        if (slot < deleted.size() && deleted.testBit(slot))
            continue;
        if (rowMatches(rows, slot, query))
            picked.append(int(slot));
    }
    return picked;
}

// Ranks of the pool's entries in the locale's order: banks and counts take few distinct values,
// so each is placed once and rows are sorted by small numbers.
QList<int> poolRanks(const QList<QString> &pool, const QLocale &locale, bool numeric)
{
    // Pool indices sorted, then inverted: pool {"b", "a", "c"} sorts to order {1, 0, 2}, giving
    // ranks {1, 0, 2}.
    QList<int> order(pool.size());
    std::iota(order.begin(), order.end(), 0);
    QCollator collator(locale);
    const auto numberOf = [&](int i, bool *ok) { return pool.at(i).trimmed().toLongLong(ok); };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (numeric) {
            bool okA = false, okB = false;
            const qint64 na = numberOf(a, &okA), nb = numberOf(b, &okB);
            // Counts that are numbers come first, in their numeric order.
            if (okA != okB)
                return okA;
            if (okA)
                return na < nb;
        }
        return collator.compare(pool.at(a), pool.at(b)) < 0;
    });
    QList<int> rank(pool.size());
    for (int i = 0; i < order.size(); ++i)
        rank[order[i]] = i;
    return rank;
}

} // namespace

// Capitals are lowered in the UTF-8 bytes, and case folding is turned on only when a Latin letter
// remains: "ABC1" becomes "abc1" with folding, while "123" takes the plain byte search.
void RowQuery::setSearch(const QString &text)
{
    search = text.toUtf8();
    foldCase = false;
    for (char &c : search) {
        if (c >= 'A' && c <= 'Z')
            c = lowered(c);
        if (c >= 'a' && c <= 'z')
            foldCase = true;
    }
}

bool rowMatches(const CompactRows::Snapshot &rows, qsizetype slot, const RowQuery &query)
{
    const CompactRow &row = rows.at(slot);
    // A negative bank means every bank.
    if (query.bank >= 0 && row.bank != quint32(query.bank))
        return false;
    if (query.search.isEmpty())
        return true;
    // A bit set for the row's bank index accepts the row without searching its three texts.
    if (row.bank < quint32(query.poolMatches.size()) && query.poolMatches.testBit(row.bank))
        return true;
    return contains(rows.question(row), query) || contains(rows.answer(row), query)
        || contains(rows.note(row), query);
}

QList<int> computeRowView(const CompactRows::Snapshot &rows, const QBitArray &deleted,
                          const RowQuery &query, const std::atomic<bool> &cancel)
{
    // Both cores search: the texts of a million rows are a quarter of a gigabyte.
    const qsizetype parts = qBound(1, QThread::idealThreadCount(), 4);
    // Rounded up so the parts cover every row: 10 rows in 4 parts give [0,3), [3,6), [6,9),
    // [9,10); surplus parts come out empty.
    const qsizetype step = (rows.size + parts - 1) / parts;
    QList<QFuture<QList<int>>> others;
    for (qsizetype part = 1; part < parts; ++part) {
        const qsizetype from = qMin(rows.size, part * step);
        const qsizetype to = qMin(rows.size, from + step);
        others.append(QtConcurrent::run(
            [&, from, to] { return matchesIn(rows, deleted, query, from, to, cancel); }));
    }
    // The calling thread takes the first part itself; appending the others in part order keeps all
    // slots ascending.
    QList<int> picked = matchesIn(rows, deleted, query, 0, qMin(rows.size, step), cancel);
    for (QFuture<QList<int>> &other : others)
        picked.append(other.result());
    // Any part may have stopped early with an empty list, so the whole result is dropped.
    if (cancel.load())
        return {};
    orderRows(picked, rows, query, cancel);
    return picked;
}

void orderRows(QList<int> &picked, const CompactRows::Snapshot &rows, const RowQuery &query,
               const std::atomic<bool> &cancel)
{
    using Column = QuestionTableModel::Column;
    const int column = query.sortColumn;
    // With no sort column the rows stay in ascending slot order.
    if (column < 0)
        return;
    if (column == Column::Question || column == Column::Answer || column == Column::Note) {
        QList<SortText> items;
        items.reserve(picked.size());
        for (int slot : std::as_const(picked)) {
            const CompactRow &row = rows.at(slot);
            const QByteArrayView text = column == Column::Question
                ? rows.question(row)
                : (column == Column::Answer ? rows.answer(row) : rows.note(row));
            items.append(SortText { text, row.number, slot });
        }
        picked = collationOrder(items, query.locale, &cancel);
    } else {
        // A key per row, sorted with its number as the tie-break: the rows' own memory is
        // touched once, not at every comparison.
        const QList<int> ranks = column == Column::Number
            ? QList<int>()
            : poolRanks(query.pool, query.locale, column == Column::Count);
        struct Keyed
        {
            qint64 key;
            qint64 number;
            int slot;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(std::size_t(picked.size()));
        for (int slot : std::as_const(picked)) {
            const CompactRow &row = rows.at(slot);
            const qint64 key = column == Column::Number
                ? row.number
                : ranks.at(column == Column::Bank ? row.bank : row.count);
            keyed.push_back({ key, row.number, slot });
        }
        // Cancelled: the sort is skipped and picked keeps its unsorted order.
        if (cancel.load())
            return;
        std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
            // std::sort is not stable, so the number tie-break gives rows with equal keys one
            // fixed order.
            return a.key != b.key ? a.key < b.key : a.number < b.number;
        });
        for (qsizetype i = 0; i < picked.size(); ++i)
            picked[i] = keyed[std::size_t(i)].slot;
    }
    // Reversing the whole list also reverses the tie-break, so equal keys run by descending
    // number.
    if (query.descending)
        std::reverse(picked.begin(), picked.end());
}

} // namespace bankeditor
