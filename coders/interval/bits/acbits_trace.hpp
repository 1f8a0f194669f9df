// How rctrace shows acbits: the unit it moves, its window and its registers
// (trace/registers.hpp says what each field means).
#pragma once

#include <tuple>

#include "coders/interval/bits/acbits.hpp"
#include "trace/registers.hpp"

namespace rk::trace {

template <class Stream>
struct trace_entry<basic_acbits_coder<Stream>> {
    static constexpr coder_shape shape{unit_kind::bit, 32, renorm_kind::scale};
    static constexpr auto registers = std::tuple{
        reg{"low", side::encoding, role::low, [](const auto& c) { return c.low; }},
        reg{"carry", side::encoding, role::carry, [](const auto& c) { return c.carry; }},
        reg{"cache", side::encoding, role::cache, [](const auto& c) { return c.cache; }},
        reg{"pending", side::encoding, role::pending, [](const auto& c) { return c.pending; }},
        reg{"code", side::decoding, role::code, [](const auto& c) { return c.code; }},
        reg{"range", side::both, role::range, [](const auto& c) { return c.range; }},
        reg{"bit_buffer", side::both, role::packer, [](const auto& c) { return c.bits.bit_buffer; }},
    };
};

}  // namespace rk::trace
