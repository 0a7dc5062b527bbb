// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backend.h"

#include <QByteArray>

struct pg_conn;
struct pg_result;

namespace store::detail {

// Longer role names are cut by the server without a word (NAMEDATALEN), and the rights would go
// to a role of another name.
constexpr qsizetype kMaxRoleBytes = 63;

// Fails, prefixed by `context`, for a role name the server would cut or takes for something else
// (PUBLIC, NONE, pg_…). postgresroles.cpp.
Status checkRoleName(const QString &role, const QString &context);
// Table 题 of the current schema as a regclass, in a statement's text.
QString questionTableOid();
// Why the role is not held to notes and counts, one reason a role it may act as; empty when it
// is.
Result<QStringList> powersBeyondALearner(QSqlDatabase &db, const QString &role,
                                         const std::function<Error(const QSqlError &)> &failed);

// A database on a PostgreSQL server, through Qt's QPSQL driver. The server keeps its own files
// whole, and may go away and come back: a lost connection is made afresh at the next call.
class PostgresBackend final : public Backend
{
public:
    explicit PostgresBackend(const ConnectionSettings &settings);
    ~PostgresBackend() override;

    Status open(QuestionStore::OpenMode mode) override;
    Status create() override;
    Status destroy() override;
    Status checkIntegrity(const QString &context) override;
    Result<LearnerRoleSetUp> setUpLearnerRole(const QString &role) override; // postgresroles.cpp
    // The learners' accounts: postgreslearners.cpp.
    Result<QString> addLearner(const QString &name, const std::optional<QString> &password,
                               const std::optional<QString> &group) override;
    Result<QList<Learner>> listLearners() override;
    Result<LearnerRecords> learnerRecords(const QString &name) override;
    Result<LearnerRecords> removeLearner(const QString &name) override;
    Status setLearnerPassword(const QString &name, const QString &password) override;
    bool isReadOnly() const override;
    Error translate(const QSqlError &error, const QString &what) override;
    Status ready() override;
    Status moveIdentity(const QString &context) override;
    void leftTransaction() override;
    QString bankNamesSql() const override;
    QString bankNumbersSql(const QString &bank, Scope scope) const override;
    QString bankConditionSql(const QString &bank) const override;
    Status listAllRows(const QString &sql, const QString &context,
                       QList<QuestionRow> &rows) override;
    Result<QList<qint64>> listQuestionNumbers(const QString &bank, Scope scope) override;
    Status readAllRows(const QString &sql, const QString &context,
                       const std::function<bool(const RowBytes &)> &row) override;
    QString lockForUpdate() const override;
    // A learner's own note and count, in 学员题记录 (postgreslearner.cpp).
    QString questionsAsRead() const override;
    Status writeNote(qint64 number, const QString &text, const QString &context) override;
    Status writeCount(qint64 number, const QString &text, const QString &context) override;
    Result<qint64> putCountBack(qint64 number, const QString &expected, const Text &previous,
                                const QString &context) override;
    Status setAsideQuestionRecords(const QString &context) override;
    Status putBackQuestionRecords(const QString &context) override;
    Result<qint64> insert(const QString &sql, const QVariantList &values,
                          const QString &context) override;
    Result<qint64> insertRow(const QuestionRow &row, bool keepNumber) override;
    Result<ImportCounts> importRows(bool renumber,
                                    const std::function<Status(RowImport &)> &rows) override;
    Result<bool> restoreRows(const QList<RowChange> &changes, bool back,
                             const QString &context) override;
    // The record of drills: postgresrounds.cpp.
    Result<qint64> startRound(const QString &bank, const QString &scope,
                              const QString &context) override;
    Status recordShowing(const Showing &showing, const QString &context) override;
    Result<std::optional<RoundShown>> newestRound(const QString &bank, const QString &scope,
                                                  const QString &context) override;
    Status readShowings(const std::function<bool(const ShowingRecord &)> &showing,
                        const QString &context) override;
    Result<bool> keepsRecords(const QString &context) override;
    Status readRounds(const std::function<bool(const RoundRecord &)> &round,
                      const QString &context) override;
    Status clearRecords(const QString &context) override;
    Status insertRound(const RoundRecord &round, const QString &context) override;
    Status insertShowing(const ShowingRecord &showing, const QString &context) override;
    Status recordsInserted(const QString &context) override;

