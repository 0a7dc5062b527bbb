// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/settings.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace benchsupport {

// A question database with `questions` rows spread evenly over `banks` banks, made straight
// through SQLite's C API in a temporary folder. Every seventh question is marked and every fifth
// has a note; texts are Chinese, of the lengths real questions have.
class GeneratedBank
{
public:
    GeneratedBank(int questions, int banks = 20);

    // A bank of the generated database, 0 <= i < banks.
    static QString bankName(int i);

    int questions() const { return m_questions; }
    store::ConnectionSettings settings() const;
    QString path() const { return m_path; }
    // Total bytes of every text column (bank, question, answer, note, count) as UTF-8, the form
    // the database holds them in.
    qint64 utf8Bytes() const { return m_utf8Bytes; }

    // One generated database per size, made the first time it is asked for and kept for the run.
    static GeneratedBank &shared(int questions);

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_questions;
    qint64 m_utf8Bytes = 0;
};

// A raw SQLite connection set up as the store sets up its own (write-ahead log, busy timeout,
// full sync), for measuring the same statements without the store in between.
class RawConnection
{
public:
    explicit RawConnection(const QString &path);
    ~RawConnection();
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// A text column read straight through the C API, NULL as a missing value: the same copy into a
// QString that the store makes, for the direct side of a comparison.
store::Text columnText(sqlite3_stmt *stmt, int column);

} // namespace benchsupport
