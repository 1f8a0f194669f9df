// The ideal code length of a file under the tools' model: the sum, over every
// coded symbol (EOF_SYMBOL included), of log2(total / freq) taken from the
// very model state the tool codes that symbol with. A coder's output can only
// exceed it by what the coder itself loses (rounding of its sub-intervals,
// cut intervals, the flush), so the difference is the coder's overhead.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/model.hpp"

namespace rkbench {

// In bits. Kahan summation keeps the sum exact to far below a bit for inputs
// of any size the tools take.
template <std::uint32_t Threshold>
double ideal_bits(const std::vector<std::uint8_t>& data) {
    rk::freq_model<Threshold> m;
    double sum = 0, lost = 0;
    auto add = [&](std::uint32_t freq, std::uint32_t total) {
        const double y = std::log2(static_cast<double>(total) / freq) - lost;
        const double t = sum + y;
        lost = (t - sum) - y;
        sum = t;
    };
    for (std::uint8_t b : data) {
        add(m.freq[b], m.total);
        m.update_model(b);
    }
    add(m.freq[rk::EOF_SYMBOL], m.total);
    return sum;
}

}  // namespace rkbench
