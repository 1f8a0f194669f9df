// mul_div: floor(a * b / c) for unsigned 64-bit operands, exact, with nothing
// wider than 64-bit arithmetic (64x64 products truncated to 64 bits, 64/64
// quotients and remainders).
//
// Both factors are split by the divisor, a = q1*c + r1 and b = q2*c + r2, so
// that a*b = (q1*b + q2*r1)*c + r1*r2 and only the product of the two
// remainders, both below c, needs a wide division. That division is a
// two-digit long division in base 2^32 by a divisor normalised (top bit set)
// by multiplying it and the numerator by the same factor.
//
// The result is the exact quotient modulo 2^64; rc64 only asks for quotients
// below 2^64. c must not be 0 (rc64 divides by its interval width, above
// 2^56, when its decoder's quick target is not sure).
#pragma once

#include <cstdint>

namespace rk {

namespace mul_div_detail {

inline constexpr std::uint64_t DIGIT_MASK = 0xFFFFFFFFu;

// One quotient digit of the long division: floor((n_hi * 2^32 + d) / v) with
// n_hi < v, v = vh * 2^32 + vl normalised (vh >= 2^31). The estimate
// floor(n_hi / vh) is at least the true digit and at most 2^32 + 1, so
// p = qhat * vl fits in 64 bits; each pass of the test below is the exact
// comparison qhat * v > n_hi * 2^32 + d, and at most two passes decrement.
struct digit {
    std::uint64_t q;  // the digit, below 2^32
    std::uint64_t p;  // q * vl
};

constexpr digit quotient_digit(std::uint64_t n_hi, std::uint64_t d, std::uint64_t vh, std::uint64_t vl) {
    std::uint64_t qhat = n_hi / vh;
    std::uint64_t rhat = n_hi % vh;
    std::uint64_t p = qhat * vl;
    for (;;) {
        if (qhat > DIGIT_MASK) {  // no digit reaches 2^32: down without comparing
            --qhat;
            rhat += vh;
            p -= vl;
            continue;
        }
        if (rhat > DIGIT_MASK) break;         // rhat * 2^32 + d >= 2^64 > p
        if (((rhat << 32) | d) >= p) break;  // rhat < 2^32 here: no overflow
        --qhat;
        rhat += vh;
        p -= vl;
    }
    return {qhat, p};
}

}  // namespace mul_div_detail

constexpr std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    using namespace mul_div_detail;

    const std::uint64_t q1 = a / c, r1 = a % c;
    const std::uint64_t q2 = b / c, r2 = b % c;
    const std::uint64_t base = q1 * b + q2 * r1;  // modulo 2^64
    if (r1 == 0 || r2 == 0) return base;

    // Both remainders below 2^32: their product fits in 64 bits.
    if (c <= DIGIT_MASK) return base + r1 * r2 / c;

    // Normalise: c' = c * k has its top bit set, r1' = r1 * k < c', and
    // floor(r1' * r2 / c') = floor(r1 * r2 / c). k < 2^32 since c >= 2^32.
    const std::uint64_t k = ~std::uint64_t{0} / c;
    const std::uint64_t v = c * k;
    const std::uint64_t x = r1 * k;
    const std::uint64_t y = r2;

    // P = x * y = H * 2^64 + d1 * 2^32 + d0 from 32-bit halves; no partial
    // sum passes 64 bits. H < v because x < v and y < c <= v.
    const std::uint64_t xh = x >> 32, xl = x & DIGIT_MASK;
    const std::uint64_t yh = y >> 32, yl = y & DIGIT_MASK;
    const std::uint64_t lolo = xl * yl;
    const std::uint64_t m1 = xl * yh + (lolo >> 32);
    const std::uint64_t hh = xh * yh + (m1 >> 32);
    const std::uint64_t m2 = xh * yl + (m1 & DIGIT_MASK);
    const std::uint64_t H = hh + (m2 >> 32);
    const std::uint64_t d1 = m2 & DIGIT_MASK;
    const std::uint64_t d0 = lolo & DIGIT_MASK;

    const std::uint64_t vh = v >> 32;  // at least 2^31
    const std::uint64_t vl = v & DIGIT_MASK;

    // Upper digit from N1 = H * 2^32 + d1, then its remainder s = N1 - u1 * v,
    // which is below v and so exact modulo 2^64.
    const digit u1 = quotient_digit(H, d1, vh, vl);
    std::uint64_t s = (H << 32 | d1) - u1.p;
    s -= ((u1.q * vh) & DIGIT_MASK) << 32;

    // Lower digit from N0 = s * 2^32 + d0.
    const digit u0 = quotient_digit(s, d0, vh, vl);

    return base + (u1.q << 32) + u0.q;
}

}  // namespace rk
