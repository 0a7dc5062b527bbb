// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

// The console report, followed by a table of ratios: each benchmark named ".../ours/..." beside
// the one named ".../capi/..." with the same rest of the name, so that every run shows how far
// the code is from the direct SQLite C API on the same machine at the same moment. A run named
// ".../server/..." is shown beside them: the same code on the PostgreSQL backend; and in a table
// of its own beside the one named ".../libpq/..." or ".../psql/...": the same statements run
// straight through libpq, or psql's \copy of the same rows; or ".../small/...": the same code on
// a database of a few rows on the server, for work whose limit is what it costs with nothing to
// read. A run named ".../ours/..." that has one named ".../alone/..." is shown beside it in a
// third table: the same work done by one user alone on the same server in the same run, the
// yardstick of what many users at once cost. A run that stopped with an error is left out.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

private:
    std::map<std::string, double> m_times; // real time per iteration, in nanoseconds
};

// The main of a benchmark program over generated banks: takes --quick (the smallest of `sizes`
// only) from the arguments, lets `registerAll` register the benchmarks for the sizes, and runs
// them with the ratio report. Returns the program's exit code.
int runWithRatios(int argc, char **argv, std::vector<int64_t> sizes,
                  const std::function<void(const std::vector<int64_t> &)> &registerAll);

} // namespace benchsupport
