/*
 * Base of the question row sources, whose rowError names the failing row by its number.
 */
#include "rowsource.h"

RowSource::~RowSource() = default;

// For example, row 12 yields a Failed error reading 编号为 12 的题： followed by `what`.
store::Error RowSource::rowError(const store::QuestionRow &row, const QString &what) const
{
    return store::Error { store::Error::Kind::Failed,
                          QStringLiteral("编号为 %1 的题：%2").arg(row.number).arg(what),
                          QString() };
}
