// rANS on AVX-512 (F, BW, VL): the scalar reference's bytes (rans.hpp), 16
// lanes to a register.
//
// Registers: the N states in N / 16 zmm registers of 16 unsigned 32-bit
// lanes, register r holding lanes 16r .. 16r + 15 in order, lane j of the
// coder in element j mod 16. Between groups every element lies in [2^16,
// 2^32), as the scalar states do.
//
// Decoding a group (N symbols, one per lane): per register, the 16 slots
// x & (2^B - 1) take their packed entries of the 4096-entry table (bits
// 0-7 symbol, 8-19 freq - 1, 20-31 slot - cum); x becomes
// f * (x >> B) + (slot - cum) (f * (x >> B) < 2^32: the product is the
// state before the symbol, less its low bits); the mask of the elements below
// 2^16 expands 16 words, zero-extended to 32 bits, into those elements in
// order, and the words move on by the mask's popcount. The registers go in
// lane order, so the words go to lanes in the order the decoder reads them.
// A group reads at most 2N bytes of words: the loop runs while that many are
// at hand (decode_walk), the rest is the scalar one's.
//
// Each step waits on the one before through the table: one block alone takes
// the entries by a gather, the shorter wait; two blocks at once (groups2,
// the driver's usual way) by scalar loads, which keep more steps in flight
// than the gather does.
//
// Encoding a group, backwards, the last register first: per register, the
// 16 symbols' freq | cum << 16 and reciprocals of freq come by scalar loads
// (gathers take longer here, and the encoder's entries wait on no state);
// the elements with x >> (32 - B) >= f (x >= f * 2^(32-B): f = 2^B never)
// push their low 16 bits: compressed to the bottom of a register, expanded to
// its top popcount elements, narrowed to 16 bits and stored whole in the 32
// bytes below the words, which then move down by popcount: lane order at
// rising addresses, as the scalar encoder leaves them after pushing its lanes
// last first (what lies under the pushed words is written over later, or is
// the states' room). Then x >>= 16 in those elements, and x becomes
// x + cum + (x / f) * (2^B - f).
//
// The quotient is exact in double precision. After the renormalisation
// x < f * 2^(32-B) <= 2^32, so q = floor(x / f) < 2^(32-B). The table holds
// r = the double next above RN(1 / f): 1/f < r < (1/f)(1 + 2^-51). Of the
// exact product y = x * r, which the multiply rounds to RN(y):
//   y >= x / f >= q, q is a double, rounding is monotone: RN(y) >= q;
//   y < (x / f)(1 + 2^-51) < x / f + 2^32 * 2^-51 = x / f + 2^-19, so
//   y < x / f + 2^-19 <= q + (f - 1) / f + 2^-19 <= q + 1 - 2^-12 + 2^-19,
//   and w = q + 1 - 2^-21 is a double (q + 1 <= 2^32) with y < w, so
//   RN(y) <= w < q + 1.
// So RN(y), truncated, is q. x and q convert exactly (32-bit integers); no
// multiply is fused with anything (there is no add to fuse). The tests run
// this over every f and the x at the edges of every quotient's range.
#pragma once

#include "coders/rans/simd.hpp"  // RANGEKIT_RANS_X86: this header's code is for that target only

#if RANGEKIT_RANS_X86
#include <immintrin.h>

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

#define RANGEKIT_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,popcnt"), always_inline)) inline

template <unsigned Lanes, unsigned Bits>
struct avx512_kernel {
    static constexpr bool fits = Lanes % 16 == 0;
    static constexpr unsigned R = Lanes / 16;
    // Two blocks at once pay here (decode_pair): with scalar loads, 1.8 and
    // 3.2 GB/s for two blocks of book1 one by one and paired, in a small
    // harness; with the gather, paired, slower than alone.
    static constexpr bool pairs = true;
    using tables = symbol_tables<Bits>;

