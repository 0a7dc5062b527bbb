// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/questiontablemodel.h"

#include <QCollator>
#include <QHash>
#include <QtConcurrent>

#include <algorithm>

namespace bankeditor {

// Holds one background computation of the view. It keeps its own snapshot of the rows, a copy of
// the deleted bits and the query, so the worker never reads the model's live members. The worker
// reaches these through a raw pointer to the Job, so a Job must not be destroyed before its future
// ends; stopJob and cancelReplacement set `cancel` and wait first.
struct QuestionTableModel::Job
{
    CompactRows::Snapshot rows;
    QBitArray deleted;
    RowQuery query;
    std::atomic<bool> cancel { false };
    QFutureWatcher<QList<int>> watcher;
};

// Rows read afresh, built apart from the live ones until takeReplacement swaps them in. `search`,
// `bank`, `sortColumn` and `descending` record the query `view` was worked out for, so that a
// change the user makes meanwhile can be detected and applied after the swap.
struct QuestionTableModel::Replacement
{
    CompactRows rows;
    // The view of `rows`, once worked out: for the search, bank and order below.
    QList<int> view;
    bool ready = false;
    QString search;
    std::optional<QString> bank;
    int sortColumn = -1;
    bool descending = false;
    std::unique_ptr<Job> job;
};

QuestionTableModel::QuestionTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    // The locale orders bank names in bankSizes() and goes to every job through the query.
    m_query.locale = QLocale();
}

QuestionTableModel::~QuestionTableModel()
{
    // Both kinds of job read memory this object owns through pointers, so each is cancelled and
    // waited for before the members are destroyed.
    stopJob();
    cancelReplacement();
}

void QuestionTableModel::setRows(QList<store::QuestionRow> rows)
{
    // A running job holds a snapshot of the old rows, and its slots would mean nothing once they
    // are replaced.
    stopJob();
    beginResetModel();
    // Every row starts live, and the view lists the slots in the order given, so with no search,
    // bank or sort the grid shows the list as passed.
    m_rows = CompactRows();
    m_classMarks.clear();
    m_deleted.clear();
    m_deletedCount = 0;
    m_bankUses.clear();
    m_largestNumber = 0;
    m_countSeen.clear();
    m_added.clear();
    m_view.clear();
    m_view.reserve(rows.size());
    for (const store::QuestionRow &row : rows) {
        const qsizetype slot = m_rows.append(row);
        m_view.append(int(slot));
        useBank(m_rows.at(slot).bank, +1);
        noteRow(slot);
    }
    // Sized to cover every slot, with no bit set.
    m_deleted.resize(m_rows.size());
    m_indicatorSlot = -1;
    endResetModel();
    // The whole set changed, so both reports are forced; reportBanks then emits each signal once.
    m_banksMoved = m_sizesMoved = true;
    reportBanks();
    // The view built above ignores the query; a search, bank filter or sort in force is applied by
    // a job, and the unfiltered view shows until that job ends.
    if (m_query.filters() || m_query.sortColumn >= 0)
        startJob();
}

void QuestionTableModel::appendChunk(RowChunk &&chunk)
{
    // Passing m_added, the numbers this program already put in the grid itself, keeps a row it
    // wrote during the load from being appended a second time. `first` is the first new slot.
    const qsizetype first = m_rows.append(std::move(chunk), m_added);
    m_deleted.resize(m_rows.size());
    for (qsizetype slot = first; slot < m_rows.size(); ++slot) {
        useBank(m_rows.at(slot).bank, +1);
        noteRow(slot);
    }
    reportBanks();
    // A job running reads the rows it was given and picks these up when it is done.
    if (m_job)
        return;
    QList<int> shown;
    const bool filters = m_query.filters();
    // A snapshot is needed only when the new rows must be tested against the query.
    const CompactRows::Snapshot rows = filters ? m_rows.snapshot() : CompactRows::Snapshot();
    if (filters)
        matchBanks(); // the chunk's new banks may hold the search
    for (qsizetype slot = first; slot < m_rows.size(); ++slot) {
        if (!filters || rowMatches(rows, slot, m_query))
            shown.append(int(slot));
    }
    if (shown.isEmpty())
        return;
    // The passing rows go at the end of the grid, in the order they were read.
    beginInsertRows(QModelIndex(), int(m_view.size()), int(m_view.size() + shown.size() - 1));
    m_view.append(shown);
    endInsertRows();
}

