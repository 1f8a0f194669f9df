// rANS's SIMD kernels: each writes the scalar reference's bytes and reads
// its streams, refuses what it refuses, and forms the encoder's quotient
// exactly; the choice of the path in use, by name, by the environment and
// through the library. A path that this build or processor lacks is skipped,
// saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include <rangekit/rangekit.hpp>

#include "coders/rans/coder.hpp"
#include "models/static_order0.hpp"
#include "tests/support.hpp"

using namespace rktest;
namespace simd = rk::rans::simd;

namespace rk::rans::simd {
// A path by its name in the tests' messages.
inline void PrintTo(path p, std::ostream* os) { *os << name(p); }
}  // namespace rk::rans::simd

namespace {

constexpr unsigned BITS = 12;
using tables = rk::rans::symbol_tables<BITS>;
using model = rk::static_order0<BITS>;

// Restores the path in use when a test ends.
struct path_guard {
    simd::path saved = simd::active();
    ~path_guard() { simd::set_path(saved); }
};

// Skips the test unless the path runs here.
#define SKIP_UNLESS_SUPPORTED(p)                                                                       \
    do {                                                                                               \
        if (!simd::supported(p))                                                                       \
            GTEST_SKIP() << "no " << simd::name(p) << " here: "                                        \
                         << (simd::highest_up_to(p) == simd::path::scalar && p != simd::path::scalar   \
                                 ? "not built for this target or not in this processor"                \
                                 : "not in this processor");                                           \
    } while (0)

bytes corpus_file(const char* name) {
    const std::filesystem::path p = std::filesystem::path(RANGEKIT_CORPUS_DIR) / "calgary" / name;
    return std::filesystem::exists(p) ? read_file(p) : random_input(99, 100000, shape::text_like);
}

// Inputs at the kernels' edges: no whole group, a group and a bit, lengths
// around multiples of 32, one symbol (freq 2^12), two, every byte value, and
// whole and several blocks.
const std::vector<std::pair<std::string, bytes>>& inputs() {
    static const std::vector<std::pair<std::string, bytes>> all = [] {
        std::vector<std::pair<std::string, bytes>> v = {
            {"empty", {}},
            {"one byte", hex("61")},
            {"3 bytes", hex("000102")},
            {"31 bytes", random_input(1, 31, shape::skewed)},
        };
        for (std::size_t n : {32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 1023, 1024, 1025})
            v.push_back({std::to_string(n) + " text-like bytes", random_input(n, n, shape::text_like)});
        v.push_back({"one symbol, 1000 times", rep(1000, 0x41)});
        v.push_back({"one symbol, a whole block", rep(std::size_t{1} << 17, 0xFF)});
        v.push_back({"two symbols", random_input(2, 50000, shape::three_values)});
        bytes two(40000);
        for (std::size_t i = 0; i < two.size(); ++i) two[i] = (i * 2654435761u >> 7) % 11 == 0 ? 0x00 : 0xFF;
        v.push_back({"two symbols, one rare", two});
        v.push_back({"all byte values", all_byte_values()});
        v.push_back({"all byte values, 37 times", [] {
                         bytes b;
                         for (int k = 0; k < 37; ++k) b = cat(b, all_byte_values());
                         return b;
                     }()});
        v.push_back({"uniform random", random_input(3, 70001, shape::uniform)});
        v.push_back({"skewed", random_input(4, 90007, shape::skewed)});
        v.push_back({"runs", random_input(5, 20000, shape::runs)});
        v.push_back({"book1's start", [] {
                         bytes b = corpus_file("book1");
                         b.resize(std::min<std::size_t>(b.size(), 60000));
                         return b;
                     }()});
        v.push_back({"a whole block of text", random_input(6, std::size_t{1} << 17, shape::text_like)});
        v.push_back({"several blocks, the last partial", [] {
                         bytes b = cat(corpus_file("book1"), random_input(7, 100000, shape::skewed));
                         b.resize(std::min<std::size_t>(b.size(), 3 * (std::size_t{1} << 17) + 12345));
                         return b;
                     }()});
        return v;
    }();
    return all;
}

const std::vector<simd::path>& simd_paths() {
    static const std::vector<simd::path> v = {simd::path::sse41, simd::path::avx2, simd::path::avx512,
                                              simd::path::neon};
    return v;
}

std::string path_test_name(const testing::TestParamInfo<simd::path>& i) {
    std::string s(simd::name(i.param));
    std::erase(s, '.');
    return s;
}

// The input's first block (of the methods' 128 KiB).
bytes first_block(const bytes& in) {
    bytes b = in;
    b.resize(std::min<std::size_t>(b.size(), std::size_t{1} << 17));
    return b;
}

// A block's tables under its static model, both directions.
struct block_tables {
    model m;
    tables t;
    explicit block_tables(const bytes& block) {
        m.quantise(model::count(block));
        t.build_encoder(m);
        t.build_decoder(m);
    }
};

template <class Kernel, unsigned Lanes>
bytes payload_of_lanes(const bytes& block, const tables& t) {
    bytes room(rk::rans::max_payload(block.size(), Lanes));
    const auto p = Kernel::encode(block, t, room.data());
    return bytes(p.begin(), p.end());
}

template <unsigned Lanes, class Kernel>
bytes payload_of(const bytes& block, const tables& t, Kernel) {
    return payload_of_lanes<Kernel, Lanes>(block, t);
}

// One kernel's view, for the tests that call kernels by lane count.
template <unsigned Lanes, simd::path P>
struct kernel_of {
    template <class F>
    static bool with(F&& f) {
        bool fits = false;
        rk::rans::with_kernel<Lanes, BITS>(P, [&](auto k) {
            using K = decltype(k);
            if constexpr (!std::is_same_v<K, rk::rans::scalar_kernel<Lanes, BITS>>) {
                fits = true;
                f(k);
            }
            return 0;
        });
        return fits;
    }
};

class RansPath : public testing::TestWithParam<simd::path> {};

INSTANTIATE_TEST_SUITE_P(Simd, RansPath, testing::ValuesIn(simd_paths()), path_test_name);

// What the driver gives for a method under a path: the stream, and the
// decode of the scalar path's stream.
template <class Entry>
void expect_same_streams(simd::path p, const std::string& name, const bytes& in) {
    using driver = typename Entry::driver;
    path_guard g;
    ASSERT_TRUE(simd::set_path(simd::path::scalar));
    bytes reference;
    driver::encode(in, reference);
    ASSERT_TRUE(simd::set_path(p));
    bytes stream;
    driver::encode(in, stream);
    EXPECT_EQ(stream, reference) << Entry::name << ", " << name;
    bytes back;
    const auto r = driver::decode(reference, [&](std::uint32_t n) {
        back.resize(back.size() + n);
        return back.data() + back.size() - n;
    });
    EXPECT_EQ(r, rk::block_status::done) << Entry::name << ", " << name;
    EXPECT_TRUE(back == in) << Entry::name << ", " << name;
}


// The coder without decode_pair: the block driver then goes one block at a
// time, the reference for the paired decode.
template <class C>
struct one_by_one {
    static constexpr std::string_view family = C::family;
    static constexpr unsigned lanes = C::lanes;
    using tables = typename C::tables;
    static constexpr std::size_t max_payload(std::size_t n) { return C::max_payload(n); }
    template <class M>
    static void build_encoder(tables& t, const M& m) { C::build_encoder(t, m); }
    template <class M>
    static void build_decoder(tables& t, const M& m) { C::build_decoder(t, m); }
    static auto encode(std::span<const std::uint8_t> b, const tables& t, std::uint8_t* room) { return C::encode(b, t, room); }
    static bool decode(std::span<const std::uint8_t> p, const tables& t, std::span<std::uint8_t> b) {
        return C::decode(p, t, b);
    }
};

// What a decode gives: its status, the rooms asked for, and the output.
struct decode_trace {
    rk::block_status status;
    std::vector<std::uint32_t> asked;
    bytes out;
    bool operator==(const decode_trace&) const = default;
};

// A decode through the driver D, with room for at most `limit` bytes.
template <class D>
decode_trace traced_decode(const bytes& stream, std::size_t limit) {
    decode_trace t{};
    t.out.reserve(std::min<std::size_t>(limit, std::size_t{1} << 24));
    t.status = D::decode(stream, [&](std::uint32_t n) -> std::uint8_t* {
        t.asked.push_back(n);
        if (n > limit - t.out.size()) return nullptr;
        t.out.resize(t.out.size() + n, 0xEE);
        return t.out.data() + t.out.size() - n;
    });
    return t;
}

template <unsigned Lanes>
void expect_paired_as_one_by_one(simd::path p) {
    using coder = rk::rans::coder<Lanes, BITS>;
    using paired = rk::block_driver<model, coder, rk::STATIC_BLOCK>;
    using single = rk::block_driver<model, one_by_one<coder>, rk::STATIC_BLOCK>;
    path_guard g;
    ASSERT_TRUE(simd::set_path(p));
    const std::size_t B = rk::STATIC_BLOCK;
    const bytes text = random_input(21, 5 * B + 777, shape::text_like);
    const bytes small = random_input(22, 3 * B + 20, shape::skewed);
    for (const bytes* in : {&text, &small}) {
        bytes stream;
        paired::encode(*in, stream);
        // Where the blocks' payloads lie: damage in the first, second and
        // last block of a pair, and cuts through heads and payloads.
        std::vector<std::pair<std::string, bytes>> cases = {{"whole", stream}};
        for (double at : {0.05, 0.3, 0.5, 0.62, 0.9, 0.999}) {
            const std::size_t k = static_cast<std::size_t>(at * static_cast<double>(stream.size()));
            bytes b = stream;
            b[k] ^= 0x24;
            cases.push_back({"byte " + std::to_string(k) + " changed", b});
            cases.push_back({"cut at " + std::to_string(k), bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(k))});
        }
        cases.push_back({"a byte more", cat(stream, hex("00"))});
        for (const auto& item : cases) {
            const auto& what = item.first;
            const auto& s = item.second;
            for (std::size_t limit : {SIZE_MAX, in->size(), in->size() - 1, B, B + 1, 2 * B, 2 * B + 5, 3 * B - 1}) {
                const decode_trace want = traced_decode<single>(s, limit);
                const decode_trace got = traced_decode<paired>(s, limit);
                EXPECT_EQ(got.status, want.status) << Lanes << " lanes, " << what << ", limit " << limit;
                EXPECT_EQ(got.asked, want.asked) << Lanes << " lanes, " << what << ", limit " << limit;
                EXPECT_TRUE(got.out == want.out) << Lanes << " lanes, " << what << ", limit " << limit;
            }
        }
    }
}

}  // namespace

