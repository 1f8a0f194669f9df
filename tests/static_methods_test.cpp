// The static methods: every method of rangekit::coders() that is no tool, a
// table per block and a coder of the whole block, chosen by that trait and
// never by name. Round trips over a table of inputs and over the corpora;
// streams forged one field at a time from valid ones, each refused; the
// output limit; the quantised tables.
//
// With RANGEKIT_WRITE_SEEDS=dir, the round trips and the forged streams also
// leave their inputs as fuzz seeds (fuzz/seed.sh): dir/static_roundtrip/,
// dir/static_decode/ and, as .rk files, dir/file/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>

#include <rangekit/file.hpp>
#include <rangekit/rangekit.hpp>

#include "coders/registry.hpp"
#include "fuzz/static_layout.hpp"
#include "tests/support.hpp"

using namespace rktest;
using rangekit::status;
using rkfuzz::field;
using rkfuzz::walked_model;
namespace fs = std::filesystem;

namespace {

// The methods under test: those without a tool, or of them those of one
// model; never none.
std::vector<const rangekit::coder_info*> methods_or_fail(std::string_view model = {}) {
    std::vector<const rangekit::coder_info*> v;
    for (const auto& c : rangekit::coders())
        if (!c.tool && (model.empty() || c.model == model)) v.push_back(&c);
    EXPECT_FALSE(v.empty()) << "no static method " << (model.empty() ? "" : "of that model ")
                            << "in rangekit::coders()";
    return v;
}


// Only inputs the fuzz runs take whole (their -max_len).
void write_seed(const std::string& target, const std::string& label, const bytes& b) {
    const char* seeds = std::getenv("RANGEKIT_WRITE_SEEDS");
    if (!seeds || b.size() > 4096) return;
    std::string name = "seed-";
    for (char ch : label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
    const fs::path dir = fs::path(seeds) / target;
    fs::create_directories(dir);
    write_file(dir / name, b);
}

bytes leb128(std::uint32_t v) {
    bytes b;
    for (; v >= 0x80; v >>= 7) b.push_back(static_cast<std::uint8_t>(v | 0x80));
    b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// `s` with the bytes of field f replaced by `with`.
bytes replaced(const bytes& s, field f, const bytes& with) {
    bytes out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(f.at));
    out.insert(out.end(), with.begin(), with.end());
    out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(f.end()), s.end());
    return out;
}
bytes slice(const bytes& s, field f) {
    return bytes(s.begin() + static_cast<std::ptrdiff_t>(f.at), s.begin() + static_cast<std::ptrdiff_t>(f.end()));
}
bytes first(const bytes& s, std::size_t n) { return bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n)); }

rkfuzz::static_layout layout(const bytes& stream) {
    rkfuzz::static_layout w = rkfuzz::walk_static(stream);
    EXPECT_TRUE(w.whole) << "a stream of the encoder's is not walked whole";
    return w;
}

bytes decode_through_callbacks(const rangekit::coder_info& c, const bytes& stream, status& result,
                               std::uint64_t limit = rangekit::no_limit, std::size_t chunk = 777) {
    bytes out;
    result = c.decode_stream(reading(stream, chunk), appending(out), limit);
    return out;
}

// n >= k bytes of exactly k values, 3 apart, the lower ones more often.
bytes spread(std::size_t k, std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(3 * (i < k ? i : std::min(i % k, i * 7 / 5 % k)));
    return b;
}

