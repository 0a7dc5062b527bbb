// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/rowsource.h"

#include <QList>
#include <QString>

#include <optional>

// The rows of another of our own question databases, numbers, notes and marks included.
//
// The file may come from anyone: it is opened read-only and untrusted, and read whole, under the
// store's bounds, in prepare(), so that the import's target is locked only once every row is in.
class SqliteSource : public RowSource
{
public:
    explicit SqliteSource(const QString &path);

    store::Status prepare() override;
    store::Status read(const Sink &sink) override;

private:
    QString m_path;
    std::optional<QList<store::QuestionRow>> m_rows;
};
