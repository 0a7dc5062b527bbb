// SPDX-License-Identifier: GPL-3.0-or-later
// The learners' accounts on a server: a login role each, a member of a learners' group that
// init --learner-role set up and noted in table 学员组.
#include "postgresbackend.h"
#include "postgresinternal.h"

#include <libpq-fe.h>

#include <cstring>

namespace store::detail {

// The groups are noted by role, not by name: a group renamed is still found, a group dropped
// drops out of the join with pg_roles, and a dump of the table restores the name.
const QString kGroupTable = QStringLiteral("学员组");

// The learners' own records, in the order they are deleted: the showings before the drills they
// belong to. Each table only where the database has it.
const QStringList kRecordTables
    = { QStringLiteral("学员题记录"), QStringLiteral("练习记录"), QStringLiteral("练习轮次") };

// A learner types the name into a settings file and a login box: letters (Chinese ones too),
// digits and a few marks are all a name needs, and a name of anything else (blanks, quotes,
// semicolons) is more likely a mistake or an attack than a learner.
namespace {

bool plainName(const QString &name)
{
    for (const QChar c : name) {
        if (!c.isLetterOrNumber() && !QStringLiteral("_.-@").contains(c))
            return false;
    }
    return true;
}

} // namespace

// The members of the groups noted in `groups` (a table quoted with its schema) who are learners:
// their membership is not the ADMIN OPTION a teacher may hold to hand the group out, they can log
// in, and no superuser (whom no right restrains) is counted as one.
QString learnerMembers(const QString &groups)
{
    return QStringLiteral("FROM %1 AS 组 JOIN pg_catalog.pg_auth_members AS m ON m.roleid = "
                          "组.角色::pg_catalog.oid JOIN pg_catalog.pg_roles AS g ON g.oid = "
                          "m.roleid JOIN pg_catalog.pg_roles AS u ON u.oid = m.member "
                          "WHERE NOT m.admin_option AND u.rolcanlogin AND NOT u.rolsuper")
        .arg(groups);
}

Status PostgresBackend::recordLearnerGroup(const QString &role, const QString &quotedSchema,
                                           const QString &context)
{
    const QString table = quotedSchema + u'.' + kGroupTable;
    if (Status s = execute({ QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (角色 "
                                            "pg_catalog.regrole PRIMARY KEY)")
                                 .arg(table) },
                           context);
        !s.ok())
        return s;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("INSERT INTO %1 (角色) SELECT oid::pg_catalog.regrole FROM "
                                      "pg_catalog.pg_roles WHERE rolname = ? ON CONFLICT DO "
                                      "NOTHING")
                           .arg(table))
        || (query.addBindValue(role), !query.exec()))
        return translate(query.lastError(), context);
    return Status();
}

Result<std::optional<QString>> PostgresBackend::tableOfSchema(const QString &name,
                                                              const QString &context)
{
    const QString quoted = m_schema + QStringLiteral(".\"") + name + u'"';
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("SELECT pg_catalog.to_regclass(?) IS NOT NULL"))
        || (query.addBindValue(quoted), !query.exec()) || !query.next())
        return translate(query.lastError(), context);
    if (!query.value(0).toBool())
        return std::optional<QString>();
    return std::optional<QString>(quoted);
}

