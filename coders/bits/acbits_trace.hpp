// How rctrace shows acbits: the unit it moves, its window and its registers
// (trace/registers.hpp says what each field means).
#pragma once

#include <tuple>

#include "coders/bits/acbits.hpp"
#include "trace/registers.hpp"

namespace rk::trace {

template <>
struct trace_entry<acbits_coder> {
    static constexpr coder_shape shape{unit_kind::bit, 32, renorm_kind::scale};
    static constexpr auto registers = std::tuple{
        reg{"low", side::encoding, role::low, [](const acbits_coder& c) { return c.low; }},
        reg{"carry", side::encoding, role::carry, [](const acbits_coder& c) { return c.carry; }},
        reg{"cache", side::encoding, role::cache, [](const acbits_coder& c) { return c.cache; }},
        reg{"pending", side::encoding, role::pending, [](const acbits_coder& c) { return c.pending; }},
        reg{"code", side::decoding, role::code, [](const acbits_coder& c) { return c.code; }},
        reg{"range", side::both, role::range, [](const acbits_coder& c) { return c.range; }},
        reg{"bit_buffer", side::both, role::packer, [](const acbits_coder& c) { return c.bits.bit_buffer; }},
    };
};

}  // namespace rk::trace
