// SPDX-License-Identifier: GPL-3.0-or-later
#include "quizdrill/drill.h"

#include <QDateTime>

#include <limits>
#include <utility>

namespace quizdrill {

namespace {
// The NotFound error that writeNote() and writeCount() return when no question is current.
store::Error noCurrentQuestion()
{
    return store::Error::notFound(QStringLiteral("没有当前题目。"));
}
} // namespace

Drill::Drill(store::QuestionStore &store, Picker picker)
    : m_store(store)
    , m_picker(std::move(picker))
{
}

Drill::~Drill()
{
    leaveQuestion();
}

store::Result<QStringList> Drill::bankNames()
{
    return m_store.ListBankNames();
}

store::Status Drill::load(const QString &bank, store::Scope scope)
{
    // The showing must be recorded before m_round is reset. leaveQuestion() writes nothing once
    // there is no round, so the last question of the old drill would be lost.
    leaveQuestion();
    m_round.reset();
    m_remaining.clear();
    m_current.reset();
    m_countChanges.clear();
    // Whatever the query gives, there is no question on screen whose answer could be shown.
    m_canSeeAnswer = false;

    // On a failed query, m_loadedBank, m_canAsk and the shown flags keep their previous values;
    // only the list and the current question were cleared.
    auto numbers = m_store.ListQuestionNumbers(bank, scope);
    if (!numbers.ok())
        return numbers.status();

    m_remaining = std::move(numbers).value();
    m_total = m_remaining.size();
    m_loadedBank = bank;
    m_canAsk = true;
    m_questionShown = false;
    m_answerShown = false;
    // A round that cannot be started does not fail the load; startRound() only keeps the error.
    startRound(bank, scope);
    return {};
}

void Drill::startRound(const QString &bank, store::Scope scope)
{
    auto round = m_store.startRound(bank, scope);
    if (round.ok()) {
        m_round = round.value();
        m_recordError.reset();
    } else {
        m_recordError = round.error();
    }
}

store::Result<std::optional<store::UnfinishedRound>> Drill::unfinishedRound(const QString &bank,
                                                                            store::Scope scope)
{
    return m_store.findUnfinishedRound(bank, scope);
}

store::Status Drill::resume(const QString &bank, store::Scope scope)
{
    // Same order as in load(): the showing goes into the old round before m_round is replaced.
    leaveQuestion();
    auto found = m_store.findUnfinishedRound(bank, scope);
    if (!found.ok())
        return found.status();
    if (!found.value())
        return store::Error::notFound(QStringLiteral("上次的练习已经做完了，没有可以继续的题。"));
    m_round.reset();
    m_current.reset();
    m_countChanges.clear();
    m_remaining = found.value()->remaining;
    // Questions shown before count as answered. With 5 shown and 15 remaining, total is 20 and
    // answered() returns 5.
    m_total = found.value()->shown + m_remaining.size();
    m_loadedBank = bank;
    m_canAsk = true;
    m_canSeeAnswer = false;
    m_questionShown = false;
    m_answerShown = false;
    // On a read-only store the found round is not taken up. m_round stays empty, and the error
    // from trying to start a round becomes recordError().
    if (m_store.isReadOnly()) {
        m_recordError = m_store.startRound(bank, scope).error();
    } else {
        m_round = found.value()->round;
        m_recordError.reset();
    }
    return {};
}

void Drill::leaveQuestion()
{
    // The showing is taken out before it is written, so it is recorded at most once. A failed
    // write is not tried again; its error stays in m_recordError.
    std::optional<store::Showing> showing = std::exchange(m_showing, std::nullopt);
    if (!showing || !m_round)
        return;
    const store::Status written = m_store.recordShowing(*showing);
    if (!written.ok())
        m_recordError = written.error();
}

store::Result<notebook::Figures> Drill::wrongQuestions()
{
    if (!m_loadedBank)
        return store::Error::failed(QStringLiteral("还没有选择题库。"));
    return notebook::gather(m_store, m_loadedBank);
}

Draw Drill::draw()
{
    leaveQuestion();
    Draw result;
    m_current.reset();
    m_storedNote.reset();
    m_storedCount.reset();
    m_countChanges.clear();
    if (!m_remaining.isEmpty()) {
        result.index = m_picker.pick(m_remaining.size());
        // The number leaves the list whatever the fetch gives, so a deleted row or a failed fetch
        // is not drawn again.
        const qint64 number = m_remaining.takeAt(result.index);
        auto fetched = m_store.FetchQuestion(number);
        if (!fetched.ok()) {
            result.error = fetched.error();
        } else if (!fetched.value()) {
            result.outcome = Draw::Outcome::Deleted;
        } else {
            result.outcome = Draw::Outcome::Shown;
            result.row = *fetched.value();
            m_current = number;
            m_storedNote = result.row.note;
            m_storedCount = result.row.count;
            if (m_round)
                m_showing = store::Showing { *m_round, number, QDateTime::currentDateTimeUtc(),
                                             std::nullopt, false };
        }
    }

    // These flags are set even when the list was already empty. After the last draw, canAsk is
    // false while the answer can still be seen, so isOver() stays false until reveal().
    m_canAsk = !m_remaining.isEmpty();
    m_canSeeAnswer = true;
    m_questionShown = true;
    m_answerShown = false;
    return result;
}

void Drill::reveal()
{
    if (!m_canSeeAnswer)
        return;
    m_answerShown = true;
    m_canSeeAnswer = false;
    // Only the first reveal of a showing gets a timestamp.
    if (m_showing && !m_showing->revealedAt)
        m_showing->revealedAt = QDateTime::currentDateTimeUtc();
}

store::Status Drill::writeNote(const QString &text)
{
    if (!m_current)
        return noCurrentQuestion();
    if (m_storedNote == text)
        return {};
    const store::Status written = m_store.WriteNote(*m_current, text);
    // The cached note changes only when the write succeeded, so the same text is written again on
    // the next try.
    if (written.ok())
        m_storedNote = text;
    return written;
}

Mark Drill::mark(const QString &shown)
{
    // For example, "3" stores "4", while "abc" and "2147483647" give NotANumber and nothing is
    // written.
    const std::optional<qint32> count = parseCount(shown);
    // At the largest count one more would wrap around to a negative number.
    if (!count || *count == std::numeric_limits<qint32>::max())
        return { Mark::Outcome::NotANumber, shown, std::nullopt };
    return writeCount(shown, QString::number(*count + 1), true);
}

Mark Drill::clearMark(const QString &shown)
{
    return writeCount(shown, QStringLiteral("0"), false);
}

Mark Drill::writeCount(const QString &shown, const QString &count, bool raised)
{
    // Showing a count that was never stored would tell the learner it was saved.
    if (!m_current)
        return { Mark::Outcome::NotSaved, shown, noCurrentQuestion() };
    const store::Status written = m_store.WriteCount(*m_current, count);
    if (!written.ok())
        return { Mark::Outcome::NotSaved, shown, written.error() };
    // Each stored press is pushed with the count before it, so undoMark() takes presses back
    // newest first.
    m_countChanges.append({ m_storedCount, count, raised });
    m_storedCount = count;
    // A clear sets markedWrong back to false, so the showing reflects only the last press.
    if (m_showing)
        m_showing->markedWrong = raised;
    return { Mark::Outcome::Saved, count, std::nullopt };
}

MarkUndo Drill::undoMark(const QString &shown)
{
    if (!m_current || m_countChanges.isEmpty())
        return { MarkUndo::Outcome::Nothing, shown, std::nullopt };
    const CountChange change = m_countChanges.takeLast();
    // The store puts `before` back only where the row still holds `after`; a false value means the
    // row holds something else now.
    auto restored = m_store.restoreCount(*m_current, change.after, change.before);
    if (!restored.ok()) {
        // A write that failed may be tried again; a row that is gone has nothing to take back.
        if (restored.error().kind != store::Error::Kind::NotFound)
            m_countChanges.append(change);
        else
            m_countChanges.clear();
        return { MarkUndo::Outcome::NotSaved, shown, restored.error() };
    }
    if (!restored.value()) {
        // What was pressed before rests on a count that is no longer there.
        m_countChanges.clear();
        // The count is read again so the box shows what the row holds; if that read fails, the
        // last known count is kept.
        auto row = m_store.FetchQuestion(*m_current);
        if (row.ok() && row.value())
            m_storedCount = row.value()->count;
        return { MarkUndo::Outcome::ChangedMeanwhile, store::orEmpty(m_storedCount), std::nullopt };
    }
    m_storedCount = change.before;
    // As if the press taken back had never been made.
    if (m_showing)
        m_showing->markedWrong = !m_countChanges.isEmpty() && m_countChanges.last().raised;
    return { MarkUndo::Outcome::Restored, store::orEmpty(change.before), std::nullopt };
}

std::optional<qint32> Drill::parseCount(const QString &text)
{
    bool ok = false;
    // Decimal only and within int's range; toInt() fails on anything else, so an empty box gives
    // nothing.
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace quizdrill
