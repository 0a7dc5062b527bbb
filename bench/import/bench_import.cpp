// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank import of a generated CSV of 10,000 and 1,000,000 questions into an empty database,
// beside SQLite's own `sqlite3 .import` of the same file into the same empty table ("capi"). Both
// run as the programs a user would start; both keep the file's numbers, in one transaction, into
// the table and indexes the store creates.
//
// Two more lines show where quizbank's time goes: reading the file alone (decoding, libcsv, the
// texts made QStrings) and the whole import in this process (without starting quizbank).
//
// With a PostgreSQL server named by the QUIZ_TEST_PG_* variables (scripts/bench starts one), the
// same CSV goes into an empty database on the server: the whole import in this process, the rows
// sent in one COPY ("server"), beside `psql \copy` of the same file into the same empty table
// ("psql").
//
// Exports: quizbank export of the same questions (100,000 and 1,000,000; 10,000 with --quick)
// from a database to CSV, and to .xlsx, beside `sqlite3 -csv -header` writing the same table out
// as CSV ("capi"); each with the largest resident memory the program took (peak_MiB).
//
// Workbooks: quizbank import of the same questions as one .xlsx (100,000 of them; 10,000 with
// --quick), beside `sqlite3 .import` of the same rows as CSV.
//
// bench_import [--quick] [Google Benchmark flags]   (--quick: the 10,000-question file only)

#include "ratioreporter.h"
#include "serverbank.h"

#include "bankimport/csvsource.h"
#include "bankimport/importer.h"
#include "bankimport/workbookwriter.h"

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

const char *const kPhrases[] = { "下列关于", "函数的极限", "正确的是", "请说明理由", "在三角形中",
                                 "已知数列", "的通项公式", "求证",     "英语单词",   "的意思是",
                                 "历史上",   "哪一年",     "发生了",   "化学反应",   "的产物" };

QByteArray phrase(unsigned seed, int length)
{
    QByteArray text;
    while (text.size() < length * 3) {
        text += kPhrases[seed % std::size(kPhrases)];
        seed = seed * 1103515245u + 12345u;
    }
    return text;
}

// A teacher's sheet as quizbank export writes it: every column, a header, quoted texts, some
// answers on several lines with quotes in them.
class GeneratedCsv
{
public:
    explicit GeneratedCsv(int rows)
        : m_rows(rows)
    {
        m_path = m_dir.filePath(QStringLiteral("questions.csv"));
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        QByteArray out = "编号,所属题库,题目,答案,自我备注,标记次数\r\n";
        for (int i = 0; i < rows; ++i) {
            const unsigned seed = unsigned(i) * 2654435761u;
            out += QByteArray::number(i + 1) + ",\"题库" + QByteArray::number(i % 20) + "\",\"第"
                + QByteArray::number(i + 1) + "题：" + phrase(seed, 20 + int(seed % 60)) + "\",\"";
            if (i % 10 == 0)
                out += "第一行\r\n第二行 \"\"引号\"\"";
            else
                out += phrase(seed >> 3, 4 + int(seed % 30));
            out += "\",\"" + (i % 5 == 0 ? phrase(seed >> 5, 10) : QByteArray()) + "\",\""
                + (i % 7 == 0 ? "2" : "0") + "\"\r\n";
            if (out.size() > (1 << 20)) {
                file.write(out);
                out.clear();
            }
        }
        file.write(out);
        m_bytes = file.size();
    }

    static GeneratedCsv &shared(int rows)
    {
        static std::map<int, std::unique_ptr<GeneratedCsv>> files;
        auto &file = files[rows];
        if (!file)
            file = std::make_unique<GeneratedCsv>(rows);
        return *file;
    }

