// rANS as a coder of the static families (core/block_driver.hpp): N lanes,
// B bits of precision, over any model that gives freq and cum per byte; the
// kernel that codes each block is the one of the path in use (simd.hpp),
// and every kernel writes and reads the scalar reference's bytes (rans.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "coders/rans/rans.hpp"
#include "coders/rans/simd.hpp"
// Each holds code for its own target only, and nothing elsewhere.
#include "coders/rans/arm/neon.hpp"
#include "coders/rans/x86/avx2.hpp"
#include "coders/rans/x86/avx512.hpp"
#include "coders/rans/x86/sse41.hpp"

namespace rk::rans {

// Calls f with the kernel of path p for N lanes and B bits: p's own where it
// fits N lanes, else the next below that does, the scalar one last.
template <unsigned Lanes, unsigned Bits, class F>
decltype(auto) with_kernel(simd::path p, F&& f) {
    switch (p) {
#if RANGEKIT_RANS_X86
        case simd::path::avx512:
            if constexpr (x86::avx512_kernel<Lanes, Bits>::fits) return f(x86::avx512_kernel<Lanes, Bits>{});
            [[fallthrough]];
        case simd::path::avx2:
            if constexpr (x86::avx2_kernel<Lanes, Bits>::fits) return f(x86::avx2_kernel<Lanes, Bits>{});
            [[fallthrough]];
        case simd::path::sse41:
            if constexpr (x86::sse41_kernel<Lanes, Bits>::fits) return f(x86::sse41_kernel<Lanes, Bits>{});
            break;
#endif
#if RANGEKIT_RANS_NEON
        case simd::path::neon:
            if constexpr (arm::neon_kernel<Lanes, Bits>::fits) return f(arm::neon_kernel<Lanes, Bits>{});
            break;
#endif
        default: break;
    }
    return f(scalar_kernel<Lanes, Bits>{});
}

// The fewest lanes for which a SIMD kernel runs: with fewer, one register or
// less of states leaves each step waiting on the one before, and the scalar
// kernel is faster (4 lanes, SSE4.1: 560 and 353 MB/s encode and decode
// against 844 and 756, a 128 KiB block of book1 on one core).
inline constexpr unsigned SIMD_LANES_FROM = 16;

template <unsigned Lanes, unsigned Bits>
simd::path path_for() {
    return Lanes >= SIMD_LANES_FROM ? simd::active() : simd::path::scalar;
}

template <unsigned Lanes, unsigned Bits>
struct coder {
    static_assert(Lanes >= 1 && Lanes <= 64);
    static constexpr std::string_view family = "rans";
    static constexpr unsigned lanes = Lanes;
    static constexpr unsigned bits = Bits;
    using tables = symbol_tables<Bits>;

    static constexpr std::size_t max_payload(std::size_t n) { return rans::max_payload(n, Lanes); }

    template <class Model>
    static void build_encoder(tables& t, const Model& m) {
        static_assert(Model::total == tables::total, "the model's total is the coder's 2^B");
        t.build_encoder(m);
    }
    template <class Model>
    static void build_decoder(tables& t, const Model& m) {
        static_assert(Model::total == tables::total, "the model's total is the coder's 2^B");
        t.build_decoder(m);
    }
    // Codes block into room (max_payload(n) bytes): the payload is the span
    // returned, at the room's end.
    static std::span<std::uint8_t> encode(std::span<const std::uint8_t> block, const tables& t, std::uint8_t* room) {
        return with_kernel<Lanes, Bits>(path_for<Lanes, Bits>(), [&](auto k) { return decltype(k)::encode(block, t, room); });
    }
    static bool decode(std::span<const std::uint8_t> payload, const tables& t, std::span<std::uint8_t> block) {
        return with_kernel<Lanes, Bits>(path_for<Lanes, Bits>(), [&](auto k) { return decltype(k)::decode(payload, t, block); });
    }
    // Two blocks at once, each result as decode's: the steps of one fill the
    // time that those of the other wait on the step before.
    using job = decode_job<Bits>;
    // Whether the kernel in use gains by decoding two blocks at once.
    static bool pairs() {
        return with_kernel<Lanes, Bits>(path_for<Lanes, Bits>(), [](auto k) { return decltype(k)::pairs; });
    }
    static std::pair<bool, bool> decode_pair(const job& a, const job& b) {
        return with_kernel<Lanes, Bits>(path_for<Lanes, Bits>(), [&](auto k) { return decltype(k)::decode_pair(a, b); });
    }
};

}  // namespace rk::rans
