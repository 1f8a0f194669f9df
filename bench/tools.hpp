// The coders the benchmark knows: every coder of the registry, through the
// library's run-time table (its name, rescale threshold and ideal code
// length under its own model, its tables' cost, whether it has a tool). A
// method whose tool binary is not in the tool directory, or that has none,
// is measured in memory only.
#pragma once

#include <span>

#include <rangekit/rangekit.hpp>

namespace rkbench {

using coder_tool = rangekit::coder_info;

inline std::span<const coder_tool> coder_tools() { return rangekit::coders(); }

}  // namespace rkbench
