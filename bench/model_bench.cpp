// Micro-benchmarks of the model's steps on the states that coding real data
// passes through: each generated sample replayed symbol by symbol, as the
// encoder meets them (cum_freq, then update_model) and as the decoder does
// (find_symbol on a target inside the symbol's range, then update_model).
// In the decoder's loop each target waits for the symbol found before it, as
// in the tools, where the next target comes out of the coder's arithmetic on
// the last symbol's range: the search is timed for its latency, not only for
// how many searches can overlap.
//
//   build/bench/rkmodel_bench [--benchmark_filter=find]
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "bench/sample.hpp"
#include "models/adaptive_order0.hpp"

namespace {

const rkbench::bytes& sample_of(rkbench::sample_kind k) {
    static std::vector<rkbench::bytes> cache(std::size(rkbench::ALL_SAMPLE_KINDS));
    auto& b = cache[static_cast<std::size_t>(k)];
    if (b.empty()) b = rkbench::make_sample(k, rkbench::DEFAULT_SAMPLE_BYTES);
    return b;
}

template <std::uint32_t Threshold>
void encode_steps(benchmark::State& state) {
    const auto& data = sample_of(static_cast<rkbench::sample_kind>(state.range(0)));
    for (auto _ : state) {
        rk::freq_model<Threshold> m;
        std::uint32_t check = 0;
        for (std::uint8_t b : data) {
            check += m.cum_freq(b) + m.freq[b];
            m.update_model(b);
        }
        benchmark::DoNotOptimize(check);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(rkbench::kind_name(static_cast<rkbench::sample_kind>(state.range(0))));
}

template <std::uint32_t Threshold>
void decode_steps(benchmark::State& state) {
    const auto& data = sample_of(static_cast<rkbench::sample_kind>(state.range(0)));
    // A target in each symbol's range, spread over it by a simple hash.
    std::vector<std::uint32_t> targets;
    targets.reserve(data.size());
    {
        rk::freq_model<Threshold> m;
        std::uint32_t x = 1;
        for (std::uint8_t b : data) {
            x = x * 1103515245u + 12345u;
            targets.push_back(m.cum_freq(b) + (x >> 8) % m.freq[b]);
            m.update_model(b);
        }
    }
    for (auto _ : state) {
        rk::freq_model<Threshold> m;
        std::uint32_t last = 0;  // the symbol found, and what it should be
        std::uint32_t expected = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto f = m.find_symbol(targets[i] + (last - expected));  // + 0, after the last search
            last = f.symbol;
            expected = data[i];
            m.update_model(f.symbol);
        }
        benchmark::DoNotOptimize(last);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.SetLabel(rkbench::kind_name(static_cast<rkbench::sample_kind>(state.range(0))));
}

void kinds(benchmark::internal::Benchmark* b) {
    for (auto k : rkbench::ALL_SAMPLE_KINDS) b->Arg(static_cast<int>(k));
}

}  // namespace

// Growing model (rc32's threshold) and halving model (rcnocarry's, rcfloat's).
BENCHMARK(encode_steps<rk::HALVE_ABOVE_2_24>)->Apply(kinds);
BENCHMARK(encode_steps<rk::HALVE_ABOVE_16_BITS>)->Apply(kinds);
BENCHMARK(decode_steps<rk::HALVE_ABOVE_2_24>)->Apply(kinds);
BENCHMARK(decode_steps<rk::HALVE_ABOVE_16_BITS>)->Apply(kinds);

BENCHMARK_MAIN();
