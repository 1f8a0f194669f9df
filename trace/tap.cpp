/*
 * Connects stdio streams to a byte_tap through fopencookie, so that bytes moved with getc or putc
 * also pass through take. open_input and open_output keep the real stream in other_ and return a
 * stream whose callbacks reach the tap by pointer, so the tap must outlive it. open_discard
 * returns a stream that accepts and drops its output.
 */
#include "trace/tap.hpp"

#include <cstdio>

namespace rk::trace {

ssize_t byte_tap::read_cb(void* self, char* buf, std::size_t n) {
    auto* t = static_cast<byte_tap*>(self);
    std::size_t k = 0;
    for (; k < n; ++k) {
        int ch = EOF;
        if (!t->ended_) {
            ch = std::getc(t->other_);
            if (ch == EOF) {
                if (std::ferror(t->other_)) {
                    t->failed_ = true;
                    break;
                }
                t->ended_ = true;
                // Freezes the count of real bytes; the 0xFF bytes served from here on still raise
                // count_.
                t->real_ = t->count_;
            }
        }
        const auto b = static_cast<std::uint8_t>(ch == EOF ? 0xFF : ch);
        buf[k] = static_cast<char>(b);
        t->take(b);
    }
    // Bytes obtained before a read error are delivered first, as a short count; -1 is returned
    // only when there are none.
    return k == 0 && t->failed_ ? -1 : static_cast<ssize_t>(k);
}

ssize_t byte_tap::write_cb(void* self, const char* buf, std::size_t n) {
    auto* t = static_cast<byte_tap*>(self);
    for (std::size_t k = 0; k < n; ++k) {
        t->take(static_cast<std::uint8_t>(buf[k]));
        if (t->other_ && std::putc(static_cast<unsigned char>(buf[k]), t->other_) == EOF) t->failed_ = true;
    }
    return static_cast<ssize_t>(n);
}

std::FILE* byte_tap::open_output(std::FILE* forward) {
    other_ = forward;
    cookie_io_functions_t io{};
    io.write = &write_cb;
    std::FILE* f = fopencookie(this, "wb", io);
    // Unbuffered: each byte reaches the tap inside the coder's own putc.
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

std::FILE* byte_tap::open_input(std::FILE* source) {
    other_ = source;
    cookie_io_functions_t io{};
    io.read = &read_cb;
    std::FILE* f = fopencookie(this, "rb", io);
    // Unbuffered: each getc asks for one byte, so nothing is read ahead.
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

std::FILE* open_discard() {
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, std::size_t n) -> ssize_t { return static_cast<ssize_t>(n); };
    return fopencookie(nullptr, "wb", io);
}

}  // namespace rk::trace
