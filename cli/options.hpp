// The command line of rangekit: what to do, to which files, how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rkcli {

enum class operation { compress, decompress, test, list, list_coders, help, version };

struct options {
    operation op = operation::compress;
    std::vector<std::string> files;  // empty: standard input
    std::string coder;               // empty: the default coder
    std::string output;              // -o; "-" is standard output
    bool to_stdout = false;          // -c
    bool force = false;              // -f
    bool remove_input = false;       // --rm (-k puts it back)
    int quiet = 0;                   // -q: no warnings or progress; -qq: no errors either
    int verbose = 0;                 // -v: a line per file
    unsigned threads = 0;            // -T: 0 is every core the process may run on
    std::uint64_t block_size = 0;    // -B: 0 is the format's default
    bool progress = true;            // --no-progress turns the progress line off
};

// Parses argv. Returns 0 with `o` filled, or 2 after printing a usage error.
int parse(int argc, char** argv, options& o);

// The usage text (-h).
void print_help(std::FILE* f);

// "0" or "12", "4M", "64KiB", "1G": bytes; false on anything else.
bool parse_size(const char* s, std::uint64_t& v);

}  // namespace rkcli
