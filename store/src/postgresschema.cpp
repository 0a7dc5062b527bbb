// SPDX-License-Identifier: GPL-3.0-or-later
// The server's schema: what create() makes, what an open adds to a database made by an earlier
// version, and the check of the table.
#include "postgresbackend.h"
#include "postgresinternal.h"

#include <optional>

namespace store::detail {

namespace {

// A longer name is held in the indexes by its SHA-256 digest instead, kept by the server in a
// column of its own (an index on the expression could not answer a read alone). The digest is
// that of the name's UTF-8 bytes, and only names longer than the bound in UTF-8 have one, so the
// client's choice of index and the server's agree whatever the server's encoding. Two names with
// one digest would need a collision of SHA-256, which nobody has ever found: equal digests are
// taken as equal names. convert_to() is only stable, for conversions can be redefined; into UTF-8
// its result never changes, and the column needs an immutable expression.
const QString kNameDigest = QStringLiteral("题库摘要");

// The function runs with the rights of whoever writes a row, the teacher's at an import. Every
// name in it is looked up in pg_catalog alone: with the caller's search_path a function of a
// better match that a learner made in a schema anyone may create in (public, up to PostgreSQL
// 14) would run instead, convert_to(text, text) for one, with the teacher's rights. For the same
// reason the function must belong to the one who makes it, never to whoever made one of the name
// first: a superuser's CREATE OR REPLACE keeps the owner, who could replace it again.
const QString kDigestSearchPath = QStringLiteral("search_path=pg_catalog, pg_temp");

QStringList nameDigestFunction()
{
    return {
        QStringLiteral("CREATE OR REPLACE FUNCTION 题库名摘要(名称 TEXT) RETURNS BYTEA "
                       "LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE "
                       "SET search_path = pg_catalog, pg_temp AS $$ SELECT CASE WHEN "
                       "pg_catalog.octet_length(pg_catalog.convert_to(名称, 'UTF8')) "
                       "OPERATOR(pg_catalog.>) %1 THEN "
                       "pg_catalog.sha256(pg_catalog.convert_to(名称, 'UTF8')) END $$")
            .arg(kIndexedNameBytes),
        QStringLiteral("ALTER FUNCTION 题库名摘要(pg_catalog.text) OWNER TO CURRENT_USER"),
    };
}

const QString kNameDigestColumn
    = QStringLiteral("ALTER TABLE 题 ADD COLUMN IF NOT EXISTS 题库摘要 BYTEA "
                     "GENERATED ALWAYS AS (题库名摘要(所属题库)) STORED");

// The hash indexes on the bank name that databases made by earlier versions have beside the
// b-trees: they served the reads of a role that could not add the b-trees. Where the b-trees are
// there they serve no read, and every write would still keep them up to date.
const QStringList kOldHashIndexNames { QStringLiteral("题_所属题库"), QStringLiteral("题_常错题") };

// The indexes the reads of the practice program are answered from, by the server alone (an
// index-only scan): a bank's numbers, all or marked, in order, and the walk over the distinct
// names, by the name or by its digest. 编号 is part of the key, so the numbers come out sorted.
// The statistics on the names' length let the planner see how few names the b-trees leave out.
const QStringList kReadIndexNames { QStringLiteral("题_题库_编号"),
                                    QStringLiteral("题_题库_常错题"),
                                    QStringLiteral("题_题库摘要_编号"),
                                    QStringLiteral("题_题库摘要_常错题") };

QStringList readIndexes()
{
    return {
        QStringLiteral("CREATE INDEX IF NOT EXISTS 题_题库_编号 ON 题 (所属题库, 编号) WHERE ")
            + indexedName(),
        QStringLiteral("CREATE INDEX IF NOT EXISTS 题_题库_常错题 ON 题 (所属题库, 编号) "
                       "WHERE 标记次数 <> '0' AND ")
            + indexedName(),
        QStringLiteral("CREATE INDEX IF NOT EXISTS 题_题库摘要_编号 ON 题 (题库摘要, 编号) "
                       "WHERE 题库摘要 IS NOT NULL"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS 题_题库摘要_常错题 ON 题 (题库摘要, 编号) "
                       "WHERE 题库摘要 IS NOT NULL AND 标记次数 <> '0'"),
        QStringLiteral("CREATE STATISTICS IF NOT EXISTS 题_题库名长度 ON "
                       "(pg_catalog.octet_length(所属题库)) FROM 题"),
    };
}

} // namespace

QString indexedName()
{
    return QStringLiteral("(所属题库 IS NULL OR pg_catalog.octet_length(所属题库) <= %1)")
        .arg(kIndexedNameBytes);
}

// A database made before the read indexes existed gets them, and the names' digest, from the
// first program that opens it; one made before the digest's function looked its names up in
// pg_catalog alone gets the function as it is now, and the hash indexes beside the b-trees are
// dropped once the b-trees are all there. Only the table's owner may add or drop them: for
// anyone else, or while another program is adding them, the reads work as before, only slower,
// and nothing is reported. The digest's column rewrites the table, and the indexes keep other
// programs from writing, for some seconds on a large table, once. A program still reading keeps
// them from starting: rather than queue every other program behind them, they wait two seconds
// at most and are left to the next open.
void PostgresBackend::addReadIndexes()
{
    QSqlQuery query(m_db);
    if (!query.exec(
            QStringLiteral(
                "SELECT (SELECT pg_catalog.count(*) FROM pg_catalog.pg_indexes WHERE schemaname = "
                "pg_catalog.current_schema() AND tablename = '题' AND indexname IN ('%1')), "
                "EXISTS (SELECT 1 FROM pg_catalog.pg_proc AS p, pg_catalog.pg_class AS c "
                "WHERE c.oid = pg_catalog.to_regclass(pg_catalog.quote_ident("
                "pg_catalog.current_schema()) OPERATOR(pg_catalog.||) '.题') "
                "AND p.pronamespace = c.relnamespace AND p.proname = '题库名摘要' "
                "AND '%2' OPERATOR(pg_catalog.=) ANY (p.proconfig) AND (p.proowner = c.relowner "
                "OR (SELECT rolsuper FROM pg_catalog.pg_roles WHERE oid = p.proowner))), "
                "pg_catalog.current_setting('lock_timeout'), "
                "(SELECT pg_catalog.count(*) FROM pg_catalog.pg_indexes WHERE schemaname = "
                "pg_catalog.current_schema() AND tablename = '题' AND indexname IN ('%3'))")
                .arg(kReadIndexNames.join(QStringLiteral("', '")), kDigestSearchPath,
                     kOldHashIndexNames.join(QStringLiteral("', '"))))
        || !query.next())
        return;
    const bool complete = query.value(0).toInt() == kReadIndexNames.size();
    const bool digestSafe = query.value(1).toBool();
    const QString lockTimeout = query.value(2).toString();
    const bool oldIndexes = query.value(3).toInt() > 0;
    query.finish();
    if (m_nameDigest && complete && digestSafe && !oldIndexes)
        return;
    // Whether a step was done; nothing when the connection is lost, and the rest is left.
    const auto step = [&](const QString &sql) {
        const bool done = query.exec(sql);
        query.finish();
        return done || !connectionLost(query.lastError()) ? std::optional<bool>(done)
                                                          : std::nullopt;
    };
    for (const QString &sql : { QStringLiteral("SET lock_timeout = 2000"),
                                QStringLiteral("SET client_min_messages = warning") }) {
        if (!step(sql).has_value())
            return;
    }
    // The column only with a function that is the table's own.
    bool ours = true;
    for (const QString &sql : nameDigestFunction()) {
        const std::optional<bool> done = step(sql);
        if (!done)
            return;
        ours = ours && *done;
    }
    if (ours) {
        const std::optional<bool> added = step(kNameDigestColumn);
        if (!added)
            return;
        m_nameDigest = m_nameDigest || *added;
    }
    // Where the long names were found before they had a digest.
    bool indexed = m_nameDigest;
    for (const QString &sql :
         readIndexes() + QStringList { QStringLiteral("DROP INDEX IF EXISTS 题_长题库名") }) {
        const std::optional<bool> done = step(sql);
        if (!done)
            return;
        indexed = indexed && *done;
    }
    // The hash indexes go only once every b-tree is there to answer the reads instead.
    if (indexed && oldIndexes
        && !step(QStringLiteral("DROP INDEX IF EXISTS ")
                 + kOldHashIndexNames.join(QStringLiteral(", ")))
                .has_value())
        return;
    step(QStringLiteral("RESET client_min_messages"));
    // Back to the connection's own limit, which RESET would not give back.
    QSqlQuery restore(m_db);
    restore.prepare(QStringLiteral("SELECT pg_catalog.set_config('lock_timeout', ?, false)"));
    restore.addBindValue(lockTimeout);
    restore.exec();
}

Status PostgresBackend::verifySchema(const QString &context)
{
    QSqlQuery query(m_db);
    const bool ok
        = query.prepare(QStringLiteral(
              "SELECT column_name, pg_catalog.quote_ident(table_schema) FROM "
              "information_schema.columns WHERE table_schema = pg_catalog.current_schema() AND "
              "table_name = ?"))
        && (query.addBindValue(QStringLiteral("题")), query.exec());
    if (!ok)
        return translate(query.lastError(), context);
    QStringList found;
    while (query.next()) {
        found.append(query.value(0).toString());
        m_schema = query.value(1).toString();
    }
    query.finish();
    if (found.isEmpty())
        return Error::notADatabase(context + QStringLiteral("其中没有表“题”。"));
    m_nameDigest = found.contains(kNameDigest);
    for (const QString &column : columnNames()) {
        if (!found.contains(column))
            return Error::notADatabase(context + QStringLiteral("表“题”缺少列“%1”。").arg(column));
    }
    return Status();
}

Status PostgresBackend::create()
{
    const QString context = QStringLiteral("无法在“%1”建立题库：").arg(m_settings.describe());
    if (Status s = connect(); !s.ok())
        return s;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE "
                                 "table_schema = pg_catalog.current_schema() AND table_name = ?"));
    query.addBindValue(QStringLiteral("题"));
    if (!query.exec() || !query.next())
        return translate(query.lastError(), context);
    if (query.value(0).toInt() > 0)
        return Error::failed(
            QStringLiteral("“%1”中已经有表“题”，不会改动它。").arg(m_settings.describe()));
    query.finish();
    if (!query.exec(QStringLiteral("SELECT pg_catalog.quote_ident(pg_catalog.current_schema())"))
        || !query.next())
        return translate(query.lastError(), context);
    const QString schema = query.value(0).toString();
    query.finish();
    Status made = execute(QStringList { QStringLiteral("BEGIN") } + tableStatements(), context);
    if (made.ok())
        made = makeLearnerRecords(QStringLiteral("CURRENT_USER"), context);
    if (made.ok())
        made
            = execute(QStringList { QStringLiteral("SET LOCAL client_min_messages = warning") }
                          + roundTableStatements(schema) + QStringList { QStringLiteral("COMMIT") },
                      context);
    if (!made.ok())
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    if (made.ok())
        m_nameDigest = true;
    return made;
}

QStringList PostgresBackend::tableStatements()
{
    return QStringList {
        QStringLiteral("CREATE TABLE 题 ("
                       "编号 BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                       "所属题库 TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)"),
    }
    + nameDigestFunction() + QStringList { kNameDigestColumn } + readIndexes();
}

} // namespace store::detail
