// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's figures on a server: every learner's showings (练习记录) and own counts
// (学员题记录), read by the table's owner, whom row-level security does not restrain.
#include "postgresbackend.h"
#include "postgresinternal.h"

#include <QTimeZone>

namespace store::detail {

namespace {

// Rows whose count is anything but the text '0', the count an empty record has; the operator is
// named in pg_catalog so that an operator of the same name in a schema of the search_path is not
// chosen instead. Both figure queries and countClassMarks use it.
const QString kMarked = QStringLiteral("标记次数 OPERATOR(pg_catalog.<>) '0'");

// What stands for a table the database does not have yet: no rows, with the columns named.
QString noRows(const QString &columns)
{
    // The casts in `columns` give the empty result its column types, so the WITH clauses and joins
    // that use it still type-check when the table is missing.
    return QStringLiteral("SELECT %1 WHERE false").arg(columns);
}

} // namespace

// The result is whether current_user may act with the rights of the role that owns the question
// table (USAGE counts inherited membership), paired with current_user's name. If the read returns
// no row, `who` keeps its default of false and an empty name.
Result<std::pair<bool, QString>> PostgresBackend::actsAsOwner(const QString &context)
{
    if (Status s = ready(); !s.ok())
        return s.error();
    std::pair<bool, QString> who;
    const Status status
        = read(QStringLiteral("SELECT pg_catalog.pg_has_role(current_user, (SELECT relowner FROM "
                              "pg_catalog.pg_class WHERE oid = %1), 'USAGE'), current_user")
                   .arg(questionTableOid()),
               {}, context, [&](const QSqlQuery &q) {
                   who = { q.value(0).toBool(), q.value(1).toString() };
               });
    if (!status.ok())
        return status.error();
    return who;
}

// A learner would get figures of their own rows only, shown as the class's: refused instead,
// before anything is counted.
Status PostgresBackend::checkTeacher(const QString &context)
{
    // Every check reads the server afresh, so a role granted or revoked since the last call takes
    // effect here.
    auto who = actsAsOwner(context);
    if (!who.ok())
        return who.error();
    if (!who.value().first)
        return Error::failed(context
                             + QStringLiteral("只有题库的所有者能看全班的统计，现在登录的是学员"
                                              "“%1”，只能读到自己的记录。")
                                   .arg(who.value().second));
    return Status();
}

Result<QList<LearnerFigures>> PostgresBackend::learnerFigures(const QDate &since,
                                                              const QString &context)
{
    if (Status s = checkTeacher(context); !s.ok())
        return s.error();
    // A missing table is not an error. rounds holds false, and notes and groups hold an empty
    // optional, so each such table becomes noRows below.
    auto rounds = hasRoundTables(context);
    if (!rounds.ok())
        return rounds.error();
    auto notes = tableOfSchema(QStringLiteral("学员题记录"), context);
    if (!notes.ok())
        return notes.error();
    auto groups = tableOfSchema(QStringLiteral("学员组"), context);
    if (!groups.ok())
        return groups.error();
    // Days are the user's local days: the time zone of this program, not the server's session.
    QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // An empty time zone id would make AT TIME ZONE fail, so UTC is used in its place.
    if (zone.isEmpty())
        zone = QStringLiteral("UTC");
    // Per learner: distinct questions shown, the latest local day, and the distinct days on or
    // after `since`. For example, question 5 shown twice on one day and question 7 on the next
    // gives 2 questions and 2 days. The two casts in the noRows branch keep both placeholders, so
    // one bound list fits either branch.
    const QString seen = rounds.value()
        ? QStringLiteral("SELECT 学员, pg_catalog.count(DISTINCT 编号) AS 题数, pg_catalog.max(日) "
                         "AS 最近, pg_catalog.count(DISTINCT 日) FILTER (WHERE 日 "
                         "OPERATOR(pg_catalog.>=) CAST(? AS pg_catalog.date)) AS 天数 FROM (SELECT "
                         "学员, 编号, CAST(出题时间 AT TIME ZONE ? AS pg_catalog.date) AS 日 FROM "
                         "%1.练习记录) AS 记录 GROUP BY 学员")
              .arg(m_schema)
        : noRows(QStringLiteral("''::pg_catalog.text AS 学员, 0::pg_catalog.int8 AS 题数, "
                                "NULL::pg_catalog.date AS 最近, 0::pg_catalog.int8 AS 天数, "
                                "CAST(? AS pg_catalog.date), CAST(? AS pg_catalog.text)"));
    const QString marked = notes.value()
        ? QStringLiteral("SELECT 学员, pg_catalog.count(*) AS 题数 FROM %1 WHERE %2 GROUP BY 学员")
              .arg(*notes.value(), kMarked)
        : noRows(QStringLiteral("''::pg_catalog.text AS 学员, 0::pg_catalog.int8 AS 题数"));
    // Members of the learners' groups, except the caller and the table's owner. A learner with no
    // showing and no mark still gets a row of zeros.
    const QString members = groups.value()
        ? QStringLiteral("SELECT CAST(u.rolname AS pg_catalog.text) %1 AND u.rolname <> "
                         "current_user AND u.oid <> (SELECT relowner FROM pg_catalog.pg_class "
                         "WHERE oid = %2)")
              .arg(learnerMembers(*groups.value()), questionTableOid())
        : noRows(QStringLiteral("''::pg_catalog.text"));
    // UNION removes duplicate names across the three sources. LEFT JOIN with COALESCE turns a
    // learner missing from 看过 or 标错 into zeros, and to_char gives the ISO day that QDate parses.
    const QString sql
        = QStringLiteral("WITH 看过 AS (%1), 标错 AS (%2), 学员们 (学员) AS (%3 UNION SELECT 学员 "
                         "FROM 看过 UNION SELECT 学员 FROM 标错) SELECT 学员们.学员, "
                         "COALESCE(看过.题数, 0), COALESCE(标错.题数, 0), "
                         "pg_catalog.to_char(看过.最近, 'YYYY-MM-DD'), "
                         "COALESCE(看过.天数, 0) FROM 学员们 LEFT JOIN 看过 USING (学员) "
                         "LEFT JOIN 标错 USING (学员) ORDER BY 学员们.学员")
              .arg(seen, marked, members);
    QList<LearnerFigures> learners;
    const Status status
        = read(sql, { since.toString(Qt::ISODate), zone }, context, [&](const QSqlQuery &q) {
              LearnerFigures figures;
              figures.learner = q.value(0).toString();
              figures.seen = q.value(1).toLongLong();
              figures.marked = q.value(2).toLongLong();
              // A learner never shown a question keeps a null lastPractice, while the day count is
              // 0.
              if (!q.value(3).isNull())
                  figures.lastPractice = QDate::fromString(q.value(3).toString(), Qt::ISODate);
              figures.daysPractised = q.value(4).toLongLong();
              learners.append(figures);
          });
    if (!status.ok())
        return status.error();
    return learners;
}

Result<QList<QuestionFigures>> PostgresBackend::questionFigures(const std::optional<QString> &bank,
                                                                const QString &context)
{
    if (Status s = checkTeacher(context); !s.ok())
        return s.error();
    auto rounds = hasRoundTables(context);
    if (!rounds.ok())
        return rounds.error();
    auto notes = tableOfSchema(QStringLiteral("学员题记录"), context);
    if (!notes.ok())
        return notes.error();
    // Per question, the number of different learners it was shown to, however often each saw it.
    const QString saw = rounds.value()
        ? QStringLiteral("SELECT 编号, pg_catalog.count(DISTINCT 学员) AS 人数 FROM %1.练习记录 "
                         "GROUP BY 编号")
              .arg(m_schema)
        : noRows(QStringLiteral("0::pg_catalog.int8 AS 编号, 0::pg_catalog.int8 AS 人数"));
    const QString marked = notes.value()
        ? QStringLiteral("SELECT 编号, pg_catalog.count(*) AS 人数 FROM %1 WHERE %2 GROUP BY 编号")
              .arg(*notes.value(), kMarked)
        : noRows(QStringLiteral("0::pg_catalog.int8 AS 编号, 0::pg_catalog.int8 AS 人数"));
    // With a bank, bankConditionSql adds the WHERE condition, and the bound list below carries the
    // bank's name only in that case.
    const QString questions
        = QStringLiteral("SELECT 编号, 所属题库, 题目 FROM %1.题%2")
              .arg(m_schema,
                   bank ? QStringLiteral(" WHERE ") + bankConditionSql(*bank) : QString());
    // Questions that nobody saw and nobody marked are dropped. The order is most marked first,
    // then most seen, then number. For example, marked 3 and seen 5 comes before marked 1 and seen
    // 10.
    const QString sql
        = QStringLiteral(
              "SELECT 题.编号, 题.所属题库, 题.题目, COALESCE(看过.人数, 0) "
              "AS 看过人数, COALESCE(标错.人数, 0) AS 标错人数 FROM (%1) AS 题 LEFT "
              "JOIN (%2) AS 看过 ON 看过.编号 OPERATOR(pg_catalog.=) 题.编号 LEFT JOIN "
              "(%3) AS 标错 ON 标错.编号 OPERATOR(pg_catalog.=) 题.编号 WHERE 看过.人数 "
              "IS NOT NULL OR 标错.人数 IS NOT NULL ORDER BY 标错人数 DESC, 看过人数 DESC, "
              "题.编号")
              .arg(questions, saw, marked);
    QList<QuestionFigures> rows;
    const Status status = read(sql, bank ? QVariantList { textValue(*bank) } : QVariantList {},
                               context, [&](const QSqlQuery &q) {
                                   QuestionFigures figures;
                                   figures.number = q.value(0).toLongLong();
                                   figures.bank = q.value(1).toString();
                                   figures.question = q.value(2).toString();
                                   figures.saw = q.value(3).toLongLong();
                                   figures.marked = q.value(4).toLongLong();
                                   rows.append(figures);
                               });
    if (!status.ok())
        return status.error();
    return rows;
}

// A non-owner gets false rather than an error. True only when the caller acts as owner and 学员题记录
// exists.
Result<bool> PostgresBackend::keepsClassMarks(const QString &context)
{
    auto who = actsAsOwner(context);
    if (!who.ok())
        return who.error();
    if (!who.value().first)
        return false;
    auto notes = tableOfSchema(QStringLiteral("学员题记录"), context);
    if (!notes.ok())
        return notes.error();
    return notes.value().has_value();
}

Result<QList<ClassMarks>> PostgresBackend::countClassMarks(const QString &context)
{
    auto kept = keepsClassMarks(context);
    if (!kept.ok())
        return kept.error();
    QList<ClassMarks> marks;
    // An empty list, not an error, when there is nothing the caller may count.
    if (!kept.value())
        return marks;
    // The table's existence was confirmed by keepsClassMarks, so it is named directly in the
    // schema. Rows are ordered by question number.
    const Status status
        = read(QStringLiteral("SELECT 编号, pg_catalog.count(*) FROM %1.学员题记录 "
                              "WHERE %2 GROUP BY 编号 ORDER BY 编号")
                   .arg(m_schema, kMarked),
               {}, context, [&](const QSqlQuery &q) {
                   marks.append({ q.value(0).toLongLong(), q.value(1).toLongLong() });
               });
    if (!status.ok())
        return status.error();
    return marks;
}

} // namespace store::detail
