// The command's defaults and bounds, each with the reason for it.
#pragma once

#include <cstdint>

#include <rangekit/file.hpp>

namespace rkcli {

// The coder when --coder is not given (chosen by measurement: see
// docs/rangekit-command.md, "The defaults").
inline constexpr const char* default_coder = "rc32";

// The format's default block size (1 MiB), for --help.
inline constexpr const char* default_block_size_text = "1M";
static_assert(rangekit::default_block_size == 1u << 20);

// -B's bounds. The format takes blocks from 1 byte; below 1 KiB a frame's 16
// bytes of framing alone pass 1% of it. Above 1 GiB the format has no room.
inline constexpr std::uint64_t min_block_size = 1u << 10;
inline constexpr std::uint64_t max_block_size = rangekit::max_block_size;
inline constexpr const char* min_block_size_text = "1K";
inline constexpr const char* max_block_size_text = "1G";
static_assert(max_block_size == 1u << 30);

// -T's bound: far past any machine's cores.
inline constexpr std::uint64_t max_threads = 1024;

}  // namespace rkcli
