// rc64: range coder on 64-bit registers; every scaled bound is one exact
// mul_div.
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
// symbol (always EOF_SYMBOL) keeps everything up to R. A width of 2^64 gets
// its own exact forms of the bound and of the decoder's target instead of a
// wider type.
//
// Every narrowing needs total <= 2^32 - 1 < R, so every sub-interval is at
// least floor(R / total) >= 2^24 wide. The model halves whenever the next
// update would take the total past 2^32 - 1, which first happens after
// 4,294,967,038 input bytes; up to there it never halves.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coders/int/mul_div.hpp"
#include "frame/carry_output.hpp"
#include "frame/driver.hpp"
#include "frame/model.hpp"

namespace rk {

struct rc64_coder {
    static constexpr std::uint64_t INITIAL_RANGE = ~std::uint64_t{0};         // R = 2^64
    static constexpr std::uint64_t RENORM_LIMIT = 0x00FFFFFFFFFFFFFFu;        // renormalise while R <= 2^56
    static constexpr std::uint32_t rescale_threshold = HALVE_BEFORE_WRAP;
    static_assert(rescale_threshold <= RENORM_LIMIT, "total must stay below the smallest width");

    std::int32_t decoding;
    std::FILE* stream;
    carry_output<64, std::uint64_t, carry_hold::separate_field> out;  // low, carry, cache, pending
    std::uint64_t code;
    std::uint64_t range;

    // floor(x * R / total) for x < total; below R.
    std::uint64_t scale_bound(std::uint64_t x, std::uint32_t total) const {
        const std::uint64_t width = range + 1;
        if (width != 0) return mul_div(x, width, total);
        // R = 2^64: x * 2^64 / total = x * (2^64 - total) / total + x exactly,
        // x being whole; the sum stays below 2^64 since x < total.
        return mul_div(x, 0 - std::uint64_t{total}, total) + x;
    }

    void start_coder(bool dec, std::FILE* f) {
        decoding = dec ? 1 : 0;
        stream = f;
        out.start();
        range = INITIAL_RANGE;
        code = 0;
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
    // sub-interval holds code. t0 is one short exactly when code sits on the
    // bound of t0 + 1 and the floor cut a fraction off it.
    std::uint32_t decode_target(std::uint32_t total) {
        const std::uint64_t t0 = first_estimate(total);
        if (t0 + 1 < total && scale_bound(t0 + 1, total) <= code) return static_cast<std::uint32_t>(t0 + 1);
        return static_cast<std::uint32_t>(t0);
    }

    void narrow_interval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        const std::uint64_t lower = scale_bound(cum, total);
        if (decoding)
            code -= lower;  // the target chose a symbol whose bound is at most code
        else
            out.add(lower);
        if (cum + freq == total)
            range -= lower;  // the topmost symbol keeps the rest of the width
        else
            range = scale_bound(cum + freq, total) - lower - 1;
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

}  // namespace rk
