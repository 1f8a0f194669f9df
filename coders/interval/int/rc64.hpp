// rc64: range coder on 64-bit registers; every scaled bound is exact, with
// nothing wider than 64-bit arithmetic.
//
// Registers (unsigned 64-bit):
//   low, carry  encoder: the lower bound carry * 2^64 + low, through the
//               carry-resolving output with a 64-bit window; carry is 0 or 1
//   code        decoder: the stream's 64-bit window minus the lower bound;
//               code < R always, whatever bytes the stream holds
//   range       the width minus one. R = range + 1 is 2^64 at the start
//               (range + 1 wraps to 0 exactly then) and lies in
//               [2^56 + 1, 2^64] after every renormalisation
// Bounds are truncated: a symbol's sub-interval is
// [floor(cum * R / total), floor((cum + freq) * R / total)), and the topmost
// symbol (always EOF_SYMBOL) keeps everything up to R. The bounds of a
// symbol share one division of R by the total; the decoder's target comes
// from a double-precision quotient where that cannot be wrong, and otherwise
// from one exact mul_div and a bound. A width of 2^64 gets its own exact
// forms of the split and of the decoder's target instead of a wider type.
//
// Every narrowing needs total <= 2^32 - 1 < R, so every sub-interval is at
// least floor(R / total) >= 2^24 wide. The model halves whenever the next
// update would take the total past 2^32 - 1, which first happens after
// 4,294,967,038 input bytes; up to there it never halves.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coders/interval/int/mul_div.hpp"
#include "coders/interval/carry_output.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

template <class Stream = std::FILE*>
struct basic_rc64_coder {
    using stream_type = Stream;

    static constexpr std::uint64_t INITIAL_RANGE = ~std::uint64_t{0};         // R = 2^64
    static constexpr std::uint64_t RENORM_LIMIT = 0x00FFFFFFFFFFFFFFu;        // renormalise while R <= 2^56
    static constexpr std::uint32_t rescale_threshold = HALVE_BEFORE_WRAP;
    static constexpr std::uint64_t length_limit = 4'294'967'038;  // bytes before the first halving
    static constexpr bool may_refuse = false;  // code < R whatever the stream holds
    static constexpr bool trims_tail = true;  // the flush leaves out trailing 0xFF bytes
    static_assert(rescale_threshold <= RENORM_LIMIT, "total must stay below the smallest width");
    static constexpr double MARGIN = 1.0 / 65536;  // 2^-16: how far from a whole number y~ settles the target

    std::int32_t decoding;
    Stream stream;
    carry_output<64, std::uint64_t, carry_hold::separate_field> out;  // low, carry, cache, pending
    std::uint64_t code;
    std::uint64_t range;

    // R split by the total: R = q * total + r with r < total. Every bound of
    // one symbol divides by the same total at the same width, so one division
    // serves them all.
    struct split {
        std::uint64_t q, r;
    };

    split split_width(std::uint32_t total) const {
        const std::uint64_t width = range + 1;
        if (width != 0) return {width / total, width % total};
        // R = 2^64 = (2^64 - total) + total.
        const std::uint64_t rest = 0 - std::uint64_t{total};
        return {rest / total + 1, rest % total};
    }

    // floor(x * R / total) for x < total, below R: x * R / total is
    // x * q + x * r / total, x * q is whole, and x * r < total^2 < 2^64.
    static std::uint64_t bound(std::uint64_t x, split s, std::uint32_t total) { return x * s.q + x * s.r / total; }

    std::uint64_t scale_bound(std::uint64_t x, std::uint32_t total) const { return bound(x, split_width(total), total); }

    // Decoding: the split decode_target takes for the narrowing that follows
    // it (same width, same total), so that its division runs while the model
    // looks for the symbol. kept_total is 0 when no split is kept.
    split kept;
    std::uint32_t kept_total;

    void start_coder(bool dec, Stream f) {
        decoding = dec ? 1 : 0;
        stream = f;
        out.start();
        range = INITIAL_RANGE;
        code = 0;
        kept_total = 0;
        if (decoding)
            for (int i = 0; i < 8; ++i) code = (code << 8) | read_byte(stream);
    }

