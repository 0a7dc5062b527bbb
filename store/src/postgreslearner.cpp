// SPDX-License-Identifier: GPL-3.0-or-later
// Each learner's own note and count on a server: table 学员题记录, one row a learner and a
// question, kept apart by the server's row rules. 题's own note and count stay the owner's.
#include "postgresbackend.h"

namespace store::detail {

namespace {

// The table in the schema of 题, found as the server would name it: nothing a learner made in
// another schema of the search_path is taken for it.
QString recordsOfSchema(const QString &schemaExpression)
{
    return QStringLiteral("pg_catalog.to_regclass(%1 OPERATOR(pg_catalog.||) '.' "
                          "OPERATOR(pg_catalog.||) pg_catalog.quote_ident('学员题记录'))")
        .arg(schemaExpression);
}

const QString kRecords
    = recordsOfSchema(QStringLiteral("pg_catalog.quote_ident(pg_catalog.current_schema())"));
const QString kQuestions = QStringLiteral(
    "pg_catalog.to_regclass(pg_catalog.quote_ident(pg_catalog.current_schema()) "
    "OPERATOR(pg_catalog.||) '.' OPERATOR(pg_catalog.||) pg_catalog.quote_ident('题'))");

// A row is the learner's when it bears the name the learner logged in with: the server fills it
// in, and the column privileges keep the learner from naming another.
const QString kOwnRow
    = QStringLiteral("(学员 OPERATOR(pg_catalog.=) CURRENT_USER::pg_catalog.text)");

// One policy for each command. A learner has no right to delete; the policy is there all the
// same, so that a right granted by mistake still reaches only the learner's own rows.
struct Policy
{
    const char *name;
    const char *command;
    bool using_;
    bool check;
};
const Policy kPolicies[] = {
    { "学员题记录_读", "SELECT", true, false },
    { "学员题记录_加", "INSERT", false, true },
    { "学员题记录_改", "UPDATE", true, true },
    { "学员题记录_删", "DELETE", true, false },
};

// The marked numbers of a learner come from this index alone; the one on 编号 serves the
// cascade when the owner deletes a question. Its learner is in collation "C": CURRENT_USER is a
// name, whose collation is "C", and so is every comparison of 学员 with it, the row rules' and
// the reads' alike. In the column's own collation the server could not seek the learner's
// entries and walked every learner's (a second for 100 learners of a million questions).
const QString kIndexes[][2] = {
    { QStringLiteral("学员题记录_编号"),
      QStringLiteral("CREATE INDEX 学员题记录_编号 ON 学员题记录 (编号)") },
    { QStringLiteral("学员题记录_常错题"),
      QStringLiteral("CREATE INDEX 学员题记录_常错题 ON 学员题记录 (学员 COLLATE pg_catalog.\"C\", "
                     "编号) WHERE 标记次数 <> '0'") },
};

} // namespace

QStringList PostgresBackend::learnerRecordStatements(const QString &owner) const
{
    // Each piece only where it is missing: an ALTER TABLE or CREATE POLICY would lock every
    // learner out of the table for as long as it waits, at every open.
    QString body
        = QStringLiteral("DECLARE 表 pg_catalog.regclass := %1; BEGIN "
                         "IF 表 IS NULL THEN "
                         "CREATE TABLE 学员题记录 (学员 TEXT NOT NULL DEFAULT CURRENT_USER, "
                         "编号 BIGINT NOT NULL REFERENCES 题 (编号) ON DELETE CASCADE, "
                         "自我备注 TEXT, 标记次数 TEXT, PRIMARY KEY (学员, 编号)); "
                         "ALTER TABLE 学员题记录 OWNER TO %2; 表 := %1; END IF; "
                         "IF NOT (SELECT relrowsecurity FROM pg_catalog.pg_class WHERE oid "
                         "OPERATOR(pg_catalog.=) 表) THEN "
                         "ALTER TABLE 学员题记录 ENABLE ROW LEVEL SECURITY; END IF; ")
              .arg(kRecords, owner);
    for (const auto &index : kIndexes)
        body += QStringLiteral("IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_index AS i JOIN "
                               "pg_catalog.pg_class AS c ON c.oid OPERATOR(pg_catalog.=) "
                               "i.indexrelid WHERE i.indrelid OPERATOR(pg_catalog.=) 表 AND "
                               "c.relname OPERATOR(pg_catalog.=) '%1') THEN %2; END IF; ")
                    .arg(index[0], index[1]);
    for (const Policy &policy : kPolicies) {
        QString rule = QStringLiteral("CREATE POLICY %1 ON 学员题记录 FOR %2")
                           .arg(QString::fromUtf8(policy.name), QLatin1String(policy.command));
        if (policy.using_)
            rule += QStringLiteral(" USING ") + kOwnRow;
        if (policy.check)
            rule += QStringLiteral(" WITH CHECK ") + kOwnRow;
        body += QStringLiteral("IF NOT EXISTS (SELECT 1 FROM pg_catalog.pg_policy WHERE polrelid "
                               "OPERATOR(pg_catalog.=) 表 AND polname OPERATOR(pg_catalog.=) "
                               "'%1') THEN %2; END IF; ")
                    .arg(QString::fromUtf8(policy.name), rule);
    }
    body += QStringLiteral("END");
    return { QStringLiteral("DO $学员$ %1 $学员$").arg(body) };
}

Status PostgresBackend::makeLearnerRecords(const QString &owner, const QString &context)
{
    QSqlQuery query(m_db);
    for (const QString &sql : learnerRecordStatements(owner)) {
        if (query.exec(sql)) {
            query.finish();
            continue;
        }
        const QSqlError error = query.lastError();
        // Only the table's owner may turn its row rules on or add to them; a table someone else
        // made, or a table the role may not reference, is refused so.
        if (error.nativeErrorCode() == QLatin1String("42501"))
            return Error::failed(context
                                     + QStringLiteral("数据库服务器不允许现在登录的用户给表"
                                                      "“学员题记录”设置行级安全：只有表的所有者"
                                                      "能设置，请以它的所有者登录再做。"),
                                 error.text());
        return translate(error, context);
    }
    return Status();
}

// As addReadIndexes(): only the owner of 题 makes it, in one transaction, waiting two seconds at
// most for a lock; nothing is reported when it cannot, and the learners then share 题's note
// and count as before.
void PostgresBackend::addLearnerRecords()
{
    QSqlQuery query(m_db);
    QString policyNames;
    for (const Policy &policy : kPolicies)
        policyNames += (policyNames.isEmpty() ? QStringLiteral("'") : QStringLiteral(", '"))
            + QString::fromUtf8(policy.name) + QLatin1Char('\'');
    if (!query.exec(
            QStringLiteral(
                "SELECT c.relowner OPERATOR(pg_catalog.=) (SELECT oid FROM pg_catalog.pg_roles "
                "WHERE rolname OPERATOR(pg_catalog.=) CURRENT_USER), "
                "COALESCE((SELECT r.relrowsecurity FROM pg_catalog.pg_class AS r WHERE r.oid "
                "OPERATOR(pg_catalog.=) %2), false) AND (SELECT pg_catalog.count(*) FROM "
                "pg_catalog.pg_policy WHERE polrelid OPERATOR(pg_catalog.=) %2 AND polname IN "
                "(%3)) "
                "OPERATOR(pg_catalog.=) %4 AND (SELECT pg_catalog.count(*) FROM "
                "pg_catalog.pg_index "
                "WHERE indrelid OPERATOR(pg_catalog.=) %2) OPERATOR(pg_catalog.=) 3 "
                "FROM pg_catalog.pg_class AS c WHERE c.oid OPERATOR(pg_catalog.=) %1")
                .arg(kQuestions, kRecords, policyNames)
                .arg(std::size(kPolicies)))
        || !query.next())
        return;
    const bool owner = query.value(0).toBool();
    const bool complete = query.value(1).toBool();
    query.finish();
    if (!owner || complete)
        return;
    const QString context = QStringLiteral("无法建立学员题记录：");
    Status made
        = execute({ QStringLiteral("BEGIN"), QStringLiteral("SET LOCAL lock_timeout = 2000"),
                    QStringLiteral("SET LOCAL client_min_messages = warning") },
                  context);
    if (made.ok())
        made = makeLearnerRecords(QStringLiteral("CURRENT_USER"), context);
    if (made.ok())
        made = execute({ QStringLiteral("COMMIT") }, context);
    if (!made.ok())
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}

// A learner is a role that does not own 题 and cannot act as its owner, on a database with the
// table that it may read: a class set up before the table existed shares 题's note and count
// until `quizbank init --learner-role` grants it the table.
void PostgresBackend::decideLearner()
{
    m_learner = false;
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("SELECT COALESCE(%2 IS NOT NULL AND NOT pg_catalog.pg_has_role("
                                  "c.relowner, 'MEMBER') AND pg_catalog.has_table_privilege(%2, "
                                  "'SELECT'), false) FROM pg_catalog.pg_class AS c WHERE c.oid "
                                  "OPERATOR(pg_catalog.=) %1")
                       .arg(kQuestions, kRecords))
        && query.next())
        m_learner = query.value(0).toBool();
}

