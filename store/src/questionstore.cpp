// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/questionstore.h"

#include "backend.h"

#include <algorithm>

namespace store {

using detail::Statement;

QuestionStore::QuestionStore(std::unique_ptr<detail::Backend> backend)
    : m_backend(std::move(backend))
{
}

QuestionStore::~QuestionStore() = default;

Result<std::unique_ptr<QuestionStore>> QuestionStore::open(const ConnectionSettings &settings,
                                                           OpenMode mode)
{
    auto backend = detail::Backend::make(settings);
    if (Status s = backend->open(mode); !s.ok())
        return s.error();
    return std::unique_ptr<QuestionStore>(new QuestionStore(std::move(backend)));
}

Status QuestionStore::create(const ConnectionSettings &settings)
{
    return detail::Backend::make(settings)->create();
}

Status QuestionStore::destroy(const ConnectionSettings &settings)
{
    return detail::Backend::make(settings)->destroy();
}

QStringList QuestionStore::filesOf(const ConnectionSettings &settings)
{
    if (settings.backend != ConnectionSettings::Backend::Sqlite)
        return {};
    QStringList names { settings.fileName };
    for (const char *suffix : { "-wal", "-shm", "-journal" })
        names.append(settings.fileName + QLatin1String(suffix));
    return names;
}

Result<QStringList> QuestionStore::ListBankNames()
{
    QStringList names;
    bool seenEmpty = false;
    const Status status = m_backend->read(
        Statement::ListBanks, QStringLiteral("SELECT DISTINCT 所属题库 FROM 题 ORDER BY 所属题库"),
        {}, QStringLiteral("无法读取题库列表："), [&](const QSqlQuery &query) {
            const QString name = query.value(0).toString();
            // A missing name and an empty one both read as the empty bank.
            if (name.isEmpty()) {
                if (seenEmpty)
                    return;
                seenEmpty = true;
            }
            names.append(name);
        });
    if (!status.ok())
        return status.error();
    return names;
}

Result<QList<qint64>> QuestionStore::ListQuestionNumbers(const QString &bank, Scope scope)
{
    // An empty name also selects rows whose bank is missing, as both read as the empty bank.
    const bool empty = bank.isEmpty();
    const bool marked = scope == Scope::Marked;
    const QString where = empty ? QStringLiteral("(所属题库 = ? OR 所属题库 IS NULL)")
                                : QStringLiteral("所属题库 = ?");
    // A missing count is NULL, and NULL <> '0' is not true: such rows stay out of the marked scope.
    const QString sql = QStringLiteral("SELECT 编号 FROM 题 WHERE ") + where
        + (marked ? QStringLiteral(" AND 标记次数 <> '0'") : QString())
        + QStringLiteral(" ORDER BY 编号");
    const Statement id = marked
        ? (empty ? Statement::ListMarkedOfEmptyBank : Statement::ListMarkedOfBank)
        : (empty ? Statement::ListAllOfEmptyBank : Statement::ListAllOfBank);
    QList<qint64> numbers;
    const Status status = m_backend->readNumbers(
        id, sql, bank, QStringLiteral("无法读取题库“%1”的题目：").arg(bank), numbers);
    if (!status.ok())
        return status.error();
    return numbers;
}

Result<std::optional<QuestionRow>> QuestionStore::FetchQuestion(qint64 number)
{
    std::optional<QuestionRow> row;
    const Status status = m_backend->read(
        Statement::Fetch,
        QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 "
                       "WHERE 编号 = ?"),
        { number }, QStringLiteral("无法读取题目："),
        [&](const QSqlQuery &q) { row = detail::rowOf(q); });
    if (!status.ok())
        return status.error();
    return row;
}

Status QuestionStore::WriteNote(qint64 number, const QString &text)
{
    return m_backend->writeOne(
        Statement::UpdateNote, QStringLiteral("UPDATE 题 SET 自我备注 = ? WHERE 编号 = ?"),
        { detail::textValue(text), number }, QStringLiteral("备注没有保存："));
}

Status QuestionStore::WriteCount(qint64 number, const QString &text)
{
    return m_backend->writeOne(
        Statement::UpdateCount, QStringLiteral("UPDATE 题 SET 标记次数 = ? WHERE 编号 = ?"),
        { detail::textValue(text), number }, QStringLiteral("错题标注没有保存："));
}

Result<QList<QuestionRow>> QuestionStore::ListAllRows()
{
    QList<QuestionRow> rows;
    // A file of unknown origin is read in one pass over the table: its 编号 need not be the
    // table's key, and sorting by it could then take a temporary sort as large as the file.
    const bool untrusted = m_backend->untrusted();
    const QString order = untrusted ? QString() : QStringLiteral(" ORDER BY 编号");
    const Status status = m_backend->read(
        Statement::SelectAll,
        QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题") + order, {},
        QStringLiteral("无法读取题目："),
        [&](const QSqlQuery &q) { rows.append(detail::rowOf(q)); });
    if (!status.ok())
        return status.error();
    if (untrusted)
        std::stable_sort(rows.begin(), rows.end(), [](const QuestionRow &a, const QuestionRow &b) {
            return a.number < b.number;
        });
    return rows;
}

Status QuestionStore::readAllRows(const std::function<bool(const RowBytes &)> &row)
{
    return m_backend->readAllRows(
        QStringLiteral(
            "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 ORDER BY 编号"),
        QStringLiteral("无法读取题目："), row);
}

Result<qint64> QuestionStore::AddRow(const QString &bank, const QString &question,
                                     const QString &answer)
{
    const QString context = QStringLiteral("题目没有添加：");
    if (Status moved = m_backend->moveIdentity(context); !moved.ok())
        return moved.error();
    return m_backend->insert(
        Statement::Insert,
        QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
                       "VALUES (?, ?, ?, '0')"),
        { detail::textValue(bank), detail::textValue(question), detail::textValue(answer) },
        context);
}

Result<qint64> QuestionStore::insertRow(const QuestionRow &row, bool keepNumber)
{
    return m_backend->insertRow(row, keepNumber);
}

Status QuestionStore::ModifyRow(qint64 number, const QString &bank, const QString &question,
                                const QString &answer)
{
    return m_backend->writeOne(
        Statement::Update,
        QStringLiteral("UPDATE 题 SET 所属题库 = ?, 题目 = ?, 答案 = ? WHERE 编号 = ?"),
        { detail::textValue(bank), detail::textValue(question), detail::textValue(answer), number },
        QStringLiteral("修改没有保存："));
}

Status QuestionStore::DeleteRow(qint64 number)
{
    return m_backend->writeOne(Statement::Delete, QStringLiteral("DELETE FROM 题 WHERE 编号 = ?"),
                               { number }, QStringLiteral("题目没有删除："));
}

Status QuestionStore::checkIntegrity()
{
    return m_backend->checkIntegrity(
        QStringLiteral("题库“%1”检查失败：").arg(m_backend->settings().describe()));
}

QString QuestionStore::location() const
{
    return m_backend->settings().describe();
}

bool QuestionStore::isReadOnly() const
{
    return m_backend->isReadOnly();
}

Status QuestionStore::inTransaction(const std::function<Status()> &body)
{
    return m_backend->inTransaction(body);
}

} // namespace store
