// Timing a coder in memory, through the library: the same driver, model and
// coder as the tool, on a buffer, with no process and no file. Set beside a
// tool's whole-process figures, it shows how much of the tool's time is its
// coder and model and how much is process start and file I/O.
#pragma once

#include <cstdint>
#include <vector>

#include <rangekit/rangekit.hpp>

namespace rkbench {

struct memory_run {
    double encode_seconds = 0;          // c.encode of the input
    double decode_seconds = 0;          // c.decode of that stream, no output limit
    std::vector<std::uint8_t> stream;   // what c.encode gave
    bool round_trip = false;            // c.decode said done and gave back the input
};

// Seconds on the clock runs are timed by: the CPU time of the calling
// thread (cpu_clock) or the wall clock.
double now_seconds(bool cpu_clock);

// One in-memory encode and decode of `in`, each timed by the CPU time of the
// calling thread (cpu_clock) or by the wall clock. Only the calls are timed:
// the comparison of the decoded bytes with the input is not.
memory_run run_in_memory(const rangekit::coder_info& c, const std::vector<std::uint8_t>& in, bool cpu_clock);

}  // namespace rkbench
