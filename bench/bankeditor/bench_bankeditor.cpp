// SPDX-License-Identifier: GPL-3.0-or-later
// The editor on generated banks of 100,000 and 1,000,000 questions, each figure beside its limit
// measured in the same run ("capi" in the name; the ratio table pairs them):
//  - TimeToWindow: from the start until the window is shown and has answered its first events,
//    beside the same on a database of 20 rows (what the start costs when there is nothing to
//    read).
//  - WholeLoad: from the start until every row is in the grid, beside reading the same rows
//    straight through SQLite's C API with each text's bytes touched but not copied (the loop of
//    direct_read.c, the yardstick for reading the table). Counters: peak_MB is how far the
//    process's peak resident size rose during the load, text_MB the UTF-8 size of every text
//    read, peak_per_text their ratio.
//  - Search: typing a search until the grid shows what it found, beside memmem() over every text.
//  - Sort: a click on a column's title until the grid shows the new order, beside sorting the
//    same keys with std::sort (numbers) or with QCollator's sort keys made for every text.
//  - GridPaint: one full repaint of the grid, scrolled to the middle of the rows.
//
// With a PostgreSQL server named by the QUIZ_TEST_PG_* variables (scripts/bench starts one), the
// start and the whole load also run on a copy of each bank on the server ("server"):
//  - TimeToWindow beside the same start on a copy of a database of 20 rows on the same server
//    ("small").
//  - WholeLoad beside the same rows read straight through libpq ("libpq"): a new connection and
//    the statement the store's read sends, in libpq's single-row mode, so that no more than one
//    row is held at a time, each text's bytes touched but not copied, as in the SQLite read.
//    The same counters as on SQLite.
//
// bench_bankeditor [--quick] [Google Benchmark flags]   (--quick: the 100,000-question bank only)

#include "generatedbank.h"
#include "ratioreporter.h"
#include "serverbank.h"

#include "tform1.h"

#include "bankeditor/recordeditor.h"

#include "desktop/messages.h"

#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using benchsupport::GeneratedBank;
using benchsupport::ServerBank;

namespace {

// The process's resident size now and at its peak, in bytes (Linux's /proc/self/status).
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

// Resets the peak resident size to the present one.
void resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Started
{
    std::unique_ptr<bankeditor::RecordEditor> editor;
    std::unique_ptr<desktop::BoxMessages> messages;
    std::unique_ptr<bankeditor::TForm1> window;
};

// What main() does: open, make the window, show it, start the read.
Started start(const store::ConnectionSettings &settings)
{
    Started s;
    auto opened = bankeditor::RecordEditor::openForLoading(settings);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().text()));
        std::abort();
    }
    s.editor = std::move(opened).value();
    s.messages = std::make_unique<desktop::BoxMessages>();
    s.window = std::make_unique<bankeditor::TForm1>(*s.editor, *s.messages);
    s.window->show();
    s.editor->startLoading();
    return s;
}

