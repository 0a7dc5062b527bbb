// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"

#include <QSet>
#include <QtGlobal>

namespace store::detail {

// The (bank, question, answer) triples already in a bank, to skip rows that are there. Keeps a
// 128-bit hash of each triple rather than the texts: a million questions then take some tens of
// megabytes, not the size of the bank twice over. Missing values count as empty text, as the
// programs show them.
class DuplicateSet
{
public:
    void reserve(qsizetype size) { m_keys.reserve(size); }
    bool isEmpty() const { return m_keys.isEmpty(); }

    // True when the row's triple was not there yet (and now is).
    bool insert(const QuestionRow &row);
    bool contains(const QuestionRow &row) const;

private:
    struct Key
    {
        quint64 a;
        quint64 b;
        bool operator==(const Key &) const = default;
        // Already a hash: any 64 bits of it will do.
        friend size_t qHash(const Key &key, size_t seed = 0) { return size_t(key.a ^ seed); }
    };
    static Key keyOf(const QuestionRow &row);

    QSet<Key> m_keys;
};

} // namespace store::detail
