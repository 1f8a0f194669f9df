// Byte channels over memory and over callbacks, for running the one driver
// outside the tools: the library, the benchmark's in-memory timing, the
// tests. Each is a struct the run keeps, passed by pointer; see
// frame/byte_io.hpp for what a channel is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "frame/byte_io.hpp"

namespace rk {

// Reads a buffer; the end of the buffer is the end of the input.
struct memory_source {
    const std::uint8_t* pos;
    const std::uint8_t* end;
};

inline int get_byte(memory_source* s) { return s->pos != s->end ? *s->pos++ : EOF; }
inline int put_byte(memory_source*, std::uint32_t) { return EOF; }
inline bool channel_failed(memory_source*) { return false; }

// Appends to a byte vector, refusing every byte past `limit` bytes of it.
struct vector_sink {
    std::vector<std::uint8_t>* out;
    std::uint64_t limit = ~std::uint64_t{0};
    bool refused = false;
};

inline int put_byte(vector_sink* s, std::uint32_t b) {
    if (s->out->size() >= s->limit) {
        s->refused = true;
        return EOF;
    }
    s->out->push_back(static_cast<std::uint8_t>(b));
    return static_cast<int>(b & 0xFFu);
}
inline int get_byte(vector_sink*) { return EOF; }
inline bool channel_failed(vector_sink* s) { return s->refused; }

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

// Reads through a read_callback, a buffer at a time, so that input of any
// length passes in constant memory.
struct callback_source {
    read_callback read;
    std::uint8_t buf[STREAM_BUFFER];
    std::size_t pos = 0, len = 0;
    bool ended = false, failed = false;

    int refill() {
        if (ended) return EOF;
        const std::ptrdiff_t n = read(buf, sizeof buf);
        if (n <= 0 || static_cast<std::size_t>(n) > sizeof buf) {
            ended = true;
            failed = n != 0;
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

    bool drain() {
        if (len != 0 && !failed && !write(buf, len)) failed = true;
        len = 0;
        return !failed;
    }
    // Passes on what is buffered; false when the writer has refused anything.
    bool finish() { return drain(); }
};

inline int put_byte(callback_sink* s, std::uint32_t b) {
    if (s->failed) return EOF;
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
inline bool channel_failed(callback_sink* s) { return s->failed || s->limited; }

static_assert(byte_channel<memory_source*> && byte_channel<vector_sink*> && byte_channel<discard_sink*> &&
              byte_channel<callback_source*> && byte_channel<callback_sink*>);

}  // namespace rk
