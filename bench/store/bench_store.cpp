// SPDX-License-Identifier: GPL-3.0-or-later
// The store's operations on generated banks of 10,000 to 1,000,000 questions in 20 banks, each
// beside the same statement run straight through SQLite's C API ("capi"). The C API side copies
// every text it reads into a QString, the form the programs need it in.
//
// With a PostgreSQL server named by the QUIZ_TEST_PG_* variables (scripts/bench starts one), the
// store's operations also run on a copy of each bank on the server ("server"), the reads beside
// the very statement the store sends, run straight through libpq ("libpq"), its result turned
// into the same QStrings and numbers. On the server one bank's name is longer than a b-tree
// entry holds (ListQuestionNumbers_longname), so that its reads go through the name's digest.
// UndoBankDelete puts a deleted bank's rows back as the editor's undo does, beside the same rows
// inserted through the C API, and on the server beside one COPY of them through libpq.
//
// bench_store [--quick] [Google Benchmark flags]   (--quick: the 10,000-question bank only)

#include "generatedbank.h"
#include "ratioreporter.h"
#include "serverbank.h"

#include "postgresbackend.h"
#include "sqlitebackend.h"
#include "store/questionstore.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>

using benchsupport::columnText;
using benchsupport::GeneratedBank;
using benchsupport::RawConnection;
using benchsupport::ServerBank;

namespace {

// Whether the store side of the benchmark being set up runs on the server.
bool g_onServer = false;

// Opens the store on the bank the running side needs: when g_onServer is set, the server's copy of
// the bank with the same question count, otherwise the generated SQLite file. A failure prints the
// store's error text and aborts, because no benchmark can go on without its store.
std::unique_ptr<store::QuestionStore> openStore(const GeneratedBank &bank)
{
    auto opened = store::QuestionStore::open(
        g_onServer ? ServerBank::shared(bank.questions()).settings() : bank.settings());
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().text()));
        std::abort();
    }
    return std::move(opened).value();
}

// A prepared statement of the direct side, finalized at the end of the benchmark.
struct Statement
{
    // Preparing happens here, before the timed loop, so iterations pay only for binding, stepping
    // and resetting.
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    // Finalizing must come before the connection closes: each benchmark declares its Statement
    // after its RawConnection, so the statement is destroyed first.
    ~Statement() { sqlite3_finalize(stmt); }
    sqlite3_stmt *stmt = nullptr;
};

void bindText(sqlite3_stmt *stmt, int index, const QString &text)
{
    // The QString's UTF-16 buffer is bound as it is, and the length is given in bytes, so a
    // 3-character bank name binds 6 bytes. SQLITE_TRANSIENT makes SQLite take its own copy, so the
    // QString may be a temporary, as the QStringLiteral arguments in addRowCapi are.
    sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
}

// Steps through all rows, copying every column as the store would.
template<typename Row> qsizetype readAll(sqlite3_stmt *stmt, Row row)
{
    qsizetype n = 0;
    // A step result other than SQLITE_ROW, whether the end of the rows or an error, ends the walk
    // in the same way.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        row(stmt);
        ++n;
    }
    // Resetting lets the next iteration step the same prepared statement from its first row.
    // Bindings survive a reset, so a caller binds again only when it wants a new value or wants to
    // count the bind.
    sqlite3_reset(stmt);
    return n;
}

void listBankNamesOurs(benchmark::State &state)
{
    // range(0) is the question count that registerAll passes through Arg. The shared bank is
    // generated once per size and reused by every benchmark of that size.
    auto db = openStore(GeneratedBank::shared(int(state.range(0))));
    // DoNotOptimize on the size keeps the call and the list it builds from being optimized away.
    for (auto _ : state)
        benchmark::DoNotOptimize(db->ListBankNames().value().size());
}

