// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "script.h"

#include "store/settings.h"

namespace reliability {

// What a database held when a test looked at it after the fact.
struct TableState
{
    QString problem; // empty when the database opened and read as it should
    Model rows; // by handle
};

// Opens the database as both programs do at start-up (QuestionStore::open), checks its
// integrity, reads what the practice program reads first (bank names, then each bank's numbers
// in both scopes) and what the editor reads first (every row). With `numbersFollowHandles`, each
// row's number must be its handle plus one, as on a copy that one writer alone changed.
TableState readTable(const store::ConnectionSettings &settings, bool numbersFollowHandles);

// A short account of how two models differ, for failure messages.
QString differences(const Model &expected, const Model &actual);

} // namespace reliability
