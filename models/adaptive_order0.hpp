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
//
// cum_freq and find_symbol are linear passes over the counters, formed afresh
// for every symbol: no table of running sums is kept. Where SSE2 is there (on
// every x86-64) they take the counters 16 at a time, four lanes per addition,
// and update_model stores its counter as part of a vector; elsewhere, and in a
// build with RANGEKIT_PORTABLE_MODEL defined, the same passes run one counter
// at a time. Both give the same sums, so the same streams.
#pragma once

#include <cstdint>
#include <string_view>
#if defined(__SSE2__) && !defined(RANGEKIT_PORTABLE_MODEL)
#define RANGEKIT_MODEL_SSE2 1
#include <emmintrin.h>
#else
#define RANGEKIT_MODEL_SSE2 0
#endif

namespace rk {

inline constexpr std::uint32_t EOF_SYMBOL = 256;
inline constexpr std::uint32_t SYMBOLS = 257;

// Whether the model's passes take the counters as SSE2 vectors.
inline constexpr bool MODEL_VECTOR_PASSES = RANGEKIT_MODEL_SSE2 != 0;

// The rescale thresholds the coders choose from (each record names its own).
inline constexpr std::uint32_t HALVE_ABOVE_16_BITS = 65535;       // rcfloat, rcnocarry
inline constexpr std::uint32_t HALVE_ABOVE_2_24 = 1u << 24;       // rc32
inline constexpr std::uint32_t HALVE_ABOVE_2_31 = 1u << 31;       // acbits
inline constexpr std::uint32_t HALVE_BEFORE_WRAP = 0xFFFFFFFFu;   // rc64, rcdouble

// A coder's length limit is the longest input it codes with the counters only
// growing (the threshold less the 257 of the starting counts); the 16-bit
// thresholds halve in ordinary use, and such a coder has none.
inline constexpr std::uint64_t NO_LENGTH_LIMIT = ~std::uint64_t{0};

// The model's name where methods are listed.
inline constexpr std::string_view ADAPTIVE_ORDER0 = "adaptive-order0";

template <std::uint32_t Threshold>
struct freq_model {
    static constexpr std::uint32_t threshold = Threshold;
    static_assert(Threshold >= 2 * SYMBOLS, "halving must leave room to grow");

    // Aligned for whole-vector loads of the blocks of 16 counters.
    alignas(64) std::uint32_t freq[SYMBOLS];
    std::uint32_t total;

    freq_model() { reset(); }

    void reset() {
        for (auto& f : freq) f = 1;
        total = SYMBOLS;
    }

    // Sum of the counters below s, formed afresh: the whole blocks of 16
    // below s and the part of s's block below it. Above the middle the
    // shorter side is summed instead, the counters from s up, and taken from
    // the total.
    std::uint32_t cum_freq(std::uint32_t s) const {
        if (s == EOF_SYMBOL) return total - freq[EOF_SYMBOL];
        const std::uint32_t first = s & ~15u;  // s's block
#if RANGEKIT_MODEL_SSE2
        // Four lanes of sums added up as vectors; one horizontal sum at the end.
        const __m128i part = block_lanes_below(first, s & 15u);
        if (s <= 128) {
            __m128i sum = part;
            for (std::uint32_t i = 0; i < first; i += 16) sum = _mm_add_epi32(sum, block_lanes(i));
            return lanes_total(sum);
        }
        __m128i above = _mm_sub_epi32(block_lanes(first), part);
        for (std::uint32_t i = first + 16; i < EOF_SYMBOL; i += 16) above = _mm_add_epi32(above, block_lanes(i));
        return total - freq[EOF_SYMBOL] - lanes_total(above);
#else
        const std::uint32_t part = block_sum_below(first, s & 15u);
        if (s <= 128) {
            std::uint32_t sum = part;
            for (std::uint32_t i = 0; i < first; i += 16) sum += block_sum(i);
            return sum;
        }
        std::uint32_t above = freq[EOF_SYMBOL] - part;
        for (std::uint32_t i = first; i < EOF_SYMBOL; i += 16) above += block_sum(i);
        return total - above;
#endif
    }

    struct found {
        std::uint32_t symbol, cum, freq;
    };

