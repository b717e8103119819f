#ifndef QORN_BENCH_PAIRS_H
#define QORN_BENCH_PAIRS_H

// A console reporter that ends the run with one line per pair of benchmarks
// measured in the same run: the subject beside its baseline, per unit of
// work, and their ratio. Each benchmark names its units of work (bytes,
// bindings) in the counter "units". With repetitions the medians count.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace benchpairs {

// Calls f(name, ns, run) for every run a report counts: none that failed or
// ran no iteration, and of the aggregates only the median. name is the
// function name and "/" its arguments when it has any ("BM_Read/20000"), ns
// the real time per iteration in nanoseconds.
template <typename F>
void forEachCountedRun(const std::vector<benchmark::BenchmarkReporter::Run>& runs, F f)
{
    using Run = benchmark::BenchmarkReporter::Run;
    for (const Run& r : runs) {
        if (r.error_occurred || r.iterations <= 0)
            continue;
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
            continue;
        std::string name = r.run_name.function_name;
        if (!r.run_name.args.empty())
            name += "/" + r.run_name.args;
        f(name, r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9, r);
    }
}

struct Pair {
    std::string label;
    std::string subject;  // benchmark name with its argument, e.g. "BM_Read/20000"
    std::string baseline;
};

enum class Show { NS_PER_UNIT, MB_PER_SECOND };

class PairReporter : public benchmark::ConsoleReporter {
public:
    // unit: how NS_PER_UNIT figures are labelled ("ns/binding").
    PairReporter(OutputOptions opts, std::string title, Show show, std::vector<Pair> pairs,
                 std::string unit = "ns/unit")
        : ConsoleReporter(opts), title(std::move(title)), show(show), pairs(std::move(pairs)),
          unit(show == Show::NS_PER_UNIT ? std::move(unit) : "MB/s")
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        forEachCountedRun(runs, [&](const std::string& name, double ns, const Run& r) {
            Result& res = results[name];
            res.ns = ns;
            auto units = r.counters.find("units");
            if (units != r.counters.end() && units->second.value > 0)
                res.units = units->second.value;
        });
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n" << title << "\n";
        char line[256];
        for (const Pair& p : pairs) {
            auto a = results.find(p.subject);
            auto b = results.find(p.baseline);
            if (a == results.end() || b == results.end() || a->second.ns <= 0 || b->second.ns <= 0) {
                out << "  " << p.label << " n/a\n";
                continue;
            }
            const double sa = value(a->second);
            const double sb = value(b->second);
            // The ratio reads as "times the baseline's cost".
            const double ratio = show == Show::NS_PER_UNIT ? sa / sb : sb / sa;
            std::snprintf(line, sizeof line, "  %-28s %10.2f %s   baseline %10.2f %s   ratio %6.2f\n",
                          p.label.c_str(), sa, unit.c_str(), sb, unit.c_str(), ratio);
            out << line;
        }
    }

private:
    struct Result {
        double ns = 0;
        double units = 1;
    };

    double value(const Result& r) const
    {
        if (show == Show::NS_PER_UNIT)
            return r.ns / r.units;
        return r.units / (r.ns * 1e-9) / 1e6;
    }

    std::string title;
    Show show;
    std::vector<Pair> pairs;
    std::string unit;
    std::map<std::string, Result> results;
};

// Call at the end of a benchmark: units of work per iteration.
inline void setUnits(benchmark::State& state, double units)
{
    state.counters["units"] = units;
}

} // namespace benchpairs

#endif