// Every value but one.
bytes all_but(std::uint8_t missing) {
    bytes b;
    for (int r = 0; r < 3; ++r)
        for (int v = 0; v < 256; ++v)
            if (v != missing) b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// Two values, 'a' seven times in ten.
bytes two_values(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = (i * 7 % 10) < 7 ? 'a' : 'b';
    return b;
}

bytes three_values(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = i % 5 == 0 ? 'c' : i % 3 == 0 ? 'b' : 'a';
    return b;
}

struct round_trip_case {
    std::string label;
    std::function<bytes(std::uint32_t block_size)> input;
};

const std::vector<round_trip_case>& round_trip_cases() {
    static const std::vector<round_trip_case> cases = {
        {"empty", [](std::uint32_t) { return bytes{}; }},
        {"one byte", [](std::uint32_t) { return hex("61"); }},
        {"one zero byte", [](std::uint32_t) { return hex("00"); }},
        {"one value repeated", [](std::uint32_t) { return rep(5000, 0x41); }},
        {"two values", [](std::uint32_t) { return two_values(3000); }},
        {"two values, one of them once", [](std::uint32_t) { return cat(rep(4000, 0x20), hex("FF")); }},
        {"all 256 values once", [](std::uint32_t) { return all_byte_values(); }},
        {"255 values present", [](std::uint32_t) { return all_but(0x7F); }},
        {"31 values (the list's longest)", [](std::uint32_t) { return spread(31, 4000); }},
        {"32 values (the bitmap's fewest)", [](std::uint32_t) { return spread(32, 4000); }},
        {"one block exactly", [](std::uint32_t b) { return random_input(11, b, shape::text_like); }},
        {"one block and one byte", [](std::uint32_t b) { return random_input(12, b + 1, shape::skewed); }},
        {"one block of one value and one byte", [](std::uint32_t b) { return cat(rep(b, 0x00), hex("00")); }},
        {"several blocks", [](std::uint32_t b) { return random_input(13, 3 * b + b / 2, shape::text_like); }},
        {"several blocks of other statistics",
         [](std::uint32_t b) {
             return cat(cat(rep(b, 0x55), random_input(14, b, shape::uniform)), random_input(15, b / 3, shape::runs));
         }},
        {"random uniform", [](std::uint32_t) { return random_input(16, 50000, shape::uniform); }},
        {"random skewed", [](std::uint32_t) { return random_input(17, 50000, shape::skewed); }},
        {"three random values", [](std::uint32_t) { return random_input(18, 20000, shape::three_values); }},
        {"runs", [](std::uint32_t) { return random_input(19, 60000, shape::runs); }},
        {"text-like", [](std::uint32_t) { return random_input(20, 70000, shape::text_like); }},
    };
    return cases;
}

// One round trip, every way a method decodes, and the stream's blocks full
// but the last.
void expect_round_trip(const rangekit::coder_info& c, const bytes& in) {
    const bytes stream = c.encode(in);
    ASSERT_LE(stream.size(), c.max_stream(in.size()));
    bytes streamed;
    ASSERT_EQ(c.encode_stream(reading(in, 1000), appending(streamed)), status::done);
    EXPECT_TRUE(streamed == stream) << "encode_stream wrote another stream";

    if (c.model == walked_model) {
        const rkfuzz::static_layout w = layout(stream);
        ASSERT_EQ(w.blocks.size(), (in.size() + c.block_size - 1) / c.block_size);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < w.blocks.size(); ++i) {
            if (i + 1 < w.blocks.size()) {
                EXPECT_EQ(w.blocks[i].n, c.block_size) << "block " << i;
            }
            sum += w.blocks[i].n;
        }
        EXPECT_EQ(sum, in.size());
    }

    const rangekit::decoded d = c.decode(stream, rangekit::no_limit);
    EXPECT_EQ(d.result, status::done);
    EXPECT_TRUE(d.data == in) << "decoded " << d.data.size() << " bytes of " << in.size();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
        status r;
        const bytes back = decode_through_callbacks(c, stream, r, rangekit::no_limit, chunk);
        EXPECT_EQ(r, status::done) << "pieces of " << chunk;
        EXPECT_TRUE(back == in) << "pieces of " << chunk;
    }
    bytes exact(in.size());
    EXPECT_EQ(c.decode_exact(stream, exact), rangekit::block_outcome::exact);
    EXPECT_TRUE(exact == in);
}

}  // namespace

TEST(StaticMethods, AreTheMethodsWithoutATool) {
    for (const auto* c : methods_or_fail()) {
        SCOPED_TRACE(c->name);
        EXPECT_GT(c->block_size, 0u);
        EXPECT_NE(c->model, "adaptive-order0");
        EXPECT_TRUE(c->may_refuse);
    }
}

TEST(StaticMethods, RoundTrips) {
    for (const auto* c : methods_or_fail())
        for (const auto& rt : round_trip_cases()) {
            SCOPED_TRACE(std::string(c->name) + ", " + rt.label);
            const bytes in = rt.input(c->block_size);
            expect_round_trip(*c, in);
            write_seed("static_roundtrip", rt.label, in);
            write_seed("static_decode", std::string(c->name) + " " + rt.label, c->encode(in));
            write_seed("file", std::string(c->name) + " " + rt.label,
                       rangekit::compress(in, c->name, 1000 + in.size() / 3));
        }
}

