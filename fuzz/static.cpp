// The fuzz targets of the static methods (<rangekit/rangekit.hpp>): each
// input is run through every method of rangekit::coders() that is not a
// tool, taken from that run-time table, so that a static method added to the
// registry is fuzzed with nothing written here. The build defines
// RANGEKIT_FUZZ_CHECK, one of:
//
//   decode_any   the input as a stream of each method, decoded whole, under
//                an output limit, through callbacks in small pieces and into
//                an exact length; the outcomes must agree: a refusal keeps
//                the same blocks, a limit exactly the allowed bytes. A stream
//                that decodes is held against the encoder: each of its blocks
//                coded again alone gives the same payload wherever it gives
//                the same table (the table being the one freedom a valid
//                stream has beside its blocks' lengths), and no frequency
//                takes two bytes where one holds it. (The checks that walk
//                the stream, fuzz/static_layout.hpp, are for the methods of
//                the static order-0 model; another model's get the others.)
//   round_trip   the input encoded by each method, whole and through
//                callbacks (the same stream), within max_stream, decoded back
//                exactly by each decoder, under a limit one byte short, and
//                refused when cut short or followed by a byte. The inputs are
//                shorter than a block: streams of many blocks are the decode
//                target's (whose blocks may be short) and the tests'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include <rangekit/rangekit.hpp>

#include "fuzz/static_layout.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// A garbage stream may hold many blocks of one repeated byte, some twenty
// bytes a block of 128 KiB: the limit keeps one input fast, and so does
// running the checks that decode it again and again only on the shorter ones.
constexpr std::uint64_t output_limit = std::uint64_t{1} << 18;
constexpr std::size_t checked_again_up_to = std::size_t{1} << 16;
constexpr std::size_t piece = 61;  // the callbacks' reads

const rangekit::coder_info* current = nullptr;

[[noreturn]] void fail(const char* what, std::size_t a = 0, std::size_t b = 0) {
    std::fprintf(stderr, "rangekit fuzz (%.*s): %s (%zu, %zu)\n", current ? static_cast<int>(current->name.size()) : 1,
                 current ? current->name.data() : "?", what, a, b);
    std::fflush(stderr);
    std::abort();
}
void require(bool ok, const char* what, std::size_t a = 0, std::size_t b = 0) {
    if (!ok) fail(what, a, b);
}

rangekit::read_callback reading(std::span<const std::uint8_t> in) {
    return [in, pos = std::size_t{0}](std::uint8_t* buf, std::size_t n) mutable -> std::ptrdiff_t {
        const std::size_t k = std::min({n, piece, in.size() - pos});
        std::copy_n(in.data() + pos, k, buf);
        pos += k;
        return static_cast<std::ptrdiff_t>(k);
    };
}
rangekit::write_callback appending(bytes& out) {
    return [&out](const std::uint8_t* buf, std::size_t n) {
        out.insert(out.end(), buf, buf + n);
        return true;
    };
}

struct streamed {
    rangekit::status result;
    bytes data;
};
streamed decode_stream(const rangekit::coder_info& c, std::span<const std::uint8_t> in, std::uint64_t limit) {
    streamed s;
    s.result = c.decode_stream(reading(in), appending(s.data), limit);
    return s;
}

