// SPDX-License-Identifier: GPL-3.0-or-later
// A learner's reads at a school's size, on the PostgreSQL server named by the QUIZ_TEST_PG_*
// variables (scripts/bench starts one, with fsync on): a table of 1,000,000 questions in 20
// banks of 50,000 (one in 17 marked in 题 itself, the owner's), 100 learners, each made as
// `quizbank learner add` makes them, with 10% of the questions marked in their own records
// (学员题记录), a quarter of those with a note. All of it is generated on the server, one statement
// a table, then vacuumed and analysed as autovacuum would some time after.
//
//  - LearnerNumbers_all/server, LearnerNumbers_marked/server: ListQuestionNumbers of one bank,
//    Scope::All and Scope::Marked, through the store logged in as a learner.
//  - .../libpq: the limit, the very statement the store's backend sends for that learner, run
//    straight through libpq logged in as the same learner, its numbers turned into the same list.
//
// The goal is 50 ms and 1.5 times the limit. The marked read's plan, from EXPLAIN (ANALYZE,
// BUFFERS) as the learner, is printed once, and counted: index_only (index-only scans) and
// heap_scans (any scan that reads the table: sequential, bitmap heap or plain index scans).
//
// bench_school [--quick] [Google Benchmark flags]   (--quick: 100,000 questions, 10 learners)

#include "ratioreporter.h"
#include "serverbank.h"

#include "postgresbackend.h"
#include "store/learners.h"
#include "store/questionstore.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

using benchsupport::ServerBank;

namespace {

struct Size
{
    int questions = 1000000;
    int learners = 100;
};

Size g_size;

const QString kDatabase = QStringLiteral("quizbench_school");
constexpr int kBanks = 20;

QString bankName(int index)
{
    return QStringLiteral("校本%1").arg(index);
}

// The bank read: 50,000 questions at the full size.
const QString kBank = bankName(3);

void fail(const QString &what, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(why));
    std::abort();
}

