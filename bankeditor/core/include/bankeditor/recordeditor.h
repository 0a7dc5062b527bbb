// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankeditor/questiontablemodel.h"
#include "bankeditor/rowloader.h"

#include "store/questionstore.h"

#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <optional>

namespace bankeditor {

// The editor's rules, apart from any widget: the rows read once at start-up, the current row
// (the grid's selected row, where modify and delete go), and what add, modify and delete do to
// the store and to the grid.
//
// After every operation the grid matches what is stored for the rows it touched: a row found
// deleted by another program is taken out of the grid, and a failed write leaves the grid as it
// was.
class RecordEditor : public QObject
{
    Q_OBJECT
public:
    // Takes the open store; the rows are read by load().
    explicit RecordEditor(std::unique_ptr<store::QuestionStore> store, QObject *parent = nullptr);
    ~RecordEditor() override;

    // Opens the store with `settings` and reads every row before it returns. Only tests start
    // an editor this way, to have the rows at once; the program uses openForLoading(). Errors
    // are those of QuestionStore::open and ListAllRows.
    static store::Result<std::unique_ptr<RecordEditor>>
    open(const store::ConnectionSettings &settings);

    // Opens the store with `settings` but reads no row yet: startLoading() reads them while
    // the window is already on screen. Errors are those of QuestionStore::open.
    static store::Result<std::unique_ptr<RecordEditor>>
    openForLoading(const store::ConnectionSettings &settings);

    // Reads every row into the grid; the first row, if any, becomes current. On error the grid
    // is left as it was.
    store::Status load();

    // Reads every row on another thread; they show as they come (loadProgress), after which
    // loaded() tells the outcome. Rows this program adds meanwhile are shown once. The first row
    // becomes current as soon as it is there.
    void startLoading();
    bool isLoading() const { return m_loader != nullptr && !m_refreshing; }
    qsizetype rowsRead() const { return m_rowsRead; }

    // Reads the table afresh on another thread and a connection of its own, as at start-up,
    // while the grid shows and works on the rows it holds; then shows the rows read in their
    // place at once. The search, the bank filter and the order stay; the current row stays
    // current by its number, or when another program deleted it the row now at its place
    // becomes current. Rows this program adds, changes or deletes meanwhile show as stored.
    // Undo and redo go on as before: their steps are read from the store, not from the grid.
    // Bank operations, and steps over whole banks, wait as they do while rows are read at
    // start-up. refreshed() tells the outcome; on error the grid stays as it was. Does nothing
    // while rows are being read, or for an editor not made by open() or openForLoading().
    void refresh();
    bool isRefreshing() const { return m_refreshing; }

    // A whole bank renamed, or merged into an existing one; its rows change in the grid too
    // (rows merged into identical ones leave it). A bank filter on a bank that this or a step
    // over a whole bank (undo, redo) leaves without rows shows every bank again. Fails, changing
    // nothing, while rows are still being read, on an empty new name, and when the bank has no rows
    // (any more).
    store::Result<store::BankRename> renameBank(const QString &from, const QString &to);
    // Every row of a bank deleted, in the store and the grid; returns how many. Fails, deleting
    // nothing, while rows are still being read and when the bank has no rows.
    store::Result<qint64> deleteBank(const QString &bank);

    QuestionTableModel *model() { return &m_model; }
    store::QuestionStore &store() { return *m_store; }

    // -1 when the grid is empty. Set by the window when the grid's selection moves; out-of-range
    // rows mean "none".
    int currentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    std::optional<store::QuestionRow> currentRecord() const;

    // Refuses a question of nothing but blanks, which add and modify do not store.
    static store::Status checkQuestion(const QString &question);

    // An existing bank whose name differs from `bank` only by blanks at its start or end, which
    // looks the same in the grid but is another bank; none when `bank` itself exists.
    std::optional<QString> bankDifferingInBlanks(const QString &bank) const;

    // Adds a row with count "0" and no note, shows it at the end of the grid and makes it
    // current. A question of nothing but blanks is refused. On error nothing is added.
    store::Status add(const QString &bank, const QString &question, const QString &answer);

    // Writes bank, question and answer over the current row; its note and count are left to
    // whoever wrote them. Fails (NotFound) without a current row, and on a question of nothing
    // but blanks. When the row turns out to be
    // deleted elsewhere it is taken out of the grid and the call still fails.
    store::Status modify(const QString &bank, const QString &question, const QString &answer);

