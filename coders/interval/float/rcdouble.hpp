// rcdouble: the floating-point range coder in double precision.
//
// Registers (see float_coder.hpp): low uint64 with a 48-bit window and the
// carry in bit 48; code and range double; range in [2^40, 2^48) after every
// renormalisation; six bytes primed.
//
// The model is never halved within 4,294,967,038 input bytes (2^32 - 258):
// the total is 257 plus the bytes coded so far. Past that it is halved
// whenever the next count would take the 32-bit total past 2^32 - 1, so the
// total can never wrap to 0; streams within the limit are unaffected.
//
// No width can come near zero: range >= 2^40 and total < 2^32 give every
// symbol a share freq * range / total of at least 256 units, the narrowing
// loses less than one unit of it, and double precision's rounding (a relative
// 2^-53 per operation, so at most a few hundredths of a unit at 2^48) takes
// away almost nothing more. So rcdouble needs no state check.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coders/interval/float/float_coder.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

struct double_format {
    using real = double;
    using low_type = std::uint64_t;
    static constexpr unsigned window_bits = 48;
    static constexpr real start_width = 281474976710656.0;  // 2^48
    static constexpr real bottom = 1099511627776.0;         // 2^40
    static constexpr std::uint32_t rescale_threshold = HALVE_BEFORE_WRAP;
    static constexpr std::uint64_t length_limit = 4'294'967'038;  // bytes before the first halving
};

template <class Stream = std::FILE*>
using basic_rcdouble_coder = float_coder<double_format, Stream>;
using rcdouble_coder = basic_rcdouble_coder<>;

static_assert(std::numeric_limits<double>::digits == 53);
static_assert(double_format::bottom / double_format::rescale_threshold >= 256,
              "every share is at least 256 units");

}  // namespace rk
