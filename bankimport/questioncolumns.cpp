// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/questioncolumns.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <limits>

namespace questioncolumns {

namespace {

struct ColumnName
{
    const char *chinese;
    const char *english;
};

// In the order of Column.
const ColumnName kColumnNames[] = {
    { "编号", "number" }, { "所属题库", "bank" }, { "题目", "question" },
    { "答案", "answer" }, { "自我备注", "note" }, { "标记次数", "count" },
};
// The table needs a name pair for every Column, because forName turns an index back into a Column.
static_assert(std::size(kColumnNames) == kCount);

} // namespace

std::optional<Column> forName(const QString &name)
{
    // Surrounding whitespace is ignored. The Chinese name must match exactly and the English one
    // in any case, so " Bank " gives the bank column.
    const QString trimmed = name.trimmed();
    for (int i = 0; i < kCount; ++i) {
        if (trimmed == QString::fromUtf8(kColumnNames[i].chinese)
            || trimmed.compare(QLatin1String(kColumnNames[i].english), Qt::CaseInsensitive) == 0)
            return Column(i);
    }
    return std::nullopt;
}

QString chineseName(Column column)
{
    return QString::fromUtf8(kColumnNames[int(column)].chinese);
}

QString allNames()
{
    QStringList chinese, english;
    for (const ColumnName &name : kColumnNames) {
        chinese << QString::fromUtf8(name.chinese);
        english << QString::fromLatin1(name.english);
    }
    return chinese.join(QStringLiteral("、")) + QStringLiteral("，或 ")
        + english.join(QStringLiteral("、"));
}

Number parseNumber(const QString &text)
{
    Number number;
    bool ok = false;
    // "12" gives 12 and ok. "0" and "-3" parse but are not positive, so they are not ok. Twenty 9s
    // overflow but are all digits, so they are huge, ok, and take the largest qint64. Empty text
    // is neither.
    number.value = text.toLongLong(&ok);
    // Digits beyond what 64 bits hold are a number too, only one too large to keep.
    number.huge = !ok && !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (number.huge)
        number.value = std::numeric_limits<qint64>::max();
    number.ok = number.huge || (ok && number.value > 0);
    return number;
}

} // namespace questioncolumns