    // floor(code * total / R): either the target or one short of it.
    std::uint64_t first_estimate(std::uint32_t total) const {
        const std::uint64_t width = range + 1;
        if (width != 0) return mul_div(code, total, width);
        // R = 2^64: the 96-bit product code * total shifted right by 64,
        // formed from the 32-bit halves of code. The inner sum is taken with its
        // carry out of 64 bits as bit 32 of the result; with a 32-bit total
        // it stays below 2^64 - 2^32, so that carry is 0 in every call.
        const std::uint64_t ch = code >> 32, cl = code & 0xFFFFFFFFu;
        const std::uint64_t hi = ch * total;
        const std::uint64_t inner = hi + ((cl * total) >> 32);
        const std::uint64_t over = inner < hi ? 1 : 0;
        return (over << 32) | (inner >> 32);
    }

    // The largest t below total with scale_bound(t, total) <= code: the exact
    // inverse of the bounds, so the symbol found for t is the one whose
    // sub-interval holds code. That t is the largest whole number below
    // y' = (code + 1) * total / R; with y = code * total / R it is floor(y)
    // unless a whole number lies in (y, y'], an interval shorter than
    // total / R < 2^-24.
    //
    // A double-precision y~ of y settles almost every target at once. Both
    // registers are halved before their conversion (a signed one, exact below
    // 2^53 and rounded to nearest above) and doubled after: fl(code) loses at
    // most 1 of code, which moves y by less than total / R < 2^-24, and
    // fl(range) stands for R within 2 units, a relative 2^-55. With the exact
    // total and four roundings (2^-53 each) y~ is within a relative
    // 4.25 * 2^-53 of the rest, and y < 2^32: |y~ - y| < 2^-18. So when y~
    // lies at least 2^-16 above n = floor(y~) and at least 2^-16 below n + 1,
    // n < y and y' < y + 2^-24 < n + 1: the target is n. Elsewhere (about
    // once in 2^15 symbols, and whenever y~ reaches total) the exact long way
    // decides.
    std::uint32_t decode_target(std::uint32_t total) {
        kept = split_width(total);
        kept_total = total;
        double y = static_cast<double>(static_cast<std::int64_t>(code >> 1)) * 2.0;
        y = y * static_cast<double>(total);
        y = y / (static_cast<double>(static_cast<std::int64_t>(range >> 1)) * 2.0);
        const auto n = static_cast<std::int64_t>(y);      // y is below 2^33
        const double frac = y - static_cast<double>(n);  // exact
        if (frac >= MARGIN && frac <= 1.0 - MARGIN) return static_cast<std::uint32_t>(n);
        return exact_target(total);
    }

    // The same target from floor(code * total / R), which is either the
    // target or one short of it: t0 is one short exactly when code sits on
    // the bound of t0 + 1 and the floor cut a fraction off it.
    std::uint32_t exact_target(std::uint32_t total) const {
        const std::uint64_t t0 = first_estimate(total);
        if (t0 + 1 < total && scale_bound(t0 + 1, total) <= code) return static_cast<std::uint32_t>(t0 + 1);
        return static_cast<std::uint32_t>(t0);
    }

    void narrow_interval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        const split s = decoding && kept_total == total ? kept : split_width(total);
        kept_total = 0;
        const std::uint64_t lower = bound(cum, s, total);
        if (decoding)
            code -= lower;  // the target chose a symbol whose bound is at most code
        else
            out.add(lower);
        if (cum + freq == total)
            range -= lower;  // the topmost symbol keeps the rest of the width
        else
            range = bound(cum + freq, s, total) - lower - 1;
        // The narrowed width is at least 2^24: at most five steps.
        while (range <= RENORM_LIMIT) {
            range = (range << 8) | 0xFFu;
            if (decoding)
                code = (code << 8) | read_byte(stream);
            else
                out.shift_low(stream);
        }
    }

    void flush_coder() {
        if (decoding) return;
        // H = low + range + 1 reaches 2^64 exactly when low + range >= 2^64 - 1.
        out.flush(stream, range >= ~out.low);
    }
};

using rc64_coder = basic_rc64_coder<>;

}  // namespace rk
