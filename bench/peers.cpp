#include "bench/peers.hpp"

#include <algorithm>
#include <utility>

#if RANGEKIT_BENCH_HTSCODECS
#include <htscodecs/arith_dynamic.h>
#include <htscodecs/rANS_static4x16.h>
extern "C" {  // htscodecs.h, unlike its coders' headers, declares its function for C alone
#include <htscodecs/htscodecs.h>
}
#endif
#if RANGEKIT_BENCH_ZLIB
#include <zlib.h>
#endif

namespace rkbench {

void peer_buffer::allocate(std::size_t room) {
    data = std::make_unique_for_overwrite<std::uint8_t[]>(room ? room : 1);
    size = 0;
}

namespace {

#if RANGEKIT_BENCH_HTSCODECS

// htscodecs takes its lengths as unsigned int, and its bounds are a little
// over the input's length: up to 2 GiB leaves them room.
constexpr std::uint64_t HTSCODECS_MAX_INPUT = std::uint64_t{1} << 31;

// Its calls take the input through a pointer to non-const; they read it
// only (the round trip is checked against the caller's bytes all the same).
unsigned char* writable(std::span<const std::uint8_t> in) {
    return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(in.data()));
}

template <int Order>
bool arith_encode(std::span<const std::uint8_t> in, peer_buffer& out) {
    const auto n = static_cast<unsigned>(in.size());
    unsigned room = arith_compress_bound(n, Order);
    out.allocate(room);
    if (!arith_compress_to(writable(in), n, out.data.get(), &room, Order)) return false;
    out.size = room;
    return true;
}

bool arith_decode(std::span<const std::uint8_t> stream, std::size_t length, peer_buffer& out) {
    out.allocate(length);
    auto n = static_cast<unsigned>(length);
    if (!arith_uncompress_to(writable(stream), static_cast<unsigned>(stream.size()), out.data.get(), &n)) return false;
    out.size = n;
    return true;
}

// Order: 0 or 1, with RANS_ORDER_X32 for the 32-way interleaved coder.
template <int Order>
bool rans_encode(std::span<const std::uint8_t> in, peer_buffer& out) {
    const auto n = static_cast<unsigned>(in.size());
    unsigned room = rans_compress_bound_4x16(n, Order);
    out.allocate(room);
    if (!rans_compress_to_4x16(writable(in), n, out.data.get(), &room, Order)) return false;
    out.size = room;
    return true;
}

// The stream's first byte says which coder and order wrote it.
bool rans_decode(std::span<const std::uint8_t> stream, std::size_t length, peer_buffer& out) {
    out.allocate(length);
    auto n = static_cast<unsigned>(length);
    if (!rans_uncompress_to_4x16(writable(stream), static_cast<unsigned>(stream.size()), out.data.get(), &n))
        return false;
    out.size = n;
    return true;
}

#endif

#if RANGEKIT_BENCH_ZLIB

// Raw deflate (no zlib or gzip wrapper, so no checksum: neither the
// library's streams nor htscodecs' carry one), window bits 15, memLevel 8
// (zlib's default, blocks of up to 16384 symbols), Huffman codes only. The
// level changes nothing under Z_HUFFMAN_ONLY (1, 6 and 9 give the same
// bytes); 9 is given.
constexpr int ZLIB_LEVEL = 9, ZLIB_WINDOW_BITS = -15, ZLIB_MEM_LEVEL = 8;

// zlib counts its buffers in uInt: longer ones go through in pieces.
constexpr std::size_t ZLIB_PIECE = std::size_t{1} << 30;

bool deflate_encode(std::span<const std::uint8_t> in, peer_buffer& out) {
    z_stream s{};
    if (deflateInit2(&s, ZLIB_LEVEL, Z_DEFLATED, ZLIB_WINDOW_BITS, ZLIB_MEM_LEVEL, Z_HUFFMAN_ONLY) != Z_OK)
        return false;
    const std::size_t room = deflateBound(&s, in.size());
    out.allocate(room);
    s.next_in = const_cast<Bytef*>(in.data());
    s.next_out = out.data.get();
    std::size_t in_left = in.size(), out_left = room;
    int r = Z_OK;
    while (r == Z_OK) {
        const std::size_t give = std::min(in_left, ZLIB_PIECE), space = std::min(out_left, ZLIB_PIECE);
        s.avail_in = static_cast<uInt>(give);
        s.avail_out = static_cast<uInt>(space);
        r = deflate(&s, give == in_left ? Z_FINISH : Z_NO_FLUSH);
        in_left -= give - s.avail_in;
        out_left -= space - s.avail_out;
    }
    out.size = room - out_left;
    deflateEnd(&s);
    return r == Z_STREAM_END && in_left == 0;
}

bool inflate_decode(std::span<const std::uint8_t> stream, std::size_t length, peer_buffer& out) {
    z_stream s{};
    if (inflateInit2(&s, ZLIB_WINDOW_BITS) != Z_OK) return false;
    out.allocate(length);
    s.next_in = const_cast<Bytef*>(stream.data());
    s.next_out = out.data.get();
    std::size_t in_left = stream.size(), out_left = length;
    int r = Z_OK;
    while (r == Z_OK) {
        const std::size_t give = std::min(in_left, ZLIB_PIECE), space = std::min(out_left, ZLIB_PIECE);
        s.avail_in = static_cast<uInt>(give);
        s.avail_out = static_cast<uInt>(space);
        // Z_BUF_ERROR, no progress, once the room or the stream has run
        // out before the stream's end: a stream longer or shorter than it
        // should be.
        r = inflate(&s, Z_NO_FLUSH);
        in_left -= give - s.avail_in;
        out_left -= space - s.avail_out;
    }
    out.size = length - out_left;
    inflateEnd(&s);
    return r == Z_STREAM_END && in_left == 0;
}

#endif

constexpr peer_codec PEERS[] = {
#if RANGEKIT_BENCH_HTSCODECS
    {"htscodecs arith o0", "htscodecs", "arith", "adaptive-order0", "arith_compress_to(order 0)", HTSCODECS_MAX_INPUT,
     &arith_encode<0>, &arith_decode},
    {"htscodecs arith o1", "htscodecs", "arith", "adaptive-order1", "arith_compress_to(order 1)", HTSCODECS_MAX_INPUT,
     &arith_encode<1>, &arith_decode},
    {"htscodecs rans4x16 o0", "htscodecs", "rans", "static-order0", "rans_compress_to_4x16(order 0)",
     HTSCODECS_MAX_INPUT, &rans_encode<0>, &rans_decode},
    {"htscodecs rans4x16 o1", "htscodecs", "rans", "static-order1", "rans_compress_to_4x16(order 1)",
     HTSCODECS_MAX_INPUT, &rans_encode<1>, &rans_decode},
    {"htscodecs rans32x16 o0", "htscodecs", "rans", "static-order0",
     "rans_compress_to_4x16(order 0 | RANS_ORDER_X32)", HTSCODECS_MAX_INPUT, &rans_encode<0 | RANS_ORDER_X32>,
     &rans_decode},
    {"htscodecs rans32x16 o1", "htscodecs", "rans", "static-order1",
     "rans_compress_to_4x16(order 1 | RANS_ORDER_X32)", HTSCODECS_MAX_INPUT, &rans_encode<1 | RANS_ORDER_X32>,
     &rans_decode},
#endif
#if RANGEKIT_BENCH_ZLIB
    {"zlib huffman-only", "zlib", "huffman", "static-per-block",
     "raw deflate (windowBits -15), level 9, memLevel 8, Z_HUFFMAN_ONLY; inflate", UINT64_MAX, &deflate_encode,
     &inflate_decode},
#endif
    // Keeps the array non-empty when neither library is there.
    {"", "", "", "", "", 0, nullptr, nullptr},
};

#ifdef RANGEKIT_BENCH_PEERS_OFF
#define RANGEKIT_ABSENT(package) "not built: RANGEKIT_BENCH_PEERS is off"
#else
#define RANGEKIT_ABSENT(package) "not built: " package " absent"
#endif

constexpr absent_peer ABSENT[] = {
#if !RANGEKIT_BENCH_HTSCODECS
    {"htscodecs", RANGEKIT_ABSENT("libhtscodecs-dev")},
#endif
#if !RANGEKIT_BENCH_ZLIB
    {"zlib", RANGEKIT_ABSENT("zlib1g-dev")},
#endif
    {"", ""},
};

}  // namespace

