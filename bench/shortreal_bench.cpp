// Time per call of the credit computation and of reading decimal text, in
// nanoseconds. A transfer log line that names a listed file costs one credit.
#include <benchmark/benchmark.h>

#include <string_view>

#include "numbers/shortreal.h"

namespace {

constexpr std::string_view pointTexts[] = {"0", "7", "100", "1900", "9999", "12.5", " 10", "abc"};
constexpr std::string_view rateTexts[] = {"10", "33", "61", "33.34", "0.1", "150"};

void computeCreditCall(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        Text4 credit = computeCredit(pointTexts[i % std::size(pointTexts)], rateTexts[i % std::size(rateTexts)]);
        benchmark::DoNotOptimize(credit);
        ++i;
    }
    state.SetLabel("ns per credit");
}
BENCHMARK(computeCreditCall);

void parseRealCall(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        std::string_view input = text;
        benchmark::DoNotOptimize(input);
        ParsedReal parsed = parseReal(input);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetLabel("ns per text");
}
BENCHMARK_CAPTURE(parseRealCall, fourDigits, std::string_view("9999"));
BENCHMARK_CAPTURE(parseRealCall, fraction, std::string_view("33.34"));
BENCHMARK_CAPTURE(parseRealCall, exponent, std::string_view("1.5e-20"));
BENCHMARK_CAPTURE(parseRealCall, twentyDigits, std::string_view("12345678901234567890"));
BENCHMARK_CAPTURE(parseRealCall, rejected, std::string_view("10%"));

}  // namespace
