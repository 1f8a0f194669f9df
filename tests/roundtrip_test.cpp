// Round trips and stream properties over every tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support.hpp"

using namespace rktest;

namespace {

// Base 0 lets strtoull take decimal, 0x-prefixed hex or octal with a leading 0; text that is no
// number gives 0.
std::uint64_t base_seed() {
    if (const char* s = std::getenv("RANGEKIT_SEED")) return std::strtoull(s, nullptr, 0);
    return 20261222;
}

// An ASSERT returns from this helper alone, so a caller's loop goes on to its next case after a
// failure. Sizes are compared first, so a wrong length shows up as two numbers; the contents are
// compared inside ASSERT_TRUE, which keeps gtest from printing whole vectors.
void expect_round_trip(const tool_entry& t, const bytes& in) {
    bytes enc = t.encode(in);
    decoded d = t.decode(enc);
    ASSERT_EQ(d.code, 0);
    ASSERT_EQ(d.data.size(), in.size());
    ASSERT_TRUE(d.data == in);
}

}  // namespace

TEST(RoundTrip, RandomInputsOfEveryShape) {
    const std::size_t sizes[] = {0, 1, 2, 3, 17, 1000, 70000, 200000};
    const shape shapes[] = {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like};
    for (const auto& t : all_tools())
        for (std::size_t n : sizes)
            for (shape sh : shapes) {
                // The shape's index (0 to 4) stays below 31, so no two pairs of size and shape
                // share a seed: n=17 with runs (3) gives the base plus 527 + 3 = 530.
                const std::uint64_t seed = base_seed() + n * 31 + static_cast<int>(sh);
                SCOPED_TRACE(std::string(t.name) + " n=" + std::to_string(n) + " " + shape_name(sh) +
                             " seed=" + std::to_string(seed) + " (replay with RANGEKIT_SEED)");
                expect_round_trip(t, random_input(seed, n, sh));
            }
}

TEST(RoundTrip, RunsOfEveryByteValueAndEdgeBytes) {
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) expect_round_trip(t, rep(3000, static_cast<std::uint8_t>(v)));
        expect_round_trip(t, cat(hex("01"), rep(5000, 0x00)));
        expect_round_trip(t, cat(rep(5000, 0xFF), hex("00")));
        // 66000 copies are more than a 16-bit count can hold (65535), and they follow a prefix
        // that has already used each symbol once.
        expect_round_trip(t, cat(all_byte_values(), rep(66000, 0xFF)));
    }
}

TEST(RoundTrip, SameInputGivesSameStream) {
    const bytes in = random_input(base_seed(), 50000, shape::text_like);
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        // Both calls run on the one static coder inside encode_with, so equal streams also show
        // that nothing left over from an earlier run reaches the next one.
        EXPECT_TRUE(t.encode(in) == t.encode(in));
    }
}

TEST(RoundTrip, AppendedFFBytesChangeNothing) {
    for (const auto& t : all_tools())
        for (std::size_t n : {0, 1, 5, 300, 20000}) {
            const bytes in = random_input(base_seed() + n, n, shape::skewed);
            SCOPED_TRACE(std::string(t.name) + " n=" + std::to_string(n));
            const bytes enc = t.encode(in);
            for (std::size_t extra : {1, 2, 9}) {
                // The decoder has to stop at the coded EOF symbol and not at the end of its input,
                // or the added bytes would show up as extra output.
                decoded d = t.decode(cat(enc, rep(extra, 0xFF)));
                EXPECT_EQ(d.code, 0);
                EXPECT_TRUE(d.data == in);
            }
        }
}

// Damaged and foreign streams: decoding must end, with 0 or 6. A random
// stream's decoded length has a long tail, so outputs are capped.
TEST(RoundTrip, RandomStreamsAlwaysEnd) {
    const std::size_t output_cap = 1 << 20;
    std::mt19937_64 g(base_seed());
    for (const auto& t : all_tools())
        for (int i = 0; i < 3000; ++i) {
            bytes s(g() % 64);
            // About one byte in four is forced to zero; the others take the low byte of a second
            // draw.
            for (auto& b : s) b = static_cast<std::uint8_t>(g() % 4 == 0 ? 0 : g());
            decoded d = t.decode_capped(s, output_cap);
            // The writer stores the part of a write that fits before it reports failure, so a
            // capped run holds exactly 1048576 bytes. Code 5 with any other size fails the test.
            const bool capped = d.code == 5 && d.data.size() == output_cap;
            // The generator runs on from tool to tool, so each tool sees other streams; the hex in
            // the message is enough to rebuild the failing one.
            ASSERT_TRUE(d.code == 0 || d.code == 6 || capped) << t.name << " " << to_hex(s);
        }
}

TEST(RoundTrip, TruncatedStreamsAlwaysEnd) {
    const bytes in = random_input(base_seed(), 4000, shape::text_like);
    for (const auto& t : all_tools()) {
        const bytes enc = t.encode(in);
        // Cuts are dense at the start and then spread out by about an eighth: 0, 1, 2 up to 8,
        // then 10, 12, 14, 16, 19. The whole stream is never among them.
        for (std::size_t cut = 0; cut < enc.size(); cut += 1 + cut / 8) {
            decoded d = t.decode(bytes(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(cut)));
            ASSERT_TRUE(d.code == 0 || d.code == 6) << t.name << " cut " << cut;
        }
    }
}

TEST(RoundTrip, CorpusFiles) {
    const std::filesystem::path root = RANGEKIT_CORPUS_DIR;
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() == ".md") continue;
        std::ifstream f(e.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const bytes in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (const auto& t : all_tools()) {
            SCOPED_TRACE(std::string(t.name) + " " + e.path().string());
            expect_round_trip(t, in);
        }
    }
}

// The coders whose flush leaves out what the decoder supplies by itself: their
// empty input gives an empty stream, and no other stream ends with 0xFF.
TEST(RoundTrip, NoStreamEndsWithFFWhereTheFlushTrimsTheTail) {
    for (const auto& t : all_tools()) {
        if (!t.trims_tail) continue;
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(t.encode({}).empty());
        for (std::size_t n : {1, 2, 3, 10, 100, 1000, 20000})
            for (shape sh : {shape::uniform, shape::runs, shape::skewed})
                for (std::uint64_t seed = 0; seed < 20; ++seed) {
                    // These seeds do not depend on RANGEKIT_SEED, so the same inputs are tried on
                    // every run: seed 2 with n=10 gives 15848.
                    const bytes enc = t.encode(random_input(seed * 7919 + n, n, sh));
                    // This must come before back(), which is undefined on an empty vector.
                    ASSERT_FALSE(enc.empty());
                    ASSERT_NE(enc.back(), 0xFF) << "n=" << n << " seed=" << seed << " " << shape_name(sh);
                }
    }
}
