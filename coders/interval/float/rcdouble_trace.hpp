// How rctrace shows rcdouble: as every floating-point coder.
#pragma once

#include "coders/interval/float/float_trace.hpp"
#include "coders/interval/float/rcdouble.hpp"

namespace rk::trace {

template <class Stream>
struct trace_entry<basic_rcdouble_coder<Stream>> : float_trace_entry<basic_rcdouble_coder<Stream>> {};

}  // namespace rk::trace
