#pragma once

#include "rowsource.h"

#include <QString>

// The rows of another of our own question databases, numbers, notes and marks included.
class SqliteSource : public RowSource
{
public:
    explicit SqliteSource(const QString &path);

    store::Status read(const Sink &sink) override;

private:
    QString m_path;
};
