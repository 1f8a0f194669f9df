// How rctrace shows rcdouble: as every floating-point coder.
#pragma once

#include "coders/float/float_trace.hpp"
#include "coders/float/rcdouble.hpp"

namespace rk::trace {

template <>
struct trace_entry<rcdouble_coder> : float_trace_entry<rcdouble_coder> {};

}  // namespace rk::trace