// Sleeps between events, as the program's event loop does. (The overload with a time limit drops
// WaitForMoreEvents: it spun a core beside the loader's thread and the server's.)
void waitForRows(const Started &s)
{
    while (s.editor->isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

const GeneratedBank &bankOf(benchmark::State &state)
{
    return GeneratedBank::shared(int(state.range(0)));
}

void timeToWindow(benchmark::State &state, const store::ConnectionSettings &settings)
{
    for (auto _ : state) {
        Started s = start(settings);
        // The window answers: the events queued by showing it have run.
        QCoreApplication::processEvents();
        state.PauseTiming();
        waitForRows(s);
        s = Started();
        state.ResumeTiming();
    }
}

void timeToWindowOurs(benchmark::State &state)
{
    timeToWindow(state, bankOf(state).settings());
}

void timeToWindowSmall(benchmark::State &state)
{
    static GeneratedBank small(20);
    timeToWindow(state, small.settings());
}

void timeToWindowServer(benchmark::State &state)
{
    timeToWindow(state, ServerBank::shared(int(state.range(0))).settings());
}

void timeToWindowServerSmall(benchmark::State &state)
{
    timeToWindow(state, ServerBank::shared(20).settings());
}

// `bank`'s rows, read from the database `settings` names.
void wholeLoad(benchmark::State &state, const GeneratedBank &bank,
               const store::ConnectionSettings &settings)
{
    for (auto _ : state) {
        state.PauseTiming();
        resetPeak();
        const qint64 before = statusBytes("VmRSS:");
        state.ResumeTiming();
        Started s = start(settings);
        waitForRows(s);
        state.PauseTiming();
        const qint64 peak = statusBytes("VmHWM:") - before;
        if (s.editor->model()->rowCount() != bank.questions())
            state.SkipWithError("rows missing");
        state.counters["peak_MB"] = double(peak) / 1e6;
        state.counters["text_MB"] = double(bank.utf8Bytes()) / 1e6;
        state.counters["peak_per_text"] = double(peak) / double(bank.utf8Bytes());
        s = Started();
        state.ResumeTiming();
    }
}

void wholeLoadOurs(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    wholeLoad(state, bank, bank.settings());
}

void wholeLoadServer(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    wholeLoad(state, bank, ServerBank::shared(bank.questions()).settings());
}

// The loop of direct_read.c, the yardstick for reading the table.
void wholeLoadCapi(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(bank.path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(db, "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题", -1,
                           &s, nullptr);
        long rows = 0;
        unsigned check = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            ++rows;
            (void)sqlite3_column_int64(s, 0);
            for (int c = 1; c < 6; ++c) {
                const unsigned char *text = sqlite3_column_text(s, c);
                const int n = sqlite3_column_bytes(s, c);
                if (text && n)
                    check += text[0] + text[n - 1];
            }
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        benchmark::DoNotOptimize(check);
        if (rows != bank.questions())
            state.SkipWithError("rows missing");
    }
}

// The same read straight through libpq, a row at a time: the limit of reading the table on the
// server.
void wholeLoadLibpq(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    const store::ConnectionSettings settings = ServerBank::shared(bank.questions()).settings();
    const QByteArray host = settings.host.toUtf8();
    const QByteArray port = QByteArray::number(settings.port);
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    const QByteArray database = settings.databaseName.toUtf8();
    const char *keys[] = { "host", "port", "user", "password", "dbname", nullptr };
    const char *values[] = { host.constData(),     port.constData(),     user.constData(),
                             password.constData(), database.constData(), nullptr };
    for (auto _ : state) {
        PGconn *conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) {
            state.SkipWithError(PQerrorMessage(conn));
            PQfinish(conn);
            break;
        }
        if (!PQsendQuery(
                conn, "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 ORDER BY 编号")
            || !PQsetSingleRowMode(conn)) {
            state.SkipWithError(PQerrorMessage(conn));
            PQfinish(conn);
            break;
        }
        long rows = 0;
        unsigned check = 0;
        bool failed = false;
        while (PGresult *result = PQgetResult(conn)) {
            const ExecStatusType status = PQresultStatus(result);
            if (status == PGRES_SINGLE_TUPLE) {
                ++rows;
                (void)std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
                for (int c = 1; c < 6; ++c) {
                    const auto *text
                        = reinterpret_cast<const unsigned char *>(PQgetvalue(result, 0, c));
                    const int n = PQgetlength(result, 0, c);
                    if (n)
                        check += text[0] + text[n - 1];
                }
            } else if (status != PGRES_TUPLES_OK) {
                failed = true;
            }
            PQclear(result);
        }
        PQfinish(conn);
        benchmark::DoNotOptimize(check);
        if (failed || rows != bank.questions())
            state.SkipWithError("rows missing");
    }
}

// One loaded editor per size for the searches and sorts, closed before the application ends.
std::map<int, Started> &editors()
{
    static std::map<int, Started> all;
    return all;
}

Started &loaded(const GeneratedBank &bank)
{
    Started &s = editors()[bank.questions()];
    if (!s.editor) {
        s = start(bank.settings());
        waitForRows(s);
    }
    return s;
}

// A question number found once (第N题) and a Latin text of no row, which every text is searched
// for case-blind.
const char *const searches[] = { "第12345题", "Not there" };

void searchOurs(benchmark::State &state)
{
    Started &s = loaded(bankOf(state));
    const QString text = QString::fromUtf8(searches[state.range(1)]);
    for (auto _ : state) {
        s.editor->model()->setSearch(text);
        s.editor->model()->refreshView();
        s.editor->model()->waitForView();
    }
    state.counters["found"] = s.editor->model()->rowCount();
    s.editor->model()->setSearch(QString());
    s.editor->model()->refreshView();
}

void searchCapi(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    // Every text of every row in memory, as the editor holds them, searched with memmem().
    static std::map<int, std::vector<QByteArray>> texts;
    std::vector<QByteArray> &all = texts[bank.questions()];
    if (all.empty()) {
        Started &s = loaded(bank);
        for (const store::QuestionRow &row : s.editor->model()->rows()) {
            for (const store::Text *t : { &row.bank, &row.question, &row.answer, &row.note })
                all.push_back(store::orEmpty(*t).toUtf8());
        }
    }
    const QByteArray needle(searches[state.range(1)]);
    for (auto _ : state) {
        qsizetype found = 0;
        for (const QByteArray &text : all)
            found += memmem(text.constData(), std::size_t(text.size()), needle.constData(),
                            std::size_t(needle.size()))
                != nullptr;
        benchmark::DoNotOptimize(found);
    }
}

void sortOurs(benchmark::State &state)
{
    Started &s = loaded(bankOf(state));
    const int column = int(state.range(1));
    for (auto _ : state) {
        s.editor->model()->sort(column, Qt::AscendingOrder);
        s.editor->model()->waitForView();
        state.PauseTiming();
        s.editor->model()->sort(-1);
        s.editor->model()->waitForView();
        state.ResumeTiming();
    }
}

void sortCapi(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    Started &s = loaded(bank);
    const int column = int(state.range(1));
    const QList<store::QuestionRow> rows = s.editor->model()->rows();
    for (auto _ : state) {
        if (column == bankeditor::QuestionTableModel::Number) {
            std::vector<qint64> numbers;
            numbers.reserve(std::size_t(rows.size()));
            for (const store::QuestionRow &row : rows)
                numbers.push_back(-row.number);
            std::sort(numbers.begin(), numbers.end());
            benchmark::DoNotOptimize(numbers.data());
        } else {
            // The plain exact way: a collation key for every text, then the keys sorted.
            QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
            std::vector<std::pair<QCollatorSortKey, qint64>> keys;
            keys.reserve(std::size_t(rows.size()));
            for (const store::QuestionRow &row : rows)
                keys.emplace_back(collator.sortKey(store::orEmpty(row.question)), row.number);
            std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
                const int c = a.first.compare(b.first);
                return c != 0 ? c < 0 : a.second < b.second;
            });
            benchmark::DoNotOptimize(keys.data());
        }
    }
}

