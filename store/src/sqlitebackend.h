// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backend.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace store::detail {

// A database file, through Qt's QSQLITE driver and, for the few things Qt SQL has no call for
// or does too slowly, straight through the libsqlite3 underneath it.
//
// Besides the usual open, a file is opened read-only (one the user may not write, or an untrusted
// source) without making or changing anything beside it; an untrusted source is read under a
// clock and a memory limit. Every write first checks that the file is still where the settings
// say, and the write-ahead log is folded into the file once writes pause.
class SqliteBackend final : public Backend
{
public:
    explicit SqliteBackend(const ConnectionSettings &settings);
    ~SqliteBackend() override;

    Status open(QuestionStore::OpenMode mode) override;
    Status create() override;
    Status destroy() override;
    Status checkIntegrity(const QString &context) override;
    bool isReadOnly() const override;
    bool untrusted() const override { return m_untrusted; }
    Error translate(const QSqlError &error, const QString &what) override;
    Status stillInPlace(const QString &context) override;
    void committed() override;
    QString beginStatement() const override;
    QString bankNamesSql() const override;
    Status readRows(const QString &sql, const std::optional<QString> &text, const QString &context,
                    QList<QuestionRow> &rows) override;
    Result<QList<qint64>> listQuestionNumbers(const QString &bank, Scope scope) override;
    Status readAllRows(const QString &sql, const QString &context,
                       const std::function<bool(const RowBytes &)> &row) override;
    Result<qint64> insert(const QString &sql, const QVariantList &values,
                          const QString &context) override;
    Result<qint64> insertRow(const QuestionRow &row, bool keepNumber) override;
    // The record of drills: sqliterounds.cpp.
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

    // The teacher's figures: sqlitefigures.cpp.
    Result<QList<LearnerFigures>> learnerFigures(const QDate &since,
                                                 const QString &context) override;
    Result<QList<QuestionFigures>> questionFigures(const std::optional<QString> &bank,
                                                   const QString &context) override;

    // The settings' password, refused: a file has none, and it would be silently ignored.
    static Error passwordGiven();

protected:
    QString driverName() const override;
    QString driverLabel() const override;
    QString driverPackage() const override;
    void configure(QSqlDatabase &db) override;
    void connected() override;
    void disconnect() override;
    void beginBoundedRead() override;
    void endBoundedRead() override;

private:
    // The SQLite connection under Qt's, or null while there is none.
    sqlite3 *handle() const;
    Status checkFile() const;
    Status verifySchema(const QString &context);
    void repairJournalMode();
    void leaveFileAlone();
    void distrust();
    void checkpoint();
    bool numbersExhausted();
    bool bankWalkSeeks() const;
    Error translateInsert(const QSqlError &error, const QString &context);
    Result<qint64> insertNative(const QString &sql, const QuestionRow &row, bool keepNumber,
                                const QString &context);
    static int progress(void *self);
    Status makeRoundTables(const QString &context);
    Result<bool> hasRoundTables(const QString &context);

    bool m_readOnly = false; // opened read-only, through m_uri
    bool m_untrusted = false; // a file of unknown origin, see QuestionStore::OpenMode
    QString m_uri;
    // An untrusted file is read under a clock and a memory limit: a file that passes every check
    // could still make a read run, or grow, far beyond what its size calls for.
    QDeadlineTimer m_deadline;
    qint64 m_readBudgetMs = 0;
    qint64 m_heapBudgetBytes = 0;
    qint64 m_previousHeap = 0;
    bool m_keepFile = false; // leaveFileAlone() was called: never fold the log in
    bool m_unfolded = false; // writes were committed since the last checkpoint
    // Whether the bank names are walked through an index (bankNamesSql()), found out at the
    // first read of them, which only the practice program makes.
    mutable std::optional<bool> m_bankWalk;
    std::unique_ptr<QTimer> m_checkpointTimer;
    // Statements run straight through SQLite, by their text.
    QHash<QString, sqlite3_stmt *> m_native;
    bool m_roundTables = false; // 练习轮次 and 练习记录 are known to be in the file
};

} // namespace store::detail
