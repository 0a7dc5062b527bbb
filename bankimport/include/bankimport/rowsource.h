// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/status.h"

#include <QString>
#include <QStringList>

#include <functional>

// Where imported rows come from: an old Access file, a CSV or TSV text, a workbook, another
// question database.
class RowSource
{
public:
    virtual ~RowSource();

    // Receives each row; an error stops the reading and comes back from read().
    using Sink = std::function<store::Status(const store::QuestionRow &)>;
    // Reports how far the reading is, in units of the source's choosing (0 <= done <= total);
    // total is 0 when unknown.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // Reads every row, in the file's order, and hands it to `sink`. A row's number is 0 when the
    // file carries none; missing values stay std::nullopt. On error the rows handed over so far
    // must be thrown away by the caller: the file as a whole could not be read.
    virtual store::Status read(const Sink &sink) = 0;

    // Runs before the target database is locked for writing: whatever may wait for input or
    // take long (reading a pipe, checking a whole file) belongs here, so that no other program
    // is kept from the target meanwhile. An error here ends the import before anything is
    // written.
    virtual store::Status prepare() { return store::Status(); }

    // An error about one row the source handed over, naming where it is in the file as well as
    // the source can tell: a line for a text file, else the row's number.
    virtual store::Error rowError(const store::QuestionRow &row, const QString &what) const;

    // What the user should know of a reading that went well (the sheets of a workbook that were
    // skipped), one line each.
    virtual QStringList notes() const { return {}; }

    void setProgress(Progress progress) { m_progress = std::move(progress); }

    // The name messages give the file, when it is not the path read: a pipe is read from a copy.
    void setName(const QString &name) { m_name = name; }

protected:
    QString nameOr(const QString &path) const { return m_name.isEmpty() ? path : m_name; }

    void reportProgress(qint64 done, qint64 total) const
    {
        if (m_progress)
            m_progress(done, total);
    }

private:
    Progress m_progress;
    QString m_name;
};
