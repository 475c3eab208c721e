// Ratios between two benchmarks of the same process, printed after the run, so
// that a loaded machine slows both sides alike and the figure stays stable.
#pragma once

namespace bench {
// Registers "name against reference": after the run, the median time per
// iteration of `name` divided by that of `reference` is printed with `meaning`.
// Both are full benchmark names as printed (with their /arguments).
int RegisterRatio(const char* name, const char* reference, const char* meaning);
}  // namespace bench

#define TW_BENCHMARK_RATIO_CAT2(a, b) a##b
#define TW_BENCHMARK_RATIO_CAT(a, b) TW_BENCHMARK_RATIO_CAT2(a, b)
#define TW_BENCHMARK_RATIO(name, reference, meaning)                                        \
    [[maybe_unused]] static const int TW_BENCHMARK_RATIO_CAT(tw_benchmark_ratio_, __LINE__) = \
        ::bench::RegisterRatio(name, reference, meaning)