// Rows as the grid shows them, in grid order and expanded from the compact form.
QList<store::QuestionRow> QuestionTableModel::rows() const
{
    QList<store::QuestionRow> all;
    all.reserve(m_view.size());
    for (int slot : m_view)
        all.append(m_rows.row(slot));
    return all;
}

// `row` is a grid row, not a slot; it must be within the view.
store::QuestionRow QuestionTableModel::rowAt(int row) const
{
    return m_rows.row(m_view.at(row));
}

// A linear scan over the shown rows only: a row hidden by the search or bank filter gives -1, as
// does an unknown number.
int QuestionTableModel::rowOfNumber(qint64 number) const
{
    for (int row = 0; row < m_view.size(); ++row) {
        if (m_rows.at(m_view.at(row)).number == number)
            return row;
    }
    return -1;
}

// Banks with at least one live row, leaving out the empty name. They are sorted by plain string
// order, whereas bankSizes() collates by locale and keeps the empty name.
QStringList QuestionTableModel::banks() const
{
    QStringList names;
    for (qsizetype i = 0; i < m_bankUses.size(); ++i) {
        if (m_bankUses.at(i) > 0 && !m_rows.pooled(quint32(i)).isEmpty())
            names.append(m_rows.pooled(quint32(i)));
    }
    names.sort();
    return names;
}

// findPooled gives -1 for a name never pooled. A pool entry past the end of m_bankUses (made but
// never carried by a row) also counts as 0.
qsizetype QuestionTableModel::bankSize(const QString &bank) const
{
    const qint64 index = m_rows.findPooled(bank);
    return index >= 0 && index < m_bankUses.size() ? m_bankUses.at(index) : 0;
}

// Every bank with live rows, the empty name included, ordered by the locale's collation.
QList<std::pair<QString, qsizetype>> QuestionTableModel::bankSizes() const
{
    QList<std::pair<QString, qsizetype>> sizes;
    for (qsizetype i = 0; i < m_bankUses.size(); ++i) {
        if (m_bankUses.at(i) > 0)
            sizes.append({ m_rows.pooled(quint32(i)), m_bankUses.at(i) });
    }
    QCollator collator(m_query.locale);
    std::sort(sizes.begin(), sizes.end(),
              [&](const auto &a, const auto &b) { return collator.compare(a.first, b.first) < 0; });
    return sizes;
}

// m_bankUses grows lazily to the pool's size when a bank index is past its end. The bank list is
// marked as moved only when a bank passes between no rows and some: 2 uses going to 1 leaves it
// unmarked, while 1 going to 0 marks it. Sizes are marked on every change.
void QuestionTableModel::useBank(quint32 bank, qsizetype change)
{
    if (m_bankUses.size() <= qsizetype(bank))
        m_bankUses.resize(m_rows.poolSize());
    qsizetype &uses = m_bankUses[bank];
    const bool wasUsed = uses > 0;
    uses += change;
    m_banksMoved = m_banksMoved || wasUsed != (uses > 0);
    m_sizesMoved = true;
}

// Counts are pool indices, so m_countSeen is sized by the pool. Its bits are cleared only by
// setRows and takeReplacement, so countTexts() also lists counts that deleted rows carried.
void QuestionTableModel::noteRow(qsizetype slot)
{
    const CompactRow &row = m_rows.at(slot);
    m_largestNumber = qMax(m_largestNumber, row.number);
    if (m_countSeen.size() <= qsizetype(row.count))
        m_countSeen.resize(m_rows.poolSize());
    m_countSeen.setBit(row.count);
}

// Count texts in pool order, unsorted.
QStringList QuestionTableModel::countTexts() const
{
    QStringList texts;
    for (qsizetype i = 0; i < m_countSeen.size(); ++i) {
        if (m_countSeen.testBit(i))
            texts.append(m_rows.pooled(quint32(i)));
    }
    return texts;
}

