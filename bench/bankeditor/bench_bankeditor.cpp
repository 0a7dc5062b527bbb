// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's start-up load (connection, every row, the grid model) on generated banks of
// 100,000 and 1,000,000 questions, beside reading the same rows into the same structs straight
// through SQLite's C API ("capi"); and the heap the loaded grid holds, against the size of its
// texts. Then the drawing of the visible part of the grid over a million rows.
//
// bench_bankeditor [--quick] [Google Benchmark flags]   (--quick: the 100,000-question bank only)
//
// Counters: heap_MB is what the loaded rows keep on the heap (malloc's bytes in use, mapped
// blocks included, after the load minus before it; for the editor this includes the open
// connection's page cache); text_MB is the size of every text of every row as UTF-16, the form the
// program holds them in; heap_per_text is their ratio.

#include "generatedbank.h"
#include "ratioreporter.h"

#include "recordeditor.h"
#include "tform1.h"

#include "desktop/messages.h"

#include <QApplication>
#include <QImage>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstring>

using benchsupport::GeneratedBank;
using benchsupport::RawConnection;

namespace {

std::size_t heapInUse()
{
    malloc_trim(0);
    // Large blocks (the row array of a big bank) are mapped on their own, outside the arena.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

qint64 textBytes(const QList<store::QuestionRow> &rows)
{
    qint64 bytes = 0;
    for (const store::QuestionRow &row : rows) {
        for (const store::Text *text :
             { &row.bank, &row.question, &row.answer, &row.note, &row.count })
            bytes += text->has_value() ? (*text)->size() * qint64(sizeof(QChar)) : 0;
    }
    return bytes;
}

void reportMemory(benchmark::State &state, std::size_t heap, const QList<store::QuestionRow> &rows)
{
    const double text = double(textBytes(rows));
    state.counters["heap_MB"] = double(heap) / 1e6;
    state.counters["text_MB"] = text / 1e6;
    state.counters["heap_per_text"] = double(heap) / text;
}

std::unique_ptr<bankeditor::RecordEditor> startEditor(const GeneratedBank &bank)
{
    auto opened = bankeditor::RecordEditor::open(bank.settings());
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().text()));
        std::abort();
    }
    return std::move(opened).value();
}

void startupLoadOurs(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    std::size_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        auto editor = startEditor(bank);
        benchmark::DoNotOptimize(editor->model()->rowCount());
        state.PauseTiming();
        heap = heapInUse() - before;
        if (editor->model()->rowCount() != bank.questions())
            state.SkipWithError("rows missing");
        reportMemory(state, heap, editor->model()->rows());
        editor.reset();
        state.ResumeTiming();
    }
}

void startupLoadCapi(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = heapInUse();
        state.ResumeTiming();
        QList<store::QuestionRow> rows;
        {
            RawConnection raw(bank.path());
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(raw.handle(),
                               "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 "
                               "ORDER BY 编号",
                               -1, &stmt, nullptr);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                rows.append({ sqlite3_column_int64(stmt, 0), benchsupport::columnText(stmt, 1),
                              benchsupport::columnText(stmt, 2), benchsupport::columnText(stmt, 3),
                              benchsupport::columnText(stmt, 4),
                              benchsupport::columnText(stmt, 5) });
            }
            sqlite3_finalize(stmt);
        }
        benchmark::DoNotOptimize(rows.size());
        state.PauseTiming();
        reportMemory(state, heapInUse() - before, rows);
        rows = {};
        state.ResumeTiming();
    }
}

// One full repaint of the grid as the window shows it, scrolled to the middle of the rows.
void gridPaint(benchmark::State &state)
{
    const GeneratedBank &bank = GeneratedBank::shared(int(state.range(0)));
    auto editor = startEditor(bank);
    desktop::BoxMessages messages;
    bankeditor::TForm1 window(*editor, messages);
    window.show();
    QTableView *grid = window.findChild<QTableView *>(QStringLiteral("DBGrid1"));
    grid->scrollTo(editor->model()->index(bank.questions() / 2, 0),
                   QAbstractItemView::PositionAtCenter);
    QImage image(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        grid->viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

void registerAll(const std::vector<int64_t> &sizes)
{
    using benchmark::kMillisecond;
    for (int64_t size : sizes) {
        benchmark::RegisterBenchmark("StartupLoad/ours", startupLoadOurs)
            ->Arg(size)
            ->Unit(kMillisecond)
            ->UseRealTime()
            ->Iterations(size >= 1000000 ? 3 : 10);
        benchmark::RegisterBenchmark("StartupLoad/capi", startupLoadCapi)
            ->Arg(size)
            ->Unit(kMillisecond)
            ->UseRealTime()
            ->Iterations(size >= 1000000 ? 3 : 10);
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
    return benchsupport::runWithRatios(argc, argv, { 100000, 1000000 }, registerAll);
}
