// rANS on SSE4.1: the scalar reference's bytes (rans.hpp), 4 lanes to a
// register.
//
// Registers: the N states in N / 4 xmm registers of 4 unsigned 32-bit lanes,
// register r holding lanes 4r .. 4r + 3 in order. Between groups every
// element lies in [2^16, 2^32), as the scalar states do.
//
// SSE4.1 has no gather: the table entries are loaded one by one, by the
// slots taken out of the register (decode) or by the symbols' bytes
// (encode), and put together.
//
// Decoding a group, per register in lane order: the entries of the slots
// x & (2^B - 1) (bits 0-7 symbol, 8-19 freq - 1, 20-31 slot - cum); x becomes
// f * (x >> B) + (slot - cum); the elements with x >> 16 == 0 make a 4-bit
// mask; 4 words are loaded and a byte shuffle by the mask (expand_bytes,
// lane_tables.hpp)
// puts word k, zero-extended, in the element of the mask's k-th set bit,
// blended in as x << 16 | word; the words move on by the mask's popcount.
// A group reads at most 2N bytes of words, which the loop has at hand.
//
// Encoding a group, backwards, the last register first: the elements with
// x >> (32 - B) >= f push their low 16 bits: a byte shuffle by the mask
// (compress_bytes) lines them up in lane order at the top of 8 bytes,
// stored whole below the words (what lies under the pushed ones is written
// over later, or is the states' room). Then x >>= 16 in those elements, and
// x becomes x + cum + (x / f) * (2^B - f).
//
// The quotient in double precision, two lanes to a register, exactly as on
// AVX2 (x86/avx2.hpp; x86/avx512.hpp proves it).
#pragma once

#include "coders/rans/lane_tables.hpp"
#include "coders/rans/simd.hpp"  // RANGEKIT_RANS_X86: this header's code is for that target only

#if RANGEKIT_RANS_X86
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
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

#define RANGEKIT_SSE41 __attribute__((target("sse4.1,popcnt"), always_inline)) inline

template <unsigned Lanes, unsigned Bits>
struct sse41_kernel {
    static constexpr bool fits = Lanes % 4 == 0;
    static constexpr unsigned R = Lanes / 4;
    // Two blocks at once do not pay here: 8 registers of states are about
    // all the loop keeps in flight, and 16 would not fit the 16 registers.
    static constexpr bool pairs = false;
    using tables = symbol_tables<Bits>;

