// Byte I/O of every tool: the buffered standard streams, one byte at a time.
//
// The tools are single-threaded and no other thread ever sees their streams,
// so the unlocked forms of getc and putc serve: the same buffers and the same
// results, without taking the stream's lock for every byte.
#pragma once

#include <cstdint>
#include <cstdio>

namespace rk {

// The next byte (0..255) or EOF, as getc gives it.
inline int get_byte(std::FILE* f) { return getc_unlocked(f); }

// Writes the low eight bits of b; EOF when the stream refuses it, as putc.
inline int put_byte(std::FILE* f, std::uint32_t b) { return putc_unlocked(static_cast<int>(b & 0xFFu), f); }

// Reads the compressed side: the end-of-file value cut to eight bits, so
// every byte past the end of a stream (or after a read error) is 0xFF.
inline std::uint32_t read_byte(std::FILE* f) { return static_cast<std::uint32_t>(get_byte(f)) & 0xFFu; }
inline void write_byte(std::FILE* f, std::uint32_t b) { put_byte(f, b); }

}  // namespace rk