// The statement the store's backend runs: on a file the store made, its walk over the index.
void listBankNamesCapi(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    // The store's own SQLite backend is opened only to ask for its bank-names SQL. The C API side
    // therefore runs exactly the statement the store runs, not a copy written by hand.
    store::detail::SqliteBackend backend(bank.settings());
    if (!backend.open(store::QuestionStore::OpenMode::Normal).ok())
        std::abort();
    RawConnection raw(bank.path());
    Statement s(raw.handle(), backend.bankNamesSql().toUtf8().constData());
    for (auto _ : state) {
        QStringList names;
        // Each name goes through store::orEmpty, as on the libpq side, so all three sides build
        // the same QStringList.
        readAll(s.stmt, [&](sqlite3_stmt *st) { names.append(store::orEmpty(columnText(st, 0))); });
        benchmark::DoNotOptimize(names.size());
    }
}

// The default bank is bankName(3). Questions go to banks by i % 20, so this bank holds every
// twentieth question: 500 at 10,000 and 50,000 at a million.
void listQuestionNumbersOurs(benchmark::State &state, store::Scope scope,
                             const QString &bank = GeneratedBank::bankName(3))
{
    auto db = openStore(GeneratedBank::shared(int(state.range(0))));
    qsizetype n = 0;
    for (auto _ : state) {
        // n keeps the size from the last iteration and is reported as the "questions" counter, so
        // the results show how long the list was.
        n = db->ListQuestionNumbers(bank, scope).value().size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["questions"] = double(n);
}

void listQuestionNumbersCapi(benchmark::State &state, store::Scope scope)
{
    RawConnection raw(GeneratedBank::shared(int(state.range(0))).path());
    // The marked scope compares 标记次数 with the text '0', because the generator stores counts as
    // text. In bank 3 a question is marked only when i % 20 == 3 and i % 7 == 0, that is when i ≡
    // 63 (mod 140). At 10,000 questions that gives 71 rows, i = 63, 203, …, 9,863.
    Statement s(raw.handle(),
                scope == store::Scope::All
                    ? "SELECT 编号 FROM 题 WHERE 所属题库 = ? ORDER BY 编号"
                    : "SELECT 编号 FROM 题 WHERE 所属题库 = ? AND 标记次数 <> '0' ORDER BY 编号");
    const QString bank = GeneratedBank::bankName(3);
    qsizetype n = 0;
    for (auto _ : state) {
        // The bank does not change, but binding inside the loop charges the bind to each
        // iteration, as each store call pays it.
        bindText(s.stmt, 1, bank);
        QList<qint64> numbers;
        // The number is read as an integer column, so no text is copied on this side.
        readAll(s.stmt, [&](sqlite3_stmt *st) { numbers.append(sqlite3_column_int64(st, 0)); });
        n = numbers.size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["questions"] = double(n);
}

void fetchQuestionOurs(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    auto db = openStore(bank);
    // The fixed seed gives the ours, capi and server runs the same sequence of numbers, so all of
    // them fetch the same questions in the same order.
    std::mt19937 random(42);
    std::uniform_int_distribution<qint64> pick(1, bank.questions());
    for (auto _ : state)
        benchmark::DoNotOptimize(db->FetchQuestion(pick(random)).value()->question);
}

void fetchQuestionCapi(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    RawConnection raw(bank.path());
    Statement s(raw.handle(),
                "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 WHERE 编号 = ?");
    std::mt19937 random(42);
    std::uniform_int_distribution<qint64> pick(1, bank.questions());
    for (auto _ : state) {
        sqlite3_bind_int64(s.stmt, 1, pick(random));
        store::QuestionRow row;
        // The statement yields at most one row. If no row matches, row stays default-constructed
        // and no error is raised.
        readAll(s.stmt, [&](sqlite3_stmt *st) {
            row = { sqlite3_column_int64(st, 0), columnText(st, 1), columnText(st, 2),
                    columnText(st, 3),           columnText(st, 4), columnText(st, 5) };
        });
        benchmark::DoNotOptimize(row);
    }
}

// Each iteration appends one character, so every write carries a longer text than the one before.
// The note starts at 9 characters, so after 1,000 iterations it holds 1,009.
void writeNoteOurs(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    auto db = openStore(bank);
    std::mt19937 random(7);
    std::uniform_int_distribution<qint64> pick(1, bank.questions());
    QString note = QStringLiteral("边打字边保存的备注");
    for (auto _ : state) {
        note.append(u'字');
        // A failed write marks the benchmark as errored instead of aborting the whole run.
        if (!db->WriteNote(pick(random), note).ok())
            state.SkipWithError("WriteNote failed");
    }
}

void writeNoteCapi(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    RawConnection raw(bank.path());
    // No BEGIN is issued, so each step commits by itself, with the WAL mode and synchronous=FULL
    // that RawConnection set.
    Statement s(raw.handle(), "UPDATE 题 SET 自我备注 = ? WHERE 编号 = ?");
    std::mt19937 random(7);
    std::uniform_int_distribution<qint64> pick(1, bank.questions());
    QString note = QStringLiteral("边打字边保存的备注");
    for (auto _ : state) {
        note.append(u'字');
        bindText(s.stmt, 1, note);
        sqlite3_bind_int64(s.stmt, 2, pick(random));
        // Checking sqlite3_changes for exactly 1 catches a picked number that matched no row. Such
        // an update would otherwise finish with SQLITE_DONE and look like a success.
        if (sqlite3_step(s.stmt) != SQLITE_DONE || sqlite3_changes(raw.handle()) != 1)
            state.SkipWithError("update failed");
        // The reset is needed before the statement can be stepped again on the next iteration.
        sqlite3_reset(s.stmt);
    }
}

// Typing a note as the practice program does: one WriteNote per keystroke, and the window's event
// loop turning between keystrokes, where the store's timer for folding the log into the file is
// restarted. The C API side makes the same writes and turns the same loop, with no timer and no
// fold: the cost typing had before the store began to fold, measured in the same run.
void typeNoteOurs(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    auto db = openStore(bank);
    std::mt19937 random(11);
    std::uniform_int_distribution<qint64> pick(1, bank.questions());
    // The number is picked once, so every keystroke rewrites the same question, as typing into one
    // note does.
    const qint64 number = pick(random);
    QString note = QStringLiteral("一个字一个字地打");
    for (auto _ : state) {
        note.append(u'字');
        if (!db->WriteNote(number, note).ok())
            state.SkipWithError("WriteNote failed");
        // The events that are due run inside the timed region, so any timer work the write set off
        // is counted in the keystroke.
        QCoreApplication::processEvents();
    }
}

void typeNoteCapi(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    RawConnection raw(bank.path());
    Statement s(raw.handle(), "UPDATE 题 SET 自我备注 = ? WHERE 编号 = ?");
    std::mt19937 random(11);
    std::uniform_int_distribution<qint64> pick(1, bank.questions());
    const qint64 number = pick(random);
    QString note = QStringLiteral("一个字一个字地打");
    for (auto _ : state) {
        note.append(u'字');
        bindText(s.stmt, 1, note);
        sqlite3_bind_int64(s.stmt, 2, number);
        if (sqlite3_step(s.stmt) != SQLITE_DONE || sqlite3_changes(raw.handle()) != 1)
            state.SkipWithError("update failed");
        sqlite3_reset(s.stmt);
        // The same event loop is turned here, so whatever differs from typeNoteOurs is the store's
        // own work.
        QCoreApplication::processEvents();
    }
}

void listAllRowsOurs(benchmark::State &state)
{
    auto db = openStore(GeneratedBank::shared(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(db->ListAllRows().value().size());
}

void listAllRowsCapi(benchmark::State &state)
{
    RawConnection raw(GeneratedBank::shared(int(state.range(0))).path());
    Statement s(raw.handle(),
                "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 ORDER BY 编号");
    for (auto _ : state) {
        QList<store::QuestionRow> rows;
        readAll(s.stmt, [&](sqlite3_stmt *st) {
            rows.append({ sqlite3_column_int64(st, 0), columnText(st, 1), columnText(st, 2),
                          columnText(st, 3), columnText(st, 4), columnText(st, 5) });
        });
        benchmark::DoNotOptimize(rows.size());
    }
}

void addRowOurs(benchmark::State &state)
{
    // Every iteration adds one more row to 新题库. The bank therefore grows as the benchmark runs,
    // which is why registerAll puts AddRow last.
    auto db = openStore(GeneratedBank::shared(int(state.range(0))));
    for (auto _ : state) {
        if (!db->AddRow(QStringLiteral("新题库"), QStringLiteral("新加的题目"),
                        QStringLiteral("新加的答案"))
                 .ok())
            state.SkipWithError("AddRow failed");
    }
}

void addRowCapi(benchmark::State &state)
{
    RawConnection raw(GeneratedBank::shared(int(state.range(0))).path());
    // The new row's count is the text '0', the same form the generator gives unmarked questions.
    // 自我备注 is left out of the column list.
    Statement s(raw.handle(),
                "INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) VALUES (?, ?, ?, '0')");
    for (auto _ : state) {
        bindText(s.stmt, 1, QStringLiteral("新题库"));
        bindText(s.stmt, 2, QStringLiteral("新加的题目"));
        bindText(s.stmt, 3, QStringLiteral("新加的答案"));
        if (sqlite3_step(s.stmt) != SQLITE_DONE)
            state.SkipWithError("insert failed");
        // The new row's id is read so that this side also obtains the number a caller of AddRow
        // would get back.
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(raw.handle()));
        sqlite3_reset(s.stmt);
    }
}

// Undo of a bank's deletion: every row of a 50,000-question bank (at a million) put back with
// its number, beside the same rows inserted straight through the C API in one transaction.
// Each iteration deletes the bank first, untimed.
void undoBankDeleteOurs(benchmark::State &state)
{
    // bankName(5) is 题库6, one bank in twenty: 500 rows at 10,000 questions and 50,000 at a
    // million.
    auto db = openStore(GeneratedBank::shared(int(state.range(0))));
    const QString bank = GeneratedBank::bankName(5);
    for (auto _ : state) {
        state.PauseTiming();
        QList<store::QuestionRow> removed;
        // deleteBank fills `removed` with the rows it deleted, and those rows become the undo's
        // input.
        if (!db->deleteBank(bank, &removed).ok())
            state.SkipWithError("deleteBank failed");
        QList<store::RowChange> changes;
        changes.reserve(removed.size());
        for (const store::QuestionRow &row : removed)
            changes.append({ row.number, row, std::nullopt });
        state.ResumeTiming();
        auto restored = db->restoreRows(changes, store::QuestionStore::Direction::Back);
        // restoreRows can succeed and still return false. Both that case and an error count as a
        // failure.
        if (!restored.ok() || !restored.value())
            state.SkipWithError("restoreRows failed");
        // The counter is overwritten in every iteration with the same count of rows.
        state.counters["questions"] = double(changes.size());
    }
}

void undoBankDeleteCapi(benchmark::State &state)
{
    RawConnection raw(GeneratedBank::shared(int(state.range(0))).path());
    const QString bank = GeneratedBank::bankName(5);
    Statement select(raw.handle(),
                     "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 "
                     "WHERE 所属题库 = ? ORDER BY 编号");
    Statement remove(raw.handle(), "DELETE FROM 题 WHERE 所属题库 = ?");
    Statement insert(raw.handle(),
                     "INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) "
                     "VALUES (?, ?, ?, ?, ?, ?)");
    // store::Text is optional. An empty value binds SQL NULL, so notes that were NULL come back as
    // NULL instead of as empty text.
    const auto bind = [](sqlite3_stmt *stmt, int index, const store::Text &text) {
        if (text)
            bindText(stmt, index, *text);
        else
            sqlite3_bind_null(stmt, index);
    };
    for (auto _ : state) {
        state.PauseTiming();
        QList<store::QuestionRow> rows;
        // The untimed part reads the bank's rows in number order and then deletes them, leaving
        // the timed part nothing to do but put the rows back.
        bindText(select.stmt, 1, bank);
        readAll(select.stmt, [&](sqlite3_stmt *st) {
            rows.append({ sqlite3_column_int64(st, 0), columnText(st, 1), columnText(st, 2),
                          columnText(st, 3), columnText(st, 4), columnText(st, 5) });
        });
        bindText(remove.stmt, 1, bank);
        sqlite3_step(remove.stmt);
        sqlite3_reset(remove.stmt);
        state.ResumeTiming();
        // One explicit transaction holds all the inserts. Without it each row would be committed,
        // and synced under synchronous=FULL, on its own.
        sqlite3_exec(raw.handle(), "BEGIN", nullptr, nullptr, nullptr);
        for (const store::QuestionRow &row : rows) {
            // The original 编号 is bound explicitly, so every row returns under its old number.
            sqlite3_bind_int64(insert.stmt, 1, row.number);
            bind(insert.stmt, 2, row.bank);
            bind(insert.stmt, 3, row.question);
            bind(insert.stmt, 4, row.answer);
            bind(insert.stmt, 5, row.note);
            bind(insert.stmt, 6, row.count);
            if (sqlite3_step(insert.stmt) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            sqlite3_reset(insert.stmt);
        }
        // A failed commit marks the iteration as errored, but the count of rows is still recorded.
        if (sqlite3_exec(raw.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("commit failed");
        state.counters["questions"] = double(rows.size());
    }
}

// A plain libpq connection to the server's copy of a bank.
class PgConnection
{
public:
    // The connection reaches the same ServerBank copy that the store's server side opens for this
    // question count. Any connection failure prints libpq's message and aborts.
    explicit PgConnection(int questions)
        : m_settings(ServerBank::shared(questions).settings())
    {
        // The QByteArrays stay alive until PQconnectdbParams returns, because the values array
        // holds only their constData pointers.
        const QByteArray host = m_settings.host.toUtf8();
        const QByteArray port = QByteArray::number(m_settings.port);
        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray password = m_settings.password.toUtf8();
        const QByteArray database = m_settings.databaseName.toUtf8();
        // Both arrays end in nullptr, as PQconnectdbParams requires. The final 0 means dbname is
        // used as a plain database name and is not parsed as a connection string.
        const char *keys[] = { "host", "port", "user", "password", "dbname", nullptr };
        const char *values[] = { host.constData(),     port.constData(),     user.constData(),
                                 password.constData(), database.constData(), nullptr };
        m_conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(m_conn) != CONNECTION_OK) {
            std::fprintf(stderr, "%s", PQerrorMessage(m_conn));
            std::abort();
        }
    }
    ~PgConnection() { PQfinish(m_conn); }
    PGconn *handle() const { return m_conn; }
    const store::ConnectionSettings &settings() const { return m_settings; }

    // The statement the store's backend sends for `bank`, with its parameter as libpq has it.
    // Which it sends depends on the table it opened.
    QByteArray numbersSql(const QString &bank, store::Scope scope) const
    {
        // A new backend is opened for each call, so the SQL comes from a backend that has opened
        // the actual table. Each '?' becomes $1, the placeholder libpq uses, so "所属题库 = ?" turns
        // into "所属题库 = $1".
        return openedBackend()
            ->bankNumbersSql(bank, scope)
            .replace(QLatin1Char('?'), QStringLiteral("$1"))
            .toUtf8();
    }
    // This is called once, before the timed loop, so the backend it opens adds nothing to any
    // iteration.
    QByteArray namesSql() const { return openedBackend()->bankNamesSql().toUtf8(); }

    // Runs `sql` and hands each row of a good result to `row`.
    template<typename Row>
    void run(benchmark::State &state, const QByteArray &sql, const char *parameter, Row row)
    {
        // The call sends one text parameter or none. A null type array lets the server infer the
        // type, and result format 0 returns every value as text.
        PGresult *result = PQexecParams(m_conn, sql.constData(), parameter ? 1 : 0, nullptr,
                                        parameter ? &parameter : nullptr, nullptr, nullptr, 0);
        // On an error the result has no tuples, so the loop below walks nothing, and the result is
        // still cleared.
        if (PQresultStatus(result) != PGRES_TUPLES_OK)
            state.SkipWithError(PQresultErrorMessage(result));
        const int rows = PQntuples(result);
        for (int r = 0; r < rows; ++r)
            row(result, r);
        PQclear(result);
    }

private:
    // Each call opens a fresh PostgresBackend, which is freed when the returned pointer goes out
    // of scope. Only setup code calls it.
    std::unique_ptr<store::detail::PostgresBackend> openedBackend() const
    {
        auto backend = std::make_unique<store::detail::PostgresBackend>(m_settings);
        if (!backend->open(store::QuestionStore::OpenMode::Normal).ok()) {
            std::fprintf(stderr, "the server bank does not open\n");
            std::abort();
        }
        return backend;
    }

    store::ConnectionSettings m_settings;
    PGconn *m_conn = nullptr;
};

// A NULL field becomes an empty optional. Any other field is decoded as UTF-8 using PQgetlength,
// so the decoding does not depend on finding a terminator.
store::Text pgText(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return std::nullopt;
    return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

void listBankNamesLibpq(benchmark::State &state)
{
    PgConnection pg(int(state.range(0)));
    // The statement is built once, outside the loop, so iterations time only the round trip and
    // the conversion.
    const QByteArray sql = pg.namesSql();
    for (auto _ : state) {
        QStringList names;
        pg.run(state, sql, nullptr, [&](const PGresult *result, int r) {
            names.append(store::orEmpty(pgText(result, r, 0)));
        });
        benchmark::DoNotOptimize(names.size());
    }
}

void listQuestionNumbersLibpq(benchmark::State &state, store::Scope scope,
                              const QString &name = GeneratedBank::bankName(3))
{
    PgConnection pg(int(state.range(0)));
    // The name is sent as UTF-8 text. The QByteArray outlives every run call that points into it.
    const QByteArray bank = name.toUtf8();
    // The statement is asked for with this name, since which statement the backend sends depends
    // on the table it opened.
    const QByteArray sql = pg.numbersSql(name, scope);
    qsizetype n = 0;
    for (auto _ : state) {
        QList<qint64> numbers;
        pg.run(state, sql, bank.constData(), [&](const PGresult *result, int r) {
            // Values arrive as decimal text, so strtoll in base 10 converts each number.
            numbers.append(std::strtoll(PQgetvalue(result, r, 0), nullptr, 10));
        });
        n = numbers.size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["questions"] = double(n);
}

void listAllRowsLibpq(benchmark::State &state)
{
    PgConnection pg(int(state.range(0)));
    for (auto _ : state) {
        QList<store::QuestionRow> rows;
        pg.run(state, "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 ORDER BY 编号",
               nullptr, [&](const PGresult *result, int r) {
                   rows.append({ std::strtoll(PQgetvalue(result, r, 0), nullptr, 10),
                                 pgText(result, r, 1), pgText(result, r, 2), pgText(result, r, 3),
                                 pgText(result, r, 4), pgText(result, r, 5) });
               });
        benchmark::DoNotOptimize(rows.size());
    }
}

// The same undo on the server's limit: the bank's rows, read and deleted untimed, sent back with
// their numbers in one COPY inside a transaction. The rows come out of the server in COPY's own
// text format, so nothing is converted on the way.
void undoBankDeleteLibpq(benchmark::State &state)
{
    PgConnection pg(int(state.range(0)));
    PGconn *conn = pg.handle();
    const QByteArray bank = GeneratedBank::bankName(5).toUtf8();
    // COPY commands answer with COPY_OUT or COPY_IN to start the copy, not with a completion
    // status, so exec accepts both as successes.
    const auto exec = [&](const QByteArray &sql) {
        PGresult *result = PQexec(conn, sql.constData());
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_OUT
            && status != PGRES_COPY_IN)
            state.SkipWithError(PQresultErrorMessage(result));
        PQclear(result);
    };
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray rows;
        exec(
            "COPY (SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 WHERE 所属题库 = '"
            + bank + "' ORDER BY 编号) TO STDOUT");
        char *line = nullptr;
        int length = 0;
        qsizetype n = 0;
        // With async set to 0 the call blocks until a row arrives. It returns -1 when the copy
        // ends and -2 on an error, and both end the loop. Each call yields one row in COPY's text
        // format, so n counts rows.
        while ((length = PQgetCopyData(conn, &line, 0)) > 0) {
            rows.append(line, length);
            // libpq allocates each row, and PQfreemem releases it once its bytes are appended to
            // `rows`.
            PQfreemem(line);
            ++n;
        }
        // After the copy out, PQgetResult returns the command's final result, which is cleared
        // before the DELETE is sent.
        PQclear(PQgetResult(conn));
        exec("DELETE FROM 题 WHERE 所属题库 = '" + bank + "'");
        state.ResumeTiming();
        exec("BEGIN");
        // This exec leaves the connection in the copy-in state, ready for the data.
        exec("COPY 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) FROM STDIN");
        // All the rows go out in one PQputCopyData call, because they were gathered into one
        // buffer, and the copy is ended right after.
        if (PQputCopyData(conn, rows.constData(), int(rows.size())) != 1
            || PQputCopyEnd(conn, nullptr) != 1)
            state.SkipWithError(PQerrorMessage(conn));
        // Results are drained until PQgetResult returns null. The COPY's completion must be
        // COMMAND_OK, and the connection cannot take COMMIT until the draining is done.
        while (PGresult *result = PQgetResult(conn)) {
            if (PQresultStatus(result) != PGRES_COMMAND_OK)
                state.SkipWithError(PQresultErrorMessage(result));
            PQclear(result);
        }
        exec("COMMIT");
        state.counters["questions"] = double(n);
    }
}

// `add` registers a benchmark for every size. When a server is available and the name contains
// "/ours", it also registers a twin with "/server" in its place, running the same function with
// g_onServer set. For example, "FetchQuestion/ours" gains "FetchQuestion/server".
void registerAll(const std::vector<int64_t> &sizes, bool server)
{
    auto add = [&](const char *name, auto fn, benchmark::TimeUnit unit) {
        auto *b = benchmark::RegisterBenchmark(name, [fn](benchmark::State &state) {
                      // The flag is set inside the running lambda, not at registration, because
                      // openStore reads it while each benchmark sets up.
                      g_onServer = false;
                      fn(state);
                  })->Unit(unit);
        for (int64_t n : sizes)
            b->Arg(n);
        std::string serverName = name;
        if (!server || serverName.find("/ours") == std::string::npos)
            return;
        // 5 is the length of "/ours", so exactly that part of the name is replaced.
        serverName.replace(serverName.find("/ours"), 5, "/server");
        b = benchmark::RegisterBenchmark(serverName.c_str(), [fn](benchmark::State &state) {
                g_onServer = true;
                fn(state);
                g_onServer = false;
            })->Unit(unit);
        for (int64_t n : sizes)
            b->Arg(n);
    };
    using benchmark::kMicrosecond;
    using benchmark::kMillisecond;
    // Registration order sets the order in which the benchmarks run, so every read below runs
    // before any write changes the banks.
    add("ListBankNames/ours", listBankNamesOurs, kMillisecond);
    add("ListBankNames/capi", listBankNamesCapi, kMillisecond);
    add(
        "ListQuestionNumbers_all/ours",
        [](benchmark::State &s) { listQuestionNumbersOurs(s, store::Scope::All); }, kMillisecond);
    add(
        "ListQuestionNumbers_all/capi",
        [](benchmark::State &s) { listQuestionNumbersCapi(s, store::Scope::All); }, kMillisecond);
    add(
        "ListQuestionNumbers_marked/ours",
        [](benchmark::State &s) { listQuestionNumbersOurs(s, store::Scope::Marked); },
        kMillisecond);
    add(
        "ListQuestionNumbers_marked/capi",
        [](benchmark::State &s) { listQuestionNumbersCapi(s, store::Scope::Marked); },
        kMillisecond);
    // FetchQuestion reads a single row, so its unit is microseconds where the list reads use
    // milliseconds.
    add("FetchQuestion/ours", fetchQuestionOurs, kMicrosecond);
    add("FetchQuestion/capi", fetchQuestionCapi, kMicrosecond);
    add("ListAllRows/ours", listAllRowsOurs, kMillisecond);
    add("ListAllRows/capi", listAllRowsCapi, kMillisecond);
    if (server) {
        // `direct` registers a benchmark with no server twin and leaves g_onServer alone. The
        // libpq functions do not use it, and the long-name entries set it themselves.
        auto direct = [&](const char *name, auto fn) {
            auto *b = benchmark::RegisterBenchmark(name, fn)->Unit(kMillisecond);
            for (int64_t n : sizes)
                b->Arg(n);
        };
        direct("ListBankNames/libpq", listBankNamesLibpq);
        direct("ListQuestionNumbers_all/libpq",
               [](benchmark::State &s) { listQuestionNumbersLibpq(s, store::Scope::All); });
        direct("ListQuestionNumbers_marked/libpq",
               [](benchmark::State &s) { listQuestionNumbersLibpq(s, store::Scope::Marked); });
        direct("ListAllRows/libpq", listAllRowsLibpq);
        // This undo deletes and re-inserts only the server's copy of bank 5, so the SQLite reads
        // registered after it see the generated files unchanged.
        direct("UndoBankDelete/libpq", undoBankDeleteLibpq);
        // A bank whose name is too long for the b-tree indexes, on the server only.
        for (const store::Scope scope : { store::Scope::All, store::Scope::Marked }) {
            const std::string name = scope == store::Scope::All
                ? "ListQuestionNumbers_longname_all"
                : "ListQuestionNumbers_longname_marked";
            // g_onServer is set around the call, so openStore opens the server copy, and it is
            // cleared afterwards for the benchmarks that follow.
            direct((name + "/server").c_str(), [scope](benchmark::State &s) {
                g_onServer = true;
                listQuestionNumbersOurs(s, scope, ServerBank::longBankName());
                g_onServer = false;
            });
            direct((name + "/libpq").c_str(), [scope](benchmark::State &s) {
                listQuestionNumbersLibpq(s, scope, ServerBank::longBankName());
            });
        }
    }
    // Writes last: they change the generated banks.
    add("WriteNote/ours", writeNoteOurs, kMicrosecond);
    add("WriteNote/capi", writeNoteCapi, kMicrosecond);
    add("TypeNote/ours", typeNoteOurs, kMicrosecond);
    add("TypeNote/capi", typeNoteCapi, kMicrosecond);
    // UndoBankDelete leaves bank 5 as it found it. AddRow, which grows the file with each
    // iteration, comes after it.
    add("UndoBankDelete/ours", undoBankDeleteOurs, kMillisecond);
    add("UndoBankDelete/capi", undoBankDeleteCapi, kMillisecond);
    add("AddRow/ours", addRowOurs, kMicrosecond);
    add("AddRow/capi", addRowCapi, kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
    // A QCoreApplication must exist for the TypeNote benchmarks' processEvents to have an event
    // loop to turn.
    QCoreApplication app(argc, argv);
    // The server is probed once, and registerAll registers the "/server" and "/libpq" entries only
    // when one answers.
    const bool server = ServerBank::available();
    const int status
        = benchsupport::runWithRatios(argc, argv, { 10000, 100000, 1000000 },
                                      [server](const auto &sizes) { registerAll(sizes, server); });
    // The shared server banks are dropped after all the benchmarks have run.
    ServerBank::dropShared();
    return status;
}