void QuestionTableModel::reportBanks()
{
    // Once per operation, not once per row: a bank of 100,000 rows renamed is one report.
    if (std::exchange(m_banksMoved, false))
        emit banksChanged();
    if (std::exchange(m_sizesMoved, false))
        emit bankSizesChanged();
}

// The slot stays in m_rows so that other slots keep their indices; only its bit is set. The view
// is not touched: callers remove the row from it or rebuild it with liveView() or startJob().
void QuestionTableModel::markDeleted(qsizetype slot)
{
    m_deleted.setBit(slot);
    ++m_deletedCount;
    useBank(m_rows.at(slot).bank, -1);
    if (m_indicatorSlot == slot)
        m_indicatorSlot = -1;
}

namespace {
// At most `limit` bytes, cut before a character rather than inside one.
QString fromUtf8Start(QByteArrayView text, qsizetype limit)
{
    // A negative limit means the whole text; data() passes -1 for the display role.
    if (limit < 0 || text.size() <= limit)
        return QString::fromUtf8(text);
    // UTF-8 continuation bytes have 10 as their top bits, so stepping back stops on a lead byte.
    // For "a中b" with limit 2, byte 2 continues 中, so the cut moves to 1, giving "a"; with limit 4,
    // byte 4 is "b", giving "a中".
    while (limit > 0 && (uchar(text[limit]) & 0xC0) == 0x80)
        --limit;
    return QString::fromUtf8(text.first(limit));
}
} // namespace

// Bank and count are pool indices shown as their pooled text; only question, answer and note are
// cut by `limit`.
QString QuestionTableModel::text(const CompactRow &row, Column column, qsizetype limit) const
{
    switch (column) {
    case Bank:
        return m_rows.pooled(row.bank);
    case Number:
        return QString::number(row.number);
    case Question:
        return fromUtf8Start(m_rows.question(row), limit);
    case Answer:
        return fromUtf8Start(m_rows.answer(row), limit);
    case Note:
        return fromUtf8Start(m_rows.note(row), limit);
    case Count:
        return m_rows.pooled(row.count);
    case ColumnCount:
        break;
    }
    return QString();
}

// The number goes into m_added before the row is appended, so a chunk streaming the same row later
// skips it. The row is placed at the end of the view whatever the search or bank filter, and no
// job is started.
void QuestionTableModel::appendRow(const store::QuestionRow &row)
{
    m_added.insert(row.number);
    const int at = int(m_view.size());
    // The insertion is announced before m_view grows, as the model protocol requires.
    beginInsertRows(QModelIndex(), at, at);
    const qsizetype slot = m_rows.append(row);
    m_deleted.resize(m_rows.size());
    m_view.append(int(slot));
    endInsertRows();
    useBank(m_rows.at(slot).bank, +1);
    noteRow(slot);
    reportBanks();
}

void QuestionTableModel::setTexts(int row, const QString &bank, const QString &question,
                                  const QString &answer)
{
    // stopJob reports whether a job ran. Its snapshot may hold the old texts, so the job is
    // started again once the new texts are in.
    const bool restart = stopJob();
    const int slot = m_view.at(row);
    const quint32 oldBank = m_rows.at(slot).bank;
    m_rows.setTexts(slot, bank, question, answer);
    // Only the Bank through Answer columns changed. Without a running job the row stays shown even
    // when it no longer passes the search.
    emit dataChanged(index(row, Bank), index(row, Answer), { Qt::DisplayRole });
    // Bank sizes move only when the bank's pool index changed.
    if (m_rows.at(slot).bank != oldBank) {
        useBank(m_rows.at(slot).bank, +1);
        useBank(oldBank, -1);
        reportBanks();
    }
    if (restart)
        startJob();
}

// The row leaves the view, and its slot is marked deleted rather than erased, so every other slot
// stays valid.
void QuestionTableModel::removeRowAt(int row)
{
    const int slot = m_view.at(row);
    beginRemoveRows(QModelIndex(), row, row);
    m_view.removeAt(row);
    markDeleted(slot);
    endRemoveRows();
    reportBanks();
}

