// Unsigned 128-bit integers for the tracer and the tests: rk::u128 is the
// compiler's own type where it has one (__SIZEOF_INT128__, every 64-bit
// target of g++ and clang) and wide_u128 where it has none (i686, armhf and
// the other 32-bit targets).
//
// wide_u128 behaves as unsigned __int128 does for everything the tracer and
// the tests ask of it: arithmetic modulo 2^128, shifts by 0..127, the
// comparisons, construction from any integer (signed ones sign-extended, as
// the conversion does), explicit conversion to any integer (the low bits) and
// to double (rounded to nearest). It is defined on every target, so that it
// can be checked against the compiler's type where both exist. Nothing in the
// tools uses it: their arithmetic is 64 bits at most.
#pragma once

#include <bit>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace rk {

class wide_u128 {
public:
    constexpr wide_u128() = default;

    template <std::integral T>
    constexpr wide_u128(T v) : lo_(static_cast<std::uint64_t>(v)) {
        if constexpr (std::is_signed_v<T>) hi_ = v < 0 ? ~std::uint64_t{0} : 0;
    }

    static constexpr wide_u128 from_halves(std::uint64_t hi, std::uint64_t lo) {
        wide_u128 r;
        r.hi_ = hi;
        r.lo_ = lo;
        return r;
    }
    constexpr std::uint64_t high() const { return hi_; }
    constexpr std::uint64_t low() const { return lo_; }

    template <std::integral T>
        requires(!std::is_same_v<T, bool>)
    explicit constexpr operator T() const {
        return static_cast<T>(lo_);
    }
    explicit constexpr operator bool() const { return (hi_ | lo_) != 0; }

    // Rounded to nearest: the bits below the top 64 are folded into one
    // sticky bit, which rounds as they all would (64 bits hold 11 more than
    // a double's 53), and the scaling by a power of two is exact.
    explicit operator double() const {
        if (hi_ == 0) return static_cast<double>(lo_);
        const int shift = 64 - std::countl_zero(hi_);  // 1..64
        const std::uint64_t top = shift == 64 ? hi_ : (hi_ << (64 - shift)) | (lo_ >> shift);
        const std::uint64_t below = shift == 64 ? lo_ : lo_ << (64 - shift);
        return std::ldexp(static_cast<double>(top | (below != 0 ? 1u : 0u)), shift);
    }

