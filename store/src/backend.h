// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/learners.h"
#include "store/questionrow.h"
#include "store/questionstore.h"
#include "store/settings.h"
#include "store/status.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace store::detail {

class Backend;

// The six columns of table 题, 编号 first: every read of whole rows selects them in this order,
// and rowOf() and the backends' own readers take them by their place in it.
const QStringList &columnNames();
// The text columns of table 题 in the order of columnNames() after 编号, as members of a row and
// of its bytes.
struct TextColumn
{
    Text QuestionRow::*text;
    std::optional<QByteArrayView> RowBytes::*bytes;
};
constexpr size_t kTextColumnCount = 5;
const std::array<TextColumn, kTextColumnCount> &textColumns();
// "SELECT 编号, 所属题库, … FROM 题" and `rest`: the whole rows, the columns in their order;
// `from` in place of 题 where a learner's own note and count stand in for its (questionsAsRead()).
QString selectRows(const QString &rest = QString(), const QString &from = QStringLiteral("题"));

// Qt binds a null QString as SQL NULL; texts the user typed, even empty ones, are text.
QVariant textValue(const QString &text);
QVariant nullableText(const Text &text);
Text textOf(const QVariant &value);
QuestionRow rowOf(const QSqlQuery &query);
// The row whose texts are `bytes` (UTF-8).
QuestionRow rowOfBytes(const RowBytes &bytes);

// The condition that selects the rows of `bank`, its name bound to the one parameter: an empty
// name also selects rows whose bank is missing, as both read as the empty bank.
QString bankCondition(const QString &bank);

// The insert of a whole row carried over from elsewhere, with or without its number, and the
// values it binds.
QString wholeRowInsert(bool keepNumber);
QVariantList rowValues(const QuestionRow &row, bool keepNumber);

// What a failed ListQuestionNumbers() of `bank` begins with.
QString numbersContext(const QString &bank);

// Not found: the row was deleted, most likely by the other program.
Error rowGone(const QString &context);

// Runs the body of a bank operation in one transaction. The errors of the transaction's own
// steps (its begin and commit) name only the step: they get the operation's context in front.
Status inBankTransaction(Backend &backend, const QString &context,
                         const std::function<Status()> &body);

// One database behind the QuestionStore facade: how to reach it, how its errors read, how it is
// created, checked and removed, and the operations a backend does its own way. Each operation
// that the backends may do differently is a virtual here, with its default for every backend
// (here, or in a file of its own such as backendrows.cpp); a backend overrides what it does
// otherwise, in the file of that concern. The connection, the cache of prepared statements (by
// their text) and their binding are shared, and live here.
class Backend
{
public:
    explicit Backend(const ConnectionSettings &settings);
    virtual ~Backend();
    Backend(const Backend &) = delete;
    Backend &operator=(const Backend &) = delete;

    static std::unique_ptr<Backend> make(const ConnectionSettings &settings);

    const ConnectionSettings &settings() const { return m_settings; }

    // Checks what the settings point at, connects, and checks table 题 (QuestionStore::open()).
    virtual Status open(QuestionStore::OpenMode mode) = 0;
    // Makes a new, empty database (QuestionStore::create()).
    virtual Status create() = 0;
    // Takes away what create() made (QuestionStore::destroy()).
    virtual Status destroy() = 0;
    virtual Status checkIntegrity(const QString &context) = 0;
    // QuestionStore::setUpLearnerRole(); refused where the database has no roles.
    virtual Result<LearnerRoleSetUp> setUpLearnerRole(const QString &role);
    // The learners' accounts (store/learners.h); refused where the database has no roles
    // (learners.cpp). addLearner() without a password only checks.
    virtual Result<QString> addLearner(const QString &name, const std::optional<QString> &password,
                                       const std::optional<QString> &group);
    virtual Result<QList<Learner>> listLearners();
    virtual Result<LearnerRecords> learnerRecords(const QString &name);
    virtual Result<LearnerRecords> removeLearner(const QString &name);
    virtual Status setLearnerPassword(const QString &name, const QString &password);
    virtual bool isReadOnly() const = 0;
    // Whether reads must not trust the file's order or size (an untrusted source).
    virtual bool untrusted() const { return false; }

    // The user-facing error for a driver's error, prefixed by `what`.
    virtual Error translate(const QSqlError &error, const QString &what) = 0;

