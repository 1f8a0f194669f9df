// rANS: range asymmetric numeral systems, 32-bit states, 16-bit words,
// interleaved N ways. The scalar reference: it defines the format, and every
// SIMD kernel (coders/rans/x86/, coders/rans/arm/) writes and reads its bytes.
//
// A state x holds the information of the symbols coded into it. Coding a
// symbol of frequency f and cumulative count c (of a total 2^B) maps
//   x -> (x / f) * 2^B + (x mod f) + c                      (encode)
//   x -> f * (x >> B) + (x mod 2^B) - c                     (decode, the inverse)
// The invariant: between symbols every state lies in [L, 2^32), L = 2^16.
// The encoder keeps it by moving the low 16 bits of x out before a symbol
// whenever x >= f * 2^(32-B) (the coded state would pass 2^32); the decoder
// by moving 16 bits in after a symbol whenever x < L. Since L is a multiple of
// 2^B and of 2^16, one word always suffices either way.
//
// Interleaving: symbol i of a block uses state i mod N. The encoder runs the
// block backwards and pushes words on a stack; the decoder runs it forwards
// and pops them, so it reads the words front to back, in the order it meets
// them: symbol by symbol, and within a group of N, lane by lane.
//
// A block's payload: the k = min(N, n) final states of the encoder, 4 bytes
// each, little-endian, lane 0 first; then the words, 2 bytes each,
// little-endian, in the decoder's order. Every lane starts encoding at L; so
// the decoder must end with every lane at L and every word read: anything
// else is no payload of this coder.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/little_endian.hpp"

namespace rk::rans {

inline constexpr std::uint32_t L = std::uint32_t{1} << 16;  // the states' lower bound
inline constexpr unsigned WORD_BITS = 16;

// The most bytes a payload of n symbols over N lanes can take: its states and
// a word per symbol.
constexpr std::size_t max_payload(std::size_t n, std::size_t lanes) {
    return 4 * (n < lanes ? n : lanes) + 2 * n;
}

// What the encoder needs of a symbol: freq, cum and the complement of freq to
// the total; x / f is formed exactly (by a 64-bit reciprocal where there is a
// 64 x 64 -> 128-bit product, by division elsewhere: the same quotient).
struct enc_symbol {
    std::uint32_t freq = 0, cum = 0, cmpl = 0;
    std::uint32_t x_max = 0;  // x >= x_max renormalises first; 0: never (f = 2^B)
    std::uint64_t rcp = 0;    // ceil(2^64 / f), for floor(x / f) = mulhi(x, rcp)
};

inline std::uint32_t quotient(std::uint32_t x, const enc_symbol& e) {
#if defined(__SIZEOF_INT128__)
    // Exact for every 32-bit x and f >= 2: rcp = floor((2^64 - 1) / f) + 1.
    // f = 1 takes rcp = 0 (2^64 does not fit) and the quotient x.
    if (e.rcp == 0) return x;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(x) * e.rcp) >> 64);
#else
    return x / e.freq;
#endif
}

template <unsigned Bits>
struct symbol_tables {
    static_assert(Bits >= 8 && Bits <= 12, "the decode table packs freq - 1 and the slot's offset in 12 bits each");
    static constexpr std::uint32_t total = std::uint32_t{1} << Bits;

    // Per slot t of [0, 2^B): the symbol whose range holds t (bits 0-7),
    // its freq - 1 (bits 8-19) and t - cum (bits 20-31).
    alignas(64) std::array<std::uint32_t, total> dec;
    std::array<enc_symbol, 256> enc;
    // The same for the SIMD kernels, one gather each: freq | cum << 16, and
    // a reciprocal of freq a little above 1 / f (the kernels' headers prove
    // what they make of it).
    alignas(64) std::array<std::uint32_t, 256> enc_fc;
    alignas(64) std::array<double, 256> enc_rcp;

    template <class Model>
    void build_encoder(const Model& m) {
        for (std::uint32_t s = 0; s < 256; ++s) {
            const std::uint32_t f = m.freq[s];
            enc_symbol& e = enc[s];
            e.freq = f;
            e.cum = m.cum[s];
            e.cmpl = total - f;
            enc_fc[s] = f | e.cum << 16;
            enc_rcp[s] = f == 0 ? 0.0 : std::nextafter(1.0 / f, 2.0);
            if (f == 0) continue;
            const std::uint64_t limit = std::uint64_t{f} << (32 - Bits);
            e.x_max = limit >= (std::uint64_t{1} << 32) ? 0 : static_cast<std::uint32_t>(limit);
            e.rcp = f == 1 ? 0 : ~std::uint64_t{0} / f + 1;
        }
    }

