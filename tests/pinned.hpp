// Pinned streams: the compressed size and FNV-1a 64 hash of every method's
// stream (rangekit::coders(): the tools' and the static methods') of every
// generated sample, kept in tests/pinned_streams.txt, so that
// no change to any stream can pass unnoticed. Rows with the tool name "input"
// pin the generated samples themselves, which tells a change of the generator
// from a change of a coder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/sample.hpp"
#include "tests/support.hpp"

namespace rktest {

struct pinned_row {
    std::string tool, sample;
    std::uint64_t input_bytes = 0, stream_bytes = 0, hash = 0;
};

std::uint64_t fnv1a64(const bytes& b);

// "tool sample input_bytes stream_bytes hash", the hash in 16 hex digits.
std::string format_row(const pinned_row& r);

// The rows of a table file; lines starting with # and blank lines are skipped.
// Fails (returns false) when the file cannot be read or a line is malformed.
bool read_table(const std::string& path, std::vector<pinned_row>& rows, std::string& error);

// The rows the current code gives: the samples first, then each method on
// each, in the order of rangekit::coders().
std::vector<pinned_row> current_rows();

const pinned_row* find_row(const std::vector<pinned_row>& rows, const std::string& tool, const std::string& sample);

}  // namespace rktest
