// The methods of the suite, declared once: each a model with a coder.
//
// Each line of `registry` below is one of the tools: the adaptive order-0
// model with an interval coder, the name of its tool, its record (a template
// over the byte channel of its compressed side) and its id, the number files
// use to name it. Each line of `static_methods` is a method of a model built
// per block and a coder of whole blocks, with its name (model, then coder)
// and id. A new method takes the next unused id, and no id is ever changed
// or given again; `methods` is all of them. Every
// part of the suite that works on the set of coders takes it from here: the
// tools (CMake reads the names from the lines below and makes one entry file
// each from tools/tool.cpp.in), the library, rcbench, rctrace, the tests, the
// fuzz targets and the manual pages (rangekit(1)'s table of methods is read
// from these lines: keep a block_entry's driver in the form below). Adding a
// method is its line here, over a model and a coder that exist or are added
// beside them; the tests then say what else it needs (docs/development.md,
// "Adding a method").
#pragma once

#include "coders/interval/bits/acbits.hpp"
#include "coders/interval/float/rcdouble.hpp"
#include "coders/interval/float/rcfloat.hpp"
#include "coders/interval/int/rc32.hpp"
#include "coders/interval/int/rc64.hpp"
#include "coders/interval/nocarry/rcnocarry.hpp"
#include "coders/rans/coder.hpp"
#include "core/block_driver.hpp"
#include "core/coder_list.hpp"
#include "models/static_order0.hpp"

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

// Static order-0 tables of 12 bits per block, with rANS of 32-bit states
// interleaved 4 and 32 ways.
inline constexpr std::uint32_t STATIC_BLOCK = std::uint32_t{1} << 17;
using static_methods = coder_list<
    block_entry<"static0-rans4", block_driver<static_order0<12>, rans::coder<4, 12>, STATIC_BLOCK>, 7>,
    block_entry<"static0-rans32", block_driver<static_order0<12>, rans::coder<32, 12>, STATIC_BLOCK>, 8>
>;
// clang-format on

using methods = join<registry, static_methods>;

}  // namespace rk
