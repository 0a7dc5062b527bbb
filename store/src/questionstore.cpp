// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/questionstore.h"

#include "store/showntext.h"

#include "autobackup.h"
#include "backend.h"
#include "duplicateset.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace store {

using detail::Statement;

namespace {

// Shared by DeleteRow() and the merge of renameBank(), as one prepared statement.
QString deleteRowSql()
{
    return QStringLiteral("DELETE FROM 题 WHERE 编号 = ?");
}

bool blank(const Text &text)
{
    return !text || text->isEmpty();
}

// A learner's note on either of two merged rows is kept: one that says something else goes on a
// line of its own.
Text mergedNote(const Text &kept, const Text &merged)
{
    if (blank(merged) || kept == merged)
        return kept;
    if (blank(kept))
        return merged;
    return *kept + QLatin1Char('\n') + *merged;
}

// Whether a count puts its row in the marked scope, exactly as the scope's statements decide
// (标记次数 <> '0'): a count that is there and is not "0", whatever else it says.
bool marked(const Text &count)
{
    return count && *count != QLatin1String("0");
}

// Counts compare as numbers ("10" is more than "9"). A count that is no number is the learner's
// own text and stays, unless there is none to keep. Either way a question marked on either side
// stays marked: a count the comparison would drop ("x", "99999999999999999999", "-1" beside "0")
// still says the learner got it wrong.
Text mergedCount(const Text &kept, const Text &merged)
{
    bool keptIsNumber = false;
    bool mergedIsNumber = false;
    const qint64 keptValue = kept ? kept->toLongLong(&keptIsNumber) : 0;
    const qint64 mergedValue = merged ? merged->toLongLong(&mergedIsNumber) : 0;
    Text count;
    if (keptIsNumber && mergedIsNumber)
        count = mergedValue > keptValue ? merged : kept;
    else
        count = blank(kept) && !blank(merged) ? merged : kept;
    if (!marked(count))
        return marked(kept) ? kept : marked(merged) ? merged : count;
    return count;
}

// What makes two rows of one bank the same question: their question and answer, as for import's
// duplicates. A missing text equals only a missing one, never an empty one, as SQL's IS has it.
struct Twin
{
    Text question;
    Text answer;
    friend bool operator==(const Twin &, const Twin &) = default;
    friend size_t qHash(const Twin &twin, size_t seed = 0)
    {
        return qHashMulti(seed, twin.question.has_value(), orEmpty(twin.question),
                          twin.answer.has_value(), orEmpty(twin.answer));
    }
};

// Runs the body of a bank operation in one transaction. The errors of the transaction's own
// steps (its begin and commit) name only the step: they get the operation's context in front.
Status inBankTransaction(detail::Backend &backend, const QString &context,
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

// The rows of a bank, read inside a bank operation's transaction, which keeps other writers out
// of them until the commit.
Status rowsOfBank(detail::Backend &backend, const QString &bank, const QString &context,
                  QList<QuestionRow> &rows)
{
    return backend.read(
        bank.isEmpty() ? Statement::ListRowsOfEmptyBank : Statement::ListRowsOfBank,
        QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 WHERE ")
            + detail::bankCondition(bank) + QStringLiteral(" ORDER BY 编号")
            + backend.lockForUpdate(),
        { detail::textValue(bank) }, context,
        [&rows](const QSqlQuery &q) { rows.append(detail::rowOf(q)); });
}

// One row at a time, each one insert; the transaction holds SQLite's write lock, so no other
// program can add a row between the check and the writes.
class InsertingImport final : public RowImport
{
public:
    InsertingImport(detail::Backend &backend, bool keepNumbers, ImportCounts &counts)
        : m_backend(backend)
        , m_keepNumbers(keepNumbers)
        , m_counts(counts)
    {
    }

    detail::DuplicateSet existed;

    bool keepsNumbers() const override { return m_keepNumbers; }

    Status add(const QuestionRow &row) override
    {
        // Into an empty database nothing can be there already: not even a hash to take.
        if (!existed.isEmpty() && existed.contains(row)) {
            ++m_counts.skipped;
            return Status();
        }
        auto number = m_backend.insertRow(row, m_keepNumbers && row.number > 0);
        if (!number.ok())
            return number.status();
        ++m_counts.imported;
        return Status();
    }

private:
    detail::Backend &m_backend;
    bool m_keepNumbers;
    ImportCounts &m_counts;
};

} // namespace

RowImport::~RowImport() = default;

QuestionStore::QuestionStore(std::unique_ptr<detail::Backend> backend)
    : m_backend(std::move(backend))
{
}

QuestionStore::~QuestionStore() = default;

void QuestionStore::beforeWrite(bool bankOperation)
{
    if (m_backups)
        m_backups->beforeWrite(bankOperation);
}

void QuestionStore::keepBackups(const BackupSettings &settings,
                                std::function<void(const QString &)> notice)
{
    m_backups.reset();
    const ConnectionSettings &database = m_backend->settings();
    if (!settings.automatic || database.backend != ConnectionSettings::Backend::Sqlite
        || m_backend->isReadOnly())
        return;
    m_backups = std::make_unique<detail::AutoBackup>(database, settings, std::move(notice));
}

void QuestionStore::waitForBackup()
{
    if (m_backups)
        m_backups->wait();
}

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

Result<LearnerRoleSetUp> QuestionStore::setUpLearnerRole(const ConnectionSettings &settings,
                                                         const QString &role)
{
    return detail::Backend::make(settings)->setUpLearnerRole(role);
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
    const Status status
        = m_backend->read(Statement::ListBanks, m_backend->bankNamesSql(), {},
                          QStringLiteral("无法读取题库列表："), [&](const QSqlQuery &query) {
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
    const detail::Query query = m_backend->bankNumbersQuery(bank, scope);
    QList<qint64> numbers;
    const Status status = m_backend->readNumbers(
        query.id, query.sql, bank, QStringLiteral("无法读取题库“%1”的题目：").arg(bank), numbers);
    if (!status.ok())
        return status.error();
    return numbers;
}

Result<std::optional<QuestionRow>> QuestionStore::FetchQuestion(qint64 number)
{
    std::optional<QuestionRow> row;
    const Status status = m_backend->read(
        Statement::Fetch,
        QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM %1 "
                       "WHERE 编号 = ?")
            .arg(m_backend->questionsAsRead()),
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
        status
            = m_backend->read(Statement::CountBanks,
                              QStringLiteral("SELECT 所属题库, count(*) FROM 题 GROUP BY 所属题库"),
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
            bank->isEmpty() ? Statement::CountOfEmptyBank : Statement::CountOfBank,
            QStringLiteral("SELECT count(*) FROM 题 WHERE ") + detail::bankCondition(*bank),
            { detail::textValue(*bank) }, QStringLiteral("无法统计题库“%1”的题数：").arg(*bank),
            [&](const QSqlQuery &q) {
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
    QString sql = QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM %1 "
                                 "WHERE 标记次数 <> '0'")
                      .arg(m_backend->questionsAsRead());
    Statement id = Statement::ListMarked;
    if (bank) {
        sql += QStringLiteral(" AND ") + detail::bankCondition(*bank);
        id = bank->isEmpty() ? Statement::ListMarkedRowsOfEmptyBank
                             : Statement::ListMarkedRowsOfBank;
    }
    QList<QuestionRow> rows;
    const Status status = m_backend->readRows(id, sql + QStringLiteral(" ORDER BY 编号"), bank,
                                              QStringLiteral("无法读取错题："), rows);
    if (!status.ok())
        return status.error();
    return rows;
}

Status QuestionStore::WriteNote(qint64 number, const QString &text)
{
    beforeWrite();
    if (auto own = m_backend->writeOwnNote(number, text, QStringLiteral("备注没有保存：")))
        return *own;
    return m_backend->writeOne(
        Statement::UpdateNote, QStringLiteral("UPDATE 题 SET 自我备注 = ? WHERE 编号 = ?"),
        { detail::textValue(text), number }, QStringLiteral("备注没有保存："));
}

Status QuestionStore::WriteCount(qint64 number, const QString &text)
{
    beforeWrite();
    if (auto own = m_backend->writeOwnCount(number, text, QStringLiteral("错题标注没有保存：")))
        return *own;
    return m_backend->writeOne(
        Statement::UpdateCount, QStringLiteral("UPDATE 题 SET 标记次数 = ? WHERE 编号 = ?"),
        { detail::textValue(text), number }, QStringLiteral("错题标注没有保存："));
}

Result<bool> QuestionStore::restoreCount(qint64 number, const QString &expected,
                                         const Text &previous)
{
    const QString context = QStringLiteral("错题标注没有撤销：");
    beforeWrite();
    auto own = m_backend->restoreOwnCount(number, expected, previous, context);
    auto changed = own
        ? *own
        : m_backend->writeAll(
            Statement::RestoreCount,
            QStringLiteral("UPDATE 题 SET 标记次数 = ? WHERE 编号 = ? AND 标记次数 = ?"),
            { detail::nullableText(previous), number, detail::textValue(expected) }, context);
    if (!changed.ok())
        return changed.error();
    if (changed.value() == 1)
        return true;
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
    const QString order = untrusted ? QString() : QStringLiteral(" ORDER BY 编号");
    const Status status = m_backend->listAllRows(
        QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM %1")
                .arg(m_backend->questionsAsRead())
            + order,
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
    return m_backend->readAllRows(
        QStringLiteral(
            "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM %1 ORDER BY 编号")
            .arg(m_backend->questionsAsRead()),
        QStringLiteral("无法读取题目："), row);
}

Result<qint64> QuestionStore::AddRow(const QString &bank, const QString &question,
                                     const QString &answer)
{
    beforeWrite();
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
    beforeWrite();
    return m_backend->writeOne(
        Statement::Update,
        QStringLiteral("UPDATE 题 SET 所属题库 = ?, 题目 = ?, 答案 = ? WHERE 编号 = ?"),
        { detail::textValue(bank), detail::textValue(question), detail::textValue(answer), number },
        QStringLiteral("修改没有保存："));
}

Status QuestionStore::DeleteRow(qint64 number)
{
    beforeWrite();
    return m_backend->writeOne(Statement::Delete, deleteRowSql(), { number },
                               QStringLiteral("题目没有删除："));
}

Result<BankRename> QuestionStore::renameBank(const QString &from, const QString &to)
{
    beforeWrite(true);
    const QString context = QStringLiteral("题库%1没有改名：").arg(quotedBank(from));
    // QString::trimmed() takes the ideographic space (U+3000) too, which a Chinese input method
    // types for a blank.
    if (to.trimmed().isEmpty())
        return Error::failed(context + QStringLiteral("新的题库名称不能为空。"));
    if (from == to)
        return Error::failed(context + QStringLiteral("新名称与原名称相同，没有要改的。"));

    BankRename done;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        const auto rowsOf = [&](const QString &bank, QList<QuestionRow> &rows) {
            return rowsOfBank(*m_backend, bank, context, rows);
        };
        QList<QuestionRow> source;
        QList<QuestionRow> target;
        if (Status s = rowsOf(from, source); !s.ok())
            return s;
        if (source.isEmpty())
            return Error::notFound(
                QStringLiteral("题库%1中没有题目，没有改名。").arg(quotedBank(from)));
        if (Status s = rowsOf(to, target); !s.ok())
            return s;

        // Rows come in number order: the first of identical rows of `to` takes the merge.
        QHash<Twin, qsizetype> twinOf;
        for (qsizetype i = 0; i < target.size(); ++i) {
            Twin twin { target[i].question, target[i].answer };
            if (!twinOf.contains(twin))
                twinOf.insert(std::move(twin), i);
        }
        QList<QuestionRow> merged = target;
        for (const QuestionRow &row : std::as_const(source)) {
            const auto twin = twinOf.constFind(Twin { row.question, row.answer });
            if (twin == twinOf.cend())
                continue;
            QuestionRow &into = merged[*twin];
            into.note = mergedNote(into.note, row.note);
            into.count = mergedCount(into.count, row.count);
            done.removed.append(row.number);
        }
        for (qsizetype i = 0; i < merged.size(); ++i) {
            if (merged[i] == target[i])
                continue;
            if (Status s = m_backend->writeOne(
                    Statement::UpdateNoteAndCount,
                    QStringLiteral("UPDATE 题 SET 自我备注 = ?, 标记次数 = ? WHERE 编号 = ?"),
                    { detail::nullableText(merged[i].note), detail::nullableText(merged[i].count),
                      merged[i].number },
                    context);
                !s.ok())
                return s;
            done.changed.append(merged[i].number);
            done.rows.append({ merged[i].number, target[i], merged[i] });
        }
        const QSet<qint64> gone(done.removed.cbegin(), done.removed.cend());
        for (const QuestionRow &row : std::as_const(source)) {
            std::optional<QuestionRow> after;
            if (!gone.contains(row.number)) {
                after = row;
                after->bank = to;
            }
            done.rows.append({ row.number, row, after });
        }
        for (const qint64 number : std::as_const(done.removed)) {
            if (Status s
                = m_backend->writeOne(Statement::Delete, deleteRowSql(), { number }, context);
                !s.ok())
                return s;
        }
        auto moved = m_backend->writeAll(
            from.isEmpty() ? Statement::MoveEmptyBank : Statement::MoveBank,
            QStringLiteral("UPDATE 题 SET 所属题库 = ? WHERE ") + detail::bankCondition(from),
            { detail::textValue(to), detail::textValue(from) }, context);
        if (!moved.ok())
            return moved.status();
        done.moved = moved.value();
        return Status();
    });
    if (!status.ok())
        return status.error();
    return done;
}

Result<qint64> QuestionStore::deleteBank(const QString &name, QList<QuestionRow> *removedRows)
{
    beforeWrite(true);
    const QString context = QStringLiteral("题库%1没有删除：").arg(quotedBank(name));
    qint64 deleted = 0;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        if (removedRows) {
            removedRows->clear();
            if (Status s = rowsOfBank(*m_backend, name, context, *removedRows); !s.ok())
                return s;
        }
        auto removed = m_backend->writeAll(
            name.isEmpty() ? Statement::DeleteEmptyBank : Statement::DeleteBank,
            QStringLiteral("DELETE FROM 题 WHERE ") + detail::bankCondition(name),
            { detail::textValue(name) }, context);
        if (!removed.ok())
            return removed.status();
        if (removed.value() == 0)
            return Error::notFound(
                QStringLiteral("题库%1中没有题目，没有删除。").arg(quotedBank(name)));
        deleted = removed.value();
        return Status();
    });
    if (!status.ok())
        return status.error();
    return deleted;
}

Result<bool> QuestionStore::restoreRows(const QList<RowChange> &changes, Direction direction)
{
    const QString context = direction == Direction::Back ? QStringLiteral("没有撤销：")
                                                         : QStringLiteral("没有重做：");
    beforeWrite();
    // The condition that a row still holds what this program left in it; a missing value
    // equals only a missing one.
    const QString same = QStringLiteral(
        " WHERE 编号 = ? AND 所属题库 IS NOT DISTINCT FROM ? AND 题目 IS NOT DISTINCT FROM ?"
        " AND 答案 IS NOT DISTINCT FROM ? AND 自我备注 IS NOT DISTINCT FROM ?"
        " AND 标记次数 IS NOT DISTINCT FROM ?");
    const auto columns = [](const QuestionRow &row) {
        return QVariantList { detail::nullableText(row.bank), detail::nullableText(row.question),
                              detail::nullableText(row.answer), detail::nullableText(row.note),
                              detail::nullableText(row.count) };
    };
    bool changedMeanwhile = false;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        if (auto atOnce = m_backend->restoreRows(changes, direction == Direction::Back, context)) {
            if (!atOnce->ok())
                return atOnce->error();
            if (atOnce->value())
                return Status();
            changedMeanwhile = true;
            return Error::failed(context);
        }
        for (const RowChange &change : changes) {
            const std::optional<QuestionRow> &from
                = direction == Direction::Back ? change.after : change.before;
            const std::optional<QuestionRow> &to
                = direction == Direction::Back ? change.before : change.after;
            Result<qint64> written = qint64(1);
            if (from && to) {
                written = m_backend->writeAll(
                    Statement::RestoreRow,
                    QStringLiteral("UPDATE 题 SET 所属题库 = ?, 题目 = ?, 答案 = ?, 自我备注 = ?, "
                                   "标记次数 = ?")
                        + same,
                    columns(*to) + QVariantList { change.number } + columns(*from), context);
            } else if (from) {
                written = m_backend->writeAll(
                    Statement::RestoreDelete, QStringLiteral("DELETE FROM 题") + same,
                    QVariantList { change.number } + columns(*from), context);
            } else if (to) {
                auto there = FetchQuestion(change.number);
                if (!there.ok())
                    return there.error();
                if (there.value()) {
                    written = qint64(0);
                } else {
                    QuestionRow row = *to;
                    row.number = change.number;
                    auto inserted = m_backend->insertRow(row, true);
                    if (!inserted.ok())
                        return inserted.error();
                }
            }
            if (!written.ok())
                return written.error();
            if (written.value() != 1) {
                // Nothing of this change is kept: the transaction is taken back.
                changedMeanwhile = true;
                return Error::failed(context);
            }
        }
        return Status();
    });
    if (changedMeanwhile)
        return false;
    if (!status.ok())
        return status.error();
    return true;
}

