// rangekit._rangekit: the library's coders for Python. Whole buffers in and
// out, a trace of every narrowing as numpy columns, and the coder records
// behind a caller's own model. Every stream is the tools' own: the calls run
// the one driver (rangekit.hpp) or the very records (symbols.hpp).
//
// A file a job: whole.cpp (encode, decode, ideal_bits, coders), file.cpp
// (the .rk file), trace.cpp, symbols.cpp (Encoder, Decoder); what they share
// in support.hpp (arguments, buffers, coders, calls without the GIL) and
// classes.hpp (a class's self and __init__).
#include <pybind11/pybind11.h>

#include "support.hpp"

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION (the CMake project's version) must be defined by the build"
#endif

PYBIND11_MODULE(_rangekit, m) {
    m.doc() = "The compiled core of rangekit: see the rangekit package for the documented interface.";
    m.attr("__version__") = RANGEKIT_VERSION;
    rkpy::add_whole(m);
    rkpy::add_file(m);
    rkpy::add_trace(m);
    rkpy::add_symbols(m);
}
