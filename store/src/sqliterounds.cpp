// SPDX-License-Identifier: GPL-3.0-or-later
// The record of drills in a file: two tables beside 题, made by the first drill on a file that
// may be written. 题 itself stays as other programs know it.
#include "sqlitebackend.h"

#include <QSet>

namespace store::detail {

namespace {

// 学员 is empty: a file has one learner. 序 and 轮次 never reuse a number (AUTOINCREMENT), so
// the order of showings stays whatever the clock did. 练习记录 keeps the numbers of questions
// deleted since, without a reference to 题.
const QStringList kRoundTables {
    QStringLiteral("CREATE TABLE IF NOT EXISTS 练习轮次 ("
                   "轮次 INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "学员 TEXT NOT NULL DEFAULT '', "
                   "所属题库 TEXT NOT NULL, 范围 TEXT NOT NULL, 开始时间 TEXT NOT NULL)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS 练习记录 ("
                   "序 INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "轮次 INTEGER NOT NULL REFERENCES 练习轮次 (轮次) ON DELETE CASCADE, "
                   "学员 TEXT NOT NULL DEFAULT '', 编号 INTEGER NOT NULL, "
                   "出题时间 TEXT NOT NULL, 看答案时间 TEXT, 标错 INTEGER NOT NULL DEFAULT 0)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS 练习轮次_学员 ON 练习轮次 (学员, 所属题库, 范围)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS 练习记录_学员_轮次 ON 练习记录 (学员, 轮次)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS 练习记录_编号 ON 练习记录 (编号)"),
};

} // namespace

// Answers whether both drill tables exist, and caches only a yes in m_roundTables. A no is asked
// of sqlite_master again on every call, so tables made after an earlier no are still found. A
// cached yes returns before ready() and before any query.
Result<bool> SqliteBackend::hasRoundTables(const QString &context)
{
    if (m_roundTables)
        return true;
    if (Status s = ready(); !s.ok())
        return s.error();
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                   "AND name IN ('练习轮次', '练习记录')"))
        || !query.next())
        return translate(query.lastError(), context);
    // Both names must be present. A file holding only 练习轮次 counts 1 and answers false, and
    // makeRoundTables then adds the missing table, because its statements all use IF NOT EXISTS.
    m_roundTables = query.value(0).toInt() == 2;
    return m_roundTables;
}

// Makes the two tables and their three indexes unless hasRoundTables already says they exist. The
// five statements come from kRoundTables, and all of them either land together or are rolled back
// together.
Status SqliteBackend::makeRoundTables(const QString &context)
{
    auto there = hasRoundTables(context);
    if (!there.ok())
        return there.error();
    if (there.value())
        return Status();
    // If the caller already holds a transaction, the statements join it and the caller decides on
    // commit or rollback. Only with no transaction open does this method open and close its own.
    const bool own = transactionDepth() == 0;
    QStringList statements = kRoundTables;
    // With its own transaction the list grows from five statements to seven: beginStatement(),
    // then the five, then COMMIT.
    if (own)
        statements = QStringList { beginStatement() } + statements
            + QStringList { QStringLiteral("COMMIT") };
    if (Status s = execute(statements, context); !s.ok()) {
        // The rollback is done only for a transaction this method began. Inside a caller's
        // transaction, undoing the work is left to the caller.
        if (own)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return s;
    }
    // The cache is set only after every statement has succeeded. After a failure the next call
    // asks sqlite_master again.
    m_roundTables = true;
    return Status();
}

// Opens a new drill round for one bank and scope and returns the 轮次 number that SQLite chose. The
// steps run in this order: the read-only check, ready(), stillInPlace(), makeRoundTables(), then
// the insert. As a result, tables are made only in a file that passed every check before them.
Result<qint64> SqliteBackend::startRound(const QString &bank, const QString &scope,
                                         const QString &context)
{
    // Before anything: a file that may only be read stays exactly as it was found.
    if (isReadOnly() || m_readOnly)
        return Error::readOnly(context + QStringLiteral("题库文件是只读的。"));
    if (Status s = ready(); !s.ok())
        return s.error();
    if (Status s = stillInPlace(context); !s.ok())
        return s.error();
    if (Status s = makeRoundTables(context); !s.ok())
        return s.error();
    QSqlQuery query(m_db);
    // The learner is always written as the literal '', and newestRound looks rounds up with 学员 =
    // '' in the same way.
    if (!query.prepare(QStringLiteral("INSERT INTO 练习轮次 (学员, 所属题库, 范围, 开始时间) "
                                      "VALUES ('', ?, ?, ?)")))
        return translate(query.lastError(), context);
    // The bank goes through textValue() and the scope is bound as given. newestRound binds both
    // the same way, so its lookup matches what is written here.
    query.addBindValue(textValue(bank));
    query.addBindValue(scope);
    query.addBindValue(recordTime(QDateTime::currentDateTimeUtc()));
    if (!query.exec())
        return translate(query.lastError(), context);
    // Because AUTOINCREMENT never reuses a number, a larger 轮次 always means a later round.
    // newestRound relies on this when it sorts by 轮次 DESC.
    const qint64 round = query.lastInsertId().toLongLong();
    // The statement is ended before committed() and checkpoint() run.
    query.finish();
    committed();
    // Folded in at once, once a load: the file alone then holds the round and the tables, as it
    // held everything before the drill began, should it be moved or copied while the drill runs.
    checkpoint();
    return round;
}

