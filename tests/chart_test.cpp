// rcbench's chart, read from the gnuplot script it writes (a stand-in for
// gnuplot keeps the script): coders at nearly the same place, as the four
// within a byte or two of the ideal are, must stay told apart, and so must
// peers of nearly the same speed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.hpp"

namespace fs = std::filesystem;

namespace {

rkbench::result coder(const char* name, double encode, double decode, double overhead_bytes) {
    rkbench::result r;
    r.tool = name;
    r.input_bytes = 4194304;
    r.output_bytes = 2188342;
    r.ideal_bits = (r.output_bytes - overhead_bytes) * 8;
    r.encode.median = encode;
    r.decode.median = decode;
    r.round_trip = true;
    return r;
}

rkbench::result peer(const char* encoder, const char* decoder, double encode, double decode) {
    rkbench::result r;
    r.tool = encoder;
    r.decoder = decoder;
    r.peer = true;
    r.encode.median = encode;
    r.decode.median = decode;
    return r;
}

}  // namespace

TEST(Chart, CodersAndPeersAtTheSamePlaceAreToldApart) {
    char tmpl[] = "/tmp/rangekit-chart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // Stands in for gnuplot: keeps the script, draws an empty picture.
    const fs::path gnuplot = dir / "gnuplot", kept = dir / "kept.gp";
    {
        std::ofstream f(gnuplot);
        f << "#!/bin/sh\ncp \"$1\" '" << kept.string() << "'\n"
          << "out=$(sed -n \"s/^set output '\\(.*\\)'$/\\1/p\" \"$1\")\nprintf png > \"$out\"\n";
    }
    fs::permissions(gnuplot, fs::perms::owner_all);
    // The built-in sample's run: rc64, rcdouble and acbits all 1.5 B over
    // the ideal, decoding within 4% of one another; the peers' decoders 6%
    // apart.
    const std::vector<rkbench::result> rows = {
        coder("rc32", 49.0, 32.6, 0.5),     coder("rc64", 53.7, 30.6, 1.5),    coder("rcfloat", 43.9, 27.3, 134.5),
        coder("rcdouble", 40.7, 27.5, 1.5), coder("acbits", 26.3, 26.7, 1.5),  coder("rcnocarry", 51.8, 33.2, 1606.7),
        peer("pigz -H -p 1", "pigz -d -p 1", 64.0, 141.5), peer("zstd -1 -T1", "zstd -d", 81.8, 150.6)};
    ASSERT_TRUE(rkbench::draw_chart(gnuplot.string(), (dir / "chart.png").string(), rows, "sample", dir.string()));
    std::ifstream in(kept);
    std::stringstream script;
    script << in.rdbuf();
    const std::string s = script.str();

    // Both sides plot each coder once, each with a mark and colour of its
    // own, and name it in the key with its overhead.
    // (Read by hand: std::regex trips g++ 12's maybe-uninitialized warning
    // inside its own headers on some builds.)
    std::vector<std::string> titles;
    std::set<std::string> marks, colours;
    const auto field = [&s](std::size_t from, const std::string& key, const std::string& end) {
        const auto at = s.find(key, from);
        if (at == std::string::npos) return std::pair<std::string, std::size_t>{"", std::string::npos};
        const auto begin = at + key.size(), stop = s.find(end, begin);
        return std::pair<std::string, std::size_t>{s.substr(begin, stop - begin), stop};
    };
    for (auto at = s.find(" with points pt "); at != std::string::npos; at = s.find(" with points pt ", at + 1)) {
        const auto line_end = s.find('\n', at);
        const auto [mark, after_mark] = field(at, " with points pt ", " ");
        const auto [colour, after_colour] = field(after_mark, " lc rgb '", "'");
        const auto [title, after_title] = field(after_colour, " title '", "'");
        ASSERT_LT(after_title, line_end) << "a series without a mark, colour and title:\n" << s;
        marks.insert(mark);
        colours.insert(colour);
        titles.push_back(title);
    }
    ASSERT_EQ(titles.size(), 12u) << s;
    EXPECT_EQ(marks.size(), 6u) << "coders share a mark:\n" << s;
    EXPECT_EQ(colours.size(), 6u) << "coders share a colour:\n" << s;
    for (const char* t : {"rc32  +0.5 B", "rc64  +1.5 B", "acbits  +1.5 B", "rcnocarry  +1606.7 B"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t << " is not in the key:\n" << s;
    // Open marks (gnuplot's even point types from 4 up), which stay visible
    // on top of one another; filled ones hide what they cover.
    for (const auto& m : marks) EXPECT_TRUE(std::stoi(m) >= 4 && std::stoi(m) % 2 == 0) << "filled mark " << m;
    // An overhead scale on which 0.5 B and 1.5 B lie apart: not a linear
    // one in percent, where both are 0.000%.
    EXPECT_NE(s.find("set nonlinear y via asinh(y) inverse sinh(y)"), std::string::npos) << s;
    EXPECT_EQ(s.find("%'"), std::string::npos) << "overhead in percent:\n" << s;

    // Peers in the key, not as text beside their lines, which overlapped
    // where two peers run at nearly one speed.
    EXPECT_EQ(s.find("set label"), std::string::npos) << s;
    for (const char* t : {"pigz -H -p 1 (peer)", "zstd -1 -T1 (peer)", "pigz -d -p 1 (peer)", "zstd -d (peer)"})
        EXPECT_NE(s.find(std::string("title '") + t + "'"), std::string::npos) << t << " is not in the key:\n" << s;
    EXPECT_TRUE(fs::exists(dir / "chart.png"));
    fs::remove_all(dir);
}
