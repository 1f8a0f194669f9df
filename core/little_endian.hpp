// Numbers in streams and files, little-endian whatever the machine: byte by
// byte, so that a big-endian target (s390x) writes and reads the same bytes.
#pragma once

#include <cstdint>

namespace rk {

inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint64_t get_le64(const std::uint8_t* p) {
    return std::uint64_t{get_le32(p)} | std::uint64_t{get_le32(p + 4)} << 32;
}

}  // namespace rk