    // The symbol s with cum(s) <= t < cum(s) + freq[s], searched from symbol
    // 0 upward. Only defined for t < total; the search never looks past
    // EOF_SYMBOL whatever t is.
    found find_symbol(std::uint32_t t) const {
        std::uint32_t sum = 0;
        std::uint32_t s = 0;
#if RANGEKIT_MODEL_SSE2
        // Steps of two blocks of 16 while cum stays at or below t; the step
        // that passes t picks one of its blocks, and the search one by one
        // ends inside that block. The sums are compared as signed numbers
        // offset by 2^31, which orders them as unsigned ones.
        const __m128i target = _mm_set1_epi32(static_cast<int>(t ^ 0x80000000u));
        __m128i below = _mm_set1_epi32(static_cast<int>(0x80000000u));  // sum, offset, in every lane
        __m128i lo;
        for (; s < EOF_SYMBOL; s += 32) {
            lo = block_sums(s);
            const __m128i next = _mm_add_epi32(_mm_add_epi32(below, lo), block_sums(s + 16));
            if (_mm_movemask_epi8(_mm_cmpgt_epi32(next, target)) != 0) break;
            below = next;
        }
        sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(below)) ^ 0x80000000u;
        if (s == EOF_SYMBOL) return {s, sum, freq[s]};
        const std::uint32_t first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lo));
        // The pick must stay a branch: taken as a conditional move, it puts
        // the block sum's arithmetic in front of the first counter the search
        // loads, where a predicted branch lets the search start at once
        // (t lies in the second block 25-50% of the time on the generated
        // samples, and the predictor still wins). GCC makes it conditional
        // moves under some tunings (-march=native on a recent x86), clang
        // wherever the pick is compiled on its own, and a branch hint holds
        // neither everywhere. The empty asm, which claims to change sum,
        // cannot be executed on both paths, so no compiler can turn the
        // branch into a select; it emits no instruction.
        if (sum + first <= t) {
            __asm__("" : "+r"(sum));
            sum += first;
            s += 16;
        }
        for (;; ++s) {
            if (sum + freq[s] > t) break;
            sum += freq[s];
        }
#else
        for (; s < EOF_SYMBOL; ++s) {
            if (sum + freq[s] > t) break;
            sum += freq[s];
        }
#endif
        return {s, sum, freq[s]};
    }

    void update_model(std::uint32_t s) {
#if RANGEKIT_MODEL_SSE2
        // freq[s] + 1 by a load and store of the four counters around it:
        // the next pass loads them as one vector, and a vector load cannot
        // take its value from a narrower store still on its way to memory;
        // it would wait until the store got there.
        __m128i* four = reinterpret_cast<__m128i*>(freq + (s & ~3u));
        const __m128i hit = _mm_cmpeq_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(static_cast<int>(s & 3u)));
        _mm_store_si128(four, _mm_sub_epi32(_mm_load_si128(four), hit));  // hit is -1 in s's lane
#else
        ++freq[s];
#endif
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

    // Blocks of 16 counters, i a multiple of 16 below EOF_SYMBOL, and sums of
    // their counters. Each sum is at most total, so none of them wraps.
#if RANGEKIT_MODEL_SSE2
    // The block from freq[i] on as four lanes, each the sum of four counters.
    __m128i block_lanes(std::uint32_t i) const {
        const __m128i* p = reinterpret_cast<const __m128i*>(freq + i);
        return _mm_add_epi32(_mm_add_epi32(_mm_load_si128(p), _mm_load_si128(p + 1)),
                             _mm_add_epi32(_mm_load_si128(p + 2), _mm_load_si128(p + 3)));
    }

    // The sum of the four lanes, in every lane.
    static __m128i all_lanes_sum(__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        return _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    }

    static std::uint32_t lanes_total(__m128i v) { return static_cast<std::uint32_t>(_mm_cvtsi128_si32(all_lanes_sum(v))); }

    __m128i block_sums(std::uint32_t i) const { return all_lanes_sum(block_lanes(i)); }  // in every lane

    // The block's first n (0..15) counters as four lanes.
    __m128i block_lanes_below(std::uint32_t i, std::uint32_t n) const {
        const __m128i* p = reinterpret_cast<const __m128i*>(freq + i);
        const __m128i count = _mm_set1_epi32(static_cast<int>(n));
        __m128i index = _mm_set_epi32(3, 2, 1, 0);
        __m128i v = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            v = _mm_add_epi32(v, _mm_and_si128(_mm_load_si128(p + k), _mm_cmpgt_epi32(count, index)));
            index = _mm_add_epi32(index, _mm_set1_epi32(4));
        }
        return v;
    }
#else
    std::uint32_t block_sum(std::uint32_t i) const { return block_sum_below(i, 16); }

    std::uint32_t block_sum_below(std::uint32_t i, std::uint32_t n) const {
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < n; ++k) sum += freq[i + k];
        return sum;
    }
#endif
};

}  // namespace rk