    // Runs before every operation; makes a lost connection afresh where the backend can.
    virtual Status ready() { return Status(); }
    // Fails when the database the connection writes to has gone from where the settings say.
    virtual Status stillInPlace(const QString &) { return Status(); }
    // After each committed write.
    virtual void committed() { }
    // Moves the numbering past numbers carried over in this connection.
    virtual Status moveIdentity(const QString &) { return Status(); }
    // When inTransaction() ends, committed or not.
    virtual void leftTransaction() { }
    virtual QString beginStatement() const { return QStringLiteral("BEGIN"); }
    // Ends a read of rows that the transaction will change, so that no other connection changes
    // them between the read and the write where the transaction alone does not keep it out.
    virtual QString lockForUpdate() const { return QString(); }

    // The learner's note and count: 题's own columns by default; a server keeps each learner's
    // apart (学员题记录, postgreslearner.cpp). What the reads of the six columns take in place
    // of table 题; QuestionStore::WriteNote() and WriteCount(); and the write of restoreCount(),
    // returning how many counts it changed (none when the count holds something else).
    virtual QString questionsAsRead() const { return QStringLiteral("题"); }
    virtual Status writeNote(qint64 number, const QString &text, const QString &context);
    virtual Status writeCount(qint64 number, const QString &text, const QString &context);
    virtual Result<qint64> putCountBack(qint64 number, const QString &expected,
                                        const Text &previous, const QString &context);
    // QuestionStore::replaceAllRows() empties 题 and fills it again with the numbers kept,
    // inside the caller's transaction: what else the backend keeps of each question (a server's
    // learners' records, which follow a deleted question) is set aside before and put back
    // after, for every question that is there again.
    virtual Status setAsideQuestionRecords(const QString &) { return Status(); }
    virtual Status putBackQuestionRecords(const QString &) { return Status(); }

    // QuestionStore::ListBankNames(): the distinct names, missing ones as NULL, in order.
    virtual QString bankNamesSql() const;
    // The read of QuestionStore::ListQuestionNumbers(): the numbers of `bank` in `scope`,
    // ascending, with the name bound to the one parameter.
    virtual QString bankNumbersSql(const QString &bank, Scope scope) const;
    // The condition that picks the rows of `bank` for the bank operations and the counts, with
    // one placeholder for the name (bankCondition() unless the backend's indexes want more).
    virtual QString bankConditionSql(const QString &bank) const { return bankCondition(bank); }
    // QuestionStore::ListQuestionNumbers().
    virtual Result<QList<qint64>> listQuestionNumbers(const QString &bank, Scope scope);
    // QuestionStore::ListAllRows(): every row of `sql` (the six columns in order).
    virtual Status listAllRows(const QString &sql, const QString &context,
                               QList<QuestionRow> &rows);

    // The rows `sql` selects (the six columns in order), with `text` bound to its one parameter
    // when there is one.
    virtual Status readRows(const QString &sql, const std::optional<QString> &text,
                            const QString &context, QList<QuestionRow> &rows);
    // QuestionStore::readAllRows(): every row of `sql` (the six columns in order), streamed.
    virtual Status readAllRows(const QString &sql, const QString &context,
                               const std::function<bool(const RowBytes &)> &row);
    // Runs one prepared insert and returns the new row's number.
    virtual Result<qint64> insert(const QString &sql, const QVariantList &values,
                                  const QString &context)
        = 0;
    // QuestionStore::insertRow().
    virtual Result<qint64> insertRow(const QuestionRow &row, bool keepNumber) = 0;
    // QuestionStore::importRows(), in a transaction of its own (backendrows.cpp: each row
    // inserted on its own).
    virtual Result<ImportCounts> importRows(bool renumber,
                                            const std::function<Status(RowImport &)> &rows);
    // QuestionStore::restoreRows(), inside the caller's transaction: true when every row held its
    // `from` state and was written, false when one did not (the caller then takes the
    // transaction back). `back` undoes the changes, else they are made again (backendrows.cpp:
    // one statement a row).
    virtual Result<bool> restoreRows(const QList<RowChange> &changes, bool back,
                                     const QString &context);

