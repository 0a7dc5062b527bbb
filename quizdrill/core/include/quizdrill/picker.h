// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <random>

namespace quizdrill {

// Picks one index out of a list, uniformly, seeding its generator afresh before every pick.
//
// The seeds come from a source given at construction: the high-resolution clock in the program,
// a seeded generator in tests, so that a run can be repeated and its statistics checked.
class Picker
{
public:
    using SeedSource = std::function<std::uint64_t()>;

    explicit Picker(SeedSource seeds = &Picker::clockSeed);

    // An index from 0 to size - 1, each equally likely. size must be positive.
    qsizetype pick(qsizetype size);

    // The current reading of the high-resolution clock.
    static std::uint64_t clockSeed();

private:
    SeedSource m_seeds;
    std::mt19937_64 m_engine;
};

} // namespace quizdrill
