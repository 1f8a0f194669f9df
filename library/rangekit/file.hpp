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
    std::uint8_t coder_id = 0;     // never changes once given: rc32 1, rc64 2, rcfloat 3, rcdouble 4, acbits 5,
                                   // rcnocarry 6, static0-rans4 7, static0-rans32 8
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

// ============================================================================
// Implementation
// ============================================================================

namespace detail::file {

inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_le32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline std::uint64_t get_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline file_status fault(file_fault f, std::string message) { return {f, std::move(message)}; }

inline std::string hex64(std::uint64_t v) {
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 15];
    return s;
}

inline std::string frame_name(const frame_head& head) {
    return "frame " + std::to_string(head.index) + " (at byte " + std::to_string(head.offset) + ")";
}

inline std::uint32_t header_check(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(XXH64(bytes, 12, 0));
}

inline std::uint64_t frame_check(const std::uint8_t* head, std::span<const std::uint8_t> payload,
                                 std::uint64_t index) {
    XXH64_state_t s;
    XXH64_reset(&s, index);
    XXH64_update(&s, head, frame_head_size);
    XXH64_update(&s, payload.data(), payload.size());
    return XXH64_digest(&s);
}

// The fault of a method id that no method of this version has: a file made
// by a later rangekit, most likely, or a damaged one resealed. The ids this
// version knows, from the run-time table, in runs: "ids 1 to 8".
inline file_status unknown_method(std::uint8_t id) {
    std::array<bool, 256> known{};
    for (const auto& c : coders()) known[c.id] = true;
    std::string ids;
    std::size_t count = 0;
    for (std::size_t i = 0; i < known.size();) {
        if (!known[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < known.size() && known[j + 1]) ++j;
        ids += (ids.empty() ? "" : ", ") + std::to_string(i);
        if (j > i) ids += (j == i + 1 ? ", " : " to ") + std::to_string(j);
        count += j - i + 1;
        i = j + 1;
    }
    return fault(file_fault::coder, "unknown method id " + std::to_string(id) + " (this rangekit knows " +
                                        (count == 1 ? "id " : "ids ") + ids + ")");
}

// Formats other files start with, to name what a file is when it is not ours.
struct foreign_magic {
    std::string_view name;
    std::string_view bytes;
};
inline constexpr foreign_magic foreign_formats[] = {
    {"gzip", "\x1F\x8B"},
    {"zstd", "\x28\xB5\x2F\xFD"},
    {"xz", "\xFD" "7zXZ"},
    {"bzip2", "BZh"},
    {"lz4", "\x04\x22\x4D\x18"},
    {"zip", "PK\x03\x04"},
    {"PNG", "\x89PNG"},
    {"7-Zip", "7z\xBC\xAF"},
    {"lzip", "LZIP"},
    {"ELF", "\x7F" "ELF"},
    {"PDF", "%PDF"},
};

}  // namespace detail::file

inline std::string_view fault_name(file_fault f) {
    switch (f) {
        case file_fault::none: return "none";
        case file_fault::empty: return "empty";
        case file_fault::not_rk: return "not_rk";
        case file_fault::version: return "version";
        case file_fault::header: return "header";
        case file_fault::coder: return "coder";
        case file_fault::block_size: return "block_size";
        case file_fault::truncated: return "truncated";
        case file_fault::frame_length: return "frame_length";
        case file_fault::frame_check: return "frame_check";
        case file_fault::stream: return "stream";
        case file_fault::end: return "end";
        case file_fault::content_check: return "content_check";
        case file_fault::trailing_data: return "trailing_data";
        case file_fault::output_limit: return "output_limit";
        case file_fault::read_error: return "read_error";
        case file_fault::write_error: return "write_error";
        case file_fault::argument: return "argument";
    }
    return "unknown";
}

inline file_status make_file_header(std::string_view coder, std::uint64_t block_size, file_header& h) {
    using namespace detail::file;
    const coder_info* c = find_coder(coder);
    if (!c) return fault(file_fault::argument, "no coder named \"" + std::string(coder) + "\"");
    if (block_size < min_block_size || block_size > max_block_size)
        return fault(file_fault::argument, "block size " + std::to_string(block_size) + " is out of range (" +
                                               std::to_string(min_block_size) + " to " +
                                               std::to_string(max_block_size) + " bytes)");
    h = file_header{file_version, c->id, c->name, static_cast<std::uint32_t>(block_size)};
    return {};
}

