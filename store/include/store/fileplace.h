// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace store {

// Puts the finished file `from` at the name `to` in one step, so that `to` is either absent or
// whole, and never over a file that is there, even one made a moment ago. Both names are on one
// file system (the caller writes `from` beside `to`). Returns 0, or the errno of the failure:
// EEXIST when the name is taken. The caller words the message, since only it knows what the
// file is to the user.
int placeNewFile(const QString &from, const QString &to);

} // namespace store
