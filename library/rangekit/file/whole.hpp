// Whole .rk files in memory: compress and decompress.
// Part of <rangekit/file.hpp>, which declares what is defined here.
#pragma once

#include "../file.hpp"

namespace rangekit {

// Does the same work as the stream functions on whole buffers, through the same header, frame,
// hash and end helpers. Compression appends each encoded frame to one vector; decompression walks
// the file by the scanner's offset and decodes each block straight into the tail of its output. A
// failed decompression hands back a status and no data.
inline std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, std::string_view coder,
                                          std::uint64_t block_size) {
    file_header h;
    // The returned vector has no place for a status, so a refused coder or block size cannot be
    // reported through it.
    if (file_status s = make_file_header(coder, block_size, h); !s) {
#if defined(__cpp_exceptions)
        throw std::invalid_argument(s.message);
#else
        std::abort();  // built without exceptions (wasm32, say): a caller's error ends the program
#endif
    }
    const auto head = file_header_bytes(h);
    std::vector<std::uint8_t> out(head.begin(), head.end());
    // A first guess at the size; a longer result just makes the vector grow.
    out.reserve(data.size() / 2 + 64);
    std::vector<std::uint8_t> frame;
    content_hash sum;
    std::uint64_t index = 0;
    for (std::size_t pos = 0; pos < data.size(); pos += h.block_size, ++index) {
        // The last block takes what is left: 2500 bytes in blocks of 1000 give 1000, 1000 and 500.
        // Empty data gives no frames, only header and end.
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
    // Follows the scanner, so each call gives the bytes from its current offset on.
    auto rest = [&] { return file.subspan(static_cast<std::size_t>(scan.offset())); };
    // Drops the blocks decoded so far. The move is needed because d is captured by reference and
    // would otherwise be copied.
    auto fail = [&](file_status s) {
        d.data.clear();
        d.status = std::move(s);
        return std::move(d);
    };
    for (;;) {
        frame_head head;
        // Taken before next moves the scanner on, so the body is found frame_head_size bytes into
        // this span.
        const auto at = rest();
        if (file_status s = scan.next(at.first(std::min(at.size(), frame_head_size)), head); !s) return fail(s);
        if (head.end) break;
        if (scan.declared_size() > max_output)
            return fail(fault(file_fault::output_limit, "the content is longer than the limit of " +
                                                            std::to_string(max_output) + " bytes"));
        const auto body_at = at.subspan(frame_head_size);
        // Must precede first below, which is undefined for more bytes than the span holds.
        if (body_at.size() < head.body_size())
            return fail(fault(file_fault::truncated, "truncated inside " + frame_name(head)));
        const auto body = body_at.first(head.body_size());
        if (file_status s = check_body(head, body); !s) return fail(s);
        const std::size_t was = d.data.size();
        d.data.resize(was + head.size);
        // The span is made after the resize, which may have moved the vector's storage.
        if (file_status s = decode_checked(h, head, body, std::span<std::uint8_t>(d.data).subspan(was)); !s)
            return fail(s);
        sum.update(std::span<const std::uint8_t>(d.data).subspan(was));
    }
    file_end end;
    const auto at = rest();
    if (file_status s = scan.finish(at.first(std::min(at.size(), file_end_rest_size)), end); !s) return fail(s);
    if (file_status s = check_content(end, sum.digest()); !s) return fail(s);
    // After finish the offset stands just past the end, so any difference from the file's size
    // means bytes follow it.
    if (scan.offset() != file.size()) return fail(trailing_data_fault(scan.offset()));
    return d;
}

}  // namespace rangekit
