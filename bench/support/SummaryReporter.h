// Console reporter of the benchmarks that also keeps each benchmark's time per iteration (in the unit
// the benchmark reports) by name, for the summary line with the ratio against the baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vela::bench {

class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;  // by benchmark name; runs that failed are left out
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0 && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace vela::bench
