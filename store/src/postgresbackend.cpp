// SPDX-License-Identifier: GPL-3.0-or-later
#include "postgresbackend.h"

#include <QFileInfo>
#include <QSet>
#include <QSqlDriver>
#include <QtEndian>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace store::detail {

namespace {

// The server's functions are named in pg_catalog wherever an argument is not of their exact
// type (a name for a text, a text for a regclass): there a function of the same name and a better
// match that someone made in a schema of the search_path would be preferred, and would run with
// the rights of the program's user.

const QString kFetchBatch = QStringLiteral("FETCH FORWARD 5000 FROM every_row");

// How long a connection to the server may take before it counts as failed.
constexpr int kConnectTimeoutSeconds = 10;

// How long a statement waits for a lock another connection holds; SQLite's busy timeout.
constexpr int kLockTimeoutSeconds = 10;

// The longest bank name, in bytes, that the b-tree indexes of the reads hold. A b-tree entry
// takes at most about a third of a page (2,704 bytes); a longer name would make the insert of its
// row fail. Longer names are left out of those indexes by their predicate.
constexpr int kIndexedNameBytes = 2000;

// Rows whose bank name those indexes hold. Every read through them names this predicate word for
// word: only then does the planner know the partial index covers it.
QString indexedName()
{
    return QStringLiteral("(所属题库 IS NULL OR pg_catalog.octet_length(所属题库) <= %1)")
        .arg(kIndexedNameBytes);
}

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

// Whether an error means the connection is gone: SQLSTATE class 08 (connection exception), or
// the server shutting down or restarting (57P01..57P03). The driver gives no state when the
// socket simply broke.
bool connectionLost(const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    return state.isEmpty() || state.startsWith(QStringLiteral("08"))
        || state.startsWith(QStringLiteral("57P"));
}

// Why an encrypted connection was refused, from libpq's text (it gives no SQLSTATE for these);
// empty when the error is not about TLS. Names the setting to look at, never a file's content.
QString tlsReason(const QString &text)
{
    const auto has = [&text](const char *words) { return text.contains(QLatin1String(words)); };
    if (has("does not match host name"))
        return QStringLiteral("服务器的证书与设置的主机名（host）不符，连接已拒绝：它不是这台服务器"
                              "的证书。");
    if (has("certificate verify failed"))
        return QStringLiteral("服务器的证书无法验证，连接已拒绝：它不是由设置的根证书"
                              "（sslrootcert）签发的，或已过期。");
    if (has("root certificate file"))
        return QStringLiteral("找不到或读不了根证书文件（sslrootcert），无法验证服务器的证书。");
    if (has("private key file"))
        return QStringLiteral("用不了客户端证书的私钥文件（sslkey）：文件不存在、读不了，或其他用户"
                              "也能读它（请 chmod 600）。");
    if (has("certificate file"))
        return QStringLiteral("找不到或读不了客户端证书文件（sslcert）。");
    if (has("server does not support SSL"))
        return QStringLiteral("数据库服务器不支持加密连接，但设置要求加密（sslmode）。");
    if (has("SSL error") || has("SSL SYSCALL error"))
        return QStringLiteral("与数据库服务器的加密连接出错，或已断开。");
    return QString();
}

// The user-facing reason for an error, by its SQLSTATE.
Error translateState(const QSqlError &error, const QString &what)
{
    QString state = error.nativeErrorCode();
    if (state.isEmpty()) {
        // libpq reports a refused connection with its text only.
        const QString text = error.databaseText();
        if (text.contains(QStringLiteral("authentication failed"))
            || text.contains(QStringLiteral("no password supplied")))
            state = QStringLiteral("28P01");
        else if (text.contains(QStringLiteral("too many clients"))
                 || text.contains(QStringLiteral("remaining connection slots are reserved")))
            state = QStringLiteral("53300");
        else if (text.contains(QStringLiteral("database \""))
                 && text.contains(QStringLiteral("does not exist")))
            state = QStringLiteral("3D000");
        if (const QString reason = tlsReason(text); !reason.isEmpty())
            return Error::failed(what + reason, error.text());
    }
    const QString detail = error.text();
    if (state == QStringLiteral("28P01") || state == QStringLiteral("28000"))
        return Error::badSettings(what + QStringLiteral("数据库服务器拒绝登录：用户名或密码不对。"),
                                  detail);
    if (state == QStringLiteral("3D000"))
        return Error::notFound(what + QStringLiteral("数据库服务器上没有这个数据库。"), detail);
    if (state == QStringLiteral("42P01"))
        return Error::notADatabase(what + QStringLiteral("数据库中没有表“题”。"), detail);
    // insufficient_privilege: a learner's role writing what only a teacher may.
    if (state == QStringLiteral("42501"))
        return Error::failed(
            what + QStringLiteral("没有权限，数据库服务器不允许登录的用户做这项操作。"), detail);
    if (state == QStringLiteral("40P01") || state == QStringLiteral("55P03")
        || state == QStringLiteral("40001"))
        return Error::busy(what + QStringLiteral("数据正被其他程序占用，请稍后再试。"), detail);
    QString reason;
    if (state == QStringLiteral("53100"))
        reason = QStringLiteral("数据库服务器的磁盘已满。");
    else if (state == QStringLiteral("53300"))
        reason = QStringLiteral("数据库服务器的连接数已满（max_connections），请稍后再试，"
                                "或请管理员调高它。");
    else if (state == QStringLiteral("25006"))
        reason = QStringLiteral("数据库是只读的。");
    else if (connectionLost(error))
        reason = QStringLiteral("无法连接数据库服务器，或与它的连接已断开。");
    else
        reason = QStringLiteral("数据库出错。");
    return Error::failed(what + reason, detail);
}

// COPY's text format: a backslash, and the characters that end a field or a line, go escaped;
// a missing value is \N. A line "\." within a text then arrives as "\\.", never as the end of
// the data.
void appendCopyField(QByteArray &line, const Text &text)
{
    if (!text) {
        line.append("\\N");
        return;
    }
    const QByteArray bytes = text->toUtf8();
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            line.append("\\\\");
            break;
        case '\t':
            line.append("\\t");
            break;
        case '\n':
            line.append("\\n");
            break;
        case '\r':
            line.append("\\r");
            break;
        default:
            line.append(c);
        }
    }
}

