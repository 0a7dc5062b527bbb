// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "quizdrill/picker.h"

#include "notebook/figures.h"

#include "store/learning.h"
#include "store/questionrow.h"
#include "store/questionstore.h"
#include "store/status.h"

#include <QList>
#include <QString>

#include <optional>

namespace quizdrill {

// What one press of "出问题" gave.
struct Draw
{
    enum class Outcome {
        Shown, // the row was found and is now the current question
        Deleted, // a number was taken but its row is gone: empty boxes, no current question
        NoQuestion, // the list was empty or the fetch failed: no current question
    };

    Outcome outcome = Outcome::NoQuestion;
    qsizetype index = -1; // where the taken number stood in the remaining list; -1 if none
    store::QuestionRow row; // only for Shown
    std::optional<store::Error> error; // only when the fetch failed
};

// What one press of "错题标注" or "清除标注" gave.
struct Mark
{
    enum class Outcome {
        Saved, // stored; the box shows the new count
        NotANumber, // the box held no count that can be raised; nothing stored, box unchanged
        NotSaved, // nothing stored (no current question, or the write failed); box unchanged
    };

    Outcome outcome = Outcome::NotSaved;
    QString count; // what the count box shows afterwards
    std::optional<store::Error> error; // why nothing was stored, for NotSaved
};

// What Ctrl+Z after "错题标注" or "清除标注" gave.
struct MarkUndo
{
    enum class Outcome {
        Nothing, // no press of this question left to take back
        Restored, // the count is back as it was before the press
        ChangedMeanwhile, // another program wrote the count since: left alone
        NotSaved, // the write failed, or the row is gone
    };

    Outcome outcome = Outcome::Nothing;
    QString count; // what the count box shows afterwards: the stored value, when known
    std::optional<store::Error> error; // for NotSaved
};

// One drill over a selection of a bank: which questions remain, the counters, the current
// question and what each button may do. The window shows this state and passes the learner's
// presses in; every read and write of the store goes through here, so that no write reaches a row
// without a current question.
//
// The store is not owned and must outlive the drill.
class Drill
{
public:
    explicit Drill(store::QuestionStore &store, Picker picker = Picker());
    // Records the question still shown, as moving on would.
    ~Drill();
    Drill(const Drill &) = delete;
    Drill &operator=(const Drill &) = delete;

    // The banks there are to choose from: the distinct bank names over all rows.
    store::Result<QStringList> bankNames();

    // Starts a new drill over the questions of `bank` (exact text) in `scope`. The remaining list
    // and the current question are dropped first, so after a failed query the list is empty and
    // the counters keep their last values. The drill is a new round of the record; when the
    // round cannot be started (a file that may only be read) the drill goes on without a record,
    // and recordError() says why.
    store::Status load(const QString &bank, store::Scope scope);

    // The newest round of `bank` in `scope` left unfinished, with what is left of it now; none
    // when there is none to go on with.
    store::Result<std::optional<store::UnfinishedRound>> unfinishedRound(const QString &bank,
                                                                         store::Scope scope);
    // Goes on with that round, as read now: the questions left of it remain, the counters count
    // those shown before as answered, and the showings go into the same round. Failed, with
    // nothing changed but the question shown recorded, when there is no round left to go on
    // with (another program finished it meanwhile).
    store::Status resume(const QString &bank, store::Scope scope);

    // Records the question shown, if any, as the drill moving on from it: the window calls it
    // as it closes. Nothing is shown afterwards.
    void leaveQuestion();
    // Why the drill keeps no record, or why the last showing could not be recorded; none while
    // it records.
    const std::optional<store::Error> &recordError() const { return m_recordError; }
    // The round the showings go into; none while the drill keeps no record.
    std::optional<qint64> round() const { return m_round; }

    // The bank of the last load that succeeded, whatever its scope; none before one.
    const std::optional<QString> &loadedBank() const { return m_loadedBank; }
    // The figures and the marked questions of the loaded bank, read now, for the wrong-question
    // notebook. Failed before a load.
    store::Result<notebook::Figures> wrongQuestions();

    // Takes a random remaining number out of the list and fetches its row.
    Draw draw();

    // Shows the answer of the current draw.
    void reveal();

    // Stores the whole note text on the current question. Fails without a current question. A
    // text the row already holds is not written again: on a database that can only be read that
    // write would fail for nothing, and elsewhere it costs a commit.
    store::Status writeNote(const QString &text);

    // Raises the count shown in the box by one and stores it. `shown` is the box's text.
    Mark mark(const QString &shown);
    // Sets the count to "0" and stores it.
    Mark clearMark(const QString &shown);
    // Takes back the last press of either that stored a count on the current question, once per
    // press: the count goes back to what the row held before it, unless another program wrote
    // the count since. A draw or a load forgets the presses.
    MarkUndo undoMark(const QString &shown);
    bool canUndoMark() const { return !m_countChanges.isEmpty(); }

    qsizetype total() const { return m_total; }
    qsizetype answered() const { return m_total - m_remaining.size(); }
    qsizetype remaining() const { return m_remaining.size(); }
    // In the order the store returned them, minus those already drawn.
    const QList<qint64> &remainingNumbers() const { return m_remaining; }
    std::optional<qint64> current() const { return m_current; }
    // Whether every write will fail because the database can only be read.
    bool isReadOnly() const { return m_store.isReadOnly(); }

    bool canAsk() const { return m_canAsk; }
    bool canSeeAnswer() const { return m_canSeeAnswer; }
    bool questionShown() const { return m_questionShown; }
    // The answer, the note, the count and its two buttons.
    bool answerShown() const { return m_answerShown; }
    // Whether the drill of the last load has run out: nothing left to draw and nothing left to
    // show. Only a new load goes on from here.
    bool isOver() const { return m_loadedBank && !m_canAsk && !m_canSeeAnswer; }

    // A signed 32-bit decimal count, or nothing when the text is not one.
    static std::optional<qint32> parseCount(const QString &text);

private:
    Mark writeCount(const QString &shown, const QString &count, bool raised);
    void startRound(const QString &bank, store::Scope scope);

    store::QuestionStore &m_store;
    Picker m_picker;
    QList<qint64> m_remaining;
    qsizetype m_total = 0;
    std::optional<qint64> m_current;
    std::optional<QString> m_loadedBank;
    // The note the current question's row holds, as far as this program wrote or read it.
    store::Text m_storedNote;
    // The count the current question's row holds, as far as this program wrote or read it.
    store::Text m_storedCount;
    // The counts this program stored on the current question, each with the one before it.
    struct CountChange
    {
        store::Text before;
        QString after;
        bool raised = false; // by 错题标注, not 清除标注
    };
    QList<CountChange> m_countChanges;
    // The record of the question shown, written when the drill moves on from it.
    std::optional<qint64> m_round;
    std::optional<store::Showing> m_showing;
    std::optional<store::Error> m_recordError;
    bool m_canAsk = false;
    bool m_canSeeAnswer = false;
    bool m_questionShown = false;
    bool m_answerShown = false;
};

} // namespace quizdrill