    friend constexpr bool operator==(wide_u128 a, wide_u128 b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
    friend constexpr std::strong_ordering operator<=>(wide_u128 a, wide_u128 b) {
        if (a.hi_ != b.hi_) return a.hi_ <=> b.hi_;
        return a.lo_ <=> b.lo_;
    }

    friend constexpr wide_u128 operator+(wide_u128 a, wide_u128 b) {
        const std::uint64_t lo = a.lo_ + b.lo_;
        return from_halves(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
    }
    friend constexpr wide_u128 operator-(wide_u128 a, wide_u128 b) {
        return from_halves(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_);
    }
    constexpr wide_u128 operator-() const { return wide_u128{} - *this; }
    constexpr wide_u128 operator~() const { return from_halves(~hi_, ~lo_); }

    // The low 128 bits of the product, from 32-bit pieces of the low halves
    // (so that a 32-bit target needs no wider multiply than 32 x 32).
    friend constexpr wide_u128 operator*(wide_u128 a, wide_u128 b) {
        const std::uint64_t a0 = a.lo_ & MASK32, a1 = a.lo_ >> 32;
        const std::uint64_t b0 = b.lo_ & MASK32, b1 = b.lo_ >> 32;
        const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const std::uint64_t mid = (p00 >> 32) + (p01 & MASK32) + (p10 & MASK32);  // below 3 * 2^32
        const std::uint64_t lo = (mid << 32) | (p00 & MASK32);
        const std::uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32) + a.hi_ * b.lo_ + a.lo_ * b.hi_;
        return from_halves(hi, lo);
    }

    friend constexpr wide_u128 operator/(wide_u128 a, wide_u128 b) { return divide(a, b, nullptr); }
    friend constexpr wide_u128 operator%(wide_u128 a, wide_u128 b) {
        wide_u128 r;
        divide(a, b, &r);
        return r;
    }

    friend constexpr wide_u128 operator&(wide_u128 a, wide_u128 b) { return from_halves(a.hi_ & b.hi_, a.lo_ & b.lo_); }
    friend constexpr wide_u128 operator|(wide_u128 a, wide_u128 b) { return from_halves(a.hi_ | b.hi_, a.lo_ | b.lo_); }
    friend constexpr wide_u128 operator^(wide_u128 a, wide_u128 b) { return from_halves(a.hi_ ^ b.hi_, a.lo_ ^ b.lo_); }

    // Shifts by 0..127, as for the compiler's type.
    template <std::integral N>
    friend constexpr wide_u128 operator<<(wide_u128 a, N n) {
        const auto k = static_cast<unsigned>(n);
        if (k == 0) return a;
        if (k >= 64) return from_halves(a.lo_ << (k - 64), 0);
        return from_halves((a.hi_ << k) | (a.lo_ >> (64 - k)), a.lo_ << k);
    }
    template <std::integral N>
    friend constexpr wide_u128 operator>>(wide_u128 a, N n) {
        const auto k = static_cast<unsigned>(n);
        if (k == 0) return a;
        if (k >= 64) return from_halves(0, a.hi_ >> (k - 64));
        return from_halves(a.hi_ >> k, (a.lo_ >> k) | (a.hi_ << (64 - k)));
    }

    constexpr wide_u128& operator+=(wide_u128 b) { return *this = *this + b; }
    constexpr wide_u128& operator-=(wide_u128 b) { return *this = *this - b; }
    constexpr wide_u128& operator*=(wide_u128 b) { return *this = *this * b; }
    constexpr wide_u128& operator/=(wide_u128 b) { return *this = *this / b; }
    constexpr wide_u128& operator%=(wide_u128 b) { return *this = *this % b; }
    constexpr wide_u128& operator&=(wide_u128 b) { return *this = *this & b; }
    constexpr wide_u128& operator|=(wide_u128 b) { return *this = *this | b; }
    constexpr wide_u128& operator^=(wide_u128 b) { return *this = *this ^ b; }
    template <std::integral N>
    constexpr wide_u128& operator<<=(N n) {
        return *this = *this << n;
    }
    template <std::integral N>
    constexpr wide_u128& operator>>=(N n) {
        return *this = *this >> n;
    }
    constexpr wide_u128& operator++() { return *this += 1; }
    constexpr wide_u128& operator--() { return *this -= 1; }

private:
    static constexpr std::uint64_t MASK32 = 0xFFFFFFFFu;

    // Quotient and (if r) remainder of a / b, b not 0. Where both fit in 64
    // bits, the machine's division; otherwise long division in base 2^32
    // (four digits at most), each quotient digit estimated from the top two
    // digits of the remainder and the top digit of the divisor normalised to
    // have its top bit set, corrected from the next digit, and at worst
    // one too high, which the multiply-subtract shows as a borrow.
    static constexpr wide_u128 divide(wide_u128 a, wide_u128 b, wide_u128* r) {
        if (a.hi_ == 0 && b.hi_ == 0) {
            if (r) *r = wide_u128{a.lo_ % b.lo_};
            return wide_u128{a.lo_ / b.lo_};
        }
        if (a < b) {
            if (r) *r = a;
            return wide_u128{};
        }
        std::uint32_t u[5] = {}, v[4] = {}, q[4] = {};
        const auto digits = [](wide_u128 x, std::uint32_t* d) {
            d[0] = static_cast<std::uint32_t>(x.lo_);
            d[1] = static_cast<std::uint32_t>(x.lo_ >> 32);
            d[2] = static_cast<std::uint32_t>(x.hi_);
            d[3] = static_cast<std::uint32_t>(x.hi_ >> 32);
        };
        digits(a, u);
        digits(b, v);
        int m = 4, n = 4;  // digits of a and b, without leading zeros
        while (u[m - 1] == 0) --m;
        while (v[n - 1] == 0) --n;

        if (n == 1) {  // one-digit divisor: short division
            std::uint64_t rem = 0;
            for (int j = m - 1; j >= 0; --j) {
                const std::uint64_t cur = (rem << 32) | u[j];
                q[j] = static_cast<std::uint32_t>(cur / v[0]);
                rem = cur % v[0];
            }
            if (r) *r = wide_u128{rem};
            return join(q);
        }

        // Normalise: shift both so that the divisor's top digit has its top
        // bit set; u gains a digit u[m].
        const int s = std::countl_zero(v[n - 1]);
        if (s > 0) {
            for (int i = n - 1; i > 0; --i) v[i] = (v[i] << s) | (v[i - 1] >> (32 - s));
            v[0] <<= s;
            u[m] = u[m - 1] >> (32 - s);
            for (int i = m - 1; i > 0; --i) u[i] = (u[i] << s) | (u[i - 1] >> (32 - s));
            u[0] <<= s;
        }

        for (int j = m - n; j >= 0; --j) {
            const std::uint64_t top = (std::uint64_t{u[j + n]} << 32) | u[j + n - 1];
            std::uint64_t qhat = top / v[n - 1];
            std::uint64_t rhat = top % v[n - 1];
            while (qhat > MASK32 || qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2])) {
                --qhat;
                rhat += v[n - 1];
                if (rhat > MASK32) break;
            }
            // u[j .. j+n] -= qhat * v, digit by digit.
            std::uint64_t carry = 0;   // of the products
            std::uint64_t borrow = 0;  // of the subtraction
            for (int i = 0; i < n; ++i) {
                const std::uint64_t p = qhat * v[i] + carry;
                carry = p >> 32;
                const std::uint64_t sub = std::uint64_t{u[i + j]} - (p & MASK32) - borrow;
                u[i + j] = static_cast<std::uint32_t>(sub);
                borrow = (sub >> 32) != 0 ? 1 : 0;
            }
            const std::uint64_t sub = std::uint64_t{u[j + n]} - carry - borrow;
            u[j + n] = static_cast<std::uint32_t>(sub);
            if ((sub >> 32) != 0) {  // qhat was one too high: add v back
                --qhat;
                std::uint64_t c = 0;
                for (int i = 0; i < n; ++i) {
                    const std::uint64_t sum = std::uint64_t{u[i + j]} + v[i] + c;
                    u[i + j] = static_cast<std::uint32_t>(sum);
                    c = sum >> 32;
                }
                u[j + n] = static_cast<std::uint32_t>(u[j + n] + c);
            }
            q[j] = static_cast<std::uint32_t>(qhat);
        }

        if (r) {  // the remainder is u[0 .. n-1], shifted back
            std::uint32_t rem[4] = {};
            for (int i = 0; i < n; ++i)
                rem[i] = s > 0 ? (u[i] >> s) | static_cast<std::uint32_t>(std::uint64_t{u[i + 1]} << (32 - s)) : u[i];
            *r = join(rem);
        }
        return join(q);
    }

    static constexpr wide_u128 join(const std::uint32_t* d) {
        return from_halves((std::uint64_t{d[3]} << 32) | d[2], (std::uint64_t{d[1]} << 32) | d[0]);
    }

    std::uint64_t lo_ = 0;
    std::uint64_t hi_ = 0;
};

#if defined(__SIZEOF_INT128__)
using u128 = unsigned __int128;
#else
using u128 = wide_u128;
#endif

}  // namespace rk
