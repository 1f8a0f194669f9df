// The ideal code length's pieces: a sum of log2(total / freq) that stays
// exact to far below a bit, and the driver observer that feeds it each
// symbol exactly as the driver hands it to the coder.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/driver.hpp"

namespace rangekit {

// Kahan summation keeps the sum exact to far below a bit for inputs of any
// size the coders take.
struct bit_sum {
    double sum = 0, lost = 0;
    void add(std::uint32_t freq, std::uint32_t total) {
        const double y = std::log2(static_cast<double>(total) / freq) - lost;
        const double t = sum + y;
        lost = (t - sum) - y;
        sum = t;
    }
};

// Adds up each symbol the driver hands the coder.
struct summing_observer : rk::no_observer {
    bit_sum* bits;
    explicit summing_observer(bit_sum* b) : bits(b) {}
    template <class C>
    void symbol(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t freq, std::uint32_t total, const C&) {
        bits->add(freq, total);
    }
};

}  // namespace rangekit
