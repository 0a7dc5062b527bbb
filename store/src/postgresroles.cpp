// SPDX-License-Identifier: GPL-3.0-or-later
// The learner's role on a server: what a learner's program may do to the table of a teacher.
#include "postgresbackend.h"

namespace store::detail {

namespace {

// Longer names are cut by the server without a word (NAMEDATALEN), and the rights would go to a
// role of another name.
constexpr qsizetype kMaxRoleBytes = 63;

} // namespace

Result<LearnerRoleSetUp> PostgresBackend::setUpLearnerRole(const QString &role)
{
    const QString context
        = QStringLiteral("无法在“%1”设置学员用户“%2”：").arg(m_settings.describe(), role);
    if (role.isEmpty())
        return Error::failed(QStringLiteral("无法设置学员用户：用户名为空。"));
    if (role.toUtf8().size() > kMaxRoleBytes)
        return Error::failed(context
                             + QStringLiteral("用户名太长（最多 %1 个字节）。").arg(kMaxRoleBytes));
    if (Status s = connect(); !s.ok())
        return s.error();

    // The names go into GRANT as identifiers, which take no parameters: the server quotes them.
    QString quotedRole, quotedDatabase, quotedSchema, loggedIn, owner;
    bool exists = false;
    bool superuser = false;
    {
        QSqlQuery query(m_db);
        const bool ok = query.prepare(QStringLiteral(
                            "SELECT quote_ident(?), quote_ident(current_database()), "
                            "quote_ident(current_schema()), current_user, "
                            "(SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = "
                            "to_regclass(format('%I.%I', current_schema(), '题'))), "
                            "EXISTS (SELECT 1 FROM pg_roles WHERE rolname = ?), "
                            "COALESCE((SELECT rolsuper FROM pg_roles WHERE rolname = ?), false)"))
            && (query.addBindValue(role), query.addBindValue(role), query.addBindValue(role),
                query.exec());
        if (!ok || !query.next())
            return translate(query.lastError(), context);
        quotedRole = query.value(0).toString();
        quotedDatabase = query.value(1).toString();
        quotedSchema = query.value(2).toString();
        loggedIn = query.value(3).toString();
        owner = query.value(4).toString();
        exists = query.value(5).toBool();
        superuser = query.value(6).toBool();
    }
    if (role == loggedIn || role == owner)
        return Error::failed(context
                             + QStringLiteral("这是题库的所有者或现在登录的用户；设成学员用户，它"
                                              "自己就不能再改题目了。请另起一个名字。"));
    if (superuser)
        return Error::failed(
            context + QStringLiteral("这是超级用户，权限的限制对它无效。请另起一个名字。"));

    LearnerRoleSetUp done;
    if (owner.isEmpty()) {
        if (Status s = create(); !s.ok())
            return s.error();
        done.tableCreated = true;
    }
    QStringList statements { QStringLiteral("BEGIN") };
    if (!exists)
        statements << QStringLiteral("CREATE ROLE %1 LOGIN").arg(quotedRole);
    // Revoking the table's rights takes those on its columns too: what stays is exactly what is
    // granted here, whatever the role could do before.
    statements
        << QStringLiteral("REVOKE ALL ON 题 FROM %1").arg(quotedRole)
        << QStringLiteral("GRANT SELECT ON 题 TO %1").arg(quotedRole)
        << QStringLiteral("GRANT UPDATE (自我备注, 标记次数) ON 题 TO %1").arg(quotedRole)
        << QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(quotedDatabase, quotedRole)
        << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(quotedSchema, quotedRole);
    // A long bank name is looked up by its digest, which the reads compute with this function.
    // Everyone may run a new function unless the server was set up otherwise.
    {
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SELECT to_regprocedure('题库名摘要(text)') IS NOT NULL"))
            || !query.next())
            return translate(query.lastError(), context);
        if (query.value(0).toBool())
            statements << QStringLiteral("GRANT EXECUTE ON FUNCTION 题库名摘要(TEXT) TO %1")
                              .arg(quotedRole);
    }
    statements << QStringLiteral("COMMIT");
    if (Status s = execute(statements, context); !s.ok()) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return s.error();
    }
    done.roleCreated = !exists;
    return done;
}

} // namespace store::detail
