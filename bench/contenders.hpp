// What rcbench measures on each input, and how: every method of the
// library's run-time table in memory, and, for a method with a tool, its
// binary as a process (the same coder in memory timed in the same run); the
// rangekit command with each of those; peer programs on PATH as processes,
// peer libraries in memory. A method without a tool, or any method under
// --memory-only, is measured in memory only.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "bench/peers.hpp"
#include "bench/process.hpp"
#include "bench/tools.hpp"

namespace rkbench {

struct contender {
    std::string label, decode_label;
    const coder_tool* coder = nullptr;      // a method of the library's table
    const peer_codec* library = nullptr;    // a peer library, in memory
    // The programs' command lines; empty when not run as a process. A tool:
    // INPUT OUTPUT are appended; a peer program: INPUT, its output is
    // stdout.
    std::vector<std::string> encode, decode;
    // The rangekit command with this coder, its .rk file against the tool's
    // bare stream: -o OUTPUT INPUT are appended. Not timed in memory.
    bool command = false;

    bool process() const { return !encode.empty(); }
    bool in_memory() const { return library != nullptr || (coder != nullptr && !command); }
};

struct plan_options {
    std::string bin_dir;             // the tool binaries and the rangekit command
    std::vector<std::string> only;   // these methods alone (names in the table); empty: all
    bool peers = true;
    bool memory_only = false;        // no process at all
};

struct plan {
    // Methods in the table's order (each with its tool's process where
    // there is one), the rangekit command's rows, peer programs, peer
    // libraries.
    std::vector<contender> list;
    // Methods with a tool whose binary is not in bin_dir: in memory only.
    std::vector<std::string> not_built;
    // Methods chosen that have a tool, and of those, how many were found.
    std::size_t tools_wanted = 0, tools_found = 0;
};

plan make_plan(std::span<const coder_tool> methods, std::span<const peer_codec> libraries, const plan_options& o,
               bool (*executable)(const std::string&) = is_executable,
               std::string (*on_path)(const std::string&) = find_on_path);

}  // namespace rkbench