// The Calgary and Canterbury corpora, each file on its own.
TEST(StaticMethods, CorpusFilesRoundTrip) {
    const fs::path root = RANGEKIT_CORPUS_DIR;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root << ": the corpus round trips did not run";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& p : files) {
        const bytes in = read_file(p);
        for (const auto* c : methods_or_fail()) {
            SCOPED_TRACE(std::string(c->name) + " " + p.string());
            expect_round_trip(*c, in);
        }
    }
}

namespace {

// A stream forged from a valid one: the valid stream's input, and the
// forgery, which changes one field of the stream (or cuts it, or adds to it).
struct forgery {
    std::string label;
    std::function<bytes(std::uint32_t block_size)> input;
    std::function<bytes(const bytes& stream, const rkfuzz::static_layout& w, std::uint32_t block_size)> forge;
    // The fault lies in a block's payload or after it: the decoder may have
    // set aside room for the blocks whose payloads are there. Otherwise it
    // lies in the first block's head, and nothing may be set aside at all.
    bool after_a_head;
};

bytes with_byte(const bytes& s, std::size_t at, std::uint8_t v) {
    bytes b = s;
    b.at(at) = v;
    return b;
}

// A frequency's stored form, freq - 1 = v.
bytes stored(std::uint32_t v) {
    return v < 0x80 ? bytes{static_cast<std::uint8_t>(v)}
                    : bytes{static_cast<std::uint8_t>(0x80 | (v >> 8)), static_cast<std::uint8_t>(v & 0xFF)};
}

// The first field of the first block's bitmap whose bit for s is clear
// (want_set false) or set.
std::size_t bitmap_bit(const bytes& s, field bitmap, bool want_set, std::uint8_t& mask) {
    for (std::size_t i = 0; i < 256; ++i) {
        mask = static_cast<std::uint8_t>(1u << (i & 7));
        if (((s[bitmap.at + (i >> 3)] & mask) != 0) == want_set) return bitmap.at + (i >> 3);
    }
    ADD_FAILURE() << "no such bit in the bitmap";
    return bitmap.at;
}

const std::vector<forgery>& forgeries() {
    using layout_t = rkfuzz::static_layout;
    const auto three = [](std::uint32_t) { return three_values(1000); };
    const auto two = [](std::uint32_t) { return two_values(1000); };
    // Some 35 values: its table is a bitmap, with bits clear.
    const auto skewed = [](std::uint32_t) { return random_input(3, 3000, shape::skewed); };
    // Three blocks, the first two of two and of three values.
    const auto blocks = [](std::uint32_t b) { return cat(cat(two_values(b), three_values(b)), hex("74 61 69 6C")); };
    static const std::vector<forgery> table = {
        // The table.
        {"n - 1 claiming more symbols than listed", three,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             // Its first frequency's first byte is then read as a fourth
             // symbol, and the rest of the head shifts: where it is refused
             // depends on the bytes.
             const std::size_t at = w.blocks[0].table.at;
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] + 1));
         },
         true},
        {"n - 1 claiming fewer symbols than the bitmap holds", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const std::size_t at = w.blocks[0].table.at;
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] - 1));
         },
         false},
        {"symbols not increasing", three,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const field l = w.blocks[0].listed;
             return replaced(s, {l.at, 2}, {s[l.at + 1], s[l.at]});
         },
         false},
        {"a symbol listed twice", three,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const field l = w.blocks[0].listed;
             return with_byte(s, l.at + 1, s[l.at]);
         },
         false},
        {"a bitmap with a bit more than n", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             std::uint8_t mask = 0;
             const std::size_t at = bitmap_bit(s, w.blocks[0].listed, false, mask);
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] | mask));
         },
         false},
        {"a bitmap with a bit fewer than n", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             std::uint8_t mask = 0;
             const std::size_t at = bitmap_bit(s, w.blocks[0].listed, true, mask);
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] & ~mask));
         },
         false},
        {"a frequency leaving nothing for the last", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             return replaced(s, w.blocks[0].freqs.at(0), stored(4095));
         },
         false},
        {"a frequency leaving less than 1 for each after it", three,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             return replaced(s, w.blocks[0].freqs.at(0), stored(4094));
         },
         false},
        {"frequencies summing past the total", three,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const auto& f = w.blocks[0].freqs;
             return replaced(replaced(s, f.at(1), stored(2999)), f.at(0), stored(2999));
         },
         false},
        {"a frequency past the total on its own", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             return replaced(s, w.blocks[0].freqs.at(0), hex("FF FF"));
         },
         false},
        {"a frequency in two bytes where one holds it", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             for (const field f : w.blocks[0].freqs)
                 if (f.size == 1) return replaced(s, f, {0x80, s[f.at]});
             ADD_FAILURE() << "no one-byte frequency";
             return s;
         },
         false},
        {"the table cut short", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const field t = w.blocks[0].table;
             return first(s, t.at + t.size / 2);
         },
         false},
        {"the stream ending after the table", three,
         [](const bytes& s, const layout_t& w, std::uint32_t) { return first(s, w.blocks[0].table.end()); }, false},
        // The lengths.
        {"block length 0 before the last block", blocks,
         [](const bytes& s, const layout_t& w, std::uint32_t) { return replaced(s, w.blocks.at(1).length, {0}); },
         true},
        {"block length above the block size", two,
         [](const bytes& s, const layout_t& w, std::uint32_t b) {
             return replaced(s, w.blocks[0].length, leb128(b + 1));
         },
         false},
        {"block length one more than its payload holds", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             return replaced(s, w.blocks[0].length, leb128(w.blocks[0].n + 1));
         },
         true},
        {"block length one less than its payload holds", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             return replaced(s, w.blocks[0].length, leb128(w.blocks[0].n - 1));
         },
         true},
        {"payload length above any bound, its bytes there", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             // 6n + 1 passes 4 * min(n, lanes) + 2n for any number of lanes.
             const auto& b = w.blocks[0];
             bytes payload = slice(s, b.payload);
             payload.resize(6 * std::size_t{b.n} + 1, 0);
             bytes head = first(s, b.payload_length.at);
             return cat(cat(cat(head, leb128(static_cast<std::uint32_t>(payload.size()))), payload), {0});
         },
         false},
        {"payload length past the end", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             // Its payload and the end marker are there: one byte short.
             return replaced(s, w.blocks[0].payload_length, leb128(w.blocks[0].m + 2));
         },
         false},
        {"block length in a longer form than needed", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             bytes l = leb128(w.blocks[0].n);
             l.back() |= 0x80;
             l.push_back(0);
             return replaced(s, w.blocks[0].length, l);
         },
         false},
        {"payload length in a longer form than needed", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             bytes l = leb128(w.blocks[0].m);
             l.back() |= 0x80;
             l.push_back(0);
             return replaced(s, w.blocks[0].payload_length, l);
         },
         false},
        {"the end marker in two bytes", two,
         [](const bytes& s, const layout_t& w, std::uint32_t) { return replaced(s, w.end, {0x80, 0x00}); }, true},
        // The payload.
        {"a final state one more", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const std::size_t at = w.blocks[0].payload.at;
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] + 1));
         },
         true},
        {"a final state below the lower bound", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             return replaced(s, {w.blocks[0].payload.at, 4}, hex("FF FF 00 00"));
         },
         true},
        {"a second state other than the encoder's", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             // The payload's fifth byte: the second lane's state where a
             // block of 3000 bytes has two lanes or more, else a word.
             const std::size_t at = w.blocks[0].payload.at + 4;
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] ^ 0x01));
         },
         true},
        {"a payload with a word too many", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const auto& b = w.blocks[0];
             bytes payload = cat(slice(s, b.payload), hex("34 12"));
             return replaced(replaced(s, b.payload, payload), b.payload_length,
                             leb128(static_cast<std::uint32_t>(payload.size())));
         },
         true},
        {"a payload with a word too few", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const auto& b = w.blocks[0];
             bytes payload = slice(s, b.payload);
             payload.resize(payload.size() - 2);
             return replaced(replaced(s, b.payload, payload), b.payload_length,
                             leb128(static_cast<std::uint32_t>(payload.size())));
         },
         true},
        {"a payload with a word changed", skewed,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             const auto& b = w.blocks[0];
             const std::size_t at = b.payload.end() - 2;
             return with_byte(s, at, static_cast<std::uint8_t>(s[at] ^ 0x40));
         },
         true},
        {"a payload of another block's", blocks,
         [](const bytes& s, const layout_t& w, std::uint32_t) {
             // The first block's payload (two values) under the second's
             // table (three), with its length.
             const bytes p = slice(s, w.blocks[0].payload);
             return replaced(replaced(s, w.blocks[1].payload, p), w.blocks[1].payload_length,
                             leb128(static_cast<std::uint32_t>(p.size())));
         },
         true},
        // The end.
        {"a zero byte after the end marker", two,
         [](const bytes& s, const layout_t&, std::uint32_t) { return cat(s, {0}); }, true},
        {"another stream after the end marker", two,
         [](const bytes& s, const layout_t&, std::uint32_t) { return cat(s, s); }, true},
        {"the end marker missing", blocks,
         [](const bytes& s, const layout_t&, std::uint32_t) { return first(s, s.size() - 1); }, true},
    };
    return table;
}

}  // namespace

