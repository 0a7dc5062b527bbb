// SPDX-License-Identifier: GPL-3.0-or-later
// The learners a server has, what each of them has recorded, and the removal of one with all of
// it.
#include "postgresbackend.h"
#include "postgresinternal.h"

namespace store::detail {

Result<QList<Learner>> PostgresBackend::listLearners()
{
    const QString context = QStringLiteral("无法列出“%1”的学员：").arg(m_settings.describe());
    if (Status s = connect(); !s.ok())
        return s.error();
    if (Status s = verifySchema(context); !s.ok())
        return s.error();
    auto groups = tableOfSchema(kGroupTable, context);
    if (!groups.ok())
        return groups.error();
    QList<Learner> learners;
    if (!groups.value())
        return learners;
    auto showings = tableOfSchema(QStringLiteral("练习记录"), context);
    if (!showings.ok())
        return showings.error();
    const QString last = showings.value()
        ? QStringLiteral("(SELECT pg_catalog.to_char(pg_catalog.max(r.出题时间) AT TIME ZONE "
                         "'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM %1 AS r WHERE "
                         "r.学员 = u.rolname::pg_catalog.text)")
              .arg(*showings.value())
        : QStringLiteral("NULL::pg_catalog.text");
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT DISTINCT ON (u.rolname) u.rolname, g.rolname, %1 %2 "
                                   "AND u.rolname <> current_user AND u.oid <> (SELECT relowner "
                                   "FROM pg_catalog.pg_class WHERE oid = %3) "
                                   "ORDER BY u.rolname, g.rolname")
                        .arg(last, learnerMembers(*groups.value()), questionTableOid())))
        return translate(query.lastError(), context);
    while (query.next()) {
        Learner learner;
        learner.name = query.value(0).toString();
        learner.group = query.value(1).toString();
        if (!query.value(2).isNull())
            learner.lastPractice
                = QDateTime::fromString(query.value(2).toString(), Qt::ISODateWithMs);
        learners.append(learner);
    }
    if (query.lastError().isValid())
        return translate(query.lastError(), context);
    return learners;
}

Result<LearnerRecords> PostgresBackend::learnerRecords(const QString &name)
{
    const QString context
        = QStringLiteral("无法读取“%1”中学员“%2”的记录：").arg(m_settings.describe(), name);
    if (Status s = checkLearnerName(name, context); !s.ok())
        return s.error();
    if (Status s = connect(); !s.ok())
        return s.error();
    if (Status s = verifySchema(context); !s.ok())
        return s.error();
    auto check = checkLearner(name, context);
    if (!check.ok())
        return check.error();
    if (!check.value().group)
        return notALearner(context);
    LearnerRecords records;
    qint64 *counts[] = { &records.notes, &records.showings, &records.rounds };
    for (qsizetype i = 0; i < kRecordTables.size(); ++i) {
        auto table = tableOfSchema(kRecordTables.at(i), context);
        if (!table.ok())
            return table.error();
        if (!table.value())
            continue;
        QSqlQuery query(m_db);
        if (!query.prepare(QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE 学员 = ?")
                               .arg(*table.value()))
            || (query.addBindValue(name), !query.exec()) || !query.next())
            return translate(query.lastError(), context);
        *counts[i] = query.value(0).toLongLong();
    }
    return records;
}

Result<LearnerRecords> PostgresBackend::removeLearner(const QString &name)
{
    const QString context
        = QStringLiteral("无法删除“%1”的学员“%2”：").arg(m_settings.describe(), name);
    if (Status s = checkLearnerName(name, context); !s.ok())
        return s.error();
    if (Status s = connect(); !s.ok())
        return s.error();
    if (Status s = verifySchema(context); !s.ok())
        return s.error();
    QStringList tables;
    for (const QString &tableName : kRecordTables) {
        auto table = tableOfSchema(tableName, context);
        if (!table.ok())
            return table.error();
        tables << table.value().value_or(QString());
    }
    const auto rollBack = [this](const Error &error) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return error;
    };
    if (Status s = execute({ QStringLiteral("BEGIN") }, context); !s.ok())
        return s.error();
    // A write of the learner's that came between the delete and the drop would stay behind,
    // belonging to nobody, and to whoever is given the name next: the learner's program waits
    // until the role is gone, and is then refused. Self-exclusive, so that two removals take
    // their turns instead of deadlocking.
    QStringList present = tables;
    present.removeAll(QString());
    if (!present.isEmpty()) {
        if (Status s = execute({ QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE")
                                     .arg(present.join(QStringLiteral(", "))) },
                               context);
            !s.ok())
            return rollBack(s.error());
    }
    auto check = checkLearner(name, context);
    if (!check.ok())
        return rollBack(check.error());
    if (!check.value().group)
        return rollBack(notALearner(context));
    LearnerRecords records;
    qint64 *counts[] = { &records.notes, &records.showings, &records.rounds };
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (tables.at(i).isEmpty())
            continue;
        QSqlQuery query(m_db);
        if (!query.prepare(QStringLiteral("DELETE FROM %1 WHERE 学员 = ?").arg(tables.at(i)))
            || (query.addBindValue(name), !query.exec()))
            return rollBack(translate(query.lastError(), context));
        *counts[i] = query.numRowsAffected();
    }
    QString roleId;
    {
        QSqlQuery query(m_db);
        if (!query.prepare(QStringLiteral("SELECT oid FROM pg_catalog.pg_roles WHERE rolname = ?"))
            || (query.addBindValue(name), !query.exec()) || !query.next())
            return rollBack(translate(query.lastError(), context));
        roleId = query.value(0).toString();
    }
    if (Status s = execute(
            { QStringLiteral("DROP ROLE %1").arg(check.value().quoted), QStringLiteral("COMMIT") },
            context);
        !s.ok())
        return rollBack(s.error());
    // The server keeps a session of the role open after the role is gone, and refuses it every
    // statement: a practice program left so would only say "no right" until closed. Where the
    // user logged in may (a superuser, a member of pg_signal_backend), its sessions are ended,
    // and the program says the connection was lost; elsewhere they stay as they are, refused.
    // Ended only once the role is gone, so that a removal that failed ends nobody's drill.
    QSqlQuery end(m_db);
    if (end.prepare(QStringLiteral(
            "SELECT pg_catalog.count(pg_catalog.pg_terminate_backend(pid)) FROM "
            "pg_catalog.pg_stat_activity WHERE usesysid = ?::pg_catalog.oid AND ((SELECT rolsuper "
            "FROM pg_catalog.pg_roles WHERE rolname = current_user) OR "
            "pg_catalog.pg_has_role(current_user, 'pg_signal_backend', 'USAGE'))"))) {
        end.addBindValue(roleId);
        if (end.exec() && end.next())
            records.sessionsEnded = end.value(0).toLongLong();
    }
    return records;
}

} // namespace store::detail
