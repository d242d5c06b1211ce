// Console reporter of the benchmarks that also keeps each benchmark's time per iteration (in the unit
// the benchmark reports) by name, for the summary line with the ratio against the baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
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
    // Whether every named benchmark has a time; if not, says on stderr which have none (they failed
    // or were filtered out), so that the program can end non-zero instead of printing a figure.
    bool AllMeasured(const char* program, std::initializer_list<const char*> names) const {
        std::string missing;
        for (const char* name : names) {
            const auto found = times.find(name);
            if (found == times.end() || !(found->second > 0)) missing += std::string(" ") + name;
        }
        if (missing.empty()) return true;
        std::fprintf(stderr, "%s: cannot measure: no time for%s\n", program, missing.c_str());
        return false;
    }
};

}  // namespace vela::bench
