// Every stream of every method of rangekit::coders() on the generated
// samples, against the pinned table.
#include <gtest/gtest.h>

#include "tests/pinned.hpp"

using namespace rktest;

TEST(PinnedStreams, EveryMethodOnEverySampleMatchesTheTable) {
    std::vector<pinned_row> table;
    std::string error;
    // Stops here on failure, since with no table every row would be reported as missing.
    ASSERT_TRUE(read_table(RANGEKIT_PINNED_TABLE, table, error)) << error;

    // Absent rows are gathered rather than failed one by one, so a single run lists them all and
    // still compares the rest.
    std::string missing;
    for (const auto& got : current_rows()) {
        const pinned_row* want = find_row(table, got.tool, got.sample);
        if (!want) {
            missing += format_row(got) + "\n";
            continue;
        }
        // Tool and sample already match, so comparing the formatted rows checks both sizes and the
        // hash at once, and a failure prints the two rows whole.
        EXPECT_EQ(format_row(*want), format_row(got))
            << (got.tool == "input" ? "the generated sample " + got.sample + " changed"
                                    : got.tool + "'s stream of " + got.sample + " changed")
            << ". If that is meant, regenerate the table: build/tests/rkpin > tests/pinned_streams.txt";
    }
    EXPECT_TRUE(missing.empty()) << "no pinned rows yet for:\n"
                                 << missing
                                 << "add them with: build/tests/rkpin --missing tests/pinned_streams.txt >> "
                                    "tests/pinned_streams.txt";
}