    QString path() const { return m_path; }
    int rows() const { return m_rows; }
    qint64 bytes() const { return m_bytes; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_rows;
    qint64 m_bytes = 0;
};

// An empty database made by the store, in a folder of its own.
struct EmptyDatabase
{
    EmptyDatabase()
    {
        settings.fileName = dir.filePath(QStringLiteral("db.DLL"));
        if (!store::QuestionStore::create(settings).ok())
            std::abort();
    }
    QTemporaryDir dir;
    store::ConnectionSettings settings;
};

qint64 rowCount(const QString &path)
{
    sqlite3 *db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM 题", -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

void runProgram(benchmark::State &state, const QString &program, const QStringList &args,
                const QString &database, int rows)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        state.SkipWithError("the program failed");
        return;
    }
    state.PauseTiming();
    if (rowCount(database) != rows)
        state.SkipWithError("wrong number of rows imported");
    state.ResumeTiming();
}

void importOurs(benchmark::State &state)
{
    const GeneratedCsv &csv = GeneratedCsv::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDatabase db;
        state.ResumeTiming();
        runProgram(state, QStringLiteral(QUIZBANK_PATH),
                   { QStringLiteral("import"), csv.path(), QStringLiteral("--into"),
                     db.settings.fileName },
                   db.settings.fileName, csv.rows());
    }
    state.SetBytesProcessed(state.iterations() * csv.bytes());
}

void importCapi(benchmark::State &state)
{
    const GeneratedCsv &csv = GeneratedCsv::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDatabase db;
        state.ResumeTiming();
        runProgram(state, QStringLiteral("sqlite3"),
                   { db.settings.fileName,
                     QStringLiteral(".import --csv --skip 1 '%1' 题").arg(csv.path()) },
                   db.settings.fileName, csv.rows());
    }
    state.SetBytesProcessed(state.iterations() * csv.bytes());
}

void readOnly(benchmark::State &state)
{
    const GeneratedCsv &csv = GeneratedCsv::shared(int(state.range(0)));
    for (auto _ : state) {
        CsvSource source(csv.path(), {});
        qint64 rows = 0;
        const store::Status status = source.read([&rows](const store::QuestionRow &row) {
            rows += row.question.has_value();
            return store::Status();
        });
        if (!status.ok() || rows != csv.rows())
            state.SkipWithError("reading failed");
    }
    state.SetBytesProcessed(state.iterations() * csv.bytes());
}

void importInProcess(benchmark::State &state)
{
    const GeneratedCsv &csv = GeneratedCsv::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDatabase db;
        auto opened = store::QuestionStore::open(db.settings);
        if (!opened.ok())
            std::abort();
        state.ResumeTiming();
        CsvSource source(csv.path(), {});
        Importer importer(*opened.value());
        const auto counts = importer.run(source);
        if (!counts.ok() || counts.value().imported != csv.rows())
            state.SkipWithError("import failed");
        state.PauseTiming();
        opened = store::Error();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * csv.bytes());
}

void serverImportOurs(benchmark::State &state)
{
    const GeneratedCsv &csv = GeneratedCsv::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const store::ConnectionSettings settings
            = benchsupport::ServerBank::emptyDatabase(QStringLiteral("quizbench_import"));
        auto opened = store::QuestionStore::open(settings);
        if (!opened.ok())
            std::abort();
        state.ResumeTiming();
        CsvSource source(csv.path(), {});
        Importer importer(*opened.value());
        const auto counts = importer.run(source);
        if (!counts.ok() || counts.value().imported != csv.rows())
            state.SkipWithError(counts.ok() ? "wrong number of rows imported"
                                            : qPrintable(counts.error().text()));
        state.PauseTiming();
        opened = store::Error();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * csv.bytes());
}

