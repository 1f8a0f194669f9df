// The benchmark's measuring rod: its list of tools and its ideal code length.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/contenders.hpp"
#include "bench/ideal.hpp"
#include "bench/memory.hpp"
#include "bench/peers.hpp"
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

namespace {

// A method of the table with a tool (rc32's entry) and, made from it, one
// without: the shape of a static method of the table.
std::vector<rkbench::coder_tool> methods_with_one_without_a_tool() {
    std::vector<rkbench::coder_tool> m{*rangekit::find_coder("rc32")};
    rkbench::coder_tool no_tool = m[0];
    no_tool.name = "static-x";
    no_tool.family = "rans";
    no_tool.model = "static-order0";
    no_tool.tool = false;
    m.push_back(no_tool);
    return m;
}

bool all_built(const std::string&) { return true; }
bool none_built(const std::string&) { return false; }
std::string nothing_on_path(const std::string&) { return {}; }

struct plan_shape {
    std::vector<std::string> process, memory;  // labels, in the list's order
};

plan_shape shape_of(const rkbench::plan& p) {
    plan_shape s;
    for (const auto& c : p.list) {
        if (c.process()) s.process.push_back(c.label);
        if (c.in_memory()) s.memory.push_back(c.label);
    }
    return s;
}

}  // namespace

// A method without a tool is measured in memory only: no process row, no
// row of the rangekit command; under --memory-only no method runs as a
// process; a tool that is not built leaves its method in memory only.
TEST(Bench, MethodsWithoutAToolAreMeasuredInMemoryOnly) {
    const auto methods = methods_with_one_without_a_tool();
    const rkbench::peer_codec library{"lib o0", "lib", "rans", "static-order0", "lib_compress()", 100, nullptr,
                                      nullptr};
    const std::span<const rkbench::peer_codec> libraries(&library, 1);
    using strings = std::vector<std::string>;

    const auto all = rkbench::make_plan(methods, libraries, {"/bin-dir", {}, true, false}, all_built,
                                        nothing_on_path);
    EXPECT_EQ(shape_of(all).process, (strings{"rc32", "rangekit rc32"}));
    EXPECT_EQ(shape_of(all).memory, (strings{"rc32", "static-x", "lib o0"}));
    EXPECT_EQ(all.list[0].encode, (strings{"/bin-dir/rc32", "e"}));
    EXPECT_EQ(all.tools_wanted, 1u);
    EXPECT_EQ(all.tools_found, 1u);
    EXPECT_TRUE(all.not_built.empty());

    const auto memory = rkbench::make_plan(methods, libraries, {"/bin-dir", {}, true, true}, all_built,
                                           nothing_on_path);
    EXPECT_EQ(shape_of(memory).process, strings{});
    EXPECT_EQ(shape_of(memory).memory, (strings{"rc32", "static-x", "lib o0"}));
    EXPECT_EQ(memory.tools_wanted, 0u);

    const auto unbuilt = rkbench::make_plan(methods, libraries, {"/bin-dir", {}, false, false}, none_built,
                                            nothing_on_path);
    EXPECT_EQ(shape_of(unbuilt).process, strings{});
    EXPECT_EQ(shape_of(unbuilt).memory, (strings{"rc32", "static-x"}));
    EXPECT_EQ(unbuilt.not_built, strings{"rc32"});
    EXPECT_EQ(unbuilt.tools_wanted, 1u);
    EXPECT_EQ(unbuilt.tools_found, 0u);

    const auto only = rkbench::make_plan(methods, libraries, {"/bin-dir", {"static-x"}, true, false}, all_built,
                                         nothing_on_path);
    EXPECT_EQ(shape_of(only).process, strings{});
    EXPECT_EQ(shape_of(only).memory, (strings{"static-x", "lib o0"}));
    EXPECT_EQ(only.tools_wanted, 0u);
}

namespace {

// A peer whose decode gives the input back with one byte changed, and one
// whose encode fails: the round trip must be seen to fail.
bool copy_encode(std::span<const std::uint8_t> in, rkbench::peer_buffer& out) {
    out.allocate(in.size());
    std::copy(in.begin(), in.end(), out.data.get());
    out.size = in.size();
    return true;
}
bool damaging_decode(std::span<const std::uint8_t> stream, std::size_t length, rkbench::peer_buffer& out) {
    out.allocate(length);
    std::copy(stream.begin(), stream.end(), out.data.get());
    out.size = stream.size();
    if (out.size) out.data[out.size / 2] ^= 0x20;
    return true;
}
bool failing_encode(std::span<const std::uint8_t>, rkbench::peer_buffer&) { return false; }

}  // namespace

