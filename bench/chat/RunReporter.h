// Console reporter of the chat benchmarks that keeps, by benchmark name, each one's time per
// iteration (in its own unit) or the reason it failed, so that the summary can say why it cannot
// measure instead of printing a figure.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vela::bench {

class TRunReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                Failures[run.run_name.function_name] = run.error_message;
            else if (run.iterations > 0)
                Micros[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The time of a benchmark that measured, or a reason why it did not.
    bool Measured(const std::string& name, double* micros, std::string* why) const {
        if (const auto failed = Failures.find(name); failed != Failures.end()) {
            *why = name + ": " + failed->second;
            return false;
        }
        const auto found = Micros.find(name);
        if (found == Micros.end() || found->second <= 0) {
            *why = name + ": no run";
            return false;
        }
        *micros = found->second;
        return true;
    }

private:
    std::map<std::string, double> Micros;  // in each benchmark's own unit
    std::map<std::string, std::string> Failures;
};

}  // namespace vela::bench
