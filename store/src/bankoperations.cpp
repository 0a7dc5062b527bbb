// SPDX-License-Identifier: GPL-3.0-or-later
// The operations on a whole bank: its rename, merging the questions it shares with the bank of
// the new name, and its delete.
#include "store/questionstore.h"

#include "store/showntext.h"

#include "backend.h"

#include <QHash>
#include <QSet>

namespace store {

using detail::inBankTransaction;

namespace {

bool blank(const Text &text)
{
    return !text || text->isEmpty();
}

// A learner's note on either of two merged rows is kept: one that says something else goes on a
// line of its own.
Text mergedNote(const Text &kept, const Text &merged)
{
    if (blank(merged) || kept == merged)
        return kept;
    if (blank(kept))
        return merged;
    return *kept + QLatin1Char('\n') + *merged;
}

// Whether a count puts its row in the marked scope, exactly as the scope's statements decide
// (标记次数 <> '0'): a count that is there and is not "0", whatever else it says.
bool marked(const Text &count)
{
    return count && *count != QLatin1String("0");
}

// Counts compare as numbers ("10" is more than "9"). A count that is no number is the learner's
// own text and stays, unless there is none to keep. Either way a question marked on either side
// stays marked: a count the comparison would drop ("x", "99999999999999999999", "-1" beside "0")
// still says the learner got it wrong.
Text mergedCount(const Text &kept, const Text &merged)
{
    bool keptIsNumber = false;
    bool mergedIsNumber = false;
    const qint64 keptValue = kept ? kept->toLongLong(&keptIsNumber) : 0;
    const qint64 mergedValue = merged ? merged->toLongLong(&mergedIsNumber) : 0;
    Text count;
    if (keptIsNumber && mergedIsNumber)
        count = mergedValue > keptValue ? merged : kept;
    else
        count = blank(kept) && !blank(merged) ? merged : kept;
    if (!marked(count))
        return marked(kept) ? kept : marked(merged) ? merged : count;
    return count;
}

// What makes two rows of one bank the same question: their question and answer, as for import's
// duplicates. A missing text equals only a missing one, never an empty one, as SQL's IS has it.
struct Twin
{
    Text question;
    Text answer;
    friend bool operator==(const Twin &, const Twin &) = default;
    friend size_t qHash(const Twin &twin, size_t seed = 0)
    {
        return qHashMulti(seed, twin.question.has_value(), orEmpty(twin.question),
                          twin.answer.has_value(), orEmpty(twin.answer));
    }
};

// The rows of a bank, read inside a bank operation's transaction, which keeps other writers out
// of them until the commit.
Status rowsOfBank(detail::Backend &backend, const QString &bank, const QString &context,
                  QList<QuestionRow> &rows)
{
    return backend.read(
        detail::selectRows(QStringLiteral(" WHERE ") + backend.bankConditionSql(bank)
                           + QStringLiteral(" ORDER BY 编号") + backend.lockForUpdate()),
        { detail::textValue(bank) }, context,
        [&rows](const QSqlQuery &q) { rows.append(detail::rowOf(q)); });
}

} // namespace

Result<BankRename> QuestionStore::renameBank(const QString &from, const QString &to)
{
    beforeWrite(true);
    const QString context = QStringLiteral("题库%1没有改名：").arg(quotedBank(from));
    // QString::trimmed() takes the ideographic space (U+3000) too, which a Chinese input method
    // types for a blank.
    if (to.trimmed().isEmpty())
        return Error::failed(context + QStringLiteral("新的题库名称不能为空。"));
    if (from == to)
        return Error::failed(context + QStringLiteral("新名称与原名称相同，没有要改的。"));

    BankRename done;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        const auto rowsOf = [&](const QString &bank, QList<QuestionRow> &rows) {
            return rowsOfBank(*m_backend, bank, context, rows);
        };
        QList<QuestionRow> source;
        QList<QuestionRow> target;
        if (Status s = rowsOf(from, source); !s.ok())
            return s;
        if (source.isEmpty())
            return Error::notFound(
                QStringLiteral("题库%1中没有题目，没有改名。").arg(quotedBank(from)));
        if (Status s = rowsOf(to, target); !s.ok())
            return s;

        // Rows come in number order: the first of identical rows of `to` takes the merge.
        QHash<Twin, qsizetype> twinOf;
        for (qsizetype i = 0; i < target.size(); ++i) {
            Twin twin { target[i].question, target[i].answer };
            if (!twinOf.contains(twin))
                twinOf.insert(std::move(twin), i);
        }
        QList<QuestionRow> merged = target;
        for (const QuestionRow &row : std::as_const(source)) {
            const auto twin = twinOf.constFind(Twin { row.question, row.answer });
            if (twin == twinOf.cend())
                continue;
            QuestionRow &into = merged[*twin];
            into.note = mergedNote(into.note, row.note);
            into.count = mergedCount(into.count, row.count);
            done.removed.append(row.number);
        }
        for (qsizetype i = 0; i < merged.size(); ++i) {
            if (merged[i] == target[i])
                continue;
            if (Status s = m_backend->writeOne(
                    QStringLiteral("UPDATE 题 SET 自我备注 = ?, 标记次数 = ? WHERE 编号 = ?"),
                    { detail::nullableText(merged[i].note), detail::nullableText(merged[i].count),
                      merged[i].number },
                    context);
                !s.ok())
                return s;
            done.changed.append(merged[i].number);
            done.rows.append({ merged[i].number, target[i], merged[i] });
        }
        const QSet<qint64> gone(done.removed.cbegin(), done.removed.cend());
        for (const QuestionRow &row : std::as_const(source)) {
            std::optional<QuestionRow> after;
            if (!gone.contains(row.number)) {
                after = row;
                after->bank = to;
            }
            done.rows.append({ row.number, row, after });
        }
        for (const qint64 number : std::as_const(done.removed)) {
            if (Status s = m_backend->writeOne(QStringLiteral("DELETE FROM 题 WHERE 编号 = ?"),
                                               { number }, context);
                !s.ok())
                return s;
        }
        auto moved = m_backend->writeAll(
            QStringLiteral("UPDATE 题 SET 所属题库 = ? WHERE ") + m_backend->bankConditionSql(from),
            { detail::textValue(to), detail::textValue(from) }, context);
        if (!moved.ok())
            return moved.status();
        done.moved = moved.value();
        return Status();
    });
    if (!status.ok())
        return status.error();
    return done;
}

Result<qint64> QuestionStore::deleteBank(const QString &name, QList<QuestionRow> *removedRows)
{
    beforeWrite(true);
    const QString context = QStringLiteral("题库%1没有删除：").arg(quotedBank(name));
    qint64 deleted = 0;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        if (removedRows) {
            removedRows->clear();
            if (Status s = rowsOfBank(*m_backend, name, context, *removedRows); !s.ok())
                return s;
        }
        auto removed = m_backend->writeAll(QStringLiteral("DELETE FROM 题 WHERE ")
                                               + m_backend->bankConditionSql(name),
                                           { detail::textValue(name) }, context);
        if (!removed.ok())
            return removed.status();
        if (removed.value() == 0)
            return Error::notFound(
                QStringLiteral("题库%1中没有题目，没有删除。").arg(quotedBank(name)));
        deleted = removed.value();
        return Status();
    });
    if (!status.ok())
        return status.error();
    return deleted;
}

} // namespace store
