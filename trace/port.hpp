// Where a traced run reads and writes its plain side and its stream: small
// byte ports that rctrace binds to files and the bindings to memory. Each is
// also a byte channel (core/byte_io.hpp) for the driver's plain side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "core/byte_io.hpp"

namespace rk::trace {

class byte_source {
public:
    virtual ~byte_source() = default;
    // The next byte (0..255), or EOF at the end or after a read error.
    virtual int get() = 0;
    // Whether a read has failed (as against the input having ended).
    virtual bool failed() const = 0;
};

class byte_target {
public:
    virtual ~byte_target() = default;
    // Takes one byte; false when it is refused.
    virtual bool put(std::uint8_t b) = 0;
};

inline int get_byte(byte_source* s) { return s->get(); }
inline int put_byte(byte_source*, std::uint32_t) { return EOF; }
inline bool channel_failed(byte_source* s) { return s->failed(); }

inline int get_byte(byte_target*) { return EOF; }
inline int put_byte(byte_target* t, std::uint32_t b) {
    return t->put(static_cast<std::uint8_t>(b)) ? static_cast<int>(b & 0xFFu) : EOF;
}
inline bool channel_failed(byte_target*) { return false; }

static_assert(byte_channel<byte_source*> && byte_channel<byte_target*>);

// A buffer as the input.
class memory_input final : public byte_source {
public:
    explicit memory_input(std::span<const std::uint8_t> data) : pos_(data.data()), end_(data.data() + data.size()) {}
    int get() override { return pos_ != end_ ? *pos_++ : EOF; }
    bool failed() const override { return false; }

private:
    const std::uint8_t* pos_;
    const std::uint8_t* end_;
};

// Takes every byte and keeps none.
class discard_target final : public byte_target {
public:
    bool put(std::uint8_t) override { return true; }
};

// Appends every byte to a vector.
class vector_target final : public byte_target {
public:
    explicit vector_target(std::vector<std::uint8_t>& out) : out_(out) {}
    bool put(std::uint8_t b) override {
        out_.push_back(b);
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace rk::trace
