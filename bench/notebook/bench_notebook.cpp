// SPDX-License-Identifier: GPL-3.0-or-later
// The learner's figures and the wrong-question notebook. Goals: the figures of a
// 1,000,000-question database within 1 s; a notebook of 10,000 marked questions within 5 s; a
// notebook of one question of letters without a space in a time that grows with its length:
// about the same time a letter at 100,000 letters and at 400,000.
//
// Beside each, the same work straight through the C libraries in the same run: for the figures,
// the two queries they are made of stepped through SQLite's C API, each text touched once; for
// the notebook, every text of it set by Pango and drawn into a Cairo PDF in one pass, with no
// pages counted, no page numbers and no file kept (the least the typesetting itself costs); for
// the unbroken text, its letters set by Pango as lines already cut to the width, one layout a
// line with nothing left to break (setting it as one paragraph, Pango's own way, takes time
// growing with the square of its length: no limit to hold anything to).

#include "generatedbank.h"
#include "ratioreporter.h"
#include "serverbank.h"

#include "notebook/figures.h"
#include "notebook/notebookpdf.h"

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>

namespace {

// Every seventh generated question is marked: 70,000 questions hold 10,000 marked ones.
constexpr int notebookQuestions = 70000;

// Times gathering the figures for all banks (std::nullopt) from a store opened with `settings`,
// either a local generated bank or a server copy. Only the last pass's count of wrong questions is
// reported, as "marked".
void figuresOurs(benchmark::State &state, const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    qint64 marked = 0;
    for (auto _ : state) {
        auto figures = notebook::gather(*opened.value(), std::nullopt);
        if (!figures.ok()) {
            state.SkipWithError("gather failed");
            return;
        }
        marked = figures.value().wrong.size();
    }
    state.counters["marked"] = double(marked);
}

// The two queries are prepared once, before the clock runs. Each pass steps both to the end and
// resets them so the next pass runs them afresh. `check` adds up the counts and the first and last
// byte of every text, so no read can be optimised away.
void figuresCapi(benchmark::State &state, const benchsupport::GeneratedBank &bank)
{
    benchsupport::RawConnection raw(bank.path());
    sqlite3_stmt *counts = nullptr;
    sqlite3_stmt *rows = nullptr;
    sqlite3_prepare_v2(raw.handle(), "SELECT 所属题库, count(*) FROM 题 GROUP BY 所属题库", -1,
                       &counts, nullptr);
    sqlite3_prepare_v2(raw.handle(),
                       "SELECT 编号, 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 题 "
                       "WHERE 标记次数 <> '0' ORDER BY 编号",
                       -1, &rows, nullptr);
    unsigned check = 0;
    for (auto _ : state) {
        while (sqlite3_step(counts) == SQLITE_ROW)
            check += unsigned(sqlite3_column_int64(counts, 1));
        sqlite3_reset(counts);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            // Columns 1 to 5 are every selected text; column 0, the number, is not read. A NULL or
            // empty value adds nothing.
            for (int c = 1; c < 6; ++c) {
                const unsigned char *text = sqlite3_column_text(rows, c);
                const int n = sqlite3_column_bytes(rows, c);
                if (text && n)
                    check += text[0] + text[n - 1];
            }
        }
        sqlite3_reset(rows);
    }
    benchmark::DoNotOptimize(check);
    sqlite3_finalize(counts);
    sqlite3_finalize(rows);
}

// Each pass deletes the previous PDF, gathers the figures again and writes the notebook. Pages and
// file size come from the last pass.
void notebookOurs(benchmark::State &state, const benchsupport::GeneratedBank &bank)
{
    auto opened = store::QuestionStore::open(bank.settings());
    QTemporaryDir out;
    if (!opened.ok() || !out.isValid()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    int pages = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QString path = out.filePath(QStringLiteral("错题本.pdf"));
        QFile::remove(path);
        auto figures = notebook::gather(*opened.value(), std::nullopt);
        if (!figures.ok()) {
            state.SkipWithError("gather failed");
            return;
        }
        notebook::NotebookRequest request;
        request.path = path;
        request.date = QDate::currentDate();
        auto written = notebook::writeNotebook(request, figures.value());
        // Every seventh generated question is marked, so a bank of 70,000 must give exactly 10,000
        // written questions; any other count stops the run.
        if (!written.ok() || written.value().questions != bank.questions() / 7) {
            state.SkipWithError("the notebook was not written whole");
            return;
        }
        pages = written.value().pages;
        bytes = QFile(path).size();
    }
    state.counters["pages"] = pages;
    // Bytes to mebibytes: 3,145,728 bytes reports as 3.0.
    state.counters["MiB"] = double(bytes) / (1 << 20);
}