void serverImportPsql(benchmark::State &state)
{
    const GeneratedCsv &csv = GeneratedCsv::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const store::ConnectionSettings settings
            = benchsupport::ServerBank::emptyDatabase(QStringLiteral("quizbench_import"));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSWORD"), settings.password);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        const QStringList args { QStringLiteral("-X"),
                                 QStringLiteral("-v"),
                                 QStringLiteral("ON_ERROR_STOP=1"),
                                 QStringLiteral("-h"),
                                 settings.host,
                                 QStringLiteral("-p"),
                                 QString::number(settings.port),
                                 QStringLiteral("-U"),
                                 settings.user,
                                 QStringLiteral("-d"),
                                 settings.databaseName,
                                 QStringLiteral("-c"),
                                 QStringLiteral("\\copy 题 (编号, 所属题库, 题目, 答案, 自我备注, "
                                                "标记次数) FROM '%1' WITH (FORMAT csv, HEADER)")
                                     .arg(csv.path()) };
        state.ResumeTiming();
        process.start(QStringLiteral("psql"), args);
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            state.SkipWithError("psql failed");
    }
    state.SetBytesProcessed(state.iterations() * csv.bytes());
}

// The generated CSV's rows as one workbook, written by the export's own writer.
class GeneratedXlsx
{
public:
    explicit GeneratedXlsx(int rows)
        : m_csv(GeneratedCsv::shared(rows))
    {
        QList<store::QuestionRow> all;
        CsvSource source(m_csv.path(), {});
        if (!source
                 .read([&all](const store::QuestionRow &row) {
                     all << row;
                     return store::Status();
                 })
                 .ok())
            std::abort();
        m_path = m_dir.filePath(QStringLiteral("questions.xlsx"));
        if (!WorkbookWriter::write(m_path, all).ok())
            std::abort();
        m_bytes = QFileInfo(m_path).size();
    }

    static GeneratedXlsx &shared(int rows)
    {
        static std::map<int, std::unique_ptr<GeneratedXlsx>> files;
        auto &file = files[rows];
        if (!file)
            file = std::make_unique<GeneratedXlsx>(rows);
        return *file;
    }

    QString path() const { return m_path; }
    const GeneratedCsv &csv() const { return m_csv; }
    qint64 bytes() const { return m_bytes; }

private:
    const GeneratedCsv &m_csv;
    QTemporaryDir m_dir;
    QString m_path;
    qint64 m_bytes = 0;
};

void xlsxImportOurs(benchmark::State &state)
{
    const GeneratedXlsx &xlsx = GeneratedXlsx::shared(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        EmptyDatabase db;
        state.ResumeTiming();
        runProgram(state, QStringLiteral(QUIZBANK_PATH),
                   { QStringLiteral("import"), xlsx.path(), QStringLiteral("--into"),
                     db.settings.fileName },
                   db.settings.fileName, xlsx.csv().rows());
    }
    state.SetBytesProcessed(state.iterations() * xlsx.bytes());
}

// A database holding the generated rows, for the exports: one per size, made the first time it
// is asked for.
struct FilledDatabase
{
    explicit FilledDatabase(const GeneratedCsv &csv)
    {
        auto opened = store::QuestionStore::open(db.settings);
        if (!opened.ok())
            std::abort();
        CsvSource source(csv.path(), {});
        Importer importer(*opened.value());
        if (!importer.run(source).ok())
            std::abort();
    }

    static FilledDatabase &shared(int rows)
    {
        static std::map<int, std::unique_ptr<FilledDatabase>> databases;
        auto &filled = databases[rows];
        if (!filled)
            filled = std::make_unique<FilledDatabase>(GeneratedCsv::shared(rows));
        return *filled;
    }

    EmptyDatabase db;
};

// Runs `program` as a user starts it, its standard output into `output` (thrown away when
// empty), and returns the largest resident memory it took, in KiB, as GNU time reports it (a child
// started straight from here would be charged this process's memory too: the kernel counts what
// a process held when it replaced itself by another program). -1 when it failed.
qint64 runMeasured(const QString &program, const QStringList &args, const QString &output = {})
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("peak"));
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(output.isEmpty() ? QProcess::nullDevice() : output);
    process.start(QStringLiteral("/usr/bin/time"),
                  QStringList { QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
                                report, program }
                      + args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    QFile file(report);
    bool ok = false;
    const qint64 kib
        = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&ok) : 0;
    return ok ? kib : -1;
}