void QuestionTableModel::renameBank(const QString &from, const QString &to,
                                    const QList<qint64> &removed,
                                    const QList<store::QuestionRow> &changed)
{
    // Every live slot is visited, not only the shown ones, because rows hidden by the query belong
    // to the bank too.
    stopJob();
    const QSet<qint64> gone(removed.cbegin(), removed.cend());
    QHash<qint64, const store::QuestionRow *> newer;
    for (const store::QuestionRow &row : changed)
        newer.insert(row.number, &row);
    // -1 when `from` was never pooled, in which case only rows in `removed` or `changed` are
    // touched.
    const qint64 fromIndex = m_rows.findPooled(from);
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        if (m_deleted.testBit(slot))
            continue;
        const CompactRow &row = m_rows.at(slot);
        // Rows merged away are tested first, so a number in both lists is deleted, not updated.
        if (gone.contains(row.number)) {
            markDeleted(slot);
            continue;
        }
        if (const auto found = newer.constFind(row.number); found != newer.cend()) {
            const store::QuestionRow &now = **found;
            useBank(row.bank, -1);
            // The stored row may bring a new count, so noteRow records it.
            m_rows.setRow(slot, now);
            useBank(m_rows.at(slot).bank, +1);
            noteRow(slot);
        } else if (qint64(row.bank) == fromIndex) {
            useBank(row.bank, -1);
            m_rows.setBank(slot, to);
            useBank(m_rows.at(slot).bank, +1);
        }
    }
    // A filter on the old name follows it to the new one, and setBankFilter starts the job.
    // Otherwise a query in force needs a job, and without one the deleted rows are dropped in
    // place.
    if (m_bankFilter && *m_bankFilter == from)
        setBankFilter(to);
    else if (m_query.filters() || m_query.sortColumn >= 0)
        startJob();
    else {
        showView(liveView());
        emit viewChanged();
    }
    reportBanks();
    // Rows changed in place keep their grid row, so the layout signals alone do not repaint them;
    // every cell is repainted.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), { Qt::DisplayRole });
}

void QuestionTableModel::removeBank(const QString &bank)
{
    // An unknown bank name does nothing.
    const qint64 index = m_rows.findPooled(bank);
    if (index < 0)
        return;
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        if (!m_deleted.testBit(slot) && m_rows.at(slot).bank == quint64(index))
            markDeleted(slot);
    }
    // The view first: whoever counts the banks' sizes counts what the grid shows too.
    showView(liveView());
    reportBanks();
    emit viewChanged();
}

// Applies stored changes: numbers in `gone` are marked deleted, and each row in `rows` overwrites
// the live slot of the same number or is appended as new. Numbers with no live slot in `gone` are
// ignored.
void QuestionTableModel::applyRows(const QList<qint64> &gone, const QList<store::QuestionRow> &rows)
{
    stopJob();
    // Deleted slots are skipped, so a number that went and came back maps to its live slot.
    QHash<qint64, qsizetype> slotOf;
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        if (!m_deleted.testBit(slot))
            slotOf.insert(m_rows.at(slot).number, slot);
    }
    for (const qint64 number : gone) {
        if (const qsizetype slot = slotOf.value(number, -1); slot >= 0)
            markDeleted(slot);
    }
    QList<int> added;
    for (const store::QuestionRow &row : rows) {
        if (const qsizetype slot = slotOf.value(row.number, -1); slot >= 0) {
            useBank(m_rows.at(slot).bank, -1);
            m_rows.setRow(slot, row);
            useBank(m_rows.at(slot).bank, +1);
            noteRow(slot);
            continue;
        }
        // The row streamed in at start-up, if it is still to come, must not show twice.
        m_added.insert(row.number);
        const qsizetype slot = m_rows.append(row);
        m_deleted.resize(m_rows.size());
        useBank(m_rows.at(slot).bank, +1);
        noteRow(slot);
        added.append(int(slot));
    }
    reportBanks();
    if (m_query.filters() || m_query.sortColumn >= 0) {
        startJob();
    } else {
        // The grid's own order is by number: the rows coming back are merged in, in one pass
        // however many a bank brings back.
        const auto byNumber
            = [this](int a, int b) { return m_rows.at(a).number < m_rows.at(b).number; };
        // inplace_merge needs both halves in number order. With live numbers 10, 20, 40 and a row
        // 30 coming back, the view becomes 10, 20, 30, 40.
        std::sort(added.begin(), added.end(), byNumber);
        QList<int> view = liveView();
        const qsizetype kept = view.size();
        view.append(added);
        std::inplace_merge(view.begin(), view.begin() + kept, view.end(), byNumber);
        showView(std::move(view));
        emit viewChanged();
    }
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), { Qt::DisplayRole });
}

