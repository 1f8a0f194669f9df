// Byte channels: what the driver and the coders read and write, one byte at
// a time.
//
// A channel is a small handle (a pointer) for which these are defined:
//   int  get_byte(Ch)                  the next byte (0..255), or EOF at the end
//                                      or after a read error, as getc gives it
//   int  put_byte(Ch, std::uint32_t b) writes the low eight bits of b; EOF when
//                                      the channel refuses it, as putc
//   bool channel_failed(Ch)            whether a read or write has failed
// The driver reads the plain side with get_byte and writes it with put_byte;
// a coder reads and writes its compressed side through read_byte and
// write_byte below. The tools bind the buffered standard streams; the
// library binds memory and callbacks (core/channels.hpp). Every channel is
// both readable and writable in type: the side a run does not use refuses.
// The tools' channel over the buffered standard streams is theirs alone
// (io/file_channel.hpp): nothing here needs a file of the system.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace rk {

template <class Ch>
concept byte_channel = std::copyable<Ch> && requires(Ch c, std::uint32_t b) {
    { get_byte(c) } -> std::same_as<int>;
    { put_byte(c, b) } -> std::same_as<int>;
    { channel_failed(c) } -> std::same_as<bool>;
};

// The size of the buffer a channel reads or writes through: each of the two
// a tool gives its standard streams, and a callback channel's. Larger than
// stdio's own (a block, often 4 KiB), it takes fewer system calls or
// callbacks per megabyte.
inline constexpr std::size_t STREAM_BUFFER = std::size_t{1} << 16;

// Reads the compressed side: the end-of-file value cut to eight bits, so
// every byte past the end of a stream (or after a read error) is 0xFF.
template <class Ch>
std::uint32_t read_byte(Ch f) {
    return static_cast<std::uint32_t>(get_byte(f)) & 0xFFu;
}

// Writes the compressed side. A refused byte is seen by the driver through
// channel_failed, which it checks as it goes and at the end.
template <class Ch>
void write_byte(Ch f, std::uint32_t b) {
    put_byte(f, b);
}

}  // namespace rk
