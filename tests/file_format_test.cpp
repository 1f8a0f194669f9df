// The .rk file (<rangekit/file.hpp>): round trips of every shape of frame
// sequence, the coder streams inside the frames are the tools' streams, the
// format's bytes are pinned, and every damaged, truncated, extended or
// foreign file is refused with its reason, having written nothing the file
// does not declare.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <rangekit/file.hpp>

#include "tests/support.hpp"

using namespace rktest;
namespace fs = std::filesystem;
using rangekit::file_fault;

namespace {

std::span<const std::uint8_t> view(const bytes& b) { return b; }

std::uint32_t le32(const bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Where the parts of a well-formed file lie, read independently of the
// library: the offset of each frame, its lengths, and of the end.
struct layout {
    struct frame {
        std::size_t at;
        std::uint32_t size, stored;
        std::size_t payload() const { return at + 8; }
        std::size_t check() const { return at + 8 + stored; }
        std::size_t next() const { return check() + 8; }
    };
    std::vector<frame> frames;
    std::size_t end;
};

layout layout_of(const bytes& f) {
    layout l;
    std::size_t at = 16;
    while (le32(f, at) != 0) {
        l.frames.push_back({at, le32(f, at), le32(f, at + 4)});
        at = l.frames.back().next();
    }
    l.end = at;
    return l;
}

// Makes every check of a file match its bytes again (the header's and each
// frame's), so that a change behind them reaches the checks that follow.
void reseal(bytes& f) {
    put32(f, 12, static_cast<std::uint32_t>(XXH64(f.data(), 12, 0)));
    std::size_t at = 16;
    for (std::uint64_t index = 0; at + 8 <= f.size() && le32(f, at) != 0; ++index) {
        const std::uint32_t stored = le32(f, at + 4);
        if (at + 8 + stored + 8 > f.size()) return;
        XXH64_state_t s;
        XXH64_reset(&s, index);
        XXH64_update(&s, f.data() + at, 8 + std::size_t{stored});
        put64(f, at + 8 + stored, XXH64_digest(&s));
        at += 16 + stored;
    }
}

bytes joined(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What decoding a file gave, by both forms; the streaming one also keeps what
// it wrote before it stopped.
struct outcome {
    rangekit::decompressed whole;
    rangekit::file_status streamed;
    bytes written;
};

outcome decode_both(const bytes& file, std::uint64_t limit = rangekit::no_limit, std::size_t chunk = 4093) {
    outcome o;
    o.whole = rangekit::decompress(file, limit);
    o.streamed = rangekit::decompress_stream(reading(file, chunk), appending(o.written), limit);
    return o;
}

std::optional<std::string> program(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

struct temp_dir {
    fs::path path;
    temp_dir() {
        char tmpl[] = "/tmp/rangekit-file-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~temp_dir() { fs::remove_all(path); }
};

}  // namespace

// --- Round trips -------------------------------------------------------------

// Every coder, frame sequences of every shape: none, one short frame, exactly
// one block, one byte over, many frames with a short last one, blocks of one
// byte; through the whole-buffer and the streaming forms (fed in uneven
// pieces), which write the same file.
TEST(FileFormat, RoundTripsEveryShapeOfFrameSequence) {
    struct sequence {
        const char* label;
        bytes data;
        std::uint64_t block;
    };
    const std::vector<sequence> shapes = {
        {"empty", {}, 1000},
        {"one byte", hex("61"), 1000},
        {"exactly one block", random_input(1, 1000, shape::text_like), 1000},
        {"one byte over a block", random_input(2, 1001, shape::text_like), 1000},
        {"four frames, the last short", random_input(3, 3500, shape::skewed), 1000},
        {"exactly three blocks", random_input(4, 3000, shape::uniform), 1000},
        {"blocks of one byte", all_byte_values(), 1},
        {"default block size", random_input(5, 70000, shape::runs), rangekit::default_block_size},
    };
    for (const auto& c : rangekit::coders())
        for (const auto& s : shapes) {
            SCOPED_TRACE(std::string(c.name) + ", " + s.label);
            const bytes file = rangekit::compress(s.data, c.name, s.block);
            const layout l = layout_of(file);
            EXPECT_EQ(l.frames.size(), (s.data.size() + s.block - 1) / s.block);
            EXPECT_EQ(l.end + rangekit::file_end_size, file.size());

            const outcome o = decode_both(file);
            ASSERT_TRUE(o.whole.status) << o.whole.status.message;
            EXPECT_EQ(o.whole.data, s.data);
            ASSERT_TRUE(o.streamed) << o.streamed.message;
            EXPECT_EQ(o.written, s.data);

            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
                bytes streamed;
                ASSERT_TRUE(rangekit::compress_stream(reading(s.data, chunk), appending(streamed), c.name, s.block));
                EXPECT_EQ(streamed, file) << "read in pieces of " << chunk;
            }
        }
}

// Frames coded on several threads, in any order, and put together in order
// make the same file as the whole-buffer form; decoded on several threads
// too, each frame into its place.
TEST(FileFormat, FramesCodedOnThreadsMakeTheSameFile) {
    const bytes data = random_input(11, 20000, shape::text_like);
    const std::uint32_t block = 1500;
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        rangekit::file_header h;
        ASSERT_TRUE(rangekit::make_file_header(c.name, block, h));
        const std::size_t n = (data.size() + block - 1) / block;
        std::vector<bytes> frames(n);
        std::vector<std::thread> threads;
        for (std::size_t i = n; i-- > 0;)  // started last frame first
            threads.emplace_back([&, i] {
                const auto b = view(data).subspan(i * block, std::min<std::size_t>(block, data.size() - i * block));
                frames[i] = rangekit::encode_frame(h, i, b);
            });
        for (auto& t : threads) t.join();
        rangekit::content_hash sum;
        sum.update(data);
        const auto head = rangekit::file_header_bytes(h);
        bytes file(head.begin(), head.end());
        for (const auto& f : frames) file.insert(file.end(), f.begin(), f.end());
        const auto end = rangekit::file_end_bytes(data.size(), sum.digest());
        file.insert(file.end(), end.begin(), end.end());
        ASSERT_EQ(file, rangekit::compress(data, c.name, block));

        // Reading: heads in order on this thread, bodies decoded on others.
        rangekit::file_header r;
        ASSERT_TRUE(rangekit::parse_file_header(view(file).first(16), r));
        EXPECT_EQ(r.coder, c.name);
        EXPECT_EQ(r.coder_id, c.id);
        EXPECT_EQ(r.block_size, block);
        rangekit::frame_scanner scan(r);
        bytes back(data.size(), 0);
        std::vector<rangekit::file_status> results(n);
        threads.clear();
        for (;;) {
            rangekit::frame_head fh;
            ASSERT_TRUE(scan.next(view(file).subspan(scan.offset(), 8), fh));
            if (fh.end) break;
            const auto body = view(file).subspan(fh.offset + 8, fh.body_size());
            threads.emplace_back([&, fh, body] {
                results[fh.index] = rangekit::decode_frame(r, fh, body, std::span(back).subspan(fh.index * block));
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& s : results) EXPECT_TRUE(s) << s.message;
        rangekit::file_end e;
        ASSERT_TRUE(scan.finish(view(file).subspan(scan.offset()), e));
        EXPECT_EQ(e.frames, n);
        EXPECT_EQ(e.size, data.size());
        rangekit::content_hash got;
        got.update(back);
        EXPECT_TRUE(rangekit::check_content(e, got.digest()));
        EXPECT_EQ(scan.offset(), file.size());
        EXPECT_EQ(back, data);
    }
}

// The Calgary corpus, joined into one input of frames of 1 MiB: a round
// trip of real data for each coder.
TEST(FileFormat, CalgaryCorpusRoundTrips) {
    const fs::path root = RANGEKIT_CORPUS_DIR;
    if (!fs::is_directory(root / "calgary")) GTEST_SKIP() << "no corpus at " << root;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(root / "calgary"))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    bytes all;
    for (const auto& p : paths) {
        const bytes b = read_file(p);
        all.insert(all.end(), b.begin(), b.end());
    }
    const std::size_t block = std::size_t{1} << 20;
    ASSERT_GT(all.size(), 2 * block);
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        const bytes file = rangekit::compress(all, c.name, block);
        EXPECT_EQ(layout_of(file).frames.size(), (all.size() + block - 1) / block);
        const auto back = rangekit::decompress(file);
        ASSERT_TRUE(back.status) << back.status.message;
        EXPECT_TRUE(back.data == all);
    }
}

// --- The bytes of the format ----------------------------------------------

// Inside its framing, each frame holds exactly the stream the tool writes
// for its block: a file of one frame, the built tool's stream of the whole
// input.
TEST(FileFormat, EachFrameHoldsTheToolsStream) {
    temp_dir dir;
    const fs::path in = dir.path / "in", packed = dir.path / "packed";
    const std::vector<std::pair<const char*, bytes>> inputs = {
        {"one byte", hex("00")},
        {"all byte values", all_byte_values()},
        {"text-like", random_input(21, 30000, shape::text_like)},
        {"runs", random_input(22, 50000, shape::runs)},
    };
    for (const auto& c : rangekit::coders())
        for (const auto& [label, data] : inputs) {
            SCOPED_TRACE(std::string(c.name) + ", " + label);
            const std::string tool = std::string(RANGEKIT_BIN_DIR) + "/" + std::string(c.name);
            write_file(in, data);
            if (c.tool)
                ASSERT_EQ(run_program({tool, "e", in, packed}), 0);
            else
                write_file(packed, c.encode(data));
            const bytes single = rangekit::compress(data, c.name);
            const layout l = layout_of(single);
            ASSERT_EQ(l.frames.size(), 1u);
            EXPECT_EQ(l.frames[0].size, data.size());
            EXPECT_EQ(bytes(single.begin() + 24, single.begin() + 24 + l.frames[0].stored), read_file(packed));

            // Cut into frames of 10000 bytes: each frame the coder's stream of its
            // block, as the library makes it (the same as the tool's, tests/library_test.cpp).
            const bytes multi = rangekit::compress(data, c.name, 10000);
            const layout m = layout_of(multi);
            ASSERT_EQ(m.frames.size(), (data.size() + 9999) / 10000);
            for (std::size_t i = 0; i < m.frames.size(); ++i) {
                const auto& f = m.frames[i];
                EXPECT_EQ(bytes(multi.begin() + static_cast<std::ptrdiff_t>(f.payload()),
                                multi.begin() + static_cast<std::ptrdiff_t>(f.check())),
                          c.encode(view(data).subspan(i * 10000, f.size)))
                    << "frame " << i;
            }
        }
}

// One file, byte for byte: the header (magic, version, coder id, flags,
// block size, check), two frames (lengths, rc32 stream, check) and the end
// (marker, content length, content XXH64). A change here is a new format
// version.
TEST(FileFormat, BytesArePinned) {
    const bytes data = hex("68656c6c6f2c2068656c6c6f21");  // "hello, hello!"
    const bytes file = rangekit::compress(data, "rc32", 8);
    EXPECT_EQ(file, hex("8E 72 6B 0A  01  01  00 00  08 00 00 00  10 2B FC CC"       // magic, version, coder, flags, block, check
                        "08 00 00 00  09 00 00 00  67 FC A7 37 61 72 E4 2B AC"  // frame 0: size, stored, rc32 stream
                        "1B 75 52 6F DC F9 7B FE"                               // its check
                        "05 00 00 00  06 00 00 00  65 07 8B E8 B9 F8"           // frame 1
                        "FF 4D 4D 8D FB 3D 0C 5D"
                        "00 00 00 00 00 00 00 00"                               // the end marker
                        "0D 00 00 00 00 00 00 00  36 16 A1 9B 7B 99 48 41"))    // content length and XXH64
        << to_hex(file);
    // The checks are XXH64's, as xxHash computes them.
    EXPECT_EQ(le32(file, 12), static_cast<std::uint32_t>(XXH64(file.data(), 12, 0)));
    const std::uint64_t content = XXH64(data.data(), data.size(), 0);
    std::uint64_t declared = 0;
    for (int i = 7; i >= 0; --i) declared = declared << 8 | file[file.size() - 8 + static_cast<std::size_t>(i)];
    EXPECT_EQ(declared, content);
    const auto back = rangekit::decompress(file);
    ASSERT_TRUE(back.status) << back.status.message;
    EXPECT_EQ(back.data, data);
}

// The coder ids never change: the header names the coder by its id.
TEST(FileFormat, HeaderNamesTheCoderByItsId) {
    const std::vector<std::pair<std::string_view, std::uint8_t>> ids = {
        {"rc32", 1}, {"rc64", 2}, {"rcfloat", 3}, {"rcdouble", 4}, {"acbits", 5}, {"rcnocarry", 6}};
    for (const auto& [name, id] : ids) {
        const bytes f = rangekit::compress({}, name, 4096);
        EXPECT_EQ(f[5], id) << name;
        rangekit::file_header h;
        ASSERT_TRUE(rangekit::parse_file_header(view(f).first(16), h));
        EXPECT_EQ(h.coder, name);
    }
    rangekit::file_header h;
    EXPECT_EQ(rangekit::make_file_header("rc31", 4096, h).fault, file_fault::argument);
    EXPECT_EQ(rangekit::make_file_header("rc32", 0, h).fault, file_fault::argument);
    EXPECT_EQ(rangekit::make_file_header("rc32", rangekit::max_block_size + 1, h).fault, file_fault::argument);
    EXPECT_THROW(rangekit::compress(hex("00"), "rc31"), std::invalid_argument);
}

// The magic number starts no other common format, and no text.
TEST(FileFormat, MagicIsNoOtherFormatsStart) {
    const std::vector<std::pair<const char*, bytes>> others = {
        {"gzip", hex("1f8b")},        {"zstd", hex("28b52ffd")},  {"xz", hex("fd377a585a00")},
        {"bzip2", hex("425a68")},     {"lz4", hex("04224d18")},   {"zip", hex("504b0304")},
        {"PNG", hex("89504e47")},     {"7-Zip", hex("377abcaf")}, {"lzip", hex("4c5a4950")},
        {"ELF", hex("7f454c46")},     {"PDF", hex("25504446")},   {"brotli-framed", hex("ce b2 cf 81")},
        {"lzop", hex("894c5a4f")},    {"lzma", hex("5d000080")},  {"UTF-8 BOM", hex("efbbbf")},
        {"JPEG", hex("ffd8ff")},      {"GIF", hex("47494638")},   {"tar (ustar at 257)", hex("75737461")},
    };
    const auto magic = rangekit::file_magic;
    for (const auto& [name, start] : others) {
        const std::size_t n = std::min(start.size(), magic.size());
        EXPECT_FALSE(std::equal(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(n), magic.begin()))
            << name;
    }
    // 0x8E is a C1 control in Latin-1 and a continuation byte in UTF-8: no text starts with it.
    EXPECT_EQ(magic[0], 0x8E);
}

// --- Damaged files ------------------------------------------------------------

// A table of damaged files, each refused by both forms with the expected
// reason and a message; nothing is written beyond what the frames before
// the damage declare, and what is written is the content's start.
TEST(FileFormat, DamagedFilesAreRefusedWithTheirReason) {
    const bytes data = random_input(31, 3500, shape::text_like);  // frames of 1000, 1000, 1000, 500
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        const bytes good = rangekit::compress(data, c.name, 1000);
        const layout l = layout_of(good);
        ASSERT_EQ(l.frames.size(), 4u);
        const auto& f0 = l.frames[0];
        const auto& f1 = l.frames[1];
        const auto& last = l.frames[3];
        auto flip = [&](std::size_t at, std::uint8_t mask = 0x01) {
            bytes b = good;
            b[at] ^= mask;
            return b;
        };
        auto resealed = [](bytes b) {
            reseal(b);
            return b;
        };
        auto cut = [&](std::size_t from, std::size_t to) {  // removes [from, to)
            bytes b = good;
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
            return b;
        };
        auto with32 = [&](std::size_t at, std::uint32_t v) {
            bytes b = good;
            put32(b, at, v);
            return b;
        };
        struct damage {
            std::string label;
            bytes file;
            std::vector<file_fault> expected;  // any of these
            std::string says;                  // a part of the message
        };
        const std::vector<damage> table = {
            {"magic byte 0 flipped", flip(0), {file_fault::not_rk}, "not a rangekit file"},
            {"magic byte 3 flipped", flip(3), {file_fault::not_rk}, "not a rangekit file"},
            {"version 2", resealed(flip(4, 0x03)), {file_fault::version}, "version 2"},
            {"version byte flipped", flip(4, 0x80), {file_fault::version}, "version 129"},
            {"coder byte flipped", flip(5, 0x02), {file_fault::header}, "damaged file header"},
            {"unknown coder id", resealed(flip(5, 0x40)), {file_fault::coder}, "unknown method id"},
            {"flags set", resealed(flip(6)), {file_fault::header}, "flags"},
            {"block size byte flipped", flip(9), {file_fault::header}, "damaged file header"},
            {"block size 0", resealed(with32(8, 0)), {file_fault::block_size}, "block size 0"},
            {"block size over the maximum", resealed(with32(8, (1u << 28) + 1)), {file_fault::block_size}, "out of range"},
            {"header check flipped", flip(14), {file_fault::header}, "damaged file header"},
            {"frame 0 size over the block", flip(f0.at, 0x01), {file_fault::frame_length}, "frame 0"},
            {"frame 0 size smaller", flip(f0.at, 0x08), {file_fault::frame_check}, "frame 0"},
            {"frame 1 size smaller, resealed", resealed(flip(f1.at, 0x08)), {file_fault::stream, file_fault::frame_length}, "frame"},
            {"frame 0 stored length one more", flip(f0.at + 4, 0x01), {file_fault::frame_check, file_fault::frame_length}, "frame"},
            {"frame 0 stored length huge", flip(f0.at + 7, 0x40), {file_fault::frame_length}, "longer than any encoder writes"},
            {"frame 1 check flipped", flip(f1.check() + 3), {file_fault::frame_check}, "frame 1 (at byte"},
            {"frame 0 payload first byte", flip(f0.payload()), {file_fault::frame_check}, "frame 0"},
            {"frame 1 payload middle byte", flip(f1.payload() + f1.stored / 2, 0x10), {file_fault::frame_check}, "frame 1"},
            {"last frame payload last byte", flip(last.check() - 1, 0x80), {file_fault::frame_check}, "frame 3"},
            {"frame 1 payload byte, resealed", resealed(flip(f1.payload() + f1.stored / 2, 0x10)),
             {file_fault::stream, file_fault::content_check}, ""},
            {"frames 0 and 1 swapped",
             joined({bytes(good.begin(), good.begin() + 16),
                     bytes(good.begin() + static_cast<std::ptrdiff_t>(f1.at), good.begin() + static_cast<std::ptrdiff_t>(f1.next())),
                     bytes(good.begin() + static_cast<std::ptrdiff_t>(f0.at), good.begin() + static_cast<std::ptrdiff_t>(f0.next())),
                     bytes(good.begin() + static_cast<std::ptrdiff_t>(f1.next()), good.end())}),
             {file_fault::frame_check}, "frame 0"},
            {"frame 1 dropped", cut(f1.at, f1.next()), {file_fault::frame_check}, "frame 1"},
            {"last frame dropped", cut(last.at, last.next()), {file_fault::end}, "frame lost"},
            {"last frame dropped, end resealed", [&] {
                 bytes b = cut(last.at, last.next());
                 put64(b, b.size() - 16, 3000);
                 return b;
             }(), {file_fault::content_check}, "checksum"},
            {"frame 1 declares 999, resealed", resealed(with32(f1.at, 999)), {file_fault::stream}, "goes on past"},
            {"a short frame not the last", [&] {
                 // Frames of 500 and 1000 bytes, each sound, in a file of 1000-byte blocks.
                 rangekit::file_header h;
                 EXPECT_TRUE(rangekit::make_file_header(c.name, 1000, h));
                 const auto head = rangekit::file_header_bytes(h);
                 rangekit::content_hash sum;
                 sum.update(view(data).first(1500));
                 const auto end = rangekit::file_end_bytes(1500, sum.digest());
                 return joined({bytes(head.begin(), head.end()), rangekit::encode_frame(h, 0, view(data).first(500)),
                                rangekit::encode_frame(h, 1, view(data).subspan(500, 1000)), bytes(end.begin(), end.end())});
             }(), {file_fault::frame_length}, "frame 0 is shorter than the block size but is not the last"},
            {"end marker damaged", flip(l.end + 4), {file_fault::frame_length}, "end marker"},
            {"end's content length flipped", flip(l.end + 8), {file_fault::end}, "declares"},
            {"end's checksum flipped", flip(good.size() - 1), {file_fault::content_check}, "checksum does not match"},
            {"extended by a zero byte", joined({good, hex("00")}), {file_fault::trailing_data}, "after the end"},
            {"extended by a frame head", joined({good, bytes(good.begin() + 16, good.begin() + 24)}), {file_fault::trailing_data}, "after the end"},
            {"two files concatenated", joined({good, good}), {file_fault::trailing_data}, "after the end"},
            {"empty", {}, {file_fault::empty}, "empty"},
            {"a bare tool stream", c.encode(data), {file_fault::not_rk}, "not a rangekit file"},
            {"random bytes", random_input(32, 5000, shape::uniform), {file_fault::not_rk}, "not a rangekit file"},
            {"plain text", hex("68656c6c6f0a"), {file_fault::not_rk}, "not a rangekit file"},
        };
        for (const auto& d : table) {
            SCOPED_TRACE(d.label);
            const outcome o = decode_both(d.file);
            EXPECT_NE(std::find(d.expected.begin(), d.expected.end(), o.whole.status.fault), d.expected.end())
                << "refused as " << rangekit::fault_name(o.whole.status.fault) << ": " << o.whole.status.message;
            EXPECT_EQ(o.streamed.fault, o.whole.status.fault) << o.streamed.message;
            EXPECT_EQ(o.streamed.message, o.whole.status.message);
            EXPECT_NE(o.whole.status.message.find(d.says), std::string::npos) << o.whole.status.message;
            EXPECT_TRUE(o.whole.data.empty());
            // Written by the streaming form: whole frames of the content's start only.
            ASSERT_LE(o.written.size(), data.size());
            EXPECT_TRUE(std::equal(o.written.begin(), o.written.end(), data.begin()));
            EXPECT_TRUE(o.written.size() % 500 == 0 || o.written.size() == data.size()) << o.written.size();
        }
    }
}

// A header naming an id that no method of this version has, its check
// sound: refused as an unknown method, the message naming the id and the
// ids this version knows (from the run-time table), by every reader.
TEST(FileFormat, AnUnknownMethodIdIsRefusedAsUnknownToThisVersion) {
    std::vector<int> ids;
    for (const auto& c : rangekit::coders()) ids.push_back(c.id);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.back() - ids.front() + 1, static_cast<int>(ids.size())) << "the ids are no longer one run: "
                                                                               "the message below lists them otherwise";
    const std::string knows =
        "(this rangekit knows ids " + std::to_string(ids.front()) + " to " + std::to_string(ids.back()) + ")";
    const bytes data = random_input(33, 2500, shape::text_like);
    const bytes good = rangekit::compress(data, "rc32", 1000);
    for (const int id : {0, ids.back() + 1, 200, 255}) {
        SCOPED_TRACE("id " + std::to_string(id));
        bytes file = good;
        file[5] = static_cast<std::uint8_t>(id);
        reseal(file);
        const std::string says = "unknown method id " + std::to_string(id) + " " + knows;
        rangekit::file_header h;
        const rangekit::file_status parsed = rangekit::parse_file_header(view(file).first(16), h);
        EXPECT_EQ(parsed.fault, file_fault::coder);
        EXPECT_EQ(parsed.message, says);
        const outcome o = decode_both(file);
        EXPECT_EQ(o.whole.status.fault, file_fault::coder);
        EXPECT_EQ(o.whole.status.message, says);
        EXPECT_EQ(o.streamed.fault, file_fault::coder);
        EXPECT_EQ(o.streamed.message, says);
        EXPECT_TRUE(o.whole.data.empty());
        EXPECT_TRUE(o.written.empty());
    }
    // A frame decoded under a header that names no method, made by hand.
    rangekit::file_header h;
    ASSERT_TRUE(rangekit::parse_file_header(view(good).first(16), h));
    rangekit::frame_scanner scan(h);
    rangekit::frame_head head;
    ASSERT_TRUE(scan.next(view(good).subspan(16, 8), head));
    h.coder_id = 200;
    bytes out(head.size);
    const rangekit::file_status s = rangekit::decode_frame(h, head, view(good).subspan(24, head.body_size()), out);
    EXPECT_EQ(s.fault, file_fault::coder);
    EXPECT_EQ(s.message, "unknown method id 200 " + knows);
}

