// The coders the benchmark knows: one line per tool, its name and its coder
// (whose rescale threshold and own halvings the ideal code length follows). A
// tool whose binary is not in the tool directory is skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/ideal.hpp"
#include "coders/bits/acbits.hpp"
#include "coders/float/rcdouble.hpp"
#include "coders/float/rcfloat.hpp"
#include "coders/int/rc32.hpp"
#include "coders/int/rc64.hpp"
#include "coders/nocarry/rcnocarry.hpp"
#include "frame/model.hpp"

namespace rkbench {

struct coder_tool {
    const char* name;
    std::uint32_t threshold;
    double (*ideal_bits)(const std::vector<std::uint8_t>&);
};

template <class Coder>
constexpr coder_tool tool(const char* name) {
    return {name, Coder::rescale_threshold, &rkbench::ideal_bits_of<Coder>};
}

inline constexpr coder_tool CODER_TOOLS[] = {
    tool<rk::rc32_coder>("rc32"),
    tool<rk::rc64_coder>("rc64"),
    tool<rk::rcfloat_coder>("rcfloat"),
    tool<rk::rcdouble_coder>("rcdouble"),
    tool<rk::acbits_coder>("acbits"),
    tool<rk::rcnocarry_coder>("rcnocarry"),
};

}  // namespace rkbench
