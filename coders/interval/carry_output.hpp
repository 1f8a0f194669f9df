// Carry-resolving byte output, shared by the byte-wise coders that keep the
// low end of their interval in `low` (rc32, rc64, rcfloat, rcdouble).
//
// The code value written so far reads, most significant byte first: the
// bytes already in the stream, then `cache` (if one is held), then `pending`
// bytes 0xFF, then the W-bit window of `low`. A carry out of the window adds
// one to the number formed by the cache byte and the run: the run's 0xFF
// bytes become 0x00 and the cache byte goes up by one. Those bytes are held
// back until no carry can reach them, so the stream is written strictly
// forward with no buffer and no rewrite.
//
//   W     window width in bits (32, 64, 24, 48)
//   Low   the unsigned type of `low`
//   Hold  where the carry lives: a field of its own (a 64-bit addition's
//         overflow) or bit W of `low` (the coder's plain additions set it)
//
// Invariants kept by the coders: the carry is 0 or 1; while no cache byte is
// held the carry stays 0 (so a run held before the first cache byte is made of
// leading 0xFF bytes no carry can change).
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/byte_io.hpp"

namespace rk {

enum class carry_hold { separate_field, bit_above_window };

template <unsigned W, typename Low, carry_hold Hold>
struct carry_output {
    static_assert(std::numeric_limits<Low>::is_integer && !std::numeric_limits<Low>::is_signed);
    static_assert(W % 8 == 0 && W >= 16 && W <= std::numeric_limits<Low>::digits);
    static_assert(Hold == carry_hold::separate_field || W < std::numeric_limits<Low>::digits,
                  "a carry held above the window needs a bit above the window");

    static constexpr unsigned window_bits = W;
    static constexpr Low window_mask =
        W == std::numeric_limits<Low>::digits ? ~Low{0} : static_cast<Low>((Low{1} << (W % std::numeric_limits<Low>::digits)) - 1);

    Low low;
    Low carry;  // used only with carry_hold::separate_field
    std::int32_t cache;
    // Counted in 64 bits: the tools have no length limit, and a 32-bit count
    // of held bytes would wrap on a run of 2^32 of them.
    std::uint64_t pending;

    void start() {
        low = 0;
        carry = 0;
        cache = -1;
        pending = 0;
    }

    // low += x, with the overflow out of the window kept as the carry.
    void add(Low x) {
        low += x;
        if constexpr (Hold == carry_hold::separate_field) carry += low < x ? 1 : 0;
    }

    std::uint32_t pending_carry() const {
        if constexpr (Hold == carry_hold::separate_field)
            return static_cast<std::uint32_t>(carry);
        else
            return static_cast<std::uint32_t>(low >> W);
    }

    std::uint32_t top_byte() const { return static_cast<std::uint32_t>((low >> (W - 8)) & 0xFFu); }

    // One renormalisation step: the top byte leaves the window.
    template <class Ch>
    void shift_low(Ch f) {
        const std::uint32_t c = pending_carry();
        const std::uint32_t top = top_byte();
        if (top < 0xFF || c != 0) {
            if (cache >= 0) write_byte(f, static_cast<std::uint32_t>(cache) + c);
            for (; pending != 0; --pending) write_byte(f, 0xFFu + c);
            cache = static_cast<std::int32_t>(top);
            carry = 0;
        } else {
            ++pending;
        }
        low = static_cast<Low>(low << 8) & window_mask;
    }

    // The shortest tail. `reaches_top` says whether the final interval's
    // exclusive upper end lies 2^W or more above the window's start: then
    // every value from low up to the top of the window is in it, and the
    // window is left to the 0xFF bytes the decoder supplies past the end.
    // Otherwise the window's top byte is written, the rest of the window
    // being 0xFF again. A carry still pending (a coder whose last narrowing
    // needed no renormalisation step) is resolved into the cache byte and
    // the run first, exactly as shift_low would: the run's bytes are then
    // 0x00 and must be written; held 0xFF bytes are left out only when the
    // window is too.
    //
    // Precondition: the final interval is at least 2^(W-8) wide, as every
    // coder's renormalisation leaves it (rc32: range >= 2^24; rc64: above
    // 2^56; rcfloat: width >= 2^16; rcdouble: >= 2^40). The one byte written
    // when the top is not reached relies on it: the decoder reads that byte
    // followed by 0xFF bytes, t·2^(W-8) + 2^(W-8) - 1 for top byte t, which is
    // at least low and, as low >= t·2^(W-8), below low + 2^(W-8) <= the
    // interval's upper end. A narrower interval could leave that value outside.
    template <class Ch>
    void flush(Ch f, bool reaches_top) {
        const std::uint32_t c = pending_carry();
        if (cache >= 0) write_byte(f, static_cast<std::uint32_t>(cache) + c);
        if (!reaches_top || c != 0)
            for (; pending != 0; --pending) write_byte(f, 0xFFu + c);
        pending = 0;
        if (!reaches_top) write_byte(f, top_byte());
    }
};

}  // namespace rk
