// One fuzz target: fuzz/harness.hpp bound to one tool's coder and one check.
// The build defines, per target:
//   RANGEKIT_FUZZ_HEADER  the coder's header, e.g. "coders/int/rc32.hpp"
//   RANGEKIT_FUZZ_CODER   its record type, e.g. rk::rc32_coder
//   RANGEKIT_FUZZ_CHECK   decode_any or round_trip
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.hpp"
#include RANGEKIT_FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return rkfuzz::RANGEKIT_FUZZ_CHECK<RANGEKIT_FUZZ_CODER>(data, size);
}
