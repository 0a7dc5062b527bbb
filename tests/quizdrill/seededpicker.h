// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "quizdrill/picker.h"

#include <memory>
#include <random>

namespace quizdrilltest {

// A picker whose seeds come from a generator with a fixed seed, so that a run repeats exactly.
inline quizdrill::Picker seededPicker(std::uint64_t seed)
{
    auto seeds = std::make_shared<std::mt19937_64>(seed);
    return quizdrill::Picker([seeds] { return (*seeds)(); });
}

} // namespace quizdrilltest