// Writes one row for a single showing, behind the same guards as startRound and in the same order.
// Every call adds a row, so a question shown twice in a round gives two rows.
Status SqliteBackend::recordShowing(const Showing &showing, const QString &context)
{
    if (isReadOnly() || m_readOnly)
        return Error::readOnly(context + QStringLiteral("题库文件是只读的。"));
    if (Status s = ready(); !s.ok())
        return s;
    if (Status s = stillInPlace(context); !s.ok())
        return s;
    if (Status s = makeRoundTables(context); !s.ok())
        return s;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("INSERT INTO 练习记录 (轮次, 学员, 编号, 出题时间, "
                                      "看答案时间, 标错) VALUES (?, '', ?, ?, ?, ?)")))
        return translate(query.lastError(), context);
    query.addBindValue(showing.round);
    query.addBindValue(showing.number);
    query.addBindValue(recordTime(showing.shownAt));
    // A null QVariant typed as QString is stored as SQL NULL. readShowings reads that back as an
    // unset revealedAt, because it tests isNull().
    query.addBindValue(showing.revealedAt ? QVariant(recordTime(*showing.revealedAt))
                                          : QVariant(QMetaType::fromType<QString>()));
    // 标错 holds only 0 or 1 here. On reading, any nonzero value counts as marked wrong.
    query.addBindValue(showing.markedWrong ? 1 : 0);
    if (!query.exec())
        return translate(query.lastError(), context);
    query.finish();
    committed();
    return Status();
}

// Finds the newest round for this bank and scope, then reads its showings in 序 order. `showings`
// counts every row, repeats included, while `numbers` keeps each question once, in the order it
// was first shown. For example, showings of questions 7, 3, 7, 9 give showings 4 and numbers [7,
// 3, 9]. The method only reads: a file without the tables gives an empty optional and gets no
// tables.
Result<std::optional<Backend::RoundShown>>
SqliteBackend::newestRound(const QString &bank, const QString &scope, const QString &context)
{
    auto there = hasRoundTables(context);
    if (!there.ok())
        return there.error();
    if (!there.value())
        return std::optional<RoundShown>();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT 轮次 FROM 练习轮次 WHERE 学员 = '' AND 所属题库 = ? "
                                      "AND 范围 = ? ORDER BY 轮次 DESC LIMIT 1")))
        return translate(query.lastError(), context);
    query.addBindValue(textValue(bank));
    query.addBindValue(scope);
    if (!query.exec())
        return translate(query.lastError(), context);
    // If next() fails without an error, no round matched and the answer is empty. If it fails with
    // an error, a failure is returned.
    if (!query.next()) {
        if (query.lastError().isValid())
            return translate(query.lastError(), context);
        return std::optional<RoundShown>();
    }
    RoundShown found;
    found.round = query.value(0).toLongLong();
    // The first statement is ended before the same QSqlQuery is prepared again for the showings.
    query.finish();
    if (!query.prepare(
            QStringLiteral("SELECT 编号 FROM 练习记录 WHERE 学员 = '' AND 轮次 = ? ORDER BY 序")))
        return translate(query.lastError(), context);
    query.addBindValue(found.round);
    if (!query.exec())
        return translate(query.lastError(), context);
    QSet<qint64> seen;
    while (query.next()) {
        ++found.showings;
        const qint64 number = query.value(0).toLongLong();
        if (!seen.contains(number)) {
            seen.insert(number);
            found.numbers.append(number);
        }
    }
    if (query.lastError().isValid())
        return translate(query.lastError(), context);
    return std::optional<RoundShown>(std::move(found));
}

