// rc32: range coder on 32-bit registers with 64-bit products.
//
// Registers:
//   low, carry  encoder: one 64-bit number carry * 2^32 + low (carry 0 or 1),
//               through the carry-resolving output with a 32-bit window
//   code        decoder: stream value minus the low end of the interval;
//               code < range always, whatever bytes the stream holds
//   range       width; 2^32 at the start (hence 64 bits), in [2^24, 2^32)
//               after every renormalisation
// Sub-intervals are cut with ceilings, [ceil(range*cum/total),
// ceil(range*(cum+freq)/total)), written as range - floor(range*(total-x)/total),
// so the 257 of them tile [0, range) exactly and the decoder's target
// floor(code*total/range) is their exact inverse.
//
// Every sub-interval is non-empty while total <= 2^24, the smallest range;
// the model is halved whenever the total exceeds 2^24, so no input length can
// make one empty. Up to 16,776,959 input bytes the halving never happens.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coders/interval/carry_output.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

template <class Stream = std::FILE*>
struct basic_rc32_coder {
    using stream_type = Stream;

    static constexpr std::uint64_t INITIAL_RANGE = std::uint64_t{1} << 32;
    static constexpr std::uint64_t BOTTOM = std::uint64_t{1} << 24;  // renormalise below this
    static constexpr std::uint32_t rescale_threshold = HALVE_ABOVE_2_24;
    static constexpr std::uint64_t length_limit = 16'776'959;  // bytes before the first halving
    static constexpr bool may_refuse = false;  // code < range whatever the stream holds
    static constexpr bool trims_tail = true;  // the flush leaves out trailing 0xFF bytes
    static_assert(rescale_threshold <= BOTTOM, "every symbol needs a non-empty sub-interval");

    std::int32_t decoding;
    Stream stream;
    carry_output<32, std::uint32_t, carry_hold::separate_field> out;  // low, carry, cache, pending
    std::uint32_t code;
    std::uint64_t range;

    void start_coder(bool dec, Stream f) {
        decoding = dec ? 1 : 0;
        stream = f;
        out.start();
        range = INITIAL_RANGE;
        code = 0;
        if (decoding)
            for (int i = 0; i < 4; ++i) code = (code << 8) | read_byte(stream);
    }

    std::uint32_t decode_target(std::uint32_t total) {
        return static_cast<std::uint32_t>(std::uint64_t{code} * total / range);
    }

    void narrow_interval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        const std::uint64_t a = range * (total - cum) / total;
        const std::uint64_t b = range * (total - cum - freq) / total;
        const auto lower = static_cast<std::uint32_t>(range - a);
        if (decoding)
            code -= lower;
        else
            out.add(lower);
        range = a - b;
        while (range < BOTTOM) {
            range <<= 8;
            if (decoding)
                code = (code << 8) | read_byte(stream);
            else
                out.shift_low(stream);
        }
    }

    void flush_coder() {
        if (decoding) return;
        out.flush(stream, std::uint64_t{out.low} + range >= INITIAL_RANGE);
    }
};

using rc32_coder = basic_rc32_coder<>;

}  // namespace rk
