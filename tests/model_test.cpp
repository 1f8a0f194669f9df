#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "models/adaptive_order0.hpp"
#include "models/adaptive_order0_sums.hpp"

using rk::EOF_SYMBOL;

using halving_model = rk::freq_model<rk::HALVE_ABOVE_16_BITS>;
using growing_model = rk::freq_model<rk::HALVE_ABOVE_2_24>;

TEST(Model, FreshModelSumsAndSearch) {
    halving_model m;
    EXPECT_EQ(m.total, 257u);
    for (std::uint32_t s = 0; s <= EOF_SYMBOL; ++s) {
        EXPECT_EQ(m.cum_freq(s), s);
        auto f = m.find_symbol(s);
        EXPECT_EQ(f.symbol, s);
        EXPECT_EQ(f.cum, s);
        EXPECT_EQ(f.freq, 1u);
    }
}

TEST(Model, AfterOneByte) {
    halving_model m;
    m.update_model(0x41);
    EXPECT_EQ(m.freq[0x41], 2u);
    EXPECT_EQ(m.total, 258u);
    EXPECT_EQ(m.cum_freq(0x42), 0x43u);
    EXPECT_EQ(m.find_symbol(0x41).symbol, 0x41u);
    EXPECT_EQ(m.find_symbol(0x42).symbol, 0x41u);
    EXPECT_EQ(m.find_symbol(0x43).symbol, 0x42u);
}

TEST(Model, TopSlotIsAlwaysEofAndNonHalvingTotalCounts) {
    halving_model h;
    growing_model g;
    std::uint32_t x = 12345;
    for (std::uint32_t n = 0; n < 200000; ++n) {
        x = x * 1103515245u + 12345u;
        std::uint32_t s = (x >> 16) % 7 == 0 ? (x >> 8) & 0xFF : (x >> 24) & 3;
        h.update_model(s);
        g.update_model(s);
        ASSERT_EQ(h.freq[EOF_SYMBOL], 1u);
        ASSERT_LE(h.total, 65535u);
        ASSERT_EQ(g.total, 257u + n + 1);
        if (n % 997 == 0) {
            ASSERT_EQ(h.find_symbol(h.total - 1).symbol, EOF_SYMBOL);
            ASSERT_EQ(g.find_symbol(g.total - 1).symbol, EOF_SYMBOL);
            ASSERT_EQ(h.cum_freq(EOF_SYMBOL), h.total - 1);
        }
    }
}

TEST(Model, FirstHalvingAfter65279BytesOfOneValue) {
    halving_model m;
    for (int i = 0; i < 65278; ++i) m.update_model(0x7E);
    EXPECT_EQ(m.total, 65535u);
    EXPECT_EQ(m.freq[0x7E], 65279u);
    m.update_model(0x7E);
    EXPECT_EQ(m.freq[0x7E], 32641u);
    EXPECT_EQ(m.total, 32897u);
    for (std::uint32_t s = 0; s <= EOF_SYMBOL; ++s) {
        if (s == 0x7E) continue;
        EXPECT_EQ(m.freq[s], 1u);
    }
}

TEST(Model, RescaleMapping) {
    halving_model m;
    const std::uint32_t before[] = {1, 2, 3, 4, 65280};
    const std::uint32_t after[] = {1, 2, 2, 3, 32641};
    for (int i = 0; i < 5; ++i) m.freq[i] = before[i];
    m.rescale();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.freq[i], after[i]);
    std::uint32_t sum = 0;
    for (auto f : m.freq) sum += f;
    EXPECT_EQ(m.total, sum);
}

// The threshold of 2^32 - 1 halves when the 32-bit total would wrap.
TEST(Model, HalvesBeforeTheTotalWraps) {
    rk::freq_model<rk::HALVE_BEFORE_WRAP> m;
    m.freq[5] = 0xFFFFFFFFu - 256;  // total is now 2^32 - 1
    m.total = 0xFFFFFFFFu;
    m.update_model(5);
    EXPECT_EQ(m.freq[5], (0xFFFFFFFFu - 255) / 2 + 1);
    EXPECT_EQ(m.total, m.freq[5] + 256);
}

// cum_freq and find_symbol sum blocks of counters at a time; every result must
// be the one the plain definitions give, in any state the model can reach:
// counters large and small, at the edges of the blocks, sums past 2^31 (the
// search compares offset sums) and up to the largest total, 2^32 - 1.
namespace {

using wide_model = rk::freq_model<rk::HALVE_BEFORE_WRAP>;

struct model_state {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counters;  // symbol, count; the rest stay 1
};

wide_model make(const model_state& st) {
    wide_model m;
    for (auto [s, n] : st.counters) m.freq[s] = n;
    m.total = 0;
    for (auto f : m.freq) m.total += f;
    return m;
}

void expect_plain_results(const wide_model& m, const char* name) {
    SCOPED_TRACE(name);
    std::uint64_t cum = 0;
    for (std::uint32_t s = 0; s <= EOF_SYMBOL; ++s) {
        ASSERT_EQ(m.cum_freq(s), cum) << "cum_freq(" << s << ")";
        const std::uint64_t end = cum + m.freq[s];
        for (std::uint64_t t : {cum, cum + (m.freq[s] - 1) / 2, end - 1}) {
            auto f = m.find_symbol(static_cast<std::uint32_t>(t));
            ASSERT_EQ(f.symbol, s) << "find_symbol(" << t << ")";
            ASSERT_EQ(f.cum, cum);
            ASSERT_EQ(f.freq, m.freq[s]);
        }
        cum = end;
    }
    ASSERT_EQ(cum, m.total);
    // Past the total the search stops at EOF_SYMBOL and looks no further.
    for (std::uint32_t t : {m.total, 0xFFFFFFFFu}) {
        if (t < m.total) continue;
        auto f = m.find_symbol(t);
        EXPECT_EQ(f.symbol, EOF_SYMBOL);
        EXPECT_EQ(f.cum, m.total - 1);
    }
}

}  // namespace