// Both rANS methods, under each path, write the scalar path's stream of
// every input and decode the scalar path's streams back.
TEST_P(RansPath, WritesAndReadsTheScalarStreams) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    for (const auto& item : inputs()) {
        const auto& name = item.first;
        const auto& in = item.second;
        expect_same_streams<rangekit::coder<"static0-rans32">>(GetParam(), name, in);
        expect_same_streams<rangekit::coder<"static0-rans4">>(GetParam(), name, in);
    }
}

// The kernels themselves, over lane counts that they fit other than the
// methods' (16 and 64): the payload of each block is the scalar kernel's.
TEST_P(RansPath, KernelsOfOtherLaneCountsWriteTheScalarPayloads) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    int ran = 0;
    auto check = [&]<unsigned Lanes>(std::integral_constant<unsigned, Lanes>) {
        // Plain references, not structured bindings: the lambdas below
        // capture them, which clang 14 does not allow of a binding.
        for (const auto& input : inputs()) {
            const auto& name = input.first;
            const bytes block = first_block(input.second);
            if (block.empty()) continue;
            const block_tables bt(block);
            const bytes reference = payload_of<Lanes>(block, bt.t, rk::rans::scalar_kernel<Lanes, BITS>{});
            auto run = [&](auto k) {
                using K = decltype(k);
                EXPECT_EQ(payload_of<Lanes>(block, bt.t, k), reference) << Lanes << " lanes, " << name;
                bytes back(block.size());
                EXPECT_TRUE(K::decode(reference, bt.t, back)) << Lanes << " lanes, " << name;
                EXPECT_TRUE(back == block) << Lanes << " lanes, " << name;
            };
            bool fits = false;
            switch (GetParam()) {
                case simd::path::sse41: fits = kernel_of<Lanes, simd::path::sse41>::with(run); break;
                case simd::path::avx2: fits = kernel_of<Lanes, simd::path::avx2>::with(run); break;
                case simd::path::avx512: fits = kernel_of<Lanes, simd::path::avx512>::with(run); break;
                case simd::path::neon: fits = kernel_of<Lanes, simd::path::neon>::with(run); break;
                default: break;
            }
            ran += fits;
        }
    };
    check(std::integral_constant<unsigned, 16>{});
    check(std::integral_constant<unsigned, 64>{});
    EXPECT_GT(ran, 0) << "the path ran no kernel of 16 or 64 lanes";
}