// Hands each showing to the callback in 序 order, together with the bank and scope of its round.
// The inner JOIN leaves out any showing whose 轮次 has no row in 练习轮次. When the callback returns
// false, reading stops early.
Status SqliteBackend::readShowings(const std::function<bool(const ShowingRecord &)> &showing,
                                   const QString &context)
{
    auto there = hasRoundTables(context);
    if (!there.ok())
        return there.error();
    if (!there.value())
        return Status();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT 记录.序, 记录.学员, 记录.轮次, 轮.所属题库, 轮.范围, 记录.编号, 记录.出题时间, "
            "记录.看答案时间, 记录.标错 FROM 练习记录 AS 记录 JOIN 练习轮次 AS 轮 "
            "ON 轮.轮次 = 记录.轮次 ORDER BY 记录.序")))
        return translate(query.lastError(), context);
    while (query.next()) {
        ShowingRecord record;
        record.sequence = query.value(0).toLongLong();
        record.learner = query.value(1).toString();
        record.round = query.value(2).toLongLong();
        record.bank = query.value(3).toString();
        record.scope = query.value(4).toString();
        record.number = query.value(5).toLongLong();
        record.shownAt = recordTimeOf(query.value(6).toString());
        // If 看答案时间 is NULL, revealedAt stays unset.
        if (!query.value(7).isNull())
            record.revealedAt = recordTimeOf(query.value(7).toString());
        record.markedWrong = query.value(8).toLongLong() != 0;
        if (!showing(record))
            break;
    }
    // Both a break from the callback and the end of the rows reach this point. Only an error left
    // behind by next() turns the result into a failure.
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return Status();
}

// Answers yes only when both tables exist. Asking never creates them.
Result<bool> SqliteBackend::keepsRecords(const QString &context)
{
    return hasRoundTables(context);
}

// Hands every round to the callback in 轮次 order, whatever its learner, and stops as soon as the
// callback returns false. A file without the tables gives no rounds and a success.
Status SqliteBackend::readRounds(const std::function<bool(const RoundRecord &)> &round,
                                 const QString &context)
{
    auto there = hasRoundTables(context);
    if (!there.ok())
        return there.error();
    if (!there.value())
        return Status();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    ReadBounds bounds(*this);
    if (!query.exec(QStringLiteral(
            "SELECT 轮次, 学员, 所属题库, 范围, 开始时间 FROM 练习轮次 ORDER BY 轮次")))
        return translate(query.lastError(), context);
    while (query.next()) {
        // RoundRecord is filled by position. Its members must therefore stay in the order of the
        // SELECT: number, learner, bank, scope, start time.
        const RoundRecord record { query.value(0).toLongLong(), query.value(1).toString(),
                                   query.value(2).toString(), query.value(3).toString(),
                                   recordTimeOf(query.value(4).toString()) };
        if (!round(record))
            break;
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return Status();
}

// Empties both tables, making them first if needed so that the deletes have something to act on.
// Showings are deleted before rounds, so no showing is left behind whose round is gone. SQLite
// keeps its AUTOINCREMENT counters after a DELETE, so later rounds and showings go on from the old
// highest numbers.
Status SqliteBackend::clearRecords(const QString &context)
{
    if (Status s = makeRoundTables(context); !s.ok())
        return s;
    return execute(
        { QStringLiteral("DELETE FROM 练习记录"), QStringLiteral("DELETE FROM 练习轮次") },
        context);
}

// Writes a round with a 轮次 given by the caller, such as one read by readRounds, instead of letting
// SQLite pick it. Unlike startRound, it checks nothing and creates no tables. The tables must
// already exist, or prepare() fails. A 轮次 that is already taken breaks the primary key and comes
// back as a translated error.
Status SqliteBackend::insertRound(const RoundRecord &round, const QString &context)
{
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("INSERT INTO 练习轮次 (轮次, 学员, 所属题库, 范围, 开始时间) "
                                      "VALUES (?, ?, ?, ?, ?)")))
        return translate(query.lastError(), context);
    query.addBindValue(round.round);
    query.addBindValue(textValue(round.learner));
    query.addBindValue(textValue(round.bank));
    query.addBindValue(textValue(round.scope));
    query.addBindValue(recordTime(round.startedAt));
    if (!query.exec())
        return translate(query.lastError(), context);
    return Status();
}

// Writes a showing with a 序 given by the caller. Like insertRound, it needs the tables to exist
// and fails on a 序 that is already taken. Learner text goes through textValue() here, while
// recordShowing always writes ''.
Status SqliteBackend::insertShowing(const ShowingRecord &showing, const QString &context)
{
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("INSERT INTO 练习记录 (序, 轮次, 学员, 编号, 出题时间, "
                                      "看答案时间, 标错) VALUES (?, ?, ?, ?, ?, ?, ?)")))
        return translate(query.lastError(), context);
    query.addBindValue(showing.sequence);
    query.addBindValue(showing.round);
    query.addBindValue(textValue(showing.learner));
    query.addBindValue(showing.number);
    query.addBindValue(recordTime(showing.shownAt));
    query.addBindValue(showing.revealedAt ? QVariant(recordTime(*showing.revealedAt))
                                          : QVariant(QMetaType::fromType<QString>()));
    query.addBindValue(showing.markedWrong ? 1 : 0);
    if (!query.exec())
        return translate(query.lastError(), context);
    return Status();
}

} // namespace store::detail