struct ResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// The rows of one import on their way into a COPY: written into a buffer, sent a few hundred
// kilobytes at a time. Numbers kept are decided here, as they come, because the order decides
// them: a row without one gets the next after every number before it.
class CopyImport final : public RowImport
{
public:
    CopyImport(PGconn *connection, bool keepNumbers, bool staged, qint64 lastNumber)
        : m_connection(connection)
        , m_keepNumbers(keepNumbers)
        , m_staged(staged)
        , m_lastNumber(lastNumber)
    {
    }

    bool keepsNumbers() const override { return m_keepNumbers; }

    Status add(const QuestionRow &row) override
    {
        ++m_rows;
        if (m_staged)
            m_buffer.append(QByteArray::number(m_rows)).append('\t');
        if (m_keepNumbers) {
            const qint64 number = row.number > 0 ? row.number : m_lastNumber + 1;
            m_lastNumber = std::max(m_lastNumber, number);
            m_buffer.append(QByteArray::number(number)).append('\t');
        }
        const Text *texts[] = { &row.bank, &row.question, &row.answer, &row.note, &row.count };
        for (const Text *text : texts) {
            appendCopyField(m_buffer, *text);
            m_buffer.append(text == texts[4] ? '\n' : '\t');
        }
        if (m_buffer.size() >= kSendAt)
            return send();
        return Status();
    }

    // Sends what is left. Failed with libpq's text when the connection broke.
    Status send()
    {
        if (!m_buffer.isEmpty()
            && PQputCopyData(m_connection, m_buffer.constData(), int(m_buffer.size())) != 1)
            return Error::failed(QString(), QString::fromUtf8(PQerrorMessage(m_connection)));
        m_buffer.clear();
        return Status();
    }

    qint64 rows() const { return m_rows; }
    qint64 lastNumber() const { return m_lastNumber; }

private:
    static constexpr qsizetype kSendAt = 256 * 1024;
    PGconn *m_connection;
    bool m_keepNumbers;
    bool m_staged;
    qint64 m_lastNumber;
    qint64 m_rows = 0;
    QByteArray m_buffer;
};

} // namespace

PostgresBackend::PostgresBackend(const ConnectionSettings &settings)
    : Backend(settings)
{
}

PostgresBackend::~PostgresBackend() = default;

QString PostgresBackend::driverName() const
{
    return QStringLiteral("QPSQL");
}

QString PostgresBackend::driverLabel() const
{
    return QStringLiteral(" PostgreSQL ");
}

QString PostgresBackend::driverPackage() const
{
    return QStringLiteral("libqt6sql6-psql");
}

void PostgresBackend::configure(QSqlDatabase &db)
{
    db.setHostName(m_settings.host);
    if (m_settings.port)
        db.setPort(m_settings.port);
    db.setDatabaseName(m_settings.databaseName);
    db.setUserName(m_settings.user);
    db.setPassword(m_settings.password);
    QStringList options { QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds),
                          QStringLiteral("application_name=quizbank") };
    // Values go through libpq's keyword=value syntax: quoted, so that none can add a keyword of
    // its own.
    const auto option = [&options](const char *keyword, QString value) {
        if (value.isEmpty())
            return;
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('\''), QStringLiteral("\\'"));
        options.append(QStringLiteral("%1='%2'").arg(QLatin1String(keyword), value));
    };
    option("service", m_settings.service);
    option("sslmode", m_settings.sslMode);
    option("sslrootcert", m_settings.sslRootCert);
    option("sslcert", m_settings.sslCert);
    option("sslkey", m_settings.sslKey);
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

