// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace store {
class QuestionStore;
}

namespace desktop {

class Messages;

// Turns on the automatic backups of the database `store` writes to, as the [backup] settings of
// quizbank.ini say (QuestionStore::keepBackups()): the same for both windows. A backup that
// cannot be made is told once through `messages`, which must outlive the store's backups; the
// window goes on as before.
void keepBackups(store::QuestionStore &store, Messages &messages);

} // namespace desktop
