// The floating-point range coder, written once for a number format F and
// instantiated as rcfloat (single precision) and rcdouble (double precision).
//
// Registers:
//   low    encoder: integer lower end of the interval; bits 0..W-1 are the
//          window of the carry-resolving output, bit W is its carry
//   code   decoder: the stream's bytes in the window minus the interval's
//          lower end; a whole number, below 2^W for every stream the encoder
//          wrote, so priming, subtraction and renormalisation change it
//          exactly
//   range  width of the interval; it keeps a fraction. start_width at the
//          start, in [bottom, start_width) after every renormalisation
//
//                     rcfloat        rcdouble
//   real              float          double
//   low               uint32, W 24   uint64, W 48
//   start_width       2^24           2^48
//   bottom            2^16           2^40      (renormalise while below)
//   primed bytes      3              6
//
// A sub-interval has a whole-number lower end, lower_step(cum), and a
// fractional upper end, upper_end(cum + freq); the width carries its fraction
// on to the next step. Below the total, upper_end(c) is the very value from
// which lower_step(c) is formed before its + 1.0, so neighbouring
// sub-intervals never overlap and a whole number equal to an upper end
// belongs to neither; the topmost upper end is at most range.
// In exact arithmetic lower_step(cum) lies above cum * range / total by more
// than 0 and at most 1.
//
// Every operation is rounded to `real` before the next one uses it, in the
// order written here; that rounding is part of the stream format. The build
// keeps it so (-ffp-contract=off, SSE arithmetic); the asserts below refuse a
// platform whose formats or evaluation differ.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "coders/interval/carry_output.hpp"
#include "models/adaptive_order0.hpp"

static_assert(FLT_EVAL_METHOD == 0, "float and double operations must round to their own format");
#ifdef __FAST_MATH__
#error "the floating-point coders need IEEE 754 arithmetic: build without -ffast-math"
#endif

namespace rk {

template <class F, class Stream>
struct float_coder {
    using stream_type = Stream;
    using real = typename F::real;
    using low_type = typename F::low_type;
    static constexpr unsigned W = F::window_bits;
    static constexpr real start_width = F::start_width;
    static constexpr real bottom = F::bottom;
    static constexpr int primed_bytes = W / 8;
    static constexpr std::uint32_t rescale_threshold = F::rescale_threshold;
    static constexpr std::uint64_t length_limit = F::length_limit;
    static constexpr bool may_refuse = true;  // code below every lower step (a stream of zero bytes, say)
    static constexpr bool trims_tail = true;  // the flush leaves out trailing 0xFF bytes
    // 8u, u = 2^-digits: how far q must lie from a whole number to be the target.
    static constexpr real QUICK_MARGIN = 4 * std::numeric_limits<real>::epsilon();

    static_assert(std::numeric_limits<real>::is_iec559, "IEEE 754 arithmetic");
    static_assert(std::numeric_limits<real>::round_style == std::round_to_nearest);
    // Every integer converted (a count up to the total, a lower step up to
    // 2^W, a byte, low at the flush) must convert exactly.
    static_assert(std::numeric_limits<real>::digits >= static_cast<int>(W));
    static_assert(std::uint64_t{rescale_threshold} <= std::uint64_t{1} << std::numeric_limits<real>::digits);
    static_assert(start_width == static_cast<real>(std::uint64_t{1} << W));
    static_assert(bottom * 256 == start_width, "renormalisation keeps range in [2^(W-8), 2^W)");
    static_assert(W + 1 <= static_cast<unsigned>(std::numeric_limits<low_type>::digits),
                  "low needs the carry bit above its window");

    std::int32_t decoding;
    Stream stream;
    carry_output<W, low_type, carry_hold::bit_above_window> out;  // low, cache, pending
    real code;
    real range;

    // c * range / total, multiplication first, each step rounded.
    real scaled(std::uint32_t c, std::uint32_t total) const {
        real x = static_cast<real>(c);
        x = x * range;
        x = x / static_cast<real>(total);
        return x;
    }

    // The whole-number lower end for count c: (scaled + 1.0) truncated. Adding
    // 1.0 before the truncation rounds near a power of two (4194303.75f + 1.0f
    // is 4194305.0f). Never decreases as c grows; lower_step(0) is 1.
    low_type lower_step(std::uint32_t c, std::uint32_t total) const {
        real x = scaled(c, total);
        x = x + real{1};
        return static_cast<low_type>(x);
    }

