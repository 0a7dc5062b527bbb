// SPDX-License-Identifier: GPL-3.0-or-later
// The writes of many whole rows, as a backend does them unless it has a way of its own: an
// import, one insert a row, and a step of undo or redo, one statement a row.
#include "backend.h"
#include "duplicateset.h"

namespace store::detail {

namespace {

// One row at a time, each one insert; the transaction holds SQLite's write lock, so no other
// program can add a row between the check and the writes.
class InsertingImport final : public RowImport
{
public:
    InsertingImport(Backend &backend, bool keepNumbers, ImportCounts &counts)
        : m_backend(backend)
        , m_keepNumbers(keepNumbers)
        , m_counts(counts)
    {
    }

    DuplicateSet existed;

    bool keepsNumbers() const override { return m_keepNumbers; }

    Status add(const QuestionRow &row) override
    {
        // Into an empty database nothing can be there already: not even a hash to take.
        if (!existed.isEmpty() && existed.contains(row)) {
            ++m_counts.skipped;
            return Status();
        }
        auto number = m_backend.insertRow(row, m_keepNumbers && row.number > 0);
        if (!number.ok())
            return number.status();
        ++m_counts.imported;
        return Status();
    }

private:
    Backend &m_backend;
    bool m_keepNumbers;
    ImportCounts &m_counts;
};

} // namespace

Result<ImportCounts> Backend::importRows(bool renumber,
                                         const std::function<Status(RowImport &)> &rows)
{
    ImportCounts counts;
    const Status status = inTransaction([&]() -> Status {
        // Only what was there before: the same question twice within one import may be meant
        // (the editor allows it), and an export read back must come out as it went in. In any
        // order: a file of unknown origin is read in one pass over the table.
        QList<QuestionRow> existing;
        if (Status s
            = listAllRows(selectRows(untrusted() ? QString() : QStringLiteral(" ORDER BY 编号")),
                          QStringLiteral("无法读取题目："), existing);
            !s.ok())
            return s;
        counts.keptNumbers = existing.isEmpty() && !renumber;
        InsertingImport import(*this, counts.keptNumbers, counts);
        import.existed.reserve(existing.size());
        for (const QuestionRow &row : std::as_const(existing))
            import.existed.insert(row);
        existing = QList<QuestionRow>();
        return rows(import);
    });
    if (!status.ok())
        return status.error();
    return counts;
}

Result<bool> Backend::restoreRows(const QList<RowChange> &changes, bool back,
                                  const QString &context)
{
    // The condition that a row still holds what this program left in it; a missing value
    // equals only a missing one.
    const QString same = QStringLiteral(
        " WHERE 编号 = ? AND 所属题库 IS NOT DISTINCT FROM ? AND 题目 IS NOT DISTINCT FROM ?"
        " AND 答案 IS NOT DISTINCT FROM ? AND 自我备注 IS NOT DISTINCT FROM ?"
        " AND 标记次数 IS NOT DISTINCT FROM ?");
    for (const RowChange &change : changes) {
        const std::optional<QuestionRow> &from = back ? change.after : change.before;
        const std::optional<QuestionRow> &to = back ? change.before : change.after;
        Result<qint64> written = qint64(1);
        if (from && to) {
            written = writeAll(
                QStringLiteral("UPDATE 题 SET 所属题库 = ?, 题目 = ?, 答案 = ?, 自我备注 = ?, "
                               "标记次数 = ?")
                    + same,
                rowValues(*to, false) + QVariantList { change.number } + rowValues(*from, false),
                context);
        } else if (from) {
            written = writeAll(QStringLiteral("DELETE FROM 题") + same,
                               QVariantList { change.number } + rowValues(*from, false), context);
        } else if (to) {
            bool there = false;
            if (Status s = read(selectRows(QStringLiteral(" WHERE 编号 = ?")), { change.number },
                                QStringLiteral("无法读取题目："),
                                [&there](const QSqlQuery &) { there = true; });
                !s.ok())
                return s.error();
            if (there) {
                written = qint64(0);
            } else {
                QuestionRow row = *to;
                row.number = change.number;
                auto inserted = insertRow(row, true);
                if (!inserted.ok())
                    return inserted.error();
            }
        }
        if (!written.ok())
            return written.error();
        if (written.value() != 1)
            return false;
    }
    return true;
}

Status Backend::writeNote(qint64 number, const QString &text, const QString &context)
{
    return writeOne(QStringLiteral("UPDATE 题 SET 自我备注 = ? WHERE 编号 = ?"),
                    { textValue(text), number }, context);
}

Status Backend::writeCount(qint64 number, const QString &text, const QString &context)
{
    return writeOne(QStringLiteral("UPDATE 题 SET 标记次数 = ? WHERE 编号 = ?"),
                    { textValue(text), number }, context);
}

Result<qint64> Backend::putCountBack(qint64 number, const QString &expected, const Text &previous,
                                     const QString &context)
{
    return writeAll(QStringLiteral("UPDATE 题 SET 标记次数 = ? WHERE 编号 = ? AND 标记次数 = ?"),
                    { nullableText(previous), number, textValue(expected) }, context);
}

} // namespace store::detail
