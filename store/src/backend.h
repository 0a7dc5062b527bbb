// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"
#include "store/questionstore.h"
#include "store/settings.h"
#include "store/status.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace store::detail {

// The statements kept prepared for the life of a connection, by what they do.
enum class Statement {
    ListBanks,
    ListAllOfBank,
    ListAllOfEmptyBank,
    ListAllOfLongBank,
    ListMarkedOfBank,
    ListMarkedOfEmptyBank,
    ListMarkedOfLongBank,
    ListRowsOfBank,
    ListRowsOfEmptyBank,
    Fetch,
    UpdateNote,
    UpdateCount,
    SelectAll,
    Insert,
    InsertWhole,
    InsertWholeNumbered,
    Update,
    UpdateNoteAndCount,
    Delete,
    MoveBank,
    MoveEmptyBank,
    DeleteBank,
    DeleteEmptyBank,
    MoveIdentity,
    CountRows,
    RestoreCount,
    CountBanks,
    CountOfBank,
    CountOfEmptyBank,
    ListMarked,
    ListMarkedRowsOfBank,
    ListMarkedRowsOfEmptyBank,
    DeleteAll,
    RestoreRow,
    RestoreDelete,
    OwnNote,
    OwnCount,
    OwnRestoreCount,
    OwnRestoreZeroCount,
};

// The six columns of table 题, in the order every statement reads them.
const QStringList &columnNames();

// Qt binds a null QString as SQL NULL; texts the user typed, even empty ones, are text.
QVariant textValue(const QString &text);
QVariant nullableText(const Text &text);
Text textOf(const QVariant &value);
QuestionRow rowOf(const QSqlQuery &query);

// The condition that selects the rows of `bank`, its name bound to the one parameter: an empty
// name also selects rows whose bank is missing, as both read as the empty bank.
QString bankCondition(const QString &bank);

// The insert of a whole row carried over from elsewhere, with or without its number.
QString wholeRowInsert(bool keepNumber);

// Not found: the row was deleted, most likely by the other program.
Error rowGone(const QString &context);

// A read kept prepared under `id`.
struct Query
{
    Statement id;
    QString sql;
};

// One database behind the QuestionStore facade: how to reach it, how its errors read, how it is
// created, checked and removed, and its fast paths. The connection, the cache of prepared
// statements and their binding are shared, and live here.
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

    // Where the database keeps each learner's note and count apart from 题's own (a server's
    // 学员题记录, postgreslearner.cpp): what the reads of the six columns take in place of table
    // 题, and the writes of WriteNote(), WriteCount() and restoreCount() (how many counts it
    // changed), which go to the learner's own record. "题" and std::nullopt where 题's own
    // columns are the learner's.
    virtual QString questionsAsRead() const { return QStringLiteral("题"); }
    virtual std::optional<Status> writeOwnNote(qint64, const QString &, const QString &)
    {
        return std::nullopt;
    }
    virtual std::optional<Status> writeOwnCount(qint64, const QString &, const QString &)
    {
        return std::nullopt;
    }
    virtual std::optional<Result<qint64>> restoreOwnCount(qint64, const QString &, const Text &,
                                                          const QString &)
    {
        return std::nullopt;
    }

    // QuestionStore::ListBankNames(): the distinct names, missing ones as NULL, in order.
    virtual QString bankNamesSql() const;
    // QuestionStore::ListQuestionNumbers(): the numbers of `bank` in `scope`, ascending, with the
    // name bound to the one parameter.
    virtual Query bankNumbersQuery(const QString &bank, Scope scope) const;
    // QuestionStore::ListAllRows(): every row of `sql` (the six columns in order).
    virtual Status listAllRows(const QString &sql, const QString &context,
                               QList<QuestionRow> &rows);

    // The numbers `sql` selects, with `text` bound to its one parameter.
    virtual Status readNumbers(Statement id, const QString &sql, const QString &text,
                               const QString &context, QList<qint64> &numbers);
    // The rows `sql` selects (the six columns in order), with `text` bound to its one parameter
    // when there is one.
    virtual Status readRows(Statement id, const QString &sql, const std::optional<QString> &text,
                            const QString &context, QList<QuestionRow> &rows);
    // QuestionStore::readAllRows(): every row of `sql` (the six columns in order), streamed.
    virtual Status readAllRows(const QString &sql, const QString &context,
                               const std::function<bool(const RowBytes &)> &row);
    // Runs one prepared insert and returns the new row's number.
    virtual Result<qint64> insert(Statement id, const QString &sql, const QVariantList &values,
                                  const QString &context)
        = 0;
    // QuestionStore::insertRow().
    virtual Result<qint64> insertRow(const QuestionRow &row, bool keepNumber) = 0;
    // QuestionStore::importRows() in bulk, where the backend has a way of its own; std::nullopt
    // when it has none, and each row is inserted on its own.
    virtual std::optional<Result<ImportCounts>>
    importRows(bool, const std::function<Status(RowImport &)> &)
    {
        return std::nullopt;
    }
    // QuestionStore::restoreRows() at once, inside the caller's transaction, where the backend
    // has a way of its own: true when every row held its `from` state and was written, false
    // when one did not (the caller then takes the transaction back); std::nullopt when it has
    // none for these changes, and each row is written on its own.
    virtual std::optional<Result<bool>> restoreRows(const QList<RowChange> &, bool /* back */,
                                                    const QString & /* context */)
    {
        return std::nullopt;
    }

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

    // A prepared statement with `values` bound; or why there is none.
    Result<QSqlQuery *> bound(Statement id, const QString &sql, const QVariantList &values,
                              const QString &context);
    // Runs a prepared read and hands each row to `row`.
    template<typename RowFn>
    Status read(Statement id, const QString &sql, const QVariantList &values,
                const QString &context, RowFn row);
    // Runs one prepared write and returns how many rows it changed.
    Result<qint64> writeAll(Statement id, const QString &sql, const QVariantList &values,
                            const QString &context);
    // Runs one prepared write that must change exactly one row.
    Status writeOne(Statement id, const QString &sql, const QVariantList &values,
                    const QString &context);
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
    std::map<Statement, QSqlQuery> m_prepared;
    int m_transactionDepth = 0;
};

template<typename RowFn>
Status Backend::read(Statement id, const QString &sql, const QVariantList &values,
                     const QString &context, RowFn row)
{
    auto statement = bound(id, sql, values, context);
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
