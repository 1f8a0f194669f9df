// rcfloat: the floating-point range coder in single precision.
//
// Registers (see float_coder.hpp): low uint32 with a 24-bit window and the
// carry in bit 24; code and range float; range in [65536, 2^24) after every
// renormalisation; three bytes primed. The model is halved whenever its total
// exceeds 65535, so total <= 65535 < 65536 <= range at every narrowing.
//
// Empty widths. In exact arithmetic every share freq * range / total exceeds
// one unit, but single precision can round the upper end of a frequency-1
// symbol down onto its own lower step when the total is near 65535 and range
// near 65536: its width comes out 0 or below, renormalisation could never
// end, and the symbol may hold no code value at all. must_rescale keeps the
// coder clear of such states; see there.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coders/interval/float/float_coder.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

struct single_format {
    using real = float;
    using low_type = std::uint32_t;
    static constexpr unsigned window_bits = 24;
    static constexpr real start_width = 16777216.0f;  // 2^24
    static constexpr real bottom = 65536.0f;          // 2^16
    static constexpr std::uint32_t rescale_threshold = HALVE_ABOVE_16_BITS;
    static constexpr std::uint64_t length_limit = NO_LENGTH_LIMIT;  // halves in ordinary use
};

static_assert(std::numeric_limits<float>::digits == 24);
static_assert(single_format::rescale_threshold < single_format::bottom,
              "every share must exceed one unit in exact arithmetic");

template <class Stream = std::FILE*>
struct basic_rcfloat_coder : float_coder<single_format, Stream> {
    using real = typename float_coder<single_format, Stream>::real;
    // Asked by the driver before every symbol, EOF_SYMBOL included, in both
    // directions (encoding before cum and freq are taken, decoding before
    // decode_target). It looks only at the state both sides share, so both
    // halve the model at the same symbol. True when some symbol of the
    // current model would get a width of 0 or below: the model is then halved
    // once and the symbol coded with the halved counts.
    //
    // Why the cheap test range < K * total, K = 33/32, misses no such state.
    // Let e = 2^-24, u(c) = c * range / total exactly and U(c) = scaled(c).
    // U(c) is two rounded operations on exact operands, so
    //   |U(c) - u(c)| <= (2e + e^2) u(c), and u(c) <= range for c <= total;
    // lower_step(c) <= fl(U(c) + 1) <= (U(c) + 1)(1 + e); and the width's
    // subtraction keeps the sign, so width(cum, f) <= 0 exactly when
    // U(cum + f) <= lower_step(cum). Together:
    //   f * range / total = u(cum + f) - u(cum)
    //                     <= 1 + e (U(cum) + 1) + (4e + 2e^2) range,
    // hence every empty width needs  range * (f / total - 6e) <= 1 + e.
    // - f >= 2: range > total makes the left side at least 2 - 6e * 65535
    //   > 1.97. Only frequency-1 symbols (EOF_SYMBOL among them) can fail.
    // - f = 1 and range >= K * total: the left side is at least
    //   K (1 - 6e * 65535) > 1.007. No failure.
    // - The topmost symbol's upper end may be range itself, where scaled(total)
    //   rounds past it (float_coder.hpp): then width = range - lower_step(
    //   total - 1) >= range / total - 3e * range - 1 - e, above 0 for
    //   range >= K * total as well. (No state scanned, totals 60,000 to 65,535
    //   and every float range up to 1.05 times the total, has that bound
    //   empty a width the unbounded end left.)
    // The test is exact: 33 * total < 2^22 and the division by 32 is exact.
    // After a halving the total is at most 33,024, so range / total >= 1.98
    // and the test stays quiet until the total has grown back.
    // Measured: every total from 63,000 to 65,535, every float range from
    // 65536 to 1.035 * total and every count (325 million states, scanned by
    // tests/float_search.cpp, a slice on every test run): 11.6 million states
    // hold an empty width, none with range >= K * total and none with a
    // total below 65,026; the worst has range / total = 1.01522 (total
    // 65,047, range 66037.0078125, at EOF_SYMBOL).
    //
    // The cheap test passes about once per 5,000 to 6,000 symbols of long
    // inputs (measured over 2 MB inputs of five shapes); the full check then
    // costs 257 width computations. The first
    // halving changes the stream from there on; inputs that never meet such
    // a state code exactly as without the check.
    bool must_rescale(const std::uint32_t* freq, std::uint32_t total) const {
        real k_total = static_cast<real>(total) * 33.0f;
        k_total = k_total / 32.0f;
        if (!(this->range < k_total)) return false;
        std::uint32_t cum = 0;
        for (std::uint32_t s = 0; s < SYMBOLS; ++s) {
            if (!this->has_width(cum, freq[s], total)) return true;
            cum += freq[s];
        }
        return false;
    }
};

using rcfloat_coder = basic_rcfloat_coder<>;

}  // namespace rk
