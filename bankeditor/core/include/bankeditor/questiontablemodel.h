// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankeditor/compactrows.h"
#include "bankeditor/rowview.h"

#include "store/classfigures.h"
#include "store/questionrow.h"

#include <QAbstractTableModel>
#include <QBitArray>
#include <QFutureWatcher>
#include <QList>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace bankeditor {

// The editor's grid: every row of table 题 as it was read at start-up or at the last refresh, with
// this program's own additions, changes and deletions applied on top. Changes other programs make
// later do not show until the next refresh; that is the snapshot the editor works on. While the
// table is read afresh, the rows read wait beside the grid's and take their place at once
// (takeReplacement()), so that the grid never shows a table half read; they cost as much memory
// again meanwhile.
//
// A million rows must cost little more than their texts: rows are held compactly, their texts as
// UTF-8 in large blocks (CompactRows), and a cell's text is made only when the view asks for it.
//
// The grid shows a view of those rows: those that pass a search and a bank filter, in the order of
// a column. Working the view out on a million rows takes longer than a keystroke, so it runs on
// another thread and is shown when done (viewChanged()); meanwhile the grid shows the previous
// view and every operation works on it. Rows are addressed by their place in the view.
class QuestionTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Bank, Number, Question, Answer, Note, Count, ColumnCount };
    // A cell's text as far as one line of a wide cell can show it: for drawing, so that a text
    // of megabytes is not made whole at every repaint.
    static constexpr int LineStartRole = Qt::UserRole + 1;
    static constexpr qsizetype LineStartBytes = 16384;

    // 错题人数, the learners whose own count marks a row: a column after the six, there only while
    // showClassMarks() shows it, so that the grid is otherwise as it always was.
    static constexpr int ClassMarksColumn = ColumnCount;

    explicit QuestionTableModel(QObject *parent = nullptr);
    ~QuestionTableModel() override;

    // Replaces every row, in the given order.
    void setRows(QList<store::QuestionRow> rows);
    // Rows read in the background: shown after the others, if they pass the search and filter.
    // Rows whose number this program added meanwhile (addedNumbers()) are already there and are
    // left out.
    void appendChunk(RowChunk &&chunk);
    const QSet<qint64> &addedNumbers() const { return m_added; }

    // The rows shown, in the grid's order, made on request: for checks and copies, not for
    // drawing.
    QList<store::QuestionRow> rows() const;
    // row must be in range.
    store::QuestionRow rowAt(int row) const;
    qint64 numberAt(int row) const { return m_rows.at(m_view.at(row)).number; }
    // The grid row showing `number`, or -1.
    int rowOfNumber(qint64 number) const;

    // Shows the row at the end of the grid, whatever the search and order.
    void appendRow(const store::QuestionRow &row);
    // Bank, question and answer of one row; the note and the count stay as they were read.
    void setTexts(int row, const QString &bank, const QString &question, const QString &answer);
    void removeRowAt(int row);

    // A bank renamed, or merged into another, by this program: its rows carry `to`, the rows
    // numbered in `removed` are gone, and those in `changed` now read as given.
    void renameBank(const QString &from, const QString &to, const QList<qint64> &removed,
                    const QList<store::QuestionRow> &changed);
    // Every row of a bank deleted by this program.
    void removeBank(const QString &bank);
    // Rows this program put back or changed again (undo, redo): those numbered in `gone` leave,
    // each of `rows` replaces the row of its number or, when there is none, comes back at its
    // place: by number in the grid's own order, else where the search and order put it.
    void applyRows(const QList<qint64> &gone, const QList<store::QuestionRow> &rows);

    // Every bank name some row carries, sorted; no empty name.
    QStringList banks() const;
    // Every bank some row carries, the empty name included, with its number of rows; sorted.
    QList<std::pair<QString, qsizetype>> bankSizes() const;
    // How many rows carry `bank`.
    qsizetype bankSize(const QString &bank) const;
    // Rows held, shown or not.
    qsizetype totalRows() const { return m_rows.size() - m_deletedCount; }
    // For the widths of the columns: the largest number a row held, and every count a row held,
    // each once (rows deleted since may still count).
    qint64 largestNumber() const { return m_largestNumber; }
    QStringList countTexts() const;

    // What the grid shows: rows whose bank, question, answer or note holds `text` (Latin
    // letters in any case), of `bank` only if given, in the order of a column (-1: as read).
    void setSearch(const QString &text);
    void setBankFilter(const std::optional<QString> &bank);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QString search() const { return m_search; }
    std::optional<QString> bankFilter() const { return m_bankFilter; }
    int sortColumn() const { return m_query.sortColumn; }
    Qt::SortOrder sortOrder() const
    {
        return m_query.descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    // Whether the grid shows a search or one bank rather than every row.
    bool isFiltered() const { return m_query.filters(); }
    // A view is being worked out.
    bool isBusy() const { return m_job != nullptr; }
    // Works the view out anew (after the last rows came in, for the order).
    void refreshView();
    // Waits for the view being worked out and shows it: for tests and measurements.
    void waitForView();

    // Reading the table afresh. The rows read so far wait beside the grid's, which shows and
    // works as before; once every row is there (finishReplacement()), the view of the new rows
    // is worked out on another thread, after which replacementReady() says that
    // takeReplacement() can show them at once. Only one replacement at a time.
    void beginReplacement();
    void appendReplacement(RowChunk &&chunk);
    void finishReplacement();
    bool isReplacing() const { return m_next != nullptr; }
    // Shows the rows read in place of every row held, with the search, bank filter and order as
    // they are now. The views keep their current and selected rows on the rows of the same
    // numbers; the row indicator is cleared. Stops any job that reads the rows it replaces.
    void takeReplacement();
    // Drops the rows read, stopping the job that reads them.
    void cancelReplacement();

    // Shows 错题人数 from `marks` (every row not in it: 0), adding the column when it is not
    // there; kept as one integer a row. Rows read afresh (takeReplacement()) show 0 until given
    // again. hideClassMarks() takes the column and its figures away.
    void showClassMarks(const QList<store::ClassMarks> &marks);
    void hideClassMarks();
    bool showsClassMarks() const { return m_classMarksShown; }

    // The row marked in the row indicator (the vertical header); -1 for none.
    void setIndicatorRow(int row);
    int indicatorRow() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // A bank got its first row or lost its last one.
    void banksChanged();
    // The number of rows of some bank changed.
    void bankSizesChanged();
    // A new view is shown, or one began to be worked out (isBusy()).
    void viewChanged();
    // The bank the grid shows changed (setBankFilter()), whoever changed it.
    void bankFilterChanged();
    // The rows read afresh and their view are ready for takeReplacement().
    void replacementReady();

private:
    struct Job;
    struct Replacement;

    QString text(const CompactRow &row, Column column, qsizetype limit = -1) const;
    void useBank(quint32 bank, qsizetype change);
    // Which pool entries (bank names) hold the search, for m_query.
    void matchBanks();
    // The same for any rows and query.
    static QBitArray matchingPool(const CompactRows &rows, const RowQuery &query);
    // A job working out the view of `rows` (whose snapshot it reads) for `query`, reporting to
    // `done` on this thread.
    std::unique_ptr<Job> runJob(const CompactRows &rows, const QBitArray &deleted, RowQuery query,
                                void (QuestionTableModel::*done)());
    void replacementJobDone();
    void reportBanks();
    // Takes a row that came in or changed into largestNumber() and countTexts().
    void noteRow(qsizetype slot);
    void markDeleted(qsizetype slot);
    // Starts working out the view for m_query.
    void startJob();
    // Stops a job that reads rows about to change; returns whether one ran.
    bool stopJob();
    void jobDone();
    // The view without the rows deleted since it was made.
    QList<int> liveView() const;
    // Shows `picked`, keeping the views' current and selected rows on the same rows.
    void showView(QList<int> picked);

    CompactRows m_rows;
    QBitArray m_deleted;
    qsizetype m_deletedCount = 0;
    // Grid row -> slot.
    QList<int> m_view;
    QSet<qint64> m_added;
    // How many live rows carry each pool entry as their bank.
    QList<qsizetype> m_bankUses;
    bool m_banksMoved = false; // banksChanged() is due
    bool m_sizesMoved = false; // bankSizesChanged() is due
    qint64 m_indicatorSlot = -1;
    qint64 m_largestNumber = 0;
    QBitArray m_countSeen; // pool entries some row held as its count

    QString m_search;
    std::optional<QString> m_bankFilter;
    RowQuery m_query;
    std::unique_ptr<Job> m_job;
    std::unique_ptr<Replacement> m_next;
    bool m_classMarksShown = false;
    QList<qint32> m_classMarks; // by slot; rows after its end show 0
};

} // namespace bankeditor
