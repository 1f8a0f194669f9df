// The .rk file: the coders' own streams in a small checked container.
// Header-only, C++20; the format itself, byte by byte, is docs/file-format.md.
//
//   #include <rangekit/file.hpp>
//
// Whole buffers:
//   std::vector<std::uint8_t> f = rangekit::compress(data, "rc32");            // default block size
//   std::vector<std::uint8_t> g = rangekit::compress(data, "rc64", 1 << 20);
//   rangekit::decompressed d = rangekit::decompress(f, /*max_output=*/1 << 30);
//   if (!d.status) print(d.status.message);   // what is wrong; the caller names the file
//   // else d.data is the content
//
// Streams over callbacks, one block in memory at a time:
//   rangekit::file_status s = rangekit::compress_stream(read, write, "rc32", block_size);
//   rangekit::file_status s = rangekit::decompress_stream(read, write, max_output);
//
// Frame by frame, for running frames on many threads (what the two stream
// forms above are made of):
//   writing
//     file_header h;  make_file_header("rc32", block_size, h)   -> file_status
//     file_header_bytes(h)                                      -> 16 bytes
//     content_hash sum;  sum.update(block) for each block, in order
//     encode_frame(h, index, block, frame)  pure, any thread   -> the whole frame's bytes
//     file_end_bytes(total_size, sum.digest())                  -> 24 bytes, the end
//   reading
//     parse_file_header(first bytes, h)                         -> file_status
//     frame_scanner scan(h);                 sequential, in file order:
//       scan.next(8 bytes at hand, head)     a frame's head, lengths checked; or head.end
//       (a frame: read head.body_size() more bytes, its body)
//       scan.finish(16 bytes at hand, end)   after head.end: the declared totals
//     decode_frame(h, head, body, out)   pure, any thread, writes exactly head.size bytes
//                                        into out (at least head.size long) or refuses;
//                                        check_frame(head, body) first, to make room for
//                                        a frame's content only once its check holds
//     check_content(end, sum.digest())   after every frame, hashed in order
//     then nothing may follow the end (trailing_data_fault() describes it)
//
// Nothing here throws for bad data: every fault comes back as a file_status
// with its kind and a message saying what is wrong. compress and
// make_file_header's callers pass a known coder and a block size in range;
// compress throws std::invalid_argument otherwise (aborts in a build
// without exceptions). No decode writes more than the file declares, and
// what it declares is bounded by its block size.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rangekit.hpp"

// xxHash, header-only: every function inlined here, nothing to link.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#define RANGEKIT_FILE_DEFINED_XXH_INLINE_ALL
#endif
#include <xxhash.h>
#ifdef RANGEKIT_FILE_DEFINED_XXH_INLINE_ALL
#undef XXH_INLINE_ALL
#undef RANGEKIT_FILE_DEFINED_XXH_INLINE_ALL
#endif

namespace rangekit {

// --- The format's constants (docs/file-format.md) --------------------------

// The first four bytes of every .rk file.
inline constexpr std::array<std::uint8_t, 4> file_magic{0x8E, 0x72, 0x6B, 0x0A};  // \x8E r k \n
// The one version this code writes and reads.
inline constexpr std::uint8_t file_version = 1;

inline constexpr std::size_t file_header_size = 16;
inline constexpr std::size_t frame_head_size = 8;   // the uncompressed and compressed lengths
inline constexpr std::size_t frame_check_size = 8;  // XXH64 of the frame's head and payload
inline constexpr std::size_t file_end_size = 24;    // end marker (8), content size (8), content XXH64 (8)
inline constexpr std::size_t file_end_rest_size = file_end_size - frame_head_size;

inline constexpr std::uint64_t min_block_size = 1;
inline constexpr std::uint64_t max_block_size = std::uint64_t{1} << 28;
inline constexpr std::uint32_t default_block_size = std::uint32_t{1} << 22;

// The longest stream a frame of `size` bytes may declare is its method's
// max_stream(size) (coder_info): no stream an encoder writes is ever refused
// for its length, and it bounds what a reader must hold for a frame by the
// block size. Every method's bound for the largest block fits the frame's
// 32-bit field.
static_assert(
    [] {
        for (const auto& c : detail::coder_table)
            if (c.max_stream(max_block_size) > 0xFFFFFFFFu) return false;
        return true;
    }(),
    "a frame's lengths fit their 32-bit fields");

// --- Faults ----------------------------------------------------------------

enum class file_fault : std::uint8_t {
    none,
    empty,           // no bytes at all
    not_rk,          // does not start with the magic number (a foreign format, a bare stream)
    version,         // a format version this code does not read
    header,          // the file header's check fails, or it has flags set
    coder,           // a method id that no method of this version has
    block_size,      // a block size out of range
    truncated,       // the file ends inside its header, a frame or its end
    frame_length,    // a frame declares lengths its block size does not allow
    frame_check,     // a frame's XXH64 does not match its bytes
    stream,          // a coder stream that does not decode to exactly its frame's length
    end,             // the end's declared totals are not those of the frames
    content_check,   // the content's XXH64 is not the one declared
    trailing_data,   // bytes after the end of the file (another file appended, say)
    output_limit,    // the file declares more content than the caller allows
    read_error,      // the read callback failed
    write_error,     // the write callback refused bytes
    argument,        // an unknown coder or a block size out of range (writing)
};

// A kind name for tests and logs: "frame_check", ...
std::string_view fault_name(file_fault f);

struct file_status {
    file_fault fault = file_fault::none;
    std::string message;  // what is wrong, for "rangekit: FILE: <message>"; empty when fine

