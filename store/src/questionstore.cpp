// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/questionstore.h"

#include "store/showntext.h"

#include "autobackup.h"
#include "backend.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace store {

RowImport::~RowImport() = default;

// The store holds the backend it is given and passes every read and write on to it; open() builds
// one only after that backend has opened.
QuestionStore::QuestionStore(std::unique_ptr<detail::Backend> backend)
    : m_backend(std::move(backend))
{
}

QuestionStore::~QuestionStore() = default;

// Each write below calls this before it reaches the backend, so the automatic backup sees the data
// as it was before the change. Without backups from keepBackups(), nothing happens. bankOperation
// is passed on as given.
void QuestionStore::beforeWrite(bool bankOperation)
{
    if (m_backups)
        m_backups->beforeWrite(bankOperation);
}

void QuestionStore::keepBackups(const BackupSettings &settings,
                                std::function<void(const QString &)> notice)
{
    // The old backups go first, so a call that returns early leaves none running: keepBackups()
    // with automatic off turns them off.
    m_backups.reset();
    const ConnectionSettings &database = m_backend->settings();
    // Only a writable SQLite file gets automatic backups. A PostgreSQL server or a store opened
    // read-only keeps none, and notice is then dropped unused.
    if (!settings.automatic || database.backend != ConnectionSettings::Backend::Sqlite
        || m_backend->isReadOnly())
        return;
    m_backups = std::make_unique<detail::AutoBackup>(database, settings, std::move(notice));
}

void QuestionStore::waitForBackup()
{
    // Without backups there is nothing to wait for, and this returns at once.
    if (m_backups)
        m_backups->wait();
}

Result<std::unique_ptr<QuestionStore>> QuestionStore::open(const ConnectionSettings &settings,
                                                           OpenMode mode)
{
    // The backend is made from the settings and opened in the given mode. If that fails, its error
    // is returned and no store exists.
    auto backend = detail::Backend::make(settings);
    if (Status s = backend->open(mode); !s.ok())
        return s.error();
    return std::unique_ptr<QuestionStore>(new QuestionStore(std::move(backend)));
}

Status QuestionStore::create(const ConnectionSettings &settings)
{
    // create(), destroy() and setUpLearnerRole() work on a backend made for the one call, without
    // opening a store on it.
    return detail::Backend::make(settings)->create();
}

Status QuestionStore::destroy(const ConnectionSettings &settings)
{
    return detail::Backend::make(settings)->destroy();
}

Result<LearnerRoleSetUp> QuestionStore::setUpLearnerRole(const ConnectionSettings &settings,
                                                         const QString &role)
{
    return detail::Backend::make(settings)->setUpLearnerRole(role);
}

QStringList QuestionStore::filesOf(const ConnectionSettings &settings)
{
    // Only a SQLite database lives in files. For any other backend the list is empty.
    if (settings.backend != ConnectionSettings::Backend::Sqlite)
        return {};
    QStringList names { settings.fileName };
    // The database file comes first, then the write-ahead log, shared-memory and rollback-journal
    // files that SQLite may keep beside it. For "q.db" that gives q.db, q.db-wal, q.db-shm and
    // q.db-journal.
    for (const char *suffix : { "-wal", "-shm", "-journal" })
        names.append(settings.fileName + QLatin1String(suffix));
    return names;
}

