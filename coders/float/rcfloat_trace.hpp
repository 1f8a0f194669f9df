// How rctrace shows rcfloat: as every floating-point coder.
#pragma once

#include "coders/float/float_trace.hpp"
#include "coders/float/rcfloat.hpp"

namespace rk::trace {

template <>
struct trace_entry<rcfloat_coder> : float_trace_entry<rcfloat_coder> {};

}  // namespace rk::trace