inline std::array<std::uint8_t, file_header_size> file_header_bytes(const file_header& h) {
    using namespace detail::file;
    std::array<std::uint8_t, file_header_size> b{};
    std::memcpy(b.data(), file_magic.data(), file_magic.size());
    b[4] = h.version;
    b[5] = h.coder_id;
    b[6] = 0;  // flags: none defined in version 1
    b[7] = 0;
    put_le32(&b[8], h.block_size);
    put_le32(&b[12], header_check(b.data()));
    return b;
}

inline file_status parse_file_header(std::span<const std::uint8_t> bytes, file_header& h) {
    using namespace detail::file;
    if (bytes.empty()) return fault(file_fault::empty, "empty, not a rangekit file");
    const std::size_t n = std::min(bytes.size(), file_magic.size());
    if (std::memcmp(bytes.data(), file_magic.data(), n) != 0) {
        for (const auto& f : foreign_formats)
            if (bytes.size() >= f.bytes.size() && std::memcmp(bytes.data(), f.bytes.data(), f.bytes.size()) == 0)
                return fault(file_fault::not_rk, "not a rangekit file (it starts as " + std::string(f.name) +
                                                     " data does)");
        return fault(file_fault::not_rk, "not a rangekit file (no rangekit magic number at its start)");
    }
    if (bytes.size() < 5)
        return fault(file_fault::truncated, "truncated inside its header (at byte " + std::to_string(bytes.size()) + ")");
    if (bytes[4] != file_version)
        return fault(file_fault::version, "rangekit file format version " + std::to_string(bytes[4]) +
                                              ", this program reads version " + std::to_string(file_version));
    if (bytes.size() < file_header_size)
        return fault(file_fault::truncated, "truncated inside its header (at byte " + std::to_string(bytes.size()) + ")");
    if (get_le32(&bytes[12]) != header_check(bytes.data()))
        return fault(file_fault::header, "damaged file header (its check does not match)");
    if (bytes[6] != 0 || bytes[7] != 0)
        return fault(file_fault::header, "the file header has flags this program does not know");
    const coder_info* c = find_coder_by_id(bytes[5]);
    if (!c) return unknown_method(bytes[5]);
    const std::uint32_t block = get_le32(&bytes[8]);
    if (block < min_block_size || block > max_block_size)
        return fault(file_fault::block_size, "block size " + std::to_string(block) + " is out of range");
    h = file_header{bytes[4], c->id, c->name, block};
    return {};
}

inline void encode_frame(const file_header& h, std::uint64_t index, std::span<const std::uint8_t> block,
                         std::vector<std::uint8_t>& frame) {
    using namespace detail::file;
    frame.clear();
    frame.resize(frame_head_size);
    if (const coder_info* c = find_coder_by_id(h.coder_id)) c->append(block, frame);
    const std::size_t stored = frame.size() - frame_head_size;
    put_le32(&frame[0], static_cast<std::uint32_t>(block.size()));
    put_le32(&frame[4], static_cast<std::uint32_t>(stored));
    const std::uint64_t check = frame_check(frame.data(), {frame.data() + frame_head_size, stored}, index);
    frame.resize(frame.size() + frame_check_size);
    put_le64(&frame[frame_head_size + stored], check);
}

inline std::vector<std::uint8_t> encode_frame(const file_header& h, std::uint64_t index,
                                              std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> frame;
    encode_frame(h, index, block, frame);
    return frame;
}

inline std::array<std::uint8_t, file_end_size> file_end_bytes(std::uint64_t size, std::uint64_t hash) {
    using namespace detail::file;
    std::array<std::uint8_t, file_end_size> b{};
    // The end marker, a frame head of size 0 (which no frame has), then the
    // content's length and XXH64.
    put_le32(&b[0], 0);
    put_le32(&b[4], 0);
    put_le64(&b[8], size);
    put_le64(&b[16], hash);
    return b;
}