// libpq reads the certificate and key files only when it encrypts: over a socket it never does,
// and a client certificate it cannot find it leaves out without a word. A file the settings name
// that is not there is a mistake either way, and is refused before anything is tried.
Status PostgresBackend::checkSettings(const QString &context) const
{
    const struct
    {
        const QString &file;
        const char *libpqWords; // what libpq says of it, which tlsReason() knows
    } files[] = { { m_settings.sslRootCert, "root certificate file" },
                  { m_settings.sslCert, "certificate file" },
                  { m_settings.sslKey, "private key file" } };
    for (const auto &named : files) {
        const QFileInfo info(named.file);
        if (!named.file.isEmpty() && !(info.isFile() && info.isReadable()))
            return Error::failed(context + tlsReason(QLatin1String(named.libpqWords)), named.file);
    }
    return Status();
}

// A row that another program keeps locked (a learner's psql may, with SELECT … FOR UPDATE in a
// transaction left open) would keep a write waiting for ever. Like SQLite's busy timeout, the
// wait ends after ten seconds, the write then failing as data in use (lock_not_available), with
// nothing of it written. A limit the server's administrator set, for the database, the user or
// the whole server, stands.
void PostgresBackend::connected()
{
    m_broken = false;
    QSqlQuery(m_db).exec(
        QStringLiteral("SELECT pg_catalog.set_config('lock_timeout', '%1s', false) FROM "
                       "pg_catalog.pg_settings WHERE name = 'lock_timeout' AND source = 'default'")
            .arg(kLockTimeoutSeconds));
}

Status PostgresBackend::open(QuestionStore::OpenMode mode)
{
    if (Status s = connect(); !s.ok())
        return s;
    if (Status s = verifySchema(QStringLiteral("无法打开题库“%1”：").arg(m_settings.describe()));
        !s.ok())
        return s;
    if (mode == QuestionStore::OpenMode::Normal) {
        addReadIndexes();
        addLearnerRecords();
        addRoundTables();
    }
    decideLearner();
    return Status();
}

// A database made before the read indexes existed gets them, and the names' digest, from the
// first program that opens it; one made before the digest's function looked its names up in
// pg_catalog alone gets the function as it is now. Only the table's owner may add them: for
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
                "pg_catalog.current_setting('lock_timeout')")
                .arg(kReadIndexNames.join(QStringLiteral("', '")), kDigestSearchPath))
        || !query.next())
        return;
    const bool complete = query.value(0).toInt() == kReadIndexNames.size();
    const bool digestSafe = query.value(1).toBool();
    const QString lockTimeout = query.value(2).toString();
    query.finish();
    if (m_nameDigest && complete && digestSafe)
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
    for (const QString &sql :
         readIndexes() + QStringList { QStringLiteral("DROP INDEX IF EXISTS 题_长题库名") }) {
        if (!step(sql).has_value())
            return;
    }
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
        // Hash indexes, for the bank operations: a bank is only ever looked up by equality,
        // and a hash entry holds a name of any length.
        QStringLiteral("CREATE INDEX 题_所属题库 ON 题 USING hash (所属题库)"),
        QStringLiteral("CREATE INDEX 题_常错题 ON 题 USING hash (所属题库) WHERE 标记次数 <> '0'")
    }
    + nameDigestFunction() + QStringList { kNameDigestColumn } + readIndexes();
}

// A walk over the index from one name to the next (a loose index scan): some twenty steps for
// twenty banks, however many rows they hold. The long names are walked by their digests, and
// each is read from one row of its bank; a name the server holds in fewer bytes than UTF-8 takes
// has both, and is kept from the first walk only. A missing name is looked for once.
QString PostgresBackend::bankNamesSql() const
{
    const QString longNames = m_nameDigest
        ? QStringLiteral(
              "SELECT 名称 FROM (SELECT (SELECT 所属题库 FROM 题 WHERE 题库摘要 = 摘要.值 LIMIT 1) "
              "AS 名称 FROM 摘要 WHERE 摘要.值 IS NOT NULL) AS 长 WHERE "
              "pg_catalog.octet_length(名称) > %1")
              .arg(kIndexedNameBytes)
        : QStringLiteral(
              "SELECT DISTINCT 所属题库 FROM 题 WHERE pg_catalog.octet_length(所属题库) > %1")
              .arg(kIndexedNameBytes);
    const QString digestWalk = m_nameDigest
        ? QStringLiteral(", 摘要(值) AS ("
                         "(SELECT 题库摘要 FROM 题 WHERE 题库摘要 IS NOT NULL "
                         "ORDER BY 题库摘要 LIMIT 1) "
                         "UNION ALL SELECT (SELECT 题库摘要 FROM 题 WHERE 题库摘要 > 摘要.值 "
                         "ORDER BY 题库摘要 LIMIT 1) FROM 摘要 WHERE 摘要.值 IS NOT NULL)")
        : QString();
    return QStringLiteral(
               "WITH RECURSIVE 题库(名称) AS ("
               "(SELECT 所属题库 FROM 题 WHERE 所属题库 IS NOT NULL AND %1 "
               "ORDER BY 所属题库 LIMIT 1) "
               "UNION ALL SELECT (SELECT 所属题库 FROM 题 WHERE 所属题库 > 题库.名称 AND %1 "
               "ORDER BY 所属题库 LIMIT 1) FROM 题库 WHERE 题库.名称 IS NOT NULL)%2 "
               "SELECT 名称 FROM ("
               "SELECT 名称 FROM 题库 WHERE 名称 IS NOT NULL "
               "UNION ALL %3 "
               "UNION ALL (SELECT 所属题库 FROM 题 WHERE 所属题库 IS NULL AND %1 LIMIT 1)"
               ") AS 各题库 ORDER BY 名称")
        .arg(indexedName(), digestWalk, longNames);
}

