// The benchmark's measuring rod: its list of tools and its ideal code length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bench/sample.hpp"
#include "bench/ideal.hpp"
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
