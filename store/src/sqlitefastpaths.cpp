// SPDX-License-Identifier: GPL-3.0-or-later
// The reads and writes where Qt SQL's cost per value (a QVariant for every one) outweighed
// SQLite's own work: a bank's numbers, the marked rows, every row, and the rows of an import. They
// go straight through the libsqlite3 connection under Qt's. And the bank names, walked through
// their index.

#include "sqlitebackend.h"

#include <sqlite3.h>

#include <limits>

namespace store::detail {

namespace {

QSqlError lastError(sqlite3 *handle, const QString &what = QStringLiteral("Unable to fetch row"))
{
    return QSqlError(what, QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError,
                     QString::number(sqlite3_extended_errcode(handle)));
}

} // namespace

// Loading a large bank is the one read where Qt SQL's cost per row doubled the time of the
// statement itself.
Result<QList<qint64>> SqliteBackend::listQuestionNumbers(const QString &bank, Scope scope)
{
    sqlite3 *connection = handle();
    if (!connection)
        return Backend::listQuestionNumbers(bank, scope);
    const QString context = numbersContext(bank);
    const QString sql = bankNumbersSql(bank, scope);
    QList<qint64> numbers;
    sqlite3_stmt *&stmt = m_native[sql];
    if (!stmt
        && sqlite3_prepare_v2(connection, sql.toUtf8().constData(), -1, &stmt, nullptr)
            != SQLITE_OK)
        return translate(lastError(connection), context);
    sqlite3_bind_text16(stmt, 1, bank.utf16(), int(bank.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
    ReadBounds bounds(*this);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        numbers.append(sqlite3_column_int64(stmt, 0));
    const QSqlError error = rc == SQLITE_DONE ? QSqlError() : lastError(connection);
    // Reset at once, so that no read transaction stays open between calls.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (error.isValid())
        return translate(error, context);
    return numbers;
}

// The figures of the marks read every marked row of a database: a QVariant for each of six
// values a row cost three times SQLite's own step.
Status SqliteBackend::readRows(const QString &sql, const std::optional<QString> &text,
                               const QString &context, QList<QuestionRow> &rows)
{
    sqlite3 *connection = handle();
    if (!connection || untrusted())
        return Backend::readRows(sql, text, context, rows);
    sqlite3_stmt *&stmt = m_native[sql];
    if (!stmt
        && sqlite3_prepare_v2(connection, sql.toUtf8().constData(), -1, &stmt, nullptr)
            != SQLITE_OK)
        return translate(lastError(connection), context);
    if (text)
        sqlite3_bind_text16(stmt, 1, text->utf16(), int(text->size() * sizeof(char16_t)),
                            SQLITE_TRANSIENT);
    const auto column = [stmt](int c) -> Text {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
            return std::nullopt;
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                 sqlite3_column_bytes(stmt, c));
    };
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        QuestionRow &row = rows.emplace_back();
        row.number = sqlite3_column_int64(stmt, 0);
        int c = 1;
        for (const TextColumn &textColumn : textColumns())
            row.*textColumn.text = column(c++);
    }
    const QSqlError error = rc == SQLITE_DONE ? QSqlError() : lastError(connection);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (error.isValid())
        return translate(error, context);
    return Status();
}

// The editor reads every row at start-up: SQLite's own UTF-8 is handed over where it lies, with
// no conversion, no copy and no QVariant.
Status SqliteBackend::readAllRows(const QString &sql, const QString &context,
                                  const std::function<bool(const RowBytes &)> &row)
{
    sqlite3 *connection = handle();
    if (!connection || untrusted())
        return Backend::readAllRows(sql, context, row);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(connection, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return translate(lastError(connection, QStringLiteral("Unable to prepare statement")),
                         context);
    const auto text = [stmt](int column) -> std::optional<QByteArrayView> {
        if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
            return std::nullopt;
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return QByteArrayView(data, sqlite3_column_bytes(stmt, column));
    };
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        RowBytes bytes;
        bytes.number = sqlite3_column_int64(stmt, 0);
        int c = 1;
        for (const TextColumn &column : textColumns())
            bytes.*column.bytes = text(c++);
        if (!row(bytes)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    const QSqlError error = rc == SQLITE_DONE ? QSqlError() : lastError(connection);
    sqlite3_finalize(stmt);
    if (error.isValid())
        return translate(error, context);
    return Status();
}

namespace {

// The bank names by a walk over the index of 所属题库 from one name to the next, a seek each:
// SQLite finds the distinct names of `SELECT DISTINCT` by reading every entry of the index, a
// million of them for twenty names. The missing name, which sorts first, is looked for once.
// Names come in the order of the column's own collation, as that statement has them, and each
// once: a name and the same bytes as a blob are two values to both.
const char kBankWalk[]
    = "WITH RECURSIVE 已有题库(名称, 序) AS ("
      "SELECT (SELECT 所属题库 FROM 题 WHERE 所属题库 IS NOT NULL ORDER BY 所属题库 LIMIT 1), 1 "
      "UNION ALL SELECT (SELECT 所属题库 FROM 题 WHERE 所属题库 > 已有题库.名称 "
      "ORDER BY 所属题库 LIMIT 1), 序 + 1 FROM 已有题库 WHERE 名称 IS NOT NULL) "
      "SELECT 名称 FROM ("
      "SELECT NULL AS 名称, 0 AS 序 WHERE EXISTS (SELECT 1 FROM 题 WHERE 所属题库 IS NULL) "
      "UNION ALL SELECT 名称, 序 FROM 已有题库 WHERE 名称 IS NOT NULL) ORDER BY 序";

} // namespace

QString SqliteBackend::bankNamesSql() const
{
    if (!m_bankWalk)
        m_bankWalk = !m_untrusted && bankWalkSeeks();
    return *m_bankWalk ? QString::fromUtf8(kBankWalk) : Backend::bankNamesSql();
}

// Whether SQLite answers every step of the walk by a seek in an index. A file made elsewhere may
// lack the index, or have it in another collation than the column's, and the walk would then
// read the whole table for every name: such a file keeps the plain statement.
bool SqliteBackend::bankWalkSeeks() const
{
    sqlite3 *connection = handle();
    if (!connection)
        return false;
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QByteArrayLiteral("EXPLAIN QUERY PLAN ") + kBankWalk;
    if (sqlite3_prepare_v2(connection, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    bool seeks = true;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto *detail = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3));
        const QByteArrayView step = detail ? QByteArrayView(detail) : QByteArrayView();
        if (step == "SCAN 题" || step.startsWith("SCAN 题 "))
            seeks = false;
    }
    sqlite3_finalize(stmt);
    return seeks && rc == SQLITE_DONE;
}

// An import of a million rows spent more time in Qt SQL's binding (a QVariant for every value,
// copied twice) than in SQLite. The texts are bound where they lie, as UTF-16, in the order of
// wholeRowInsert(); the number first, when kept.
Result<qint64> SqliteBackend::insertNative(const QString &sql, const QuestionRow &row,
                                           bool keepNumber, const QString &context)
{
    sqlite3 *connection = handle();
    if (transactionDepth() == 0) {
        if (Status s = stillInPlace(context); !s.ok())
            return s.error();
    }
    sqlite3_stmt *&stmt = m_native[sql];
    if (!stmt
        && sqlite3_prepare_v2(connection, sql.toUtf8().constData(), -1, &stmt, nullptr)
            != SQLITE_OK)
        return translate(lastError(connection, QStringLiteral("Unable to prepare statement")),
                         context);
    int column = 1;
    if (keepNumber)
        sqlite3_bind_int64(stmt, column++, row.number);
    for (const TextColumn &textColumn : textColumns()) {
        const Text &text = row.*textColumn.text;
        if (!text) {
            sqlite3_bind_null(stmt, column++);
            continue;
        }
        // A present empty text stays text, never NULL.
        const void *data = text->isNull() ? static_cast<const void *>(u"") : text->utf16();
        sqlite3_bind_text16(stmt, column++, data, int(text->size() * sizeof(char16_t)),
                            SQLITE_STATIC);
    }
    const int rc = sqlite3_step(stmt);
    const QSqlError error = rc == SQLITE_DONE
        ? QSqlError()
        : lastError(connection, QStringLiteral("Unable to execute statement"));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (error.isValid())
        return translateInsert(error, context);
    committed();
    return qint64(sqlite3_last_insert_rowid(connection));
}

Result<qint64> SqliteBackend::insertRow(const QuestionRow &row, bool keepNumber)
{
    const QString context = QStringLiteral("题目没有导入：");
    const QString sql = wholeRowInsert(keepNumber);
    if (handle())
        return insertNative(sql, row, keepNumber, context);
    return insert(sql, rowValues(row, keepNumber), context);
}

// The new row's number is the connection's last row id, not RETURNING's: SQLite runs RETURNING
// as a trigger, and a statement with a trigger keeps a statement journal, which in a long import
// grows past memory and is then written to a temporary file for every row.
Result<qint64> SqliteBackend::insert(const QString &sql, const QVariantList &values,
                                     const QString &context)
{
    if (transactionDepth() == 0) {
        if (Status s = stillInPlace(context); !s.ok())
            return s.error();
    }
    auto statement = bound(sql, values, context);
    if (!statement.ok())
        return statement.error();
    QSqlQuery *query = statement.value();
    const bool done = query->exec();
    const QSqlError error = query->lastError();
    const qint64 number = done ? query->lastInsertId().toLongLong() : -1;
    query->finish();
    if (!done)
        return translateInsert(error, context);
    committed();
    return number;
}

// SQLite reports a table whose AUTOINCREMENT has reached the largest number as full, with the
// same code as a full disk: a row numbered 9223372036854775807 (or one that was, as numbers are
// never handed out twice) blocks every later add.
bool SqliteBackend::numbersExhausted()
{
    sqlite3 *connection = handle();
    if (!connection)
        return false;
    bool exhausted = false;
    for (const char *sql :
         { "SELECT seq FROM sqlite_sequence WHERE name = '题'", "SELECT max(编号) FROM 题" }) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(connection, sql, -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW
            && sqlite3_column_int64(stmt, 0) == std::numeric_limits<qint64>::max())
            exhausted = true;
        sqlite3_finalize(stmt);
    }
    return exhausted;
}

// An insert's error, telling the two kinds of "full" apart.
Error SqliteBackend::translateInsert(const QSqlError &error, const QString &context)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    if (numeric && (code & 0xff) == SQLITE_FULL && numbersExhausted())
        return Error::failed(
            context
                + QStringLiteral("题目的编号已经用到了最大值 %1，无法再给新题编号。")
                      .arg(std::numeric_limits<qint64>::max()),
            error.text());
    return translate(error, context);
}

} // namespace store::detail