// A name the b-tree indexes hold is looked up in them alone, a longer one by its digest. The
// server's encoding may take fewer bytes for a name than UTF-8 does, never more: a name over the
// bound here may still be held there by its name, and it has its digest too.
Query PostgresBackend::bankNumbersQuery(const QString &bank, Scope scope) const
{
    const bool marked = scope == Scope::Marked;
    // A learner's marked scope is their own count's: their marked numbers, read once from the
    // index of their marks, are looked up in the bank's.
    const QString count = !marked ? QString()
        : m_learner ? QStringLiteral(" AND 编号 = ANY (ARRAY(SELECT 编号 FROM %1学员题记录 WHERE "
                                     "学员 = CURRENT_USER::pg_catalog.text AND 标记次数 <> '0'))")
                          .arg(m_schema.isEmpty() ? QString() : m_schema + QLatin1Char('.'))
                    : QStringLiteral(" AND 标记次数 <> '0'");
    if (bank.toUtf8().size() > kIndexedNameBytes)
        return { marked ? Statement::ListMarkedOfLongBank : Statement::ListAllOfLongBank,
                 (m_nameDigest
                      ? QStringLiteral("SELECT 编号 FROM 题 WHERE 题库摘要 = %1题库名摘要(?)")
                            .arg(m_schema.isEmpty() ? QString() : m_schema + QLatin1Char('.'))
                      : QStringLiteral("SELECT 编号 FROM 题 WHERE 所属题库 = ?"))
                     + count + QStringLiteral(" ORDER BY 编号") };
    const QString of = QStringLiteral("SELECT 编号 FROM 题 WHERE 所属题库 = ?") + count
        + QStringLiteral(" AND ") + indexedName();
    if (!bank.isEmpty())
        return { marked ? Statement::ListMarkedOfBank : Statement::ListAllOfBank,
                 of + QStringLiteral(" ORDER BY 编号") };
    // Two scans of the same index, merged in order: an OR of both would need the table.
    return { marked ? Statement::ListMarkedOfEmptyBank : Statement::ListAllOfEmptyBank,
             of + QStringLiteral(" UNION ALL SELECT 编号 FROM 题 WHERE 所属题库 IS NULL") + count
                 + QStringLiteral(" AND ") + indexedName() + QStringLiteral(" ORDER BY 编号") };
}

// A bank's numbers straight through libpq, in binary: Qt's driver would make a text and then a
// value of each of 50,000 numbers, several times the server's own time for the read.
Status PostgresBackend::readNumbers(Statement id, const QString &sql, const QString &text,
                                    const QString &context, QList<qint64> &numbers)
{
    if (Status s = ready(); !s.ok()) {
        Error error = s.error();
        error.message.prepend(context);
        return error;
    }
    PGconn *conn = connection();
    if (!conn)
        return Backend::readNumbers(id, sql, text, context, numbers);
    // Planned afresh for each name, as the bank's size among the others decides the best plan.
    QString native = sql;
    native.replace(QLatin1Char('?'), QStringLiteral("$1"));
    const QByteArray bank = text.toUtf8();
    const char *values[] = { bank.constData() };
    PgResult result(PQexecParams(conn, native.toUtf8().constData(), 1, nullptr, values, nullptr,
                                 nullptr, /* binary */ 1));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return translateResult(result.get(), context);
    const int rows = PQntuples(result.get());
    numbers.reserve(numbers.size() + rows);
    for (int r = 0; r < rows; ++r)
        numbers.append(qFromBigEndian<qint64>(PQgetvalue(result.get(), r, 0)));
    return Status();
}

// The database on a server is made and taken away by its administrator, and create() made it
// in one transaction: nothing of a failed create is left to take away, and the table of a
// database that worked is never dropped from here.
Status PostgresBackend::destroy()
{
    return Status();
}

