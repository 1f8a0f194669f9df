// One traced run of a tool: the tool's own driver, model and coder, bound to
// the tracer instead of to nothing, over byte ports (trace/port.hpp); or of
// a rANS method, its block driver's stream with the scalar reference coder
// under an observer.
#pragma once

#include <string_view>
#include <vector>

#include "trace/port.hpp"
#include "trace/rans_row.hpp"
#include "trace/row.hpp"

namespace rk::trace {

struct options {
    bool decoding = false;
    window shown;
};

// What run returns for a name it does not trace: no method of that name, or
// a method whose rows are not the interval coders' (a rANS method: its rows
// are rans_row, from the other run). The sink is then not called.
inline constexpr int UNKNOWN_METHOD = -1;
inline constexpr int NOT_INTERVAL = -2;

// Runs `tool` over `in` (plain bytes when encoding, its stream when
// decoding) and reports each event to `sink`. The run's own output, the
// stream or the plain bytes, goes to `out` as well, unless it is null; with
// no `out` the run stops as soon as the window has been shown. A sink that
// fails (its reader gone) stops the run with 5.
// Returns the exit code the tool would give: 0 done, 4 read error, 5 write
// error, 6 a stream the tool cannot have written; UNKNOWN_METHOD or
// NOT_INTERVAL for a name that is no tool.
int run(std::string_view tool, const options& opt, byte_source& in, byte_target* out, row_sink& sink);

// The same for a method of the rANS family (trace/rans_row.hpp): its rows in
// the decoder's order, per block and per symbol, either way. Returns 0, 4, 5
// or 6 as run does (6: a stream the method cannot have written, the stop
// row saying what is wrong), or UNKNOWN_METHOD for a name that is no rANS
// method.
int run(std::string_view method, const options& opt, byte_source& in, byte_target* out, rans_sink& sink);

// The tools that can be traced, in the order of the suite.
std::vector<std::string_view> tool_names();

// The rANS methods, in the order of the suite.
std::vector<std::string_view> rans_names();

}  // namespace rk::trace