// The current view minus deleted slots, with the order kept.
QList<int> QuestionTableModel::liveView() const
{
    QList<int> live = m_view;
    live.removeIf([this](int slot) { return m_deleted.testBit(slot); });
    return live;
}

// m_search keeps the text as typed, for finishReplacement and takeReplacement to compare. The view
// is not worked out here; refreshView() or an operation that starts a job applies the search.
void QuestionTableModel::setSearch(const QString &text)
{
    m_search = text;
    m_query.setSearch(text);
    matchBanks();
}

void QuestionTableModel::matchBanks()
{
    // Bank names are searched as the other texts are; the pool grows as rows come in.
    m_query.poolMatches = matchingPool(m_rows, m_query);
}

// Static so that it serves the replacement's rows and pool as well as the live ones. An empty
// search gives a pool-sized array with no bit set.
QBitArray QuestionTableModel::matchingPool(const CompactRows &rows, const RowQuery &query)
{
    QBitArray matches(rows.poolSize());
    if (query.search.isEmpty())
        return matches;
    for (qsizetype i = 0; i < rows.poolSize(); ++i) {
        if (textMatches(rows.pooledBytes(quint32(i)), query))
            matches.setBit(i);
    }
    return matches;
}

void QuestionTableModel::setBankFilter(const std::optional<QString> &bank)
{
    const bool changed = bank != m_bankFilter;
    m_bankFilter = bank;
    // A bank no row carries yet shows nothing; its pool entry is made for it.
    m_query.bank = bank ? qint64(m_rows.pool(*bank)) : -1;
    if (m_bankUses.size() < m_rows.poolSize())
        m_bankUses.resize(m_rows.poolSize());
    matchBanks();
    // The job starts even when the bank did not change; the signal goes out only on a change.
    startJob();
    if (changed)
        emit bankFilterChanged();
}

void QuestionTableModel::sort(int column, Qt::SortOrder order)
{
    // A column outside the grid, -1 included, means the order the rows came in.
    m_query.sortColumn = column >= 0 && column < ColumnCount ? column : -1;
    m_query.descending = order == Qt::DescendingOrder;
    startJob();
}

void QuestionTableModel::refreshView()
{
    startJob();
}

void QuestionTableModel::startJob()
{
    // Any earlier job is dropped before a new one starts, so at most one runs.
    stopJob();
    if (!m_query.filters() && m_query.sortColumn < 0) {
        // Every row as read: no need of another thread.
        QList<int> all;
        // Without a search, bank or sort, the view is every live slot in slot order, built here on
        // the calling thread.
        all.reserve(totalRows());
        for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
            if (!m_deleted.testBit(slot))
                all.append(int(slot));
        }
        showView(std::move(all));
        emit viewChanged();
        return;
    }
    // A pool that grew since the last match would leave new banks untested.
    if (m_query.poolMatches.size() != m_rows.poolSize())
        matchBanks();
    // viewChanged is emitted now and again by jobDone when the result is shown.
    m_job = runJob(m_rows, m_deleted, m_query, &QuestionTableModel::jobDone);
    emit viewChanged();
}

std::unique_ptr<QuestionTableModel::Job>
QuestionTableModel::runJob(const CompactRows &rows, const QBitArray &deleted, RowQuery query,
                           void (QuestionTableModel::*done)())
{
    auto job = std::make_unique<Job>();
    job->rows = rows.snapshot();
    job->deleted = deleted;
    job->query = std::move(query);
    // The pool texts are copied into the query so that the worker never reads m_rows' pool, which
    // keeps growing on the model's thread.
    job->query.pool.clear();
    for (qsizetype i = 0; i < rows.poolSize(); ++i)
        job->query.pool.append(rows.pooled(quint32(i)));
    // The receiver is this object, so `done` runs on the model's thread.
    connect(&job->watcher, &QFutureWatcher<QList<int>>::finished, this, done);
    Job *running = job.get();
    job->watcher.setFuture(QtConcurrent::run([running] {
        return computeRowView(running->rows, running->deleted, running->query, running->cancel);
    }));
    return job;
}