    template <class Model>
    void build_decoder(const Model& m) {
        for (std::uint32_t s = 0; s < 256; ++s) {
            const std::uint32_t f = m.freq[s], c = m.cum[s];
            for (std::uint32_t t = c; t < c + f; ++t) dec[t] = s | ((f - 1) << 8) | ((t - c) << 20);
        }
    }
};

using rk::get_le32;  // the states' bytes (core/little_endian.hpp)
using rk::put_le32;

// One encoder step of one lane: renormalise (a word pushed below `words`),
// then code the symbol. Without branches: whether a word goes out depends on
// the data, and a mispredicted branch per second symbol costs more than the
// store made every time. `words` must have room for a word below it.
inline void encode_step(std::uint32_t& x, const enc_symbol& e, std::uint8_t*& words) {
    const std::uint32_t out = (x >= e.x_max) & (e.x_max != 0);  // 0 or 1
    words[-2] = static_cast<std::uint8_t>(x);
    words[-1] = static_cast<std::uint8_t>(x >> 8);
    words -= 2 * out;
    x >>= WORD_BITS * out;
    x = x + e.cum + quotient(x, e) * e.cmpl;  // (x / f) * 2^B + x mod f + c
}

// One decoder step of one lane: the symbol of x's slot, then renormalise.
template <unsigned Bits>
inline std::uint32_t decode_symbol(std::uint32_t& x, const std::uint32_t* dec) {
    constexpr std::uint32_t mask = (std::uint32_t{1} << Bits) - 1;
    const std::uint32_t d = dec[x & mask];
    x = ((d >> 8 & 0xFFF) + 1) * (x >> Bits) + (d >> 20);  // f * (x >> B) + (x mod 2^B) - c
    return d & 0xFF;
}

// Renormalising without a branch, where a word is known to be at hand.
inline void refill_unchecked(std::uint32_t& x, const std::uint8_t*& words) {
    // In arithmetic rather than a choice, which compilers make a branch.
    const std::uint32_t in = x < L;  // 0 or 1
    const std::uint32_t w = std::uint32_t{words[0]} | std::uint32_t{words[1]} << 8;
    x = x << (WORD_BITS * in) | (w & (0u - in));
    words += 2 * in;
}

// Renormalising with the check; false when a word is needed past the end.
inline bool refill_checked(std::uint32_t& x, const std::uint8_t*& words, const std::uint8_t* end) {
    if (x >= L) return true;
    if (end - words < 2) return false;
    x = x << WORD_BITS | std::uint32_t{words[0]} | std::uint32_t{words[1]} << 8;
    words += 2;
    return true;
}

// Hooks for a trace of the scalar reference (trace/rans_tracer.hpp); the
// coder runs with this one, which compiles away. After each step of a lane:
// encoded(i, lane, x_before, x_after, word_out) in the encoder's order (the
// block backwards), decoded(i, lane, x_before, x_after, word_in) in the
// decoder's. i is the symbol's index in the block; word_out says whether the
// step wrote the low 16 bits of x_before, word_in whether it read the word
// that is now the low 16 bits of x_after.
struct no_step_observer {
    void encoded(std::size_t, unsigned, std::uint32_t, std::uint32_t, bool) {}
    void decoded(std::size_t, unsigned, std::uint32_t, std::uint32_t, bool) {}
};

// The encoder's walk over a block, which every kernel shares: the states,
// the stack of words, the last group when it is partial (coded here, a lane
// at a time) and the payload's states. A kernel codes the whole groups in
// between, from `i` down to 0.
template <unsigned Lanes, unsigned Bits>
struct encode_walk {
    std::array<std::uint32_t, Lanes> x;
    const std::uint8_t* in;
    std::size_t i;  // the whole groups below i are left to code
    std::uint8_t* words;  // the last word pushed
    std::uint8_t* room_end;
    std::size_t k;  // how many states the payload holds

