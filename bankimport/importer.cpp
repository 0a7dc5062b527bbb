// SPDX-License-Identifier: GPL-3.0-or-later
#include "importer.h"

#include "duplicateset.h"

Importer::Importer(store::QuestionStore &db, bool renumber)
    : m_db(db)
    , m_renumber(renumber)
{
}

QString Importer::cancelledText()
{
    return QStringLiteral("导入已取消，没有导入任何题目。");
}

store::Result<Importer::Counts> Importer::run(RowSource &source, const Progress &progress)
{
    Counts counts;
    source.setProgress([&](qint64 done, qint64 total) {
        if (progress)
            progress(done, total, counts.imported + counts.skipped);
    });
    if (store::Status ready = source.prepare(); !ready.ok()) {
        source.setProgress({});
        return ready.error();
    }
    const store::Status status = m_db.inTransaction([&]() -> store::Status {
        // Read inside the transaction: it holds the write lock, so no other program can add a
        // row between the check and the writes.
        // Only what was there before: a file may hold the same question twice on purpose (the
        // editor allows it), and an export read back must come out as it went in.
        DuplicateSet existed;
        {
            auto existing = m_db.ListAllRows();
            if (!existing.ok())
                return existing.status();
            counts.keptNumbers = existing.value().isEmpty() && !m_renumber;
            existed.reserve(existing.value().size());
            for (const store::QuestionRow &row : existing.value())
                existed.insert(row);
        }
        return source.read([&](const store::QuestionRow &row) -> store::Status {
            if (m_cancel && m_cancel->load())
                return store::Error::failed(cancelledText());
            // Into an empty database nothing can be there already: not even a hash to take.
            if (!existed.isEmpty() && existed.contains(row)) {
                ++counts.skipped;
                return store::Status();
            }
            // A number beyond the bound would leave the store nothing to number later questions
            // with: every later add would fail.
            if (counts.keptNumbers && row.number > kLargestNumber)
                return source.rowError(
                    row,
                    QStringLiteral("编号太大，题号最大为 %1。可用 --renumber 给导入的题重新编号。")
                        .arg(kLargestNumber));
            auto number = m_db.insertRow(row, counts.keptNumbers && row.number > 0);
            if (!number.ok())
                return number.status();
            ++counts.imported;
            return store::Status();
        });
    });
    source.setProgress({});
    if (!status.ok())
        return status.error();
    return counts;
}
