// The command's defaults and bounds, each with the reason for it.
#pragma once

#include <cstdint>

#include <rangekit/file.hpp>

namespace rkcli {

// The method when --coder is not given: the fastest of the tools' methods both
// ways (the static methods, added after it, are faster: README, "Methods"),
// and its model,
// halved whenever the total passes 65535, follows data whose statistics
// drift, which costs far more than its coder's 0.1% loss gains back; on the
// corpora the smallest .rk files but for rcfloat's (docs/rangekit-command.md,
// "The defaults").
inline constexpr const char* default_coder = "rcnocarry";

// -B's bounds: the format's largest block; at least 1 KiB, below which a
// frame's 16 bytes of framing alone pass 1% of it. The default is the
// format's (rangekit::default_block_size).
inline constexpr std::uint64_t min_block_size = 1u << 10;
inline constexpr std::uint64_t max_block_size = rangekit::max_block_size;
static_assert(rangekit::min_block_size <= min_block_size && min_block_size <= rangekit::default_block_size &&
              rangekit::default_block_size <= max_block_size);

// -T's bound: far past any machine's cores.
inline constexpr std::uint64_t max_threads = 1024;

}  // namespace rkcli