    RANGEKIT_SSE41 static __m128i shuffle(const std::array<std::uint8_t, 16>& t) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
    }

    RANGEKIT_SSE41 static __m128i decode_step(__m128i x, const std::uint32_t* dec, const std::uint8_t*& words,
                                              std::uint8_t* out) {
        const __m128i slot = _mm_and_si128(x, _mm_set1_epi32((1 << Bits) - 1));
        const std::uint64_t s01 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(slot));
        const std::uint64_t s23 = static_cast<std::uint64_t>(_mm_extract_epi64(slot, 1));
        const __m128i d = _mm_setr_epi32(static_cast<int>(dec[s01 & 0xFFFFFFFF]), static_cast<int>(dec[s01 >> 32]),
                                         static_cast<int>(dec[s23 & 0xFFFFFFFF]), static_cast<int>(dec[s23 >> 32]));
        const __m128i f =
            _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(d, 8), _mm_set1_epi32(0xFFF)), _mm_set1_epi32(1));
        x = _mm_add_epi32(_mm_mullo_epi32(f, _mm_srli_epi32(x, Bits)), _mm_srli_epi32(d, 20));
        const int sym = _mm_cvtsi128_si32(_mm_shuffle_epi8(d, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                             -1, -1, -1, -1)));
        std::memcpy(out, &sym, 4);
        const __m128i under = _mm_cmpeq_epi32(_mm_srli_epi32(x, 16), _mm_setzero_si128());
        const unsigned m = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(under)));
        const __m128i w = _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(words)), shuffle(rans::expand_bytes[m]));
        x = _mm_blendv_epi8(x, _mm_or_si128(_mm_slli_epi32(x, 16), w), under);
        words += 2 * _mm_popcnt_u32(m);
        return x;
    }

    // The whole groups of a block from the walk's place on, while their
    // words are at hand.
    __attribute__((target("sse4.1,popcnt"))) static void groups(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec) {
        if (!w.group_at_hand()) return;
        __m128i x[R];
        for (unsigned r = 0; r < R; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.x.data() + 4 * r));
        const std::uint8_t* words = w.words;
        const std::uint8_t* const end = w.end;
        std::uint8_t* const out = w.out;
        const std::size_t n = w.n;
        std::size_t i = w.i;
        do {
#pragma GCC unroll 8
            for (unsigned r = 0; r < R; ++r) x[r] = decode_step(x[r], dec, words, out + i + 4 * r);
            i += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(w.x.data() + 4 * r), x[r]);
        w.words = words;
        w.i = i;
    }

    // The whole groups of two blocks at once, while both have one at hand:
    // the second block's steps fill the time that each step of the first
    // waits on the one before.
    __attribute__((target("sse4.1,popcnt"))) static void groups2(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec, decode_walk<Lanes, Bits>& v,
                        const std::uint32_t* dec_v) {
        if (!w.group_at_hand() || !v.group_at_hand()) return;
        __m128i x[R], y[R];
        for (unsigned r = 0; r < R; ++r) {
            x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.x.data() + 4 * r));
            y[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.x.data() + 4 * r));
        }
        const std::uint8_t *words = w.words, *words_v = v.words;
        const std::uint8_t *const end = w.end, *const end_v = v.end;
        std::uint8_t *const out = w.out, *const out_v = v.out;
        const std::size_t n = w.n, n_v = v.n;
        std::size_t i = w.i, i_v = v.i;
        do {
#pragma GCC unroll 8
            for (unsigned r = 0; r < R; ++r) {
                x[r] = decode_step(x[r], dec, words, out + i + 4 * r);
                y[r] = decode_step(y[r], dec_v, words_v, out_v + i_v + 4 * r);
            }
            i += Lanes;
            i_v += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes && i_v + Lanes <= n_v &&
                 static_cast<std::size_t>(end_v - words_v) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w.x.data() + 4 * r), x[r]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v.x.data() + 4 * r), y[r]);
        }
        w.words = words;
        w.i = i;
        v.words = words_v;
        v.i = i_v;
    }

    static bool decode(std::span<const std::uint8_t> payload, const tables& t, std::span<std::uint8_t> block) {
        return decode_one<sse41_kernel, Lanes, Bits>(payload, t, block);
    }
    static std::pair<bool, bool> decode_pair(const decode_job<Bits>& a, const decode_job<Bits>& b) {
        return decode_two<sse41_kernel, Lanes, Bits>(a, b);
    }

    RANGEKIT_SSE41 static __m128i encode_step(__m128i x, const std::uint8_t* in, const tables& t,
                                              std::uint8_t*& words) {
        const std::uint32_t* const fct = t.enc_fc.data();
        const __m128i fc = _mm_setr_epi32(static_cast<int>(fct[in[0]]), static_cast<int>(fct[in[1]]),
                                          static_cast<int>(fct[in[2]]), static_cast<int>(fct[in[3]]));
        const __m128i f = _mm_and_si128(fc, _mm_set1_epi32(0xFFFF));
        const __m128i push = _mm_cmpgt_epi32(_mm_srli_epi32(x, 32 - Bits), _mm_sub_epi32(f, _mm_set1_epi32(1)));
        const unsigned m = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(push)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(words - 8), _mm_shuffle_epi8(x, shuffle(rans::compress_bytes[m])));
        words -= 2 * _mm_popcnt_u32(m);
        x = _mm_blendv_epi8(x, _mm_srli_epi32(x, 16), push);
        const __m128i cmpl = _mm_sub_epi32(_mm_set1_epi32(1 << Bits), f);
        return _mm_add_epi32(_mm_add_epi32(x, _mm_srli_epi32(fc, 16)), _mm_mullo_epi32(quotient(x, in, t), cmpl));
    }

    // floor(x / f) of each element, f the freq of its symbol in s[0..3], for
    // x below f * 2^(32-B): in double precision, as on AVX2.
    RANGEKIT_SSE41 static __m128i quotient(__m128i x, const std::uint8_t* s, const tables& t) {
        const double* const rcp = t.enc_rcp.data();
        const __m128i xs = _mm_xor_si128(x, _mm_set1_epi32(static_cast<int>(0x80000000u)));
        const __m128d two31 = _mm_set1_pd(2147483648.0);
        const __m128d x01 = _mm_add_pd(_mm_cvtepi32_pd(xs), two31);
        const __m128d x23 = _mm_add_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(xs, xs)), two31);
        const __m128i q01 = _mm_cvttpd_epi32(_mm_mul_pd(x01, _mm_setr_pd(rcp[s[0]], rcp[s[1]])));
        const __m128i q23 = _mm_cvttpd_epi32(_mm_mul_pd(x23, _mm_setr_pd(rcp[s[2]], rcp[s[3]])));
        return _mm_unpacklo_epi64(q01, q23);
    }

    // The quotients of n states by their symbols' freqs, as the encoder
    // forms them (for the tests).
    __attribute__((target("sse4.1,popcnt"))) static void quotients(const std::uint32_t* x, const std::uint8_t* s,
                                                                  std::size_t n, const tables& t, std::uint32_t* q) {
        for (std::size_t i = 0; i + 4 <= n; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i),
                             quotient(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), s + i, t));
    }

    __attribute__((target("sse4.1,popcnt"))) static std::span<std::uint8_t> encode(std::span<const std::uint8_t> block,
                                                                                   const tables& t, std::uint8_t* room) {
        encode_walk<Lanes, Bits> w(block, t, room);
        if (w.i != 0) {
            __m128i x[R];
            for (unsigned r = 0; r < R; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.x.data() + 4 * r));
            std::uint8_t* words = w.words;
            const std::uint8_t* const in = w.in;
            for (std::size_t i = w.i; i != 0; i -= Lanes) {
#pragma GCC unroll 8
                for (unsigned back = 0; back < R; ++back) {
                    const unsigned r = R - 1 - back;
                    x[r] = encode_step(x[r], in + i - Lanes + 4 * r, t, words);
                }
            }
            for (unsigned r = 0; r < R; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(w.x.data() + 4 * r), x[r]);
            w.words = words;
            w.i = 0;
        }
        return w.finish();
    }
};

#undef RANGEKIT_SSE41

}  // namespace rk::rans::x86

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // RANGEKIT_RANS_X86
