// SPDX-License-Identifier: GPL-3.0-or-later
#include "ratioreporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace benchsupport {

// Keeps one time per benchmark name, so that Finalize can pair names once every run is in. It
// keeps plain iteration runs and, when repetitions are asked for, only the median aggregate; the
// other aggregates are dropped.
void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    // The console output is printed as it always is; the ratio tables are added only at Finalize.
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred
            || (run.run_type != Run::RT_Iteration && run.aggregate_name != "median"))
            continue;
        std::string name = run.benchmark_name();
        if (run.run_type == Run::RT_Aggregate) {
            // "name_median" stands for the run when repetitions are asked for.
            name = run.run_name.str();
        }
        // Converts the time to nanoseconds. For example, 2.5 in milliseconds becomes 2.5 × 1e9 /
        // 1e3 = 2,500,000 ns.
        m_times[name] = run.GetAdjustedRealTime()
            * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond)
            / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    bool header = false;
    // m_times is an ordered map, so the rows of each table come in name order.
    for (const auto &[name, time] : m_times) {
        // The 5 below is the length of "/ours". "read/ours/1000" pairs with "read/capi/1000" and
        // is labelled "read/1000".
        const auto at = name.find("/ours");
        if (at == std::string::npos)
            continue;
        std::string other = name;
        other.replace(at, 5, "/capi");
        const auto found = m_times.find(other);
        if (found == m_times.end())
            continue;
        // The header is printed before the first pair only, so a run with no pairs prints no
        // table.
        if (!header) {
            std::printf("\n%-45s %14s %14s %8s %16s\n", "operation", "ours (us)", "C API (us)",
                        "ratio", "server (us)");
            header = true;
        }
        std::string label = name;
        label.erase(at, 5);
        std::string onServer = name;
        onServer.replace(at, 5, "/server");
        const auto server = m_times.find(onServer);
        // The column stays "-" when no server run has this name.
        char serverTime[32] = "-";
        if (server != m_times.end())
            std::snprintf(serverTime, sizeof serverTime, "%.2f", server->second / 1000.0);
        // The ratio is ours over the C API. For example, 150,000 ns against 100,000 ns prints
        // 150.00, 100.00 and 1.50x.
        std::printf("%-45s %14.2f %14.2f %7.2fx %16s\n", label.c_str(), time / 1000.0,
                    found->second / 1000.0, time / found->second, serverTime);
    }
    // Reset so that the second table prints a header of its own.
    header = false;
    for (const auto &[name, time] : m_times) {
        const auto at = name.find("/server");
        if (at == std::string::npos)
            continue;
        auto found = m_times.end();
        // The 7 is the length of "/server". The first of /libpq, /psql and /small that exists
        // wins, because the later names are looked up only while nothing has been found.
        for (const char *direct : { "/libpq", "/psql", "/small" }) {
            std::string other = name;
            other.replace(at, 7, direct);
            if (found == m_times.end())
                found = m_times.find(other);
        }
        if (found == m_times.end())
            continue;
        if (!header) {
            std::printf("\n%-45s %14s %14s %8s\n", "operation", "server (us)", "direct (us)",
                        "ratio");
            header = true;
        }
        std::string label = name;
        label.erase(at, 7);
        std::printf("%-45s %14.2f %14.2f %7.2fx\n", label.c_str(), time / 1000.0,
                    found->second / 1000.0, time / found->second);
    }
    header = false;
    // The third table pairs each "/ours" run with its "/alone" twin, labelled the same way.
    for (const auto &[name, time] : m_times) {
        const auto at = name.find("/ours");
        if (at == std::string::npos)
            continue;
        std::string other = name;
        other.replace(at, 5, "/alone");
        const auto found = m_times.find(other);
        if (found == m_times.end())
            continue;
        if (!header) {
            std::printf("\n%-45s %14s %14s %8s\n", "operation", "ours (us)", "alone (us)", "ratio");
            header = true;
        }
        std::string label = name;
        label.erase(at, 5);
        std::printf("%-45s %14.2f %14.2f %7.2fx\n", label.c_str(), time / 1000.0,
                    found->second / 1000.0, time / found->second);
    }
    // Flushes so that the tables are written out before the program returns.
    std::fflush(stdout);
}

int runWithRatios(int argc, char **argv, std::vector<int64_t> sizes,
                  const std::function<void(const std::vector<int64_t> &)> &registerAll)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // Removes "--quick" from the arguments passed to the benchmark library and narrows sizes
        // to its smallest, e.g. {1000, 10000} becomes {1000}.
        if (std::strcmp(argv[i], "--quick") == 0)
            sizes = { *std::min_element(sizes.begin(), sizes.end()) };
        else
            args.push_back(argv[i]);
    }
    // The count matches the filtered argument list, not argc.
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Registration comes after Initialize, with the sizes already narrowed.
    registerAll(sizes);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Always returns 0.
    return 0;
}

} // namespace benchsupport
