// How rctrace shows rcfloat: as every floating-point coder.
#pragma once

#include "coders/interval/float/float_trace.hpp"
#include "coders/interval/float/rcfloat.hpp"

namespace rk::trace {

template <class Stream>
struct trace_entry<basic_rcfloat_coder<Stream>> : float_trace_entry<basic_rcfloat_coder<Stream>> {};

}  // namespace rk::trace