// Returns whether a job was running. Disconnecting keeps the finished signal from reaching
// jobDone, and waiting blocks until the worker sees `cancel`; computeRowView then returns empty.
bool QuestionTableModel::stopJob()
{
    if (!m_job)
        return false;
    m_job->cancel = true;
    m_job->watcher.disconnect(this);
    m_job->watcher.waitForFinished();
    m_job.reset();
    return true;
}

// Blocks until the running job ends and shows its result at once. jobDone's check for a job makes
// a second call do nothing.
void QuestionTableModel::waitForView()
{
    if (!m_job)
        return;
    m_job->watcher.waitForFinished();
    jobDone();
}

void QuestionTableModel::jobDone()
{
    if (!m_job)
        return;
    // `seen` is the snapshot's row count. For example, with 1,000 rows in the snapshot and 200
    // arriving meanwhile, slots 1,000 to 1,199 are tested here and the passing ones follow the
    // picked order at the end.
    QList<int> picked = m_job->watcher.result();
    const qsizetype seen = m_job->rows.size;
    m_job.reset();
    // Rows deleted meanwhile go; rows that came in meanwhile follow, if they pass.
    picked.removeIf([this](int slot) { return m_deleted.testBit(slot); });
    if (seen < m_rows.size()) {
        matchBanks();
        const CompactRows::Snapshot rows = m_rows.snapshot();
        for (qsizetype slot = seen; slot < m_rows.size(); ++slot) {
            if (!m_deleted.testBit(slot) && rowMatches(rows, slot, m_query))
                picked.append(int(slot));
        }
    }
    showView(std::move(picked));
    emit viewChanged();
}

void QuestionTableModel::beginReplacement()
{
    // Any earlier replacement, and its job, is dropped first.
    cancelReplacement();
    m_next = std::make_unique<Replacement>();
}

void QuestionTableModel::appendReplacement(RowChunk &&chunk)
{
    // Chunks are taken only while rows are being collected: not once the view is worked out or
    // being worked out. No numbers are skipped.
    if (m_next && !m_next->ready && !m_next->job)
        m_next->rows.append(std::move(chunk), {});
}

void QuestionTableModel::finishReplacement()
{
    // Works once per replacement; later calls return.
    if (!m_next || m_next->ready || m_next->job)
        return;
    Replacement &next = *m_next;
    next.search = m_search;
    next.bank = m_bankFilter;
    next.sortColumn = m_query.sortColumn;
    next.descending = m_query.descending;
    // The query as it stands, with what it says of banks in the new rows' own pool.
    RowQuery query = m_query;
    // Pool indices differ between the two row sets, so the bank filter and the bank matches are
    // worked out again in the new rows' pool, which may gain an entry for the filtered name.
    query.bank = m_bankFilter ? qint64(next.rows.pool(*m_bankFilter)) : -1;
    query.poolMatches = matchingPool(next.rows, query);
    // With nothing to filter or sort, the view is every slot in read order, and replacementReady
    // is emitted before this call returns.
    if (!query.filters() && query.sortColumn < 0) {
        next.view.reserve(next.rows.size());
        for (qsizetype slot = 0; slot < next.rows.size(); ++slot)
            next.view.append(int(slot));
        next.ready = true;
        emit replacementReady();
        return;
    }
    // A fresh read holds no deleted rows, so the deleted array is all clear.
    next.job = runJob(next.rows, QBitArray(next.rows.size()), std::move(query),
                      &QuestionTableModel::replacementJobDone);
}

void QuestionTableModel::replacementJobDone()
{
    // Returns when the replacement was cancelled or already done.
    if (!m_next || !m_next->job)
        return;
    m_next->view = m_next->job->watcher.result();
    m_next->job.reset();
    m_next->ready = true;
    emit replacementReady();
}

