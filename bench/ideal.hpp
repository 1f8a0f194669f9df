// The ideal code length of a file under the tools' model: the sum, over every
// coded symbol (EOF_SYMBOL included), of log2(total / freq) taken from the
// very model state the tool codes that symbol with. A coder's output can only
// exceed it by what the coder itself loses (rounding of its sub-intervals,
// cut intervals, the flush), so the difference is the coder's overhead.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/driver.hpp"
#include "frame/model.hpp"

namespace rkbench {

// Kahan summation keeps the sum exact to far below a bit for inputs of any
// size the tools take.
struct bit_sum {
    double sum = 0, lost = 0;
    void add(std::uint32_t freq, std::uint32_t total) {
        const double y = std::log2(static_cast<double>(total) / freq) - lost;
        const double t = sum + y;
        lost = (t - sum) - y;
        sum = t;
    }
};

// In bits, under the rescale threshold alone.
template <std::uint32_t Threshold>
double ideal_bits(const std::vector<std::uint8_t>& data) {
    rk::freq_model<Threshold> m;
    bit_sum b;
    for (std::uint8_t x : data) {
        b.add(m.freq[x], m.total);
        m.update_model(x);
    }
    b.add(m.freq[rk::EOF_SYMBOL], m.total);
    return b.sum;
}

// Adds up each symbol the driver hands the coder.
struct summing_observer : rk::no_observer {
    bit_sum* bits;
    template <class C>
    void symbol(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t freq, std::uint32_t total, const C&) {
        bits->add(freq, total);
    }
};

// In bits, from the model states the tool's own driver hands its coder: the
// same as ideal_bits<Coder::rescale_threshold> unless the coder asks for
// extra halvings of its own (rcfloat does, where single precision would leave
// a symbol no width), which then count as part of the model, not as overhead.
template <class Coder>
double ideal_bits_of(const std::vector<std::uint8_t>& data) {
    struct source {
        const std::vector<std::uint8_t>* data;
        std::size_t pos;
    } src{&data, 0};
    cookie_io_functions_t in_io{};
    in_io.read = [](void* c, char* buf, std::size_t n) -> ssize_t {
        auto* s = static_cast<source*>(c);
        const std::size_t k = std::min(n, s->data->size() - s->pos);
        if (k) std::memcpy(buf, s->data->data() + s->pos, k);
        s->pos += k;
        return static_cast<ssize_t>(k);
    };
    cookie_io_functions_t out_io{};
    out_io.write = [](void*, const char*, std::size_t n) -> ssize_t { return static_cast<ssize_t>(n); };

    bit_sum b;
    static Coder coder;
    std::FILE* in = fopencookie(&src, "rb", in_io);
    std::FILE* out = fopencookie(nullptr, "wb", out_io);
    summing_observer obs;
    obs.bits = &b;
    rk::tool_driver<Coder, summing_observer>::encode(coder, in, out, obs);
    std::fclose(out);
    std::fclose(in);
    return b.sum;
}

}  // namespace rkbench
