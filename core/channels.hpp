// Byte channels over memory and over callbacks, for running the one driver
// outside the tools: the library, the benchmark's in-memory timing, the
// tests. Each is a struct the run keeps, passed by pointer; see
// core/byte_io.hpp for what a channel is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/byte_io.hpp"

namespace rk {

// Reads a buffer; the end of the buffer is the end of the input.
struct memory_source {
    const std::uint8_t* pos;
    const std::uint8_t* end;
};

inline int get_byte(memory_source* s) { return s->pos != s->end ? *s->pos++ : EOF; }
inline int put_byte(memory_source*, std::uint32_t) { return EOF; }
inline bool channel_failed(memory_source*) { return false; }

// Appends to a byte vector through a pointer into its storage: while a run
// writes, the vector is kept longer than what has been written, `pos` is
// the next byte's place and `end` the end of the room, so a byte costs one
// comparison and one store; at the end of the room the vector grows (by what
// it holds, at least 4 KiB, so that what it has touched stays within twice
// what was written) on a path of its own. finish() cuts it to the bytes
// written. Every byte past `limit` bytes in all is refused.
struct vector_sink {
    std::vector<std::uint8_t>* out;
    std::uint64_t limit = ~std::uint64_t{0};
    std::uint8_t* pos = nullptr;  // null while the vector holds just what was written
    std::uint8_t* end = nullptr;  // within out's size and within limit
    bool refused = false;

    // Bytes written, the vector's own before the run's among them.
    std::size_t size() const { return pos ? static_cast<std::size_t>(pos - out->data()) : out->size(); }

    // Leaves the vector holding exactly what was written; more bytes may follow.
    void finish() {
        if (!pos) return;
        out->resize(size());
        pos = end = nullptr;
    }

    // Drops what was written past the first n bytes (n at most size()).
    void cut(std::size_t n) {
        finish();
        out->resize(n);
    }

    [[gnu::noinline, gnu::cold]] int grow(std::uint32_t b) {
        const std::size_t n = size();
        if (n >= limit) {
            refused = true;
            return EOF;
        }
        std::size_t next = n + std::max<std::size_t>(n, std::size_t{1} << 12);
        if (next > limit) next = static_cast<std::size_t>(limit);  // n < limit: room for one byte at least
        out->resize(next);  // zeroes the room, which the run writes over
        pos = out->data() + n;
        end = out->data() + next;
        *pos++ = static_cast<std::uint8_t>(b);
        return static_cast<int>(b & 0xFFu);
    }
};

inline int put_byte(vector_sink* s, std::uint32_t b) {
    if (s->pos != s->end) [[likely]] {
        *s->pos++ = static_cast<std::uint8_t>(b);
        return static_cast<int>(b & 0xFFu);
    }
    return s->grow(b);
}
inline int get_byte(vector_sink*) { return EOF; }
inline bool channel_failed(vector_sink* s) { return s->refused; }

// Writes into a fixed span, refusing every byte past its end.
struct span_sink {
    std::uint8_t* pos;
    std::uint8_t* end;
    bool overflow = false;
};
inline int get_byte(span_sink*) { return EOF; }
inline int put_byte(span_sink* s, std::uint32_t b) {
    if (s->pos == s->end) {
        s->overflow = true;
        return EOF;
    }
    *s->pos++ = static_cast<std::uint8_t>(b);
    return static_cast<int>(b & 0xFFu);
}
inline bool channel_failed(span_sink* s) { return s->overflow; }

// Takes every byte and keeps none: for runs whose output is not wanted.
struct discard_sink {
    std::uint64_t count = 0;
};

inline int put_byte(discard_sink* s, std::uint32_t b) {
    ++s->count;
    return static_cast<int>(b & 0xFFu);
}
inline int get_byte(discard_sink*) { return EOF; }
inline bool channel_failed(discard_sink*) { return false; }

// The caller's reader: fills up to n bytes at buf and returns how many; 0 at
// the end of the input, a negative count on a read error.
using read_callback = std::function<std::ptrdiff_t(std::uint8_t* buf, std::size_t n)>;
// The caller's writer: takes n bytes; false refuses them (a write error).
using write_callback = std::function<bool(const std::uint8_t* buf, std::size_t n)>;

// Writes through a write_callback, a buffer at a time; refuses every byte
// past `limit` bytes in all. The caller calls finish() after the run.
struct callback_sink {
    write_callback write;
    std::uint64_t limit = ~std::uint64_t{0};
    std::uint8_t buf[STREAM_BUFFER];
    std::size_t len = 0;
    std::uint64_t written = 0;  // bytes taken, buffered or passed on
    bool failed = false;        // the writer refused
    bool limited = false;       // the limit was reached
    bool closed = false;        // a read of the run failed: nothing more is taken or passed on

    bool drain() {
        if (len != 0 && !failed && !closed && !write(buf, len)) failed = true;
        len = 0;
        return !failed;
    }
    // Passes on what is buffered; false when the writer has refused anything.
    bool finish() { return drain(); }
};

inline int put_byte(callback_sink* s, std::uint32_t b) {
    if (s->failed || s->closed) return EOF;
    if (s->written >= s->limit) {
        s->limited = true;
        return EOF;
    }
    if (s->len == sizeof s->buf && !s->drain()) return EOF;
    s->buf[s->len++] = static_cast<std::uint8_t>(b);
    ++s->written;
    return static_cast<int>(b & 0xFFu);
}
inline int get_byte(callback_sink*) { return EOF; }
inline bool channel_failed(callback_sink* s) { return s->failed || s->limited || s->closed; }

// Reads through a read_callback, a buffer at a time, so that input of any
// length passes in constant memory. A read error closes the run's sink,
// `closes`: whatever a run makes after it (a decoder's output from the 0xFF
// that stands for the bytes it could not read, an encoder's flush of a
// stream of the prefix) is not the output of the input, so nothing leaves
// from then on, not even what the sink holds.
struct callback_source {
    read_callback read;
    callback_sink* closes = nullptr;
    std::uint8_t buf[STREAM_BUFFER];
    std::size_t pos = 0, len = 0;
    bool ended = false, failed = false;

    int refill() {
        if (ended) return EOF;
        const std::ptrdiff_t n = read(buf, sizeof buf);
        if (n <= 0 || static_cast<std::size_t>(n) > sizeof buf) {
            ended = true;
            failed = n != 0;
            if (failed && closes) closes->closed = true;
            return EOF;
        }
        pos = 1;
        len = static_cast<std::size_t>(n);
        return buf[0];
    }
};

inline int get_byte(callback_source* s) { return s->pos != s->len ? s->buf[s->pos++] : s->refill(); }
inline int put_byte(callback_source*, std::uint32_t) { return EOF; }
inline bool channel_failed(callback_source* s) { return s->failed; }

static_assert(byte_channel<memory_source*> && byte_channel<vector_sink*> && byte_channel<span_sink*> &&
              byte_channel<discard_sink*> &&
              byte_channel<callback_source*> && byte_channel<callback_sink*>);

}  // namespace rk
