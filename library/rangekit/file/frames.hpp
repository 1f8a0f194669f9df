// The .rk format's pieces: the header, frames, the scanner of a file's frames,
// a frame's check and decode, the end.
// Part of <rangekit/file.hpp>, which declares what is defined here.
#pragma once

#include "../file.hpp"
#include "core/little_endian.hpp"

namespace rangekit {

namespace detail::file {

using rk::get_le32;  // core/little_endian.hpp
using rk::get_le64;
using rk::put_le32;
using rk::put_le64;

// Takes the message by value and moves it on, so a string built at the call is not copied. Success
// has no helper: it is written as an empty {}, whose fault is none.
inline file_status fault(file_fault f, std::string message) { return {f, std::move(message)}; }

// Fills from the last digit back, four bits a step, so leading zeros stay and the result is 16
// digits wide: 0x2a gives fourteen zeros and then 2a.
inline std::string hex64(std::uint64_t v) {
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 15];
    return s;
}

inline std::string frame_name(const frame_head& head) {
    return "frame " + std::to_string(head.index) + " (at byte " + std::to_string(head.offset) + ")";
}

// The low 32 bits of XXH64 over bytes 0 to 11. The check's own field at 12 lies outside the hashed
// range, so the same function serves writing and reading; bytes 0 to 11 must be final before it is
// called.
inline std::uint32_t header_check(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(XXH64(bytes, 12, 0));
}

// The frame's index is the hash's seed, so a frame that is intact but moved, repeated or put in
// another's place fails its check. Head and payload are fed separately because they need not be
// adjacent: check_body rebuilds the head in an array of its own.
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
    // One slot for each value of a byte, so the ids come out ascending whatever the order of the
    // run-time table.
    std::array<bool, 256> known{};
    for (const auto& c : coders()) known[c.id] = true;
    std::string ids;
    std::size_t count = 0;
    for (std::size_t i = 0; i < known.size();) {
        if (!known[i]) {
            ++i;
            continue;
        }
        // i and j are the first and last id of a run, both included. Ids 1, 2, 3, 5, 6 and 9 print
        // as "1 to 3, 5, 6, 9": two neighbours are listed, and only three or more become a range.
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
    // A view built from a literal stops at its first zero byte, so a signature that contains one
    // would need an explicit length.
    std::string_view name;
    std::string_view bytes;
};
// The first match wins, so an entry that is a prefix of another would have to come after it. Two
// literals are split because a hex escape takes in every hex digit that follows: the 7 after \xFD
// and the E after \x7F would otherwise become part of the escape.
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
    // There is no default case, so a compiler that checks enum switches can point out a new fault
    // left without a name. A value outside the enum falls through to "unknown".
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
    // The range is tested on the 64-bit value, before the cast below narrows it: 2^32 + 1 would
    // otherwise pass as a block size of 1.
    if (block_size < min_block_size || block_size > max_block_size)
        return fault(file_fault::argument, "block size " + std::to_string(block_size) + " is out of range (" +
                                               std::to_string(min_block_size) + " to " +
                                               std::to_string(max_block_size) + " bytes)");
    // The name comes from the coder's entry, not from the argument, so h does not refer to the
    // caller's string. h is written only when both checks pass.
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
    // Must come last: it hashes the twelve bytes set above, and a field changed after it would
    // make parse_file_header refuse the header.
    put_le32(&b[12], header_check(b.data()));
    return b;
}

// The order of the checks decides which fault a bad header gets. h is assigned only at the end, so
// on a fault it keeps what it held.
inline file_status parse_file_header(std::span<const std::uint8_t> bytes, file_header& h) {
    using namespace detail::file;
    if (bytes.empty()) return fault(file_fault::empty, "empty, not a rangekit file");
    // Compares no more than what is there. A file of only the first three magic bytes passes here
    // and is reported as truncated, not as foreign.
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
    // Judged before the length and the header's check, so a file of another version is named as
    // such even if the rest of its header is laid out differently.
    if (bytes[4] != file_version)
        return fault(file_fault::version, "rangekit file format version " + std::to_string(bytes[4]) +
                                              ", this program reads version " + std::to_string(file_version));
    if (bytes.size() < file_header_size)
        return fault(file_fault::truncated, "truncated inside its header (at byte " + std::to_string(bytes.size()) + ")");
    // Comes before any other field is used, so a flipped bit in the method id or the block size is
    // reported as damage and not as an unknown method or a bad size.
    if (get_le32(&bytes[12]) != header_check(bytes.data()))
        return fault(file_fault::header, "damaged file header (its check does not match)");
    if (bytes[6] != 0 || bytes[7] != 0)
        return fault(file_fault::header, "the file header has flags this program does not know");
    const coder_info* c = find_coder_by_id(bytes[5]);
    if (!c) return unknown_method(bytes[5]);
    const std::uint32_t block = get_le32(&bytes[8]);
    // A matching check does not prove the value is in range. The scanner holds every frame's size
    // to this number, so the limit here also limits what a frame can ask a reader to hold.
    if (block < min_block_size || block > max_block_size)
        return fault(file_fault::block_size, "block size " + std::to_string(block) + " is out of range");
    h = file_header{bytes[4], c->id, c->name, block};
    return {};
}

