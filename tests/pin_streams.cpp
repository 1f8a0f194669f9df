// rkpin: prints the pinned-stream table the current code gives.
//
//   rkpin > tests/pinned_streams.txt                       regenerate all of it
//   rkpin --missing tests/pinned_streams.txt >> tests/pinned_streams.txt
//                                                          add the rows of newly added tools
// Regenerate only when a stream change is meant; say why in the commit.
#include <cstdio>
#include <cstring>

#include "tests/pinned.hpp"

int main(int argc, char** argv) {
    const bool missing_only = argc == 3 && std::strcmp(argv[1], "--missing") == 0;
    if (argc != 1 && !missing_only) {
        std::fprintf(stderr, "usage: rkpin [--missing TABLE]\n");
        return 2;
    }
    std::vector<rktest::pinned_row> table;
    if (missing_only) {
        std::string error;
        if (!rktest::read_table(argv[2], table, error)) {
            std::fprintf(stderr, "rkpin: %s\n", error.c_str());
            return 1;
        }
    } else {
        std::printf(
            "# Pinned streams: every tool's stream of every generated sample (bench/sample.hpp,\n"
            "# pinned_samples()), checked by tests/pinned_test.cpp. Rows named \"input\" pin the\n"
            "# samples themselves.\n"
            "# Columns: tool, sample, input bytes, stream bytes, FNV-1a 64 of the stream.\n"
            "# Made by build/tests/rkpin; regenerate only for a deliberate change of a stream.\n");
    }
    for (const auto& r : rktest::current_rows())
        if (!missing_only || !rktest::find_row(table, r.tool, r.sample))
            std::printf("%s\n", rktest::format_row(r).c_str());
    return 0;
}