void QuestionTableModel::cancelReplacement()
{
    if (!m_next)
        return;
    // The worker reads the replacement's rows through a pointer, so it is stopped and awaited
    // before they are freed.
    if (m_next->job) {
        m_next->job->cancel = true;
        m_next->job->watcher.disconnect(this);
        m_next->job->watcher.waitForFinished();
    }
    m_next.reset();
}

void QuestionTableModel::takeReplacement()
{
    // Does nothing until finishReplacement or its job has made the view ready.
    if (!m_next || !m_next->ready)
        return;
    // A job still reading the rows about to go must end first.
    stopJob();
    const std::unique_ptr<Replacement> next = std::move(m_next);
    emit layoutAboutToBeChanged();
    // The views' current and selected rows go to the rows of the same numbers, if shown.
    const QModelIndexList before = persistentIndexList();
    QList<qint64> numbers;
    numbers.reserve(before.size());
    QHash<qint64, int> rowOfNumber;
    for (const QModelIndex &index : before) {
        // A persistent index past the end of the view has no number and becomes invalid.
        const qint64 number
            = index.row() < m_view.size() ? m_rows.at(m_view.at(index.row())).number : -1;
        numbers.append(number);
        if (number >= 0)
            rowOfNumber.insert(number, -1);
    }
    // `next` is destroyed when this function returns, once its rows have been moved out.
    m_rows = std::move(next->rows);
    // The figures belong to the slots of the rows replaced.
    m_classMarks.clear();
    m_deleted = QBitArray(m_rows.size());
    m_deletedCount = 0;
    m_added.clear();
    m_indicatorSlot = -1;
    // Every slot of the new rows is live, so bank uses are counted from scratch.
    m_bankUses = QList<qsizetype>(m_rows.poolSize(), 0);
    m_largestNumber = 0;
    m_countSeen.clear();
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        ++m_bankUses[m_rows.at(slot).bank];
        noteRow(slot);
    }
    m_banksMoved = m_sizesMoved = true;
    m_view = next->view;
    // One pass over the new view finds the grid row of each remembered number; a number not shown
    // keeps -1, and its index becomes invalid.
    if (!rowOfNumber.isEmpty()) {
        for (int row = 0; row < m_view.size(); ++row) {
            const auto found = rowOfNumber.find(m_rows.at(m_view.at(row)).number);
            if (found != rowOfNumber.end())
                *found = row;
        }
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = numbers.at(i) >= 0 ? rowOfNumber.value(numbers.at(i), -1) : -1;
        after.append(row >= 0 ? createIndex(row, before.at(i).column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    // m_query's bank and bank matches still refer to the old pool, so they are worked out again
    // before anything reads them.
    m_query.bank = m_bankFilter ? qint64(m_rows.pool(*m_bankFilter)) : -1;
    if (m_bankUses.size() < m_rows.poolSize())
        m_bankUses.resize(m_rows.poolSize());
    matchBanks();
    emit layoutChanged();
    reportBanks();
    // A search, bank or order chosen while the view was worked out applies now.
    if (next->search != m_search || next->bank != m_bankFilter
        || next->sortColumn != m_query.sortColumn || next->descending != m_query.descending)
        startJob();
    else
        emit viewChanged();
}

// Replaces the view while keeping each persistent index (current row, selection) on the same slot:
// an index on row 5 showing slot 42 moves to row 2 if slot 42 is at row 2 of `picked`, and becomes
// invalid if the slot is not there.
void QuestionTableModel::showView(QList<int> picked)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QHash<int, int> rowOfSlot;
    for (const QModelIndex &index : before) {
        if (index.row() < m_view.size())
            rowOfSlot.insert(m_view.at(index.row()), -1);
    }
    if (!rowOfSlot.isEmpty()) {
        for (int row = 0; row < picked.size(); ++row) {
            const auto found = rowOfSlot.find(picked.at(row));
            if (found != rowOfSlot.end())
                *found = row;
        }
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        const int row
            = index.row() < m_view.size() ? rowOfSlot.value(m_view.at(index.row()), -1) : -1;
        after.append(row >= 0 ? createIndex(row, index.column()) : QModelIndex());
    }
    m_view = std::move(picked);
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void QuestionTableModel::setIndicatorRow(int row)
{
    // The indicator is held by slot rather than by row, so it follows its row through a new order;
    // a row out of range clears it.
    const qint64 slot = row >= 0 && row < m_view.size() ? m_view.at(row) : -1;
    if (slot == m_indicatorSlot)
        return;
    const int old = indicatorRow();
    m_indicatorSlot = slot;
    // Only the old and new rows' headers are repainted.
    if (old >= 0)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0 && slot >= 0)
        emit headerDataChanged(Qt::Vertical, row, row);
}

int QuestionTableModel::indicatorRow() const
{
    // A linear search for the slot in the view: -1 when no row is marked or the marked row is
    // hidden.
    if (m_indicatorSlot < 0)
        return -1;
    const auto found = std::find(m_view.cbegin(), m_view.cend(), int(m_indicatorSlot));
    return found == m_view.cend() ? -1 : int(found - m_view.cbegin());
}

int QuestionTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_view.size());
}

