// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankeditor/compactrows.h"

#include <QBitArray>
#include <QByteArray>
#include <QList>
#include <QLocale>

#include <atomic>

namespace bankeditor {

// Which rows the grid shows and in what order: a search text, one bank, and a column to sort by.
// Worked out on a thread of its own over a snapshot of the rows, since on a million rows it takes
// longer than a keystroke.
struct RowQuery
{
    // UTF-8; Latin letters already in lower case. Empty: every row.
    QByteArray search;
    // Whether the search holds a Latin letter, so that texts must be compared case-blind.
    bool foldCase = false;
    // Pool index of the one bank shown; -1 for every bank.
    qint64 bank = -1;
    // Pool entries whose text contains the search (a row of such a bank matches).
    QBitArray poolMatches;
    // A column of the grid (QuestionTableModel::Column); -1 keeps the order the rows came in.
    int sortColumn = -1;
    bool descending = false;
    // The pool's texts, for ordering banks and counts.
    QList<QString> pool;
    QLocale locale;

    bool filters() const { return !search.isEmpty() || bank >= 0; }
    // Makes the search part from what the user typed.
    void setSearch(const QString &text);
};

// Whether `text` (UTF-8) holds the query's search.
bool textMatches(QByteArrayView text, const RowQuery &query);

// Whether row `slot` passes the query's search and bank.
bool rowMatches(const CompactRows::Snapshot &rows, qsizetype slot, const RowQuery &query);

// The slots of the rows that pass, in the query's order; rows marked in `deleted` are left out.
// Empty when `cancel` became true meanwhile.
QList<int> computeRowView(const CompactRows::Snapshot &rows, const QBitArray &deleted,
                          const RowQuery &query, const std::atomic<bool> &cancel);

// Sorts the slots `picked` in the query's order (nothing to do when it has none).
void orderRows(QList<int> &picked, const CompactRows::Snapshot &rows, const RowQuery &query,
               const std::atomic<bool> &cancel);

} // namespace bankeditor
