// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QLocale>

#include <atomic>

namespace bankeditor {

// The caller fills every field: none has a default initializer here.
struct SortText
{
    QByteArrayView text;
    // Breaks ties between texts that collate equal.
    qint64 number;
    // Handed back by collationOrder() in the sorted order.
    int slot;
};

QList<int> collationOrder(const QList<SortText> &items, const QLocale &locale,
                          const std::atomic<bool> *cancel = nullptr);

} // namespace bankeditor
