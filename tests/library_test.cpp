// The library: its streams are the tools' streams, its round trips are exact
// through memory and through callbacks, and decoding reports what it met.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <rangekit/rangekit.hpp>

#include "tests/support.hpp"

using namespace rktest;
namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<const char*, bytes>>& sample_inputs() {
    static const std::vector<std::pair<const char*, bytes>> inputs = {
        {"empty", {}},
        {"one byte", hex("61")},
        {"all byte values", all_byte_values()},
        {"runs of 00 and FF", cat(rep(3000, 0x00), rep(3000, 0xFF))},
        {"text-like", random_input(5, 40000, shape::text_like)},
        {"uniform", random_input(6, 70000, shape::uniform)},
        {"skewed past the 16-bit model", random_input(7, 150000, shape::skewed)},
    };
    return inputs;
}

}  // namespace

// Every method of the registry is in the run-time table, the tools' first
// with their traits, each found by name and by id.
TEST(Library, TableListsTheRegistryInOrder) {
    const auto table = rangekit::coders();
    ASSERT_EQ(static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](const auto& c) { return c.tool; })),
              all_tools().size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& c = table[i];
        EXPECT_EQ(rangekit::find_coder_by_id(c.id), &c);
        EXPECT_FALSE(c.family.empty());
        EXPECT_FALSE(c.model.empty());
        EXPECT_EQ(c.block_size != 0, c.model != "adaptive-order0") << c.name;
        if (!c.tool) continue;
        ASSERT_LT(i, all_tools().size()) << "the tools come first";
        const auto& t = all_tools()[i];
        EXPECT_EQ(c.name, t.name);
        EXPECT_EQ(c.rescale_threshold, t.rescale_threshold);
        EXPECT_EQ(c.length_limit, t.length_limit);
        EXPECT_EQ(c.may_refuse, t.may_refuse);
        EXPECT_EQ(rangekit::find_coder(c.name), &c);
    }
    EXPECT_EQ(rangekit::find_coder("rc31"), nullptr);
    EXPECT_EQ(rangekit::find_coder(""), nullptr);
    EXPECT_EQ(rangekit::find_coder_by_id(0), nullptr);
}

// The library's stream of an input is the tool's, byte for byte, whether it
// is made from a buffer, through callbacks or by the tool itself; and each
// decodes the other's. A method without a tool makes the same stream from a
// buffer and through callbacks.
TEST(Library, StreamsAreTheToolsStreams) {
    char tmpl[] = "/tmp/rangekit-lib-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const fs::path in = dir / "in", packed = dir / "packed";
    for (const auto& c : rangekit::coders())
        for (const auto& [label, data] : sample_inputs()) {
            SCOPED_TRACE(std::string(c.name) + " on " + label);
            const bytes lib_stream = c.encode(data);
            write_file(in, data);
            if (c.tool)
                ASSERT_EQ(run_program({std::string(RANGEKIT_BIN_DIR) + "/" + std::string(c.name), "e", in, packed}), 0);
            else
                write_file(packed, lib_stream);
            const bytes tool_stream = read_file(packed);
            EXPECT_TRUE(lib_stream == tool_stream) << "library " << lib_stream.size() << " bytes, tool "
                                                   << tool_stream.size();
            bytes streamed;
            EXPECT_EQ(c.encode_stream(reading(data, 4093), appending(streamed)), rangekit::status::done);
            EXPECT_TRUE(streamed == tool_stream);
            const rangekit::decoded back = c.decode(tool_stream, rangekit::no_limit);
            EXPECT_EQ(back.result, rangekit::status::done);
            EXPECT_TRUE(back.data == data);
        }
    fs::remove_all(dir);
}

TEST(Library, CompileTimeAndRunTimeFormsAgree) {
    const bytes data = random_input(8, 5000, shape::three_values);
    const bytes packed = rangekit::encode<"rc32">(data);
    EXPECT_TRUE(packed == rangekit::find_coder("rc32")->encode(data));
    EXPECT_TRUE(packed == rangekit::encode<rangekit::coder<"rc32">>(data));
    EXPECT_TRUE(rangekit::decode<"rc32">(packed).data == data);
    EXPECT_DOUBLE_EQ(rangekit::ideal_bits<"rc32">(data), rangekit::find_coder("rc32")->ideal_bits(data));

    const bytes table = rangekit::encode<"static0-rans32">(data);
    EXPECT_TRUE(table == rangekit::find_coder("static0-rans32")->encode(data));
    EXPECT_TRUE(rangekit::decode<"static0-rans32">(table).data == data);
    EXPECT_DOUBLE_EQ(rangekit::side_bits<"static0-rans32">(data), rangekit::find_coder("static0-rans32")->side_bits(data));
    // The stream is its tables and lengths, the payload and the states: at
    // least the ideal of the symbols under the tables, and the tables.
    EXPECT_GE(8.0 * static_cast<double>(table.size()),
              rangekit::ideal_bits<"static0-rans32">(data) + rangekit::side_bits<"static0-rans32">(data));
}

// Seeded round trips through both forms; reads and writes in odd pieces.
TEST(Library, RoundTripsRandomInputs) {
    const shape shapes[] = {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like};
    for (const auto& c : rangekit::coders())
        for (std::uint64_t seed = 0; seed < 12; ++seed) {
            const shape sh = shapes[seed % 5];
            const std::size_t n = (seed * 7919) % 30000;
            const bytes data = random_input(seed + 100, n, sh);
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed) + " " + shape_name(sh));
            const bytes packed = c.encode(data);
            const auto back = c.decode(packed, rangekit::no_limit);
            ASSERT_EQ(back.result, rangekit::status::done);
            ASSERT_TRUE(back.data == data);
            bytes streamed;
            ASSERT_EQ(c.decode_stream(reading(packed, 1 + seed % 5), appending(streamed), rangekit::no_limit),
                      rangekit::status::done);
            ASSERT_TRUE(streamed == data);
        }
}

