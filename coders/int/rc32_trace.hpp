// How rctrace shows rc32: the unit it moves, its window and its registers
// (trace/registers.hpp says what each field means).
#pragma once

#include <tuple>

#include "coders/int/rc32.hpp"
#include "trace/registers.hpp"

namespace rk::trace {

template <>
struct trace_entry<rc32_coder> {
    static constexpr coder_shape shape{unit_kind::byte, 32, renorm_kind::scale};
    static constexpr auto registers = std::tuple{
        reg{"low", side::encoding, role::low, [](const rc32_coder& c) { return c.out.low; }},
        reg{"carry", side::encoding, role::carry, [](const rc32_coder& c) { return c.out.carry; }},
        reg{"cache", side::encoding, role::cache, [](const rc32_coder& c) { return c.out.cache; }},
        reg{"pending", side::encoding, role::pending, [](const rc32_coder& c) { return c.out.pending; }},
        reg{"code", side::decoding, role::code, [](const rc32_coder& c) { return c.code; }},
        reg{"range", side::both, role::range, [](const rc32_coder& c) { return c.range; }},
    };
};

}  // namespace rk::trace
