// How a coder is seen by a trace (rctrace, the bindings): its shape and the
// list of its registers.
//
// A coder is made traceable by one specialisation of trace_entry (beside the
// coder, in coders/<family>/<name>_trace.hpp) that gives
//   shape      the unit the coder moves (bytes or bits), the width W of its
//              window in bits, and what its renormalisation does to the width
//   registers  a tuple of reg{name, side, role, getter}, in display order
// Nothing in the coder itself changes. The roles tell the tracer which
// register to read when it works out, from the registers before and after a
// narrowing and the units moved meanwhile, the renormalisation steps, the
// amount added to `low` (or taken from `code`) and the width before
// renormalisation.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "trace/wide_uint.hpp"

namespace rk::trace {

using rk::u128;  // the compiler's 128-bit type, or wide_u128 where it has none

// One register value, kept exactly.
struct number {
    enum class kind : std::uint8_t { none, unsigned_int, signed_int, binary32, binary64 };
    kind k = kind::none;
    u128 u = 0;          // unsigned_int
    std::int64_t s = 0;  // signed_int
    double f = 0;        // binary32 (widened exactly) or binary64

    bool known() const { return k != kind::none; }
    bool floating() const { return k == kind::binary32 || k == kind::binary64; }

    template <class T>
    static number of(T v) {
        number n;
        if constexpr (std::is_same_v<T, u128>) {
            n.k = kind::unsigned_int;
            n.u = v;
        } else if constexpr (std::is_same_v<T, float>) {
            n.k = kind::binary32;
            n.f = v;
        } else if constexpr (std::is_same_v<T, double>) {
            n.k = kind::binary64;
            n.f = v;
        } else if constexpr (std::is_signed_v<T>) {
            static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
            n.k = kind::signed_int;
            n.s = v;
        } else {
            static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
            n.k = kind::unsigned_int;
            n.u = v;
        }
        return n;
    }
};

enum class unit_kind : std::uint8_t { byte, bit };

// scale: every renormalisation step multiplies the width by the unit's base
//        (256 or 2), so the width before renormalisation is the width after
//        it divided by base^steps.
// scale_or_cut: a step may also cut the width first (rcnocarry), so the
//        width before renormalisation is known only where no step was taken.
enum class renorm_kind : std::uint8_t { scale, scale_or_cut };

struct coder_shape {
    unit_kind unit;
    unsigned window_bits;  // W: bits of `low` (and of an integer `code`) below the carry
    renorm_kind renorm;
};

enum class side : std::uint8_t { encoding = 1, decoding = 2, both = 3 };

inline bool shown_on(side s, bool decoding) {
    return (static_cast<unsigned>(s) & (decoding ? 2u : 1u)) != 0;
}

// What a register is to the tracer.
//   low              encoder's low end; with no carry register, the carry is
//                    the part above the W-bit window
//   carry            carry held in a register of its own
//   code             decoder's stream value minus the low end (a coder whose
//                    decoder lists `low` instead keeps both, as rcnocarry)
//   range            the interval width
//   range_minus_one  the interval width less one (a 2^64 width in 64 bits)
//   cache, pending   the held unit and the count of held all-ones units; in
//                    bit units a negative cache holds the start-up marker
//   packer           the bit packer's register (bit units only)
//   other            shown, not used
enum class role : std::uint8_t { low, carry, code, range, range_minus_one, cache, pending, packer, other };
inline constexpr int ROLES = 9;

template <class Get>
struct reg {
    const char* name;
    side on;
    role what;
    Get get;
};
template <class Get>
reg(const char*, side, role, Get) -> reg<Get>;

// Specialised per coder; this one marks a coder that has none.
template <class Coder>
struct trace_entry {
    static constexpr bool missing = true;
};

template <class Coder>
inline constexpr bool has_trace_entry = !requires { trace_entry<Coder>::missing; };

// Calls f(reg) for every register in the coder's list.
template <class Coder, class F>
void for_each_register(F&& f) {
    std::apply([&](const auto&... r) { (f(r), ...); }, trace_entry<Coder>::registers);
}

}  // namespace rk::trace
