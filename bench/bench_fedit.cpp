// F10.5 editing of configuration-coefficient-like values against
// snprintf("%10.5f") on the same values. BM_FeditRatio reports the speed-up
// of the editor over snprintf measured side by side in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "recio/num/cvt_to_text.h"

namespace {

constexpr uint32_t kOptions = kCvtFixed | kCvtMinusZero;

// Coefficients as the tool meets them: mostly small, normally distributed,
// given with five or six decimals.
const std::vector<double> &coefficients() {
    static const std::vector<double> values = [] {
        std::mt19937_64 g(42);
        std::normal_distribution<double> dist(0.0, 0.25);
        std::vector<double> v(4096);
        for (double &x : v) {
            const double decimals = (g() & 1) ? 1e5 : 1e6;
            x = std::round(dist(g) * decimals) / decimals;
        }
        return v;
    }();
    return values;
}

void edit_all(const std::vector<double> &v, char *out) {
    for (const double &x : v) {
        cvt_ieee_t_to_text_ex(&x, 10, 5, kOptions, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void snprintf_all(const std::vector<double> &v, char *out) {
    for (const double x : v) {
        std::snprintf(out, 16, "%10.5f", x);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void BM_FeditTarvex(benchmark::State &state) {
    const auto &v = coefficients();
    char out[16];
    for (auto _ : state)
        edit_all(v, out);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_FeditTarvex);

void BM_FeditSnprintf(benchmark::State &state) {
    const auto &v = coefficients();
    char out[16];
    for (auto _ : state)
        snprintf_all(v, out);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(BM_FeditSnprintf);

// Both loops in alternation; the counter is snprintf time / editor time.
void BM_FeditRatio(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    const auto &v = coefficients();
    char out[16];
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        edit_all(v, out);
        const auto t1 = clock::now();
        snprintf_all(v, out);
        const auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["speedup_vs_snprintf"] =
        static_cast<double>(theirs.count()) / static_cast<double>(ours.count());
}
BENCHMARK(BM_FeditRatio);

} // namespace