// Run on a connection whose schema was checked (verifySchema()), inside the caller's transaction
// when it has one.
Result<PostgresBackend::LearnerCheck> PostgresBackend::checkLearner(const QString &name,
                                                                    const QString &context)
{
    LearnerCheck check;
    QString loggedIn, owner;
    bool actsAsOwner = false;
    {
        QSqlQuery query(m_db);
        const bool ok
            = query.prepare(
                  QStringLiteral("SELECT pg_catalog.quote_ident(?), current_user, (SELECT "
                                 "pg_catalog.pg_get_userbyid(relowner) FROM pg_catalog.pg_class "
                                 "WHERE oid = %1), "
                                 "pg_catalog.pg_has_role(current_user, (SELECT relowner FROM "
                                 "pg_catalog.pg_class "
                                 "WHERE oid = %1), 'USAGE'), "
                                 "EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?)")
                      .arg(questionTableOid()))
            && (query.addBindValue(name), query.addBindValue(name), query.exec()) && query.next();
        if (!ok)
            return translate(query.lastError(), context);
        check.quoted = query.value(0).toString();
        loggedIn = query.value(1).toString();
        owner = query.value(2).toString();
        actsAsOwner = query.value(3).toBool();
        check.exists = query.value(4).toBool();
    }
    if (!actsAsOwner)
        return Error::failed(context
                             + QStringLiteral("只有题库的所有者“%1”能管理学员，现在登录的是“%2”。")
                                   .arg(owner, loggedIn));
    if (name == loggedIn || name == owner)
        return Error::failed(context
                             + QStringLiteral("这是题库的所有者或现在登录的用户，不是学员。"));
    auto groups = tableOfSchema(kGroupTable, context);
    if (!groups.ok())
        return groups.error();
    if (!groups.value())
        return check;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT r.rolname, pg_catalog.quote_ident(r.rolname) FROM %1 "
                                   "AS 组 JOIN pg_catalog.pg_roles AS r ON r.oid = "
                                   "组.角色::pg_catalog.oid ORDER BY r.rolname")
                        .arg(*groups.value())))
        return translate(query.lastError(), context);
    while (query.next())
        check.groups.append({ query.value(0).toString(), query.value(1).toString() });
    if (!check.exists)
        return check;
    if (!query.prepare(QStringLiteral("SELECT g.rolname %1 AND u.rolname = ? ORDER BY g.rolname "
                                      "LIMIT 1")
                           .arg(learnerMembers(*groups.value())))
        || (query.addBindValue(name), !query.exec()))
        return translate(query.lastError(), context);
    if (query.next())
        check.group = query.value(0).toString();
    else if (query.lastError().isValid())
        return translate(query.lastError(), context);
    return check;
}