inline file_status frame_scanner::next(std::span<const std::uint8_t> bytes, frame_head& head) {
    using namespace detail::file;
    head = frame_head{};
    head.index = frames_;
    head.offset = offset_;
    if (bytes.size() < frame_head_size) {
        if (bytes.empty())
            return fault(file_fault::truncated, "truncated after " + std::to_string(frames_) + " frame" +
                                                    (frames_ == 1 ? "" : "s") + " (at byte " +
                                                    std::to_string(offset_) + "): its end is missing");
        return fault(file_fault::truncated, "truncated at byte " + std::to_string(offset_ + bytes.size()) +
                                                ", inside the head of frame " + std::to_string(frames_) +
                                                " or of the end");
    }
    const std::uint32_t size = get_le32(&bytes[0]), stored = get_le32(&bytes[4]);
    if (size == 0) {
        if (stored != 0) return fault(file_fault::frame_length, "damaged end marker at byte " + std::to_string(offset_));
        head.end = true;
        offset_ += frame_head_size;
        return {};
    }
    if (size > h_.block_size)
        return fault(file_fault::frame_length, frame_name(head) + " declares " + std::to_string(size) +
                                                   " bytes, more than the block size " +
                                                   std::to_string(h_.block_size));
    const coder_info* method = find_coder_by_id(h_.coder_id);
    if (!method || stored > method->max_stream(size))
        return fault(file_fault::frame_length, frame_name(head) + " declares a coder stream of " +
                                                   std::to_string(stored) + " bytes for " + std::to_string(size) +
                                                   ", longer than any encoder writes");
    if (short_seen_)
        return fault(file_fault::frame_length, "frame " + std::to_string(frames_ - 1) +
                                                   " is shorter than the block size but is not the last");
    short_seen_ = size < h_.block_size;
    head.size = size;
    head.stored = stored;
    ++frames_;
    size_ += size;
    offset_ += frame_head_size + head.body_size();
    return {};
}

inline file_status frame_scanner::finish(std::span<const std::uint8_t> bytes, file_end& end) {
    using namespace detail::file;
    if (bytes.size() < file_end_rest_size)
        return fault(file_fault::truncated, "truncated inside the end (at byte " +
                                                std::to_string(offset_ + bytes.size()) + ")");
    end.frames = frames_;
    end.size = get_le64(&bytes[0]);
    end.content_hash = get_le64(&bytes[8]);
    offset_ += file_end_rest_size;
    if (end.size != size_)
        return fault(file_fault::end, "the end declares " + std::to_string(end.size) + " bytes of content, the " +
                                          std::to_string(frames_) + " frames hold " + std::to_string(size_) +
                                          " (a frame lost or the end damaged)");
    return {};
}

namespace detail::file {

inline bool body_fits(const frame_head& head, std::span<const std::uint8_t> body) {
    return !head.end && body.size() == head.body_size();
}

inline file_status check_body(const frame_head& head, std::span<const std::uint8_t> body) {
    std::uint8_t head_bytes[frame_head_size];
    put_le32(&head_bytes[0], head.size);
    put_le32(&head_bytes[4], head.stored);
    if (frame_check(head_bytes, body.first(head.stored), head.index) != get_le64(&body[head.stored]))
        return fault(file_fault::frame_check, frame_name(head) + " is damaged (its check does not match)");
    return {};
}

// The coder's part of decode_frame, on a body already checked.
inline file_status decode_checked(const file_header& h, const frame_head& head, std::span<const std::uint8_t> body,
                                  std::span<std::uint8_t> out) {
    const coder_info* c = find_coder_by_id(h.coder_id);
    if (!c) return unknown_method(h.coder_id);
    switch (c->decode_exact(body.first(head.stored), out.first(head.size))) {
        case block_outcome::exact: return {};
        case block_outcome::bad_stream:
            return fault(file_fault::stream, frame_name(head) + ": not a " + std::string(c->name) + " stream");
        case block_outcome::too_long:
            return fault(file_fault::stream, frame_name(head) + ": its " + std::string(c->name) +
                                                 " stream goes on past the frame's " + std::to_string(head.size) +
                                                 " bytes");
        case block_outcome::too_short:
            return fault(file_fault::stream, frame_name(head) + ": its " + std::string(c->name) +
                                                 " stream ends before the frame's " + std::to_string(head.size) +
                                                 " bytes");
    }
    return fault(file_fault::stream, frame_name(head) + ": undecodable");
}

}  // namespace detail::file

