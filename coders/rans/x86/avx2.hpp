// rANS on AVX2: the scalar reference's bytes (rans.hpp), 8 lanes to a
// register.
//
// Registers: the N states in N / 8 ymm registers of 8 unsigned 32-bit lanes,
// register r holding lanes 8r .. 8r + 7 in order. Between groups every
// element lies in [2^16, 2^32), as the scalar states do.
//
// Decoding a group (N symbols, one per lane), per register in lane order:
// the slots x & (2^B - 1) take their entries of the 4096-entry table (bits
// 0-7 symbol, 8-19 freq - 1, 20-31 slot - cum), by scalar loads (AVX2's
// gather takes longer); x becomes f * (x >> B) + (slot - cum); the elements
// with x >> 16 == 0 make an 8-bit mask; 8 words are loaded, zero-extended to
// 32 bits, and a permutation by the mask (expand_order below, one 32-bit
// entry of 8 indices per mask) puts word k in the element of the mask's k-th
// set bit, blended in as x << 16 | word; the words move on by the mask's
// popcount. A group reads at most 2N bytes of words, which the loop has at
// hand (decode_walk).
//
// Encoding a group, backwards, the last register first: the symbols'
// freq | cum << 16 and reciprocals by scalar loads, as above; the elements
// with x >> (32 - B) >= f push their low 16 bits: a permutation by the mask
// (compress_order) lines them up in lane order at the top of the register,
// narrowed to 8 words and stored whole in the 16 bytes below the words (what
// lies under the pushed ones is written over later, or is the states' room).
// Then x >>= 16 in those elements, and x becomes x + cum + (x / f) * (2^B - f).
//
// The quotient, in double precision as on AVX-512 (x86/avx512.hpp proves it
// exact, for the same table of reciprocals): AVX2 converts only signed
// 32-bit integers to doubles, so x goes over as (x - 2^31) + 2^31, exactly;
// q < 2^(32-B) after the renormalisation, so its signed conversion back is
// exact too. There is no multiply-add to fuse.
#pragma once

#include "coders/rans/simd.hpp"  // RANGEKIT_RANS_X86: this header's code is for that target only

#if RANGEKIT_RANS_X86
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "coders/rans/rans.hpp"

// g++ 12 warns of the "undefined" vectors that its own intrinsics' headers
// pass through (a known fault of that version, in code inlined from them).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace rk::rans::x86 {

// Per 8-bit mask: for each element j, the 3-bit index (at bits 4j) of the
// word it takes, the number of set bits below j.
inline constexpr std::array<std::uint32_t, 256> expand_order = [] {
    std::array<std::uint32_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j)
            if (m >> j & 1) t[m] |= (k++) << (4 * j);
    }
    return t;
}();

// Per 8-bit mask with c bits set: for each element p >= 8 - c, the index of
// the (p - 8 + c)-th set lane; below, 0.
inline constexpr std::array<std::uint32_t, 256> compress_order = [] {
    std::array<std::uint32_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned c = 0;
        for (unsigned j = 0; j < 8; ++j) c += m >> j & 1;
        unsigned p = 8 - c;
        for (unsigned j = 0; j < 8; ++j)
            if (m >> j & 1) t[m] |= j << (4 * p++);
    }
    return t;
}();

#define RANGEKIT_AVX2 __attribute__((target("avx2,popcnt"), always_inline)) inline

template <unsigned Lanes, unsigned Bits>
struct avx2_kernel {
    static constexpr bool fits = Lanes % 8 == 0;
    static constexpr unsigned R = Lanes / 8;
    // Two blocks at once pay here (decode_pair): 2.0 and 2.4 GB/s for two
    // blocks of book1 one by one and paired, in a small harness.
    static constexpr bool pairs = true;
    using tables = symbol_tables<Bits>;