    // room has max_payload(n, Lanes) bytes. A step may store below `words`
    // what it does not keep: the states' room below the words takes it, 4 *
    // Lanes bytes once there is a whole group (a kernel's group stores at
    // most that far below the words it keeps).
    template <class Observer = no_step_observer>
    encode_walk(std::span<const std::uint8_t> block, const symbol_tables<Bits>& t, std::uint8_t* room,
                Observer obs = {})
        : in(block.data()), i(block.size()), k(block.size() < Lanes ? block.size() : Lanes) {
        x.fill(L);
        room_end = room + max_payload(block.size(), Lanes);
        words = room_end;
        // Backwards: the last group first, within it the last lane first.
        for (; i % Lanes != 0; --i) {
            const unsigned j = static_cast<unsigned>((i - 1) % Lanes);
            const std::uint32_t before = x[j];
            const std::uint8_t* const at = words;
            encode_step(x[j], t.enc[in[i - 1]], words);
            obs.encoded(i - 1, j, before, x[j], words != at);
        }
    }

    // The states below the words: the payload, which ends the room.
    std::span<std::uint8_t> finish() {
        std::uint8_t* start = words - 4 * k;
        for (std::size_t j = 0; j < k; ++j) put_le32(start + 4 * j, x[j]);
        return {start, static_cast<std::size_t>(room_end - start)};
    }
};

// The decoder's walk: the states read and checked, the whole groups left to
// a kernel while a word for every lane is at hand (2 * Lanes bytes, which a
// kernel may read whole), then the rest with a check before each word, and
// the end's check.
template <unsigned Lanes, unsigned Bits>
struct decode_walk {
    std::array<std::uint32_t, Lanes> x;
    const std::uint8_t* words = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint8_t* out;
    std::size_t n, i = 0;

    explicit decode_walk(std::span<std::uint8_t> block) : out(block.data()), n(block.size()) { x.fill(L); }

    // Reads the states; false when they are no encoder's.
    bool start(std::span<const std::uint8_t> payload) {
        const std::size_t k = n < Lanes ? n : Lanes;
        if (payload.size() < 4 * k) return false;
        for (std::size_t j = 0; j < k; ++j) {
            x[j] = get_le32(payload.data() + 4 * j);
            if (x[j] < L) return false;
        }
        words = payload.data() + 4 * k;
        end = payload.data() + payload.size();
        return true;
    }

    // Whether the group at i is whole and its words at hand.
    bool group_at_hand() const { return i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes; }

    // The symbols from i on, then whether the payload ended as an encoder's.
    template <class Observer = no_step_observer>
    bool finish(const std::uint32_t* dec, Observer obs = {}) {
        for (; i < n; ++i) {
            const unsigned j = static_cast<unsigned>(i % Lanes);
            const std::uint32_t before = x[j];
            const std::uint8_t* const at = words;
            out[i] = static_cast<std::uint8_t>(decode_symbol<Bits>(x[j], dec));
            if (!refill_checked(x[j], words, end)) return false;
            obs.decoded(i, j, before, x[j], words != at);
        }
        for (std::uint32_t v : x)
            if (v != L) return false;
        return words == end;
    }
};

// One block to decode: its payload, tables and room.
template <unsigned Bits>
struct decode_job {
    std::span<const std::uint8_t> payload;
    const symbol_tables<Bits>* tables;
    std::span<std::uint8_t> block;
};

// A kernel's decode of one block: K::groups codes the whole groups at hand,
// the walk the rest.
template <class K, unsigned Lanes, unsigned Bits>
bool decode_one(std::span<const std::uint8_t> payload, const symbol_tables<Bits>& t, std::span<std::uint8_t> block) {
    decode_walk<Lanes, Bits> w(block);
    if (!w.start(payload)) return false;
    K::groups(w, t.dec.data());
    return w.finish(t.dec.data());
}

// A kernel's decode of two blocks at once (K::groups2), for as long as both
// have whole groups at hand; then each alone. Each result is decode's.
template <class K, unsigned Lanes, unsigned Bits>
std::pair<bool, bool> decode_two(const decode_job<Bits>& a, const decode_job<Bits>& b) {
    decode_walk<Lanes, Bits> wa(a.block), wb(b.block);
    const bool sa = wa.start(a.payload), sb = wb.start(b.payload);
    const std::uint32_t *const da = a.tables->dec.data(), *const db = b.tables->dec.data();
    if (sa && sb) K::groups2(wa, da, wb, db);
    if (sa) K::groups(wa, da);
    if (sb) K::groups(wb, db);
    const bool ra = sa && wa.finish(da);
    const bool rb = sb && wb.finish(db);
    return {ra, rb};
}