// Each forgery is refused, the same way by every decoder, keeping only whole
// blocks before the forged one and setting aside no room that the stream's
// heads alone ask for.
TEST(StaticMethods, ForgedStreamsAreRefused) {
    for (const auto* c : methods_or_fail(walked_model))
        for (const auto& f : forgeries()) {
            SCOPED_TRACE(std::string(c->name) + ": " + f.label);
            const bytes in = f.input(c->block_size);
            const bytes good = c->encode(in);
            const rangekit::decoded ok = c->decode(good, rangekit::no_limit);
            ASSERT_EQ(ok.result, status::done);
            ASSERT_TRUE(ok.data == in);
            const rkfuzz::static_layout w = layout(good);
            ASSERT_FALSE(w.blocks.empty());

            const bytes bad = f.forge(good, w, c->block_size);
            ASSERT_NE(bad, good) << "the forgery changed nothing";
            write_seed("static_decode", std::string(c->name) + " " + f.label, bad);

            const rangekit::decoded d = c->decode(bad, rangekit::no_limit);
            EXPECT_EQ(d.result, status::bad_stream);
            // What is kept is whole blocks of the input, and only those.
            std::size_t whole = 0;
            bool at_an_edge = d.data.empty();
            for (const auto& b : w.blocks) at_an_edge |= (whole += b.n) == d.data.size();
            EXPECT_TRUE(at_an_edge && std::equal(d.data.begin(), d.data.end(), in.begin()))
                << "kept " << d.data.size() << " bytes, not whole blocks of the input";
            if (f.after_a_head) {
                // Room for the blocks decoded, or four times the stream (the
                // decoder's guess at its output once a head holds): never what
                // the heads declare.
                EXPECT_LE(d.data.capacity(), std::max(2 * in.size(), 4 * bad.size()));
            } else {
                EXPECT_EQ(d.data.capacity(), 0u) << "room set aside for a block whose head is refused";
            }

            status r;
            const bytes streamed = decode_through_callbacks(*c, bad, r);
            EXPECT_EQ(r, status::bad_stream);
            EXPECT_TRUE(streamed == d.data) << "through callbacks: " << streamed.size() << " bytes, decode kept "
                                            << d.data.size();
            for (const std::size_t n : {in.size(), d.data.size()}) {
                bytes out(n);
                EXPECT_NE(c->decode_exact(bad, out), rangekit::block_outcome::exact) << "into " << n << " bytes";
            }
        }
}