Result<ImportCounts> QuestionStore::importRows(bool renumber,
                                               const std::function<Status(RowImport &)> &rows)
{
    beforeWrite(true);
    if (auto bulk = m_backend->importRows(renumber, rows))
        return std::move(*bulk);
    ImportCounts counts;
    const Status status = m_backend->inTransaction([&]() -> Status {
        // Only what was there before: the same question twice within one import may be meant
        // (the editor allows it), and an export read back must come out as it went in.
        auto existing = ListAllRows();
        if (!existing.ok())
            return existing.status();
        counts.keptNumbers = existing.value().isEmpty() && !renumber;
        InsertingImport import(*m_backend, counts.keptNumbers, counts);
        import.existed.reserve(existing.value().size());
        for (const QuestionRow &row : existing.value())
            import.existed.insert(row);
        existing = QList<QuestionRow>();
        return rows(import);
    });
    if (!status.ok())
        return status.error();
    return counts;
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

Result<qint64> QuestionStore::replaceAllRows(QuestionStore &source)
{
    const QString context = QStringLiteral("题库“%1”没有恢复：").arg(location());
    const auto text = [](const std::optional<QByteArrayView> &bytes) -> Text {
        if (!bytes)
            return std::nullopt;
        return QString::fromUtf8(*bytes);
    };
    qint64 copied = 0;
    const Status status = inBankTransaction(*m_backend, context, [&]() -> Status {
        auto removed = m_backend->writeAll(Statement::DeleteAll, QStringLiteral("DELETE FROM 题"),
                                           {}, context);
        if (!removed.ok())
            return removed.status();
        Status written;
        const Status read = source.readAllRows([&](const RowBytes &bytes) {
            // The numbers an import keeps, and no others: above the bound the store would have
            // nothing left to number later questions with, and every later add would fail; below
            // 1 is no question's number (a missing or textual 编号 of a file made elsewhere reads
            // as 0), which an import would replace, and a restore keeps numbers or refuses.
            if (bytes.number > kLargestNumber) {
                written = Error::failed(
                    context
                    + QStringLiteral("备份中有一道题的编号 %1 太大，题号最大为 %2。")
                          .arg(bytes.number)
                          .arg(kLargestNumber));
                return false;
            }
            if (bytes.number < 1) {
                written = Error::failed(
                    context
                    + QStringLiteral("备份中有一道题的编号 %1 无效，题号应为 1 到 %2 的整数。")
                          .arg(bytes.number)
                          .arg(kLargestNumber));
                return false;
            }
            const QuestionRow row { bytes.number,       text(bytes.bank), text(bytes.question),
                                    text(bytes.answer), text(bytes.note), text(bytes.count) };
            auto inserted = m_backend->insertRow(row, true);
            if (!inserted.ok()) {
                written = inserted.status();
                return false;
            }
            ++copied;
            return true;
        });
        if (!read.ok())
            return read;
        if (!written.ok())
            return written;
        return copyRecordsFrom(source);
    });
    if (!status.ok())
        return status.error();
    return copied;
}

} // namespace store
