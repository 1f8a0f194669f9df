// The progress line: on standard error when it is a terminal, once the work
// on a file has taken more than a second; rewritten in place at most ten
// times a second, and cleared before any other message and at the end.
//   rangekit: big.iso: 1.21 GiB of 4.00 GiB (30%), 612 MB/s
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rkcli {

class progress {
public:
    // enabled: wanted (no -q, no --no-progress) and standard error a terminal.
    progress(bool enabled, std::string name, std::uint64_t total /* 0: unknown */);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // `done` bytes of the input so far.
    void update(std::uint64_t done);
    void clear();

private:
    bool enabled_;
    std::string name_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    bool shown_ = false;
};

// "1.21 GiB", "312 KiB", "17 B"
std::string human_size(std::uint64_t n);

}  // namespace rkcli
