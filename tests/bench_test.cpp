// The benchmark's measuring rod: its list of tools and its ideal code length.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ideal.hpp"
#include "bench/memory.hpp"
#include "bench/report.hpp"
#include "bench/sample.hpp"
#include "bench/tools.hpp"
#include "tests/support.hpp"

using namespace rktest;

namespace {

const rkbench::coder_tool* bench_tool(const std::string& name) {
    return rangekit::find_coder(name);
}

}  // namespace

TEST(Bench, IdealCodeLengthCountsEverySymbolAndTheEnd) {
    constexpr auto ideal = rkbench::ideal_bits<rk::HALVE_ABOVE_16_BITS>;
    EXPECT_DOUBLE_EQ(ideal({}), std::log2(257.0));
    // 0x41 at 1/257, then EOF_SYMBOL at 1/258.
    EXPECT_DOUBLE_EQ(ideal(hex("41")), std::log2(257.0) + std::log2(258.0));
    // Again 0x41: 2/258 the second time.
    EXPECT_DOUBLE_EQ(ideal(hex("41 41")), std::log2(257.0) + std::log2(258.0 / 2) + std::log2(259.0));
    // The policy: after 65279 bytes of one value the 16-bit model halves to
    // a total of 32897 before EOF_SYMBOL is coded; the 2^24 one keeps 65536.
    // Every byte before costs the same under both.
    const bytes run = rep(65279, 0x61);
    EXPECT_NEAR(ideal(run) - rkbench::ideal_bits<rk::HALVE_ABOVE_2_24>(run), std::log2(32897.0 / 65536.0), 1e-6);
}

// The ideal follows the model states the driver really hands each coder: the
// threshold's alone, and rcfloat's early halving where single precision
// would leave a symbol no width (an input known to meet one).
TEST(Bench, IdealFollowsTheToolsOwnHalvings) {
    for (const auto& s : rkbench::pinned_samples())
        for (const auto& t : all_tools()) {
            if (t.halves_early) continue;
            const auto* b = bench_tool(t.name);
            ASSERT_NE(b, nullptr) << t.name;
            // The samples are far shorter than every length limit: a model
            // that halves in ordinary use is the 16-bit one, any other never
            // halves on them.
            const double by_threshold = t.rescales ? rkbench::ideal_bits<rk::HALVE_ABOVE_16_BITS>(s.data)
                                                   : rkbench::ideal_bits<rk::HALVE_BEFORE_WRAP>(s.data);
            ASSERT_EQ(t.rescales, t.rescale_threshold == rk::HALVE_ABOVE_16_BITS) << t.name;
            EXPECT_NEAR(b->ideal_bits(s.data), by_threshold, 1e-6) << t.name << " on " << s.name;
        }
    const bytes early = random_input(741, 65181, shape::three_values);  // halves before EOF_SYMBOL
    const double by_threshold = rkbench::ideal_bits<rk::HALVE_ABOVE_16_BITS>(early);
    const double by_coder = bench_tool("rcfloat")->ideal_bits(early);
    EXPECT_GT(std::abs(by_coder - by_threshold), 0.01);
    EXPECT_NEAR(bench_tool("rcnocarry")->ideal_bits(early), by_threshold, 1e-6);
    EXPECT_GE(static_cast<double>(tool_named("rcfloat").encode(early).size()), by_coder / 8 - 4);
}

// No coder can come in below the model's ideal length by more than the few
// bytes its end gets for free (read back as 0xFF); far off in either direction
// means the ideal is measured against the wrong model.
TEST(Bench, EveryStreamIsNoShorterThanTheIdealLessItsFreeEnd) {
    for (const auto& s : rkbench::pinned_samples())
        for (const auto& t : all_tools()) {
            const auto* b = bench_tool(t.name);
            ASSERT_NE(b, nullptr) << t.name;
            const double ideal_bytes = b->ideal_bits(s.data) / 8;
            const double got = static_cast<double>(t.encode(s.data).size());
            EXPECT_GE(got, ideal_bytes - 4) << t.name << " on " << s.name;
            EXPECT_LE(got, ideal_bytes * 1.05 + 16) << t.name << " on " << s.name;
        }
}

