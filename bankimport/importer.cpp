// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/importer.h"

Importer::Importer(store::QuestionStore &db, bool renumber)
    : m_db(db)
    , m_renumber(renumber)
{
}

QString Importer::cancelledText()
{
    return QStringLiteral("导入已取消，没有导入任何题目。");
}

// Wraps the caller's progress so each report also carries `handed`, then reads every row inside
// one `importRows()` call. Each row passes the cancel check and the number bound before
// `target.add()`.
store::Result<Importer::Counts> Importer::run(RowSource &source, const Progress &progress)
{
    Counts counts;
    qint64 handed = 0; // rows read so far
    // The lambda captures `progress` and `handed` by reference, so it is cleared again on every
    // return path.
    source.setProgress([&](qint64 done, qint64 total) {
        if (progress)
            progress(done, total, handed);
    });
    // `prepare()` runs before `importRows()`, so a slow or blocking source never holds the
    // database's write lock.
    if (store::Status ready = source.prepare(); !ready.ok()) {
        source.setProgress({});
        return ready.error();
    }
    auto imported = m_db.importRows(m_renumber, [&](store::RowImport &target) {
        return source.read([&](const store::QuestionRow &row) -> store::Status {
            // Cancelling returns an error from the sink, which ends the read and discards the
            // transaction.
            if (m_cancel && m_cancel->load())
                return store::Error::failed(cancelledText());
            // A number beyond the bound would leave the store nothing to number later questions
            // with: every later add would fail.
            if (target.keepsNumbers() && row.number > kLargestNumber)
                return source.rowError(
                    row,
                    QStringLiteral("编号太大，题号最大为 %1。可用 --renumber 给导入的题重新编号。")
                        .arg(kLargestNumber));
            ++handed;
            return target.add(row);
        });
    });
    // Counts are filled only on success; on failure the error is returned instead.
    if (imported.ok())
        counts
            = { imported.value().imported, imported.value().skipped, imported.value().keptNumbers };
    const store::Status status = imported.status();
    source.setProgress({});
    if (!status.ok())
        return status.error();
    return counts;
}
