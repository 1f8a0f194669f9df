// acbits: arithmetic coder that renormalises, and writes, one bit at a time.
//
// Registers:
//   low / code  one unsigned 32-bit field: the encoder's low end of the
//               interval within the 32-bit window, or the decoder's stream
//               value minus that low end; code < range always, whatever bits
//               the stream holds
//   carry       encoder, unsigned 32-bit: carry * 2^32 + low is the 64-bit
//               number the narrowing adds to; carry is 0 or 1, and 0 while
//               no bit is held
//   pending     encoder, unsigned 64-bit: held 1 bits after the held bit
//   cache       encoder, signed 32-bit: the held bit (0 or 1), or negative
//               while the start-up marker is still in it
//   range       unsigned 32-bit width; 2^31 at the start, in [2^31, 2^32)
//               after every renormalisation
//   bit_buffer  the bit packer's register (coders/interval/bits/bit_packer.hpp)
// Sub-intervals are cut with ceilings, [ceil(range*cum/total),
// ceil(range*(cum+freq)/total)), written as range - floor(range*(total-x)/total)
// with 64-bit products, so the 257 of them tile [0, range) exactly and the
// decoder's target floor(code*total/range) is their exact inverse.
//
// The stream's bits are the binary digits of a value inside the final
// interval, most significant first, without the first digit (always 0), with
// the trailing 1 bits a reader supplies past the end left out, and with the
// last byte filled up with 1 bits.
//
// Every sub-interval is non-empty while total <= 2^31, the smallest range; the
// model is halved whenever the total exceeds 2^31, so no input length can make
// one empty. Up to 2,147,483,391 input bytes the halving never happens.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

#include "coders/interval/bits/bit_packer.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

template <class Stream = std::FILE*>
struct basic_acbits_coder {
    using stream_type = Stream;

    static constexpr std::uint32_t HALF = 1u << 31;  // renormalise while range is below this
    static constexpr std::uint32_t INITIAL_RANGE = HALF;
    // Two marker bits above the held bit: they move up one place per resolve,
    // so the first two resolves find no bit held yet.
    static constexpr std::uint32_t CACHE_START = 0xC0000000u;
    static constexpr std::uint32_t MARKER_BITS = 0xFF000000u;
    static constexpr int PRIMING_BITS = 31;
    static constexpr std::uint32_t rescale_threshold = HALVE_ABOVE_2_31;
    static constexpr std::uint64_t length_limit = 2'147'483'391;  // bytes before the first halving
    static constexpr bool may_refuse = false;  // code < range whatever the stream holds
    static constexpr bool trims_tail = true;  // the flush leaves out trailing 0xFF bytes
    static_assert(rescale_threshold <= INITIAL_RANGE, "every symbol needs a non-empty sub-interval");

    std::int32_t decoding;
    Stream stream;
    union {  // one register: only the one for the run's direction is used
        std::uint32_t low;
        std::uint32_t code;
    };
    std::uint32_t carry;
    // 64 bits: an input crafted to keep the interval across one carry
    // boundary holds a run of about a bit per byte for as long as it lasts,
    // and with no length limit nothing bounds it; 32 bits would wrap.
    std::uint64_t pending;
    std::int32_t cache;
    std::uint32_t range;
    bit_packer bits;

    void put_bit(std::uint32_t bit) { bits.put_bit(stream, bit); }
    std::uint32_t get_bit() { return bits.get_bit(stream); }

    void start_coder(bool dec, Stream f) {
        decoding = dec ? 1 : 0;
        stream = f;
        carry = 0;
        pending = 0;
        cache = static_cast<std::int32_t>(CACHE_START);
        range = INITIAL_RANGE;
        if (decoding) {
            // The encoder never writes the first bit (always 0), so the
            // first 31 stream bits fill the low 31 bits of code.
            code = 0;
            bits.start_input();
            for (int i = 0; i < PRIMING_BITS; ++i) code = (code << 1) + get_bit();
        } else {
            low = 0;
            bits.start_output();
        }
    }

    // Below total for every stream: code < range.
    std::uint32_t decode_target(std::uint32_t total) {
        return static_cast<std::uint32_t>(std::uint64_t{code} * total / range);
    }

