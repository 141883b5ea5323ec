// Speed of the decimal-to-binary64 conversion against glibc strtod on the same strings
// in the same run; the closing lines give the time ratios strtod / cvtas_a_to_t.
#include "recio/num/cvtas_atof.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

namespace {

// NUL-terminated strings (strtod needs the terminator) with their lengths.
struct StringSet {
    // Strings lie back to back. Positions are kept as offsets, not pointers, because growing the
    // vector can move its storage.
    std::vector<char> storage;
    std::vector<size_t> offset, length;
    void add(const char *s) {
        offset.push_back(storage.size());
        length.push_back(std::strlen(s));
        // The extra byte copies the terminator, so "0.1" takes four bytes while its recorded
        // length stays 3.
        storage.insert(storage.end(), s, s + std::strlen(s) + 1);
    }
    size_t size() const { return offset.size(); }
    const char *at(size_t i) const { return storage.data() + offset[i]; }
};

// Coefficients as the quantum-chemistry output prints them: a sign and five decimals.
StringSet coefficient_strings() {
    StringSet set;
    // A fixed seed gives the same strings in every run.
    std::mt19937_64 rng(11);
    char buf[32];
    for (int i = 0; i < 4096; ++i) {
        unsigned v = static_cast<unsigned>(rng() % 100000);
        // Zero padding keeps five decimals: v = 42 gives "0.00042" or "-0.00042".
        std::snprintf(buf, sizeof buf, "%s0.%05u", rng() % 2 ? "-" : "", v);
        set.add(buf);
    }
    return set;
}

StringSet threshold_strings() {
    StringSet set;
    for (const char *s : {"0.1", "0.05", "1e-3", "0.01", "0.001", "0.2", "5e-2", "0.15", "0.3",
                          "1E-2", "0.5", "0.025"})
        set.add(s);
    return set;
}

// Seventeen significant digits with exponents over the whole range.
StringSet random17_strings() {
    StringSet set;
    std::mt19937_64 rng(12);
    char buf[48];
    for (int i = 0; i < 4096; ++i) {
        int p = 0;
        if (rng() % 2) buf[p++] = '-';
        // A nonzero leading digit makes all seventeen digits significant.
        buf[p++] = static_cast<char>('1' + rng() % 9);
        buf[p++] = '.';
        for (int j = 0; j < 16; ++j)
            buf[p++] = static_cast<char>('0' + rng() % 10);
        // Exponents run from -300 to 299, so with one digit before the point every value stays a
        // normal, finite binary64. The longest text, such as "-d.(16 digits)e-300", needs 25 bytes
        // with its NUL.
        std::snprintf(buf + p, sizeof buf - static_cast<size_t>(p), "e%d",
                      static_cast<int>(rng() % 600) - 300);
        set.add(buf);
    }
    return set;
}

// All sets are built on the first call, which each benchmark makes before its timed loop. The
// index must be 0 to 2 and is not checked.
const StringSet &strings(int which) {
    static const StringSet sets[3] = {coefficient_strings(), threshold_strings(),
                                      random17_strings()};
    return sets[which];
}
// Same order as the sets in strings(), since one index selects both the data and the name.
const char *const kSetNames[3] = {"coefficients", "thresholds", "random17"};

void bench_cvtas(benchmark::State &state, int which) {
    const StringSet &set = strings(which);
    size_t i = 0;
    for (auto _ : state) {
        int status;
        const char *end;
        double v =
            cvtas_a_to_t(set.at(i), set.length[i], kCvtOptsListDirected, 0, 0, &end, &status);
        // Keeps the compiler from dropping a conversion whose result is otherwise unused.
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(status);
        // Wrapping by comparison avoids a division inside the timed loop.
        if (++i == set.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void bench_strtod(benchmark::State &state, int which) {
    const StringSet &set = strings(which);
    size_t i = 0;
    for (auto _ : state) {
        char *end;
        double v = std::strtod(set.at(i), &end);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(end);
        if (++i == set.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// One ratio line per string set.
void print_ratios(const RatioReporter &reporter) {
    // The names are rebuilt exactly as main registers them. A pair with a missing time, for
    // example after a filter, prints no line; a ratio above 1 means cvtas_a_to_t was faster.
    for (const char *name : kSetNames) {
        double ratio = 0;
        if (reporter.Ratio(std::string("strtod/") + name, std::string("cvtas_a_to_t/") + name,
                           &ratio))
            std::printf("ratio strtod / cvtas_a_to_t on %-12s %6.2f\n", name, ratio);
    }
}

} // namespace

int main(int argc, char **argv) {
    for (int w = 0; w < 3; ++w) {
        benchmark::RegisterBenchmark((std::string("cvtas_a_to_t/") + kSetNames[w]).c_str(),
                                     bench_cvtas, w);
        benchmark::RegisterBenchmark((std::string("strtod/") + kSetNames[w]).c_str(), bench_strtod,
                                     w);
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so whatever remains is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which is what fills the reporter's times.
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