void gridPaint(benchmark::State &state)
{
    const GeneratedBank &bank = bankOf(state);
    Started &s = loaded(bank);
    QTableView *grid = s.window->findChild<QTableView *>(QStringLiteral("DBGrid1"));
    grid->scrollTo(s.editor->model()->index(bank.questions() / 2, 0),
                   QAbstractItemView::PositionAtCenter);
    QImage image(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        grid->viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

void registerAll(const std::vector<int64_t> &sizes, bool server)
{
    using benchmark::kMillisecond;
    using M = bankeditor::QuestionTableModel;
    for (int64_t size : sizes) {
        const int runs = size >= 1000000 ? 3 : 10;
        benchmark::RegisterBenchmark("TimeToWindow/ours", timeToWindowOurs)
            ->Arg(size)
            ->Unit(kMillisecond)
            ->UseRealTime()
            ->Iterations(runs);
        benchmark::RegisterBenchmark("TimeToWindow/capi", timeToWindowSmall)
            ->Arg(size)
            ->Unit(kMillisecond)
            ->UseRealTime()
            ->Iterations(runs);
        benchmark::RegisterBenchmark("WholeLoad/ours", wholeLoadOurs)
            ->Arg(size)
            ->Unit(kMillisecond)
            ->UseRealTime()
            ->Iterations(runs);
        benchmark::RegisterBenchmark("WholeLoad/capi", wholeLoadCapi)
            ->Arg(size)
            ->Unit(kMillisecond)
            ->UseRealTime()
            ->Iterations(runs);
        if (server) {
            benchmark::RegisterBenchmark("TimeToWindow/server", timeToWindowServer)
                ->Arg(size)
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
            benchmark::RegisterBenchmark("TimeToWindow/small", timeToWindowServerSmall)
                ->Arg(size)
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
            benchmark::RegisterBenchmark("WholeLoad/server", wholeLoadServer)
                ->Arg(size)
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
            benchmark::RegisterBenchmark("WholeLoad/libpq", wholeLoadLibpq)
                ->Arg(size)
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
        }
        for (int which = 0; which < 2; ++which) {
            benchmark::RegisterBenchmark("Search/ours", searchOurs)
                ->Args({ size, which })
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
            benchmark::RegisterBenchmark("Search/capi", searchCapi)
                ->Args({ size, which })
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
        }
        for (int column : { int(M::Number), int(M::Question) }) {
            benchmark::RegisterBenchmark("Sort/ours", sortOurs)
                ->Args({ size, column })
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
            benchmark::RegisterBenchmark("Sort/capi", sortCapi)
                ->Args({ size, column })
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
        }
        for (int column : { int(M::Count), int(M::Bank), int(M::Answer) }) {
            benchmark::RegisterBenchmark("Sort/ours", sortOurs)
                ->Args({ size, column })
                ->Unit(kMillisecond)
                ->UseRealTime()
                ->Iterations(runs);
        }
    }
    benchmark::RegisterBenchmark("GridPaint", gridPaint)
        ->Arg(sizes.back())
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    const bool server = ServerBank::available();
    const int status
        = benchsupport::runWithRatios(argc, argv, { 100000, 1000000 },
                                      [server](const auto &sizes) { registerAll(sizes, server); });
    editors().clear();
    ServerBank::dropShared();
    return status;
}
