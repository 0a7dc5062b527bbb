// SPDX-License-Identifier: GPL-3.0-or-later
#include "postgresbackend.h"

#include <algorithm>
#include <utility>

namespace store::detail {

namespace {

// How long a connection to the server may take before it counts as failed.
constexpr int kConnectTimeoutSeconds = 10;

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

void PostgresBackend::connected()
{
    m_broken = false;
}

Status PostgresBackend::open(QuestionStore::OpenMode)
{
    if (Status s = connect(); !s.ok())
        return s;
    return verifySchema(QStringLiteral("无法打开题库“%1”：").arg(m_settings.describe()));
}

Status PostgresBackend::verifySchema(const QString &context)
{
    QSqlQuery query(m_db);
    const bool ok
        = query.prepare(QStringLiteral("SELECT column_name FROM information_schema.columns "
                                       "WHERE table_schema = current_schema() AND "
                                       "table_name = ?"))
        && (query.addBindValue(QStringLiteral("题")), query.exec());
    if (!ok)
        return translate(query.lastError(), context);
    QStringList found;
    while (query.next())
        found.append(query.value(0).toString());
    query.finish();
    if (found.isEmpty())
        return Error::notADatabase(context + QStringLiteral("其中没有表“题”。"));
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
                                 "table_schema = current_schema() AND table_name = ?"));
    query.addBindValue(QStringLiteral("题"));
    if (!query.exec() || !query.next())
        return translate(query.lastError(), context);
    if (query.value(0).toInt() > 0)
        return Error::failed(
            QStringLiteral("“%1”中已经有表“题”，不会改动它。").arg(m_settings.describe()));
    query.finish();
    return execute(
        { QStringLiteral("BEGIN"),
          QStringLiteral("CREATE TABLE 题 ("
                         "编号 BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                         "所属题库 TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)"),
          // Hash indexes: banks are only ever looked up by equality, and a b-tree entry could
          // not hold a bank name longer than a third of a page.
          QStringLiteral("CREATE INDEX 题_所属题库 ON 题 USING hash (所属题库)"),
          QStringLiteral(
              "CREATE INDEX 题_常错题 ON 题 USING hash (所属题库) WHERE 标记次数 <> '0'"),
          QStringLiteral("COMMIT") },
        context);
}

// The database on a server is made and taken away by its administrator, and create() made it
// in one transaction: nothing of a failed create is left to take away, and the table of a
// database that worked is never dropped from here.
Status PostgresBackend::destroy()
{
    return Status();
}

// The server keeps its own files whole; reaching the table is the check.
// The driver would fetch the whole result into the client's memory before the first row: a
// million questions would be held twice over. A cursor hands them over a batch at a time, all
// from one snapshot.
Status PostgresBackend::readAllRows(const QString &sql, const QString &context,
                                    const std::function<bool(const RowBytes &)> &row)
{
    if (Status s = ready(); !s.ok())
        return s;
    if (Status s = execute({ QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
                             QStringLiteral("DECLARE every_row NO SCROLL CURSOR FOR ") + sql },
                           context);
        !s.ok()) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return s;
    }
    bool more = true;
    Status status;
    while (more && status.ok()) {
        qsizetype fetched = 0;
        status = Backend::readAllRows(QStringLiteral("FETCH FORWARD 5000 FROM every_row"), context,
                                      [&](const RowBytes &bytes) {
                                          ++fetched;
                                          more = row(bytes);
                                          return more;
                                      });
        more = more && fetched > 0;
    }
    if (status.ok())
        status = execute({ QStringLiteral("COMMIT") }, context);
    if (!status.ok())
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    return status;
}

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
                QStringLiteral("SELECT setval(pg_get_serial_sequence('题', '编号'), "
                               "GREATEST(?, (SELECT last_value FROM pg_sequences WHERE "
                               "format('%I.%I', schemaname, sequencename)::regclass "
                               "= pg_get_serial_sequence('题', '编号')::regclass)))"),
                { atLeast }, context, [](const QSqlQuery &) {});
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
