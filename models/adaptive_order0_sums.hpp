// The tools' adaptive order-0 model with running sums kept: the same counters,
// the same total, the same halving, so the same (cum, freq, total) for every
// symbol and the same streams; only the way to them differs. Beside the 257
// counters it keeps, for each block of 16 byte values, the sum of its
// counters, updated with each count and formed afresh at each halving. A
// search then steps over whole blocks by their sums and ends inside one
// block, and a cumulative count adds the sums of the blocks below and part of
// one block, where models/adaptive_order0.hpp sums the counters each time.
//
// The library's and the .rk file's passes of the tools' methods use it; the
// tools keep the model that forms its sums afresh.
#pragma once

#include <cstdint>

#include "models/adaptive_order0.hpp"

namespace rk {

template <std::uint32_t Threshold>
struct freq_model_sums {
    static constexpr std::uint32_t threshold = Threshold;
    static_assert(Threshold >= 2 * SYMBOLS, "halving must leave room to grow");
    static constexpr std::uint32_t BLOCKS = 16;  // of 16 byte values; EOF_SYMBOL after them

    std::uint32_t freq[SYMBOLS];
    std::uint32_t total;
    std::uint32_t block[BLOCKS];  // block[b]: the sum of freq[16 b .. 16 b + 15]

    freq_model_sums() { reset(); }

    void reset() {
        for (auto& f : freq) f = 1;
        for (auto& b : block) b = 16;
        total = SYMBOLS;
    }

    std::uint32_t cum_freq(std::uint32_t s) const {
        if (s == EOF_SYMBOL) return total - freq[EOF_SYMBOL];
        const std::uint32_t b = s >> 4;
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < b; ++i) sum += block[i];
        for (std::uint32_t i = b << 4; i < s; ++i) sum += freq[i];
        return sum;
    }

    struct found {
        std::uint32_t symbol, cum, freq;
    };

    // As freq_model::find_symbol: the symbol s with cum(s) <= t <
    // cum(s) + freq[s], for t < total; past the byte values, EOF_SYMBOL.
    found find_symbol(std::uint32_t t) const {
        std::uint32_t sum = 0, b = 0;
        for (; b < BLOCKS; ++b) {
            if (sum + block[b] > t) break;
            sum += block[b];
        }
        if (b == BLOCKS) return {EOF_SYMBOL, sum, freq[EOF_SYMBOL]};
        std::uint32_t s = b << 4;
        for (;; ++s) {
            if (sum + freq[s] > t) break;
            sum += freq[s];
        }
        return {s, sum, freq[s]};
    }

    void update_model(std::uint32_t s) {
        ++freq[s];
        if (s != EOF_SYMBOL) ++block[s >> 4];
        ++total;
        if constexpr (Threshold == 0xFFFFFFFFu) {
            // As freq_model: the 32-bit sum wraps to 0 exactly when the true
            // total passes 2^32 - 1.
            if (total == 0) rescale();
        } else {
            if (total > Threshold) rescale();
        }
    }

    // x -> floor(x / 2) + 1 for all 257 counters, and the sums afresh.
    void rescale() {
        std::uint32_t sum = 0;
        for (std::uint32_t b = 0; b < BLOCKS; ++b) {
            std::uint32_t part = 0;
            for (std::uint32_t i = 16 * b; i < 16 * b + 16; ++i) {
                freq[i] = (freq[i] >> 1) + 1;
                part += freq[i];
            }
            block[b] = part;
            sum += part;
        }
        freq[EOF_SYMBOL] = (freq[EOF_SYMBOL] >> 1) + 1;
        total = sum + freq[EOF_SYMBOL];
    }
};

}  // namespace rk
