// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"

#include <QList>
#include <QString>

namespace testsupport {
class TempDatabase;
}

namespace quizdrilltest {

// One update of a row of table 题 as the database saw it.
struct RowWrite
{
    qint64 number = 0;
    store::Text note;
    store::Text count;

    friend bool operator==(const RowWrite &, const RowWrite &) = default;
};

// Records every update of table 题 inside the database, with a trigger, so that a test also sees
// writes that store the value a row already held. Writes that fail leave no record.
class WriteLog
{
public:
    explicit WriteLog(const testsupport::TempDatabase &db);

    bool isValid() const { return m_valid; }
    QList<RowWrite> writes() const;
    // The notes written, in order (a missing note as a null string).
    QStringList notes() const;

private:
    const testsupport::TempDatabase &m_db;
    bool m_valid = false;
};

} // namespace quizdrilltest
