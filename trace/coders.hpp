// The coders rctrace knows: for each, its shape and register list, and its
// line in traced_tools. Tracing another coder takes one trace_entry here
// and one line in the table; the coder itself is not touched.
#pragma once

#include <tuple>

#include "coders/bits/acbits.hpp"
#include "coders/float/rcdouble.hpp"
#include "coders/float/rcfloat.hpp"
#include "coders/int/rc32.hpp"
#include "coders/int/rc64.hpp"
#include "coders/nocarry/rcnocarry.hpp"
#include "trace/registers.hpp"

namespace rk::trace {

template <>
struct trace_entry<rcnocarry_coder> {
    static constexpr coder_shape shape{unit_kind::byte, 32, renorm_kind::scale_or_cut};
    static constexpr auto registers = std::tuple{
        reg{"low", side::both, role::low, [](const rcnocarry_coder& c) { return c.low; }},
        reg{"code", side::decoding, role::code, [](const rcnocarry_coder& c) { return c.code; }},
        reg{"range", side::both, role::range, [](const rcnocarry_coder& c) { return c.range; }},
    };
};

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

template <>
struct trace_entry<rc64_coder> {
    static constexpr coder_shape shape{unit_kind::byte, 64, renorm_kind::scale};
    static constexpr auto registers = std::tuple{
        reg{"low", side::encoding, role::low, [](const rc64_coder& c) { return c.out.low; }},
        reg{"carry", side::encoding, role::carry, [](const rc64_coder& c) { return c.out.carry; }},
        reg{"cache", side::encoding, role::cache, [](const rc64_coder& c) { return c.out.cache; }},
        reg{"pending", side::encoding, role::pending, [](const rc64_coder& c) { return c.out.pending; }},
        reg{"code", side::decoding, role::code, [](const rc64_coder& c) { return c.code; }},
        reg{"range", side::both, role::range_minus_one, [](const rc64_coder& c) { return c.range; }},
    };
};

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

template <>
struct trace_entry<rcfloat_coder> : float_trace_entry<rcfloat_coder> {};

template <>
struct trace_entry<rcdouble_coder> : float_trace_entry<rcdouble_coder> {};

template <class Coder>
struct traced {
    using coder = Coder;
    const char* name;
};

inline constexpr auto traced_tools = std::tuple{
    traced<rc32_coder>{"rc32"},
    traced<rc64_coder>{"rc64"},
    traced<acbits_coder>{"acbits"},
    traced<rcnocarry_coder>{"rcnocarry"},
    traced<rcfloat_coder>{"rcfloat"},
    traced<rcdouble_coder>{"rcdouble"},
};

}  // namespace rk::trace
