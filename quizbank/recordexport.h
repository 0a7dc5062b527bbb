// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionstore.h"
#include "store/status.h"

#include <QString>

namespace transfercommands {

// Writes every showing the user may read (QuestionStore::readShowings()) to `path` as CSV: UTF-8
// with a byte-order mark, a header row 学员,轮次,所属题库,范围,编号,出题时间,看答案时间,标错, CR LF
// between records, times in ISO 8601 UTC, 标错 as 1 or 0. Read and written a megabyte at a time,
// never the whole history in memory, into a temporary file beside `path` that is put at `path`
// only when whole, never over a file that is there. Returns how many showings the file holds.
store::Result<qint64> exportShowings(store::QuestionStore &db, const QString &path);

} // namespace transfercommands