// Damaged payloads: each path refuses those the scalar kernel refuses, and
// where one decodes, the other gives the same bytes.
TEST_P(RansPath, RefusesWhatTheScalarKernelRefuses) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    constexpr unsigned N = 32;
    using scalar = rk::rans::scalar_kernel<N, BITS>;
    int refused = 0;
    for (const auto& input : inputs()) {  // references the lambda below may capture
        const auto& name = input.first;
        if (input.second.empty()) continue;
        const bytes block = first_block(input.second);
        const block_tables bt(block);
        const bytes good = payload_of<N>(block, bt.t, scalar{});
        const std::size_t k = std::min<std::size_t>(block.size(), N);
        std::vector<std::pair<std::string, bytes>> damaged;
        for (std::size_t cut : {1, 2, 3, 64, 65}) {
            if (cut > good.size()) continue;
            damaged.push_back({"cut by " + std::to_string(cut), bytes(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut))});
        }
        damaged.push_back({"cut to the states", bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(4 * k))});
        for (std::size_t lane : {std::size_t{0}, k / 2, k - 1}) {
            bytes b = good;
            b[4 * lane] ^= 1;
            damaged.push_back({"state " + std::to_string(lane) + " changed", b});
            b = good;
            rk::rans::put_le32(b.data() + 4 * lane, rk::rans::L - 1);
            damaged.push_back({"state " + std::to_string(lane) + " below L", b});
        }
        damaged.push_back({"a trailing word", cat(good, hex("0000"))});
        damaged.push_back({"trailing words for every lane", cat(good, rep(2 * N, 0x5A))});
        damaged.push_back({"a trailing byte", cat(good, hex("01"))});
        if (good.size() > 4 * k + 2) {
            bytes b = good;
            b[4 * k + (good.size() - 4 * k) / 2] ^= 0x10;
            damaged.push_back({"a word changed", b});
        }
        for (const auto& damage : damaged) {
            const auto& what = damage.first;
            const auto& payload = damage.second;
            bytes want(block.size()), got(block.size());
            const bool ok = scalar::decode(payload, bt.t, want);
            refused += !ok;
            auto run = [&](auto kernel) {
                const bool same = decltype(kernel)::decode(payload, bt.t, got);
                EXPECT_EQ(same, ok) << name << ", " << what;
                if (ok && same) {
                    EXPECT_TRUE(got == want) << name << ", " << what;
                }
            };
            switch (GetParam()) {
                case simd::path::sse41: kernel_of<N, simd::path::sse41>::with(run); break;
                case simd::path::avx2: kernel_of<N, simd::path::avx2>::with(run); break;
                case simd::path::avx512: kernel_of<N, simd::path::avx512>::with(run); break;
                case simd::path::neon: kernel_of<N, simd::path::neon>::with(run); break;
                default: break;
            }
        }
    }
    EXPECT_GT(refused, 100) << "the damage is refused by the scalar kernel, mostly";
}

