/*
 * Times one encode, then one decode of the resulting stream, with a clock reading on either side
 * of each call.
 */
#include "bench/memory.hpp"

#include <time.h>

#include <chrono>

namespace rkbench {

double now_seconds(bool cpu_clock) {
    if (cpu_clock) {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // 2 s and 500000000 ns give 2.5.
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    // The steady clock's epoch is arbitrary, so only differences between two readings mean
    // anything.
    const std::chrono::duration<double> t = std::chrono::steady_clock::now().time_since_epoch();
    return t.count();
}

memory_run run_in_memory(const rangekit::coder_info& c, const std::vector<std::uint8_t>& in, bool cpu_clock) {
    memory_run r;
    double t0 = now_seconds(cpu_clock);
    r.stream = c.encode(in);
    double t1 = now_seconds(cpu_clock);
    r.encode_seconds = t1 - t0;

    t0 = now_seconds(cpu_clock);
    const rangekit::decoded back = c.decode(r.stream, rangekit::no_limit);
    t1 = now_seconds(cpu_clock);
    r.decode_seconds = t1 - t0;
    // The status is tested first, so bytes are compared only after a completed decode.
    r.round_trip = back.result == rangekit::status::done && back.data == in;
    return r;
}

}  // namespace rkbench
