// The tools' byte channel: the buffered standard streams (core/byte_io.hpp
// says what a channel is).
//
// The tools are single-threaded and no other thread ever sees their
// streams, so the unlocked forms of getc and putc serve: the same buffers
// and the same results, without taking the stream's lock for every byte.
//
// These three are declared in the global namespace, where std::FILE is
// declared: the coders and the driver call get_byte and put_byte
// unqualified from templates defined before this header, so it is
// argument-dependent lookup that finds them, in the namespace of the
// channel's type, as it finds the library's channels in rk.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/byte_io.hpp"

inline int get_byte(std::FILE* f) { return getc_unlocked(f); }
inline int put_byte(std::FILE* f, std::uint32_t b) { return putc_unlocked(static_cast<int>(b & 0xFFu), f); }
inline bool channel_failed(std::FILE* f) { return std::ferror(f) != 0; }

static_assert(rk::byte_channel<std::FILE*>);
