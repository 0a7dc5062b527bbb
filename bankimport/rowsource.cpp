// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/rowsource.h"

RowSource::~RowSource() = default;

store::Error RowSource::rowError(const store::QuestionRow &row, const QString &what) const
{
    // Names the question by its number, prefixed with the source's name when one is set, then
    // appends what went wrong.
    const QString place = QStringLiteral("编号为 %1 的题").arg(row.number);
    return store::Error::failed(
        (m_name.isEmpty() ? place : QStringLiteral("“%1”中%2").arg(m_name, place))
        + QStringLiteral("：") + what);
}
