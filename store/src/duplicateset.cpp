// SPDX-License-Identifier: GPL-3.0-or-later
#include "duplicateset.h"

#include <QHashFunctions>
#include <QStringView>

namespace store::detail {

DuplicateSet::Key DuplicateSet::keyOf(const QuestionRow &row)
{
    const QStringView bank = row.bank ? QStringView(*row.bank) : QStringView();
    const QStringView question = row.question ? QStringView(*row.question) : QStringView();
    const QStringView answer = row.answer ? QStringView(*row.answer) : QStringView();
    // Two 64-bit hashes with different seeds, each text hashed on its own and seeding the next,
    // so that ("ab", "c") and ("a", "bc") do not meet.
    auto chain
        = [&](size_t seed) { return quint64(qHash(answer, qHash(question, qHash(bank, seed)))); };
    return Key { chain(size_t(0x6a09e667f3bcc908ull)), chain(size_t(0xbb67ae8584caa73bull)) };
}

bool DuplicateSet::contains(const QuestionRow &row) const
{
    return m_keys.contains(keyOf(row));
}

bool DuplicateSet::insert(const QuestionRow &row)
{
    const Key key = keyOf(row);
    const qsizetype before = m_keys.size();
    m_keys.insert(key);
    return m_keys.size() != before;
}

} // namespace store::detail
