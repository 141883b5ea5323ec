// The console output of Google Benchmark as usual, keeping the time of each
// benchmark (the mean when there are repetitions, else its one run), so that
// a program can print the ratio of two that ran in the same process.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            const std::string &name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean") {
                times_[name] = r.GetAdjustedRealTime();
                from_mean_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !from_mean_[name]) {
                times_[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of `ref` over the time of `ours`: true when both ran.
    bool Ratio(const std::string &ref, const std::string &ours, double *ratio) const {
        const auto o = times_.find(ours);
        const auto r = times_.find(ref);
        if (o == times_.end() || r == times_.end() || o->second <= 0) return false;
        *ratio = r->second / o->second;
        return true;
    }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> from_mean_;
};
