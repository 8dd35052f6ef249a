// Console report that keeps each benchmark's counters, so that a program can
// print its ratios against the reference after the runs. A run's value is
// the median of its repetitions when there are several, else its one value.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchsupport {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration)
                continue;
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            for (const auto& counter : run.counters) {
                if (median)
                    m_medians[key][counter.first] = counter.second.value;
                else
                    m_singles[key][counter.first] = counter.second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // True when the run "<function>/<args>" reported the counter.
    bool Has(const std::string& run, const std::string& counter) const {
        return Find(m_medians, run, counter) || Find(m_singles, run, counter);
    }
    // The counter's value for the run; 0 when it has none.
    double Value(const std::string& run, const std::string& counter) const {
        if (const double* value = Find(m_medians, run, counter))
            return *value;
        const double* value = Find(m_singles, run, counter);
        return value ? *value : 0.0;
    }

private:
    typedef std::map<std::string, std::map<std::string, double>> Table;

    static const double* Find(const Table& table, const std::string& run, const std::string& counter) {
        auto row = table.find(run);
        if (row == table.end())
            return nullptr;
        auto cell = row->second.find(counter);
        return cell == row->second.end() ? nullptr : &cell->second;
    }

    Table m_medians;
    Table m_singles;
};

// A benchmark program's main: runs the benchmarks asked for, then hands the
// reporter to printRatios.
inline int RunWithRatios(int argc, char** argv,
                         const std::function<void(const RatioReporter&)>& printRatios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchsupport
