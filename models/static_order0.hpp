// The static order-0 model: one table of byte frequencies per block, counted
// by the encoder before it codes the block, quantised to a power-of-two total
// and stored in the stream ahead of the block's code.
//
// Every byte value present in the block gets a frequency of at least 1; the
// absent ones get 0 and cannot be coded. The frequencies sum to exactly
// total = 2^Bits. The model gives a coder what every model gives: for a
// symbol its cum and freq, and the total; the decoder's search from a target
// to a symbol is the coder's (a slot table is what rANS and tANS build).
//
// The table's stored form, for n present symbols (1..256), in this order:
//   n - 1                      one byte
//   the symbols                n < 32: n bytes, strictly increasing;
//                              n >= 32: a 32-byte bitmap, bit s & 7 of byte
//                              s >> 3 set for each present s (n bits set)
//   the frequencies            freq - 1 of each present symbol but the last,
//                              in increasing symbol order: below 128 one byte,
//                              else two, 0x80 | (v >> 8) then v & 0xFF; the
//                              last symbol's is what is left of the total
// A reader checks it all before any of it is used: the symbols' order or the
// bitmap's count, each frequency and its form (two bytes only for 128 and
// above), and that the listed ones leave at least 1 for each symbol after.
// A table is at most 1 + 32 + 2 * 255 bytes.
//
// Quantising is the encoder's choice (the stored table is what both sides
// use), made with integers only so that every platform writes the same
// table: each count scaled to the total and rounded, at least 1, then the
// sum brought to the total one step at a time, each step taken where it
// costs the fewest bits by the first-order estimate count / freq.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rk {

inline constexpr std::uint32_t BYTE_SYMBOLS = 256;

template <unsigned Bits>
struct static_order0 {
    // 8 bits give every byte value room for 1; above 15 a frequency minus one
    // no longer fits the two-byte form.
    static_assert(Bits >= 8 && Bits <= 15);
    static constexpr std::string_view name = "static-order0";
    static constexpr unsigned bits = Bits;
    static constexpr std::uint32_t total = std::uint32_t{1} << Bits;
    static constexpr std::size_t max_table_size = 1 + 32 + 2 * (BYTE_SYMBOLS - 1);

    std::array<std::uint32_t, BYTE_SYMBOLS> freq{};  // 0: absent from the block
    std::array<std::uint32_t, BYTE_SYMBOLS + 1> cum{};

    std::uint32_t cum_freq(std::uint32_t s) const { return cum[s]; }

