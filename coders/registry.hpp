// The coders of the suite, declared once.
//
// Each line of `registry` below is one coder: the name of its tool, its
// record (a template over the byte channel of its compressed side) and its
// id, the number files use to name it: a new coder takes the next unused
// one, and no id is ever changed or given again. Every
// part of the suite that works on the set of coders takes it from here: the
// tools (CMake reads the names from the lines below and makes one entry file
// each from tools/tool.cpp.in), the library, rcbench, rctrace, the tests, the
// fuzz targets and the manual pages. Adding a coder is its header, its include
// and its line here; the tests then say what else it needs (README, "Adding a
// coder").
#pragma once

#include "coders/interval/bits/acbits.hpp"
#include "coders/interval/float/rcdouble.hpp"
#include "coders/interval/float/rcfloat.hpp"
#include "coders/interval/int/rc32.hpp"
#include "coders/interval/int/rc64.hpp"
#include "coders/interval/nocarry/rcnocarry.hpp"
#include "core/coder_list.hpp"

namespace rk {

// clang-format off
using registry = coder_list<
    coder_entry<"rc32", basic_rc32_coder, 1>,
    coder_entry<"rc64", basic_rc64_coder, 2>,
    coder_entry<"rcfloat", basic_rcfloat_coder, 3>,
    coder_entry<"rcdouble", basic_rcdouble_coder, 4>,
    coder_entry<"acbits", basic_acbits_coder, 5>,
    coder_entry<"rcnocarry", basic_rcnocarry_coder, 6>
>;
// clang-format on

}  // namespace rk