TEST(Model, BlockedPassesGiveThePlainSums) {
    const std::uint32_t big = 0xFFFFFFFFu - 256;  // with the other 256 ones: total 2^32 - 1
    const std::vector<model_state> states = {
        {"fresh", {}},
        {"one large counter at 0", {{0, 1000000}}},
        {"at a block's last counter", {{15, 70000}}},
        {"at a block's first counter", {{16, 70000}}},
        {"at the end of a step of 32", {{31, 5}, {32, 9}}},
        {"either side of the middle", {{128, 40000}, {129, 40001}}},
        {"at 255", {{255, 123456}}},
        {"sums crossing 2^31", {{40, 0x7FFFFFF0u}, {41, 0x20}, {200, 0x100}}},
        {"largest total, at 0", {{0, big}}},
        {"largest total, at 255", {{255, big}}},
        {"largest total, in the middle of a block", {{137, big}}},
        {"halves of the largest total", {{100, 0x7FFFFFFFu}, {101, big - 0x7FFFFFFFu + 1}}},
    };
    for (const auto& st : states) expect_plain_results(make(st), st.name);

    // States that coding reaches: skewed counts, with and without halving.
    rk::freq_model<rk::HALVE_ABOVE_16_BITS> h;
    wide_model g;
    std::uint32_t x = 987654321;
    for (int n = 0; n < 300000; ++n) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t s = (x >> 16) % 5 == 0 ? (x >> 8) & 0xFF : 0x60 + ((x >> 24) & 15);
        h.update_model(s);
        g.update_model(s);
        if (n % 49999 == 0) {
            wide_model hw;
            for (std::uint32_t i = 0; i <= EOF_SYMBOL; ++i) hw.freq[i] = h.freq[i];
            hw.total = h.total;
            expect_plain_results(hw, "halving model");
            expect_plain_results(g, "growing model");
        }
    }
}

#if defined(RANGEKIT_VECTOR_MODEL)
// The passes compiled are the ones the build chose: SSE2 vectors on x86
// unless RANGEKIT_PORTABLE_MODEL asks for the one-counter-at-a-time passes,
// which every other processor runs. A portable-model build whose tools still
// took the vector passes would run the whole suite without testing them.
TEST(Model, PassesAreTheOnesTheBuildChose) { EXPECT_EQ(rk::MODEL_VECTOR_PASSES, RANGEKIT_VECTOR_MODEL != 0); }
#endif

// The model with its sums kept (the library's decoder) is the tools' model:
// after every update of a seeded run that halves many times, with byte values
// bunched in a few blocks or spread over all, the same counters and total,
// the same cum_freq of every symbol and the same find_symbol of every slot's
// edges, and past the total the same EOF_SYMBOL.
TEST(Model, KeptSumsModelIsTheToolsModel) {
    struct run {
        const char* name;
        std::uint32_t modulus;  // byte values drawn from 0..modulus-1, skewed
        std::uint32_t offset;
    };
    for (const run r : {run{"all values", 256, 0}, run{"one block", 16, 32}, run{"blocks edges", 40, 200}}) {
        SCOPED_TRACE(r.name);
        halving_model plain;
        rk::freq_model_sums<rk::HALVE_ABOVE_16_BITS> kept;
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int step = 0; step < 200000; ++step) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint32_t a = static_cast<std::uint32_t>(x >> 33) % r.modulus;
            const std::uint32_t s = (r.offset + a * a / r.modulus) % 256;
            plain.update_model(s);
            kept.update_model(s);
            if (step % 9973 != 0) continue;
            ASSERT_EQ(kept.total, plain.total) << "step " << step;
            for (std::uint32_t v = 0; v <= EOF_SYMBOL; ++v) {
                ASSERT_EQ(kept.freq[v], plain.freq[v]);
                const std::uint32_t c = plain.cum_freq(v);
                ASSERT_EQ(kept.cum_freq(v), c) << "cum_freq(" << v << ")";
                for (const std::uint32_t t : {c, c + plain.freq[v] - 1}) {
                    const auto p = plain.find_symbol(t);
                    const auto k = kept.find_symbol(t);
                    ASSERT_EQ(k.symbol, p.symbol) << "find_symbol(" << t << ")";
                    ASSERT_EQ(k.cum, p.cum);
                    ASSERT_EQ(k.freq, p.freq);
                }
            }
            EXPECT_EQ(kept.find_symbol(plain.total).symbol, EOF_SYMBOL);
        }
        kept.rescale();
        plain.rescale();
        for (std::uint32_t v = 0; v <= EOF_SYMBOL; ++v) ASSERT_EQ(kept.cum_freq(v), plain.cum_freq(v));
    }
}
