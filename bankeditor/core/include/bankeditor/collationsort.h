// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QLocale>

#include <atomic>

namespace bankeditor {

// One cell of the column the grid is sorted by. The bytes belong to the caller and must stay
// valid and unchanged until collationOrder() returns.
struct SortText
{
    // UTF-8; bytes that are not valid UTF-8 count as the replacement character, as
    // QString::fromUtf8() makes them. Empty for a missing value.
    QByteArrayView text;
    // Orders texts that collate equal.
    qint64 number = 0;
    // What the caller gets back.
    int slot = 0;
};

// The slots of `items` in the order QCollator(locale) gives their texts, equal texts by ascending
// number, then in the order of `items`. Empty texts come first.
//
// A million texts take under a second on two cores and about 40 MB beside the texts: no
// text is converted to a QString unless its order cannot be told from the order of its
// characters alone (texts that differ only in case, accents or ignorable characters, and the
// rare characters whose weight depends on their neighbours).
//
// Returns an empty list as soon as *cancel is seen true; it is read from time to time while the
// sort runs, and may be set from another thread.
QList<int> collationOrder(const QList<SortText> &items, const QLocale &locale,
                          const std::atomic<bool> *cancel = nullptr);

} // namespace bankeditor