// Runs `statements` as the owner, on a connection of their own.
void asOwner(const store::ConnectionSettings &settings, const QStringList &statements)
{
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.databaseName);
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        if (!db.open())
            fail(settings.databaseName, db.lastError().text());
        QSqlQuery query(db);
        for (const QString &sql : statements) {
            if (!query.exec(sql))
                fail(sql.left(200), query.lastError().text());
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// The school's database, made once for the run and dropped with its roles at the end.
class School
{
public:
    School()
    {
        m_owner = ServerBank::emptyDatabase(kDatabase);
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        m_group = QStringLiteral("quizbench_class_") + tag;
        const auto group = store::QuestionStore::setUpLearnerRole(m_owner, m_group);
        if (!group.ok())
            fail(m_group, group.error().text());
        m_password = QUuid::createUuid().toString(QUuid::Id128);
        for (int k = 0; k < g_size.learners; ++k) {
            const QString name = QStringLiteral("quizbench_%1_%2").arg(tag).arg(k);
            const auto added = store::addLearner(m_owner, name, m_password, m_group);
            if (!added.ok())
                fail(name, added.error().text());
            m_learners << name;
        }
        // A bank is 50,000 consecutive numbers, as an import makes it. Learner k marks every
        // tenth question from the (k mod 10)th on, a note on every fourth of those.
        asOwner(
            m_owner,
            { QStringLiteral(
                  "INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) "
                  "SELECT n, '校本' || ((n - 1) / %1), '题目 ' || n, '答案 ' || n, NULL, "
                  "CASE WHEN n %% 17 = 0 THEN '1' ELSE '0' END "
                  "FROM generate_series(1, %2) AS n")
                  .arg(g_size.questions / kBanks)
                  .arg(g_size.questions)
                  .replace(QStringLiteral("%%"), QStringLiteral("%")),
              QStringLiteral("SELECT setval(pg_get_serial_sequence('题', '编号'), %1)")
                  .arg(g_size.questions),
              // As the store makes it, for a database where it has not made it.
              QStringLiteral("CREATE TABLE IF NOT EXISTS 学员题记录 (学员 TEXT NOT NULL DEFAULT "
                             "CURRENT_USER, 编号 BIGINT NOT NULL REFERENCES 题 (编号) ON DELETE "
                             "CASCADE, 自我备注 TEXT, 标记次数 TEXT, PRIMARY KEY (学员, 编号))"),
              QStringLiteral("INSERT INTO 学员题记录 (学员, 编号, 自我备注, 标记次数) "
                             "SELECT '%1' || k, n, CASE WHEN n %% 40 < 10 THEN '记住 ' || n END, "
                             "(1 + n %% 3)::text FROM generate_series(0, %2) AS k, "
                             "LATERAL generate_series(1 + k %% 10, %3, 10) AS n")
                  .arg(QStringLiteral("quizbench_%1_").arg(tag))
                  .arg(g_size.learners - 1)
                  .arg(g_size.questions)
                  .replace(QStringLiteral("%%"), QStringLiteral("%")),
              QStringLiteral("VACUUM ANALYZE 题"), QStringLiteral("VACUUM ANALYZE 学员题记录") });
    }
    ~School()
    {
        for (const QString &name : std::as_const(m_learners)) {
            const auto removed = store::removeLearner(m_owner, name);
            if (!removed.ok())
                std::fprintf(stderr, "%s: %s\n", qPrintable(name),
                             qPrintable(removed.error().text()));
        }
        asOwner(m_owner, { QStringLiteral("DROP OWNED BY %1").arg(m_group) });
        store::ConnectionSettings postgres = m_owner;
        postgres.databaseName = QStringLiteral("postgres");
        asOwner(postgres,
                { QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(kDatabase),
                  QStringLiteral("DROP ROLE %1").arg(m_group) });
    }

    // Logged in as one learner of the middle of the class.
    store::ConnectionSettings learner() const
    {
        store::ConnectionSettings settings = m_owner;
        settings.user = m_learners.at(m_learners.size() / 2);
        settings.password = m_password;
        return settings;
    }

private:
    store::ConnectionSettings m_owner;
    QString m_group;
    QString m_password;
    QStringList m_learners;
};

std::unique_ptr<School> g_school;

School &school()
{
    if (!g_school)
        g_school = std::make_unique<School>();
    return *g_school;
}

void learnerNumbersServer(benchmark::State &state, store::Scope scope)
{
    auto opened = store::QuestionStore::open(school().learner());
    if (!opened.ok())
        fail(QStringLiteral("the learner's store"), opened.error().text());
    qsizetype n = 0;
    for (auto _ : state) {
        auto numbers = opened.value()->ListQuestionNumbers(kBank, scope);
        if (!numbers.ok()) {
            state.SkipWithError(qPrintable(numbers.error().text()));
            break;
        }
        n = numbers.value().size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["questions"] = double(n);
    if (n == 0)
        state.SkipWithError("the bank read has no question for this learner");
}

// Every row of a good result of `sql` with `parameter`, handed to `row`; the error otherwise.
template<typename Row>
bool run(benchmark::State &state, PGconn *conn, const QByteArray &sql, const QByteArray &parameter,
         Row row)
{
    const char *value = parameter.constData();
    PGresult *result = PQexecParams(conn, sql.constData(), 1, nullptr, &value, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok)
        state.SkipWithError(PQresultErrorMessage(result));
    for (int r = 0; ok && r < PQntuples(result); ++r)
        row(result, r);
    PQclear(result);
    return ok;
}

void learnerNumbersLibpq(benchmark::State &state, store::Scope scope)
{
    const store::ConnectionSettings settings = school().learner();
    // The statement the store's backend sends, for this learner on this database.
    store::detail::PostgresBackend backend(settings);
    if (!backend.open(store::QuestionStore::OpenMode::Normal).ok())
        fail(QStringLiteral("the learner's backend"), QStringLiteral("does not open"));
    const QByteArray sql = backend.bankNumbersSql(kBank, scope)
                               .replace(QLatin1Char('?'), QStringLiteral("$1"))
                               .toUtf8();

    const QByteArray host = settings.host.toUtf8();
    const QByteArray port = QByteArray::number(settings.port);
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    const QByteArray database = settings.databaseName.toUtf8();
    const char *keys[] = { "host", "port", "user", "password", "dbname", nullptr };
    const char *values[] = { host.constData(),     port.constData(),     user.constData(),
                             password.constData(), database.constData(), nullptr };
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
        fail(QStringLiteral("libpq"), QString::fromUtf8(PQerrorMessage(conn)));
    const QByteArray bank = kBank.toUtf8();
    qsizetype n = 0;
    for (auto _ : state) {
        QList<qint64> numbers;
        if (!run(state, conn, sql, bank, [&](const PGresult *result, int r) {
                numbers.append(std::strtoll(PQgetvalue(result, r, 0), nullptr, 10));
            }))
            break;
        n = numbers.size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["questions"] = double(n);
    if (n == 0)
        state.SkipWithError("the bank read has no question for this learner");

    // What the server does for it, once, outside the timing.
    int indexOnly = 0;
    int heapScans = 0;
    QByteArray plan;
    run(state, conn, "EXPLAIN (ANALYZE, BUFFERS) " + sql, bank, [&](const PGresult *result, int r) {
        const QByteArray line = PQgetvalue(result, r, 0);
        plan += line + '\n';
        if (line.contains("Index Only Scan"))
            ++indexOnly;
        else if (line.contains("Seq Scan") || line.contains("Heap Scan")
                 || line.contains("Index Scan"))
            ++heapScans;
    });
    state.counters["index_only"] = indexOnly;
    state.counters["heap_scans"] = heapScans;
    // Google Benchmark calls this several times while it settles the iterations: once is enough.
    static bool printed[2] = { false, false };
    if (!std::exchange(printed[scope == store::Scope::Marked], true)) {
        std::fprintf(stderr, "%s as the learner:\n%s\n%s\n",
                     scope == store::Scope::Marked ? "marked" : "all", sql.constData(),
                     plan.constData());
    }
    PQfinish(conn);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            g_size = { 100000, 10 };
    }
    const int status = benchsupport::runWithRatios(argc, argv, { 0 }, [](const auto &) {
        if (!ServerBank::available()) {
            std::fprintf(stderr, "no PostgreSQL server (scripts/bench starts one)\n");
            return;
        }
        benchmark::AddCustomContext("school",
                                    std::to_string(g_size.questions) + " questions in "
                                        + std::to_string(kBanks) + " banks, "
                                        + std::to_string(g_size.learners)
                                        + " learners, 10% of the questions marked by each");
        for (const store::Scope scope : { store::Scope::All, store::Scope::Marked }) {
            const std::string name
                = scope == store::Scope::All ? "LearnerNumbers_all" : "LearnerNumbers_marked";
            benchmark::RegisterBenchmark((name + "/server").c_str(), [scope](benchmark::State &s) {
                learnerNumbersServer(s, scope);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((name + "/libpq").c_str(), [scope](benchmark::State &s) {
                learnerNumbersLibpq(s, scope);
            })->Unit(benchmark::kMillisecond);
        }
    });
    g_school.reset();
    return status;
}
