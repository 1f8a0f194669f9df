// The compressed side of a traced run, seen byte by byte.
//
// The coder gets an unbuffered FILE* whose every byte passes through the tap
// the moment the coder moves it: written bytes are recorded and forwarded to
// the real output (if any); read bytes come from the real input and are
// recorded. Past the end of the input the tap hands out 0xFF bytes itself,
// the value every coder of the suite reads there, and counts them: the
// standard streams report the end only once, so the reads past it could not
// be counted otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <vector>

namespace rk::trace {

class byte_tap {
public:
    static constexpr unsigned RING = 64;  // the most recent bytes, for the tracer's sums

    // A write-only stream that records each byte and forwards it to
    // `forward` (none when null).
    std::FILE* open_output(std::FILE* forward);
    // A read-only stream over `source`, 0xFF past its end.
    std::FILE* open_input(std::FILE* source);

    std::uint64_t moved() const { return count_; }
    // Bytes of the real stream among those moved (all of them when writing).
    std::uint64_t real() const { return ended_ ? real_ : count_; }
    bool past_end(std::uint64_t i) const { return ended_ && i >= real_; }
    // One of the last RING bytes moved.
    std::uint8_t at(std::uint64_t i) const { return ring_[i % RING]; }
    bool failed() const { return failed_; }

    // While set, every byte moved is also appended here.
    std::vector<std::uint8_t>* collect = nullptr;

private:
    void take(std::uint8_t b) {
        ring_[count_ % RING] = b;
        ++count_;
        if (collect) collect->push_back(b);
    }
    static ssize_t read_cb(void* self, char* buf, std::size_t n);
    static ssize_t write_cb(void* self, const char* buf, std::size_t n);

    std::FILE* other_ = nullptr;
    std::uint64_t count_ = 0, real_ = 0;
    bool ended_ = false, failed_ = false;
    std::uint8_t ring_[RING] = {};
};

// A write-only stream that drops everything.
std::FILE* open_discard();

}  // namespace rk::trace
