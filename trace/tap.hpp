// The compressed side of a traced run, seen byte by byte.
//
// The tap is the coder's byte channel: every byte passes through it the
// moment the coder moves it. Written bytes are recorded and forwarded to the
// real output (if any); read bytes come from the real input and are
// recorded. Past the end of the input the tap hands out 0xFF bytes itself,
// the value every coder of the suite reads there, and counts them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "trace/port.hpp"

namespace rk::trace {

class byte_tap {
public:
    static constexpr unsigned RING = 64;  // the most recent bytes, for the tracer's sums

    // Writing: records each byte and forwards it to `forward` (none when null).
    explicit byte_tap(byte_target* forward) : target_(forward) {}
    // Reading: from `source`, 0xFF past its end.
    explicit byte_tap(byte_source& source) : source_(&source) {}

    std::uint64_t moved() const { return count_; }
    // Bytes of the real stream among those moved (all of them when writing).
    std::uint64_t real() const { return ended_ ? real_ : count_; }
    bool past_end(std::uint64_t i) const { return ended_ && i >= real_; }
    // One of the last RING bytes moved.
    std::uint8_t at(std::uint64_t i) const { return ring_[i % RING]; }
    bool failed() const { return failed_; }

    // While set, every byte moved is also appended here.
    std::vector<std::uint8_t>* collect = nullptr;

    int read() {
        int ch = EOF;
        if (!source_ || failed_) return EOF;
        if (!ended_) {
            ch = source_->get();
            if (ch == EOF) {
                if (source_->failed()) {
                    failed_ = true;
                    return EOF;
                }
                ended_ = true;
                real_ = count_;
            }
        }
        const auto b = static_cast<std::uint8_t>(ch == EOF ? 0xFF : ch);
        take(b);
        return b;
    }

    int write(std::uint32_t v) {
        const auto b = static_cast<std::uint8_t>(v);
        if (source_) return EOF;
        take(b);
        if (target_ && !target_->put(b)) failed_ = true;
        return b;
    }

private:
    void take(std::uint8_t b) {
        ring_[count_ % RING] = b;
        ++count_;
        if (collect) collect->push_back(b);
    }

    byte_source* source_ = nullptr;
    byte_target* target_ = nullptr;
    std::uint64_t count_ = 0, real_ = 0;
    bool ended_ = false, failed_ = false;
    std::uint8_t ring_[RING] = {};
};

inline int get_byte(byte_tap* t) { return t->read(); }
inline int put_byte(byte_tap* t, std::uint32_t b) { return t->write(b); }
inline bool channel_failed(byte_tap* t) { return t->failed(); }

static_assert(byte_channel<byte_tap*>);

}  // namespace rk::trace