    // The record of drills (QuestionStore::startRound() and the rest), for a backend that keeps
    // one; the default refuses. `scope` is 范围 as stored. newestRound() gives the logged-in
    // learner's newest round of the bank and scope, with the numbers shown in it (each once).
    struct RoundShown
    {
        qint64 round = 0;
        qint64 showings = 0;
        QList<qint64> numbers;
    };
    virtual Result<qint64> startRound(const QString &bank, const QString &scope,
                                      const QString &context);
    virtual Status recordShowing(const Showing &showing, const QString &context);
    virtual Result<std::optional<RoundShown>> newestRound(const QString &bank, const QString &scope,
                                                          const QString &context);
    virtual Status readShowings(const std::function<bool(const ShowingRecord &)> &showing,
                                const QString &context);
    // Carrying the record over to another database (QuestionStore::copyRecordsFrom()), inside
    // the caller's transaction: whether there is one, its rounds, and the writes that replace it
    // with numbers, learners and times kept.
    struct RoundRecord
    {
        qint64 round = 0;
        QString learner;
        QString bank;
        QString scope;
        QDateTime startedAt;
    };
    virtual Result<bool> keepsRecords(const QString &context);
    virtual Status readRounds(const std::function<bool(const RoundRecord &)> &round,
                              const QString &context);
    virtual Status clearRecords(const QString &context);
    virtual Status insertRound(const RoundRecord &round, const QString &context);
    virtual Status insertShowing(const ShowingRecord &showing, const QString &context);
    // After rounds and showings came in with their numbers: new ones go on after them.
    virtual Status recordsInserted(const QString &) { return Status(); }

    // QuestionStore::learnerFigures() and questionFigures(): one read each.
    virtual Result<QList<LearnerFigures>> learnerFigures(const QDate &since, const QString &context)
        = 0;
    virtual Result<QList<QuestionFigures>> questionFigures(const std::optional<QString> &bank,
                                                           const QString &context)
        = 0;
    // QuestionStore::keepsClassMarks() and countClassMarks(); none by default (classfigures.cpp).
    virtual Result<bool> keepsClassMarks(const QString &context);
    virtual Result<QList<ClassMarks>> countClassMarks(const QString &context);

    // The statement `sql`, prepared once for the connection, with `values` bound; or why there
    // is none.
    Result<QSqlQuery *> bound(const QString &sql, const QVariantList &values,
                              const QString &context);
    // Runs a prepared read and hands each row to `row`.
    template<typename RowFn>
    Status read(const QString &sql, const QVariantList &values, const QString &context, RowFn row);
    // Runs one prepared write and returns how many rows it changed.
    Result<qint64> writeAll(const QString &sql, const QVariantList &values, const QString &context);
    // Runs one prepared write that must change exactly one row.
    Status writeOne(const QString &sql, const QVariantList &values, const QString &context);
    // Runs plain statements one after the other, stopping at the first that fails.
    Status execute(const QStringList &statements, const QString &context);
    // QuestionStore::inTransaction().
    Status inTransaction(const std::function<Status()> &body);

    int transactionDepth() const { return m_transactionDepth; }

protected:
    // Holds a backend's limits on one statement for as long as it lives.
    class ReadBounds
    {
    public:
        explicit ReadBounds(Backend &backend);
        ~ReadBounds();
        ReadBounds(const ReadBounds &) = delete;
        ReadBounds &operator=(const ReadBounds &) = delete;

    private:
        Backend &m_backend;
    };

    virtual void beginBoundedRead() { }
    virtual void endBoundedRead() { }

    // The Qt SQL driver, its package (for the message when it is missing), and what to set on
    // the connection before it opens.
    virtual QString driverName() const = 0;
    virtual QString driverLabel() const = 0;
    virtual QString driverPackage() const = 0;
    virtual void configure(QSqlDatabase &db) = 0;
    // Fails, prefixed by `context`, when what the settings name cannot be used; before each
    // connection is tried.
    virtual Status checkSettings(const QString & /* context */) const { return Status(); }
    // Right after the connection opened.
    virtual void connected() { }

    Status connect();
    virtual void disconnect();

    ConnectionSettings m_settings;
    QSqlDatabase m_db;

private:
    QString m_connectionName;
    // Prepared statements by their text. A node map, so that a statement bound() handed out stays
    // where it is while another is prepared (a read's row function may run a statement of its
    // own); a QHash would move its values when it grows.
    std::unordered_map<QString, QSqlQuery> m_prepared;
    int m_transactionDepth = 0;
};

template<typename RowFn>
Status Backend::read(const QString &sql, const QVariantList &values, const QString &context,
                     RowFn row)
{
    auto statement = bound(sql, values, context);
    if (!statement.ok())
        return statement.error();
    QSqlQuery *query = statement.value();
    ReadBounds bounds(*this);
    if (!query->exec()) {
        const QSqlError error = query->lastError();
        query->finish();
        return translate(error, context);
    }
    while (query->next())
        row(*query);
    const QSqlError error = query->lastError();
    // Reset at once, so that no read transaction stays open between calls.
    query->finish();
    if (error.isValid())
        return translate(error, context);
    return Status();
}

} // namespace store::detail
