// Byte shuffles by a mask of 4 lanes, for the kernels of 4 lanes to a
// register (x86/sse41.hpp, arm/neon.hpp): an index of 0x80 or more gives a
// zero byte in both pshufb and tbl.
#pragma once

#include <array>
#include <cstdint>

namespace rk::rans {

// Per 4-bit mask: the byte shuffle that takes word k of 4 into the element
// of the k-th set bit, zero-extended; zeros elsewhere.
inline constexpr std::array<std::array<std::uint8_t, 16>, 16> expand_bytes = [] {
    std::array<std::array<std::uint8_t, 16>, 16> t{};
    for (unsigned m = 0; m < 16; ++m) {
        unsigned k = 0;
        for (unsigned j = 0; j < 4; ++j) {
            const bool set = m >> j & 1;
            t[m][4 * j + 0] = set ? static_cast<std::uint8_t>(2 * k) : 0x80;
            t[m][4 * j + 1] = set ? static_cast<std::uint8_t>(2 * k + 1) : 0x80;
            t[m][4 * j + 2] = 0x80;
            t[m][4 * j + 3] = 0x80;
            k += set;
        }
    }
    return t;
}();

// Per 4-bit mask with c bits set: the byte shuffle that takes the low 16
// bits of the set elements, in order, to words 4 - c .. 3 of the low 8 bytes.
inline constexpr std::array<std::array<std::uint8_t, 16>, 16> compress_bytes = [] {
    std::array<std::array<std::uint8_t, 16>, 16> t{};
    for (unsigned m = 0; m < 16; ++m) {
        for (auto& b : t[m]) b = 0x80;
        unsigned c = 0;
        for (unsigned j = 0; j < 4; ++j) c += m >> j & 1;
        unsigned p = 4 - c;
        for (unsigned j = 0; j < 4; ++j)
            if (m >> j & 1) {
                t[m][2 * p] = static_cast<std::uint8_t>(4 * j);
                t[m][2 * p + 1] = static_cast<std::uint8_t>(4 * j + 1);
                ++p;
            }
    }
    return t;
}();

}  // namespace rk::rans
