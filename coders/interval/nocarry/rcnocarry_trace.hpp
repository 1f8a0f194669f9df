// How rctrace shows rcnocarry: the unit it moves, its window and its registers
// (trace/registers.hpp says what each field means).
#pragma once

#include <tuple>

#include "coders/interval/nocarry/rcnocarry.hpp"
#include "trace/registers.hpp"

namespace rk::trace {

template <class Stream>
struct trace_entry<basic_rcnocarry_coder<Stream>> {
    static constexpr coder_shape shape{unit_kind::byte, 32, renorm_kind::scale_or_cut};
    static constexpr auto registers = std::tuple{
        reg{"low", side::both, role::low, [](const auto& c) { return c.low; }},
        reg{"code", side::decoding, role::code, [](const auto& c) { return c.code; }},
        reg{"range", side::both, role::range, [](const auto& c) { return c.range; }},
    };
};

}  // namespace rk::trace
