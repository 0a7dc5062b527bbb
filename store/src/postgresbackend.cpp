// SPDX-License-Identifier: GPL-3.0-or-later
#include "postgresbackend.h"
#include "postgresinternal.h"

#include <QFileInfo>
#include <QSqlDriver>

#include <algorithm>
#include <utility>

namespace store::detail {

namespace {

// How long a connection to the server may take before it counts as failed.
constexpr int kConnectTimeoutSeconds = 10;

// How long a statement waits for a lock another connection holds; SQLite's busy timeout.
constexpr int kLockTimeoutSeconds = 10;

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

// The database on a server is made and taken away by its administrator, and create() made it
// in one transaction: nothing of a failed create is left to take away, and the table of a
// database that worked is never dropped from here.
Status PostgresBackend::destroy()
{
    return Status();
}

// The server keeps its own files whole; reaching the table is the check.
Status PostgresBackend::checkIntegrity(const QString &context)
{
    return read(QStringLiteral("SELECT count(*) FROM 题"), {}, context, [](const QSqlQuery &) {});
}

bool PostgresBackend::isReadOnly() const
{
    return false;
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
    return read(QStringLiteral("SELECT pg_catalog.setval(pg_catalog.pg_get_serial_sequence('题', "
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
Result<qint64> PostgresBackend::insert(const QString &sql, const QVariantList &values,
                                       const QString &context)
{
    qint64 number = -1;
    const Status status = read(sql + QStringLiteral(" RETURNING 编号"), values, context,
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
    if (!keepNumber) {
        // A row numbered by the server must come after every number carried over before it.
        if (Status moved = moveIdentity(context); !moved.ok())
            return moved.error();
        return insert(sql, rowValues(row, false), context);
    }
    auto number = insert(sql, rowValues(row, true), context);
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
