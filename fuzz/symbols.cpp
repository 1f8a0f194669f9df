// The fuzz target of a caller's own model (<rangekit/symbols.hpp>), over every
// coder of coders/registry.hpp at once. The input is read two ways:
//   - as a script of model steps, each a total, a freq and a cum drawn from
//     its bytes (small totals, totals at or near the coder's limit, symbols
//     at the bottom, the top or anywhere): the steps are encoded, the stream
//     is decoded with the same steps, and every target must fall in its
//     symbol's sub-interval;
//   - as a stream, walked under model steps drawn from a generator seeded by
//     the input: every target must lie below its total or be refused as a
//     foreign stream (by a coder that may refuse), and a symbol holding the
//     target must always be taken.
// The only refusal a valid step may meet is a floating-point width rounded to
// nothing. A renormalisation that never ends is caught by the time-out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <rangekit/symbols.hpp>

namespace {

[[noreturn]] void fail(std::string_view coder, const char* what, std::size_t step) {
    std::fprintf(stderr, "rangekit fuzz (symbols, %.*s): %s at step %zu\n", static_cast<int>(coder.size()),
                 coder.data(), what, step);
    std::abort();
}

struct step {
    std::uint32_t cum, freq, total;
};

// Bytes of the input, read in turn; 0 past the end.
struct script {
    const std::uint8_t* data;
    std::size_t size, pos = 0;
    bool more() const { return pos < size; }
    std::uint32_t byte() { return pos < size ? data[pos++] : 0u; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
        return w;
    }
};

// splitmix64, seeded by the input.
struct generator {
    std::uint64_t s;
    std::uint32_t operator()() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return static_cast<std::uint32_t>(z ^ (z >> 31));
    }
};

// A valid step for a coder whose largest total is max_total, from a mode
// and values.
template <class Next>
step make_step(std::uint32_t mode, Next&& next, std::uint32_t max_total) {
    std::uint32_t total;
    switch (mode & 3u) {
        case 0: total = 1 + next() % 300; break;
        case 1: total = max_total - next() % 300; break;
        case 2: total = max_total; break;
        default: total = 1 + next() % max_total; break;
    }
    std::uint32_t freq;
    switch ((mode >> 2) & 3u) {
        case 0: freq = 1; break;
        case 1: freq = total; break;
        case 2: freq = total - next() % total; break;
        default: freq = 1 + next() % total; break;
    }
    std::uint32_t cum;
    switch ((mode >> 4) & 3u) {
        case 0: cum = 0; break;
        case 1: cum = total - freq; break;
        default: cum = static_cast<std::uint32_t>(next() % (std::uint64_t{total - freq} + 1)); break;
    }
    return {cum, freq, total};
}

constexpr std::size_t max_steps = 4096;

template <class E>
void own_model(const std::uint8_t* data, std::size_t size) {
    using F = rangekit::symbol_fault;
    constexpr std::uint32_t max_total = E::rescale_threshold;

    script in{data, size};
    rangekit::symbol_encoder<E> enc;
    std::vector<step> coded;
    while (in.more() && coded.size() < max_steps) {
        const step s = make_step(in.byte(), [&] { return in.word(); }, max_total);
        const F f = enc.encode(s.cum, s.freq, s.total);
        if (f == F::empty_width) continue;
        if (f != F::none) fail(E::name, "a valid step refused", coded.size());
        coded.push_back(s);
    }
    const std::vector<std::uint8_t> stream = enc.finish();
    rangekit::symbol_decoder<E> dec(stream);
    for (std::size_t i = 0; i < coded.size(); ++i) {
        const step& s = coded[i];
        std::uint32_t t = 0;
        if (dec.target(s.total, t) != F::none) fail(E::name, "own stream refused", i);
        if (t < s.cum || t - s.cum >= s.freq) fail(E::name, "own stream decoded to another symbol", i);
        if (dec.consume(s.cum, s.freq, s.total) != F::none) fail(E::name, "own symbol not consumed", i);
    }

    std::uint64_t seed = 0xCBF29CE484222325u;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3u;
    generator g{seed};
    rangekit::symbol_decoder<E> walk({data, size});
    for (std::size_t i = 0; i < max_steps; ++i) {
        const step m = make_step(g(), g, max_total);
        std::uint32_t t = 0;
        const F f = walk.target(m.total, t);
        if (f == F::bad_stream) {
            if (!E::may_refuse) fail(E::name, "a stream refused by a coder that takes every stream", i);
            return;
        }
        if (f != F::none || t >= m.total) fail(E::name, "a target outside the model", i);
        // A symbol around t, as wide as the step's.
        const std::uint32_t freq = std::min(m.freq, m.total - t);
        const std::uint32_t cum = t - std::min(t, g() % freq);
        const F c = walk.consume(cum, std::min(freq, m.total - cum), m.total);
        if (c == F::empty_width) return;
        if (c != F::none) fail(E::name, "a symbol holding the target refused", i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rangekit::registry::for_each([&]<class E>() { own_model<E>(data, size); });
    return 0;
}