bool is_prefix(const bytes& a, const bytes& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Decoding under `limit` keeps exactly min(limit, size) bytes of `all`, and
// ends with output_limit exactly when it keeps fewer; both ways.
void check_limit(const rangekit::coder_info& c, std::span<const std::uint8_t> stream, const bytes& all,
                 std::uint64_t limit) {
    const bool cut = limit < all.size();
    const std::size_t kept = cut ? static_cast<std::size_t>(limit) : all.size();
    const rangekit::decoded d = c.decode(stream, limit);
    require(d.result == (cut ? rangekit::status::output_limit : rangekit::status::done),
            "decode under a limit: another outcome", static_cast<std::size_t>(d.result), kept);
    require(d.data.size() == kept && std::equal(d.data.begin(), d.data.end(), all.begin()),
            "decode under a limit: not the allowed bytes", d.data.size(), kept);
    const streamed s = decode_stream(c, stream, limit);
    require(s.result == d.result && s.data == d.data, "decode_stream under a limit: not decode's", s.data.size(),
            kept);
}

void decode_one(const rangekit::coder_info& c, std::span<const std::uint8_t> in) {
    using rangekit::status;
    const rangekit::decoded whole = c.decode(in, output_limit);
    require(whole.result == status::done || whole.result == status::bad_stream ||
                whole.result == status::output_limit,
            "decode ended with an outcome other than done, bad_stream or output_limit",
            static_cast<std::size_t>(whole.result));
    require(whole.data.size() <= output_limit, "decode wrote past the limit", whole.data.size());
    require(whole.result != status::output_limit || whole.data.size() == output_limit,
            "decode stopped at the limit short of it", whole.data.size());

    // Through callbacks: the same outcome and the same bytes, a refusal
    // keeping the blocks before the refused one.
    const streamed s = decode_stream(c, in, output_limit);
    require(s.result == whole.result, "decode and decode_stream disagree", static_cast<std::size_t>(whole.result),
            static_cast<std::size_t>(s.result));
    require(s.data == whole.data, "decode and decode_stream keep different bytes", whole.data.size(),
            s.data.size());

    // The checks below walk the stream's layout, which is that of one model.
    if (c.model != rkfuzz::walked_model) {
        if (whole.result == status::done) {
            bytes out(whole.data.size());
            require(c.decode_exact(in, out) == rangekit::block_outcome::exact && out == whole.data,
                    "decode_exact does not give decode's bytes", whole.data.size());
        }
        return;
    }

    // The blocks walked without the library bound what a decode keeps.
    const rkfuzz::static_layout w = rkfuzz::walk_static(in);
    std::uint64_t declared = 0;
    for (const auto& b : w.blocks) declared += b.n;
    require(whole.data.size() <= declared, "decode kept more than the stream's blocks declare", whole.data.size(),
            static_cast<std::size_t>(declared));

    if (whole.result == status::bad_stream) {
        // Into an exact length (a .rk frame's): refused too, for any length.
        bytes out(whole.data.size() + 1);
        const auto r = c.decode_exact(in, out);
        require(r == rangekit::block_outcome::bad_stream || r == rangekit::block_outcome::too_long,
                "decode_exact takes a stream decode refuses", static_cast<std::size_t>(r));
        return;
    }
    if (whole.result != status::done) return;

    // Decoded: the walk reads it whole, and its blocks hold the bytes decoded.
    const bytes& data = whole.data;
    require(w.whole && declared == data.size(), "a stream that decodes is not walked whole", declared, data.size());
    for (const auto& b : w.blocks)
        require(b.n <= c.block_size, "a block longer than the block size decoded", b.n, c.block_size);
    for (const auto& b : w.blocks)
        for (const auto& f : b.freqs)
            require(f.size == 1 || rkfuzz::stored_frequency(in, f) >= 0x80,
                    "a frequency in two bytes where one holds it decoded", f.at, rkfuzz::stored_frequency(in, f));

    // Into exact lengths: its own, and one byte either way.
    {
        bytes out(data.size());
        require(c.decode_exact(in, out) == rangekit::block_outcome::exact && out == data,
                "decode_exact does not give decode's bytes", data.size());
    }
    if (data.size() <= checked_again_up_to) {
        bytes longer(data.size() + 1);
        require(c.decode_exact(in, longer) == rangekit::block_outcome::too_short, "decode_exact: too short not seen");
        if (!data.empty()) {
            bytes shorter(data.size() - 1);
            require(c.decode_exact(in, shorter) == rangekit::block_outcome::too_long,
                    "decode_exact: too long not seen");
        }
    }

    // Under limits that cut it: at a block's edge, inside a block, nothing.
    if (!data.empty() && data.size() <= checked_again_up_to) {
        const std::uint64_t first = w.blocks.front().n;
        const std::uint64_t size = data.size();
        for (std::uint64_t limit : {std::uint64_t{0}, first - 1, first, size / 2 + 1, size - 1, size})
            if (limit <= data.size()) check_limit(c, in, data, limit);
    }

    // Against the encoder, block by block: the same table, the same payload.
    std::size_t at = 0;
    for (const auto& b : w.blocks) {
        const bytes again = c.encode(std::span(data).subspan(at, b.n));
        at += b.n;
        const rkfuzz::static_layout e = rkfuzz::walk_static(again);
        require(e.whole && e.blocks.size() == 1, "the encoder's stream of a block is not one block", e.blocks.size());
        const auto& eb = e.blocks.front();
        const auto same = [](std::span<const std::uint8_t> x, rkfuzz::field fx, std::span<const std::uint8_t> y,
                             rkfuzz::field fy) {
            return fx.size == fy.size && std::equal(x.begin() + static_cast<std::ptrdiff_t>(fx.at),
                                                    x.begin() + static_cast<std::ptrdiff_t>(fx.end()),
                                                    y.begin() + static_cast<std::ptrdiff_t>(fy.at));
        };
        if (same(in, b.table, again, eb.table))
            require(same(in, b.payload, again, eb.payload),
                    "a payload other than the encoder's decodes to its block under its table", b.payload.at,
                    b.payload.size);
    }
}

void round_trip_one(const rangekit::coder_info& c, const bytes& in) {
    using rangekit::status;
    const bytes stream = c.encode(in);
    require(stream.size() <= c.max_stream(in.size()), "a stream longer than max_stream", stream.size(), in.size());
    bytes streamed_out;
    require(c.encode_stream(reading(in), appending(streamed_out)) == status::done, "encode_stream failed");
    require(streamed_out == stream, "encode and encode_stream write different streams", stream.size(),
            streamed_out.size());
    bytes appended{0xA5};
    c.append(in, appended);
    require(appended.size() == stream.size() + 1 && std::equal(stream.begin(), stream.end(), appended.begin() + 1),
            "append writes another stream");

    if (c.model == rkfuzz::walked_model) {
        const rkfuzz::static_layout w = rkfuzz::walk_static(stream);
        require(w.whole, "the encoder's stream is not walked whole", stream.size());
        require(w.blocks.size() == (in.size() + c.block_size - 1) / c.block_size, "not one block per block size",
                w.blocks.size());
    }

    const rangekit::decoded d = c.decode(stream, rangekit::no_limit);
    require(d.result == status::done && d.data == in, "own stream not decoded back", static_cast<std::size_t>(d.result),
            d.data.size());
    const streamed s = decode_stream(c, stream, rangekit::no_limit);
    require(s.result == status::done && s.data == in, "own stream not decoded back through callbacks",
            static_cast<std::size_t>(s.result), s.data.size());
    bytes out(in.size());
    require(c.decode_exact(stream, out) == rangekit::block_outcome::exact && out == in,
            "own stream not decoded back into its length");
    if (!in.empty()) check_limit(c, stream, in, in.size() - 1);

    // Cut short, or with a byte more: refused, keeping whole blocks only.
    const std::span<const std::uint8_t> all(stream);
    for (const std::size_t keep : {stream.size() - 1, stream.size() / 2}) {
        const rangekit::decoded cut = c.decode(all.first(keep), rangekit::no_limit);
        require(cut.result == status::bad_stream && is_prefix(cut.data, in), "a cut stream not refused", keep,
                static_cast<std::size_t>(cut.result));
    }
    bytes longer = stream;
    longer.push_back(0);
    require(c.decode(longer, rangekit::no_limit).result == status::bad_stream, "a byte after the end not refused");
}

[[maybe_unused]] void decode_any(std::span<const std::uint8_t> in) {
    for (const auto& c : rangekit::coders()) {
        if (c.tool) continue;
        current = &c;
        decode_one(c, in);
    }
}

[[maybe_unused]] void round_trip(std::span<const std::uint8_t> in) {
    for (const auto& c : rangekit::coders()) {
        if (c.tool) continue;
        current = &c;
        round_trip_one(c, bytes(in.begin(), in.end()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RANGEKIT_FUZZ_CHECK(std::span<const std::uint8_t>(data, size));
    return 0;
}
