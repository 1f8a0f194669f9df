// The command's defaults and bounds, each with the reason for it.
#pragma once

#include <cstdint>

namespace rkcli {

// The coder when --coder is not given (chosen by measurement: see
// docs/rangekit-command.md, "Choosing the defaults").
inline constexpr const char* default_coder = "rc32";

// The text of the format's default block size, for --help.
inline constexpr const char* default_block_size_text = "4M";

// -B's bounds: below 64 KiB the model's restart at each block costs more than
// 1% on text; above 1 GiB a few blocks per thread no longer fit in memory.
inline constexpr std::uint64_t min_block_size = 64u << 10;
inline constexpr std::uint64_t max_block_size = 1u << 30;
inline constexpr const char* min_block_size_text = "64K";
inline constexpr const char* max_block_size_text = "1G";

// -T's bound: far past any machine's cores; the units in flight are two per
// thread.
inline constexpr std::uint64_t max_threads = 1024;

}  // namespace rkcli