// A file cut anywhere is refused as truncated (as empty when nothing is
// left), with the frames before the cut, and only those, written.
TEST(FileFormat, EveryTruncationIsRefused) {
    const bytes data = random_input(41, 2500, shape::skewed);
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        const bytes good = rangekit::compress(data, c.name, 1000);
        const layout l = layout_of(good);
        for (std::size_t n = 0; n < good.size(); ++n) {
            SCOPED_TRACE("first " + std::to_string(n) + " bytes");
            const bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            const outcome o = decode_both(part, rangekit::no_limit, 333);
            EXPECT_EQ(o.whole.status.fault, n == 0 ? file_fault::empty : file_fault::truncated) << o.whole.status.message;
            EXPECT_EQ(o.streamed.fault, o.whole.status.fault) << o.streamed.message;
            std::size_t whole_frames = 0;
            for (const auto& f : l.frames) whole_frames += f.next() <= n ? f.size : 0;
            EXPECT_EQ(o.written.size(), whole_frames);
            EXPECT_TRUE(std::equal(o.written.begin(), o.written.end(), data.begin()));
            if (n == l.end) {
                EXPECT_NE(o.whole.status.message.find("its end is missing"), std::string::npos) << o.whole.status.message;
            }
        }
    }
}

// Files of other formats, made here by their programs where they are
// installed (else their first bytes), are refused and named.
TEST(FileFormat, ForeignFormatsAreRefusedAndNamed) {
    temp_dir dir;
    const bytes data = random_input(51, 20000, shape::text_like);
    write_file(dir.path / "in", data);
    struct foreign {
        const char* program;
        const char* name;
        bytes fallback;
    };
    const std::vector<foreign> formats = {
        {"gzip", "gzip", hex("1f8b0800000000000003")},
        {"zstd", "zstd", hex("28b52ffd2400")},
        {"xz", "xz", hex("fd377a585a000004e6d6b446")},
        {"bzip2", "bzip2", hex("425a683931415926")},
        {"lz4", "lz4", hex("04224d186440a7")},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        bytes file = f.fallback;
        if (const auto exe = program(f.program)) {
            const fs::path out = dir.path / (std::string("out.") + f.name);
            spawn_options o;
            const std::string out_path = out.string();
            o.stdout_path = out_path.c_str();
            const std::string in_path = (dir.path / "in").string();
            o.stdin_path = in_path.c_str();
            ASSERT_EQ(run_program({*exe, "-c"}, o), 0);
            file = read_file(out);
        }
        const outcome o = decode_both(file);
        EXPECT_EQ(o.whole.status.fault, file_fault::not_rk);
        EXPECT_EQ(o.whole.status.message, std::string("not a rangekit file (it starts as ") + f.name + " data does)");
        EXPECT_EQ(o.streamed.fault, file_fault::not_rk);
        EXPECT_TRUE(o.written.empty());
    }
}

