// SPDX-License-Identifier: GPL-3.0-or-later
// A drill over a bank of 100,000 questions: loading the selection, and drawing every question of
// it one by one. Goals: a load under 100 ms, every single draw under 1 ms.
//
// The program's start up to its list of banks, on generated databases of 20 and of 1,000,000
// questions in 20 banks. Goal: on a million questions within 20 ms of the start on twenty.

#include "generatedbank.h"

#include "quizdrill/datamodule2.h"
#include "quizdrill/drill.h"

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kQuestions = 100000;
const QString kBank = QStringLiteral("大题库");

struct Bank
{
    QTemporaryDir dir;
    std::unique_ptr<store::QuestionStore> db;
};

Bank *bank = nullptr;

bool makeBank(Bank &b)
{
    store::ConnectionSettings settings;
    settings.fileName = b.dir.filePath(QStringLiteral("db.DLL"));
    if (!store::QuestionStore::create(settings).ok())
        return false;
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return false;
    b.db = std::move(opened).value();
    store::QuestionStore &db = *b.db;
    const store::Status filled = db.inTransaction([&db] {
        const QString answer = QStringLiteral("答案：").repeated(20);
        for (int i = 0; i < kQuestions; ++i) {
            auto number
                = db.AddRow(kBank, QStringLiteral("第%1题：这道题问的是什么？").arg(i), answer);
            if (!number.ok())
                return number.status();
        }
        // A second bank the selection has to leave out.
        for (int i = 0; i < 1000; ++i) {
            auto number = db.AddRow(QStringLiteral("小题库"), QStringLiteral("别的题"), answer);
            if (!number.ok())
                return number.status();
        }
        return store::Status();
    });
    return filled.ok();
}

void loadBank(benchmark::State &state)
{
    quizdrill::Drill drill(*bank->db);
    for (auto _ : state) {
        if (!drill.load(kBank, store::Scope::All).ok() || drill.total() != kQuestions) {
            state.SkipWithError("load failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kQuestions);
}
// Reported under the names the measurements so far were taken with.
BENCHMARK(loadBank)->Name("BM_Load")->Unit(benchmark::kMillisecond);

// Every draw of a whole drill, timed one by one: the mean, the 99th and 99.9th percentiles and
// the slowest are reported. (On a busy machine the slowest is mostly the scheduler's doing.)
void drawEveryQuestion(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    quizdrill::Drill drill(*bank->db);
    std::vector<double> times;
    times.reserve(size_t(kQuestions) * 2);
    for (auto _ : state) {
        state.PauseTiming();
        if (!drill.load(kBank, store::Scope::All).ok()) {
            state.SkipWithError("load failed");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < kQuestions; ++i) {
            const auto start = Clock::now();
            const quizdrill::Draw draw = drill.draw();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (draw.outcome != quizdrill::Draw::Outcome::Shown) {
                state.SkipWithError("draw failed");
                return;
            }
            times.push_back(seconds);
        }
    }
    state.SetItemsProcessed(int64_t(times.size()));
    std::sort(times.begin(), times.end());
    auto quantile
        = [&times](double q) { return times[size_t(q * double(times.size() - 1))] * 1e6; };
    double sum = 0;
    for (double t : times)
        sum += t;
    state.counters["mean_draw_us"] = sum / double(times.size()) * 1e6;
    state.counters["p99_draw_us"] = quantile(0.99);
    state.counters["p999_draw_us"] = quantile(0.999);
    state.counters["slowest_draw_us"] = times.back() * 1e6;
}
BENCHMARK(drawEveryQuestion)
    ->Name("BM_DrawEveryQuestion")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// What the window waits for before it shows: the store opened, as the program opens it, and the
// banks read for the drop-down box. Closing the store is not part of it.
void start(benchmark::State &state)
{
    const benchsupport::GeneratedBank &generated
        = benchsupport::GeneratedBank::shared(int(state.range(0)));
    for (auto _ : state) {
        auto module = quizdrill::DataModule2::create(generated.settings());
        if (!module.ok()) {
            state.SkipWithError("open failed");
            return;
        }
        quizdrill::Drill drill(module.value()->store());
        const auto names = drill.bankNames();
        if (!names.ok() || names.value().size() != 20) {
            state.SkipWithError("no bank names");
            return;
        }
        state.PauseTiming();
        module = store::Error();
        state.ResumeTiming();
    }
}
BENCHMARK(start)->Name("BM_Start")->Arg(20)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The pick alone: a fresh seed from the clock and one uniform index.
void pick(benchmark::State &state)
{
    quizdrill::Picker picker;
    for (auto _ : state)
        benchmark::DoNotOptimize(picker.pick(kQuestions));
}
BENCHMARK(pick)->Name("BM_Pick");

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Bank b;
    if (!makeBank(b)) {
        std::fprintf(stderr, "cannot build the test bank\n");
        return 1;
    }
    bank = &b;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
