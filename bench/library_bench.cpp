// The library's own cost over its coders: each of its entry points timed
// against the same coder record driven by hand, in alternating rounds, as a
// ratio per round (the machine may be busy; a ratio of two runs made one
// right after the other is what stays put).
//
//   symbols  a static model (the text sample's byte counts scaled to a total
//            of 2^14) over 10^7 symbols: the bare record, its registers in a
//            local, reading memory or writing through a raw pointer with a
//            cold refill path (pointer_sink below), against
//            symbol_encoder::encode, the bare record writing through the
//            library's vector_sink ("symbol sink"), and
//            symbol_decoder::target / consume;
//   buffer   the tools' driver over the generated sample (4 MiB) writing
//            through that raw pointer, against rangekit::encode and
//            rangekit::decode, which write into a std::vector.
//
//   build/bench/rklibrary_bench [--rounds N] [--symbols N] [--coders rc32,rc64]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <rangekit/rangekit.hpp>
#include <rangekit/symbols.hpp>

#include "bench/sample.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& what);

// The bare sink: a raw pointer into a buffer of its own, with a room check
// and a cold path that grows the buffer (malloc, copy, free), as a hand-made
// output would have; the library's vector_sink is measured against it.
struct pointer_sink {
    std::uint8_t* pos;
    std::uint8_t* end;
    std::uint8_t* start;

    explicit pointer_sink(std::size_t n) : pos(alloc(n)), end(pos + n), start(pos) {}
    pointer_sink(const pointer_sink&) = delete;
    ~pointer_sink() { std::free(start); }
    static std::uint8_t* alloc(std::size_t n) {
        auto* p = static_cast<std::uint8_t*>(std::malloc(n));
        if (!p) fail("out of memory");
        return p;
    }
    bytes taken() const { return bytes(start, pos); }
    std::size_t size() const { return static_cast<std::size_t>(pos - start); }

    [[gnu::noinline, gnu::cold]] int refill(std::uint32_t b) {
        const std::size_t n = size(), room = 2 * (n + 1);
        std::uint8_t* p = alloc(room);
        std::memcpy(p, start, n);
        std::free(start);
        start = p;
        pos = p + n;
        end = p + room;
        *pos++ = static_cast<std::uint8_t>(b);
        return static_cast<int>(b & 0xFFu);
    }
};
inline int put_byte(pointer_sink* s, std::uint32_t b) {
    if (s->pos != s->end) [[likely]] {
        *s->pos++ = static_cast<std::uint8_t>(b);
        return static_cast<int>(b & 0xFFu);
    }
    return s->refill(b);
}
inline int get_byte(pointer_sink*) { return EOF; }
inline bool channel_failed(pointer_sink*) { return false; }
static_assert(rk::byte_channel<pointer_sink*>);

// Volatile, so that no compiler carries the value into the loops.
volatile std::uint32_t MODEL_TOTAL = 1u << 14;

// A fixed model and the symbols coded under it. The total is read at run
// time, as a model's is, so that no loop divides by a constant.
struct static_model {
    std::uint32_t total;
    std::uint32_t cum[256], freq[256];
    std::vector<std::uint8_t> of_target;  // target -> symbol
    bytes symbols;
};

static_model make_model(const bytes& text, std::size_t n) {
    static_model m{};
    m.total = MODEL_TOTAL;
    std::uint64_t count[256] = {};
    for (std::uint8_t b : text) ++count[b];
    // Each symbol at least 1, the rest shared out in proportion, the
    // remainder to the commonest byte.
    std::uint32_t sum = 0;
    for (int s = 0; s < 256; ++s) {
        m.freq[s] = 1 + static_cast<std::uint32_t>(count[s] * (MODEL_TOTAL - 256) / text.size());
        sum += m.freq[s];
    }
    m.freq[std::max_element(count, count + 256) - count] += MODEL_TOTAL - sum;
    for (std::uint32_t s = 0, c = 0; s < 256; c += m.freq[s++]) {
        m.cum[s] = c;
        m.of_target.insert(m.of_target.end(), m.freq[s], static_cast<std::uint8_t>(s));
    }
    m.symbols.resize(n);
    for (std::size_t i = 0; i < n; ++i) m.symbols[i] = text[i % text.size()];
    return m;
}

double seconds_of(auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "rklibrary_bench: %s\n", what.c_str());
    std::exit(1);
}

// --- Symbols under the static model. ---------------------------------------

template <class Entry>
[[gnu::noinline, gnu::flatten]] bytes bare_encode(const static_model& m, std::size_t room) {
    pointer_sink sink(room);
    typename Entry::template record<pointer_sink*> c{};
    c.start_coder(false, &sink);
    const std::uint32_t total = m.total;
    for (std::uint8_t s : m.symbols) c.narrow_interval(m.cum[s], m.freq[s], total);
    c.flush_coder();
    return sink.taken();
}

