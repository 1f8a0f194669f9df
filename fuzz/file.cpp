// Fuzz target `file`: any bytes as a .rk file (<rangekit/file.hpp>).
//
// Each input is decoded three ways: whole (decompress), streaming
// (decompress_stream, fed in small pieces) and frame by frame through the
// pieces a multi-threaded reader uses (parse_file_header, frame_scanner,
// check_frame, decode_frame, check_content). All three must agree on the outcome:
//   - refused: the same fault and message, never an empty message, no
//     content from decompress; the streaming form wrote no more than the
//     frames wholly present declare, and only what those frames hold;
//   - decoded: exactly the declared lengths, frame by frame and in all;
//     decode_frame wrote nothing past its frame's length; and encoding the
//     content again with the file's coder and block size gives back the
//     file. The one freedom: a frame whose coder stream is not the one the
//     encoder writes for its block yet decodes to it (so its check was
//     computed for it, not by an encoder) may differ, with the rest of the
//     file the same.
// The output limit keeps any one input fast: a file may declare up to
// 2^28 bytes a frame, and a forged check lets a garbage stream run on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <rangekit/file.hpp>

namespace {

constexpr std::uint64_t output_limit = std::uint64_t{1} << 20;
constexpr std::size_t piece = 61;  // the streaming form's reads

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "rangekit fuzz file: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// The content the frames wholly inside the input declare, walked without
// the library: an upper bound on what any decode may write.
std::uint64_t declared_by_whole_frames(std::span<const std::uint8_t> in) {
    std::uint64_t sum = 0;
    for (std::size_t at = rangekit::file_header_size; at + 8 <= in.size();) {
        const std::uint32_t size = le32(in, at), stored = le32(in, at + 4);
        if (size == 0) break;
        const std::uint64_t next = std::uint64_t{at} + 16 + stored;
        if (next > in.size()) break;
        sum += size;
        at = static_cast<std::size_t>(next);
    }
    return sum;
}

// The frame-level reader, as a multi-threaded one runs it, one frame at a
// time: its outcome, its content, and whether any decode wrote past its frame.
struct walked {
    rangekit::file_status status;
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> sizes;
};

walked walk(std::span<const std::uint8_t> in) {
    walked w;
    rangekit::file_header h;
    if (w.status = rangekit::parse_file_header(in.first(std::min(in.size(), rangekit::file_header_size)), h);
        !w.status)
        return w;
    rangekit::frame_scanner scan(h);
    rangekit::content_hash sum;
    auto at = [&] { return in.subspan(std::min<std::size_t>(in.size(), scan.offset())); };
    for (;;) {
        rangekit::frame_head head;
        const auto rest = at();
        if (w.status = scan.next(rest.first(std::min(rest.size(), rangekit::frame_head_size)), head); !w.status)
            return w;
        if (head.end) break;
        if (scan.declared_size() > output_limit) {
            w.status = {rangekit::file_fault::output_limit, ""};
            return w;
        }
        if (rest.size() - rangekit::frame_head_size < head.body_size()) {
            w.status = {rangekit::file_fault::truncated, ""};
            return w;
        }
        const auto body = rest.subspan(rangekit::frame_head_size, head.body_size());
        if (w.status = rangekit::check_frame(head, body); !w.status) return w;
        constexpr std::size_t canary = 64;
        std::vector<std::uint8_t> out(head.size + canary, 0x5A);
        w.status = rangekit::decode_frame(h, head, body, std::span(out).first(head.size));
        require(std::all_of(out.end() - canary, out.end(), [](std::uint8_t b) { return b == 0x5A; }),
                "decode_frame wrote past its frame's length");
        if (!w.status) return w;
        out.resize(head.size);
        sum.update(out);
        w.data.insert(w.data.end(), out.begin(), out.end());
        w.sizes.push_back(head.size);
    }
    rangekit::file_end end;
    const auto rest = at();
    if (w.status = scan.finish(rest.first(std::min(rest.size(), rangekit::file_end_rest_size)), end); !w.status)
        return w;
    if (w.status = rangekit::check_content(end, sum.digest()); !w.status) return w;
    if (scan.offset() != in.size()) w.status = rangekit::trailing_data_fault(scan.offset());
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);

    const rangekit::decompressed whole = rangekit::decompress(in, output_limit);

    std::vector<std::uint8_t> written;
    std::size_t pos = 0;
    const rangekit::file_status streamed = rangekit::decompress_stream(
        [&](std::uint8_t* buf, std::size_t n) -> std::ptrdiff_t {
            const std::size_t k = std::min({n, piece, size - pos});
            std::copy_n(data + pos, k, buf);
            pos += k;
            return static_cast<std::ptrdiff_t>(k);
        },
        [&](const std::uint8_t* buf, std::size_t n) {
            written.insert(written.end(), buf, buf + n);
            return true;
        },
        output_limit);

    const walked frames = walk(in);

    require(whole.status.fault == streamed.fault, "decompress and decompress_stream disagree");
    require(whole.status.message == streamed.message, "decompress and decompress_stream say different things");
    require(whole.status.fault == frames.status.fault, "decompress and the frame-level reader disagree");
    require(written.size() <= declared_by_whole_frames(in), "decompress_stream wrote more than the frames declare");
    require(written.size() <= output_limit, "decompress_stream wrote past the output limit");
    require(std::equal(written.begin(), written.end(), frames.data.begin(),
                       frames.data.begin() + static_cast<std::ptrdiff_t>(std::min(written.size(), frames.data.size()))),
            "decompress_stream and the frame-level reader wrote different content");

    if (!whole.status) {
        require(!whole.status.message.empty(), "refused without a reason");
        require(whole.data.empty(), "decompress refused but kept content");
        return 0;
    }

    // Decoded: exactly the declared lengths.
    require(written == whole.data && frames.data == whole.data, "the three decodes give different content");
    std::uint64_t declared = 0;
    for (std::size_t i = 0; i < 8; ++i) declared |= std::uint64_t{data[size - 16 + i]} << (8 * i);
    require(declared == whole.data.size(), "the content is not the length the end declares");
    require(declared_by_whole_frames(in) == whole.data.size(), "the content is not the length the frames declare");

    // Encoded again: the same file, or the same but for frames whose coder
    // stream another one than the encoder's decodes to the same block.
    rangekit::file_header h;
    require(static_cast<bool>(rangekit::parse_file_header(in.first(rangekit::file_header_size), h)), "header");
    const std::vector<std::uint8_t> again = rangekit::compress(whole.data, h.coder, h.block_size);
    if (std::equal(in.begin(), in.end(), again.begin(), again.end())) return 0;
    require(std::equal(in.begin(), in.begin() + 16, again.begin()), "encoded again: another header");
    require(std::equal(in.end() - 24, in.end(), again.end() - 24), "encoded again: another end");
    std::size_t a = 16, b = 16;
    for (const std::uint32_t s : frames.sizes) {
        require(le32(in, a) == s && le32(again, b) == s, "encoded again: other frame lengths");
        a += 16 + le32(in, a + 4);
        b += 16 + le32(again, b + 4);
    }
    require(a == size - 24 && b == again.size() - 24, "encoded again: other frames");
    return 0;
}
