// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// The columns a spreadsheet of questions may have, and the names its header row may give them:
// the same for CSV, TSV and workbooks.
namespace questioncolumns {

enum class Column { Number, Bank, Question, Answer, Note, Count };
constexpr int kCount = 6;

// The column a header cell names: Chinese, or English in any case, blanks around it ignored.
std::optional<Column> forName(const QString &name);

// The column's Chinese name, as export writes it.
QString chineseName(Column column);

// Every name, for messages: "编号、所属题库、…，或 number、bank、…".
QString allNames();

// A question number as a cell or field holds it. ok: a positive integer; huge: digits beyond what
// 64 bits hold, a number only too large to keep (its value is then the largest qint64).
struct Number
{
    qint64 value = 0;
    bool ok = false;
    bool huge = false;
};
Number parseNumber(const QString &text);

} // namespace questioncolumns