// The head's room is made first, the coder appends after it, and the lengths are filled in once
// known. A block of 100 bytes with a stream of 40 gives 8 + 40 + 8 = 56 bytes. The block must not
// be empty: a size of 0 is what marks the end.
inline void encode_frame(const file_header& h, std::uint64_t index, std::span<const std::uint8_t> block,
                         std::vector<std::uint8_t>& frame) {
    using namespace detail::file;
    // Clearing a vector keeps its capacity, so a caller that passes the same buffer for each frame
    // avoids most allocations.
    frame.clear();
    frame.resize(frame_head_size);
    if (const coder_info* c = find_coder_by_id(h.coder_id)) c->append(block, frame);
    const std::size_t stored = frame.size() - frame_head_size;
    put_le32(&frame[0], static_cast<std::uint32_t>(block.size()));
    put_le32(&frame[4], static_cast<std::uint32_t>(stored));
    // Taken before the resize below, which may move the buffer and leave the payload's pointer
    // dangling.
    const std::uint64_t check = frame_check(frame.data(), {frame.data() + frame_head_size, stored}, index);
    frame.resize(frame.size() + frame_check_size);
    put_le64(&frame[frame_head_size + stored], check);
}

inline std::vector<std::uint8_t> encode_frame(const file_header& h, std::uint64_t index,
                                              std::span<const std::uint8_t> block) {
    // Starts from a new buffer on each call; a loop over many blocks does better with the overload
    // that reuses one.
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
    // Has to be zero as well: next() reports size 0 with any other stored length as a damaged end
    // marker.
    put_le32(&b[4], 0);
    // The reader takes the end in two parts: next() gets the first 8 bytes and finish() the other
    // 16, so these two fields are at 0 and 8 there.
    put_le64(&b[8], size);
    put_le64(&b[16], hash);
    return b;
}

// The scanner's own state changes only on success. head is reset and given its place first, so
// that the messages can name the frame.
inline file_status frame_scanner::next(std::span<const std::uint8_t> bytes, frame_head& head) {
    using namespace detail::file;
    head = frame_head{};
    head.index = frames_;
    head.offset = offset_;
    // No bytes at all means the file was cut exactly between two frames. One to seven mean a cut
    // inside a head, which may be a frame's or the end's, as both are 8 bytes long.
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
    // The limit depends on the method and on this frame's own size, not on the block size, and is
    // tested before the caller reads or makes room for the body.
    const coder_info* method = find_coder_by_id(h_.coder_id);
    if (!method || stored > method->max_stream(size))
        return fault(file_fault::frame_length, frame_name(head) + " declares a coder stream of " +
                                                   std::to_string(stored) + " bytes for " + std::to_string(size) +
                                                   ", longer than any encoder writes");
    // The end marker has returned above, so reaching this line means another frame follows a short
    // one. With blocks of 4096, a frame of 1000 is accepted and the next one is refused. frames_
    // does not count the current frame yet, so frames_ - 1 names the short one.
    if (short_seen_)
        return fault(file_fault::frame_length, "frame " + std::to_string(frames_ - 1) +
                                                   " is shorter than the block size but is not the last");
    short_seen_ = size < h_.block_size;
    head.size = size;
    head.stored = stored;
    ++frames_;
    size_ += size;
    // Moves past the head, the stream and the check, though the caller has still to read the body:
    // a stream of 40 bytes advances the offset by 56.
    offset_ += frame_head_size + head.body_size();
    return {};
}

// To be called once, after next() has set head.end and moved the offset past the marker's 8 bytes.
inline file_status frame_scanner::finish(std::span<const std::uint8_t> bytes, file_end& end) {
    using namespace detail::file;
    if (bytes.size() < file_end_rest_size)
        return fault(file_fault::truncated, "truncated inside the end (at byte " +
                                                std::to_string(offset_ + bytes.size()) + ")");
    // The count is the scanner's own, as the file does not store one. end is filled before the
    // totals are compared, so it holds the declared values even when the fault is returned.
    end.frames = frames_;
    end.size = get_le64(&bytes[0]);
    end.content_hash = get_le64(&bytes[8]);
    offset_ += file_end_rest_size;
    // Catches a last frame lost whole, which no frame's check can show: of 4096 + 4096 + 1000
    // declared as 9192, only 8192 remain.
    if (end.size != size_)
        return fault(file_fault::end, "the end declares " + std::to_string(end.size) + " bytes of content, the " +
                                          std::to_string(frames_) + " frames hold " + std::to_string(size_) +
                                          " (a frame lost or the end damaged)");
    return {};
}

namespace detail::file {

// Asks for the exact length, not just enough. check_body and decode_checked rely on it when they
// cut the stream out of the body and read the 8 bytes behind it.
inline bool body_fits(const frame_head& head, std::span<const std::uint8_t> body) {
    return !head.end && body.size() == head.body_size();
}

// Rebuilds the head's 8 bytes from the parsed lengths; they equal those in the file, so the caller
// need not keep them. body_fits must hold first.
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
    // Both spans are cut to the frame's lengths, so the coder is not given the check's bytes as
    // input nor the spare room of a larger out.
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

// A body of the wrong length is the caller's mistake and gets the argument fault, so frame_check
// is left to mean damaged bytes.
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
    // Runs before the coder, so a damaged frame leaves out untouched, and a stream fault means
    // bytes that match their check but do not decode to the declared length. It runs even after
    // check_frame, which then costs a second hash of the body.
    if (file_status s = check_body(head, body); !s) return s;
    return decode_checked(h, head, body, out);
}

// The frames' checks cover the stored streams; this one covers the decoded bytes. The digest must
// come from every frame's content, fed in file order.
inline file_status check_content(const file_end& end, std::uint64_t digest) {
    using namespace detail::file;
    if (end.content_hash != digest)
        return fault(file_fault::content_check, "the content's checksum does not match (XXH64 declared " +
                                                    hex64(end.content_hash) + ", decoded " + hex64(digest) + ")");
    return {};
}

// Tests nothing itself: the caller has already found the extra bytes and passes the offset of the
// first one.
inline file_status trailing_data_fault(std::uint64_t offset) {
    return detail::file::fault(file_fault::trailing_data,
                               "unexpected data after the end of the rangekit file, at byte " + std::to_string(offset));
}

}  // namespace rangekit
