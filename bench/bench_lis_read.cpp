// Speed of an internal free-form READ of one real from a 183-character
// coefficient text against sscanf("%lf") on the same texts in the same run; the
// closing line gives the time ratio sscanf / free-form READ.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "recio/xfer/for_items.h"
#include "recio/recio.h"

namespace {

// Characters handed to the READ; each text occupies one byte more in storage, for the NUL.
constexpr size_t kTextLen = 183;
constexpr size_t kTexts = 4096;

// Characters 18 to 200 of coefficient lines such as «      45 -> 52         0.69976»,
// each stored with a NUL after its 183 characters for sscanf.
const std::vector<char> &texts() {
    static const std::vector<char> storage = [] {
        // Filling with blanks first leaves every text blank-padded after its number.
        std::vector<char> s(kTexts * (kTextLen + 1), ' ');
        std::mt19937_64 rng(5);
        char num[32];
        for (size_t i = 0; i < kTexts; ++i) {
            const unsigned v = static_cast<unsigned>(rng() % 100000);
            const int n = std::snprintf(num, sizeof num, "      %s0.%05u", rng() % 2 ? "-" : "", v);
            char *t = s.data() + i * (kTextLen + 1);
            // Copies n characters without snprintf's NUL, which would otherwise end the text right
            // after the number. For v = 69976 without a sign, n is 13: six blanks and "0.69976".
            std::memcpy(t, num, static_cast<size_t>(n));
            t[kTextLen] = '\0';
        }
        return s;
    }();
    return storage;
}

void bench_lis(benchmark::State &state) {
    const std::vector<char> &set = texts();
    double coeff = 0.0;
    // The item list is built once, since every read stores into the same variable; the end mark
    // closes it.
    const for_desc items[2] = {for_real_item(&coeff), for_end_mark()};
    size_t i = 0;
    for (auto _ : state) {
        const for_desc text =
            for_text_item(set.data() + i * (kTextLen + 1), static_cast<int64_t>(kTextLen));
        // Each READ starts from a zeroed statement state, so clearing it, like building the text
        // descriptor, counts in the measured time.
        for_stmt st{};
        const int r =
            for_read_int_lis(&st, &text, kCwErr | kCwEnd | kCwEor | kCwUndelimChar, items);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(coeff);
        if (++i == kTexts) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void bench_sscanf(benchmark::State &state) {
    const std::vector<char> &set = texts();
    double coeff = 0.0;
    size_t i = 0;
    for (auto _ : state) {
        // Takes no length, so it relies on the NUL stored after each text.
        const int r = std::sscanf(set.data() + i * (kTextLen + 1), "%lf", &coeff);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(coeff);
        if (++i == kTexts) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char **argv) {
    // Both names must match the strings given to Ratio below, which looks the times up by name.
    benchmark::RegisterBenchmark("for_read_int_lis/coefficient", bench_lis);
    benchmark::RegisterBenchmark("sscanf/coefficient", bench_sscanf);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio = 0;
    // False when either benchmark has no recorded time, and then no ratio is printed. Above 1
    // means the free-form READ took less time than sscanf.
    if (reporter.Ratio("sscanf/coefficient", "for_read_int_lis/coefficient", &ratio))
        std::printf("ratio sscanf / for_read_int_lis on 183-character texts %6.2f\n", ratio);
    benchmark::Shutdown();
    return 0;
}