// A stream of a few bytes that claims a whole block sets nothing aside for
// it before its payload is there.
TEST(StaticMethods, AClaimedBlockWithoutItsPayloadSetsNothingAside) {
    for (const auto* c : methods_or_fail()) {
        SCOPED_TRACE(c->name);
        // One block of the block size, one symbol, a payload of 1000 bytes
        // said to follow; none does.
        const bytes claim = cat(cat(leb128(c->block_size), hex("00 41")), leb128(1000));
        const rangekit::decoded d = c->decode(claim, rangekit::no_limit);
        EXPECT_EQ(d.result, status::bad_stream);
        EXPECT_EQ(d.data.capacity(), 0u);
        status r;
        EXPECT_TRUE(decode_through_callbacks(*c, claim, r).empty());
        EXPECT_EQ(r, status::bad_stream);
    }
}

// Every block but the last holds the block size, as the encoder cuts them: a
// short block followed by another (two streams' blocks joined) is refused
// by every decoder, the exact one of a .rk frame too, whose output has room
// for both. Refused, a stream of tiny blocks cannot make the decoder build a
// table for every few bytes.
TEST(StaticMethods, OnlyTheLastBlockIsShort) {
    for (const auto* c : methods_or_fail()) {
        SCOPED_TRACE(c->name);
        const bytes a = c->encode(hex("61 62 63")), b = c->encode(hex("64 65 66"));
        const bytes joined_blocks = cat(bytes(a.begin(), a.end() - 1), b);  // a's block, b's block, the end
        const rangekit::decoded d = c->decode(joined_blocks, rangekit::no_limit);
        EXPECT_EQ(d.result, status::bad_stream);
        EXPECT_TRUE(d.data == hex("61 62 63")) << "the whole block before the refused one is kept";
        status r;
        decode_through_callbacks(*c, joined_blocks, r);
        EXPECT_EQ(r, status::bad_stream);
        bytes out(6);
        EXPECT_EQ(c->decode_exact(joined_blocks, out), rangekit::block_outcome::bad_stream);
        // A full block, then a short one, is a stream the encoder writes.
        const bytes two = random_input(23, c->block_size + 3, shape::text_like);
        EXPECT_TRUE(c->decode(c->encode(two), rangekit::no_limit).data == two);
    }
}