// Every peer library built in gives each input back from its own stream,
// the empty input and single values among them, and codes text smaller
// than it was; a peer that decodes wrongly or fails is caught.
TEST(Bench, PeerLibrariesRoundTripAndAWrongDecodeIsCaught) {
    const rkbench::peer_codec damaging{"damaging", "test", "", "", "", UINT64_MAX, &copy_encode, &damaging_decode};
    const rkbench::peer_codec failing{"failing", "test", "", "", "", UINT64_MAX, &failing_encode, &damaging_decode};
    const bytes some = random_input(12, 5000, shape::text_like);
    EXPECT_FALSE(rkbench::run_in_memory(damaging, some, true).round_trip);
    EXPECT_FALSE(rkbench::run_in_memory(failing, some, true).round_trip);

    std::size_t htscodecs = 0, zlib = 0;
    for (const auto& p : rkbench::memory_peers()) {
        htscodecs += p.library == "htscodecs";
        zlib += p.library == "zlib";
    }
    EXPECT_EQ(htscodecs, RANGEKIT_BENCH_HTSCODECS ? 6u : 0u);
    EXPECT_EQ(zlib, RANGEKIT_BENCH_ZLIB ? 1u : 0u);
    EXPECT_EQ(rkbench::absent_memory_peers().size(), (RANGEKIT_BENCH_HTSCODECS ? 0u : 1u) + (RANGEKIT_BENCH_ZLIB ? 0u : 1u));
    for (const auto& a : rkbench::absent_memory_peers()) EXPECT_EQ(a.why.substr(0, 10), "not built:") << a.library;
    if (rkbench::memory_peers().empty()) GTEST_SKIP() << "rcbench built without htscodecs and zlib: no peer to run";

    const auto samples = rkbench::pinned_samples();
    const bytes& text = samples.front().data;
    const bytes inputs[] = {{}, hex("41"), rep(70000, 0x00), all_byte_values(), random_input(3, 65536, shape::uniform),
                            text};
    for (const auto& p : rkbench::memory_peers())
        for (const auto& in : inputs) {
            const rkbench::memory_run m = rkbench::run_in_memory(p, in, false);
            EXPECT_TRUE(m.round_trip) << p.name << ", " << in.size() << " bytes";
            EXPECT_FALSE(m.stream.empty()) << p.name << ", " << in.size() << " bytes";
            if (&in == &text) {
                EXPECT_LT(m.stream.size(), text.size() * 3 / 4) << p.name;
            }
        }
}

namespace {

std::map<std::string, std::string> csv_row(const std::vector<std::string>& names, const std::string& line) {
    const auto cells = split_csv_line(line);
    std::map<std::string, std::string> row;
    EXPECT_EQ(cells.size(), names.size()) << line;
    for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) row[names[i]] = cells[i];
    return row;
}

}  // namespace

// The in-memory CSV: the overhead leaves the tables out as well as the
// ideal; peers have neither; a peer not built has a row that says so, and
// every row has every column.
TEST(Bench, InMemoryCsvSetsTheStreamAgainstIdealAndTables) {
    rkbench::result method;
    method.file = "a";
    method.tool = "static-x";
    method.family = "rans";
    method.model = "static-order0";
    method.input_bytes = 4000;
    method.output_bytes = 1000;
    method.ideal_bits = 7000;
    method.side_bits = 800;
    method.memory_encode = {300, 250, 310};
    method.memory_decode = {600, 500, 700};
    method.round_trip = true;
    rkbench::result peer = method;
    peer.tool = "lib o1";
    peer.peer = true;
    peer.ideal_bits = peer.side_bits = 0;
    rkbench::result absent;
    absent.file = "-";
    absent.tool = "lib";
    absent.peer = true;
    absent.not_run = "not built: libfoo-dev absent";

    char tmpl[] = "/tmp/rangekit-memory-csv-XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(rkbench::write_memory_csv(tmpl, {method, peer, absent}));
    std::ifstream f(tmpl);
    std::string head, a, b, c;
    std::getline(f, head);
    std::getline(f, a);
    std::getline(f, b);
    std::getline(f, c);
    std::remove(tmpl);
    const auto names = split_csv_line(head);
    const auto m = csv_row(names, a), p = csv_row(names, b), n = csv_row(names, c);
    EXPECT_EQ(m.at("kind"), "method");
    EXPECT_EQ(m.at("family"), "rans");
    EXPECT_EQ(m.at("ratio"), "4.000000");
    EXPECT_EQ(m.at("ideal_bytes"), "875.000");
    EXPECT_EQ(m.at("table_bytes"), "100.000");
    EXPECT_EQ(m.at("overhead_bytes"), "25.000");  // 1000 - 100 - 875
    EXPECT_EQ(m.at("overhead_percent"), "2.857143");
    EXPECT_EQ(m.at("encode_mbps_median"), "300.000");
    EXPECT_EQ(m.at("decode_mbps_max"), "700.000");
    EXPECT_EQ(m.at("round_trip"), "ok");
    EXPECT_EQ(p.at("kind"), "peer");
    EXPECT_EQ(p.at("ideal_bytes"), "");
    EXPECT_EQ(p.at("table_bytes"), "");
    EXPECT_EQ(p.at("compressed_bytes"), "1000");
    EXPECT_EQ(n.at("round_trip"), "not-run");
    EXPECT_EQ(n.at("note"), "not built: libfoo-dev absent");
    EXPECT_EQ(n.at("compressed_bytes"), "");
}