    // Counts of a block's bytes.
    static std::array<std::uint32_t, BYTE_SYMBOLS> count(std::span<const std::uint8_t> block) {
        // Four tables, so that runs of one byte value do not wait on their own
        // increments; summed at the end.
        std::array<std::array<std::uint32_t, BYTE_SYMBOLS>, 4> c{};
        std::size_t i = 0;
        for (; i + 4 <= block.size(); i += 4) {
            ++c[0][block[i]];
            ++c[1][block[i + 1]];
            ++c[2][block[i + 2]];
            ++c[3][block[i + 3]];
        }
        for (; i < block.size(); ++i) ++c[0][block[i]];
        std::array<std::uint32_t, BYTE_SYMBOLS> sum{};
        for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) sum[s] = c[0][s] + c[1][s] + c[2][s] + c[3][s];
        return sum;
    }

    // The table of a block with these counts (n = their sum, at least 1).
    void quantise(const std::array<std::uint32_t, BYTE_SYMBOLS>& counts) {
        std::uint64_t n = 0;
        for (std::uint32_t c : counts) n += c;
        std::int64_t sum = 0;
        for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) {
            const std::uint64_t c = counts[s];
            if (c == 0) {
                freq[s] = 0;
                continue;
            }
            std::uint64_t f = (c * total * 2 + n) / (2 * n);  // c * total / n, rounded to nearest
            freq[s] = static_cast<std::uint32_t>(f < 1 ? 1 : f);
            sum += freq[s];
        }
        // Each step changes one frequency by one, where the estimated cost
        // count / freq (at the step's midpoint) is least; ties go to the
        // lower symbol.
        while (sum > total) {
            int best = -1;
            for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) {
                if (freq[s] <= 1) continue;
                // counts[s] / (freq[s] - 1/2) below the best's
                if (best < 0 || std::uint64_t{counts[s]} * (2 * freq[best] - 1) <
                                    std::uint64_t{counts[best]} * (2 * freq[s] - 1))
                    best = static_cast<int>(s);
            }
            --freq[best];
            --sum;
        }
        while (sum < total) {
            int best = -1;
            for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) {
                if (freq[s] == 0) continue;
                // counts[s] / (freq[s] + 1/2) above the best's
                if (best < 0 || std::uint64_t{counts[s]} * (2 * freq[best] + 1) >
                                    std::uint64_t{counts[best]} * (2 * freq[s] + 1))
                    best = static_cast<int>(s);
            }
            ++freq[best];
            ++sum;
        }
        sums();
    }

    // The stored form into out (at least max_table_size bytes); its length.
    std::size_t write(std::uint8_t* out) const {
        std::uint32_t n = 0, last = 0;
        for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s)
            if (freq[s] != 0) ++n, last = s;
        std::uint8_t* p = out;
        *p++ = static_cast<std::uint8_t>(n - 1);
        if (n < 32) {
            for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s)
                if (freq[s] != 0) *p++ = static_cast<std::uint8_t>(s);
        } else {
            for (std::uint32_t b = 0; b < 32; ++b) {
                std::uint8_t m = 0;
                for (std::uint32_t k = 0; k < 8; ++k)
                    if (freq[8 * b + k] != 0) m = static_cast<std::uint8_t>(m | (1u << k));
                *p++ = m;
            }
        }
        for (std::uint32_t s = 0; s < last; ++s) {
            if (freq[s] == 0) continue;
            const std::uint32_t v = freq[s] - 1;
            if (v < 0x80) {
                *p++ = static_cast<std::uint8_t>(v);
            } else {
                *p++ = static_cast<std::uint8_t>(0x80 | (v >> 8));
                *p++ = static_cast<std::uint8_t>(v & 0xFF);
            }
        }
        return static_cast<std::size_t>(p - out);
    }

    // Reads a stored table from the front of `in`: its length, or 0 when the
    // bytes are no table of this model (the model is then left undefined).
    std::size_t read(std::span<const std::uint8_t> in) {
        const std::uint8_t* p = in.data();
        const std::uint8_t* const end = p + in.size();
        if (p == end) return 0;
        const std::uint32_t n = std::uint32_t{*p++} + 1;
        std::array<std::uint8_t, BYTE_SYMBOLS> present{};
        if (n < 32) {
            if (static_cast<std::size_t>(end - p) < n) return 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (i > 0 && p[i] <= p[i - 1]) return 0;
                present[p[i]] = 1;
            }
            p += n;
        } else {
            if (end - p < 32) return 0;
            std::uint32_t set = 0;
            for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) {
                present[s] = (p[s >> 3] >> (s & 7)) & 1;
                set += present[s];
            }
            if (set != n) return 0;
            p += 32;
        }
        std::uint32_t left = n, sum = 0;
        for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) {
            if (!present[s]) {
                freq[s] = 0;
                continue;
            }
            if (--left == 0) {
                freq[s] = total - sum;  // at least 1: checked below for every listed one
                continue;
            }
            if (p == end) return 0;
            std::uint32_t v = *p++;
            if (v & 0x80) {
                if (p == end) return 0;
                v = ((v & 0x7F) << 8) | *p++;
                if (v < 0x80) return 0;  // the one-byte form holds it: not a table the encoder writes
            }
            // The listed ones must leave at least 1 for each symbol after.
            if (v + 1 > total - sum - left) return 0;
            freq[s] = v + 1;
            sum += v + 1;
        }
        sums();
        return static_cast<std::size_t>(p - in.data());
    }

    // The block's ideal code length in bits under this table: the sum over
    // its bytes of log2(total / freq), from its counts.
    double ideal_bits(const std::array<std::uint32_t, BYTE_SYMBOLS>& counts) const {
        double bits = 0;
        for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s)
            if (counts[s] != 0) bits += counts[s] * (Bits - std::log2(static_cast<double>(freq[s])));
        return bits;
    }

private:
    void sums() {
        std::uint32_t c = 0;
        for (std::uint32_t s = 0; s < BYTE_SYMBOLS; ++s) {
            cum[s] = c;
            c += freq[s];
        }
        cum[BYTE_SYMBOLS] = c;
    }
};

}  // namespace rk
