// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace store {

// A column value that may be missing (NULL). The windows show a missing value as empty text;
// the store keeps the difference so that the marked scope and copies between databases stay
// exact.
using Text = std::optional<QString>;

inline QString orEmpty(const Text &text)
{
    return text.value_or(QString());
}

// The largest number a row carried in from elsewhere (an import, a restore) may keep; the least
// is 1. Far below
// SQLite's own limit, so that the store can go on numbering new questions after it for ever; and
// every number up to it is exact as a double, which is how spreadsheet programs hold numbers.
constexpr qint64 kLargestNumber = (qint64(1) << 53) - 1;

// One row of table 题.
struct QuestionRow
{
    qint64 number = 0; // 编号, assigned by the store
    Text bank; // 所属题库
    Text question; // 题目
    Text answer; // 答案
    Text note; // 自我备注
    Text count; // 标记次数: decimal text, "0" when not marked

    friend bool operator==(const QuestionRow &, const QuestionRow &) = default;
};

// One row as the database hands it over, its texts as UTF-8 bytes that stay valid only until the
// call that received it returns: for reading a whole table without making a QString of every
// text. A missing value (NULL) is std::nullopt, an empty text an empty view.
struct RowBytes
{
    qint64 number = 0;
    std::optional<QByteArrayView> bank;
    std::optional<QByteArrayView> question;
    std::optional<QByteArrayView> answer;
    std::optional<QByteArrayView> note;
    std::optional<QByteArrayView> count;
};

// The scope of a drill.
enum class Scope {
    All, // every question of the bank
    Marked, // only those whose count is present and differs from "0"
};

} // namespace store