// rcbench --memory-only: a row for every method of the table and every peer
// library built in, each round trip checked and its size the one the method
// or library gives; no process is run and no process CSV written. Without
// the peer libraries it names them as not built, and the peers' part is
// skipped.
TEST(Bench, RcbenchMemoryOnlyHasEveryMethodAndPeerRoundTripped) {
    char tmpl[] = "/tmp/rangekit-bench-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl, in = dir / "text", out = dir / "out";
    const bytes data = rkbench::pinned_samples().front().data;
    write_file(in, data);
    spawn_options o;
    o.stdout_path = out.c_str();
    o.stderr_path = "/dev/null";
    const std::string rcbench = std::string(RANGEKIT_BIN_DIR) + "/bench/rcbench";
    ASSERT_EQ(run_program({rcbench, "--memory-only", "--runs", "1", "--no-chart", "--quiet", "--bin",
                           (dir / "no-tools").string(), "--csv", (dir / "b.csv").string(), in.string()},
                          o),
              0);
    const bytes printed = read_file(out);
    const std::string table(printed.begin(), printed.end());
    EXPECT_FALSE(std::filesystem::exists(dir / "b.csv"));
    std::ifstream f(dir / "b-memory.csv");
    std::string head, line;
    std::getline(f, head);
    const auto names = split_csv_line(head);
    std::map<std::string, std::map<std::string, std::string>> rows;
    while (std::getline(f, line)) {
        auto r = csv_row(names, line);
        rows[r["method"]] = r;
    }
    std::filesystem::remove_all(dir);

    for (const auto& c : rangekit::coders()) {
        const std::string name(c.name);
        ASSERT_TRUE(rows.count(name)) << name;
        const auto& r = rows[name];
        EXPECT_EQ(r.at("kind"), "method") << name;
        EXPECT_EQ(r.at("family"), c.family) << name;
        EXPECT_EQ(r.at("round_trip"), "ok") << name;
        EXPECT_EQ(r.at("compressed_bytes"), std::to_string(c.encode(data).size())) << name;
        EXPECT_NEAR(std::stod(r.at("ideal_bytes")), c.ideal_bits(data) / 8, 0.001) << name;
        EXPECT_NEAR(std::stod(r.at("table_bytes")), c.side_bits(data) / 8, 0.001) << name;
        EXPECT_GT(std::stod(r.at("encode_mbps_median")), 0) << name;
    }
    for (const auto& a : rkbench::absent_memory_peers()) {
        ASSERT_TRUE(rows.count(std::string(a.library))) << a.library;
        EXPECT_EQ(rows[std::string(a.library)].at("note"), a.why);
        EXPECT_NE(table.find(std::string(a.why)), std::string::npos) << table;
    }
    if (rkbench::memory_peers().empty()) GTEST_SKIP() << "rcbench built without htscodecs and zlib: no peer rows";

    const std::vector<std::string> expected = {
#if RANGEKIT_BENCH_HTSCODECS
        "htscodecs arith o0",     "htscodecs arith o1",     "htscodecs rans4x16 o0", "htscodecs rans4x16 o1",
        "htscodecs rans32x16 o0", "htscodecs rans32x16 o1",
#endif
#if RANGEKIT_BENCH_ZLIB
        "zlib huffman-only",
#endif
    };
    for (const auto& name : expected) {
        const rkbench::peer_codec* p = nullptr;
        for (const auto& q : rkbench::memory_peers())
            if (q.name == name) p = &q;
        ASSERT_NE(p, nullptr) << name;
        ASSERT_TRUE(rows.count(name)) << name;
        const auto& r = rows[name];
        EXPECT_EQ(r.at("kind"), "peer") << name;
        EXPECT_EQ(r.at("round_trip"), "ok") << name;
        rkbench::peer_buffer stream;
        ASSERT_TRUE(p->encode(data, stream)) << name;
        EXPECT_EQ(r.at("compressed_bytes"), std::to_string(stream.size)) << name;
        EXPECT_GT(std::stod(r.at("decode_mbps_median")), 0) << name;
        // And in the printed table, with its round trip.
        std::string row;
        std::istringstream lines(table);
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("text ", 0) == 0 && l.find(" " + name + " (peer) ") != std::string::npos) row = l;
        ASSERT_FALSE(row.empty()) << name << " not in\n" << table;
        EXPECT_EQ(row.substr(row.size() - 4), "  OK") << row;
    }
    if (RANGEKIT_BENCH_HTSCODECS + RANGEKIT_BENCH_ZLIB < 2) GTEST_SKIP() << "one of the peer libraries not built";
}
