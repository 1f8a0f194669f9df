// One fuzz target: fuzz/harness.hpp bound to one coder of coders/registry.hpp
// and one check. The build defines, per target:
//   RANGEKIT_FUZZ_TOOL   the coder's name, e.g. "rc32"
//   RANGEKIT_FUZZ_CHECK  decode_any or round_trip
#include <cstddef>
#include <cstdint>

#include "coders/registry.hpp"
#include "fuzz/harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using coder = rk::registry::find<RANGEKIT_FUZZ_TOOL>::record<std::FILE*>;
    return rkfuzz::RANGEKIT_FUZZ_CHECK<coder>(data, size);
}
