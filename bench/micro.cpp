// Micro-benchmarks of the model's passes and of each coder's whole loop in
// memory, for finding what costs before changing anything: Google Benchmark,
// built when the library is there (Debian: libbenchmark-dev).
//
//   build/bench/rkmicro [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sample.hpp"
#include "coders/registry.hpp"
#include "core/driver.hpp"
#include "io/file_channel.hpp"
#include "models/adaptive_order0.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

const bytes& text_sample() {
    static const bytes b = [] {
        for (auto& s : rkbench::default_samples())
            if (s.name == "text") return s.data;
        return bytes{};
    }();
    return b;
}

// A model that has seen the text sample: the skew the search meets in use.
template <std::uint32_t T>
rk::freq_model<T> trained() {
    rk::freq_model<T> m;
    for (std::uint8_t b : text_sample()) m.update_model(b);
    return m;
}

void model_cum_freq(benchmark::State& st) {
    const auto m = trained<rk::HALVE_ABOVE_2_24>();
    const bytes& in = text_sample();
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(m.cum_freq(in[i]));
        i = (i + 1) % in.size();
    }
}
BENCHMARK(model_cum_freq);

void model_find_symbol(benchmark::State& st) {
    const auto m = trained<rk::HALVE_ABOVE_2_24>();
    const bytes& in = text_sample();
    std::size_t i = 0;
    for (auto _ : st) {
        // The target of the byte the text has here, as a decoder meets it.
        const std::uint32_t t = m.cum_freq(in[i]);
        benchmark::DoNotOptimize(m.find_symbol(t));
        i = (i + 1) % in.size();
    }
}
BENCHMARK(model_find_symbol);

void model_update(benchmark::State& st) {
    const bytes& in = text_sample();
    rk::freq_model<rk::HALVE_ABOVE_16_BITS> m;
    std::size_t i = 0;
    for (auto _ : st) {
        m.update_model(in[i]);
        i = (i + 1) % in.size();
    }
    benchmark::DoNotOptimize(m.total);
}
BENCHMARK(model_update);

// A whole encode or decode of the text sample through the tool's driver,
// on memory streams; bytes/s are of uncompressed bytes.
template <class Coder, bool Decode>
void coder_run(benchmark::State& st) {
    static Coder coder;
    const bytes& plain = text_sample();
    bytes packed(plain.size() * 2 + 64), out(plain.size() + 64);
    std::size_t packed_size = 0;
    {
        std::FILE* fi = fmemopen(const_cast<std::uint8_t*>(plain.data()), plain.size(), "rb");
        std::FILE* fo = fmemopen(packed.data(), packed.size(), "wb");
        rk::tool_driver<Coder>::encode(coder, fi, fo);
        packed_size = static_cast<std::size_t>(std::ftell(fo));
        std::fclose(fo);
        std::fclose(fi);
    }
    // Decoding reads the stream and writes `out`; encoding reads the text and
    // writes over `packed` again (the same bytes).
    const std::uint8_t* src = Decode ? packed.data() : plain.data();
    const std::size_t src_size = Decode ? packed_size : plain.size();
    bytes& dst = Decode ? out : packed;
    for (auto _ : st) {
        std::FILE* fi = fmemopen(const_cast<std::uint8_t*>(src), src_size, "rb");
        std::FILE* fo = fmemopen(dst.data(), dst.size(), "wb");
        if (Decode)
            benchmark::DoNotOptimize(rk::tool_driver<Coder>::decode(coder, fi, fo));
        else
            benchmark::DoNotOptimize(rk::tool_driver<Coder>::encode(coder, fi, fo));
        std::fclose(fo);
        std::fclose(fi);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * plain.size()));
}

// An encode and a decode benchmark for every coder of the registry.
const bool coders_registered = [] {
    rk::registry::for_each([]<class E>() {
        using C = typename E::template record<std::FILE*>;
        const std::string name(E::name);
        benchmark::RegisterBenchmark((name + "/encode").c_str(), coder_run<C, false>)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/decode").c_str(), coder_run<C, true>)->Unit(benchmark::kMillisecond);
    });
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