    // The 8 indices of a packed entry, one per element.
    RANGEKIT_AVX2 static __m256i order(std::uint32_t packed) {
        return _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(packed)), _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28));
    }

    RANGEKIT_AVX2 static __m256i decode_step(__m256i x, const std::uint32_t* dec, const std::uint8_t*& words,
                                             std::uint8_t* out) {
        const __m256i slot = _mm256_and_si256(x, _mm256_set1_epi32((1 << Bits) - 1));
        // The entries by scalar loads: AVX2's gather takes longer here.
        const __m128i s_lo = _mm256_castsi256_si128(slot), s_hi = _mm256_extracti128_si256(slot, 1);
        const std::uint64_t a0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(s_lo));
        const std::uint64_t a1 = static_cast<std::uint64_t>(_mm_extract_epi64(s_lo, 1));
        const std::uint64_t a2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(s_hi));
        const std::uint64_t a3 = static_cast<std::uint64_t>(_mm_extract_epi64(s_hi, 1));
        const __m256i d = _mm256_setr_epi32(
            static_cast<int>(dec[a0 & 0xFFFFFFFF]), static_cast<int>(dec[a0 >> 32]), static_cast<int>(dec[a1 & 0xFFFFFFFF]),
            static_cast<int>(dec[a1 >> 32]), static_cast<int>(dec[a2 & 0xFFFFFFFF]), static_cast<int>(dec[a2 >> 32]),
            static_cast<int>(dec[a3 & 0xFFFFFFFF]), static_cast<int>(dec[a3 >> 32]));
        const __m256i f = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(d, 8), _mm256_set1_epi32(0xFFF)),
                                           _mm256_set1_epi32(1));
        x = _mm256_add_epi32(_mm256_mullo_epi32(f, _mm256_srli_epi32(x, Bits)), _mm256_srli_epi32(d, 20));
        // The symbols: byte 0 of each element, 4 to a 128-bit half, joined.
        const __m256i sym = _mm256_shuffle_epi8(
            d, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(sym, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0))));
        const __m256i under = _mm256_cmpeq_epi32(_mm256_srli_epi32(x, 16), _mm256_setzero_si256());
        const unsigned m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(under)));
        __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)));
        w = _mm256_permutevar8x32_epi32(w, order(expand_order[m]));
        x = _mm256_blendv_epi8(x, _mm256_or_si256(_mm256_slli_epi32(x, 16), w), under);
        words += 2 * _mm_popcnt_u32(m);
        return x;
    }

    // The whole groups of a block from the walk's place on, while their
    // words are at hand.
    __attribute__((target("avx2,popcnt"))) static void groups(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec) {
        if (!w.group_at_hand()) return;
        __m256i x[R];
        for (unsigned r = 0; r < R; ++r) x[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.x.data() + 8 * r));
        const std::uint8_t* words = w.words;
        const std::uint8_t* const end = w.end;
        std::uint8_t* const out = w.out;
        const std::size_t n = w.n;
        std::size_t i = w.i;
        do {
#pragma GCC unroll 8
            for (unsigned r = 0; r < R; ++r) x[r] = decode_step(x[r], dec, words, out + i + 8 * r);
            i += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x.data() + 8 * r), x[r]);
        w.words = words;
        w.i = i;
    }

    // The whole groups of two blocks at once, while both have one at hand:
    // the second block's steps fill the time that each step of the first
    // waits on the one before.
    __attribute__((target("avx2,popcnt"))) static void groups2(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec, decode_walk<Lanes, Bits>& v,
                        const std::uint32_t* dec_v) {
        if (!w.group_at_hand() || !v.group_at_hand()) return;
        __m256i x[R], y[R];
        for (unsigned r = 0; r < R; ++r) {
            x[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.x.data() + 8 * r));
            y[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.x.data() + 8 * r));
        }
        const std::uint8_t *words = w.words, *words_v = v.words;
        const std::uint8_t *const end = w.end, *const end_v = v.end;
        std::uint8_t *const out = w.out, *const out_v = v.out;
        const std::size_t n = w.n, n_v = v.n;
        std::size_t i = w.i, i_v = v.i;
        do {
#pragma GCC unroll 8
            for (unsigned r = 0; r < R; ++r) {
                x[r] = decode_step(x[r], dec, words, out + i + 8 * r);
                y[r] = decode_step(y[r], dec_v, words_v, out_v + i_v + 8 * r);
            }
            i += Lanes;
            i_v += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes && i_v + Lanes <= n_v &&
                 static_cast<std::size_t>(end_v - words_v) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x.data() + 8 * r), x[r]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(v.x.data() + 8 * r), y[r]);
        }
        w.words = words;
        w.i = i;
        v.words = words_v;
        v.i = i_v;
    }

    static bool decode(std::span<const std::uint8_t> payload, const tables& t, std::span<std::uint8_t> block) {
        return decode_one<avx2_kernel, Lanes, Bits>(payload, t, block);
    }
    static std::pair<bool, bool> decode_pair(const decode_job<Bits>& a, const decode_job<Bits>& b) {
        return decode_two<avx2_kernel, Lanes, Bits>(a, b);
    }

    // The table entries of 8 symbols, by scalar loads: a gather takes
    // longer here, and the encoder's entries wait on no state.
    RANGEKIT_AVX2 static void entries(const std::uint8_t* in, const tables& t, std::uint32_t* fc, double* rcp) {
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
        for (unsigned j = 0; j < 8; ++j) {
            fc[j] = t.enc_fc[in[j]];
            rcp[j] = t.enc_rcp[in[j]];
        }
    }

    RANGEKIT_AVX2 static __m256i encode_step(__m256i x, const std::uint8_t* in, const tables& t,
                                             std::uint8_t*& words) {
        alignas(32) std::uint32_t fcs[8];
        alignas(32) double rcps[8];
        entries(in, t, fcs, rcps);
        const __m256i fc = _mm256_load_si256(reinterpret_cast<const __m256i*>(fcs));
        const __m256i f = _mm256_and_si256(fc, _mm256_set1_epi32(0xFFFF));
        const __m256i push =
            _mm256_cmpgt_epi32(_mm256_srli_epi32(x, 32 - Bits), _mm256_sub_epi32(f, _mm256_set1_epi32(1)));
        const unsigned m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(push)));
        const __m256i top =
            _mm256_and_si256(_mm256_permutevar8x32_epi32(x, order(compress_order[m])), _mm256_set1_epi32(0xFFFF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words - 16),
                         _mm_packus_epi32(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1)));
        words -= 2 * _mm_popcnt_u32(m);
        x = _mm256_blendv_epi8(x, _mm256_srli_epi32(x, 16), push);
        const __m256i cmpl = _mm256_sub_epi32(_mm256_set1_epi32(1 << Bits), f);
        return _mm256_add_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(fc, 16)),
                                _mm256_mullo_epi32(quotient(x, rcps), cmpl));
    }

    // floor(x / f) of each element, by the reciprocals of its symbols' freqs,
    // for x below f * 2^(32-B) (the header says why exactly).
    RANGEKIT_AVX2 static __m256i quotient(__m256i x, const double* rcp) {
        const __m256i xs = _mm256_xor_si256(x, _mm256_set1_epi32(static_cast<int>(0x80000000u)));
        const __m256d two31 = _mm256_set1_pd(2147483648.0);
        const __m256d x_lo = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(xs)), two31);
        const __m256d x_hi = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(xs, 1)), two31);
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm256_cvttpd_epi32(_mm256_mul_pd(x_lo, _mm256_loadu_pd(rcp)))),
            _mm256_cvttpd_epi32(_mm256_mul_pd(x_hi, _mm256_loadu_pd(rcp + 4))), 1);
    }

    // The quotients of n states by their symbols' freqs, as the encoder
    // forms them (for the tests).
    __attribute__((target("avx2,popcnt"))) static void quotients(const std::uint32_t* x, const std::uint8_t* s,
                                                                std::size_t n, const tables& t, std::uint32_t* q) {
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            alignas(32) std::uint32_t fcs[8];
            alignas(32) double rcps[8];
            entries(s + i, t, fcs, rcps);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i),
                                quotient(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), rcps));
        }
    }

    __attribute__((target("avx2,popcnt"))) static std::span<std::uint8_t> encode(std::span<const std::uint8_t> block,
                                                                                 const tables& t, std::uint8_t* room) {
        encode_walk<Lanes, Bits> w(block, t, room);
        if (w.i != 0) {
            __m256i x[R];
            for (unsigned r = 0; r < R; ++r) x[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w.x.data() + 8 * r));
            std::uint8_t* words = w.words;
            const std::uint8_t* const in = w.in;
            for (std::size_t i = w.i; i != 0; i -= Lanes) {
#pragma GCC unroll 8
                for (unsigned back = 0; back < R; ++back) {
                    const unsigned r = R - 1 - back;
                    x[r] = encode_step(x[r], in + i - Lanes + 8 * r, t, words);
                }
            }
            for (unsigned r = 0; r < R; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x.data() + 8 * r), x[r]);
            w.words = words;
            w.i = 0;
        }
        return w.finish();
    }
};

#undef RANGEKIT_AVX2

}  // namespace rk::rans::x86

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // RANGEKIT_RANS_X86