std::span<const peer_codec> memory_peers() { return {PEERS, std::size(PEERS) - 1}; }

std::span<const absent_peer> absent_memory_peers() { return {ABSENT, std::size(ABSENT) - 1}; }

std::vector<std::string> peer_notes() {
    std::vector<std::string> notes;
#if RANGEKIT_BENCH_HTSCODECS
    std::string simd = "the processor's features decide";
#if defined(__x86_64__) || defined(__i386__)
    std::string has;
    const std::pair<bool, const char*> features[] = {{__builtin_cpu_supports("avx512bw") != 0, "AVX-512BW"},
                                                     {__builtin_cpu_supports("avx2") != 0, "AVX2"},
                                                     {__builtin_cpu_supports("sse4.1") != 0, "SSE4.1"}};
    for (const auto& [present, name] : features)
        if (present) has += (has.empty() ? "" : ", ") + std::string(name);
    simd = "this processor has " + (has.empty() ? std::string("none of AVX-512BW, AVX2, SSE4.1") : has);
#endif
    notes.push_back(std::string("htscodecs ") + htscodecs_version() +
                    ": arith_dynamic, rANS 4x16 and 32x16 (RANS_ORDER_X32), whose SIMD kernel htscodecs picks at "
                    "run time (" + simd + ")");
#endif
#if RANGEKIT_BENCH_ZLIB
    notes.push_back(std::string("zlib ") + zlibVersion() +
                    ": raw deflate (windowBits -15, no checksum), Z_HUFFMAN_ONLY, level 9 (no level changes its "
                    "bytes), memLevel 8; decoded by inflate");
#endif
    return notes;
}

memory_run run_in_memory(const peer_codec& p, const std::vector<std::uint8_t>& in, bool cpu_clock) {
    memory_run r;
    peer_buffer packed, back;
    double t0 = now_seconds(cpu_clock);
    const bool encoded = p.encode(in, packed);
    double t1 = now_seconds(cpu_clock);
    r.encode_seconds = t1 - t0;
    if (!encoded) return r;

    t0 = now_seconds(cpu_clock);
    const bool decoded = p.decode(packed.bytes(), in.size(), back);
    t1 = now_seconds(cpu_clock);
    r.decode_seconds = t1 - t0;
    const auto stream = packed.bytes();
    r.stream.assign(stream.begin(), stream.end());
    r.round_trip = decoded && back.size == in.size() && std::equal(in.begin(), in.end(), back.data.get());
    return r;
}

}  // namespace rkbench
