// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/rowsource.h"

#include "store/questionstore.h"

#include <atomic>
#include <functional>

// Carries the rows of a file into a question database, all or nothing.
//
// Into an empty database the rows keep the numbers the file gives them (an old Access file's, or
// an exported file's), so that nothing a learner noted against a number changes; into one that
// holds questions already, or when asked to, every row gets a new number. A row whose bank,
// question and answer were in the database before the import is skipped, so importing the same file
// twice does not double the bank; the same question twice within the file comes over twice, as it
// was.
class Importer
{
public:
    struct Counts
    {
        qint64 imported = 0;
        qint64 skipped = 0;
        bool keptNumbers = false;
    };

    // The largest number a row may keep: the store's, which a restore holds to as well.
    static constexpr qint64 kLargestNumber = store::kLargestNumber;

    // renumber: every row gets a new number even into an empty database (for a file whose
    // numbers cannot be kept).
    explicit Importer(store::QuestionStore &db, bool renumber = false);

    // done and total as the source reports them; rows: the rows read so far.
    using Progress = std::function<void(qint64 done, qint64 total, qint64 rows)>;

    // Reads every row of `source` in one transaction. On any error, from the file or the
    // database, nothing is written and the error comes back.
    store::Result<Counts> run(RowSource &source, const Progress &progress = {});

    // Makes run() stop at the next row once *flag is true, with the error cancelledText() and
    // nothing written: for an import a window runs on another thread. Not owned; must outlive
    // run(); null: never stops.
    void setCancelFlag(const std::atomic_bool *flag) { m_cancel = flag; }
    static QString cancelledText();

private:
    store::QuestionStore &m_db;
    bool m_renumber;
    const std::atomic_bool *m_cancel = nullptr;
};
