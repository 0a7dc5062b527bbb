// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's figures of a file: its one learner's showings in 练习记录 and marks in 题.
#include "sqlitebackend.h"

namespace store::detail {

namespace {

// A count present and not "0": the marked scope (a missing count is NULL, and NULL <> '0' is not
// true).
const QString kMarked = QStringLiteral("标记次数 <> '0'");

} // namespace

Result<QList<LearnerFigures>> SqliteBackend::learnerFigures(const QDate &since,
                                                            const QString &context)
{
    // Without 练习记录 the file has no showings, so the fallback statement reports none seen, no last
    // day and no days practised.
    auto there = hasRoundTables(context);
    if (!there.ok())
        return there.error();
    // The times are stored in UTC; SQLite's localtime is this process's, as QDate's is.
    const QString marked = QStringLiteral("(SELECT count(*) FROM 题 WHERE %1)").arg(kMarked);
    // Each branch selects without FROM and so yields one row. Dates come out as ISO text, which
    // sorts like the days themselves, so >= against since's ISO string keeps the days on or after
    // since.
    const QString sql = there.value()
        ? QStringLiteral("SELECT (SELECT count(DISTINCT 编号) FROM 练习记录), %1, (SELECT "
                         "max(date(出题时间, 'localtime')) FROM 练习记录), (SELECT count(DISTINCT "
                         "date(出题时间, 'localtime')) FROM 练习记录 WHERE date(出题时间, "
                         "'localtime') >= ?)")
              .arg(marked)
        : QStringLiteral("SELECT 0, %1, NULL, 0 WHERE ? IS NOT NULL").arg(marked);
    QList<LearnerFigures> learners;
    const Status status
        = read(sql, { since.toString(Qt::ISODate) }, context, [&](const QSqlQuery &q) {
              LearnerFigures figures;
              figures.seen = q.value(0).toLongLong();
              figures.marked = q.value(1).toLongLong();
              // The date is NULL when 练习记录 is empty or missing, and lastPractice then keeps its
              // default.
              if (!q.value(2).isNull())
                  figures.lastPractice = QDate::fromString(q.value(2).toString(), Qt::ISODate);
              figures.daysPractised = q.value(3).toLongLong();
              learners.append(figures);
          });
    if (!status.ok())
        return status.error();
    return learners;
}

Result<QList<QuestionFigures>> SqliteBackend::questionFigures(const std::optional<QString> &bank,
                                                              const QString &context)
{
    auto there = hasRoundTables(context);
    if (!there.ok())
        return there.error();
    // Per question, this is 1 if any showing of its number exists and 0 otherwise. Without the
    // table it is a constant 0, so only marked questions qualify.
    const QString saw = there.value()
        ? QStringLiteral("EXISTS (SELECT 1 FROM 练习记录 WHERE 练习记录.编号 = 题.编号)")
        : QStringLiteral("0");
    // 标错 is a 0/1 flag, not the count. A count of '3' gives 1, '0' gives 0, and NULL gives NULL,
    // which coalesce turns into 0. Marked questions sort first, then seen ones, then by number.
    const QString sql
        = QStringLiteral("SELECT * FROM (SELECT 编号, 所属题库, 题目, %1 AS 看过, "
                         "coalesce(%2, 0) AS 标错 FROM 题%3) WHERE 看过 OR 标错 ORDER BY 标错 "
                         "DESC, 看过 DESC, 编号")
              .arg(saw, kMarked,
                   bank ? QStringLiteral(" WHERE ") + bankConditionSql(*bank) : QString());
    QList<QuestionFigures> questions;
    // A bank adds the one placeholder of bankConditionSql(), bound here. Without a bank, the
    // statement has no parameters.
    const Status status = read(sql, bank ? QVariantList { textValue(*bank) } : QVariantList {},
                               context, [&](const QSqlQuery &q) {
                                   QuestionFigures figures;
                                   figures.number = q.value(0).toLongLong();
                                   figures.bank = q.value(1).toString();
                                   figures.question = q.value(2).toString();
                                   figures.saw = q.value(3).toLongLong();
                                   figures.marked = q.value(4).toLongLong();
                                   questions.append(figures);
                               });
    if (!status.ok())
        return status.error();
    return questions;
}

} // namespace store::detail