QString PostgresBackend::learnerRecordsTable() const
{
    return m_schema.isEmpty() ? QStringLiteral("学员题记录")
                              : m_schema + QStringLiteral(".学员题记录");
}

QString PostgresBackend::questionsAsRead() const
{
    if (!m_learner)
        return QStringLiteral("题");
    // A question without a row of the learner's has an empty record: no note, the count a new
    // question has.
    return QStringLiteral("(SELECT 题.编号, 题.所属题库, 题.题目, 题.答案, 记录.自我备注, "
                          "CASE WHEN 记录.编号 IS NULL THEN '0' ELSE 记录.标记次数 END AS 标记次数 "
                          "FROM 题 LEFT JOIN %1 AS 记录 ON 记录.学员 = "
                          "CURRENT_USER::pg_catalog.text AND 记录.编号 = 题.编号) AS 题")
        .arg(learnerRecordsTable());
}

// A write of the learner's record, with how many rows it changed. A question deleted meanwhile
// takes the learner's row with it, and an insert then meets the missing question: the foreign
// key's refusal reads as the question gone.
Result<qint64> PostgresBackend::writeOwn(const QString &sql, const QVariantList &values,
                                         const QString &context)
{
    auto statement = bound(sql, values, context);
    if (!statement.ok())
        return statement.error();
    QSqlQuery *query = statement.value();
    if (!query->exec()) {
        const QSqlError error = query->lastError();
        query->finish();
        if (error.nativeErrorCode() == QLatin1String("23503"))
            return rowGone(context);
        return translate(error, context);
    }
    const qint64 changed = query->numRowsAffected();
    query->finish();
    if (changed > 0)
        committed();
    return changed;
}

