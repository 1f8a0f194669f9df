// rANS on NEON (64-bit ARM, where it is always there): the scalar
// reference's bytes (rans.hpp), 4 lanes to a register.
//
// Registers: the N states in N / 4 q registers of 4 unsigned 32-bit lanes,
// register r holding lanes 4r .. 4r + 3 in order. Between groups every
// element lies in [2^16, 2^32), as the scalar states do.
//
// NEON has no gather: the table entries are loaded one by one, by the slots
// taken out of the register (decode) or by the symbols' bytes (encode).
//
// Decoding a group, per register in lane order: the entries of the slots
// x & (2^B - 1) (bits 0-7 symbol, 8-19 freq - 1, 20-31 slot - cum); x becomes
// (slot - cum) + f * (x >> B), one multiply-accumulate; the elements below
// 2^16 make a 4-bit mask; 8 bytes of words are loaded and a table lookup by
// the mask (expand_bytes, lane_tables.hpp) puts word k, zero-extended, in
// the element of the mask's k-th set bit, selected in as x << 16 | word;
// the words move on by the mask's popcount. A register never loads past
// 2N bytes from the group's first word, which the loop has at hand.
//
// Encoding a group, backwards, the last register first: the elements with
// x >> (32 - B) >= f push their low 16 bits: a lookup by the mask
// (compress_bytes) lines them up in lane order at the top of 8 bytes, stored
// whole below the words (what lies under the pushed ones is written over
// later, or is the states' room). Then x >>= 16 in those elements, and x
// becomes x + cum + (x / f) * (2^B - f).
//
// The quotient in double precision, two lanes to a register: x widens to
// 64 bits and converts exactly, the product with the table's reciprocal
// converts back by truncation (FCVTZU). x86/avx512.hpp proves RN(x * r)
// truncated is floor(x / f) for this table; nothing fuses the multiply
// (there is no add after it, and the tree builds with -ffp-contract=off).
#pragma once

#include "coders/rans/lane_tables.hpp"
#include "coders/rans/simd.hpp"  // RANGEKIT_RANS_NEON: this header's code is for that target only

#if RANGEKIT_RANS_NEON
#include <arm_neon.h>

#include <cstdint>
#include <span>
#include <utility>

#include "coders/rans/rans.hpp"

namespace rk::rans::arm {

template <unsigned Lanes, unsigned Bits>
struct neon_kernel {
    static constexpr bool fits = Lanes % 4 == 0;
    static constexpr unsigned R = Lanes / 4;
    // Two blocks at once (decode_pair): 16 of the 32 registers for the
    // states; not measured on a processor (the tests run under qemu).
    static constexpr bool pairs = true;
    using tables = symbol_tables<Bits>;

    static inline __attribute__((always_inline)) unsigned mask_of(uint32x4_t m) {
        const uint32x4_t bit = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(m, bit));
    }

    static inline __attribute__((always_inline)) uint8x16_t table(const std::array<std::uint8_t, 16>& t) {
        return vld1q_u8(t.data());
    }

    static inline __attribute__((always_inline)) uint32x4_t decode_step(uint32x4_t x, const std::uint32_t* dec,
                                                                        const std::uint8_t*& words,
                                                                        std::uint8_t* out) {
        const uint32x4_t slot = vandq_u32(x, vdupq_n_u32((1u << Bits) - 1));
        uint32x4_t d = vdupq_n_u32(0);
        d = vsetq_lane_u32(dec[vgetq_lane_u32(slot, 0)], d, 0);
        d = vsetq_lane_u32(dec[vgetq_lane_u32(slot, 1)], d, 1);
        d = vsetq_lane_u32(dec[vgetq_lane_u32(slot, 2)], d, 2);
        d = vsetq_lane_u32(dec[vgetq_lane_u32(slot, 3)], d, 3);
        const uint32x4_t f = vaddq_u32(vandq_u32(vshrq_n_u32(d, 8), vdupq_n_u32(0xFFF)), vdupq_n_u32(1));
        x = vmlaq_u32(vshrq_n_u32(d, 20), f, vshrq_n_u32(x, Bits));
        const uint16x4_t s16 = vmovn_u32(d);
        vst1_lane_u32(reinterpret_cast<std::uint32_t*>(out), vreinterpret_u32_u8(vmovn_u16(vcombine_u16(s16, s16))), 0);
        const uint32x4_t under = vcltq_u32(x, vdupq_n_u32(L));
        const unsigned m = mask_of(under);
        const uint8x16_t w8 = vcombine_u8(vld1_u8(words), vdup_n_u8(0));
        const uint32x4_t w = vreinterpretq_u32_u8(vqtbl1q_u8(w8, table(expand_bytes[m])));
        x = vbslq_u32(under, vorrq_u32(vshlq_n_u32(x, 16), w), x);
        words += 2 * static_cast<unsigned>(__builtin_popcount(m));
        return x;
    }

    // The whole groups of a block from the walk's place on, while their
    // words are at hand.
    static void groups(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec) {
        if (!w.group_at_hand()) return;
        uint32x4_t x[R];
        for (unsigned r = 0; r < R; ++r) x[r] = vld1q_u32(w.x.data() + 4 * r);
        const std::uint8_t* words = w.words;
        const std::uint8_t* const end = w.end;
        std::uint8_t* const out = w.out;
        const std::size_t n = w.n;
        std::size_t i = w.i;
        do {
#pragma GCC unroll 16
            for (unsigned r = 0; r < R; ++r) x[r] = decode_step(x[r], dec, words, out + i + 4 * r);
            i += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) vst1q_u32(w.x.data() + 4 * r, x[r]);
        w.words = words;
        w.i = i;
    }