    void narrow_interval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        const std::uint64_t r = range;
        const auto a = static_cast<std::uint32_t>(r * (total - cum) / total);
        const auto b = static_cast<std::uint32_t>(r * (total - cum - freq) / total);
        const std::uint32_t lower = range - a;
        if (decoding) {
            code -= lower;
        } else {
            low += lower;
            carry += low < lower ? 1u : 0u;
        }
        range = a - b;
        if (range >= HALF) return;
        // All the renormalisation steps at once: n = the number of leading 0
        // bits of range (1..31, range >= 1), after which range is in
        // [2^31, 2^32) again.
        const int n = std::countl_zero(range);
        range <<= n;
        if (decoding)
            code = (code << n) + bits.get_bits(stream, n);  // code < range < 2^(32-n) before: nothing lost
        else
            shift_bits(n);
    }

    // shift_bit `n` (1..31) times. Once a bit is held and no carry stands,
    // n bits b1..bn leaving low resolve as a whole: if all are 1 they are
    // only counted; otherwise every 0 among them resolves in turn, so what
    // goes out is the held bit, the run of 1 bits, and b1 up to the bit
    // before the last 0, as they stand; that last 0 becomes the held bit and
    // the 1 bits after it the new run.
    void shift_bits(int n) {
        for (; n != 0 && (carry != 0 || cache < 0); --n) shift_bit();
        if (n == 0) return;
        const std::uint32_t mask = (std::uint32_t{1} << n) - 1;  // n < 32
        const std::uint32_t leaving = low >> (32 - n);
        low <<= n;
        const std::uint32_t zeros = ~leaving & mask;
        if (zeros == 0) {
            pending += static_cast<std::uint32_t>(n);
            return;
        }
        const int after = std::countr_zero(zeros);  // 1 bits after the last 0
        const int before = n - after - 1;           // bits before it
        const std::uint64_t settled = leaving >> (after + 1);
        if (pending < 24) {
            const int run = static_cast<int>(pending);
            // held bit, run of 1 bits, settled bits: at most 1 + 23 + 30 bits
            put_bits((((std::uint64_t{static_cast<std::uint32_t>(cache)} << run) | ((std::uint64_t{1} << run) - 1)) << before) |
                         settled,
                     1 + run + before);
        } else {
            put_bit(static_cast<std::uint32_t>(cache));
            bits.put_run(stream, 1, pending);
            put_bits(settled, before);
        }
        cache = 0;
        pending = static_cast<std::uint32_t>(after);
    }

    void put_bits(std::uint64_t v, int n) { bits.put_bits(stream, v, n); }

    // Moves the top bit of low out of the window. A 0 bit or a carry settles
    // everything held: the held bit (plus the carry) and the run of 1 bits
    // after it (0 bits with a carry) go out, and the new top bit is held.
    // A 1 bit without a carry could still become 0 and is only counted.
    void shift_bit() {
        if ((low & HALF) == 0 || carry != 0) {
            settle();
            cache = static_cast<std::int32_t>(((static_cast<std::uint32_t>(cache) & MARKER_BITS) << 1) + (low >> 31));
        } else {
            ++pending;
        }
        low <<= 1;
    }

    // Writes what is held, now final: the held bit plus the carry, and the
    // run after it (1 bits, or 0 bits with a carry). The cache is left for
    // the caller to refill.
    void settle() {
        if (cache >= 0) put_bit(static_cast<std::uint32_t>(cache) ^ carry);
        bits.put_run(stream, ~carry & 1u, pending);
        pending = 0;
        carry = 0;
    }

    // The shortest tail: the value low | 0x7FFFFFFF, or 0xFFFFFFFF where the
    // interval reaches the top of the window, of which only the bits up to
    // the last 0 are written; the reader supplies the 1 bits after it. In
    // the tools carry is 0 here: EOF_SYMBOL's narrowing always leaves range
    // below 2^31, so a shift_bit follows the last addition. A held 1 bit came
    // with a carry, after which low + range stays below 2^32, so where the
    // top is reached the held bit is 0 and the last bit written is a 0 in
    // every case: no non-empty stream of the tools ends with 0xFF.
    //
    // A caller's own model may end on a symbol whose narrowing needed no
    // renormalisation and left a carry: that settles what is held first, as
    // in shift_bit, and nothing is held after it.
    void flush_coder() {
        if (decoding) return;
        if (carry != 0) {
            settle();
            cache = -1;  // nothing held
        }
        const bool reaches_top = std::uint64_t{low} + range > 0xFFFFFFFFu;
        if (cache >= 0) put_bit(static_cast<std::uint32_t>(cache));
        if (!reaches_top) {
            bits.put_run(stream, 1, pending);
            pending = 0;
            put_bit(low >> 31);  // 0: low < 2^32 - range <= 2^31
            low |= 0x7FFFFFFFu;
        } else {
            low = 0xFFFFFFFFu;
        }
        bits.fill_last_byte(stream);
    }
};

using acbits_coder = basic_acbits_coder<>;

}  // namespace rk
