// How rctrace shows the floating-point coders (trace/registers.hpp says
// what each field means).
#pragma once

#include <tuple>

#include "coders/interval/float/float_coder.hpp"
#include "trace/registers.hpp"

namespace rk::trace {

// The floating-point coders (W 24 and 48): low holds its carry in bit W;
// code and range are floating-point, shown exactly.
template <class Coder>
struct float_trace_entry {
    static constexpr coder_shape shape{unit_kind::byte, Coder::W, renorm_kind::scale};
    static constexpr auto registers = std::tuple{
        reg{"low", side::encoding, role::low, [](const Coder& c) { return c.out.low; }},
        reg{"cache", side::encoding, role::cache, [](const Coder& c) { return c.out.cache; }},
        reg{"pending", side::encoding, role::pending, [](const Coder& c) { return c.out.pending; }},
        reg{"code", side::decoding, role::code, [](const Coder& c) { return c.code; }},
        reg{"range", side::both, role::range, [](const Coder& c) { return c.range; }},
    };
};

}  // namespace rk::trace