inline file_status check_frame(const frame_head& head, std::span<const std::uint8_t> body) {
    using namespace detail::file;
    if (!body_fits(head, body))
        return fault(file_fault::argument, "check_frame: the body does not fit the frame's head");
    return check_body(head, body);
}

inline file_status decode_frame(const file_header& h, const frame_head& head, std::span<const std::uint8_t> body,
                                std::span<std::uint8_t> out) {
    using namespace detail::file;
    if (!body_fits(head, body) || out.size() < head.size)
        return fault(file_fault::argument, "decode_frame: the body or the output does not fit the frame's head");
    if (file_status s = check_body(head, body); !s) return s;
    return decode_checked(h, head, body, out);
}

inline file_status check_content(const file_end& end, std::uint64_t digest) {
    using namespace detail::file;
    if (end.content_hash != digest)
        return fault(file_fault::content_check, "the content's checksum does not match (XXH64 declared " +
                                                    hex64(end.content_hash) + ", decoded " + hex64(digest) + ")");
    return {};
}

inline file_status trailing_data_fault(std::uint64_t offset) {
    return detail::file::fault(file_fault::trailing_data,
                               "unexpected data after the end of the rangekit file, at byte " + std::to_string(offset));
}

// --- Whole buffers -----------------------------------------------------------

