#include <gtest/gtest.h>

#include "frame/model.hpp"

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