    explicit operator bool() const { return fault == file_fault::none; }
};

// --- Pieces ------------------------------------------------------------------

struct file_header {
    std::uint8_t version = file_version;
    std::uint8_t coder_id = 0;     // the method's id (coder_info::id), never changed once given: docs/file-format.md lists them
    std::string_view coder;        // its name
    std::uint32_t block_size = 0;  // every frame but the last holds exactly this much
};

// A frame's head as read: its place and lengths, or the end marker.
struct frame_head {
    bool end = false;
    std::uint64_t index = 0;   // 0 for the first frame
    std::uint64_t offset = 0;  // of its first byte in the file
    std::uint32_t size = 0;    // uncompressed, 1..block_size
    std::uint32_t stored = 0;  // its coder stream's length, up to its method's max_stream(size)
    // The bytes after the head: the coder stream and the frame's check.
    std::size_t body_size() const { return std::size_t{stored} + frame_check_size; }
};

// What the end of a file declares.
struct file_end {
    std::uint64_t frames = 0;
    std::uint64_t size = 0;          // of the content, the sum of the frames' sizes
    std::uint64_t content_hash = 0;  // XXH64 (seed 0) of the content
};

// The XXH64 of the content, fed in order.
class content_hash {
public:
    content_hash() { XXH64_reset(&state_, 0); }
    void update(std::span<const std::uint8_t> bytes) { XXH64_update(&state_, bytes.data(), bytes.size()); }
    std::uint64_t digest() const { return XXH64_digest(&state_); }

private:
    XXH64_state_t state_;
};

file_status make_file_header(std::string_view coder, std::uint64_t block_size, file_header& h);
std::array<std::uint8_t, file_header_size> file_header_bytes(const file_header& h);
// `bytes`: the file's first bytes, as many as there are up to 16.
file_status parse_file_header(std::span<const std::uint8_t> bytes, file_header& h);

// The whole frame `index` of `block` (1..block_size bytes): head, the coder
// stream of the block (byte for byte what the tool writes for it) and the
// check, into `frame` (replacing what it held). Pure and thread-safe.
void encode_frame(const file_header& h, std::uint64_t index, std::span<const std::uint8_t> block,
                  std::vector<std::uint8_t>& frame);
std::vector<std::uint8_t> encode_frame(const file_header& h, std::uint64_t index, std::span<const std::uint8_t> block);

std::array<std::uint8_t, file_end_size> file_end_bytes(std::uint64_t size, std::uint64_t hash);

// Reads the sequence of frame heads of one file, in order: checks each
// head's lengths against the block size, that only the last frame is short,
// and the end's totals against the frames'.
class frame_scanner {
public:
    explicit frame_scanner(const file_header& h) : h_(h), offset_(file_header_size) {}
    // `bytes`: what is at hand of the next 8 (fewer: the file ends there).
    // On success `head` is the next frame or the end marker; the scanner
    // then stands after that frame's body, or inside the end.
    file_status next(std::span<const std::uint8_t> bytes, frame_head& head);
    // After the end marker: its other 16 bytes (fewer: truncated).
    file_status finish(std::span<const std::uint8_t> bytes, file_end& end);
    // The offset of the next byte expected, and the totals so far.
    std::uint64_t offset() const { return offset_; }
    std::uint64_t frames() const { return frames_; }
    std::uint64_t declared_size() const { return size_; }

private:
    file_header h_;
    std::uint64_t offset_;
    std::uint64_t frames_ = 0;
    std::uint64_t size_ = 0;
    bool short_seen_ = false;  // a frame shorter than the block: it must be the last
};

// Decodes one frame's body (head.body_size() bytes) into out[0, head.size):
// checks the frame's XXH64, then runs the coder, which must give exactly
// head.size bytes and then its end. Pure and thread-safe; writes nothing
// past out[head.size - 1] whatever the bytes.
file_status decode_frame(const file_header& h, const frame_head& head, std::span<const std::uint8_t> body,
                         std::span<std::uint8_t> out);
// The frame's check alone, as decode_frame begins: a reader that checks a
// body before it makes room for the frame's content spends no memory on a
// damaged frame (a 16-byte frame may declare 256 MiB).
file_status check_frame(const frame_head& head, std::span<const std::uint8_t> body);

// After the last frame: the content's XXH64 against the declared one.
file_status check_content(const file_end& end, std::uint64_t digest);
// What to say of bytes found after the end.
file_status trailing_data_fault(std::uint64_t offset);

// --- Whole buffers -----------------------------------------------------------

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, std::string_view coder,
                                   std::uint64_t block_size = default_block_size);

struct decompressed {
    file_status status;
    std::vector<std::uint8_t> data;  // the content when status is fine; else empty
};
// Refuses a file that declares more than max_output bytes at the frame that
// passes the limit, before decoding it (the frames before it are decoded).
decompressed decompress(std::span<const std::uint8_t> file, std::uint64_t max_output = no_limit);

// --- Streams -----------------------------------------------------------------

// read/write as for rangekit::encode (rangekit.hpp): read fills up to n
// bytes and returns how many (0 at the end, negative on an error).
file_status compress_stream(read_callback read, write_callback write, std::string_view coder,
                            std::uint64_t block_size = default_block_size);
// Writes each frame's content once it is checked; on a fault, what was
// written before it stays written (the caller discards it).
file_status decompress_stream(read_callback read, write_callback write, std::uint64_t max_output = no_limit);

}  // namespace rangekit

// The definitions, a file a job.
#include "file/frames.hpp"
#include "file/stream.hpp"
#include "file/whole.hpp"
