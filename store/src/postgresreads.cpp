// SPDX-License-Identifier: GPL-3.0-or-later
// The reads of the practice program and the editor on the server: from the indexes alone where
// they can be, straight through libpq where Qt's driver would cost more than the server.
#include "postgresbackend.h"
#include "postgresinternal.h"

#include <QtEndian>

#include <cstdlib>

namespace store::detail {

namespace {

const QString kFetchBatch = QStringLiteral("FETCH FORWARD 5000 FROM every_row");

} // namespace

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
QString PostgresBackend::bankNumbersSql(const QString &bank, Scope scope) const
{
    const bool marked = scope == Scope::Marked;
    // A learner's marked scope is their own count's: their marked numbers, in order from the
    // index of their marks, are merged with the bank's, both read from the indexes alone. Given
    // as an array instead, every one of the learner's marks in every bank was a descent of the
    // bank's index: 170 ms for 100,000 marks, beside 15 ms for the merge.
    const QString count = !marked ? QString()
        : m_learner               ? QStringLiteral(" AND 编号 IN (SELECT 编号 FROM %1 WHERE "
                                                                 "学员 = CURRENT_USER::pg_catalog.text AND 标记次数 <> '0')")
                          .arg(learnerRecordsTable())
                    : QStringLiteral(" AND 标记次数 <> '0'");
    if (bank.toUtf8().size() > kIndexedNameBytes)
        return (m_nameDigest
                    ? QStringLiteral("SELECT 编号 FROM 题 WHERE 题库摘要 = %1题库名摘要(?)")
                          .arg(m_schema.isEmpty() ? QString() : m_schema + QLatin1Char('.'))
                    : QStringLiteral("SELECT 编号 FROM 题 WHERE 所属题库 = ?"))
            + count + QStringLiteral(" ORDER BY 编号");
    const QString of = QStringLiteral("SELECT 编号 FROM 题 WHERE 所属题库 = ?") + count
        + QStringLiteral(" AND ") + indexedName();
    if (!bank.isEmpty())
        return of + QStringLiteral(" ORDER BY 编号");
    // Two scans of the same index, merged in order: an OR of both would need the table.
    return of + QStringLiteral(" UNION ALL SELECT 编号 FROM 题 WHERE 所属题库 IS NULL") + count
        + QStringLiteral(" AND ") + indexedName() + QStringLiteral(" ORDER BY 编号");
}

// The bank operations and the counts go through the same b-trees: a name they hold is asked for
// with their predicate, which the planner needs to see before it takes a partial index. Longer
// names, rare, are compared as they are.
QString PostgresBackend::bankConditionSql(const QString &bank) const
{
    if (bank.toUtf8().size() > kIndexedNameBytes)
        return bankCondition(bank);
    return QStringLiteral("(") + bankCondition(bank) + QStringLiteral(" AND ") + indexedName()
        + QStringLiteral(")");
}

// A bank's numbers straight through libpq, in binary: Qt's driver would make a text and then a
// value of each of 50,000 numbers, several times the server's own time for the read.
Result<QList<qint64>> PostgresBackend::listQuestionNumbers(const QString &bank, Scope scope)
{
    const QString context = numbersContext(bank);
    if (Status s = ready(); !s.ok()) {
        Error error = s.error();
        error.message.prepend(context);
        return error;
    }
    PGconn *conn = connection();
    if (!conn)
        return Backend::listQuestionNumbers(bank, scope);
    const QString sql = bankNumbersSql(bank, scope);
    // Planned afresh for each name, as the bank's size among the others decides the best plan.
    QString native = sql;
    native.replace(QLatin1Char('?'), QStringLiteral("$1"));
    const QByteArray name = bank.toUtf8();
    const char *values[] = { name.constData() };
    PgResult result(PQexecParams(conn, native.toUtf8().constData(), 1, nullptr, values, nullptr,
                                 nullptr, /* binary */ 1));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return translateResult(result.get(), context);
    const int rows = PQntuples(result.get());
    QList<qint64> numbers;
    numbers.reserve(rows);
    for (int r = 0; r < rows; ++r)
        numbers.append(qFromBigEndian<qint64>(PQgetvalue(result.get(), r, 0)));
    return numbers;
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
            int c = 1;
            for (const TextColumn &column : textColumns()) {
                if (!PQgetisnull(raw, 0, c))
                    bytes.*column.bytes
                        = QByteArrayView(PQgetvalue(raw, 0, c), PQgetlength(raw, 0, c));
                ++c;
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

} // namespace store::detail