    // The fractional upper end of the sub-interval ending at count c, held to
    // range, so that no sub-interval reaches out of the interval it cuts. Only
    // the topmost one, c = total, can round past range (5739573.0 for a range
    // of 5739572.5 and a total of 211). Below the total, scaled(c) lies at
    // least range / total below range in exact arithmetic, more than its
    // rounding moves it (range / total > 1, and above 256 for rcdouble,
    // against a few units in the last place of range), so the bound leaves it
    // as it is; and being the same for every c it costs one minimum.
    real upper_end(std::uint32_t c, std::uint32_t total) const {
        const real x = scaled(c, total);
        return x > range ? range : x;
    }

    // The width the narrowing to [cum, cum + freq) would give.
    real width(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) const {
        return upper_end(cum + freq, total) - static_cast<real>(lower_step(cum, total));
    }

    // Whether narrowing to [cum, cum + freq) leaves a width above zero. Where
    // it would not, renormalisation could never end; the tools' model never
    // asks for such a narrowing (rcfloat's must_rescale halves it first).
    bool has_width(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) const { return width(cum, freq, total) > 0; }

    void start_coder(bool dec, Stream f) {
        decoding = dec ? 1 : 0;
        stream = f;
        out.start();
        range = start_width;
        code = 0;
        if (decoding)
            for (int i = 0; i < primed_bytes; ++i) shift_in();
    }

    // The largest t below total with lower_step(t) <= code. The quotient
    // q = code * total / range is the start and almost always the answer; where
    // it falls on the wrong side of a lower step it is moved. Returns total
    // when no count qualifies (code below 1): no stream of this encoder does
    // that, and narrowing there would take code below zero.
    //
    // Mostly the lower steps around q need not be formed at all. code is a
    // whole number (bytes, lower steps and their differences are), and so is
    // every lower step. Let u = 2^-digits, the unit roundoff. q lies within
    // factors (1 -+ u)^2 of Q = code * total / range, and with S = c * range
    // / total exactly, (1 - u)^3 S - u < lower_step(c) <= (1 + u)^3 S + 1 + u
    // (the truncation takes off less than one). Now let 0 < q < total,
    // t = floor(q), and both q - t and t + 1 - q exceed 8u * q (q - t and
    // 8u * q are exact, 8u being a power of two; 1 - (q - t) is exact too
    // unless it exceeds 1/2, far above 8u * q). Then code >= 1 and
    //   lower_step(t)     < (1 - 8u) (1 + u)^5 code + 1 + u < code + 1,
    //   lower_step(t + 1) > (1 + 8u) (1 - u)^5 code - u     >= code,
    // so neither loop below would move t: t is the target. All but a fraction
    // of about 16u * total of the targets pass.
    std::uint32_t decode_target(std::uint32_t total) {
        real q = code * static_cast<real>(total);
        q = q / range;
        if (q > 0 && q < static_cast<real>(total)) {
            const auto t = static_cast<std::uint32_t>(q);
            const real above = q - static_cast<real>(t);
            const real margin = q * QUICK_MARGIN;
            if (above > margin && real{1} - above > margin) return t;
        }
        return moved_target(q, total);
    }

    // The target from the quotient q by comparing lower steps.
    std::uint32_t moved_target(real q, std::uint32_t total) const {
        std::uint32_t t;
        if (q >= static_cast<real>(total))
            t = total - 1;
        else if (q >= 0)
            t = static_cast<std::uint32_t>(q);
        else
            t = 0;  // negative, or not a number
        while (static_cast<real>(lower_step(t, total)) > code) {
            if (t == 0) return total;
            --t;
        }
        while (t + 1 < total && static_cast<real>(lower_step(t + 1, total)) <= code) ++t;
        return t;
    }

    void narrow_interval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        const low_type lower = lower_step(cum, total);
        const real upper = upper_end(cum + freq, total);
        const real L = static_cast<real>(lower);
        if (decoding)
            code = code - L;
        else
            out.add(lower);  // below 2^(W+1); a set bit W is the carry
        range = upper - L;
        while (range < bottom) {
            range = range * real{256};
            if (decoding)
                shift_in();
            else
                out.shift_low(stream);
        }
    }

    // H = the window of low + range, rounded and truncated: at or above 2^W
    // the interval reaches the top of the window and only the cache byte (and
    // the run) is written. Since range >= 2^(W-8) no other tail is possible.
    // A carry still in bit W is not part of the window: it comes from a last
    // narrowing that needed no renormalisation (never the tools' end-of-stream
    // symbol, whose width always does, but maybe a caller's own model's last
    // symbol), and the output's flush resolves it into the cache byte.
    void flush_coder() {
        if (decoding) return;
        real h = static_cast<real>(out.low & out.window_mask);
        h = h + range;
        out.flush(stream, h >= start_width);
    }

private:
    void shift_in() {
        code = code * real{256};
        code = static_cast<real>(read_byte(stream)) + code;
    }
};

}  // namespace rk
