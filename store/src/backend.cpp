// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend.h"

#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QAtomicInteger>
#include <QSqlDriver>

namespace store::detail {

namespace {

QString newConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("questionstore-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

const QStringList &columnNames()
{
    static const QStringList columns
        = { QStringLiteral("编号"), QStringLiteral("所属题库"), QStringLiteral("题目"),
            QStringLiteral("答案"), QStringLiteral("自我备注"), QStringLiteral("标记次数") };
    return columns;
}

QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QVariant nullableText(const Text &text)
{
    return text ? textValue(*text) : QVariant(QMetaType::fromType<QString>());
}

Text textOf(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

QuestionRow rowOf(const QSqlQuery &query)
{
    return QuestionRow { query.value(0).toLongLong(), textOf(query.value(1)),
                         textOf(query.value(2)),      textOf(query.value(3)),
                         textOf(query.value(4)),      textOf(query.value(5)) };
}

QString bankCondition(const QString &bank)
{
    return bank.isEmpty() ? QStringLiteral("(所属题库 = ? OR 所属题库 IS NULL)")
                          : QStringLiteral("所属题库 = ?");
}

QString wholeRowInsert(bool keepNumber)
{
    return keepNumber
        ? QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "VALUES (?, ?, ?, ?, ?, ?)")
        : QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "VALUES (?, ?, ?, ?, ?)");
}

Error rowGone(const QString &context)
{
    return Error::notFound(context + QStringLiteral("这道题已不存在（可能已被另一个程序删除）。"));
}

Backend::Backend(const ConnectionSettings &settings)
    : m_settings(settings)
{
}

Backend::~Backend()
{
    Backend::disconnect();
}

std::unique_ptr<Backend> Backend::make(const ConnectionSettings &settings)
{
    if (settings.backend == ConnectionSettings::Backend::Postgres)
        return std::make_unique<PostgresBackend>(settings);
    return std::make_unique<SqliteBackend>(settings);
}

Result<LearnerRoleSetUp> Backend::setUpLearnerRole(const QString &role)
{
    return Error::failed(
        QStringLiteral(
            "无法设置学员用户“%1”：题库“%2”是 SQLite 文件，没有数据库用户；学员用户只能在 "
            "PostgreSQL 服务器上设置（SQLite 文件由文件权限决定谁能读写）。")
            .arg(role, m_settings.describe()));
}

Backend::ReadBounds::ReadBounds(Backend &backend)
    : m_backend(backend)
{
    m_backend.beginBoundedRead();
}

Backend::ReadBounds::~ReadBounds()
{
    m_backend.endBoundedRead();
}

Status Backend::connect()
{
    disconnect();
    m_connectionName = newConnectionName();
    const QString context = QStringLiteral("无法打开题库“%1”：").arg(m_settings.describe());
    if (Status s = checkSettings(context); !s.ok())
        return s;
    m_db = QSqlDatabase::addDatabase(driverName(), m_connectionName);
    if (!m_db.isValid())
        return Error::failed(context
                             + QStringLiteral("找不到 Qt 的%1数据库驱动（请安装 %2）。")
                                   .arg(driverLabel(), driverPackage()));
    configure(m_db);
    if (!m_db.open())
        return translate(m_db.lastError(), context);
    connected();
    return Status();
}

void Backend::disconnect()
{
    // Statements first: Qt warns, and leaks the connection, if any outlives it.
    m_prepared.clear();
    if (!m_connectionName.isEmpty()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        m_connectionName.clear();
    }
}

// The same few statements run on every keystroke, and preparing them again each time would cost
// more than running them: each is kept for the life of the connection.
Result<QSqlQuery *> Backend::bound(Statement id, const QString &sql, const QVariantList &values,
                                   const QString &context)
{
    if (Status s = ready(); !s.ok()) {
        Error error = s.error();
        error.message.prepend(context);
        return error;
    }
    auto it = m_prepared.find(id);
    if (it == m_prepared.end()) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            return translate(query.lastError(), context);
        it = m_prepared.emplace(id, std::move(query)).first;
    }
    for (const QVariant &value : values)
        it->second.addBindValue(value);
    return &it->second;
}

QString Backend::bankNamesSql() const
{
    return QStringLiteral("SELECT DISTINCT 所属题库 FROM 题 ORDER BY 所属题库");
}

Query Backend::bankNumbersQuery(const QString &bank, Scope scope) const
{
    const bool empty = bank.isEmpty();
    const bool marked = scope == Scope::Marked;
    // A missing count is NULL, and NULL <> '0' is not true: such rows stay out of the marked scope.
    const QString sql = QStringLiteral("SELECT 编号 FROM 题 WHERE ") + bankCondition(bank)
        + (marked ? QStringLiteral(" AND 标记次数 <> '0'") : QString())
        + QStringLiteral(" ORDER BY 编号");
    const Statement id = marked
        ? (empty ? Statement::ListMarkedOfEmptyBank : Statement::ListMarkedOfBank)
        : (empty ? Statement::ListAllOfEmptyBank : Statement::ListAllOfBank);
    return { id, sql };
}

Status Backend::listAllRows(const QString &sql, const QString &context, QList<QuestionRow> &rows)
{
    return read(Statement::SelectAll, sql, {}, context,
                [&](const QSqlQuery &q) { rows.append(rowOf(q)); });
}

Status Backend::readNumbers(Statement id, const QString &sql, const QString &text,
                            const QString &context, QList<qint64> &numbers)
{
    return read(id, sql, { textValue(text) }, context,
                [&](const QSqlQuery &q) { numbers.append(q.value(0).toLongLong()); });
}

Status Backend::readRows(Statement id, const QString &sql, const std::optional<QString> &text,
                         const QString &context, QList<QuestionRow> &rows)
{
    return read(id, sql, text ? QVariantList { textValue(*text) } : QVariantList {}, context,
                [&](const QSqlQuery &q) { rows.append(rowOf(q)); });
}

// Qt SQL hands every value over as a QVariant holding a QString; the bytes are made from it.
Status Backend::readAllRows(const QString &sql, const QString &context,
                            const std::function<bool(const RowBytes &)> &row)
{
    if (Status s = ready(); !s.ok())
        return s;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return translate(query.lastError(), context);
    while (query.next()) {
        QByteArray texts[5];
        RowBytes bytes;
        bytes.number = query.value(0).toLongLong();
        std::optional<QByteArrayView> *columns[]
            = { &bytes.bank, &bytes.question, &bytes.answer, &bytes.note, &bytes.count };
        for (int c = 0; c < 5; ++c) {
            const QVariant value = query.value(c + 1);
            if (value.isNull())
                continue;
            texts[c] = value.toString().toUtf8();
            *columns[c] = QByteArrayView(texts[c]);
        }
        if (!row(bytes))
            break;
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return Status();
}

Result<qint64> Backend::writeAll(Statement id, const QString &sql, const QVariantList &values,
                                 const QString &context)
{
    if (m_transactionDepth == 0) {
        if (Status s = stillInPlace(context); !s.ok())
            return s.error();
    }
    auto statement = bound(id, sql, values, context);
    if (!statement.ok())
        return statement.error();
    QSqlQuery *query = statement.value();
    if (!query->exec()) {
        const Error error = translate(query->lastError(), context);
        query->finish();
        return error;
    }
    const qint64 changed = query->numRowsAffected();
    query->finish();
    if (changed > 0)
        committed();
    return changed;
}

Status Backend::writeOne(Statement id, const QString &sql, const QVariantList &values,
                         const QString &context)
{
    auto changed = writeAll(id, sql, values, context);
    if (!changed.ok())
        return changed.error();
    if (changed.value() != 1)
        return rowGone(context);
    return Status();
}

Status Backend::execute(const QStringList &statements, const QString &context)
{
    QSqlQuery query(m_db);
    for (const QString &sql : statements) {
        if (!query.exec(sql))
            return translate(query.lastError(), context);
        query.finish();
    }
    return Status();
}

Status Backend::inTransaction(const std::function<Status()> &body)
{
    const QString context = QStringLiteral("无法开始写入：");
    const QString unfinished = QStringLiteral("写入没有完成：");
    if (Status s = ready(); !s.ok())
        return s;
    if (Status s = stillInPlace(context); !s.ok())
        return s;
    if (Status s = execute({ beginStatement() }, context); !s.ok())
        return s;
    ++m_transactionDepth;
    Status status = body();
    --m_transactionDepth;
    if (status.ok())
        status = moveIdentity(unfinished);
    leftTransaction();
    // The file may have gone while the body ran: roll back rather than commit into it.
    if (status.ok())
        status = stillInPlace(unfinished);
    if (status.ok()) {
        status = execute({ QStringLiteral("COMMIT") }, unfinished);
        if (status.ok()) {
            committed();
            return status;
        }
    }
    QSqlQuery rollback(m_db);
    rollback.exec(QStringLiteral("ROLLBACK"));
    return status;
}

} // namespace store::detail