// The encoder's quotient floor(x / f), as each path forms it, over every
// freq f of 1 .. 2^12 and the x at the edges of each quotient's range up to
// the largest x the encoder divides (f * 2^20 - 1), and random x between.
TEST_P(RansPath, QuotientIsExactForEveryFreq) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    std::mt19937_64 g(12);
    std::uint64_t checked = 0, wrong = 0;
    std::vector<std::uint32_t> xs, want, got;
    std::vector<std::uint8_t> syms;
    for (std::uint32_t f = 1; f <= model::total; ++f) {
        // A table where symbol 7 has freq f (and symbol 200 the rest).
        model m;
        m.freq.fill(0);
        m.freq[7] = f;
        if (f < model::total) m.freq[200] = model::total - f;
        std::array<std::uint32_t, 256> counts{};
        for (unsigned s = 0; s < 256; ++s) counts[s] = m.freq[s];
        m.quantise(counts);  // the same freqs, and their cums
        ASSERT_EQ(m.freq[7], f);
        tables t;
        t.build_encoder(m);
        xs.clear();
        const std::uint64_t top = std::uint64_t{f} << (32 - BITS);  // x < top after renormalising
        for (std::uint64_t q : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, (top - 1) / f - 1, (top - 1) / f}) {
            for (std::uint64_t rem : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{f / 2}, std::uint64_t{f - 1}}) {
                const std::uint64_t x = q * f + rem;
                if (rem < f && x < top) xs.push_back(static_cast<std::uint32_t>(x));
            }
        }
        for (std::uint64_t x = top > 64 ? top - 64 : 0; x < top; ++x) xs.push_back(static_cast<std::uint32_t>(x));
        for (int r = 0; r < 64; ++r) xs.push_back(static_cast<std::uint32_t>(g() % top));
        while (xs.size() % 16) xs.push_back(static_cast<std::uint32_t>(top - 1));
        syms.assign(xs.size(), 7);
        want.resize(xs.size());
        got.assign(xs.size(), 0xFFFFFFFF);
        for (std::size_t i = 0; i < xs.size(); ++i) want[i] = xs[i] / f;
        auto run = [&](auto kernel) { decltype(kernel)::quotients(xs.data(), syms.data(), xs.size(), t, got.data()); };
        switch (GetParam()) {
            case simd::path::sse41: kernel_of<32, simd::path::sse41>::with(run); break;
            case simd::path::avx2: kernel_of<32, simd::path::avx2>::with(run); break;
            case simd::path::avx512: kernel_of<32, simd::path::avx512>::with(run); break;
            case simd::path::neon: kernel_of<32, simd::path::neon>::with(run); break;
            default: break;
        }
        for (std::size_t i = 0; i < xs.size(); ++i) {
            ++checked;
            if (got[i] != want[i] && ++wrong <= 10) ADD_FAILURE() << "f " << f << ", x " << xs[i] << ": " << got[i];
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(checked, 4096u * 100);
}