    // Deletes the current row; the row after it, or the new last row, becomes current. Fails
    // (NotFound) without a current row. A row already deleted elsewhere leaves the grid too,
    // but the call fails.
    store::Status remove();

    // Every add, modify, delete and bank operation of this run can be taken back (undo) and made
    // again (redo), the last one first; a new change ends what could be made again. A row comes
    // back whole, with its number, note and count as they were, at its place in the grid.
    //
    // The texts name the step as a menu shows it ("撤销删除第 123 题"); empty when there is none.
    QString undoText() const;
    QString redoText() const;
    // One step, in one transaction. When another program changed or deleted a row of the step
    // meanwhile, nothing is written, the step is dropped (it can never apply again) and the call
    // fails saying so. Any other failure (a read-only file, a server gone) keeps the step for
    // another try. The row the step brought back or changed becomes current.
    store::Status undo();
    store::Status redo();

    // 错题人数: whether the grid can show it (on a server, for the table's owner, once the
    // learners' own counts are there; QuestionStore::keepsClassMarks()), asked of the store the
    // first time; false when asking fails.
    bool offersClassMarks();
    // Reads it on another thread with a connection of its own, in one read, and shows it in the
    // grid's extra column (QuestionTableModel::showClassMarks()); classMarksRead() tells the
    // outcome, and on error the grid stays as it was. A read asked for while one runs is made
    // after it.
    void readClassMarks();
    // Takes the column away; a read still running is not shown.
    void hideClassMarks();

signals:
    // The current row moved because of an operation (or setCurrentRow); -1 for none.
    void currentRowChanged(int row);
    // Rows read so far by startLoading() or refresh().
    void loadProgress(qsizetype rows);
    // startLoading() is done: every row is there, or the read failed with `status`.
    void loaded(const store::Status &status);
    // refresh() is done: the grid shows the rows read, or the read failed with `status` and
    // the grid is as it was.
    void refreshed(const store::Status &status);
    // readClassMarks() is done: the figures are shown, or the read failed with `status`.
    void classMarksRead(const store::Status &status);

private:
    void takeChunk(const std::shared_ptr<RowChunk> &chunk);
    void loadEnded(const store::Status &status);
    void takeRefreshChunk(const std::shared_ptr<RowChunk> &chunk);
    void refreshRead(const store::Status &status);
    void showRefresh();
    // Rows read while a refresh reads the table may miss this program's writes: their numbers
    // are kept to read them again once the rows read are shown.
    void touched(qint64 number);
    bool busyWithRows() const { return m_loader != nullptr || m_refreshing; }
    void followLayout();
    void dropRow(int row);
    void dropEmptiedFilter();
    // Always: the row under the index is another one now, or the grid was read afresh, so the
    // window must be told even if the index stayed.
    enum class Announce { IfMoved, Always };
    void moveCurrent(int row, Announce announce = Announce::IfMoved);

    struct Step
    {
        QString what; // "删除第 123 题", as the menu names it after 撤销 or 重做
        QString rowsOf; // whose rows, for messages: "第 123 题", "题库“单选题”的题目"
        bool bankOperation = false;
        QList<store::RowChange> rows;
    };
    void remember(Step step);
    store::Status replay(QList<Step> &from, QList<Step> &to, store::QuestionStore::Direction way);

    std::unique_ptr<store::QuestionStore> m_store;
    QuestionTableModel m_model;
    int m_currentRow = -1;
    // The current row's number, to find it again when the grid's order changes.
    std::optional<qint64> m_currentNumber;
    store::ConnectionSettings m_settings;
    bool m_canReread = false; // m_settings open the store again
    std::unique_ptr<RowLoader> m_loader;
    bool m_refreshing = false;
    QSet<qint64> m_touched;
    qsizetype m_rowsRead = 0;
    // While the grid's rows change, the view reports current-row moves of its own; the rules
    // here decide where the current row goes, so those reports are ignored meanwhile.
    bool m_changingRows = false;
    QList<Step> m_undo;
    QList<Step> m_redo;
    std::optional<bool> m_offersClassMarks;
    using ClassMarksRead = std::shared_ptr<store::Result<QList<store::ClassMarks>>>;
    QFutureWatcher<ClassMarksRead> m_classMarksJob;
    bool m_classMarksWanted = false; // shown, or to be shown when the read ends
    bool m_classMarksAgain = false; // asked for again while a read ran
    void classMarksJobDone();
};

} // namespace bankeditor
