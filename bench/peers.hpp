// The peers rcbench times in memory beside the library's methods, each
// through its own library's calls on the whole buffer, as that library's
// users call it: htscodecs' adaptive arithmetic coder (arith_dynamic) and
// its static rANS coders (4-way and 32-way interleaved), order-0 and order-1
// each, and zlib's deflate with Huffman codes only (inflate decodes it).
// They are linked where they were installed when rcbench was built
// (RANGEKIT_BENCH_HTSCODECS, RANGEKIT_BENCH_ZLIB); the missing ones are
// named, not measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/memory.hpp"

namespace rkbench {

// A peer's output: a buffer of the length its library asks room for, left
// uninitialised (as a vector's reserve is), and the part written.
struct peer_buffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    void allocate(std::size_t room);
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

struct peer_codec {
    std::string_view name;     // "htscodecs rans32x16 o1"
    std::string_view library;  // "htscodecs", "zlib"
    std::string_view family;   // "arith", "rans", "huffman"
    std::string_view model;    // "adaptive-order0", "static-order1", "static-per-block"
    std::string_view call;     // how it is called, for the notes under the table
    // Longest input its calls take (their lengths are 32-bit); longer ones
    // are not run.
    std::uint64_t max_input;
    // The whole of `in` into `out`; false when the library failed.
    bool (*encode)(std::span<const std::uint8_t> in, peer_buffer& out);
    // `stream` back into `out`, given the decoded length (zlib's raw stream
    // does not hold it; htscodecs' checks it against the one it holds);
    // false when the library failed.
    bool (*decode)(std::span<const std::uint8_t> stream, std::size_t length, peer_buffer& out);
};

// The peers built in, in the order of the table.
std::span<const peer_codec> memory_peers();

// A peer library rcbench was built without, and why.
struct absent_peer {
    std::string_view library;  // "htscodecs"
    std::string_view why;      // "not built: libhtscodecs-dev absent"
};
std::span<const absent_peer> absent_memory_peers();

// The versions of the peer libraries built in, and which of htscodecs'
// SIMD kernels this processor gets (htscodecs picks one at run time from the
// processor's features), for the lines under the table; empty when none is.
std::vector<std::string> peer_notes();

// One timed encode and decode of `in` by the peer, as run_in_memory does
// for a method: only the calls are timed (their outputs' allocation
// included); the comparison with the input is not. round_trip is false when
// either call failed or the decoded bytes differ.
memory_run run_in_memory(const peer_codec& p, const std::vector<std::uint8_t>& in, bool cpu_clock);

}  // namespace rkbench