// The driver would fetch the whole result into the client's memory before the first row: a
// million questions would be held twice over. A cursor hands them over a batch at a time, all
// from one snapshot. Inside a transaction the cursor lives in it, and the transaction is the
// caller's to end.
Status PostgresBackend::throughCursor(const QString &sql, const QString &context,
                                      const std::function<Status(bool &more)> &batch)
{
    if (Status s = ready(); !s.ok())
        return s;
    const bool own = transactionDepth() == 0;
    QStringList open { QStringLiteral("DECLARE every_row NO SCROLL CURSOR FOR ") + sql };
    if (own)
        open.prepend(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    Status status = execute(open, context);
    bool more = true;
    while (more && status.ok())
        status = batch(more);
    if (status.ok())
        status = execute({ own ? QStringLiteral("COMMIT") : QStringLiteral("CLOSE every_row") },
                         context);
    if (!status.ok() && own)
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    return status;
}

// Straight through libpq, a row at a time as the server sends them (its single-row mode), the
// texts handed over as the bytes it sent: Qt's driver would make a QString of every text, which
// the caller wants back as UTF-8, and batches fetched from a cursor would leave the server idle
// while each is handed over. One statement is one snapshot. To stop early the statement is
// cancelled, unless it runs in the caller's transaction, which a cancel would end: there the rest
// is read and let go.
Status PostgresBackend::readAllRows(const QString &sql, const QString &context,
                                    const std::function<bool(const RowBytes &)> &row)
{
    if (Status s = ready(); !s.ok())
        return s;
    PGconn *conn = connection();
    if (!conn)
        return throughCursor(sql, context, [&](bool &more) {
            qsizetype fetched = 0;
            const Status s = Backend::readAllRows(kFetchBatch, context, [&](const RowBytes &bytes) {
                ++fetched;
                more = row(bytes);
                return more;
            });
            more = more && fetched > 0;
            return s;
        });
    if (PQsendQuery(conn, sql.toUtf8().constData()) != 1 || PQsetSingleRowMode(conn) != 1)
        return translateResult(nullptr, context);
    bool more = true;
    Status status;
    while (PGresult *raw = PQgetResult(conn)) {
        PgResult result(raw);
        const ExecStatusType state = PQresultStatus(raw);
        if (state == PGRES_SINGLE_TUPLE && more) {
            RowBytes bytes;
            bytes.number = std::strtoll(PQgetvalue(raw, 0, 0), nullptr, 10);
            std::optional<QByteArrayView> *columns[]
                = { &bytes.bank, &bytes.question, &bytes.answer, &bytes.note, &bytes.count };
            for (int c = 0; c < 5; ++c) {
                if (!PQgetisnull(raw, 0, c + 1))
                    *columns[c]
                        = QByteArrayView(PQgetvalue(raw, 0, c + 1), PQgetlength(raw, 0, c + 1));
            }
            more = row(bytes);
            if (!more && transactionDepth() == 0) {
                if (PGcancel *cancel = PQgetCancel(conn)) {
                    char reason[256];
                    PQcancel(cancel, reason, sizeof reason);
                    PQfreeCancel(cancel);
                }
            }
        } else if (state != PGRES_SINGLE_TUPLE && state != PGRES_TUPLES_OK && more && status.ok()) {
            // After a stop, the cancelled statement's error is the one asked for.
            status = translateResult(raw, context);
        }
    }
    return status;
}

Status PostgresBackend::listAllRows(const QString &sql, const QString &context,
                                    QList<QuestionRow> &rows)
{
    return throughCursor(sql, context, [&](bool &more) {
        // FETCH cannot be prepared.
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(kFetchBatch))
            return Status(translate(query.lastError(), context));
        const qsizetype before = rows.size();
        while (query.next())
            rows.append(rowOf(query));
        const QSqlError error = query.lastError();
        query.finish();
        if (error.isValid())
            return Status(translate(error, context));
        more = rows.size() > before;
        return Status();
    });
}

// The server keeps its own files whole; reaching the table is the check.
Status PostgresBackend::checkIntegrity(const QString &context)
{
    return read(Statement::CountRows, QStringLiteral("SELECT count(*) FROM 题"), {}, context,
                [](const QSqlQuery &) {});
}

bool PostgresBackend::isReadOnly() const
{
    return false;
}

Error PostgresBackend::translate(const QSqlError &error, const QString &what)
{
    if (connectionLost(error))
        m_broken = true;
    return translateState(error, what);
}

// A connection to the server that broke is made afresh, so that the program works again once
// the server is back. The write that met the break was reported as failed; it is not repeated
// behind the user's back.
Status PostgresBackend::ready()
{
    if (m_broken && transactionDepth() == 0)
        return connect();
    return Status();
}