// The bare record again, writing through the library's vector_sink.
template <class Entry>
[[gnu::noinline, gnu::flatten]] bytes sink_encode(const static_model& m) {
    bytes out;
    out.reserve(m.symbols.size() + 64);  // as bare_encode's
    rk::vector_sink sink{&out};
    typename Entry::template record<rk::vector_sink*> c{};
    c.start_coder(false, &sink);
    const std::uint32_t total = m.total;
    for (std::uint8_t s : m.symbols) c.narrow_interval(m.cum[s], m.freq[s], total);
    c.flush_coder();
    sink.finish();
    return out;
}

template <class Entry>
[[gnu::noinline]] bytes api_encode(const static_model& m) {
    rangekit::symbol_encoder<Entry> enc;
    const std::uint32_t total = m.total;
    for (std::uint8_t s : m.symbols)
        if (enc.encode(m.cum[s], m.freq[s], total) != rangekit::symbol_fault::none) fail("a symbol refused");
    return enc.finish();
}

template <class Entry>
[[gnu::noinline, gnu::flatten]] std::uint64_t bare_decode(const static_model& m, const bytes& stream) {
    rk::memory_source src{stream.data(), stream.data() + stream.size()};
    typename Entry::template record<rk::memory_source*> c{};
    c.start_coder(true, &src);
    const std::uint32_t total = m.total;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < m.symbols.size(); ++i) {
        const std::uint32_t t = c.decode_target(total);
        if (t >= total) fail("a target outside the model");
        const std::uint8_t s = m.of_target[t];
        c.narrow_interval(m.cum[s], m.freq[s], total);
        sum += s;
    }
    return sum;
}

template <class Entry>
[[gnu::noinline]] std::uint64_t api_decode(const static_model& m, const bytes& stream) {
    rangekit::symbol_decoder<Entry> dec(stream);
    const std::uint32_t total = m.total;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < m.symbols.size(); ++i) {
        std::uint32_t t;
        if (dec.target(total, t) != rangekit::symbol_fault::none) fail("a target refused");
        const std::uint8_t s = m.of_target[t];
        if (dec.consume(m.cum[s], m.freq[s], total) != rangekit::symbol_fault::none) fail("a symbol refused");
        sum += s;
    }
    return sum;
}

// --- Whole buffers through the driver. -------------------------------------

// The loop in a function of its own, as the tools' passes and the library's.
template <class Entry, class Source, class Sink>
[[gnu::noinline, gnu::flatten]] rk::run_status bare_encode_pass(Source in, Sink out) {
    typename Entry::template record<Sink> c{};
    return rk::tool_driver<decltype(c)>::encode(c, in, out);
}

template <class Entry, class Source, class Sink>
[[gnu::noinline, gnu::flatten]] rk::run_status bare_decode_pass(Source in, Sink out) {
    typename Entry::template record<Source> c{};
    return rk::tool_driver<decltype(c)>::decode(c, in, out);
}

template <class Entry>
[[gnu::noinline]] bytes bare_buffer_encode(const bytes& in) {
    rk::memory_source src{in.data(), in.data() + in.size()};
    pointer_sink sink(in.size() + 64);  // as much as encode reserves
    bare_encode_pass<Entry>(&src, &sink);
    return sink.taken();
}

template <class Entry>
[[gnu::noinline]] std::size_t bare_buffer_decode(const bytes& stream) {
    rk::memory_source src{stream.data(), stream.data() + stream.size()};
    pointer_sink sink(1 << 12);  // grown as vector_sink grows from empty
    if (bare_decode_pass<Entry>(&src, &sink) != rk::run_status::done) fail("a stream did not decode");
    return sink.size();
}

// --- Rounds. ------------------------------------------------------------------