// --- Bounds --------------------------------------------------------------

// A frame's coder stream must decode to exactly its declared length: a
// stream of a longer block (here 10^6 zero bytes, a few hundred stream bytes)
// is refused, having written no byte past the frame's length; a stream of a
// shorter block is refused too.
TEST(FileFormat, DecodeWritesNoMoreThanTheFrameDeclares) {
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        rangekit::file_header h;
        ASSERT_TRUE(rangekit::make_file_header(c.name, 1000, h));
        // A static method's stream is bounded by twice its length: its longer
        // block is one the bound lets through.
        for (const std::size_t real : {c.tool ? std::size_t{1000000} : std::size_t{600}, std::size_t{100}}) {
            SCOPED_TRACE("a stream of " + std::to_string(real) + " bytes in a frame declaring 500");
            const bytes stream = c.encode(rep(real, 0x00));
            // The frame as an encoder would seal it, but with the wrong size.
            bytes frame = joined({bytes(8), stream, bytes(8)});
            put32(frame, 0, 500);
            put32(frame, 4, static_cast<std::uint32_t>(stream.size()));
            XXH64_state_t s;
            XXH64_reset(&s, 0);
            XXH64_update(&s, frame.data(), 8 + stream.size());
            put64(frame, 8 + stream.size(), XXH64_digest(&s));

            rangekit::frame_scanner scan(h);
            rangekit::frame_head fh;
            ASSERT_TRUE(scan.next(view(frame).first(8), fh));
            bytes out(2000, 0xA5);
            const auto r = rangekit::decode_frame(h, fh, view(frame).subspan(8), std::span(out).first(1000));
            EXPECT_EQ(r.fault, file_fault::stream) << r.message;
            EXPECT_NE(r.message.find(real > 500 ? "goes on past" : "ends before"), std::string::npos) << r.message;
            EXPECT_TRUE(std::all_of(out.begin() + 500, out.end(), [](std::uint8_t b) { return b == 0xA5; }))
                << "written past the frame's 500 bytes";

            // In a whole file, both forms refuse it and write at most the 500.
            const auto head = rangekit::file_header_bytes(h);
            const auto end = rangekit::file_end_bytes(500, 0);
            const outcome o = decode_both(joined({bytes(head.begin(), head.end()), frame, bytes(end.begin(), end.end())}));
            EXPECT_EQ(o.whole.status.fault, file_fault::stream);
            EXPECT_EQ(o.streamed.fault, file_fault::stream);
            EXPECT_TRUE(o.written.empty());
        }
    }
}