// The scalar reference coder, N lanes, B bits of precision.
template <unsigned Lanes, unsigned Bits>
struct scalar_kernel {
    static_assert(Lanes >= 1);
    static constexpr unsigned lanes = Lanes;
    // Whether two blocks at once gain (decode_pair): not here. Interleaving
    // two blocks of 4 lanes, the driver's decode of the corpora went from 713
    // to 596 MB/s.
    static constexpr bool pairs = false;
    using tables = symbol_tables<Bits>;

    // Codes block into room (max_payload(n, Lanes) bytes); the payload is the
    // span returned, at the end of the room.
    template <class Observer = no_step_observer>
    static std::span<std::uint8_t> encode(std::span<const std::uint8_t> block, const tables& t, std::uint8_t* room,
                                          Observer obs = {}) {
        encode_walk<Lanes, Bits> w(block, t, room, obs);
        // Locals, unrolled, so that the states can live in registers (the
        // walk's, reached through `this`, may alias the words).
        std::array<std::uint32_t, Lanes> x = w.x;
        std::uint8_t* words = w.words;
        const std::uint8_t* const in = w.in;
        for (std::size_t i = w.i; i != 0; i -= Lanes) {
#pragma GCC unroll 64
            for (unsigned back = 0; back < Lanes; ++back) {
                const unsigned j = Lanes - 1 - back;
                const std::uint32_t before = x[j];
                const std::uint8_t* const at = words;
                encode_step(x[j], t.enc[in[i - Lanes + j]], words);
                obs.encoded(i - Lanes + j, j, before, x[j], words != at);
            }
        }
        w.x = x;
        w.words = words;
        w.i = 0;
        return w.finish();
    }

    // One group of each walk's lanes, the first of them symbol i of the
    // block; the words are at hand.
    template <class Observer = no_step_observer>
    static void group(std::array<std::uint32_t, Lanes>& x, const std::uint32_t* dec, const std::uint8_t*& words,
                      std::uint8_t* out, std::size_t i = 0, Observer obs = {}) {
#pragma GCC unroll 64
        for (unsigned j = 0; j < Lanes; ++j) {
            const std::uint32_t before = x[j];
            const std::uint8_t* const at = words;
            out[j] = static_cast<std::uint8_t>(decode_symbol<Bits>(x[j], dec));
            refill_unchecked(x[j], words);
            obs.decoded(i + j, j, before, x[j], words != at);
        }
    }

    // Whole groups without a check, the states and pointers in locals as
    // above; the walk does the rest, with the check before each word.
    template <class Observer = no_step_observer>
    static void groups(decode_walk<Lanes, Bits>& w, const std::uint32_t* dec, Observer obs = {}) {
        if (!w.group_at_hand()) return;
        std::array<std::uint32_t, Lanes> x = w.x;
        const std::uint8_t* words = w.words;
        const std::uint8_t* const end = w.end;
        std::uint8_t* const out = w.out;
        const std::size_t n = w.n;
        std::size_t i = w.i;
        do {
            group(x, dec, words, out + i, i, obs);
            i += Lanes;
        } while (i + Lanes <= n && static_cast<std::size_t>(end - words) >= 2 * Lanes);
        w.x = x;
        w.words = words;
        w.i = i;
    }

    // Two blocks at once gain nothing here: one after the other (decode_two
    // then runs groups for each).
    static void groups2(decode_walk<Lanes, Bits>&, const std::uint32_t*, decode_walk<Lanes, Bits>&,
                        const std::uint32_t*) {}

    // Decodes a payload of block.size() symbols into block; false when the
    // payload is not one this coder writes.
    // With an observer, each step is shown to it (the trace's run).
    template <class Observer = no_step_observer>
    static bool decode(std::span<const std::uint8_t> payload, const tables& t, std::span<std::uint8_t> block,
                       Observer obs = {}) {
        if constexpr (std::is_same_v<Observer, no_step_observer>) {
            return decode_one<scalar_kernel, Lanes, Bits>(payload, t, block);
        } else {
            decode_walk<Lanes, Bits> w(block);
            if (!w.start(payload)) return false;
            groups(w, t.dec.data(), obs);
            return w.finish(t.dec.data(), obs);
        }
    }
    static std::pair<bool, bool> decode_pair(const decode_job<Bits>& a, const decode_job<Bits>& b) {
        return decode_two<scalar_kernel, Lanes, Bits>(a, b);
    }
};

}  // namespace rk::rans