struct figure {
    const char* what;
    const char* unit;
    std::vector<double> base, lib;  // seconds per unit, each round
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class Entry>
std::vector<figure> measure(const static_model& m, const bytes& sample, int rounds) {
    std::vector<figure> f = {{"symbol encode", "symbol", {}, {}},
                             {"symbol sink", "symbol", {}, {}},
                             {"symbol decode", "symbol", {}, {}},
                             {"buffer encode", "byte", {}, {}},
                             {"buffer decode", "byte", {}, {}}};
    const std::size_t room = m.symbols.size() + 64;
    const bytes stream = bare_encode<Entry>(m, room);
    if (api_encode<Entry>(m) != stream) fail(std::string(Entry::name) + ": symbol_encoder wrote another stream");
    if (sink_encode<Entry>(m) != stream) fail(std::string(Entry::name) + ": vector_sink took another stream");
    const bytes packed = rangekit::encode<Entry>(sample);
    if (bare_buffer_encode<Entry>(sample) != packed) fail(std::string(Entry::name) + ": encode wrote another stream");
    std::uint64_t want = 0;
    for (std::uint8_t s : m.symbols) want += s;
    const double ns = static_cast<double>(m.symbols.size()), nb = static_cast<double>(sample.size());
    for (int r = 0; r < rounds; ++r) {
        // Base and library alternate, the one first swapping every round.
        auto pair = [&](figure& fig, double n, auto&& base, auto&& lib) {
            if (r % 2) {
                fig.lib.push_back(seconds_of(lib) / n);
                fig.base.push_back(seconds_of(base) / n);
            } else {
                fig.base.push_back(seconds_of(base) / n);
                fig.lib.push_back(seconds_of(lib) / n);
            }
        };
        pair(f[0], ns, [&] { bare_encode<Entry>(m, room); }, [&] { api_encode<Entry>(m); });
        pair(f[1], ns, [&] { bare_encode<Entry>(m, room); }, [&] { sink_encode<Entry>(m); });
        pair(
            f[2], ns,
            [&] {
                if (bare_decode<Entry>(m, stream) != want) fail("the bare decoder went wrong");
            },
            [&] {
                if (api_decode<Entry>(m, stream) != want) fail("symbol_decoder went wrong");
            });
        pair(f[3], nb, [&] { bare_buffer_encode<Entry>(sample); }, [&] { rangekit::encode<Entry>(sample); });
        pair(
            f[4], nb,
            [&] {
                if (bare_buffer_decode<Entry>(packed) != sample.size()) fail("the bare decode went wrong");
            },
            [&] {
                if (rangekit::decode<Entry>(packed).data.size() != sample.size()) fail("decode went wrong");
            });
    }
    return f;
}

const char* const USAGE =
    "usage: rklibrary_bench [--rounds N] [--symbols N] [--coders NAME,...]\n"
    "Times the library's symbol coders and whole-buffer encode and decode against the\n"
    "same coder records driven by hand (a raw output pointer, registers in locals), in\n"
    "alternating rounds, and prints the medians and the median ratio library / bare.\n"
    "  --rounds N     rounds of each pair (default 7)\n"
    "  --symbols N    symbols under the static model (default 10000000)\n"
    "  --coders LIST  only these coders (default all)\n"
    "  --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::size_t symbols = 10'000'000;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rklibrary_bench: %s needs a value\n%s", argv[i], USAGE);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("rklibrary_bench (rangekit) %s\n", RANGEKIT_VERSION);
            return 0;
        } else if (a == "--rounds") {
            rounds = std::atoi(value().c_str());
        } else if (a == "--symbols") {
            symbols = static_cast<std::size_t>(std::atoll(value().c_str()));
        } else if (a == "--coders") {
            const std::string list = value();
            for (std::size_t s = 0; s <= list.size();) {
                std::size_t e = list.find(',', s);
                if (e == std::string::npos) e = list.size();
                if (e > s) only.push_back(list.substr(s, e - s));
                s = e + 1;
            }
        } else {
            std::fprintf(stderr, "rklibrary_bench: unknown argument %s\n%s", argv[i], USAGE);
            return 2;
        }
    }
    if (rounds < 1 || symbols < 1) {
        std::fprintf(stderr, "rklibrary_bench: --rounds and --symbols must be at least 1\n");
        return 2;
    }
    for (const auto& name : only)
        if (!rangekit::find_coder(name)) {
            std::fprintf(stderr, "rklibrary_bench: no coder named %s\n", name.c_str());
            return 2;
        }

    bytes sample, text;
    for (const auto& s : rkbench::default_samples()) {
        sample.insert(sample.end(), s.data.begin(), s.data.end());
        if (s.name == "text") text = s.data;
    }
    const static_model m = make_model(text, symbols);

    std::printf("%d rounds; symbols: %zu under a static model of total %u; buffers: the %zu-byte sample\n", rounds,
                symbols, MODEL_TOTAL, sample.size());
    std::printf("%-10s %-14s %12s %12s %9s %7s %7s\n", "coder", "loop", "bare ns", "library ns", "ratio", "min", "max");
    rangekit::registry::for_each([&]<class E>() {
        if (!only.empty() && std::find(only.begin(), only.end(), E::name) == only.end()) return;
        for (const figure& f : measure<E>(m, sample, rounds)) {
            std::vector<double> ratio;
            for (std::size_t i = 0; i < f.base.size(); ++i) ratio.push_back(f.lib[i] / f.base[i]);
            std::printf("%-10s %-14s %9.2f/%-2.2s %9.2f/%-2.2s %9.3f %7.3f %7.3f\n", std::string(E::name).c_str(), f.what,
                        median(f.base) * 1e9, f.unit, median(f.lib) * 1e9, f.unit, median(ratio),
                        *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
            std::fflush(stdout);
        }
    });
}
