/*
 * Reads every row from another question database and passes each to the sink in turn, reporting
 * progress after every row.
 */
#include "sqlitesource.h"

#include "store/questionstore.h"

SqliteSource::SqliteSource(const QString &path)
    : m_path(path)
{
}

store::Status SqliteSource::read(const Sink &sink)
{
    store::ConnectionSettings settings;
    settings.fileName = m_path;
    // The file comes from the user, so it is opened as an untrusted source.
    auto opened
        = store::QuestionStore::open(settings, store::QuestionStore::OpenMode::UntrustedSource);
    if (!opened.ok())
        return opened.status();
    auto rows = opened.value()->ListAllRows();
    if (!rows.ok())
        return rows.status();
    const qint64 total = rows.value().size();
    qint64 done = 0;
    for (const store::QuestionRow &row : rows.value()) {
        // The first sink failure ends the read and is returned. Rows passed before it are not
        // taken back.
        if (store::Status s = sink(row); !s.ok())
            return s;
        reportProgress(++done, total);
    }
    return store::Status();
}