Status PostgresBackend::writeOwnOne(const QString &sql, const QVariantList &values,
                                    const QString &context)
{
    auto changed = writeOwn(sql, values, context);
    if (!changed.ok())
        return changed.error();
    if (changed.value() != 1)
        return rowGone(context);
    return Status();
}

// One upsert, committed at once.
Status PostgresBackend::writeNote(qint64 number, const QString &text, const QString &context)
{
    if (!m_learner)
        return Backend::writeNote(number, text, context);
    return writeOwnOne(QStringLiteral("INSERT INTO %1 AS 记录 (编号, 自我备注, 标记次数) "
                                      "VALUES (?, ?, '0') ON CONFLICT (学员, 编号) DO UPDATE SET "
                                      "自我备注 = EXCLUDED.自我备注")
                           .arg(learnerRecordsTable()),
                       { number, textValue(text) }, context);
}

Status PostgresBackend::writeCount(qint64 number, const QString &text, const QString &context)
{
    if (!m_learner)
        return Backend::writeCount(number, text, context);
    return writeOwnOne(QStringLiteral("INSERT INTO %1 AS 记录 (编号, 标记次数) VALUES (?, ?) "
                                      "ON CONFLICT (学员, 编号) DO UPDATE SET 标记次数 = "
                                      "EXCLUDED.标记次数")
                           .arg(learnerRecordsTable()),
                       { number, textValue(text) }, context);
}

// Only while the learner's own count still holds `expected`; a learner without a row holds
// "0", the count of an empty record.
Result<qint64> PostgresBackend::putCountBack(qint64 number, const QString &expected,
                                             const Text &previous, const QString &context)
{
    if (!m_learner)
        return Backend::putCountBack(number, expected, previous, context);
    const QString records = learnerRecordsTable();
    return expected == QLatin1String("0")
        ? writeOwn(QStringLiteral("INSERT INTO %1 AS 记录 (编号, 标记次数) VALUES (?, ?) "
                                  "ON CONFLICT (学员, 编号) DO UPDATE SET 标记次数 = "
                                  "EXCLUDED.标记次数 WHERE 记录.标记次数 = '0'")
                       .arg(records),
                   { number, nullableText(previous) }, context)
        : writeOwn(QStringLiteral("UPDATE %1 SET 标记次数 = ? WHERE 学员 = "
                                  "CURRENT_USER::pg_catalog.text AND 编号 = ? AND 标记次数 = ?")
                       .arg(records),
                   { nullableText(previous), number, textValue(expected) }, context);
}

// A restore gives the questions back their numbers: each learner's note and count of a question
// that is there again stays theirs, instead of going with the question's row as a delete takes
// it. Only the owner restores, and reads every learner's rows.
Status PostgresBackend::setAsideQuestionRecords(const QString &context)
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT %1 IS NOT NULL").arg(kRecords)) || !query.next())
        return translate(query.lastError(), context);
    m_recordsSetAside = query.value(0).toBool();
    if (!m_recordsSetAside)
        return Status();
    return execute({ QStringLiteral("CREATE TEMPORARY TABLE 留下的学员题记录 ON COMMIT DROP AS "
                                    "SELECT 学员, 编号, 自我备注, 标记次数 FROM %1")
                         .arg(learnerRecordsTable()) },
                   context);
}

Status PostgresBackend::putBackQuestionRecords(const QString &context)
{
    if (!m_recordsSetAside)
        return Status();
    m_recordsSetAside = false;
    return execute(
        { QStringLiteral("INSERT INTO %1 (学员, 编号, 自我备注, 标记次数) SELECT "
                         "k.学员, k.编号, k.自我备注, k.标记次数 FROM pg_temp.留下的学员题记录 "
                         "AS k WHERE EXISTS (SELECT FROM %2 AS q WHERE q.编号 "
                         "OPERATOR(pg_catalog.=) k.编号)")
              .arg(learnerRecordsTable(),
                   m_schema.isEmpty() ? QStringLiteral("题") : m_schema + QStringLiteral(".题")),
          QStringLiteral("DROP TABLE pg_temp.留下的学员题记录") },
        context);
}

} // namespace store::detail
