// The bit packer of acbits: single bits to and from a byte stream, the most
// significant bit of each byte first.
//
// Register (unsigned 32-bit, tested as signed):
//   bit_buffer  writing: 0xFF000000 (a sentinel of eight 1 bits above an
//               empty byte) with each bit shifted in at the bottom. The
//               sentinel moves up one place per bit and the register turns
//               non-negative exactly when the eighth bit has come in; the
//               byte is then written and the register starts again.
//               reading: 0xFF000000 plus the current byte, shifted left once
//               per bit taken; the bit is bit 7 of the low byte. Once eight
//               shifts have pushed the sentinel out the register is
//               non-negative and the next byte is fetched. It starts at 0, so
//               the first bit taken fetches the first byte. Bytes past the
//               end of the stream read as 0xFF: 1 bits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

#include "core/byte_io.hpp"

namespace rk {

struct bit_packer {
    static constexpr std::uint32_t SENTINEL = 0xFF000000u;

    std::uint32_t bit_buffer;

    static bool sentinel_gone(std::uint32_t r) { return static_cast<std::int32_t>(r) >= 0; }

    void start_output() { bit_buffer = SENTINEL; }
    void start_input() { bit_buffer = 0; }

    // Appends the lowest bit of `bit`; a full byte goes out at once.
    template <class Ch>
    void put_bit(Ch f, std::uint32_t bit) {
        bit_buffer = (bit_buffer << 1) + (bit & 1u);
        if (sentinel_gone(bit_buffer)) {
            write_byte(f, bit_buffer);
            bit_buffer = SENTINEL;
        }
    }

    template <class Ch>
    std::uint32_t get_bit(Ch f) {
        bit_buffer <<= 1;
        if (sentinel_gone(bit_buffer)) bit_buffer = SENTINEL + read_byte(f);
        return (bit_buffer >> 7) & 1u;
    }

    // put_bit for each of the `n` (at most 56) low bits of `v`, highest first,
    // in one go: the bits already in the byte and the new ones are gathered
    // in 64 bits and every whole byte among them is written. Leaves the
    // register as the single steps would.
    template <class Ch>
    void put_bits(Ch f, std::uint64_t v, int n) {
        const int held = 8 - std::countl_one(bit_buffer);  // bits of the byte already in, 0..7
        std::uint64_t acc = (std::uint64_t{bit_buffer & ((1u << held) - 1)} << n) | v;
        int count = held + n;
        while (count >= 8) {
            count -= 8;
            write_byte(f, static_cast<std::uint32_t>(acc >> count));
        }
        bit_buffer = (SENTINEL << count) | static_cast<std::uint32_t>(acc & ((1u << count) - 1));
    }

    // `count` copies of the lowest bit of `bit`.
    template <class Ch>
    void put_run(Ch f, std::uint32_t bit, std::uint64_t count) {
        const std::uint64_t word = (bit & 1u) != 0 ? 0xFFFFFFFFu : 0;
        for (; count >= 32; count -= 32) put_bits(f, word, 32);
        const int rest = static_cast<int>(count);  // 0..31
        put_bits(f, word >> (32 - rest), rest);
    }

    // The next `n` (1..31) bits as a number, the first one highest: get_bit
    // `n` times in one go, leaving the register as the single steps would.
    // While the sentinel's 1 bits stand above the current byte, one fewer
    // than their number of its bits are still to be taken, in bits 6 down of
    // the register.
    template <class Ch>
    std::uint32_t get_bits(Ch f, int n) {
        const int left = std::countl_one(bit_buffer) - 1;  // -1 before the first byte
        if (left >= n) {
            const std::uint32_t v = (bit_buffer & 0x7Fu) >> (7 - n);
            bit_buffer <<= n;
            return v;
        }
        const int have = left > 0 ? left : 0;
        std::uint64_t acc = (bit_buffer & 0x7Fu) >> (7 - have);
        int count = have;
        std::uint32_t last = 0;
        while (count < n) {
            last = read_byte(f);
            acc = (acc << 8) | last;
            count += 8;
        }
        const int rest = count - n;  // bits of `last` not taken, 0..7
        bit_buffer = (SENTINEL + last) << (7 - rest);
        return static_cast<std::uint32_t>(acc >> rest);
    }

    // Some bits of a byte are in, but not all eight: the top eight bits are
    // all 1 only while the byte is empty, since the sentinel moves up.
    bool holds_partial_byte() const { return (bit_buffer & SENTINEL) != SENTINEL; }

    // Ends the stream at a byte boundary with 1 bits, which a reader past
    // the end would supply anyway.
    template <class Ch>
    void fill_last_byte(Ch f) {
        while (holds_partial_byte()) put_bit(f, 1);
    }
};

}  // namespace rk