int QuestionTableModel::columnCount(const QModelIndex &parent) const
{
    // The extra column exists only while the figures are shown.
    return parent.isValid() ? 0 : ColumnCount + (m_classMarksShown ? 1 : 0);
}

QVariant QuestionTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    // LineStartRole gives the same text as the display role, cut to LineStartBytes.
    if (role != Qt::DisplayRole && role != LineStartRole)
        return QVariant();
    if (index.column() == ClassMarksColumn) {
        const int slot = m_view.at(index.row());
        // Rows appended after the figures were read have slots past m_classMarks and show 0.
        return QString::number(slot < m_classMarks.size() ? m_classMarks.at(slot) : 0);
    }
    // A missing value is held as empty text, which is how it shows.
    return text(m_rows.at(m_view.at(index.row())), Column(index.column()),
                role == LineStartRole ? LineStartBytes : -1);
}

QVariant QuestionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= m_view.size())
            return QVariant();
        // The row indicator: an arrow on the current row, nothing on the others.
        return m_view.at(section) == m_indicatorSlot ? QStringLiteral("▶") : QString();
    }
    switch (section) {
    case Bank:
        return QStringLiteral("所属题库");
    case Number:
        return QStringLiteral("编号");
    case Question:
        return QStringLiteral("题目");
    case Answer:
        return QStringLiteral("答案");
    case Note:
        return QStringLiteral("自我备注");
    case Count:
        return QStringLiteral("标记次数");
    case ClassMarksColumn:
        return m_classMarksShown ? QVariant(QStringLiteral("错题人数")) : QVariant();
    }
    return QVariant();
}

void QuestionTableModel::showClassMarks(const QList<store::ClassMarks> &marks)
{
    // Figures are matched to slots by number. A number without a figure gets 0, and a learner
    // count above INT32_MAX is clamped to it.
    QHash<qint64, qint32> byNumber;
    byNumber.reserve(marks.size());
    for (const store::ClassMarks &mark : marks)
        byNumber.insert(mark.number, qint32(qMin<qint64>(mark.learners, INT32_MAX)));
    QList<qint32> counts(m_rows.size(), 0);
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot)
        counts[slot] = byNumber.value(m_rows.at(slot).number);
    m_classMarks = std::move(counts);
    // The first figures insert the column; later figures only repaint it.
    if (!m_classMarksShown) {
        beginInsertColumns(QModelIndex(), ClassMarksColumn, ClassMarksColumn);
        m_classMarksShown = true;
        endInsertColumns();
    } else if (rowCount() > 0) {
        emit dataChanged(index(0, ClassMarksColumn), index(rowCount() - 1, ClassMarksColumn),
                         { Qt::DisplayRole });
    }
}

void QuestionTableModel::hideClassMarks()
{
    // Does nothing when the column is not shown.
    if (!m_classMarksShown)
        return;
    beginRemoveColumns(QModelIndex(), ClassMarksColumn, ClassMarksColumn);
    m_classMarksShown = false;
    m_classMarks.clear();
    endRemoveColumns();
}

Qt::ItemFlags QuestionTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Never editable: rows change only through the buttons.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace bankeditor