// The in-memory timing runs the library's coder: the stream it times must be
// the tool's own, and its decode must give the input back, for every coder.
TEST(Bench, InMemoryRunCodesTheToolsStreamAndRoundTrips) {
    const auto samples = rkbench::pinned_samples();
    const auto& s = samples.front();
    for (const auto& c : rkbench::coder_tools()) {
        if (!c.tool) continue;
        const rkbench::memory_run m = rkbench::run_in_memory(c, s.data, true);
        EXPECT_TRUE(m.round_trip) << c.name;
        EXPECT_EQ(m.stream, tool_named(c.name).encode(s.data)) << c.name;
        EXPECT_GE(m.encode_seconds, 0) << c.name;
        EXPECT_GE(m.decode_seconds, 0) << c.name;
    }
}

namespace {

std::vector<std::string> split_csv_line(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

}  // namespace

// The whole-process and the in-memory figures each keep their own columns,
// over single files and in the totals; peers have no in-memory figures.
TEST(Bench, CsvAndTotalsCarryTheInMemorySpeeds) {
    rkbench::result coder;
    coder.file = "a";
    coder.tool = "rc32";
    coder.input_bytes = 2'000'000;
    coder.output_bytes = 1'000'000;
    coder.ideal_bits = 8e6;
    coder.encode = {10, 8, 12};
    coder.decode = {5, 4, 6};
    coder.memory_encode = {40, 20, 50};
    coder.memory_decode = {20, 10, 25};
    coder.round_trip = true;
    rkbench::result coder_b = coder;
    coder_b.file = "b";
    coder_b.memory_encode = {10, 5, 20};  // 2 MB in 0.05 s + 0.2 s: 8 MB/s over both
    rkbench::result peer;
    peer.file = "a";
    peer.tool = "zstd -1 -T1";
    peer.peer = true;
    peer.input_bytes = 2'000'000;
    peer.output_bytes = 500'000;
    peer.encode = {100, 90, 110};
    peer.decode = {200, 180, 220};
    peer.round_trip = true;

    const auto all = rkbench::totals({coder, coder_b, peer}, "all");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NEAR(all[0].memory_encode.median, 4.0 / 0.25, 1e-9);
    EXPECT_NEAR(all[0].memory_encode.min, 4.0 / (0.1 + 0.4), 1e-9);
    EXPECT_NEAR(all[0].memory_encode.max, 4.0 / (0.04 + 0.1), 1e-9);
    EXPECT_NEAR(all[0].memory_decode.median, 20, 1e-9);
    EXPECT_NEAR(all[0].encode.median, 10, 1e-9);
    EXPECT_EQ(all[1].memory_encode.median, 0);

    char tmpl[] = "/tmp/rangekit-csv-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(rkbench::write_csv(tmpl, {coder, peer}));
    std::ifstream f(tmpl);
    std::string head, row_coder, row_peer;
    std::getline(f, head);
    std::getline(f, row_coder);
    std::getline(f, row_peer);
    std::remove(tmpl);

    const auto names = split_csv_line(head), c = split_csv_line(row_coder), p = split_csv_line(row_peer);
    ASSERT_EQ(c.size(), names.size());
    ASSERT_EQ(p.size(), names.size());
    auto col = [&](const std::string& name) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return names.size() - 1;
    };
    EXPECT_EQ(c[col("encode_mbps_median")], "10.000");
    EXPECT_EQ(c[col("decode_mbps_max")], "6.000");
    EXPECT_EQ(c[col("memory_encode_mbps_median")], "40.000");
    EXPECT_EQ(c[col("memory_encode_mbps_min")], "20.000");
    EXPECT_EQ(c[col("memory_encode_mbps_max")], "50.000");
    EXPECT_EQ(c[col("memory_decode_mbps_median")], "20.000");
    EXPECT_EQ(c[col("memory_decode_mbps_min")], "10.000");
    EXPECT_EQ(c[col("memory_decode_mbps_max")], "25.000");
    EXPECT_EQ(c[col("round_trip")], "ok");
    EXPECT_EQ(p[col("encode_mbps_median")], "100.000");
    EXPECT_EQ(p[col("memory_encode_mbps_median")], "");
    EXPECT_EQ(p[col("memory_decode_mbps_max")], "");
}