    // One register's decode step: the symbols of its 16 lanes to out, the
    // state's words from *words on.
    template <bool Gather>
    RANGEKIT_AVX512 static __m512i decode_step(__m512i x, const std::uint32_t* dec, const std::uint8_t*& words,
                                               std::uint8_t* out) {
        const __m512i slot_mask = _mm512_set1_epi32((1 << Bits) - 1);
        const __m512i slot = _mm512_and_si512(x, slot_mask);
        __m512i d;
        if constexpr (Gather) {
            d = _mm512_i32gather_epi32(slot, dec, 4);
        } else {
            // By scalar loads, the slots taken out 64 bits at a time.
            const __m128i s0 = _mm512_castsi512_si128(slot), s1 = _mm512_extracti32x4_epi32(slot, 1),
                          s2 = _mm512_extracti32x4_epi32(slot, 2), s3 = _mm512_extracti32x4_epi32(slot, 3);
            const std::uint64_t a[8] = {
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(s0)), static_cast<std::uint64_t>(_mm_extract_epi64(s0, 1)),
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(s1)), static_cast<std::uint64_t>(_mm_extract_epi64(s1, 1)),
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(s2)), static_cast<std::uint64_t>(_mm_extract_epi64(s2, 1)),
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(s3)), static_cast<std::uint64_t>(_mm_extract_epi64(s3, 1))};
            int e[16];
            for (unsigned k = 0; k < 8; ++k) {
                e[2 * k] = static_cast<int>(dec[a[k] & 0xFFFFFFFF]);
                e[2 * k + 1] = static_cast<int>(dec[a[k] >> 32]);
            }
            d = _mm512_inserti64x4(
                _mm512_castsi256_si512(_mm256_setr_epi32(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7])),
                _mm256_setr_epi32(e[8], e[9], e[10], e[11], e[12], e[13], e[14], e[15]), 1);
        }
        const __m512i f = _mm512_add_epi32(_mm512_and_si512(_mm512_srli_epi32(d, 8), _mm512_set1_epi32(0xFFF)),
                                           _mm512_set1_epi32(1));
        x = _mm512_add_epi32(_mm512_mullo_epi32(f, _mm512_srli_epi32(x, Bits)), _mm512_srli_epi32(d, 20));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(d));
        const __mmask16 m = _mm512_cmplt_epu32_mask(x, _mm512_set1_epi32(static_cast<int>(L)));
        const __m512i w = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)));
        x = _mm512_mask_or_epi32(x, m, _mm512_slli_epi32(x, 16), _mm512_maskz_expand_epi32(m, w));
        words += 2 * _mm_popcnt_u32(m);
        return x;
    }

    // The whole groups of a block from the walk's place on, while their
    // words are at hand.
    __attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) static void groups(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec) {
        if (!w.group_at_hand()) return;
        __m512i x[R];
        for (unsigned r = 0; r < R; ++r) x[r] = _mm512_loadu_si512(w.x.data() + 16 * r);
        const std::uint8_t* words = w.words;
        const std::uint8_t* const end = w.end;
        std::uint8_t* const out = w.out;
        const std::size_t n = w.n;
        std::size_t i = w.i;
        do {
#pragma GCC unroll 8
            for (unsigned r = 0; r < R; ++r) x[r] = decode_step<true>(x[r], dec, words, out + i + 16 * r);
            i += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) _mm512_storeu_si512(w.x.data() + 16 * r, x[r]);
        w.words = words;
        w.i = i;
    }

    // The whole groups of two blocks at once, while both have one at hand:
    // the second block's steps fill the time that each step of the first
    // waits on the one before.
    __attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) static void groups2(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec, decode_walk<Lanes, Bits>& v,
                        const std::uint32_t* dec_v) {
        if (!w.group_at_hand() || !v.group_at_hand()) return;
        __m512i x[R], y[R];
        for (unsigned r = 0; r < R; ++r) {
            x[r] = _mm512_loadu_si512(w.x.data() + 16 * r);
            y[r] = _mm512_loadu_si512(v.x.data() + 16 * r);
        }
        const std::uint8_t *words = w.words, *words_v = v.words;
        const std::uint8_t *const end = w.end, *const end_v = v.end;
        std::uint8_t *const out = w.out, *const out_v = v.out;
        const std::size_t n = w.n, n_v = v.n;
        std::size_t i = w.i, i_v = v.i;
        do {
#pragma GCC unroll 8
            for (unsigned r = 0; r < R; ++r) {
                x[r] = decode_step<false>(x[r], dec, words, out + i + 16 * r);
                y[r] = decode_step<false>(y[r], dec_v, words_v, out_v + i_v + 16 * r);
            }
            i += Lanes;
            i_v += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes && i_v + Lanes <= n_v &&
                 static_cast<std::size_t>(end_v - words_v) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) {
            _mm512_storeu_si512(w.x.data() + 16 * r, x[r]);
            _mm512_storeu_si512(v.x.data() + 16 * r, y[r]);
        }
        w.words = words;
        w.i = i;
        v.words = words_v;
        v.i = i_v;
    }

    static bool decode(std::span<const std::uint8_t> payload, const tables& t, std::span<std::uint8_t> block) {
        return decode_one<avx512_kernel, Lanes, Bits>(payload, t, block);
    }
    static std::pair<bool, bool> decode_pair(const decode_job<Bits>& a, const decode_job<Bits>& b) {
        return decode_two<avx512_kernel, Lanes, Bits>(a, b);
    }

    // The table entries of 16 symbols, by scalar loads: a gather takes
    // longer here, and the encoder's entries wait on nothing.
    RANGEKIT_AVX512 static void entries(const std::uint8_t* in, const tables& t, std::uint32_t* fc, double* rcp) {
#if defined(__clang__)
#pragma clang loop vectorize(disable)
#endif
        for (unsigned j = 0; j < 16; ++j) {
            fc[j] = t.enc_fc[in[j]];
            rcp[j] = t.enc_rcp[in[j]];
        }
    }

    // One register's encode step over its 16 symbols: pushes its words below
    // *words.
    RANGEKIT_AVX512 static __m512i encode_step(__m512i x, const std::uint8_t* in, const tables& t,
                                               std::uint8_t*& words) {
        alignas(64) std::uint32_t fcs[16];
        alignas(64) double rcps[16];
        entries(in, t, fcs, rcps);
        const __m512i fc = _mm512_load_si512(fcs);
        const __m512i f = _mm512_and_si512(fc, _mm512_set1_epi32(0xFFFF));
        const __mmask16 m = _mm512_cmpge_epu32_mask(_mm512_srli_epi32(x, 32 - Bits), f);
        const unsigned c = static_cast<unsigned>(_mm_popcnt_u32(m));
        // The pushed words at the top of 16, stored whole: an expand to the
        // top c elements after the compress (a masked narrowing store is
        // slower).
        const __mmask16 top = static_cast<__mmask16>(0xFFFF0000u >> c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words - 32),
                            _mm512_cvtepi32_epi16(_mm512_maskz_expand_epi32(top, _mm512_maskz_compress_epi32(m, x))));
        words -= 2 * c;
        x = _mm512_mask_srli_epi32(x, m, x, 16);
        const __m512i cmpl = _mm512_sub_epi32(_mm512_set1_epi32(1 << Bits), f);
        return _mm512_add_epi32(_mm512_add_epi32(x, _mm512_srli_epi32(fc, 16)),
                                _mm512_mullo_epi32(quotient(x, rcps), cmpl));
    }

    // floor(x / f) of each element, by the reciprocals of its symbols' freqs
    // (the header's proof).
    RANGEKIT_AVX512 static __m512i quotient(__m512i x, const double* rcp) {
        const __m256i q_lo =
            _mm512_cvttpd_epu32(_mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_castsi512_si256(x)), _mm512_loadu_pd(rcp)));
        const __m256i q_hi =
            _mm512_cvttpd_epu32(_mm512_mul_pd(_mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(x, 1)), _mm512_loadu_pd(rcp + 8)));
        return _mm512_inserti64x4(_mm512_castsi256_si512(q_lo), q_hi, 1);
    }

    // The quotients of n states by their symbols' freqs, as the encoder
    // forms them (for the tests).
    __attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) static void quotients(
        const std::uint32_t* x, const std::uint8_t* s, std::size_t n, const tables& t, std::uint32_t* q) {
        for (std::size_t i = 0; i + 16 <= n; i += 16) {
            alignas(64) std::uint32_t fcs[16];
            alignas(64) double rcps[16];
            entries(s + i, t, fcs, rcps);
            _mm512_storeu_si512(q + i, quotient(_mm512_loadu_si512(x + i), rcps));
        }
    }

    __attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) static std::span<std::uint8_t> encode(
        std::span<const std::uint8_t> block, const tables& t, std::uint8_t* room) {
        encode_walk<Lanes, Bits> w(block, t, room);
        if (w.i != 0) {
            __m512i x[R];
            for (unsigned r = 0; r < R; ++r) x[r] = _mm512_loadu_si512(w.x.data() + 16 * r);
            std::uint8_t* words = w.words;
            const std::uint8_t* const in = w.in;
            for (std::size_t i = w.i; i != 0; i -= Lanes) {
#pragma GCC unroll 8
                for (unsigned back = 0; back < R; ++back) {
                    const unsigned r = R - 1 - back;
                    x[r] = encode_step(x[r], in + i - Lanes + 16 * r, t, words);
                }
            }
            for (unsigned r = 0; r < R; ++r) _mm512_storeu_si512(w.x.data() + 16 * r, x[r]);
            w.words = words;
            w.i = 0;
        }
        return w.finish();
    }
};

#undef RANGEKIT_AVX512

}  // namespace rk::rans::x86

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // RANGEKIT_RANS_X86
