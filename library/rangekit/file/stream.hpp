// .rk files as streams over callbacks, a block in memory at a time.
// Part of <rangekit/file.hpp>, which declares what is defined here.
#pragma once

#include "../file.hpp"

namespace rangekit {

namespace detail::file {

// Reads fill their buffers as far as the input goes: read_up_to
// (rangekit.hpp), the count read or -1 on a read error.
using rangekit::detail::read_up_to;

// Writes and reads a .rk file through callbacks. Compression puts out the header, a frame for each
// block in index order, then an end holding the total length and a digest of the content.
// Decompression takes them in the same order, with one frame_scanner keeping its place: next for
// each head, finish once the end head has come. Both sides hash the plain bytes, so the digests
// can be compared. A failure returns at once, and what was already written stays with the
// receiver.
inline file_status read_fault() { return fault(file_fault::read_error, "read error"); }
inline file_status write_fault() { return fault(file_fault::write_error, "write error"); }

}  // namespace detail::file

inline file_status compress_stream(read_callback read, write_callback write, std::string_view coder,
                                   std::uint64_t block_size) {
    using namespace detail::file;
    file_header h;
    // Comes before the first write, so a refused coder or block size leaves the output untouched.
    if (file_status s = make_file_header(coder, block_size, h); !s) return s;
    const auto head = file_header_bytes(h);
    if (!write(head.data(), head.size())) return write_fault();
    std::vector<std::uint8_t> block(h.block_size), frame;
    content_hash sum;
    std::uint64_t index = 0, total = 0;
    for (;; ++index) {
        const std::ptrdiff_t n = read_up_to(read, block.data(), block.size());
        if (n < 0) return read_fault();
        // Empty input, or input ending exactly on a block boundary, stops here without an empty
        // frame: with blocks of 1000, an input of 2000 reads 1000, 1000, 0 and gives two frames.
        if (n == 0) break;
        const auto b = std::span<const std::uint8_t>(block).first(static_cast<std::size_t>(n));
        sum.update(b);
        total += b.size();
        encode_frame(h, index, b, frame);
        if (!write(frame.data(), frame.size())) return write_fault();
        // read_up_to comes back short only at the end of input, so the callback is not asked
        // again.
        if (static_cast<std::size_t>(n) < block.size()) break;
    }
    const auto end = file_end_bytes(total, sum.digest());
    if (!write(end.data(), end.size())) return write_fault();
    return {};
}

inline file_status decompress_stream(read_callback read, write_callback write, std::uint64_t max_output) {
    using namespace detail::file;
    std::uint8_t first[file_header_size];
    const std::ptrdiff_t n = read_up_to(read, first, sizeof first);
    if (n < 0) return read_fault();
    file_header h;
    if (file_status s = parse_file_header({first, static_cast<std::size_t>(n)}, h); !s) return s;
    frame_scanner scan(h);
    content_hash sum;
    std::vector<std::uint8_t> body, block;
    for (;;) {
        std::uint8_t head_bytes[frame_head_size];
        const std::ptrdiff_t m = read_up_to(read, head_bytes, sizeof head_bytes);
        if (m < 0) return read_fault();
        frame_head head;
        if (file_status s = scan.next({head_bytes, static_cast<std::size_t>(m)}, head); !s) return s;
        if (head.end) break;
        // Tested before the body is read, so none of the block that passes the limit is written,
        // not even the part that would fit.
        if (scan.declared_size() > max_output)
            return fault(file_fault::output_limit,
                         "the content is longer than the limit of " + std::to_string(max_output) + " bytes");
        // The body is read in pieces, so that a short file declaring a long
        // frame costs no more memory than it holds.
        body.clear();
        const std::size_t want = head.body_size();
        while (body.size() < want) {
            const std::size_t was = body.size();
            // A body of 2500000 bytes arrives as 1048576, 1048576 and 402848.
            const std::size_t piece = std::min<std::size_t>(want - was, std::size_t{1} << 20);
            body.resize(was + piece);
            const std::ptrdiff_t r = read_up_to(read, body.data() + was, piece);
            if (r < 0) return read_fault();
            if (static_cast<std::size_t>(r) < piece)
                return fault(file_fault::truncated, "truncated inside " + frame_name(head));
        }
        if (file_status s = check_body(head, body); !s) return s;
        // Decoding has to fill exactly head.size bytes, and the block is hashed and written only
        // once that has succeeded.
        block.resize(head.size);
        if (file_status s = decode_checked(h, head, body, block); !s) return s;
        sum.update(block);
        if (!write(block.data(), block.size())) return write_fault();
    }
    // The loop has already consumed the end's first frame_head_size bytes as a head, so just the
    // rest is read here.
    std::uint8_t end_bytes[file_end_rest_size];
    const std::ptrdiff_t e = read_up_to(read, end_bytes, sizeof end_bytes);
    if (e < 0) return read_fault();
    file_end end;
    if (file_status s = scan.finish({end_bytes, static_cast<std::size_t>(e)}, end); !s) return s;
    // The digest is known only after the last block, so a mismatch is reported when the whole
    // output has been written.
    if (file_status s = check_content(end, sum.digest()); !s) return s;
    std::uint8_t extra;
    const std::ptrdiff_t x = read_up_to(read, &extra, 1);
    if (x < 0) return read_fault();
    if (x > 0) return trailing_data_fault(scan.offset());
    return {};
}

}  // namespace rangekit
