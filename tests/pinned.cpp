/*
 * Reduces each method's stream of each generated sample to a row of sizes and an FNV-1a hash, and
 * moves such rows to and from text. format_row and read_table must agree on the column order and
 * on a hash of 16 digits. find_row then pairs a stored row with a fresh one by tool and sample.
 */
#include "tests/pinned.hpp"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <rangekit/rangekit.hpp>

namespace rktest {

std::uint64_t fnv1a64(const bytes& b) {
    std::uint64_t h = 0xCBF29CE484222325u;
    for (std::uint8_t c : b) {
        // The xor comes before the multiplication, which wraps modulo 2^64; empty input returns
        // the starting value.
        h ^= c;
        h *= 0x100000001B3u;
    }
    return h;
}

std::string format_row(const pinned_row& r) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-10s %-8s %8" PRIu64 " %8" PRIu64 " %016" PRIx64, r.tool.c_str(),
                  r.sample.c_str(), r.input_bytes, r.stream_bytes, r.hash);
    return buf;
}

// Rows are appended as they are read, so those before a malformed line stay in rows on failure.
bool read_table(const std::string& path, std::vector<pinned_row>& rows, std::string& error) {
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    // Skipped lines count too, so the error gives the line's real place in the file.
    for (int number = 1; std::getline(f, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        pinned_row r;
        std::string hash, extra;
        // The read into extra has to fail: a sixth field makes the row malformed.
        if (!(in >> r.tool >> r.sample >> r.input_bytes >> r.stream_bytes >> hash) || (in >> extra) ||
            hash.size() != 16) {
            error = path + ":" + std::to_string(number) + ": malformed row: " + line;
            return false;
        }
        r.hash = std::stoull(hash, nullptr, 16);
        rows.push_back(r);
    }
    return true;
}

std::vector<pinned_row> current_rows() {
    std::vector<pinned_row> rows;
    const auto samples = rkbench::pinned_samples();
    for (const auto& s : samples) rows.push_back({"input", s.name, s.data.size(), s.data.size(), fnv1a64(s.data)});
    // Every method of the run-time table; a tool's stream made by the tool's
    // own binding (the driver over stdio that the tool runs).
    for (const auto& c : rangekit::coders()) {
        const std::string name(c.name);
        for (const auto& s : samples) {
            const bytes stream = c.tool ? tool_named(name).encode(s.data) : c.encode(s.data);
            rows.push_back({name, s.name, s.data.size(), stream.size(), fnv1a64(stream)});
        }
    }
    return rows;
}

const pinned_row* find_row(const std::vector<pinned_row>& rows, const std::string& tool, const std::string& sample) {
    // The first match wins, and the pointer is good only while rows is neither changed nor
    // destroyed.
    for (const auto& r : rows)
        if (r.tool == tool && r.sample == sample) return &r;
    return nullptr;
}

}  // namespace rktest