// One export a run, into a file that is not there yet (the export never overwrites one), which
// goes again before the next run.
void exportOurs(benchmark::State &state, const QString &suffix)
{
    const FilledDatabase &filled = FilledDatabase::shared(int(state.range(0)));
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("out") + suffix);
    qint64 peak = 0;
    for (auto _ : state) {
        const qint64 kib = runMeasured(QStringLiteral(QUIZBANK_PATH),
                                       { QStringLiteral("export"), file, QStringLiteral("--from"),
                                         filled.db.settings.fileName });
        if (kib < 0)
            state.SkipWithError("the export failed");
        peak = std::max(peak, kib);
        state.PauseTiming();
        QFile::remove(file);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = double(peak) / 1024;
}

void csvExportOurs(benchmark::State &state)
{
    exportOurs(state, QStringLiteral(".csv"));
}

void xlsxExportOurs(benchmark::State &state)
{
    exportOurs(state, QStringLiteral(".xlsx"));
}

// The limit of both: SQLite's own shell writing the table out as CSV.
void exportCapi(benchmark::State &state)
{
    const FilledDatabase &filled = FilledDatabase::shared(int(state.range(0)));
    QTemporaryDir out;
    qint64 peak = 0;
    for (auto _ : state) {
        const qint64 kib
            = runMeasured(QStringLiteral("sqlite3"),
                          { QStringLiteral("-csv"), QStringLiteral("-header"),
                            filled.db.settings.fileName, QStringLiteral("SELECT * FROM 题") },
                          out.filePath(QStringLiteral("out.csv")));
        if (kib < 0)
            state.SkipWithError("sqlite3 failed");
        peak = std::max(peak, kib);
    }
    state.counters["peak_MiB"] = double(peak) / 1024;
}

} // namespace

int main(int argc, char *argv[])
{
    bool quick = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    QCoreApplication app(count, args.data());

    std::vector<int> sizes { 10000 };
    if (!quick)
        sizes.push_back(1000000);
    for (const int size : sizes) {
        const int iterations = size >= 1000000 ? 1 : 10;
        using Function = void (*)(benchmark::State &);
        const std::pair<const char *, Function> benchmarks[] = {
            { "csv_import/ours", importOurs },
            { "csv_import/capi", importCapi },
            { "csv_import_in_process", importInProcess },
            { "csv_read_only", readOnly },
        };
        for (const auto &[name, function] : benchmarks) {
            benchmark::RegisterBenchmark(name, function)
                ->Arg(size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(iterations);
        }
        if (benchsupport::ServerBank::available()) {
            for (const auto &[name, function] :
                 { std::pair<const char *, Function> { "csv_import/server", serverImportOurs },
                   std::pair<const char *, Function> { "csv_import/psql", serverImportPsql } })
                benchmark::RegisterBenchmark(name, function)
                    ->Arg(size)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(size >= 1000000 ? 3 : 10);
        }
    }
    // Exports of 100,000 and 1,000,000 questions, the median of five runs each.
    using Function = void (*)(benchmark::State &);
    const std::vector<int> exportSizes
        = quick ? std::vector<int> { 10000 } : std::vector<int> { 100000, 1000000 };
    for (const int size : exportSizes) {
        for (const auto &[name, function] :
             { std::pair<const char *, Function> { "csv_export/ours", csvExportOurs },
               std::pair<const char *, Function> { "csv_export/capi", exportCapi },
               std::pair<const char *, Function> { "xlsx_export/ours", xlsxExportOurs },
               std::pair<const char *, Function> { "xlsx_export/capi", exportCapi } })
            benchmark::RegisterBenchmark(name, function)
                ->Arg(size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
    }
    // Workbooks: 100,000 questions in one .xlsx, beside the CSV of the same rows.
    const int workbookRows = quick ? 10000 : 100000;
    const std::pair<const char *, Function> workbooks[] = {
        { "xlsx_import/ours", xlsxImportOurs },
        { "xlsx_import/capi", importCapi },
    };
    for (const auto &[name, function] : workbooks) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(workbookRows)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    benchmark::Initialize(&count, args.data());
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