// A stream of a few bytes may stand for a very long output: the limit stops
// decoding there, with the output so far; a limit of exactly the length does
// not.
TEST(Library, OutputLimitBoundsDecoding) {
    const bytes zeros = rep(std::size_t{1} << 20, 0x00);
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        const bytes packed = c.encode(zeros);
        // The adaptive model's few hundred bytes; a static method's table and
        // states for each of its blocks.
        ASSERT_LT(packed.size(), c.tool ? 2000u : 4000u);
        const auto cut = c.decode(packed, 1000);
        EXPECT_EQ(cut.result, rangekit::status::output_limit);
        EXPECT_TRUE(cut.data == rep(1000, 0x00));
        EXPECT_EQ(c.decode(packed, zeros.size()).result, rangekit::status::done);
        EXPECT_EQ(c.decode(packed, zeros.size() - 1).result, rangekit::status::output_limit);
        bytes streamed;
        EXPECT_EQ(c.decode_stream(reading(packed, 100), appending(streamed), 70000), rangekit::status::output_limit);
        EXPECT_EQ(streamed.size(), 70000u);
    }
}

// What decoding meets, told by status: a coder that may refuse a stream does
// so for one of these short ones, and no coder that may not ever does.
TEST(Library, ForeignStreamsAreToldByStatusAlone) {
    std::vector<bytes> streams = {{}, rep(8, 0x00), hex("00 00 01 00"), hex("00 00 00 00 00 01 00")};
    for (std::uint64_t seed = 0; seed < 200; ++seed) streams.push_back(random_input(seed, 1 + seed % 40, shape::uniform));
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        int refused = 0;
        for (const auto& s : streams) {
            const auto d = c.decode(s, 100000);
            ASSERT_TRUE(d.result == rangekit::status::done || d.result == rangekit::status::bad_stream ||
                        d.result == rangekit::status::output_limit)
                << rangekit::describe(d.result);
            refused += d.result == rangekit::status::bad_stream;
        }
        if (c.may_refuse)
            EXPECT_GT(refused, 0);
        else
            EXPECT_EQ(refused, 0);
    }
}

// After the read callback fails, neither direction passes the writer another
// byte: the decoder must not go on over the 0xFF that follows the end of what
// it read, and the encoder must not hand on the stream of the prefix, which
// would decode to a shorter input without a sign. What was written before
// the failure is a prefix of the true output.
TEST(Library, NothingIsWrittenAfterAReadError) {
    const bytes data = random_input(10, 300000, shape::text_like);
    const struct {
        bool decoding;
        std::size_t chunk;       // the most a read call gives
        std::size_t fail_after;  // read calls that succeed before one fails
    } cases[] = {
        {true, 10000, 0},    // at once: the priming reads fail
        {true, 10000, 4},    // the output still in the sink's buffer
        {true, 1 << 16, 2},  // the output partly written already
        {true, 7, 1000},
        {false, 10000, 0},
        {false, 10000, 4},
        {false, 1 << 16, 3},  // the stream partly written already
        {false, 7, 1000},
    };
    for (const auto& c : rangekit::coders()) {
        const bytes packed = c.encode(data);
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.name) + (k.decoding ? " decoding" : " encoding") + ", pieces of " +
                         std::to_string(k.chunk) + ", failing after " + std::to_string(k.fail_after));
            const bytes& input = k.decoding ? packed : data;
            const bytes& whole = k.decoding ? data : c.encode(data);
            auto good = reading(input, k.chunk);
            std::size_t calls = 0;
            bool failed = false;
            auto read = [&](std::uint8_t* buf, std::size_t n) -> std::ptrdiff_t {
                if (calls++ == k.fail_after) {
                    failed = true;
                    return -1;
                }
                return good(buf, n);
            };
            bytes out;
            bool written_after = false;
            auto write = [&](const std::uint8_t* buf, std::size_t n) {
                written_after = written_after || failed;
                out.insert(out.end(), buf, buf + n);
                return true;
            };
            const rangekit::status r = k.decoding ? c.decode_stream(read, write, rangekit::no_limit)
                                                  : c.encode_stream(read, write);
            EXPECT_EQ(r, rangekit::status::read_error);
            EXPECT_FALSE(written_after) << out.size() << " bytes in all";
            EXPECT_LE(out.size(), whole.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << "not a prefix of the true output";
        }
    }
}

TEST(Library, CallbackFailuresAreReported) {
    const bytes data = random_input(9, 200000, shape::uniform);
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(c.name);
        const bytes packed = c.encode(data);
        std::size_t calls = 0;
        auto failing_read = [&](std::uint8_t* buf, std::size_t n) -> std::ptrdiff_t {
            if (++calls > 2) return -1;
            std::fill_n(buf, n, 0x41);
            return static_cast<std::ptrdiff_t>(n);
        };
        EXPECT_EQ(c.encode_stream(failing_read, [](const std::uint8_t*, std::size_t) { return true; }),
                  rangekit::status::read_error);
        std::size_t taken = 0;
        auto refusing_write = [&](const std::uint8_t*, std::size_t n) {
            taken += n;
            return taken < 100000;
        };
        EXPECT_EQ(c.encode_stream(reading(data, 1 << 16), refusing_write), rangekit::status::write_error);
        taken = 0;
        EXPECT_EQ(c.decode_stream(reading(packed, 1 << 16), refusing_write, rangekit::no_limit),
                  rangekit::status::write_error);
    }
}