// Under a limit the decoders keep exactly the bytes it allows, at a block's
// edge or inside a block, and say output_limit exactly when they cut.
TEST(StaticMethods, OutputLimitKeepsExactlyTheAllowedBytes) {
    for (const auto* c : methods_or_fail()) {
        const std::uint64_t b = c->block_size;
        const bytes in = random_input(21, 2 * b + b / 2, shape::text_like);
        const bytes stream = c->encode(in);
        const std::uint64_t size = in.size();
        for (const std::uint64_t limit :
             {std::uint64_t{0}, std::uint64_t{1}, b - 1, b, b + 1, 2 * b + 7, size - 1, size, size + 1, rangekit::no_limit}) {
            SCOPED_TRACE(std::string(c->name) + ", limit " + std::to_string(limit));
            const bool cut = limit < in.size();
            const std::size_t kept = cut ? static_cast<std::size_t>(limit) : in.size();
            const bytes want = first(in, kept);
            const rangekit::decoded d = c->decode(stream, limit);
            EXPECT_EQ(d.result, cut ? status::output_limit : status::done);
            EXPECT_TRUE(d.data == want) << "kept " << d.data.size() << " bytes, the limit allows " << kept;
            status r;
            const bytes streamed = decode_through_callbacks(*c, stream, r, limit);
            EXPECT_EQ(r, d.result);
            EXPECT_TRUE(streamed == want) << "through callbacks: kept " << streamed.size();
        }
    }
}

// A block refused by its payload is refused under a limit too, even one that
// falls inside it, and keeps only the blocks before it: decoding into memory
// once kept what it had decoded of the refused block and called it the limit
// (a stream of one block of three bytes without a payload, 03 00 00 00,
// decoded to three bytes), where decoding through callbacks refused it.
TEST(StaticMethods, ARefusedBlockIsRefusedWhateverTheLimit) {
    for (const auto* c : methods_or_fail(walked_model)) {
        SCOPED_TRACE(c->name);
        const bytes in = cat(rep(c->block_size, 'q'), random_input(22, 5000, shape::skewed));
        const bytes good = c->encode(in);
        const rkfuzz::static_layout w = layout(good);
        ASSERT_EQ(w.blocks.size(), 2u);
        const std::size_t at = w.blocks[1].payload.end() - 2;
        const bytes bad = with_byte(good, at, static_cast<std::uint8_t>(good[at] ^ 0x21));
        for (const std::uint64_t limit : {std::uint64_t{c->block_size} + 100, std::uint64_t{in.size()},
                                          rangekit::no_limit}) {
            const rangekit::decoded d = c->decode(bad, limit);
            EXPECT_EQ(d.result, status::bad_stream) << "limit " << limit;
            EXPECT_TRUE(d.data == rep(c->block_size, 'q')) << "limit " << limit << ": kept " << d.data.size();
            status r;
            EXPECT_TRUE(decode_through_callbacks(*c, bad, r, limit) == d.data);
            EXPECT_EQ(r, status::bad_stream);
        }
        const rangekit::decoded tiny = c->decode(hex("03 00 00 00"), rangekit::no_limit);
        EXPECT_EQ(tiny.result, status::bad_stream);
        EXPECT_TRUE(tiny.data.empty()) << "kept " << tiny.data.size() << " bytes of a refused block";
    }
}