// An identity column does not move past numbers given to it: move it, so that rows added later
// never collide with, or reuse, a carried-over number.
Status PostgresBackend::moveIdentity(const QString &context)
{
    const qint64 atLeast = std::exchange(m_carriedNumber, 0);
    if (atLeast <= 0)
        return Status();
    // pg_get_serial_sequence names the sequence quoted (its name is not plain ASCII), so it is
    // found in pg_sequences by what the name stands for, not by its text.
    return read(Statement::MoveIdentity,
                QStringLiteral("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence('题', "
                               "'编号')::pg_catalog.regclass, GREATEST(?, (SELECT last_value FROM "
                               "pg_catalog.pg_sequences WHERE pg_catalog.format('%I.%I', "
                               "schemaname, sequencename)::pg_catalog.regclass "
                               "= pg_catalog.pg_get_serial_sequence('题', "
                               "'编号')::pg_catalog.regclass)))"),
                { atLeast }, context, [](const QSqlQuery &) {});
}

// Qt's driver keeps the libpq connection it runs on; COPY and the large reads go straight
// through it. The driver sends its statements without waiting for their end, and collects what
// is left of the last one only when it sends the next: libpq would refuse a statement of ours
// meanwhile. That rest is collected here, as the driver would, and let go; every read of ours
// has taken all it wanted by then.
PGconn *PostgresBackend::connection() const
{
    const QVariant handle = m_db.driver() ? m_db.driver()->handle() : QVariant();
    // Qt 6 names the type as the compiler does, after the typedef; Qt 5 named it as written.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0
            && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    PGconn *conn = *static_cast<PGconn *const *>(handle.constData());
    while (PQtransactionStatus(conn) == PQTRANS_ACTIVE) {
        PGresult *rest = PQgetResult(conn);
        if (!rest)
            break;
        const ExecStatusType state = PQresultStatus(rest);
        PQclear(rest);
        // A COPY still open would give this result for ever.
        if (state == PGRES_COPY_IN || state == PGRES_COPY_OUT || state == PGRES_COPY_BOTH)
            break;
    }
    return conn;
}

// An error of libpq's own, as the driver's would read: its SQLSTATE decides the message.
Error PostgresBackend::translateResult(const PGresult *result, const QString &what)
{
    PGconn *conn = connection();
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString text = QString::fromUtf8(result ? PQresultErrorMessage(result)
                                                  : (conn ? PQerrorMessage(conn) : ""))
                             .trimmed();
    // Every error of the server's carries a state; one without comes from libpq itself, which
    // has lost the connection (a closed socket, a failed send), whatever PQstatus says yet.
    const QString code = QString::fromLatin1(state ? state : "");
    return translate(QSqlError(QStringLiteral("libpq"), text, QSqlError::StatementError, code),
                     what);
}

// One statement straight through libpq, for the steps of an import.
Result<QString> PostgresBackend::run(const QByteArray &sql, const QString &what)
{
    PGconn *conn = connection();
    PgResult result(PQexec(conn, sql.constData()));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return translateResult(result.get(), what);
    if (status == PGRES_TUPLES_OK)
        return PQntuples(result.get()) > 0 && !PQgetisnull(result.get(), 0, 0)
            ? QString::fromUtf8(PQgetvalue(result.get(), 0, 0))
            : QString();
    return QString::fromLatin1(PQcmdTuples(result.get()));
}

