// SPDX-License-Identifier: GPL-3.0-or-later
#include "backend.h"

#include "postgresbackend.h"
#include "sqlitebackend.h"

#include <QAtomicInteger>
#include <QSqlDriver>

namespace store::detail {

namespace {

// Each call yields a name no other Backend in the process has had, from a counter shared by all
// threads, so connections opened on different threads never collide in Qt's registry of named
// connections.
QString newConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("questionstore-%1").arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

namespace {

// The columns of table 题 after 编号, each with where it goes: the one list every read of whole
// rows, and every reader of them, is made from.
struct NamedColumn
{
    // Stored as a raw UTF-16 literal so the table can be constexpr; columnNames() turns it into
    // QString once.
    const char16_t *name;
    TextColumn column;
};
// The order here is the order of the columns after 编号 in every SELECT made by selectRows: 所属题库 is
// value 1 of a query, 标记次数 value 5, and rowOf and readAllRows read them back in this same order.
constexpr NamedColumn kTextColumns[] = {
    { u"所属题库", { &QuestionRow::bank, &RowBytes::bank } },
    { u"题目", { &QuestionRow::question, &RowBytes::question } },
    { u"答案", { &QuestionRow::answer, &RowBytes::answer } },
    { u"自我备注", { &QuestionRow::note, &RowBytes::note } },
    { u"标记次数", { &QuestionRow::count, &RowBytes::count } },
};

} // namespace

// Built once, on first use: 编号 followed by the five names above, six in all.
const QStringList &columnNames()
{
    static const QStringList columns = [] {
        QStringList names { QStringLiteral("编号") };
        for (const NamedColumn &named : kTextColumns)
            names.append(QString::fromUtf16(named.name));
        return names;
    }();
    return columns;
}

const std::array<TextColumn, kTextColumnCount> &textColumns()
{
    // The static_assert ties kTextColumnCount to the table, so adding a column to kTextColumns
    // without changing the count fails to compile.
    static const std::array<TextColumn, kTextColumnCount> columns = [] {
        std::array<TextColumn, kTextColumnCount> all {};
        static_assert(std::size(kTextColumns) == all.size());
        for (size_t c = 0; c < all.size(); ++c)
            all[c] = kTextColumns[c].column;
        return all;
    }();
    return columns;
}

// `rest` is appended straight after `from` with no space between them. For example, selectRows("
// WHERE 编号 = ?", "题") gives "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 WHERE 编号 = ?".
QString selectRows(const QString &rest, const QString &from)
{
    static const QString select = QStringLiteral("SELECT ")
        + columnNames().join(QStringLiteral(", ")) + QStringLiteral(" FROM ");
    return select + from + rest;
}

// A null QString is bound as '' rather than as SQL NULL, so a bank with no name is looked up as
// ''. bankCondition then also matches NULL for it.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

// An absent value becomes a null QVariant of type QString, bound as SQL NULL; a present but empty
// text is bound as ''.
QVariant nullableText(const Text &text)
{
    return text ? textValue(*text) : QVariant(QMetaType::fromType<QString>());
}

// NULL comes back as nullopt, so a missing value stays distinct from an empty one.
Text textOf(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

// Value 0 is 编号 and the text columns follow from value 1 on, matching the column list of
// selectRows.
QuestionRow rowOf(const QSqlQuery &query)
{
    QuestionRow row;
    row.number = query.value(0).toLongLong();
    int c = 1;
    for (const TextColumn &column : textColumns())
        row.*column.text = textOf(query.value(c++));
    return row;
}

// Columns whose bytes are absent keep QuestionRow's defaults; present bytes are decoded as UTF-8.
QuestionRow rowOfBytes(const RowBytes &bytes)
{
    QuestionRow row;
    row.number = bytes.number;
    for (const TextColumn &column : textColumns()) {
        if (const std::optional<QByteArrayView> &text = bytes.*column.bytes)
            row.*column.text = QString::fromUtf8(*text);
    }
    return row;
}

// Both forms hold exactly one placeholder, so the caller always binds one value, textValue(bank).
// For the empty name this is '', which matches rows holding '' as well as rows holding NULL.
QString bankCondition(const QString &bank)
{
    return bank.isEmpty() ? QStringLiteral("(所属题库 = ? OR 所属题库 IS NULL)")
                          : QStringLiteral("所属题库 = ?");
}

// With keepNumber the statement names all six columns and has six placeholders; without it, only
// the five text columns, so the table assigns 编号. rowValues must be called with the same flag so
// the values line up.
QString wholeRowInsert(bool keepNumber)
{
    static const auto make = [](const QStringList &columns) {
        return QStringLiteral("INSERT INTO 题 (%1) VALUES (%2)")
            .arg(columns.join(QStringLiteral(", ")),
                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    };
    static const QString numbered = make(columnNames());
    static const QString numberedByTable = make(columnNames().mid(1));
    return keepNumber ? numbered : numberedByTable;
}

// Values come out in the same order as the columns of wholeRowInsert, with 编号 first only when
// keepNumber is set.
QVariantList rowValues(const QuestionRow &row, bool keepNumber)
{
    QVariantList values;
    if (keepNumber)
        values.append(row.number);
    for (const TextColumn &column : textColumns())
        values.append(nullableText(row.*column.text));
    return values;
}

QString numbersContext(const QString &bank)
{
    return QStringLiteral("无法读取题库“%1”的题目：").arg(bank);
}

Error rowGone(const QString &context)
{
    return Error::notFound(context + QStringLiteral("这道题已不存在（可能已被另一个程序删除）。"));
}

// The context is prepended only to failures of the transaction itself: beginning, the file check,
// or the commit. An error from the body is returned unchanged.
Status inBankTransaction(Backend &backend, const QString &context,
                         const std::function<Status()> &body)
{
    bool bodyFailed = false;
    const Status status = backend.inTransaction([&] {
        Status s = body();
        bodyFailed = !s.ok();
        return s;
    });
    if (status.ok() || bodyFailed)
        return status;
    Error error = status.error();
    error.message.prepend(context);
    return error;
}

Backend::Backend(const ConnectionSettings &settings)
    : m_settings(settings)
{
}

Backend::~Backend()
{
    // The explicit qualification calls this class's own disconnect; in a destructor a virtual call
    // would not reach a derived class anyway.
    Backend::disconnect();
}

// Any backend other than Postgres gets a SQLite backend.
std::unique_ptr<Backend> Backend::make(const ConnectionSettings &settings)
{
    if (settings.backend == ConnectionSettings::Backend::Postgres)
        return std::make_unique<PostgresBackend>(settings);
    return std::make_unique<SqliteBackend>(settings);
}

// This version always fails, explaining that a SQLite file has no database users to set up.
Result<LearnerRoleSetUp> Backend::setUpLearnerRole(const QString &role)
{
    return Error::failed(
        QStringLiteral(
            "无法设置学员用户“%1”：题库“%2”是 SQLite 文件，没有数据库用户；学员用户只能在 "
            "PostgreSQL 服务器上设置（SQLite 文件由文件权限决定谁能读写）。")
            .arg(role, m_settings.describe()));
}

// Begin and end are paired by scope, so a bounded read is ended even on an early return.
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
    // Any earlier connection is dropped first, and each connect uses a fresh name.
    disconnect();
    m_connectionName = newConnectionName();
    const QString context = QStringLiteral("无法打开题库“%1”：").arg(m_settings.describe());
    if (Status s = checkSettings(context); !s.ok())
        return s;
    // The handle is invalid when Qt has no driver of that name, usually because its plugin is not
    // installed.
    m_db = QSqlDatabase::addDatabase(driverName(), m_connectionName);
    if (!m_db.isValid())
        return Error::failed(context
                             + QStringLiteral("找不到 Qt 的%1数据库驱动（请安装 %2）。")
                                   .arg(driverLabel(), driverPackage()));
    // configure runs before open so its options apply to the opening itself; connected() runs only
    // after a successful open.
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
    // m_db is released before removeDatabase, so no handle of this object still refers to the
    // connection when Qt removes it.
    if (!m_connectionName.isEmpty()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        m_connectionName.clear();
    }
}

// The same few statements run on every keystroke, and preparing them again each time would cost
// more than running them: each is kept for the life of the connection.
Result<QSqlQuery *> Backend::bound(const QString &sql, const QVariantList &values,
                                   const QString &context)
{
    // A failed ready() is reported with the caller's context in front, like the other errors of
    // this method.
    if (Status s = ready(); !s.ok()) {
        Error error = s.error();
        error.message.prepend(context);
        return error;
    }
    // The cache is keyed by the exact SQL text, so two spellings of one statement are prepared
    // separately. The returned pointer lives in m_prepared and stays valid only until disconnect()
    // clears it.
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            return translate(query.lastError(), context);
        it = m_prepared.emplace(sql, std::move(query)).first;
    }
    // Values are bound in order, one per placeholder.
    for (const QVariant &value : values)
        it->second.addBindValue(value);
    return &it->second;
}

QString Backend::bankNamesSql() const
{
    return QStringLiteral("SELECT DISTINCT 所属题库 FROM 题 ORDER BY 所属题库");
}

QString Backend::bankNumbersSql(const QString &bank, Scope scope) const
{
    const bool marked = scope == Scope::Marked;
    // A missing count is NULL, and NULL <> '0' is not true: such rows stay out of the marked scope.
    return QStringLiteral("SELECT 编号 FROM 题 WHERE ") + bankCondition(bank)
        + (marked ? QStringLiteral(" AND 标记次数 <> '0'") : QString())
        + QStringLiteral(" ORDER BY 编号");
}

Status Backend::listAllRows(const QString &sql, const QString &context, QList<QuestionRow> &rows)
{
    return read(sql, {}, context, [&](const QSqlQuery &q) { rows.append(rowOf(q)); });
}

Result<QList<qint64>> Backend::listQuestionNumbers(const QString &bank, Scope scope)
{
    // bankNumbersSql holds one placeholder, from bankCondition; the bank's name fills it.
    QList<qint64> numbers;
    const Status status
        = read(bankNumbersSql(bank, scope), { textValue(bank) }, numbersContext(bank),
               [&](const QSqlQuery &q) { numbers.append(q.value(0).toLongLong()); });
    if (!status.ok())
        return status.error();
    return numbers;
}

Status Backend::readRows(const QString &sql, const std::optional<QString> &text,
                         const QString &context, QList<QuestionRow> &rows)
{
    // With a text, the SQL must hold exactly one placeholder; without one, none.
    return read(sql, text ? QVariantList { textValue(*text) } : QVariantList {}, context,
                [&](const QSqlQuery &q) { rows.append(rowOf(q)); });
}

// Qt SQL hands every value over as a QVariant holding a QString; the bytes are made from it.
Status Backend::readAllRows(const QString &sql, const QString &context,
                            const std::function<bool(const RowBytes &)> &row)
{
    if (Status s = ready(); !s.ok())
        return s;
    // Unlike bound(), this query is neither prepared nor cached, since it runs once per call.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return translate(query.lastError(), context);
    while (query.next()) {
        // The byte arrays live only for one turn of the loop: the views in `bytes` are valid only
        // while the callback runs, and a callback that keeps them must copy them.
        QByteArray texts[kTextColumnCount];
        RowBytes bytes;
        bytes.number = query.value(0).toLongLong();
        int c = 0;
        for (const TextColumn &column : textColumns()) {
            const QVariant value = query.value(c + 1);
            if (!value.isNull()) {
                texts[c] = value.toString().toUtf8();
                bytes.*column.bytes = QByteArrayView(texts[c]);
            }
            ++c;
        }
        // A callback returning false stops the read; the error check below still runs.
        if (!row(bytes))
            break;
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return Status();
}

Result<qint64> Backend::writeAll(const QString &sql, const QVariantList &values,
                                 const QString &context)
{
    // Inside a transaction the file check is left to inTransaction, which makes it before BEGIN
    // and before COMMIT.
    if (m_transactionDepth == 0) {
        if (Status s = stillInPlace(context); !s.ok())
            return s.error();
    }
    auto statement = bound(sql, values, context);
    if (!statement.ok())
        return statement.error();
    QSqlQuery *query = statement.value();
    if (!query->exec()) {
        const Error error = translate(query->lastError(), context);
        query->finish();
        return error;
    }
    // Zero changed rows is not an error here, and committed() is signalled only when something
    // changed.
    const qint64 changed = query->numRowsAffected();
    query->finish();
    if (changed > 0)
        committed();
    return changed;
}

Status Backend::writeOne(const QString &sql, const QVariantList &values, const QString &context)
{
    auto changed = writeAll(sql, values, context);
    if (!changed.ok())
        return changed.error();
    // Anything but exactly one row, such as 0 after another program deleted it, is reported as
    // NotFound.
    if (changed.value() != 1)
        return rowGone(context);
    return Status();
}

Status Backend::execute(const QStringList &statements, const QString &context)
{
    QSqlQuery query(m_db);
    // The statements run in order, and the first failure stops the rest; those that ran before it
    // are not undone here.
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
    // The depth lets writeAll, run by the body, skip its own file check.
    ++m_transactionDepth;
    Status status = body();
    --m_transactionDepth;
    if (status.ok())
        status = moveIdentity(unfinished);
    // This runs whether or not the body succeeded, before the commit or the rollback.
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
    // The rollback's own outcome is ignored: the status returned is the first failure met.
    rollback.exec(QStringLiteral("ROLLBACK"));
    return status;
}

} // namespace store::detail