inline std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, std::string_view coder,
                                          std::uint64_t block_size) {
    file_header h;
    if (file_status s = make_file_header(coder, block_size, h); !s) {
#if defined(__cpp_exceptions)
        throw std::invalid_argument(s.message);
#else
        std::abort();  // built without exceptions (wasm32, say): a caller's error ends the program
#endif
    }
    const auto head = file_header_bytes(h);
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.reserve(data.size() / 2 + 64);
    std::vector<std::uint8_t> frame;
    content_hash sum;
    std::uint64_t index = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += h.block_size, ++index) {
        const auto block = data.subspan(pos, std::min<std::size_t>(h.block_size, data.size() - pos));
        sum.update(block);
        encode_frame(h, index, block, frame);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    const auto end = file_end_bytes(data.size(), sum.digest());
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

inline decompressed decompress(std::span<const std::uint8_t> file, std::uint64_t max_output) {
    using namespace detail::file;
    decompressed d;
    file_header h;
    if (file_status s = parse_file_header(file.first(std::min(file.size(), file_header_size)), h); !s) {
        d.status = std::move(s);
        return d;
    }
    frame_scanner scan(h);
    content_hash sum;
    auto rest = [&] { return file.subspan(static_cast<std::size_t>(scan.offset())); };
    auto fail = [&](file_status s) {
        d.data.clear();
        d.status = std::move(s);
        return std::move(d);
    };
    for (;;) {
        frame_head head;
        const auto at = rest();
        if (file_status s = scan.next(at.first(std::min(at.size(), frame_head_size)), head); !s) return fail(s);
        if (head.end) break;
        if (scan.declared_size() > max_output)
            return fail(fault(file_fault::output_limit, "the content is longer than the limit of " +
                                                            std::to_string(max_output) + " bytes"));
        const auto body_at = at.subspan(frame_head_size);
        if (body_at.size() < head.body_size())
            return fail(fault(file_fault::truncated, "truncated inside " + frame_name(head)));
        const auto body = body_at.first(head.body_size());
        if (file_status s = check_body(head, body); !s) return fail(s);
        const std::size_t was = d.data.size();
        d.data.resize(was + head.size);
        if (file_status s = decode_checked(h, head, body, std::span<std::uint8_t>(d.data).subspan(was)); !s)
            return fail(s);
        sum.update(std::span<const std::uint8_t>(d.data).subspan(was));
    }
    file_end end;
    const auto at = rest();
    if (file_status s = scan.finish(at.first(std::min(at.size(), file_end_rest_size)), end); !s) return fail(s);
    if (file_status s = check_content(end, sum.digest()); !s) return fail(s);
    if (scan.offset() != file.size()) return fail(trailing_data_fault(scan.offset()));
    return d;
}

// --- Streams -----------------------------------------------------------------

namespace detail::file {

// Fills buf[0, n) from the callback as far as the input goes; the count
// read, or -1 on a read error.
inline std::ptrdiff_t read_full(const read_callback& read, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::ptrdiff_t r = read(buf + got, n - got);
        if (r < 0 || static_cast<std::size_t>(r) > n - got) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::ptrdiff_t>(got);
}

inline file_status read_fault() { return fault(file_fault::read_error, "read error"); }
inline file_status write_fault() { return fault(file_fault::write_error, "write error"); }

}  // namespace detail::file

inline file_status compress_stream(read_callback read, write_callback write, std::string_view coder,
                                   std::uint64_t block_size) {
    using namespace detail::file;
    file_header h;
    if (file_status s = make_file_header(coder, block_size, h); !s) return s;
    const auto head = file_header_bytes(h);
    if (!write(head.data(), head.size())) return write_fault();
    std::vector<std::uint8_t> block(h.block_size), frame;
    content_hash sum;
    std::uint64_t index = 0, total = 0;
    for (;; ++index) {
        const std::ptrdiff_t n = read_full(read, block.data(), block.size());
        if (n < 0) return read_fault();
        if (n == 0) break;
        const auto b = std::span<const std::uint8_t>(block).first(static_cast<std::size_t>(n));
        sum.update(b);
        total += b.size();
        encode_frame(h, index, b, frame);
        if (!write(frame.data(), frame.size())) return write_fault();
        if (static_cast<std::size_t>(n) < block.size()) break;
    }
    const auto end = file_end_bytes(total, sum.digest());
    if (!write(end.data(), end.size())) return write_fault();
    return {};
}

inline file_status decompress_stream(read_callback read, write_callback write, std::uint64_t max_output) {
    using namespace detail::file;
    std::uint8_t first[file_header_size];
    const std::ptrdiff_t n = read_full(read, first, sizeof first);
    if (n < 0) return read_fault();
    file_header h;
    if (file_status s = parse_file_header({first, static_cast<std::size_t>(n)}, h); !s) return s;
    frame_scanner scan(h);
    content_hash sum;
    std::vector<std::uint8_t> body, block;
    for (;;) {
        std::uint8_t head_bytes[frame_head_size];
        const std::ptrdiff_t m = read_full(read, head_bytes, sizeof head_bytes);
        if (m < 0) return read_fault();
        frame_head head;
        if (file_status s = scan.next({head_bytes, static_cast<std::size_t>(m)}, head); !s) return s;
        if (head.end) break;
        if (scan.declared_size() > max_output)
            return fault(file_fault::output_limit,
                         "the content is longer than the limit of " + std::to_string(max_output) + " bytes");
        // The body is read in pieces, so that a short file declaring a long
        // frame costs no more memory than it holds.
        body.clear();
        const std::size_t want = head.body_size();
        while (body.size() < want) {
            const std::size_t was = body.size();
            const std::size_t piece = std::min<std::size_t>(want - was, std::size_t{1} << 20);
            body.resize(was + piece);
            const std::ptrdiff_t r = read_full(read, body.data() + was, piece);
            if (r < 0) return read_fault();
            if (static_cast<std::size_t>(r) < piece)
                return fault(file_fault::truncated, "truncated inside " + frame_name(head));
        }
        if (file_status s = check_body(head, body); !s) return s;
        block.resize(head.size);
        if (file_status s = decode_checked(h, head, body, block); !s) return s;
        sum.update(block);
        if (!write(block.data(), block.size())) return write_fault();
    }
    std::uint8_t end_bytes[file_end_rest_size];
    const std::ptrdiff_t e = read_full(read, end_bytes, sizeof end_bytes);
    if (e < 0) return read_fault();
    file_end end;
    if (file_status s = scan.finish({end_bytes, static_cast<std::size_t>(e)}, end); !s) return s;
    if (file_status s = check_content(end, sum.digest()); !s) return s;
    std::uint8_t extra;
    const std::ptrdiff_t x = read_full(read, &extra, 1);
    if (x < 0) return read_fault();
    if (x > 0) return trailing_data_fault(scan.offset());
    return {};
}

}  // namespace rangekit