    // The teacher's figures: postgresfigures.cpp.
    Result<QList<LearnerFigures>> learnerFigures(const QDate &since,
                                                 const QString &context) override;
    Result<QList<QuestionFigures>> questionFigures(const std::optional<QString> &bank,
                                                   const QString &context) override;
    Result<bool> keepsClassMarks(const QString &context) override;
    Result<QList<ClassMarks>> countClassMarks(const QString &context) override;

protected:
    QString driverName() const override;
    QString driverLabel() const override;
    QString driverPackage() const override;
    void configure(QSqlDatabase &db) override;
    Status checkSettings(const QString &context) const override;
    void connected() override;

private:
    Status verifySchema(const QString &context);
    // Notes `role` as one whose members are learners, inside the caller's transaction.
    Status recordLearnerGroup(const QString &role, const QString &quotedSchema,
                              const QString &context);
    // What the learners' commands know before they change anything: postgreslearners.cpp.
    struct LearnerCheck
    {
        QString quoted; // the name as the server quotes it
        bool exists = false; // a role of that name exists
        std::optional<QString> group; // the group it is a learner of, when it is one
        QList<std::pair<QString, QString>> groups; // every group noted: its name, and quoted
    };
    Result<LearnerCheck> checkLearner(const QString &name, const QString &context);
    Result<QString> hashedPassword(const QString &name, const QString &password,
                                   const QString &context);
    // The table `name` of the schema of 题, quoted, when it is there.
    Result<std::optional<QString>> tableOfSchema(const QString &name, const QString &context);
    // Fails for a learner, whom the server lets read only their own records: postgresfigures.cpp.
    Status checkTeacher(const QString &context);
    // Whether the user logged in owns 题 or may act as its owner, and the user's name.
    Result<std::pair<bool, QString>> actsAsOwner(const QString &context);
    // What makes table 题 as create() makes it, inside a transaction of the caller's.
    static QStringList tableStatements();
    void addReadIndexes();
    // postgreslearner.cpp: what makes table 学员题记录, its indexes and its row rules, each only
    // where it is missing, so that running them again changes nothing; inside a transaction of
    // the caller's. `owner` (quoted) is given the table when the one who makes it is not the
    // owner of 题.
    QStringList learnerRecordStatements(const QString &owner) const;
    // Runs them, a refusal of the server worded as one.
    Status makeLearnerRecords(const QString &owner, const QString &context);
    // The owner's open of a database made before the table: made quietly, as the read indexes.
    void addLearnerRecords();
    // Whether the logged-in role reads and writes its own record rather than 题's columns.
    void decideLearner();
    // The table of the learners' records in the schema of 题, as statements name it.
    QString learnerRecordsTable() const;
    // A write of its own record: how many rows it changed, or that exactly one.
    Result<qint64> writeOwn(const QString &sql, const QVariantList &values, const QString &context);
    Status writeOwnOne(const QString &sql, const QVariantList &values, const QString &context);
    // The tables of the record of drills in the schema `quotedSchema`, with their row rules,
    // inside a transaction of the caller's; each may run again and changes nothing then.
    static QStringList roundTableStatements(const QString &quotedSchema);
    // What the learner's role `quotedRole` may do with them.
    static QStringList roundGrants(const QString &quotedSchema, const QString &quotedRole);
    // The same when the owner opens a database made before them; quiet when it cannot.
    void addRoundTables();
    Result<bool> hasRoundTables(const QString &context);
    // The driver's libpq connection, or null while there is none.
    pg_conn *connection() const;
    Error translateResult(const pg_result *result, const QString &what);
    // Runs one statement through libpq: the first value it selects, or how many rows it
    // changed.
    Result<QString> run(const QByteArray &sql, const QString &what);
    // Sends `data` (lines of COPY's text format) to `copy`, a COPY … FROM STDIN.
    Status copyIn(const QByteArray &copy, const QByteArray &data, const QString &context);
    // What the server made of a COPY on `conn` once its end was sent: its first error, if any.
    Status copyEnded(pg_conn *conn, const QString &context);
    // Runs `sql` through a cursor, calling `batch` until it clears `more` or fails.
    Status throughCursor(const QString &sql, const QString &context,
                         const std::function<Status(bool &more)> &batch);

    bool m_broken = false; // the connection was lost; reconnect before the next call
    // The table holds the digests of long bank names (older databases may not, and a program
    // that does not own the table cannot add them).
    bool m_nameDigest = false;
    // The schema of the table, quoted, for the calls of its function: the one of that name a
    // learner may have made in another schema of the search_path is never called.
    QString m_schema;
    // The role logged in is a learner, with a record of its own in 学员题记录 (decided at open).
    bool m_learner = false;
    bool m_recordsSetAside = false; // by setAsideQuestionRecords(), for the restore running
    // The highest number given to a row in the open transaction; the identity column is moved
    // past it once, at the commit (moveIdentity).
    qint64 m_carriedNumber = 0;
    bool m_roundTables = false; // 练习轮次 and 练习记录 are known to be there
};

} // namespace store::detail
