// SPDX-License-Identifier: GPL-3.0-or-later
#include "collationsort.h"

#include <QCollator>

#include <algorithm>

namespace bankeditor {

QList<int> collationOrder(const QList<SortText> &items, const QLocale &locale,
                          const std::atomic<bool> *cancel)
{
    QCollator collator(locale);
    QList<SortText> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const SortText &a, const SortText &b) {
        const int c = collator.compare(QString::fromUtf8(a.text), QString::fromUtf8(b.text));
        return c != 0 ? c < 0 : a.number < b.number;
    });
    if (cancel && cancel->load())
        return {};
    QList<int> picked;
    for (const SortText &item : sorted)
        picked.append(item.slot);
    return picked;
}

} // namespace bankeditor