// Cairo's write callback for the PDF streams below: it accepts every chunk and keeps nothing, so
// the whole PDF is still produced but no file is written.
cairo_status_t discard(void *, const unsigned char *, unsigned int)
{
    return CAIRO_STATUS_SUCCESS;
}

// For each pass, the marked rows are read through the store and drawn on a fresh A4 (595 by 842
// point) PDF surface. A single layout, 480 points wide with word-then-letter wrapping, is reused
// for every question, answer and note. The surface and its objects are freed inside the pass, so
// each pass finishes a whole PDF.
void notebookCapi(benchmark::State &state, const benchsupport::GeneratedBank &bank)
{
    auto opened = store::QuestionStore::open(bank.settings());
    if (!opened.ok()) {
        state.SkipWithError("cannot open the database");
        return;
    }
    for (auto _ : state) {
        auto rows = opened.value()->listMarkedRows();
        if (!rows.ok()) {
            state.SkipWithError("read failed");
            return;
        }
        cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(discard, nullptr, 595, 842);
        cairo_t *cr = cairo_create(surface);
        PangoLayout *layout = pango_cairo_create_layout(cr);
        PangoFontDescription *font = pango_font_description_from_string("Noto Sans CJK SC 10.5");
        pango_layout_set_font_description(layout, font);
        pango_layout_set_width(layout, 480 * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        double y = 0;
        for (const store::QuestionRow &row : rows.value()) {
            for (const store::Text *text : { &row.question, &row.answer, &row.note }) {
                const QByteArray utf8 = store::orEmpty(*text).toUtf8();
                pango_layout_set_text(layout, utf8.constData(), int(utf8.size()));
                int height = 0;
                pango_layout_get_size(layout, nullptr, &height);
                // A text that would end more than 780 points below the top margin starts a new
                // page. For example, y = 700 and a height of 100 points gives 800, so the page is
                // shown and the text is drawn at 56. A text taller than a page is still drawn
                // whole on the fresh page.
                if (y + height / PANGO_SCALE > 780) {
                    cairo_show_page(cr);
                    y = 0;
                }
                cairo_move_to(cr, 56, 56 + y);
                pango_cairo_show_layout(cr, layout);
                y += double(height) / PANGO_SCALE;
            }
        }
        // This shows the last, partly filled page. cairo_surface_finish then flushes the PDF into
        // `discard` before the surface is destroyed.
        cairo_show_page(cr);
        pango_font_description_free(font);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
    }
}

// The letters of the unbroken question.
QString unbrokenText(int letters)
{
    // A run of 'a' with no space, so wrapping has no word boundary to break at. Each letter is one
    // byte in UTF-8.
    return QString(letters, u'a');
}

// Builds by hand the figures of one bank, 数学, with one marked question. That same question is the
// bank's most often marked one and the whole wrong list. Only the notebook writing is timed; the
// figures are built before the loop.
void unbrokenOurs(benchmark::State &state, int letters)
{
    notebook::Figures figures;
    notebook::BankFigures bank;
    bank.bank = QStringLiteral("数学");
    bank.questions = bank.marked = 1;
    bank.marks = 2;
    notebook::WrongQuestion question;
    question.row.number = 1;
    question.row.bank = bank.bank;
    question.row.question = unbrokenText(letters);
    question.row.answer = QStringLiteral("答");
    question.row.count = QStringLiteral("2");
    question.times = 2;
    bank.mostOften.append(question);
    figures.banks.append(bank);
    figures.wrong.append(question);
    QTemporaryDir out;
    if (!out.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    int pages = 0;
    for (auto _ : state) {
        const QString path = out.filePath(QStringLiteral("错题本.pdf"));
        QFile::remove(path);
        notebook::NotebookRequest request;
        request.path = path;
        request.date = QDate::currentDate();
        auto written = notebook::writeNotebook(request, figures);
        if (!written.ok()) {
            state.SkipWithError("the notebook was not written");
            return;
        }
        pages = written.value().pages;
    }
    state.counters["pages"] = pages;
}

// The surface, layout and font are made once, outside the timing. Every pass appends its pages to
// the same stream, and everything is freed after the last pass.
void unbrokenCapi(benchmark::State &state, int letters)
{
    const QByteArray text = unbrokenText(letters).toUtf8();
    cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(discard, nullptr, 595, 842);
    cairo_t *cr = cairo_create(surface);
    PangoLayout *layout = pango_cairo_create_layout(cr);
    // At 72 dpi one point is one device unit. pango_layout_context_changed makes the layout take
    // up the new resolution before it is measured.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
    pango_layout_context_changed(layout);
    PangoFontDescription *font = pango_font_description_from_string("Noto Sans CJK SC 10.5");
    pango_layout_set_font_description(layout, font);
    // How many letters a line of the notebook's width holds, found before the clock runs.
    pango_layout_set_width(layout, 450 * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Only the first 2000 bytes are laid out. The first line's length, in bytes and so in letters
    // here, becomes the chunk size for the timed loop.
    pango_layout_set_text(layout, text.constData(), 2000);
    const int perLine = pango_layout_get_line_readonly(layout, 0)->length;
    // A width of -1 turns wrapping off, so each chunk set below stays a single line with nothing
    // to break.
    pango_layout_set_width(layout, -1);
    for (auto _ : state) {
        double y = 0;
        // With, say, 90 letters a line, 100,000 letters give 1,112 chunks; the last holds the
        // remaining 10 letters. qMin keeps the last chunk inside the text.
        for (int start = 0; start < text.size(); start += perLine) {
            pango_layout_set_text(layout, text.constData() + start,
                                  int(qMin<qsizetype>(perLine, text.size() - start)));
            int height = 0;
            pango_layout_get_size(layout, nullptr, &height);
            // 715 points, not 780 as in notebookCapi. Heights are divided as doubles here.
            if (y + double(height) / PANGO_SCALE > 715) {
                cairo_show_page(cr);
                y = 0;
            }
            cairo_move_to(cr, 56, 56 + y);
            pango_cairo_show_layout(cr, layout);
            y += double(height) / PANGO_SCALE;
        }
        // Ends the pass's last page, so each pass starts on a new page.
        cairo_show_page(cr);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The server's copies go while the application, which their driver needs, is still there.
    const auto drop = qScopeGuard([] { benchsupport::ServerBank::dropShared(); });
    // Registers the benchmarks for the sizes 100,000 and 1,000,000.
    return benchsupport::runWithRatios(argc, argv, { 100000, 1000000 }, [](const auto &sizes) {
        for (int64_t size : sizes) {
            const int n = int(size);
            benchmark::RegisterBenchmark(
                ("BM_Figures/ours/" + std::to_string(n)).c_str(),
                [n](benchmark::State &state) {
                    // The shared bank is fetched inside the lambda, so the call happens when the
                    // benchmark runs, not when it is registered.
                    figuresOurs(state, benchsupport::GeneratedBank::shared(n).settings());
                })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("BM_Figures/capi/" + std::to_string(n)).c_str(),
                                         [n](benchmark::State &state) {
                                             figuresCapi(state,
                                                         benchsupport::GeneratedBank::shared(n));
                                         })
                ->Unit(benchmark::kMillisecond);
            // The server variant runs the same figuresOurs code on a server copy, and is
            // registered only when a server is available.
            if (benchsupport::ServerBank::available())
                benchmark::RegisterBenchmark(
                    ("BM_Figures/server/" + std::to_string(n)).c_str(),
                    [n](benchmark::State &state) {
                        figuresOurs(state, benchsupport::ServerBank::shared(n).settings());
                    })
                    ->Unit(benchmark::kMillisecond);
        }
        // Named by its 10,000 marked questions and held to three passes, each of which writes a
        // whole notebook.
        benchmark::RegisterBenchmark(
            ("BM_Notebook/ours/" + std::to_string(notebookQuestions / 7)).c_str(),
            [](benchmark::State &state) {
                notebookOurs(state, benchsupport::GeneratedBank::shared(notebookQuestions));
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        // Four times the letters: a time that grows with the length shows about four times the
        // total at 400,000.
        for (int letters : { 100000, 400000 }) {
            benchmark::RegisterBenchmark(
                ("BM_NotebookUnbroken/ours/" + std::to_string(letters)).c_str(),
                [letters](benchmark::State &state) { unbrokenOurs(state, letters); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark(
                ("BM_NotebookUnbroken/capi/" + std::to_string(letters)).c_str(),
                [letters](benchmark::State &state) { unbrokenCapi(state, letters); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
        benchmark::RegisterBenchmark(
            ("BM_Notebook/capi/" + std::to_string(notebookQuestions / 7)).c_str(),
            [](benchmark::State &state) {
                notebookCapi(state, benchsupport::GeneratedBank::shared(notebookQuestions));
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    });
}
