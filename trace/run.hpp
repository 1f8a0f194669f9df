// One traced run of a tool: the tool's own driver, model and coder, bound to
// the tracer instead of to nothing, over byte ports (trace/port.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "trace/port.hpp"
#include "trace/row.hpp"

namespace rk::trace {

struct options {
    bool decoding = false;
    window shown;
};

// Runs `tool` over `in` (plain bytes when encoding, its stream when
// decoding) and reports each event to `sink`. The run's own output, the
// stream or the plain bytes, goes to `out` as well, unless it is null; with
// no `out` the run stops as soon as the window has been shown. A sink that
// fails (its reader gone) stops the run with 5.
// Returns the exit code the tool would give: 0 done, 4 read error, 5 write
// error, 6 a stream the tool cannot have written; -1 for an unknown tool.
int run(std::string_view tool, const options& opt, byte_source& in, byte_target* out, row_sink& sink);

// The tools that can be traced, in the order of the suite.
std::vector<std::string_view> tool_names();

}  // namespace rk::trace
