// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionstore.h"
#include "store/settings.h"
#include "store/status.h"

#include <memory>

namespace quizdrill {

// Owns the program's one connection to the question database for the whole run.
class DataModule2
{
public:
    // Opens the connection; the program cannot run without it, so there is no later retry.
    static store::Result<std::unique_ptr<DataModule2>> create(const store::ConnectionSettings &);

    store::QuestionStore &store() { return *m_store; }

private:
    explicit DataModule2(std::unique_ptr<store::QuestionStore> store);

    std::unique_ptr<store::QuestionStore> m_store;
};

} // namespace quizdrill
