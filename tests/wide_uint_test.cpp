// wide_u128, the 128-bit integer of targets without one of their own: worked
// values, the division identity against a bit-by-bit long division on every
// target, and every operation against the compiler's type where there is one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "trace/wide_uint.hpp"

namespace {

using rk::wide_u128;
using u64 = std::uint64_t;

wide_u128 W(u64 hi, u64 lo) { return wide_u128::from_halves(hi, lo); }

// Operands whose 32-bit digits are often 0, 1, 2^31 or 2^32 - 1 (the long
// division's corners: estimates two too high, the add-back), else random;
// `digits` of them (1..4), the top one nonzero.
wide_u128 structured(std::mt19937_64& g, int digits) {
    static const u64 corner[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
    u64 d[4] = {};
    for (int i = 0; i < digits; ++i) d[i] = g() % 3 == 0 ? g() & 0xFFFFFFFF : corner[g() % 8];
    if (d[digits - 1] == 0) d[digits - 1] = 1 + g() % 0xFFFFFFFF;
    return W(d[3] << 32 | d[2], d[1] << 32 | d[0]);
}

// a / b one bit at a time: slow, and sharing nothing with the digit-wise
// division but the shifts, subtraction and comparisons checked above it.
std::pair<wide_u128, wide_u128> bitwise_divmod(wide_u128 a, wide_u128 b) {
    wide_u128 q, r;
    for (int i = 127; i >= 0; --i) {
        r = (r << 1) | ((a >> i) & 1);
        if (r >= b) {
            r -= b;
            q |= wide_u128{1} << i;
        }
    }
    return {q, r};
}

}  // namespace

TEST(WideUint, WorkedValues) {
    const u64 MAX = ~u64{0};
    const wide_u128 all = W(MAX, MAX);
    EXPECT_EQ(wide_u128{MAX} * MAX, W(MAX - 1, 1));
    EXPECT_EQ(all * all, wide_u128{1});
    EXPECT_EQ(wide_u128{MAX} + 1, W(1, 0));
    EXPECT_EQ(wide_u128{} - 1, all);
    EXPECT_EQ(-wide_u128{5}, W(MAX, MAX - 4));
    EXPECT_EQ(wide_u128{-2}, W(MAX, MAX - 1));  // sign-extended, as the conversion does
    EXPECT_EQ(wide_u128{std::int64_t{-1}} >> 127, wide_u128{1});
    EXPECT_EQ(wide_u128{1} << 127, W(u64{1} << 63, 0));
    EXPECT_EQ(W(0x0123456789ABCDEF, 0xFEDCBA9876543210) << 4, W(0x123456789ABCDEFF, 0xEDCBA98765432100));
    EXPECT_EQ(W(0x0123456789ABCDEF, 0xFEDCBA9876543210) >> 68, wide_u128{0x0123456789ABCDEu});
    EXPECT_EQ(W(0x0123456789ABCDEF, 0xFEDCBA9876543210) >> 64, wide_u128{0x0123456789ABCDEFu});
    EXPECT_EQ(static_cast<std::uint32_t>(W(7, 0x1122334455667788)), 0x55667788u);
    EXPECT_TRUE(W(1, 0) > W(0, MAX));
    EXPECT_FALSE(static_cast<bool>(wide_u128{}));
    EXPECT_TRUE(static_cast<bool>(W(1, 0)));

    // (2^128 - 1) / 10 and the decimal digits it leaves.
    EXPECT_EQ(all / 10, W(0x1999999999999999, 0x9999999999999999));
    EXPECT_EQ(all % 10, wide_u128{5});
    // Divisions whose digit estimate is one too high all the way through the
    // multiply-subtract, so that the divisor must be added back (found by
    // search; quotients and remainders from arbitrary-precision arithmetic).
    struct row {
        wide_u128 a, b, q, r;
    } rows[] = {
        {W(0xfffffffe80000001, 0x8000000080000000), W(0xffffffff, 0x800000014b7eb4b3), wide_u128{0xfffffffeu},
         W(0xffffffff, 0x34814b5016fd6966)},
        {W(0x8000000080000000, 0xffffffff7fffffff), W(0x80000001, 0x00000002ffffffff), wide_u128{0xfffffffeu},
         W(0x80000000, 0x000000067ffffffd)},
        {W(0x7fffffff80000000, 0x00000002c8a32bc4), W(0x1fffffffe, 0x0000000080000001), wide_u128{0x3fffffffu},
         W(0x1fffffffd, 0xe000000308a32bc5)},
        {W(0x8000000100000000, 0x0000000000000002), W(0x80000001, 0x000000007fffffff), wide_u128{0xffffffffu},
         W(0x80000000, 0x8000000180000001)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.a / r.b, r.q);
        EXPECT_EQ(r.a % r.b, r.r);
    }

    // Rounded to nearest, ties to even; below 2^64 the machine's conversion.
    EXPECT_EQ(static_cast<double>(wide_u128{MAX}), 18446744073709551616.0);
    EXPECT_EQ(static_cast<double>(all), 0x1p128);
    EXPECT_EQ(static_cast<double>(W(2, 4096)), 0x1p65);                   // halfway: to even
    EXPECT_EQ(static_cast<double>(W(2, 4097)), 0x1p65 + 0x1p13);          // just above: a sticky bit
    EXPECT_EQ(static_cast<double>(W(u64{1} << 63, 1)), 0x1p127);          // far below the last place
    EXPECT_EQ(static_cast<double>(W(0x8000000000000400, 0)), 0x1p127);    // top bit set, halfway
    EXPECT_EQ(static_cast<double>(W(0x8000000000000400, 1)), 0x1p127 + 0x1p75);
    EXPECT_EQ(static_cast<double>(W(0x0010000000000001, 0)), 0x1p116 + 0x1p64);  // exact
}

// q * b + r == a with r < b, and q, r the bit-by-bit long division's, for
// operands of every digit count: on every target, with or without a 128-bit
// type of the compiler's.
TEST(WideUint, DivisionAgainstBitwiseLongDivision) {
    std::mt19937_64 g(128);
    for (int i = 0; i < 30000; ++i) {
        const wide_u128 a = structured(g, 1 + static_cast<int>(g() % 4));
        const wide_u128 b = structured(g, 1 + static_cast<int>(g() % 4)) >> static_cast<unsigned>(g() % 32);
        if (b == 0) continue;
        const wide_u128 q = a / b, r = a % b;
        ASSERT_LT(r, b);
        ASSERT_EQ(q * b + r, a);
        const auto [bq, br] = bitwise_divmod(a, b);
        ASSERT_EQ(q, bq);
        ASSERT_EQ(r, br);
    }
}

#if defined(__SIZEOF_INT128__)
// Every operation against unsigned __int128, on operands of every size.
TEST(WideUint, MatchesTheCompilersType) {
    using native = unsigned __int128;
    const auto to_native = [](wide_u128 x) { return (native{x.high()} << 64) | x.low(); };
    std::mt19937_64 g(64);
    for (int i = 0; i < 300000; ++i) {
        const wide_u128 a = structured(g, 1 + static_cast<int>(g() % 4));
        const wide_u128 b = structured(g, 1 + static_cast<int>(g() % 4));
        const native na = to_native(a), nb = to_native(b);
        ASSERT_EQ(to_native(a + b), na + nb);
        ASSERT_EQ(to_native(a - b), na - nb);
        ASSERT_EQ(to_native(a * b), na * nb);
        ASSERT_EQ(to_native(a / b), na / nb);
        ASSERT_EQ(to_native(a % b), na % nb);
        ASSERT_EQ(to_native(a & b), (na & nb));
        ASSERT_EQ(to_native(a | b), (na | nb));
        ASSERT_EQ(to_native(a ^ b), (na ^ nb));
        ASSERT_EQ(to_native(~a), ~na);
        ASSERT_EQ(a < b, na < nb);
        ASSERT_EQ(a == b, na == nb);
        const unsigned k = static_cast<unsigned>(g() % 128);
        ASSERT_EQ(to_native(a << k), na << k);
        ASSERT_EQ(to_native(a >> k), na >> k);
        ASSERT_EQ(static_cast<double>(a), static_cast<double>(na));
        ASSERT_EQ(static_cast<double>(a >> k), static_cast<double>(na >> k));
        const auto s = static_cast<std::int64_t>(g());
        ASSERT_EQ(to_native(wide_u128{s}), static_cast<native>(s));
        ASSERT_EQ(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(na));
    }
}
#endif