// The path by name: each supported one can be set and is then the one in
// use; an unsupported or unknown name changes nothing; "auto" is the best.
TEST(RansSimd, PathsAreSetByName) {
    path_guard g;
    for (simd::path p : simd::all_paths) {
        simd::path parsed = simd::path::scalar;
        ASSERT_TRUE(simd::parse(simd::name(p), parsed));
        EXPECT_EQ(parsed, p);
        ASSERT_TRUE(simd::set_path(simd::path::scalar));
        EXPECT_EQ(simd::set_path(simd::name(p)), simd::supported(p)) << simd::name(p);
        EXPECT_EQ(simd::active(), simd::supported(p) ? p : simd::path::scalar) << simd::name(p);
        EXPECT_EQ(rangekit::simd_path(), simd::name(simd::active()));
    }
    ASSERT_TRUE(simd::set_path("scalar"));
    for (const char* bad : {"", "avx", "AVX2", "sse4", "scalar ", "auto2"}) {
        EXPECT_FALSE(simd::set_path(std::string_view(bad))) << bad;
        EXPECT_FALSE(rangekit::set_simd(bad)) << bad;
        EXPECT_EQ(simd::active(), simd::path::scalar) << bad;
    }
    EXPECT_TRUE(rangekit::set_simd("auto"));
    EXPECT_EQ(simd::active(), simd::best());
    EXPECT_TRUE(simd::supported(simd::best()));
    EXPECT_TRUE(rangekit::set_simd("scalar"));
    EXPECT_EQ(rangekit::simd_path(), "scalar");
}

// RANGEKIT_SIMD: a path's name gives that path or the highest below it that
// runs here; an unknown name or none, the best.
TEST(RansSimd, EnvironmentNamesAPathOrOneBelow) {
    const char* saved = std::getenv("RANGEKIT_SIMD");
    const std::string kept = saved ? saved : "";
    const struct {
        const char* value;
        simd::path want;
    } cases[] = {
        {"scalar", simd::path::scalar},
        {"sse4.1", simd::highest_up_to(simd::path::sse41)},
        {"avx2", simd::highest_up_to(simd::path::avx2)},
        {"avx512", simd::highest_up_to(simd::path::avx512)},
        {"neon", simd::supported(simd::path::neon) ? simd::path::neon : simd::path::scalar},
        {"auto", simd::best()},
        {"fastest", simd::best()},
        {"", simd::best()},
    };
    for (const auto& c : cases) {
        setenv("RANGEKIT_SIMD", c.value, 1);
        EXPECT_EQ(simd::from_environment(), c.want) << c.value;
        EXPECT_TRUE(simd::supported(simd::from_environment())) << c.value;
    }
    unsetenv("RANGEKIT_SIMD");
    EXPECT_EQ(simd::from_environment(), simd::best());
    if (saved) setenv("RANGEKIT_SIMD", kept.c_str(), 1);
    // Below a path only its own family's: avx2 never picks NEON, nor the
    // other way round.
    for (simd::path p : {simd::path::sse41, simd::path::avx2, simd::path::avx512})
        EXPECT_NE(simd::highest_up_to(p), simd::path::neon);
    for (simd::path p : {simd::path::sse41, simd::path::avx2, simd::path::avx512})
        EXPECT_LE(static_cast<int>(simd::highest_up_to(p)), static_cast<int>(p));
}

