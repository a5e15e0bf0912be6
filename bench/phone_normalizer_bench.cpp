// Throughput of the phone normaliser over the forms listings write numbers in.
#include <benchmark/benchmark.h>

#include <string_view>

#include "search/phone_normalizer.h"

namespace {

// Twenty-eight forms, from full international numbers through trunk-zero, 15 and 0054 dialling,
// foreign numbers and extensions down to junk and the empty string, so one pass mixes the common
// forms with the rare ones.
constexpr std::string_view INPUTS[] = {
    "+54 341 555-0101",
    "+54 9 341 555-0102",
    "+5493415550103",
    "+54 11 5555-0104",
    "+54 2966 55-0105",
    "+54 800 555 010",
    "0341 555-0107",
    "(0341) 555-0108",
    "341 555 0109",
    "0341 15-555-0110",
    "011 15-5555-0111",
    "15 5555-0112",
    "015 5555-0113",
    "0054 9 11 5555-0114",
    "0054 341 555-0115",
    "54 341 555 0116",
    "+54 (0341) 555-0117",
    "+1 212-555-0100",
    "+44 20 7946 0958",
    "+54 341 555-0120 int. 22",
    "0341 555-0121 Ext 5",
    "0341 5550122 x12",
    "0341 555-0123 interno 22",
    "0341 555-0124 Fax 5550125",
    "555-0124",
    "abc",
    "00",
    "",
};

void BM_NormalizePhoneAr(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string_view raw : INPUTS) {
            benchmark::DoNotOptimize(korvante::normalize_phone_ar(raw));
            bytes += raw.size();
        }
    }
    // Items count calls, so 1,000 iterations give 28,000; bytes sum the raw lengths fed in, so the
    // empty entry adds an item but no bytes.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(INPUTS)));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_NormalizePhoneAr);

}  // namespace

BENCHMARK_MAIN();
