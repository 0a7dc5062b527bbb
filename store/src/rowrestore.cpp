// SPDX-License-Identifier: GPL-3.0-or-later
// The writes of whole rows through the facade: a step of undo or redo, an import, and a
// restore of every row from another store. The backend does the rows (backendrows.cpp and its
// own ways); here is what the operation means to its caller.
#include "store/questionstore.h"

#include "backend.h"

namespace store {

using detail::inBankTransaction;

Result<bool> QuestionStore::restoreRows(const QList<RowChange> &changes, Direction direction)
{
    const QString context = direction == Direction::Back ? QStringLiteral("没有撤销：")
                                                         : QStringLiteral("没有重做：");
    beforeWrite();
    bool changedMeanwhile = false;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        auto written = m_backend->restoreRows(changes, direction == Direction::Back, context);
        if (!written.ok())
            return written.error();
        if (written.value())
            return Status();
        // Nothing of the step is kept: the transaction is taken back.
        changedMeanwhile = true;
        return Error::failed(context);
    });
    if (changedMeanwhile)
        return false;
    if (!status.ok())
        return status.error();
    return true;
}

Result<ImportCounts> QuestionStore::importRows(bool renumber,
                                               const std::function<Status(RowImport &)> &rows)
{
    beforeWrite(true);
    return m_backend->importRows(renumber, rows);
}

Result<qint64> QuestionStore::replaceAllRows(QuestionStore &source)
{
    const QString context = QStringLiteral("题库“%1”没有恢复：").arg(location());
    qint64 copied = 0;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        if (Status s = m_backend->setAsideQuestionRecords(context); !s.ok())
            return s;
        auto removed = m_backend->writeAll(QStringLiteral("DELETE FROM 题"), {}, context);
        if (!removed.ok())
            return removed.status();
        Status written;
        const Status read = source.readAllRows([&](const RowBytes &bytes) {
            // The numbers an import keeps, and no others: above the bound the store would have
            // nothing left to number later questions with, and every later add would fail; below
            // 1 is no question's number (a missing or textual 编号 of a file made elsewhere reads
            // as 0), which an import would replace, and a restore keeps numbers or refuses.
            if (bytes.number > kLargestNumber) {
                written = Error::failed(
                    context
                    + QStringLiteral("备份中有一道题的编号 %1 太大，题号最大为 %2。")
                          .arg(bytes.number)
                          .arg(kLargestNumber));
                return false;
            }
            if (bytes.number < 1) {
                written = Error::failed(
                    context
                    + QStringLiteral("备份中有一道题的编号 %1 无效，题号应为 1 到 %2 的整数。")
                          .arg(bytes.number)
                          .arg(kLargestNumber));
                return false;
            }
            auto inserted = m_backend->insertRow(detail::rowOfBytes(bytes), true);
            if (!inserted.ok()) {
                written = inserted.status();
                return false;
            }
            ++copied;
            return true;
        });
        if (!read.ok())
            return read;
        if (!written.ok())
            return written;
        if (Status s = m_backend->putBackQuestionRecords(context); !s.ok())
            return s;
        return copyRecordsFrom(source);
    });
    if (!status.ok())
        return status.error();
    return copied;
}

} // namespace store
