// SPDX-License-Identifier: GPL-3.0-or-later
#include "quizdrill/picker.h"

#include <chrono>

namespace quizdrill {

Picker::Picker(SeedSource seeds)
    : m_seeds(std::move(seeds))
{
}

qsizetype Picker::pick(qsizetype size)
{
    Q_ASSERT(size > 0);
    m_engine.seed(m_seeds());
    // uniform_int_distribution rejects out-of-range draws instead of taking a modulo, so no
    // index is favoured however large the list is.
    std::uniform_int_distribution<qsizetype> index(0, size - 1);
    return index(m_engine);
}

std::uint64_t Picker::clockSeed()
{
    return static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

} // namespace quizdrill
