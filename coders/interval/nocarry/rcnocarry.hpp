// rcnocarry: a 32-bit range coder that never produces a carry.
//
// Registers (unsigned 32-bit, all arithmetic modulo 2^32 unless stated):
//   low    lower end of the interval: the four bytes not yet shifted out;
//          kept in both directions
//   code   decoding: the four stream bytes that line up with low
//   range  width of the interval; 0xFFFFFFFF at the start. Between
//          decode_target and narrow_interval it holds range / total.
// After every renormalisation, in both directions:
//   range >= 2^16, the top bytes of low and low + range differ, and
//   low + range <= 2^32 as an exact sum.
// Where the interval is narrower than 2^16 and still straddles a multiple M of
// 2^24, it is cut to [low, M): every byte then leaves final, so no carry can
// ever reach it, and the part of the interval above M is given up.
//
// With the model halved above 65535, total <= 65535 < 2^16 <= range, so
// range / total >= 1 (no empty sub-interval) and cum * r, freq * r <= range.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/byte_io.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

template <class Stream = std::FILE*>
struct basic_rcnocarry_coder {
    using stream_type = Stream;

    static constexpr std::uint32_t TOP = 1u << 24;     // renormalise while the top bytes agree
    static constexpr std::uint32_t BOTTOM = 1u << 16;  // smallest range kept after renormalisation
    static constexpr std::uint32_t INITIAL_RANGE = 0xFFFFFFFFu;
    static constexpr std::uint32_t rescale_threshold = HALVE_ABOVE_16_BITS;
    static constexpr std::uint64_t length_limit = NO_LENGTH_LIMIT;  // halves in ordinary use
    static constexpr bool may_refuse = true;  // a target outside the model (an empty stream, say)
    static constexpr bool trims_tail = false;  // the flush writes at most one byte, 0xFF or not
    static_assert(rescale_threshold < BOTTOM, "range / total must stay at least 1");

    std::uint32_t low;
    std::uint32_t code;
    std::uint32_t range;
    Stream stream;
    std::int32_t decoding;

    std::uint32_t next_byte() { return read_byte(stream); }

    void start_coder(bool dec, Stream f) {
        decoding = dec ? 1 : 0;
        stream = f;
        low = 0;
        code = 0;
        range = INITIAL_RANGE;
        if (decoding)
            for (int i = 0; i < 4; ++i) code = (code << 8) | next_byte();
    }

    // Leaves range / total in `range` for the narrowing that follows.
    std::uint32_t decode_target(std::uint32_t total) {
        range /= total;
        return (code - low) / range;
    }

    // What decode_target changes in the record, which a second target before
    // the narrowing would divide again: a caller that may ask for a target
    // twice (rangekit/symbols.hpp) keeps it before the first and puts it back.
    struct target_state {
        std::uint32_t range;
    };
    target_state before_target() const { return {range}; }
    void undo_target(const target_state& s) { range = s.range; }

    void narrow_interval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        std::uint32_t r = decoding ? range : range / total;
        low += cum * r;
        range = freq * r;
        for (;;) {
            if ((low ^ (low + range)) >= TOP) {
                if (range >= BOTTOM) break;
                range = (0u - low) & (BOTTOM - 1);  // cut at the multiple of 2^24 above low
            }
            if (decoding)
                code = (code << 8) | next_byte();
            else
                write_byte(stream, low >> 24);
            low <<= 8;
            range <<= 8;
        }
    }

    // Writes the fewest top bytes of low that, followed by 0xFF bytes, still
    // fall inside [low, low + range): one byte, or none when low + range is 2^32.
    void flush_coder() {
        if (decoding) return;
        const std::uint64_t high = std::uint64_t{low} + range;
        std::uint32_t v = low;
        int n = 4;
        for (int k = 1; k <= 4; ++k) {
            const std::uint64_t m = (std::uint64_t{1} << (8 * k)) - 1;
            if ((v | m) < high) {
                v = static_cast<std::uint32_t>(v | m);
                --n;
            }
        }
        for (int i = 0; i < n; ++i) write_byte(stream, v >> (24 - 8 * i));
    }
};

using rcnocarry_coder = basic_rcnocarry_coder<>;

}  // namespace rk
