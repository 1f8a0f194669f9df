// The coders the benchmark knows: one line per tool, its name and the rescale
// threshold its model runs with (the tool's Coder::rescale_threshold). A tool
// whose binary is not in the tool directory is skipped, so tools can be listed
// before they are built.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/ideal.hpp"
#include "frame/model.hpp"

namespace rkbench {

struct coder_tool {
    const char* name;
    std::uint32_t threshold;
    double (*ideal_bits)(const std::vector<std::uint8_t>&);
};

template <std::uint32_t Threshold>
constexpr coder_tool tool(const char* name) {
    return {name, Threshold, &rkbench::ideal_bits<Threshold>};
}

inline constexpr coder_tool CODER_TOOLS[] = {
    tool<rk::HALVE_ABOVE_2_24>("rc32"),
    tool<rk::HALVE_BEFORE_WRAP>("rc64"),
    tool<rk::HALVE_ABOVE_16_BITS>("rcfloat"),
    tool<rk::HALVE_BEFORE_WRAP>("rcdouble"),
    tool<rk::HALVE_ABOVE_2_31>("acbits"),
    tool<rk::HALVE_ABOVE_16_BITS>("rcnocarry"),
};

}  // namespace rkbench