// Hashed here with the method the server asks for (password_encryption), so that the text typed
// is in no statement, in no server log and in no list of running statements.
Result<QString> PostgresBackend::hashedPassword(const QString &name, const QString &password,
                                                const QString &context)
{
    PGconn *conn = connection();
    if (!conn)
        return Error::failed(context + QStringLiteral("与数据库服务器的连接断了。"));
    char *hashed = PQencryptPasswordConn(conn, password.toUtf8().constData(),
                                         name.toUtf8().constData(), nullptr);
    if (!hashed)
        return Error::failed(context + QStringLiteral("无法处理密码。"),
                             QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    char *literal = PQescapeLiteral(conn, hashed, std::strlen(hashed));
    PQfreemem(hashed);
    if (!literal)
        return Error::failed(context + QStringLiteral("无法处理密码。"),
                             QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    const QString text = QString::fromUtf8(literal);
    PQfreemem(literal);
    return text;
}

// The checks of a name that need no server.
Status checkLearnerName(const QString &name, const QString &context)
{
    if (name.isEmpty())
        return Error::failed(context + QStringLiteral("学员名为空。"));
    if (!plainName(name))
        return Error::failed(context
                             + QStringLiteral("学员名只能由字母、数字和 _ . - @ 组成（不能有空格、"
                                              "引号或其他符号）。"));
    return checkRoleName(name, context);
}

Error notALearner(const QString &context)
{
    return Error::failed(
        context + QStringLiteral("这个用户不是学员（不是任何学员用户组的成员），不会改动它。"));
}

Result<QString> PostgresBackend::addLearner(const QString &name,
                                            const std::optional<QString> &password,
                                            const std::optional<QString> &group)
{
    const QString context
        = QStringLiteral("无法在“%1”添加学员“%2”：").arg(m_settings.describe(), name);
    if (Status s = checkLearnerName(name, context); !s.ok())
        return s.error();
    if (password && password->isEmpty())
        return Error::failed(context + QStringLiteral("密码为空。"));
    if (Status s = connect(); !s.ok())
        return s.error();
    if (Status s = verifySchema(context); !s.ok())
        return s.error();
    auto check = checkLearner(name, context);
    if (!check.ok())
        return check.error();
    if (check.value().exists)
        return Error::failed(context
                             + QStringLiteral("数据库服务器上已有这个用户。请另起一个名字。"));
    const auto &groups = check.value().groups;
    QString groupName, quotedGroup;
    if (group) {
        for (const auto &[noted, quoted] : groups) {
            if (noted == *group) {
                groupName = noted;
                quotedGroup = quoted;
            }
        }
        if (quotedGroup.isEmpty())
            return Error::failed(context
                                 + QStringLiteral("“%1”不是学员用户组；请先运行 quizbank init "
                                                  "--learner-role %1 设好它。")
                                       .arg(*group));
    } else if (groups.isEmpty()) {
        return Error::failed(context
                             + QStringLiteral("还没有学员用户组；请先运行 quizbank init "
                                              "--learner-role 组名 设好一个。"));
    } else if (groups.size() > 1) {
        QStringList names;
        for (const auto &entry : groups)
            names << entry.first;
        return Error::failed(context
                             + QStringLiteral("有几个学员用户组（%1），请用 --learner-role "
                                              "指定一个。")
                                   .arg(names.join(QStringLiteral("、"))));
    } else {
        groupName = groups.first().first;
        quotedGroup = groups.first().second;
    }
    if (!password)
        return groupName;
    auto hashed = hashedPassword(name, *password, context);
    if (!hashed.ok())
        return hashed.error();

    const auto rollBack = [this](const Error &error) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return error;
    };
    // Every right the role has comes from the group; the attributes a role may have beyond them
    // are refused by name, whatever the server's defaults.
    if (Status s = execute(
            { QStringLiteral("BEGIN"),
              QStringLiteral("CREATE ROLE %1 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE "
                             "NOREPLICATION NOBYPASSRLS INHERIT CONNECTION LIMIT -1 PASSWORD %2 "
                             "IN ROLE %3")
                  .arg(check.value().quoted, hashed.value(), quotedGroup) },
            context);
        !s.ok())
        return rollBack(s.error());
    // The group may have been given more than a learner's rights since init set it up.
    auto powers = powersBeyondALearner(
        m_db, name, [&](const QSqlError &error) { return translate(error, context); });
    if (!powers.ok())
        return rollBack(powers.error());
    if (!powers.value().isEmpty())
        return rollBack(Error::failed(
            context
            + QStringLiteral("学员用户组并不受限，学员也能改动题目：%1。请先收回这些权限。")
                  .arg(powers.value().join(QStringLiteral("；")))));
    if (Status s = execute({ QStringLiteral("COMMIT") }, context); !s.ok())
        return rollBack(s.error());
    return groupName;
}

Status PostgresBackend::setLearnerPassword(const QString &name, const QString &password)
{
    const QString context
        = QStringLiteral("无法修改“%1”中学员“%2”的密码：").arg(m_settings.describe(), name);
    if (Status s = checkLearnerName(name, context); !s.ok())
        return s;
    if (password.isEmpty())
        return Error::failed(context + QStringLiteral("密码为空。"));
    if (Status s = connect(); !s.ok())
        return s;
    if (Status s = verifySchema(context); !s.ok())
        return s;
    auto check = checkLearner(name, context);
    if (!check.ok())
        return check.error();
    if (!check.value().group)
        return notALearner(context);
    auto hashed = hashedPassword(name, password, context);
    if (!hashed.ok())
        return hashed.error();
    return execute(
        { QStringLiteral("ALTER ROLE %1 PASSWORD %2").arg(check.value().quoted, hashed.value()) },
        context);
}

} // namespace store::detail
