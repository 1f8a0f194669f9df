// mul_div against the exact quotient. The test (not the routine) uses a
// 128-bit integer (the compiler's, or wide_u128 on targets without one) as
// the reference and to tell which steps of the long division an operand
// triple takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "coders/interval/int/mul_div.hpp"
#include "trace/wide_uint.hpp"

namespace {

using u64 = std::uint64_t;
using rk::u128;

constexpr u64 MAX = ~u64{0};
constexpr u64 P32 = u64{1} << 32;

u64 exact(u64 a, u64 b, u64 c) { return static_cast<u64>(u128{a} * b / c); }

// What the long division (divisor of 2^32 or more, both remainders nonzero)
// does with a triple: each digit's first estimate and how far the correction
// has to take it down.
struct long_path {
    bool taken = false;
    u64 estimate[2] = {0, 0};  // upper digit, lower digit
    u64 decrements[2] = {0, 0};
};

long_path classify(u64 a, u64 b, u64 c) {
    long_path lp;
    const u64 r1 = a % c, r2 = b % c;
    if (r1 == 0 || r2 == 0 || c < P32) return lp;
    lp.taken = true;
    const u64 k = MAX / c, v = c * k, vh = v >> 32;
    const u128 p = u128{r1 * k} * r2;
    const u64 H = static_cast<u64>(p >> 64);
    const u64 d1 = static_cast<u64>(p >> 32) & 0xFFFFFFFFu, d0 = static_cast<u64>(p) & 0xFFFFFFFFu;
    const u128 n1 = (u128{H} << 32) | d1;
    const u64 u1 = static_cast<u64>(n1 / v), s = static_cast<u64>(n1 % v);
    const u64 u0 = static_cast<u64>(((u128{s} << 32) | d0) / v);
    lp.estimate[0] = H / vh;
    lp.estimate[1] = s / vh;
    lp.decrements[0] = lp.estimate[0] - u1;
    lp.decrements[1] = lp.estimate[1] - u0;
    return lp;
}

}  // namespace

TEST(MulDiv, WorkedExamples) {
    struct row {
        u64 a, b, c, expected;
    } rows[] = {
        {0, 12345, 7, 0},
        {MAX, 0, 3, 0},
        {0, 0, MAX, 0},
        {MAX, MAX, 1, 1},  // a * b modulo 2^64
        {MAX, MAX, MAX, MAX},
        {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD},     // one step, the largest small divisor
        {P32 + 5, P32 + 7, P32, P32 + 12},                     // long division, the smallest large one
        {1, MAX - 256, 257, 0x00FF00FF00FF00FEu},              // rc64's bounds at a width of 2^64
        {256, MAX - 256, 257, 0xFF00FF00FF00FE00u},
        {MAX - 1, MAX - 1, MAX, MAX - 2},                     // both remainders are the operands
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.a << " * " << r.b << " / " << r.c);
        EXPECT_EQ(rk::mul_div(r.a, r.b, r.c), r.expected);
        EXPECT_EQ(rk::mul_div(r.b, r.a, r.c), r.expected);
    }
    EXPECT_FALSE(classify(0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF).taken);
    EXPECT_TRUE(classify(P32 + 5, P32 + 7, P32).taken);
    EXPECT_TRUE(classify(MAX - 1, MAX - 1, MAX).taken);
}

