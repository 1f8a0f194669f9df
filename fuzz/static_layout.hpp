// Where the fields of a static method's stream lie (core/block_driver.hpp,
// with the tables of models/static_order0.hpp), walked without the library:
// for the fuzz targets of the static methods, which hold a decoded stream
// against what the encoder writes, and for the tests that forge one field of
// a valid stream.
//
// The walk only follows the layout: it reads a LEB128 number of any form (up
// to five bytes) and a table's fields by their sizes, and checks none of
// their values, so that it also walks streams the library refuses. It stops
// at the first field that does not fit in the bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "models/static_order0.hpp"

namespace rkfuzz {

// The model of the tables walked here: a method of another model has
// another layout.
inline constexpr std::string_view walked_model = rk::static_order0<12>::name;

struct field {
    std::size_t at = 0, size = 0;
    std::size_t end() const { return at + size; }
};

struct static_block {
    std::uint32_t n = 0;         // the block's length
    field length;                // n
    field table;                 // the whole stored table
    std::uint32_t symbols = 0;   // as the table counts them: n - 1 + 1, or the bitmap's bits
    field listed;                // the symbols' list or the bitmap
    std::vector<field> freqs;    // each stored frequency (every present symbol's but the last)
    std::uint32_t m = 0;         // the payload's length
    field payload_length;        // m
    field payload;
};

struct static_layout {
    std::vector<static_block> blocks;
    field end;           // the end marker, when reached
    bool whole = false;  // every block whole, then the end marker as the last byte
};

// A LEB128 number at s[at...] of any form, at most five bytes; false when the
// bytes end first.
inline bool walk_leb128(std::span<const std::uint8_t> s, std::size_t& at, std::uint32_t& v, field& f) {
    std::uint64_t x = 0;
    f.at = at;
    for (unsigned shift = 0; shift < 35; shift += 7) {
        if (at == s.size()) return false;
        const std::uint8_t b = s[at++];
        x |= std::uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) {
            v = static_cast<std::uint32_t>(x);
            f.size = at - f.at;
            return true;
        }
    }
    return false;
}

// The value a stored frequency holds: freq - 1.
inline std::uint32_t stored_frequency(std::span<const std::uint8_t> s, const field& f) {
    return f.size == 1 ? s[f.at] : (std::uint32_t{s[f.at] & 0x7Fu} << 8) | s[f.at + 1];
}

inline static_layout walk_static(std::span<const std::uint8_t> s) {
    static_layout w;
    std::size_t at = 0;
    for (;;) {
        static_block b;
        if (!walk_leb128(s, at, b.n, b.length)) return w;
        if (b.n == 0) {
            w.end = b.length;
            w.whole = at == s.size();
            return w;
        }
        b.table.at = at;
        if (at == s.size()) return w;
        const std::uint32_t declared = std::uint32_t{s[at++]} + 1;
        b.listed.at = at;
        b.listed.size = declared < 32 ? declared : 32;
        if (s.size() - at < b.listed.size) return w;
        b.symbols = declared;
        if (declared >= 32) {
            b.symbols = 0;
            for (std::size_t i = 0; i < 32; ++i) b.symbols += static_cast<std::uint32_t>(std::popcount(s[at + i]));
        }
        at += b.listed.size;
        for (std::uint32_t i = 0; i + 1 < b.symbols; ++i) {
            if (at == s.size()) return w;
            field f{at, (s[at] & 0x80) ? std::size_t{2} : std::size_t{1}};
            if (s.size() - at < f.size) return w;
            b.freqs.push_back(f);
            at += f.size;
        }
        b.table.size = at - b.table.at;
        if (!walk_leb128(s, at, b.m, b.payload_length)) return w;
        if (s.size() - at < b.m) return w;
        b.payload = {at, b.m};
        at += b.m;
        w.blocks.push_back(b);
    }
}

}  // namespace rkfuzz