// A frame of 16 bytes may declare 256 MiB: a damaged one is refused before
// any room is made for its content, by the frame API and by both forms.
TEST(FileFormat, DamagedFrameCostsNoRoomForItsContent) {
    rangekit::file_header h;
    ASSERT_TRUE(rangekit::make_file_header("rc32", rangekit::max_block_size, h));
    const auto head = rangekit::file_header_bytes(h);
    bytes frame(16, 0);
    put32(frame, 0, static_cast<std::uint32_t>(rangekit::max_block_size));  // size 2^28, stored 0, a wrong check
    const auto end = rangekit::file_end_bytes(rangekit::max_block_size, 0);
    const bytes file = joined({bytes(head.begin(), head.end()), frame, bytes(end.begin(), end.end())});

    rangekit::frame_scanner scan(h);
    rangekit::frame_head fh;
    ASSERT_TRUE(scan.next(view(frame).first(8), fh));
    EXPECT_EQ(rangekit::check_frame(fh, view(frame).subspan(8)).fault, file_fault::frame_check);

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const outcome o = decode_both(file);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(o.whole.status.fault, file_fault::frame_check);
    EXPECT_EQ(o.streamed.fault, file_fault::frame_check);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak resident KiB grew by that much";
}

// The caller's output limit refuses a file that declares more, before any
// frame past the limit is decoded; the frames within it are written.
TEST(FileFormat, OutputLimitRefusesBeforeDecoding) {
    const bytes data = random_input(61, 3500, shape::text_like);
    const bytes file = rangekit::compress(data, "rc64", 1000);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{999}, std::uint64_t{2500}, std::uint64_t{3499}}) {
        SCOPED_TRACE(limit);
        const outcome o = decode_both(file, limit);
        EXPECT_EQ(o.whole.status.fault, file_fault::output_limit) << o.whole.status.message;
        EXPECT_TRUE(o.whole.data.empty());
        EXPECT_EQ(o.streamed.fault, file_fault::output_limit);
        EXPECT_EQ(o.written.size(), limit / 1000 * 1000);
    }
    const outcome o = decode_both(file, 3500);
    EXPECT_TRUE(o.whole.status) << o.whole.status.message;
    EXPECT_TRUE(o.streamed) << o.streamed.message;
}

// The callbacks' failures come back as such.
TEST(FileFormat, CallbackFailuresAreReported) {
    const bytes data = random_input(71, 5000, shape::text_like);
    const bytes file = rangekit::compress(data, "rc32", 1000);
    auto failing_read = [](std::uint8_t*, std::size_t) -> std::ptrdiff_t { return -1; };
    auto refusing = [](const std::uint8_t*, std::size_t) { return false; };
    bytes sink;
    EXPECT_EQ(rangekit::compress_stream(failing_read, appending(sink), "rc32").fault, file_fault::read_error);
    EXPECT_EQ(rangekit::compress_stream(reading(data, 100), refusing, "rc32").fault, file_fault::write_error);
    EXPECT_EQ(rangekit::compress_stream(reading(data, 100), appending(sink), "rc31").fault, file_fault::argument);
    EXPECT_EQ(rangekit::decompress_stream(failing_read, appending(sink)).fault, file_fault::read_error);
    EXPECT_EQ(rangekit::decompress_stream(reading(file, 100), refusing).fault, file_fault::write_error);
}