// The corners of the long division's digit correction: estimates of 2^32 and
// 2^32 + 1 (taken down without the remainder test) and estimates two too high.
TEST(MulDiv, DigitEstimatesAtAndAbove2To32) {
    struct row {
        const char* label;
        u64 a, b, c;
        int digit;             // 0 upper, 1 lower
        u64 min_estimate;      // the estimate reaches at least this
        u64 decrements;
    } rows[] = {
        {"upper digit estimate 2^32", MAX - 1, MAX - 1, MAX, 0, P32, 1},
        {"upper, divisor 2^64 - 2^20", MAX - (1u << 20), MAX - (1u << 21), MAX - (1u << 20) + 1, 0, P32, 1},
        {"upper, remainders just below c", (MAX - 1000) - 3, (MAX - 1000) - 7, MAX - 1000, 0, P32, 1},
        {"lower digit estimate 2^32 + 1", (u64{1} << 63) + P32 - 2, P32, (u64{1} << 63) + P32 - 1, 1, P32 + 1, 2},
        {"lower digit estimate 2^32", (u64{1} << 63) + 0x80000000u - 1, P32, (u64{1} << 63) + 0x80000000u, 1, P32, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const long_path lp = classify(r.a, r.b, r.c);
        ASSERT_TRUE(lp.taken);
        EXPECT_GE(lp.estimate[r.digit], r.min_estimate);
        EXPECT_EQ(lp.decrements[r.digit], r.decrements);
        EXPECT_EQ(rk::mul_div(r.a, r.b, r.c), exact(r.a, r.b, r.c));
    }
}

// Random operands of every size class, against the exact quotient.
TEST(MulDiv, RandomOperandsOfEverySize) {
    std::mt19937_64 g(20261222);
    // A value of a random bit length, or one near a power of two.
    auto operand = [&g]() -> u64 {
        const unsigned bits = static_cast<unsigned>(g() % 65);
        const u64 base = bits == 64 ? MAX : (u64{1} << bits) - 1;
        switch (g() % 4) {
            case 0: return g() & base;                                    // below 2^bits
            case 1: return bits == 64 ? MAX - g() % 300 : base + 1 - g() % 3;  // 2^bits - 2 .. 2^bits
            case 2: return base + 1 + g() % 3;                            // just above a power of two
            default: return (g() & base) | (base ^ (base >> 1));          // exactly `bits` bits long
        }
    };
    // Factors with chosen remainders: m * c + r with r small, near c or random.
    auto factor_of = [&g, &operand](u64 c) -> u64 {
        const u64 m = g() % 4 == 0 ? 0 : operand() / (c > 1 ? c / 2 : 1);
        u64 r;
        switch (g() % 3) {
            case 0: r = g() % 5; break;
            case 1: r = c - 1 - g() % 5; break;
            default: r = g(); break;
        }
        return m * c + r % c;
    };

    // How often the interesting paths came up, so that the generator is
    // known to reach them.
    std::uint64_t short_path = 0, long_paths = 0, high_estimate[2] = {0, 0}, two_down[2] = {0, 0};
    for (int i = 0; i < 3'000'000; ++i) {
        u64 c = operand();
        if (c == 0) c = 1;
        u64 a, b;
        if (i % 2 == 0) {
            a = operand();
            b = operand();
        } else {
            a = factor_of(c);
            b = factor_of(c);
        }
        const u64 got = rk::mul_div(a, b, c);
        if (got != exact(a, b, c))
            FAIL() << std::hex << a << " * " << b << " / " << c << ": got " << got << ", exact " << exact(a, b, c);
        const long_path lp = classify(a, b, c);
        if (!lp.taken) {
            ++short_path;
            continue;
        }
        ++long_paths;
        for (int d = 0; d < 2; ++d) {
            ASSERT_LE(lp.estimate[d], P32 + 1);
            ASSERT_LE(lp.decrements[d], 2u);
            if (lp.estimate[d] >= P32) ++high_estimate[d];
            if (lp.decrements[d] == 2) ++two_down[d];
        }
    }
    EXPECT_GT(short_path, 0u);
    EXPECT_GT(long_paths, 0u);
    EXPECT_GT(high_estimate[0], 0u);
    EXPECT_GT(high_estimate[1], 0u);
    // Only the lower digit is ever two too high: the upper digit's dividend
    // is the top of a product of two numbers below the divisor.
    EXPECT_GT(two_down[1], 0u);
    std::printf("long division %llu of %d, upper estimate >= 2^32 %llu, lower %llu, two decrements %llu / %llu\n",
                static_cast<unsigned long long>(long_paths), 3'000'000,
                static_cast<unsigned long long>(high_estimate[0]), static_cast<unsigned long long>(high_estimate[1]),
                static_cast<unsigned long long>(two_down[0]), static_cast<unsigned long long>(two_down[1]));
}

// rc64's own calls: a width above 2^56 against a count below a 32-bit total,
// and the decoder's code against the total over the width.
TEST(MulDiv, RangeCoderOperands) {
    std::mt19937_64 g(7);
    for (int i = 0; i < 1'000'000; ++i) {
        const u64 width = (u64{1} << 56) + 1 + g() % (MAX - (u64{1} << 56));
        const auto total = static_cast<u64>(257 + g() % (0xFFFFFFFFu - 256));
        const u64 x = g() % total;
        ASSERT_EQ(rk::mul_div(x, width, total), exact(x, width, total));
        const u64 code = g() % width;
        ASSERT_EQ(rk::mul_div(code, total, width), exact(code, total, width));
        ASSERT_EQ(rk::mul_div(x, 0 - total, total), exact(x, 0 - total, total));
    }
}
