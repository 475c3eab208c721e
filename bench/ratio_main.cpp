// The main of every benchmark program: runs the benchmarks (by default five
// repetitions, interleaved in random order, so that a passing load spreads
// over both sides of a ratio), then prints the registered ratios from the
// medians of the same run. The ratios use the CPU time of the benchmark's
// thread, which time spent waiting for a busy core does not inflate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"

namespace {

struct Ratio {
    std::string name;
    std::string reference;
    std::string meaning;
};

std::vector<Ratio>& Ratios() {
    static std::vector<Ratio> ratios;
    return ratios;
}

// Seconds per iteration of every repetition, and the median aggregate when only
// aggregates are shown.
struct Timings {
    std::vector<double> repetitions;
    double median = -1;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, Timings> timings;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            Timings& t = timings[run.run_name.str()];
            if (run.run_type == Run::RT_Iteration)
                t.repetitions.push_back(seconds);
            else if (run.aggregate_name == "median")
                t.median = seconds;
        }
    }

    // Negative when the benchmark did not run (filtered out or failed).
    double Median(const std::string& name) const {
        auto found = timings.find(name);
        if (found == timings.end()) return -1;
        std::vector<double> r = found->second.repetitions;
        if (r.empty()) return found->second.median;
        std::sort(r.begin(), r.end());
        size_t n = r.size();
        return n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    }
};

bool HasFlag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    return false;
}

}  // namespace

int bench::RegisterRatio(const char* name, const char* reference, const char* meaning) {
    Ratios().push_back({name, reference, meaning});
    return 0;
}

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
    if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool header = false;
    for (const Ratio& ratio : Ratios()) {
        double a = reporter.Median(ratio.name), b = reporter.Median(ratio.reference);
        if (a <= 0 || b <= 0) continue;
        if (!header) {
            std::printf("\nRatios of median CPU times, this run (time of the first / time of the second):\n");
            header = true;
        }
        std::printf("  %-40s / %-32s = %7.3f  (speed %.3f)  %s\n", ratio.name.c_str(), ratio.reference.c_str(), a / b,
                    b / a, ratio.meaning.c_str());
    }
    return 0;
}
