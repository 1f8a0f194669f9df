// The ideal code length of a file under the model alone, for one rescale
// threshold: the sum, over every coded symbol (EOF_SYMBOL included), of
// log2(total / freq). The library's rangekit::ideal_bits gives it for a coder,
// following the model states the coder's own driver really codes with (its
// early halvings included); this one is the measuring rod the tests check
// that against.
#pragma once

#include <cstdint>
#include <vector>

#include <rangekit/ideal.hpp>

#include "models/adaptive_order0.hpp"

namespace rkbench {

template <std::uint32_t Threshold>
double ideal_bits(const std::vector<std::uint8_t>& data) {
    rk::freq_model<Threshold> m;
    rangekit::bit_sum b;
    for (std::uint8_t x : data) {
        b.add(m.freq[x], m.total);
        m.update_model(x);
    }
    b.add(m.freq[rk::EOF_SYMBOL], m.total);
    return b.sum;
}

}  // namespace rkbench
