// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/sqlitesource.h"

#include "store/questionstore.h"

SqliteSource::SqliteSource(const QString &path)
    : m_path(path)
{
}

store::Status SqliteSource::prepare()
{
    // Once read, the rows are kept and a second call does no work, so read() can call this whether
    // or not prepare() ran.
    if (m_rows)
        return store::Status();
    store::ConnectionSettings settings;
    settings.fileName = m_path;
    auto opened
        = store::QuestionStore::open(settings, store::QuestionStore::OpenMode::UntrustedSource);
    if (!opened.ok())
        return opened.status();
    // Every row is loaded before read() hands any of them to the sink.
    auto rows = opened.value()->ListAllRows();
    if (!rows.ok())
        return rows.status();
    m_rows = std::move(rows).value();
    return store::Status();
}

store::Status SqliteSource::read(const Sink &sink)
{
    if (store::Status s = prepare(); !s.ok())
        return s;
    const qint64 total = m_rows->size();
    qint64 done = 0;
    for (const store::QuestionRow &row : *m_rows) {
        if (store::Status s = sink(row); !s.ok())
            return s;
        // Progress counts the rows the sink accepted, out of the loaded total.
        reportProgress(++done, total);
    }
    return store::Status();
}
