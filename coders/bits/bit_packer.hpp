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

#include <cstdint>
#include <cstdio>

#include "frame/byte_io.hpp"

namespace rk {

struct bit_packer {
    static constexpr std::uint32_t SENTINEL = 0xFF000000u;

    std::uint32_t bit_buffer;

    static bool sentinel_gone(std::uint32_t r) { return static_cast<std::int32_t>(r) >= 0; }

    void start_output() { bit_buffer = SENTINEL; }
    void start_input() { bit_buffer = 0; }

    // Appends the lowest bit of `bit`; a full byte goes out at once.
    void put_bit(std::FILE* f, std::uint32_t bit) {
        bit_buffer = (bit_buffer << 1) + (bit & 1u);
        if (sentinel_gone(bit_buffer)) {
            write_byte(f, bit_buffer);
            bit_buffer = SENTINEL;
        }
    }

    std::uint32_t get_bit(std::FILE* f) {
        bit_buffer <<= 1;
        if (sentinel_gone(bit_buffer)) bit_buffer = SENTINEL + read_byte(f);
        return (bit_buffer >> 7) & 1u;
    }

    // Some bits of a byte are in, but not all eight: the top eight bits are
    // all 1 only while the byte is empty, since the sentinel moves up.
    bool holds_partial_byte() const { return (bit_buffer & SENTINEL) != SENTINEL; }

    // Ends the stream at a byte boundary with 1 bits, which a reader past
    // the end would supply anyway.
    void fill_last_byte(std::FILE* f) {
        while (holds_partial_byte()) put_bit(f, 1);
    }
};

}  // namespace rk
