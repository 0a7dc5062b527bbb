// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/status.h"

#include <QList>
#include <QMap>
#include <QRandomGenerator>
#include <QString>

namespace store {
class QuestionStore;
}

namespace reliability {

// A row as the tests expect it, without its number. Every row the tests write carries a handle
// in front of its question text ("#17 ..."), so that a row can be recognised whatever number the
// store gave it and whoever else wrote to the table.
struct ModelRow
{
    store::Text bank;
    store::Text question;
    store::Text answer;
    store::Text note;
    store::Text count;

    friend bool operator==(const ModelRow &, const ModelRow &) = default;
};

using Model = QMap<int, ModelRow>;

// One store write of the programs: the practice program's note and count, the editor's add,
// modify and delete.
struct Op
{
    enum Kind { Note, Count, Add, Modify, Delete };
    Kind kind = Note;
    int handle = -1; // the row written; for Add, the handle the new row gets
    QString bank, question, answer; // Add, Modify
    QString text; // Note, Count

    QString describe() const;
};

// A sequence of writes made from a seed, so that a child process and the test that watches it
// make the very same sequence, and the model of what the table holds after each of them.
class Script
{
public:
    struct Mix
    {
        int note = 0;
        int count = 0;
        int add = 0;
        int modify = 0;
        int remove = 0;
    };
    // The mixes of the programs: the practice program writes notes and counts, the editor adds,
    // modifies and deletes; the crash test mixes all five.
    static Mix drill();
    static Mix editor();
    static Mix everything();

    // `rows`: the rows the script may write, by handle. Rows it adds get handles from
    // `firstNewHandle` on; only rows with a handle of at least `deletableFrom` are deleted.
    Script(quint64 seed, const Model &rows, Mix mix, int firstNewHandle, int deletableFrom);

    // The next write, already applied to the model.
    Op next();
    int done() const { return m_done; }
    // The handle the next added row will get.
    int nextHandle() const { return m_nextHandle; }
    const Model &rows() const { return m_rows; }

private:
    int pick(bool deletableOnly);

    QRandomGenerator m_random;
    Model m_rows;
    Mix m_mix;
    int m_nextHandle;
    int m_deletableFrom;
    int m_done = 0;
};

// The handle at the front of a question text, or -1.
int handleOf(const store::Text &question);
// A question text that starts with the handle.
QString questionFor(int handle, const QString &rest);

// Text of a length drawn to look like real use: mostly a line, sometimes a page, now and then
// long enough to span several database pages. Chinese, with quotes and line breaks.
QString sampleText(QRandomGenerator &random);

// The rows a test database starts with: handles 0..count-1, each in one of a few banks.
Model templateRows(int count);
// Adds templateRows(count) to `db`, in the order of their handles, as the editor adds rows.
store::Status addTemplateRows(store::QuestionStore &db, int count);
// The rows of one bulk import, handles from `firstHandle` on; every row is whole, note and
// count included, as rows carried over from an old file are.
QList<store::QuestionRow> importRows(int firstHandle, int count, quint64 seed);
ModelRow modelOf(const store::QuestionRow &row);

} // namespace reliability