namespace {

// The counts the tables are quantised from: short and long blocks, every
// value present and few.
std::vector<std::pair<std::string, std::array<std::uint32_t, 256>>> count_cases(std::uint32_t block_size) {
    using counts = std::array<std::uint32_t, 256>;
    std::vector<std::pair<std::string, counts>> v;
    auto add = [&](std::string label, const counts& c) { v.emplace_back(std::move(label), c); };
    counts c{};
    c[0x41] = 1;
    add("one byte", c);
    c = {};
    c[0] = block_size;
    add("a whole block of one value", c);
    c = {};
    c[1] = 1, c[2] = block_size - 1;
    add("two values, one of them once", c);
    c.fill(1);
    add("256 values once each, a block of 256 bytes", c);
    c.fill(1);
    c[200] = 2;
    add("256 values once, one twice", c);
    c.fill(1);
    c[0] = block_size - 255;
    add("255 values once and one filling a block", c);
    c.fill(block_size / 256);
    add("256 values equally over a block", c);
    c.fill(0);
    for (std::uint32_t s = 0; s < 255; ++s) c[s] = 1 + s * s;
    add("255 values, growing counts", c);
    c.fill(0);
    for (std::uint32_t s = 0; s < 256; ++s) c[s] = s % 2 ? 4096u >> (s % 12) : 0;
    add("half the values, powers of two", c);
    c.fill(16);
    add("counts that sum to the total", c);
    for (std::uint64_t seed = 0; seed < 4; ++seed)
        for (shape sh : {shape::uniform, shape::skewed, shape::text_like, shape::three_values}) {
            const bytes b = random_input(100 + seed, seed == 0 ? 300 : block_size >> seed, sh);
            counts k{};
            for (std::uint8_t x : b) ++k[x];
            add(std::string(shape_name(sh)) + " " + std::to_string(b.size()), k);
        }
    return v;
}

}  // namespace

// Every static model of the registry: every present symbol gets at least 1,
// every absent one 0, the sum is exactly the total; counts that already sum
// to the total are kept as they are; and the table reads back as written.
TEST(StaticMethods, QuantisedTables) {
    int models = 0;
    rk::methods::for_each([&]<class E>() {
        if constexpr (rk::static_entry<E>) {
            ++models;
            using model = typename E::driver::model_type;
            for (const auto& [label, counts] : count_cases(E::block_size)) {
                SCOPED_TRACE(std::string(E::name) + ", " + label);
                model m;
                m.quantise(counts);
                std::uint64_t sum = 0;
                for (std::uint32_t s = 0; s < 256; ++s) {
                    if (counts[s] == 0) {
                        EXPECT_EQ(m.freq[s], 0u) << "symbol " << s;
                    } else {
                        EXPECT_GE(m.freq[s], 1u) << "symbol " << s;
                    }
                    EXPECT_EQ(m.cum_freq(s), sum) << "symbol " << s;
                    sum += m.freq[s];
                }
                EXPECT_EQ(sum, model::total);
                if (std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}) == model::total) {
                    for (std::uint32_t s = 0; s < 256; ++s) EXPECT_EQ(m.freq[s], counts[s]) << "symbol " << s;
                }

                std::array<std::uint8_t, model::max_table_size + 8> stored_form{};
                const std::size_t len = m.write(stored_form.data());
                ASSERT_LE(len, model::max_table_size);
                model back;
                EXPECT_EQ(back.read(stored_form), len) << "read with bytes after it";
                EXPECT_EQ(back.freq, m.freq);
                EXPECT_EQ(back.read(std::span(stored_form).first(len - 1)), 0u) << "read cut short";
            }
        }
    });
    EXPECT_GT(models, 0);
}
