// SPDX-License-Identifier: GPL-3.0-or-later
// The learner's role on a server: what a learner's program may do to the table of a teacher.
#include "postgresbackend.h"

namespace store::detail {

namespace {

// The table, named in its schema, as the statements here take it: every name in them is
// pg_catalog's, so that nothing a learner made in a schema of the search_path runs instead.
const QString kTable = QStringLiteral(
    "pg_catalog.to_regclass(pg_catalog.quote_ident(pg_catalog.current_schema()) "
    "OPERATOR(pg_catalog.||) '.' OPERATOR(pg_catalog.||) pg_catalog.quote_ident('题'))");

// The schemas where a function a learner makes could be taken for one of the server's by a
// teacher's statement: the table's, and public, which anyone could create in up to PostgreSQL 14
// (and still can in a database upgraded from then).
const QString kSchemasOfConcern
    = QStringLiteral("SELECT pg_catalog.quote_ident(nspname) FROM pg_catalog.pg_namespace "
                     "WHERE nspname IN (pg_catalog.current_schema(), 'public') AND "
                     "pg_catalog.has_schema_privilege('public'::pg_catalog.name, oid, 'CREATE') "
                     "ORDER BY nspname");

const QString kPublicMayUseTemporary
    = QStringLiteral("SELECT pg_catalog.has_database_privilege('public'::pg_catalog.name, "
                     "pg_catalog.current_database(), 'TEMPORARY')");

// Every role the learner's role may act as, itself or by SET ROLE, or may make itself a member
// of, with what that role may do beyond reading and writing notes and counts: be a superuser,
// own the table or its schema (and drop the table), hand out any role (CREATEROLE, before
// PostgreSQL 16), or write the table (as its owner, as pg_write_all_data, by a grant). What
// every role may do through PUBLIC comes in a row of its own, and is left out of the others;
// the learner's own rights are those just granted. Each column the role may change counts, but
// the note and the count.
const QString kPowersOfTheRole = QStringLiteral(
    "WITH 学员 AS (SELECT oid FROM pg_catalog.pg_roles WHERE rolname = ?), "
    "表 AS (SELECT c.oid, c.relowner, n.nspowner, n.nspname FROM pg_catalog.pg_class AS c "
    "JOIN pg_catalog.pg_namespace AS n ON n.oid = c.relnamespace WHERE c.oid = %1), "
    "角色 AS (SELECT r.oid, r.rolname, r.rolsuper, r.rolcreaterole, r.oid = 学员.oid AS 自己 "
    "FROM pg_catalog.pg_roles AS r, 学员 WHERE pg_catalog.pg_has_role(学员.oid, r.oid, 'MEMBER') "
    "OR pg_catalog.pg_has_role(学员.oid, r.oid, 'USAGE WITH ADMIN OPTION') "
    "UNION ALL SELECT 0::pg_catalog.oid, 'PUBLIC', false, false, false), "
    "能写 AS (SELECT 角色.oid AS 角色, 权限.名 FROM 表, 角色, LATERAL ("
    "SELECT 名 FROM pg_catalog.unnest(ARRAY['INSERT', 'DELETE', 'TRUNCATE', 'TRIGGER', "
    "'REFERENCES']) AS 表权限(名) WHERE CASE WHEN 角色.oid = 0::pg_catalog.oid THEN "
    "pg_catalog.has_table_privilege('public'::pg_catalog.name, 表.oid, 表权限.名) ELSE "
    "pg_catalog.has_table_privilege(角色.oid, 表.oid, 表权限.名) END "
    "UNION ALL SELECT 'UPDATE (' OPERATOR(pg_catalog.||) a.attname::pg_catalog.text "
    "OPERATOR(pg_catalog.||) ')' FROM pg_catalog.pg_attribute AS a WHERE a.attrelid = 表.oid "
    "AND a.attnum > 0::pg_catalog.int2 AND NOT a.attisdropped AND a.attgenerated = '' "
    "AND a.attname <> ALL (ARRAY['自我备注', '标记次数']::pg_catalog.name[]) AND "
    "CASE WHEN 角色.oid = 0::pg_catalog.oid THEN pg_catalog.has_column_privilege("
    "'public'::pg_catalog.name, 表.oid, a.attnum, 'UPDATE') ELSE "
    "pg_catalog.has_column_privilege(角色.oid, 表.oid, a.attnum, 'UPDATE') END) AS 权限) "
    "SELECT 角色.rolname, 角色.oid = 0::pg_catalog.oid, 角色.rolsuper, 角色.oid = 表.relowner, "
    "角色.oid = 表.nspowner, 角色.rolcreaterole AND "
    "pg_catalog.current_setting('server_version_num')::pg_catalog.int4 < 160000, 表.nspname, "
    "CASE WHEN 角色.自己 THEN '' ELSE pg_catalog.array_to_string(ARRAY(SELECT 名 FROM 能写 "
    "WHERE 能写.角色 = 角色.oid AND (角色.oid = 0::pg_catalog.oid OR 名 <> ALL (ARRAY(SELECT 名 "
    "FROM 能写 WHERE 能写.角色 = 0::pg_catalog.oid)))), ', ') END FROM 角色, 表 "
    "ORDER BY 角色.oid = 0::pg_catalog.oid DESC, 角色.rolname");

} // namespace

QString questionTableOid()
{
    return kTable;
}

Result<QStringList> powersBeyondALearner(QSqlDatabase &db, const QString &role,
                                         const std::function<Error(const QSqlError &)> &failed)
{
    QSqlQuery query(db);
    if (!query.prepare(kPowersOfTheRole.arg(kTable)) || (query.addBindValue(role), !query.exec()))
        return failed(query.lastError());
    QStringList reasons;
    while (query.next()) {
        const QString name = query.value(0).toString();
        const QString rights = query.value(7).toString();
        if (query.value(1).toBool()) {
            if (!rights.isEmpty())
                reasons << QStringLiteral("所有用户（PUBLIC）都能对表“题”做 %1").arg(rights);
        } else if (query.value(2).toBool()) {
            reasons << QStringLiteral("它能以超级用户“%1”的身份做任何事").arg(name);
        } else if (query.value(3).toBool()) {
            reasons
                << QStringLiteral("它能以表“题”的所有者“%1”的身份添加、修改和删除题目").arg(name);
        } else if (query.value(4).toBool()) {
            reasons << QStringLiteral("它能以模式“%2”的所有者“%1”的身份删掉表“题”")
                           .arg(name, query.value(6).toString());
        } else if (query.value(5).toBool()) {
            reasons
                << QStringLiteral("“%1”有 CREATEROLE 权限，能把自己加入表“题”的所有者").arg(name);
        } else if (!rights.isEmpty()) {
            reasons << QStringLiteral("它能以“%1”的身份对表“题”做 %2").arg(name, rights);
        }
    }
    if (query.lastError().isValid())
        return failed(query.lastError());
    return reasons;
}

Status checkRoleName(const QString &role, const QString &context)
{
    if (role.toUtf8().size() > kMaxRoleBytes)
        return Error::failed(context
                             + QStringLiteral("用户名太长（最多 %1 个字节）。").arg(kMaxRoleBytes));
    // In a GRANT, PUBLIC is every role at once and NONE none: a role named so could not be told
    // from them.
    if (role.compare(QLatin1String("public"), Qt::CaseInsensitive) == 0
        || role.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return Error::failed(context
                             + QStringLiteral("这个名字在数据库服务器的权限中另有所指（PUBLIC "
                                              "是所有用户），不能用作学员用户。请另起一个名字。"));
    if (role.startsWith(QLatin1String("pg_")))
        return Error::failed(context
                             + QStringLiteral("以 pg_ 开头的名字是数据库服务器保留给它自己的"
                                              "用户的。请另起一个名字。"));
    return Status();
}

namespace {

// What setUpLearnerRole() needs to know first. The names go into GRANT as identifiers, which take
// no parameters: the server quotes them.
struct RoleFacts
{
    QString quotedRole, quotedDatabase, quotedSchema, loggedIn, owner, quotedOwner;
    bool exists = false;
    bool superuser = false;
    bool digestFunction = false;
};

Result<RoleFacts> roleFacts(QSqlDatabase &db, const QString &role,
                            const std::function<Error(const QSqlError &)> &failed)
{
    RoleFacts facts;
    QSqlQuery query(db);
    const bool ok
        = query.prepare(QStringLiteral(
                            "SELECT pg_catalog.quote_ident(?), "
                            "pg_catalog.quote_ident(pg_catalog.current_database()), "
                            "pg_catalog.quote_ident(pg_catalog.current_schema()), current_user, "
                            "(SELECT pg_catalog.pg_get_userbyid(relowner) FROM pg_catalog.pg_class "
                            "WHERE oid = %1), "
                            "EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?), "
                            "COALESCE((SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = "
                            "?), false), "
                            "EXISTS (SELECT 1 FROM pg_catalog.pg_proc WHERE proname = '题库名摘要' "
                            "AND pronamespace = (SELECT oid FROM pg_catalog.pg_namespace WHERE "
                            "nspname = pg_catalog.current_schema())), "
                            "(SELECT pg_catalog.quote_ident(pg_catalog.pg_get_userbyid(relowner)) "
                            "FROM pg_catalog.pg_class WHERE oid = %1)")
                            .arg(kTable))
        && (query.addBindValue(role), query.addBindValue(role), query.addBindValue(role),
            query.exec());
    if (!ok || !query.next())
        return failed(query.lastError());
    facts.quotedRole = query.value(0).toString();
    facts.quotedDatabase = query.value(1).toString();
    facts.quotedSchema = query.value(2).toString();
    facts.loggedIn = query.value(3).toString();
    facts.owner = query.value(4).toString();
    facts.exists = query.value(5).toBool();
    facts.superuser = query.value(6).toBool();
    facts.digestFunction = query.value(7).toBool();
    facts.quotedOwner = query.value(8).toString();
    return facts;
}

// Takes back from PUBLIC what a teacher's program might be tricked with, where the teacher may
// (the owner of the schema, of the database): creating in the schemas of concern, and temporary
// tables, which the owner of the table keeps since an import needs them. Notes in `done` what
// was closed and what stays open because only another role may close it.
Status closePublicRights(QSqlDatabase &db, const QString &quotedDatabase,
                         const QString &quotedOwner, LearnerRoleSetUp &done,
                         const std::function<Error(const QSqlError &)> &failed)
{
    QStringList schemas;
    {
        QSqlQuery query(db);
        if (!query.exec(kSchemasOfConcern))
            return failed(query.lastError());
        while (query.next())
            schemas << query.value(0).toString();
    }
    bool publicTemporary = false;
    {
        QSqlQuery query(db);
        if (!query.exec(kPublicMayUseTemporary) || !query.next())
            return failed(query.lastError());
        publicTemporary = query.value(0).toBool();
    }
    QStringList revokes;
    for (const QString &schema : std::as_const(schemas))
        revokes << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(schema);
    if (publicTemporary)
        revokes
            << QStringLiteral("GRANT TEMPORARY ON DATABASE %1 TO %2")
                   .arg(quotedDatabase, quotedOwner)
            << QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(quotedDatabase);
    for (const QString &revoke : std::as_const(revokes)) {
        QSqlQuery query(db);
        if (!query.exec(revoke))
            return failed(query.lastError());
    }
    {
        QSqlQuery query(db);
        if (!query.exec(kSchemasOfConcern))
            return failed(query.lastError());
        while (query.next())
            done.schemasOpenToAll << query.value(0).toString();
        for (const QString &schema : std::as_const(schemas)) {
            if (!done.schemasOpenToAll.contains(schema))
                done.schemasClosed << schema;
        }
        if (!query.exec(kPublicMayUseTemporary) || !query.next())
            return failed(query.lastError());
        done.temporaryOpenToAll = query.value(0).toBool();
        done.temporaryClosed = publicTemporary && !done.temporaryOpenToAll;
    }
    return Status();
}

} // namespace

Result<LearnerRoleSetUp> PostgresBackend::setUpLearnerRole(const QString &role)
{
    const QString context
        = QStringLiteral("无法在“%1”设置学员用户“%2”：").arg(m_settings.describe(), role);
    if (role.trimmed().isEmpty())
        return Error::failed(QStringLiteral("无法设置学员用户：用户名为空。"));
    if (Status s = checkRoleName(role, context); !s.ok())
        return s.error();
    if (Status s = connect(); !s.ok())
        return s.error();
    const auto failed = [&](const QSqlError &error) { return translate(error, context); };

    auto read = roleFacts(m_db, role, failed);
    if (!read.ok())
        return read.error();
    RoleFacts facts = read.value();
    const QString &quotedRole = facts.quotedRole;
    const QString &quotedDatabase = facts.quotedDatabase;
    const QString &quotedSchema = facts.quotedSchema;
    const QString &owner = facts.owner;
    QString &quotedOwner = facts.quotedOwner;
    const bool exists = facts.exists;
    bool &digestFunction = facts.digestFunction;
    if (role == facts.loggedIn || role == owner)
        return Error::failed(context
                             + QStringLiteral("这是题库的所有者或现在登录的用户；设成学员用户，它"
                                              "自己就不能再改题目了。请另起一个名字。"));
    if (facts.superuser)
        return Error::failed(
            context + QStringLiteral("这是超级用户，权限的限制对它无效。请另起一个名字。"));

    LearnerRoleSetUp done;
    done.quotedRole = quotedRole;
    done.quotedDatabase = quotedDatabase;
    // A right the teacher may not grant or take back is a warning from the server, not an
    // error: what came of each is read back, and said.
    QStringList statements { QStringLiteral("BEGIN"),
                             QStringLiteral("SET LOCAL client_min_messages = error") };
    if (owner.isEmpty()) {
        statements << tableStatements();
        digestFunction = true;
        quotedOwner = QStringLiteral("CURRENT_USER");
    }
    if (!exists)
        statements << QStringLiteral("CREATE ROLE %1 LOGIN").arg(quotedRole);
    // Revoking the table's rights takes those on its columns too: what stays is exactly what is
    // granted here, whatever the role could do before. Nor may it make anything of its own in
    // the database: no schema, no function, no temporary table.
    statements
        << QStringLiteral("REVOKE ALL ON 题 FROM %1").arg(quotedRole)
        << QStringLiteral("GRANT SELECT ON 题 TO %1").arg(quotedRole)
        << QStringLiteral("GRANT UPDATE (自我备注, 标记次数) ON 题 TO %1").arg(quotedRole)
        << QStringLiteral("REVOKE CREATE, TEMPORARY ON DATABASE %1 FROM %2")
               .arg(quotedDatabase, quotedRole)
        << QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(quotedDatabase, quotedRole)
        << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM %2").arg(quotedSchema, quotedRole)
        << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(quotedSchema, quotedRole);
    // The record of drills: made when missing, or completed, and the learner's own rows.
    statements << roundTableStatements(quotedSchema) << roundGrants(quotedSchema, quotedRole);
    // A long bank name is looked up by its digest, which the reads compute with this function.
    // Everyone may run a new function unless the server was set up otherwise.
    if (digestFunction)
        statements << QStringLiteral(
                          "GRANT EXECUTE ON FUNCTION %1.题库名摘要(pg_catalog.text) TO %2")
                          .arg(quotedSchema, quotedRole);
    const auto rollBack = [this](const Error &error) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return error;
    };
    if (Status s = execute(statements, context); !s.ok())
        return rollBack(s.error());
    // Each learner's own note and count: read, added and changed, never deleted, and only their
    // own rows, by the table's row rules.
    if (Status s = makeLearnerRecords(quotedOwner, context); !s.ok())
        return rollBack(s.error());
    if (Status s = execute(
            { QStringLiteral("REVOKE ALL ON 学员题记录 FROM %1").arg(quotedRole),
              QStringLiteral("GRANT SELECT, INSERT (编号, 自我备注, 标记次数), UPDATE (自我备注, "
                             "标记次数) ON 学员题记录 TO %1")
                  .arg(quotedRole) },
            context);
        !s.ok())
        return rollBack(s.error());

    // Rights every role has through PUBLIC, the learner's with them, that would let it make what
    // a teacher's program might take for its own, or fill the disk unseen.
    if (Status s = closePublicRights(m_db, quotedDatabase, quotedOwner, done, failed); !s.ok())
        return rollBack(s.error());

    auto powers = powersBeyondALearner(m_db, role, failed);
    if (!powers.ok())
        return rollBack(powers.error());
    if (!powers.value().isEmpty())
        return rollBack(Error::failed(
            context
            + QStringLiteral("这个用户并不受限，设成学员用户也仍能改动题目：%1。请先收回这些权限，"
                             "或另起一个名字。")
                  .arg(powers.value().join(QStringLiteral("；")))));

    // Kept so that quizbank learner add knows which role its learners join (postgreslearners.cpp).
    if (Status s = recordLearnerGroup(role, quotedSchema, context); !s.ok())
        return rollBack(s.error());

    if (Status s = execute({ QStringLiteral("COMMIT") }, context); !s.ok())
        return rollBack(s.error());
    done.tableCreated = owner.isEmpty();
    done.roleCreated = !exists;
    if (done.tableCreated)
        m_nameDigest = true;
    return done;
}

} // namespace store::detail
