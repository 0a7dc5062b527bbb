// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace store::detail {

// Waits until what was written to the file or folder at `path` (opened with `flags`, O_RDONLY
// or O_RDONLY | O_DIRECTORY) is on the disk; false when it could not be opened or synced.
bool syncPath(const QString &path, int flags);

} // namespace store::detail