// Into an empty table the rows go straight in: nothing there can be a duplicate, so a COPY into
// the table is all of it. Into one that holds rows they go into a temporary table first, and one
// statement then adds those not there before: the duplicate check is the server's, against the
// rows as they were when it began, in the order they came.
std::optional<Result<ImportCounts>>
PostgresBackend::importRows(bool renumber, const std::function<Status(RowImport &)> &rows)
{
    const QString context = QStringLiteral("题目没有导入：");
    if (Status s = ready(); !s.ok())
        return Result<ImportCounts>(s.error());
    if (!connection())
        return std::nullopt;
    ImportCounts counts;
    const Status status = inTransaction([&]() -> Status {
        auto empty = run("SELECT NOT EXISTS (SELECT 1 FROM 题)", context);
        if (!empty.ok())
            return empty.status();
        const bool straight = empty.value() == QStringLiteral("t");
        counts.keptNumbers = straight && !renumber;
        qint64 lastNumber = 0;
        if (counts.keptNumbers) {
            // Where the identity stands: numbers given later must come after it, as SQLite's
            // AUTOINCREMENT has it, even in a table emptied since.
            auto last = run("SELECT COALESCE(last_value, start_value - 1) FROM "
                            "pg_catalog.pg_sequences WHERE pg_catalog.format('%I.%I', "
                            "schemaname, sequencename)::pg_catalog.regclass = "
                            "pg_catalog.pg_get_serial_sequence('题', '编号')::pg_catalog.regclass",
                            context);
            if (!last.ok())
                return last.status();
            lastNumber = last.value().toLongLong();
        }
        QByteArray copy;
        if (straight) {
            copy = counts.keptNumbers
                ? "COPY 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) FROM STDIN"
                : "COPY 题 (所属题库, 题目, 答案, 自我备注, 标记次数) FROM STDIN";
        } else {
            if (auto made = run("CREATE TEMPORARY TABLE 导入的题 (序 BIGINT, 所属题库 TEXT, 题目 "
                                "TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT) ON COMMIT DROP",
                                context);
                !made.ok())
                return made.status();
            copy = "COPY 导入的题 FROM STDIN";
        }
        PGconn *conn = connection();
        {
            PgResult started(PQexec(conn, copy.constData()));
            if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN)
                return translateResult(started.get(), context);
        }
        CopyImport import(conn, counts.keptNumbers, !straight, lastNumber);
        Status read = rows(import);
        if (read.ok())
            read = import.send();
        // An error of the source's ends the COPY with a reason, and the server throws away what
        // it got; the transaction is then rolled back whole.
        const int ended = read.ok() ? PQputCopyEnd(conn, nullptr)
                                    : PQputCopyEnd(conn, "import cancelled by the client");
        const Status copied = copyEnded(conn, context);
        if (!read.ok()) {
            if (read.error().message.isEmpty())
                return translateResult(nullptr, context);
            return read;
        }
        if (ended != 1)
            return translateResult(nullptr, context);
        if (!copied.ok())
            return copied;
        if (straight) {
            counts.imported = import.rows();
            m_carriedNumber = std::max(m_carriedNumber, import.lastNumber());
            return Status();
        }
        // A missing bank, question or answer counts as empty, as the programs show it.
        auto added = run("INSERT INTO 题 (所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "SELECT 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 导入的题 AS 新 "
                         "WHERE NOT EXISTS (SELECT 1 FROM 题 AS 旧 WHERE "
                         "COALESCE(旧.所属题库, '') = COALESCE(新.所属题库, '') AND "
                         "COALESCE(旧.题目, '') = COALESCE(新.题目, '') AND "
                         "COALESCE(旧.答案, '') = COALESCE(新.答案, '')) ORDER BY 序",
                         context);
        if (!added.ok())
            return added.status();
        counts.imported = added.value().toLongLong();
        counts.skipped = import.rows() - counts.imported;
        return Status();
    });
    if (!status.ok())
        return Result<ImportCounts>(status.error());
    return Result<ImportCounts>(counts);
}

void PostgresBackend::leftTransaction()
{
    m_carriedNumber = 0;
}

// A transaction on the server does not keep other connections from writing the rows it read: a
// note typed meanwhile in the practice program would be lost to a merge written over it.
QString PostgresBackend::lockForUpdate() const
{
    return QStringLiteral(" FOR UPDATE");
}

// The server hands the new number back with RETURNING.
Result<qint64> PostgresBackend::insert(Statement id, const QString &sql, const QVariantList &values,
                                       const QString &context)
{
    qint64 number = -1;
    const Status status = read(id, sql + QStringLiteral(" RETURNING 编号"), values, context,
                               [&number](const QSqlQuery &q) { number = q.value(0).toLongLong(); });
    if (!status.ok())
        return status.error();
    if (number < 0)
        return Error::failed(context + QStringLiteral("数据库没有返回新题的编号。"));
    return number;
}

Status PostgresBackend::copyEnded(PGconn *conn, const QString &context)
{
    Status copied;
    while (PGresult *raw = PQgetResult(conn)) {
        PgResult result(raw);
        const ExecStatusType state = PQresultStatus(raw);
        if (copied.ok() && state != PGRES_COMMAND_OK)
            copied = translateResult(raw, context);
        // Still copying: the end could not be sent, and no other result will come.
        if (state == PGRES_COPY_IN || state == PGRES_COPY_BOTH)
            break;
    }
    return copied;
}

Status PostgresBackend::copyIn(const QByteArray &copy, const QByteArray &data,
                               const QString &context)
{
    PGconn *conn = connection();
    {
        PgResult started(PQexec(conn, copy.constData()));
        if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN)
            return translateResult(started.get(), context);
    }
    const bool sent
        = data.isEmpty() || PQputCopyData(conn, data.constData(), int(data.size())) == 1;
    const bool ended = PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent") == 1;
    const Status copied = copyEnded(conn, context);
    if (!sent || !ended)
        return translateResult(nullptr, context);
    return copied;
}

