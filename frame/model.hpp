// The adaptive order-0 frequency model shared by every tool.
//
// 257 symbols: the byte values 0..255 and EOF_SYMBOL (256), coded once after
// the last byte. Every counter starts at 1 and `total` is always their sum.
// EOF_SYMBOL's counter is never incremented and halving maps 1 to 1, so it
// stays 1 and always owns the top slot [total - 1, total).
//
// The rescale policy is a compile-time threshold: the counters are halved as
// soon as the total exceeds it. Tools whose coders split any total they can
// meet use a threshold that ordinary inputs never reach; it exists so that
// they keep working past their length limits instead of hanging or dividing
// by zero.
#pragma once

#include <cstdint>

namespace rk {

inline constexpr std::uint32_t EOF_SYMBOL = 256;
inline constexpr std::uint32_t SYMBOLS = 257;

// Thresholds used by the six tools.
inline constexpr std::uint32_t HALVE_ABOVE_16_BITS = 65535;       // rcfloat, rcnocarry
inline constexpr std::uint32_t HALVE_ABOVE_2_24 = 1u << 24;       // rc32
inline constexpr std::uint32_t HALVE_ABOVE_2_31 = 1u << 31;       // acbits
inline constexpr std::uint32_t HALVE_BEFORE_WRAP = 0xFFFFFFFFu;   // rc64, rcdouble

template <std::uint32_t Threshold>
struct freq_model {
    static constexpr std::uint32_t threshold = Threshold;
    static_assert(Threshold >= 2 * SYMBOLS, "halving must leave room to grow");

    std::uint32_t freq[SYMBOLS];
    std::uint32_t total;

    freq_model() { reset(); }

    void reset() {
        for (auto& f : freq) f = 1;
        total = SYMBOLS;
    }

    // Sum of the counters below s, formed afresh.
    std::uint32_t cum_freq(std::uint32_t s) const {
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < s; ++i) sum += freq[i];
        return sum;
    }

    struct found {
        std::uint32_t symbol, cum, freq;
    };

    // The symbol s with cum(s) <= t < cum(s) + freq[s]. Only defined for
    // t < total; the search never looks past EOF_SYMBOL whatever t is.
    found find_symbol(std::uint32_t t) const {
        std::uint32_t sum = 0;
        std::uint32_t s = 0;
        for (; s < EOF_SYMBOL; ++s) {
            if (sum + freq[s] > t) break;
            sum += freq[s];
        }
        return {s, sum, freq[s]};
    }

    void update_model(std::uint32_t s) {
        ++freq[s];
        ++total;
        if constexpr (Threshold == 0xFFFFFFFFu) {
            // The true total has passed 2^32 - 1 exactly when the 32-bit sum
            // wrapped to 0; the halved counters sum to far less.
            if (total == 0) rescale();
        } else {
            if (total > Threshold) rescale();
        }
    }

    // x -> floor(x / 2) + 1 for all 257 counters; EOF_SYMBOL's 1 stays 1.
    void rescale() {
        std::uint32_t sum = 0;
        for (auto& f : freq) {
            f = (f >> 1) + 1;
            sum += f;
        }
        total = sum;
    }
};

}  // namespace rk
