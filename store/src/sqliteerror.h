// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QString>

namespace store::detail {

// The one wording of SQLite's result codes for the user: `what` is the fixed first part
// ("无法…："), `code` SQLite's result code, primary or extended, and `detail` the driver's own
// text.
Error sqliteError(int code, const QString &what, const QString &detail);

} // namespace store::detail