Result<QStringList> QuestionStore::ListBankNames()
{
    QStringList names;
    // NULL and '' are different values to SQL, so the query can return both. toString() turns each
    // into an empty QString, and only the first is kept. Rows NULL, '', "A" give the list "", "A".
    bool seenEmpty = false;
    const Status status
        = m_backend->read(m_backend->bankNamesSql(), {}, QStringLiteral("无法读取题库列表："),
                          [&](const QSqlQuery &query) {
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
    return m_backend->listQuestionNumbers(bank, scope);
}

Result<std::optional<QuestionRow>> QuestionStore::FetchQuestion(qint64 number)
{
    // A number that matches no row leaves row empty. That is success with no row, not an error.
    std::optional<QuestionRow> row;
    const Status status = m_backend->read(
        detail::selectRows(QStringLiteral(" WHERE 编号 = ?"), m_backend->questionsAsRead()),
        { number }, QStringLiteral("无法读取题目："),
        [&](const QSqlQuery &q) { row = detail::rowOf(q); });
    if (!status.ok())
        return status.error();
    return row;
}

Result<QList<BankCount>> QuestionStore::countQuestions(const std::optional<QString> &bank)
{
    QList<BankCount> counts;
    Status status;
    if (!bank) {
        // SQL groups NULL and '' apart. Here the second group to arrive is added to the first
        // one's count. NULL with 3 questions and '' with 2 give one bank "" with 5.
        status
            = m_backend->read(QStringLiteral("SELECT 所属题库, count(*) FROM 题 GROUP BY 所属题库"),
                              {}, QStringLiteral("无法统计题库的题数："), [&](const QSqlQuery &q) {
                                  const QString name = q.value(0).toString();
                                  const qint64 questions = q.value(1).toLongLong();
                                  // A missing name and an empty one are one bank.
                                  if (name.isEmpty()) {
                                      for (BankCount &count : counts) {
                                          if (count.bank.isEmpty()) {
                                              count.questions += questions;
                                              return;
                                          }
                                      }
                                  }
                                  counts.append({ name, questions });
                              });
    } else {
        status = m_backend->read(
            QStringLiteral("SELECT count(*) FROM 题 WHERE ") + m_backend->bankConditionSql(*bank),
            { detail::textValue(*bank) }, QStringLiteral("无法统计题库“%1”的题数：").arg(*bank),
            [&](const QSqlQuery &q) {
                // A named bank with no questions gives an empty list rather than an entry of zero.
                if (const qint64 questions = q.value(0).toLongLong(); questions > 0)
                    counts.append({ *bank, questions });
            });
    }
    if (!status.ok())
        return status.error();
    return counts;
}

Result<QList<QuestionRow>> QuestionStore::listMarkedRows(const std::optional<QString> &bank)
{
    // The mark count is text, and only the exact text '0' counts as unmarked. Any other value,
    // even an empty one, is taken as marked.
    QString condition = QStringLiteral(" WHERE 标记次数 <> '0'");
    if (bank)
        condition += QStringLiteral(" AND ") + m_backend->bankConditionSql(*bank);
    QList<QuestionRow> rows;
    const Status status
        = m_backend->readRows(detail::selectRows(condition + QStringLiteral(" ORDER BY 编号"),
                                                 m_backend->questionsAsRead()),
                              bank, QStringLiteral("无法读取错题："), rows);
    if (!status.ok())
        return status.error();
    return rows;
}

Status QuestionStore::WriteNote(qint64 number, const QString &text)
{
    beforeWrite();
    return m_backend->writeNote(number, text, QStringLiteral("备注没有保存："));
}

Status QuestionStore::WriteCount(qint64 number, const QString &text)
{
    beforeWrite();
    return m_backend->writeCount(number, text, QStringLiteral("错题标注没有保存："));
}

Result<bool> QuestionStore::restoreCount(qint64 number, const QString &expected,
                                         const Text &previous)
{
    const QString context = QStringLiteral("错题标注没有撤销：");
    beforeWrite();
    // changed is the number of rows putCountBack() altered. Exactly one means the old mark was put
    // back.
    auto changed = m_backend->putCountBack(number, expected, previous, context);
    if (!changed.ok())
        return changed.error();
    if (changed.value() == 1)
        return true;
    // If nothing changed, the row is read to tell the two cases apart. If the row is gone, that is
    // an error. If the row is still there, the result is false and no error.
    auto row = FetchQuestion(number);
    if (!row.ok())
        return row.error();
    if (!row.value())
        return detail::rowGone(context);
    return false;
}

Result<QList<QuestionRow>> QuestionStore::ListAllRows()
{
    QList<QuestionRow> rows;
    // A file of unknown origin is read in one pass over the table: its 编号 need not be the
    // table's key, and sorting by it could then take a temporary sort as large as the file.
    const bool untrusted = m_backend->untrusted();
    // Without ORDER BY, the rows come in whatever order the database reads them. They are then
    // sorted in memory by number instead.
    const QString order = untrusted ? QString() : QStringLiteral(" ORDER BY 编号");
    const Status status
        = m_backend->listAllRows(detail::selectRows(order, m_backend->questionsAsRead()),
                                 QStringLiteral("无法读取题目："), rows);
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
    // Unlike ListAllRows(), this always asks the database to sort by 编号, whatever the file's
    // origin. Each row goes to the callback instead of being collected.
    return m_backend->readAllRows(
        detail::selectRows(QStringLiteral(" ORDER BY 编号"), m_backend->questionsAsRead()),
        QStringLiteral("无法读取题目："), row);
}

Result<qint64> QuestionStore::AddRow(const QString &bank, const QString &question,
                                     const QString &answer)
{
    beforeWrite();
    const QString context = QStringLiteral("题目没有添加：");
    // If moveIdentity() fails, the insert is not tried, and its error is returned under the same
    // context.
    if (Status moved = m_backend->moveIdentity(context); !moved.ok())
        return moved.error();
    // A new row starts unmarked, with count '0'. The note is not given, so it takes the column's
    // default. The result is the new row's number from insert().
    return m_backend->insert(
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
    beforeWrite();
    // Only the bank, question and answer are rewritten. The note and the mark count stay as they
    // were.
    return m_backend->writeOne(
        QStringLiteral("UPDATE 题 SET 所属题库 = ?, 题目 = ?, 答案 = ? WHERE 编号 = ?"),
        { detail::textValue(bank), detail::textValue(question), detail::textValue(answer), number },
        QStringLiteral("修改没有保存："));
}

Status QuestionStore::DeleteRow(qint64 number)
{
    beforeWrite();
    return m_backend->writeOne(QStringLiteral("DELETE FROM 题 WHERE 编号 = ?"), { number },
                               QStringLiteral("题目没有删除："));
}

Status QuestionStore::checkIntegrity()
{
    // The error context names the database's location, so a failed check says which database it
    // was.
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
    // body runs inside a transaction that the backend manages; its Status is what this returns.
    return m_backend->inTransaction(body);
}

} // namespace store