    // The whole groups of two blocks at once, while both have one at hand:
    // the second block's steps fill the time that each step of the first
    // waits on the one before.
    static void groups2(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec, decode_walk<Lanes, Bits>& v,
                        const std::uint32_t* dec_v) {
        if (!w.group_at_hand() || !v.group_at_hand()) return;
        uint32x4_t x[R], y[R];
        for (unsigned r = 0; r < R; ++r) {
            x[r] = vld1q_u32(w.x.data() + 4 * r);
            y[r] = vld1q_u32(v.x.data() + 4 * r);
        }
        const std::uint8_t *words = w.words, *words_v = v.words;
        const std::uint8_t *const end = w.end, *const end_v = v.end;
        std::uint8_t *const out = w.out, *const out_v = v.out;
        const std::size_t n = w.n, n_v = v.n;
        std::size_t i = w.i, i_v = v.i;
        do {
#pragma GCC unroll 16
            for (unsigned r = 0; r < R; ++r) {
                x[r] = decode_step(x[r], dec, words, out + i + 4 * r);
                y[r] = decode_step(y[r], dec_v, words_v, out_v + i_v + 4 * r);
            }
            i += Lanes;
            i_v += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes && i_v + Lanes <= n_v &&
                 static_cast<std::size_t>(end_v - words_v) >= 2 * Lanes);
        for (unsigned r = 0; r < R; ++r) {
            vst1q_u32(w.x.data() + 4 * r, x[r]);
            vst1q_u32(v.x.data() + 4 * r, y[r]);
        }
        w.words = words;
        w.i = i;
        v.words = words_v;
        v.i = i_v;
    }

    static bool decode(std::span<const std::uint8_t> payload, const tables& t, std::span<std::uint8_t> block) {
        return decode_one<neon_kernel, Lanes, Bits>(payload, t, block);
    }
    static std::pair<bool, bool> decode_pair(const decode_job<Bits>& a, const decode_job<Bits>& b) {
        return decode_two<neon_kernel, Lanes, Bits>(a, b);
    }

    // floor(x / f) of each element, f the freq of its symbol in s[0..3], for
    // x below f * 2^(32-B).
    static inline __attribute__((always_inline)) uint32x4_t quotient(uint32x4_t x, const std::uint8_t* s,
                                                                     const tables& t) {
        const double* const rcp = t.enc_rcp.data();
        const float64x2_t r01 = vcombine_f64(vld1_f64(rcp + s[0]), vld1_f64(rcp + s[1]));
        const float64x2_t r23 = vcombine_f64(vld1_f64(rcp + s[2]), vld1_f64(rcp + s[3]));
        const float64x2_t x01 = vcvtq_f64_u64(vmovl_u32(vget_low_u32(x)));
        const float64x2_t x23 = vcvtq_f64_u64(vmovl_high_u32(x));
        return vcombine_u32(vmovn_u64(vcvtq_u64_f64(vmulq_f64(x01, r01))),
                            vmovn_u64(vcvtq_u64_f64(vmulq_f64(x23, r23))));
    }

    // The quotients of n states by their symbols' freqs, as the encoder
    // forms them (for the tests).
    static void quotients(const std::uint32_t* x, const std::uint8_t* s, std::size_t n, const tables& t,
                          std::uint32_t* q) {
        for (std::size_t i = 0; i + 4 <= n; i += 4) vst1q_u32(q + i, quotient(vld1q_u32(x + i), s + i, t));
    }

    static inline __attribute__((always_inline)) uint32x4_t encode_step(uint32x4_t x, const std::uint8_t* in,
                                                                        const tables& t, std::uint8_t*& words) {
        const std::uint32_t* const fct = t.enc_fc.data();
        const uint32x4_t fc = {fct[in[0]], fct[in[1]], fct[in[2]], fct[in[3]]};
        const uint32x4_t f = vandq_u32(fc, vdupq_n_u32(0xFFFF));
        const uint32x4_t push = vcgeq_u32(vshrq_n_u32(x, 32 - Bits), f);
        const unsigned m = mask_of(push);
        vst1_u8(words - 8, vget_low_u8(vqtbl1q_u8(vreinterpretq_u8_u32(x), table(compress_bytes[m]))));
        words -= 2 * static_cast<unsigned>(__builtin_popcount(m));
        x = vbslq_u32(push, vshrq_n_u32(x, 16), x);
        const uint32x4_t cmpl = vsubq_u32(vdupq_n_u32(1u << Bits), f);
        return vmlaq_u32(vaddq_u32(x, vshrq_n_u32(fc, 16)), quotient(x, in, t), cmpl);
    }

    static std::span<std::uint8_t> encode(std::span<const std::uint8_t> block, const tables& t, std::uint8_t* room) {
        encode_walk<Lanes, Bits> w(block, t, room);
        if (w.i != 0) {
            uint32x4_t x[R];
            for (unsigned r = 0; r < R; ++r) x[r] = vld1q_u32(w.x.data() + 4 * r);
            std::uint8_t* words = w.words;
            const std::uint8_t* const in = w.in;
            for (std::size_t i = w.i; i != 0; i -= Lanes) {
#pragma GCC unroll 16
                for (unsigned back = 0; back < R; ++back) {
                    const unsigned r = R - 1 - back;
                    x[r] = encode_step(x[r], in + i - Lanes + 4 * r, t, words);
                }
            }
            for (unsigned r = 0; r < R; ++r) vst1q_u32(w.x.data() + 4 * r, x[r]);
            w.words = words;
            w.i = 0;
        }
        return w.finish();
    }
};

}  // namespace rk::rans::arm

#endif  // RANGEKIT_RANS_NEON