// A step of undo or redo over many rows, a bank's for instance, in a handful of statements
// rather than one or two a row: its rows go to the server in one COPY, each with the state it
// must be found in and the one to put it in, and one statement of each kind then writes the rows
// still found so. Where the count of a kind falls short, a row was changed by another program
// meanwhile. A step that names a row twice goes row by row, in its order.
std::optional<Result<bool>> PostgresBackend::restoreRows(const QList<RowChange> &changes, bool back,
                                                         const QString &context)
{
    constexpr qsizetype kRowsForOneCopy = 32;
    if (changes.size() < kRowsForOneCopy || !connection())
        return std::nullopt;
    QSet<qint64> numbers;
    numbers.reserve(changes.size());
    QByteArray data;
    qint64 updates = 0, deletes = 0, inserts = 0, highest = 0;
    for (const RowChange &change : changes) {
        if (numbers.contains(change.number))
            return std::nullopt;
        numbers.insert(change.number);
        const std::optional<QuestionRow> &from = back ? change.after : change.before;
        const std::optional<QuestionRow> &to = back ? change.before : change.after;
        if (!from && !to)
            continue;
        (from && to ? updates : from ? deletes : inserts) += 1;
        if (to && !from)
            highest = std::max(highest, change.number);
        data.append(QByteArray::number(change.number));
        for (const std::optional<QuestionRow> &state : { from, to }) {
            if (!state) {
                data.append("\tf\t\\N\t\\N\t\\N\t\\N\t\\N");
                continue;
            }
            data.append("\tt");
            for (const Text *text :
                 { &state->bank, &state->question, &state->answer, &state->note, &state->count }) {
                data.append('\t');
                appendCopyField(data, *text);
            }
        }
        data.append('\n');
    }
    if (auto made
        = run("CREATE TEMPORARY TABLE 撤销的题 (编号 BIGINT PRIMARY KEY, 有从 BOOLEAN, "
              "从所属题库 TEXT, 从题目 TEXT, 从答案 TEXT, 从自我备注 TEXT, 从标记次数 TEXT, "
              "有到 BOOLEAN, 到所属题库 TEXT, 到题目 TEXT, 到答案 TEXT, 到自我备注 TEXT, "
              "到标记次数 TEXT) ON COMMIT DROP",
              context);
        !made.ok())
        return Result<bool>(made.error());
    if (Status s = copyIn("COPY 撤销的题 FROM STDIN", data, context); !s.ok())
        return Result<bool>(s.error());
    // A row still as the step left it: each column the same, a missing value only as missing.
    QString same = QStringLiteral("题.编号 = 步.编号");
    for (const QString &column : columnNames().mid(1))
        same += QStringLiteral(" AND 题.%1 IS NOT DISTINCT FROM 步.从%1").arg(column);
    const struct
    {
        QString sql;
        qint64 expected;
    } kinds[] = {
        { QStringLiteral(
              "UPDATE 题 SET 所属题库 = 步.到所属题库, 题目 = 步.到题目, 答案 = 步.到答案, "
              "自我备注 = 步.到自我备注, 标记次数 = 步.到标记次数 FROM 撤销的题 AS 步 "
              "WHERE 步.有从 AND 步.有到 AND ")
              + same,
          updates },
        { QStringLiteral("DELETE FROM 题 USING 撤销的题 AS 步 WHERE 步.有从 AND NOT 步.有到 AND ")
              + same,
          deletes },
        { QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "SELECT 编号, 到所属题库, 到题目, 到答案, 到自我备注, 到标记次数 "
                         "FROM 撤销的题 AS 步 WHERE 步.有到 AND NOT 步.有从 AND NOT EXISTS "
                         "(SELECT 1 FROM 题 WHERE 题.编号 = 步.编号) ORDER BY 编号"),
          inserts },
    };
    for (const auto &kind : kinds) {
        if (kind.expected == 0)
            continue;
        auto written = run(kind.sql.toUtf8(), context);
        if (!written.ok())
            return Result<bool>(written.error());
        if (written.value().toLongLong() != kind.expected)
            return false;
    }
    // The identity moves past the numbers that came back when the transaction commits.
    m_carriedNumber = std::max(m_carriedNumber, highest);
    return true;
}

Result<qint64> PostgresBackend::insertRow(const QuestionRow &row, bool keepNumber)
{
    const QString context = QStringLiteral("题目没有导入：");
    const QString sql = wholeRowInsert(keepNumber);
    const Statement id = keepNumber ? Statement::InsertWholeNumbered : Statement::InsertWhole;
    QVariantList values { nullableText(row.bank), nullableText(row.question),
                          nullableText(row.answer), nullableText(row.note),
                          nullableText(row.count) };
    if (!keepNumber) {
        // A row numbered by the server must come after every number carried over before it.
        if (Status moved = moveIdentity(context); !moved.ok())
            return moved.error();
        return insert(id, sql, values, context);
    }
    auto number = insert(id, sql, QVariantList { row.number } + values, context);
    if (!number.ok())
        return number;
    m_carriedNumber = std::max(m_carriedNumber, row.number);
    // An import moves the identity once, when it commits, not once a row.
    if (transactionDepth() == 0) {
        if (Status moved = moveIdentity(context); !moved.ok())
            return moved.error();
    }
    return number;
}

} // namespace store::detail