// The forced scalar path and the best one write the same stream through
// the library's by-name calls, and each reads the other's.
TEST(RansSimd, LibraryStreamsDoNotDependOnThePath) {
    path_guard g;
    const bytes in = cat(random_input(8, 300000, shape::text_like), random_input(9, 5000, shape::uniform));
    for (const char* method : {"static0-rans4", "static0-rans32"}) {
        const auto* c = rangekit::find_coder(method);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(rangekit::set_simd("scalar"));
        const bytes scalar = c->encode(in);
        ASSERT_TRUE(rangekit::set_simd("auto"));
        const bytes best = c->encode(in);
        EXPECT_EQ(best, scalar) << method << " under " << rangekit::simd_path();
        const auto back = c->decode(scalar, SIZE_MAX);
        EXPECT_EQ(back.result, rangekit::status::done);
        EXPECT_TRUE(back.data == in) << method;
        ASSERT_TRUE(rangekit::set_simd("scalar"));
        const auto again = c->decode(best, SIZE_MAX);
        EXPECT_EQ(again.result, rangekit::status::done);
        EXPECT_TRUE(again.data == in) << method;
    }
}

// The driver decodes two blocks at once where the kernel gains by it (AVX2
// and AVX-512, 32 lanes; the other paths and lane counts go one by one, and
// pass the same checks): every
// stream, whole, damaged or cut, under every output limit, gives the status,
// the requests for room and the output of the decode one block at a time.
TEST_P(RansPath, PairedBlocksDecodeAsOneByOne) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    expect_paired_as_one_by_one<32>(GetParam());
    expect_paired_as_one_by_one<4>(GetParam());
}

// The kernels' decode of two blocks at once, against the scalar decode of
// each: blocks of other lengths, a damaged one first or second.
TEST_P(RansPath, KernelsDecodeTwoBlocksAsEachAlone) {
    SKIP_UNLESS_SUPPORTED(GetParam());
    constexpr unsigned N = 32;
    using scalar = rk::rans::scalar_kernel<N, BITS>;
    const std::vector<bytes> blocks = {first_block(random_input(31, std::size_t{1} << 17, shape::text_like)),
                                       random_input(32, 100000, shape::skewed), random_input(33, 4000, shape::uniform),
                                       random_input(34, 31, shape::text_like), rep(70000, 0x41)};
    int ran = 0;
    for (const bytes& a : blocks) {
        for (const bytes& b : blocks) {
            const block_tables ta(a), tb(b);
            const bytes pa = payload_of<N>(a, ta.t, scalar{}), pb = payload_of<N>(b, tb.t, scalar{});
            for (int damage = 0; damage < 3; ++damage) {
                bytes da = pa, db = pb;
                if (damage == 1) da.pop_back();
                if (damage == 2) db[db.size() / 2] ^= 0x01;
                bytes want_a(a.size()), want_b(b.size());
                const bool ok_a = scalar::decode(da, ta.t, want_a), ok_b = scalar::decode(db, tb.t, want_b);
                auto run = [&](auto k) {
                    bytes got_a(a.size()), got_b(b.size());
                    const auto [ra, rb] = decltype(k)::decode_pair({da, &ta.t, got_a}, {db, &tb.t, got_b});
                    EXPECT_EQ(ra, ok_a) << a.size() << " and " << b.size() << ", damage " << damage;
                    EXPECT_EQ(rb, ok_b) << a.size() << " and " << b.size() << ", damage " << damage;
                    if (ok_a) {
                        EXPECT_TRUE(got_a == want_a);
                    }
                    if (ok_b) {
                        EXPECT_TRUE(got_b == want_b);
                    }
                    ++ran;
                };
                switch (GetParam()) {
                    case simd::path::sse41: kernel_of<N, simd::path::sse41>::with(run); break;
                    case simd::path::avx2: kernel_of<N, simd::path::avx2>::with(run); break;
                    case simd::path::avx512: kernel_of<N, simd::path::avx512>::with(run); break;
                    case simd::path::neon: kernel_of<N, simd::path::neon>::with(run); break;
                    default: break;
                }
            }
        }
    }
    EXPECT_EQ(ran, 75);
}
