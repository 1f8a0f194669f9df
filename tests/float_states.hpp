// Scans of rcfloat's coder states for empty widths: a frequency-1 symbol at
// count cum whose narrowing would give a width of 0 or below. Shared by the
// tests and by float_search.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "coders/interval/float/rcfloat.hpp"

namespace rktest {

using unchecked_float_coder = rk::float_coder<rk::single_format, std::FILE*>;  // no state check

struct empty_width {
    std::uint32_t total;
    float range;
    std::uint32_t cum;
    float width;
    double ratio() const { return static_cast<double>(range) / total; }
};

// Calls visit(cum, width) for every count of the state (range, total) whose
// frequency-1 width is not above 0; range must lie in [2^16, 2^17).
//
// every_count computes the width of every count with the coder's own
// arithmetic. Otherwise counts that cannot fail are skipped, from the exact
// fraction of v = (cum + 1) * range / total: a failure needs
// U(cum + 1) <= n <= fl(U(cum) + 1) with n = lower_step(cum), so v - n lies
// in [(rho - 1) - d2, d1], d1 bounding |U - u| and d2 that plus the rounding
// of + 1.0 (the argument in rcfloat.hpp), and n is floor(v) or floor(v) + 1.
// With range = R / 128, v = (cum + 1) * R / M for M = 128 * total, and
// res = (cum + 1) * R mod M climbs by a fixed step per count, so only the
// first and last counts of each lap between wraps can qualify.
// The bounds d1 and d2 are those of rcfloat.hpp with u(c) <= range * c / total
// in place of range, and 5% to spare.
template <class Visit>
void for_each_empty_width(std::uint32_t total, float range, bool every_count, Visit visit) {
    unchecked_float_coder c{};
    c.range = range;
    auto check = [&](std::uint64_t cum) {
        if (cum >= total) return;
        const float w = c.width(static_cast<std::uint32_t>(cum), 1, total);
        if (!(w > 0)) visit(static_cast<std::uint32_t>(cum), w);
    };
    if (every_count) {
        for (std::uint32_t cum = 0; cum < total; ++cum) check(cum);
        return;
    }
    constexpr double eps = 1.0 / 16777216.0;
    const auto R = static_cast<std::uint64_t>(static_cast<double>(range) * 128.0);
    const std::uint64_t M = 128ull * total;
    const double r = range, rho = r / total;
    const std::uint64_t step = R % M;
    const std::uint64_t laps = (M - 1) / step;
    std::uint64_t cum = 0, res = step;  // res = (cum + 1) * R mod M, below step at a lap's start
    while (cum < total) {
        // The lap ends at res + last * step < M.
        const std::uint64_t last = res + laps * step > M - 1 ? laps - 1 : laps;
        // The bounds grow with u, so take them at the lap's largest count.
        const double u = rho * static_cast<double>(std::min<std::uint64_t>(cum + last + 1, total));
        const double d1 = 1.05 * (2 * eps + eps * eps) * u;
        const double d2 = 1.05 * (d1 + eps * (u + d1 + 1));
        const std::uint64_t A = static_cast<std::uint64_t>(d1 * static_cast<double>(M)) + 1;
        const double hi = d2 - (rho - 1);
        const std::uint64_t B = hi > 0 ? M - static_cast<std::uint64_t>(hi * static_cast<double>(M)) - 1 : M;
        std::uint64_t j = 0;
        for (; j <= last && res + j * step <= A; ++j) check(cum + j);
        std::uint64_t k = last + 1;
        while (k > j && res + (k - 1) * step >= B) --k;
        for (; k <= last; ++k) check(cum + k);
        cum += last + 1;
        res = res + (last + 1) * step - M;
    }
}

struct band_summary {
    std::uint64_t states = 0;          // (range, total) pairs scanned
    std::uint64_t failing_states = 0;  // with at least one empty width
    std::uint64_t failing_counts = 0;
    std::uint64_t at_eof = 0;      // failing counts that are EOF_SYMBOL's slot
    std::uint64_t below_zero = 0;  // widths below 0, not just 0
    std::uint64_t missed = 0;      // failing states with range >= 33/32 * total
    std::uint32_t smallest_total = 0;
    empty_width worst{};  // largest range / total among the failures

    void add(const empty_width& f) {
        ++failing_counts;
        if (f.cum == f.total - 1) ++at_eof;
        if (f.width < 0) ++below_zero;
        if (static_cast<double>(f.range) >= 33.0 / 32.0 * f.total) ++missed;
        if (smallest_total == 0 || f.total < smallest_total) smallest_total = f.total;
        if (worst.total == 0 || f.ratio() > worst.ratio()) worst = f;
    }
    void merge(const band_summary& o) {
        states += o.states;
        failing_states += o.failing_states;
        failing_counts += o.failing_counts;
        at_eof += o.at_eof;
        below_zero += o.below_zero;
        missed += o.missed;
        if (o.smallest_total && (smallest_total == 0 || o.smallest_total < smallest_total))
            smallest_total = o.smallest_total;
        if (o.worst.total && (worst.total == 0 || o.worst.ratio() > worst.ratio())) worst = o.worst;
    }
};

// Every float range in [max(65536, rho_lo * total), rho_hi * total] for every
// total in [t0, t1], on `threads` threads. on_failure, if given, sees every
// failure (under a lock).
inline band_summary scan_band(std::uint32_t t0, std::uint32_t t1, double rho_lo, double rho_hi, bool every_count,
                              unsigned threads, const std::function<void(const empty_width&)>& on_failure = {}) {
    struct block {
        std::uint32_t total;
        float first;
    };
    constexpr int block_size = 1024;  // ranges per work item
    std::vector<block> blocks;
    for (std::uint32_t t = t0; t <= t1; ++t) {
        float r = std::max(65536.0f, static_cast<float>(rho_lo * t));         // the nearest float,
        if (static_cast<double>(r) < rho_lo * t) r = std::nextafter(r, 1e9f);  // or the next one up
        for (int i = 0; static_cast<double>(r) <= rho_hi * t; r = std::nextafter(r, 1e9f), ++i)
            if (i % block_size == 0) blocks.push_back({t, r});
    }
    std::atomic<std::size_t> next{0};
    std::mutex mu;
    band_summary all;
    auto work = [&] {
        band_summary local;
        for (std::size_t b; (b = next++) < blocks.size();) {
            const std::uint32_t t = blocks[b].total;
            float r = blocks[b].first;
            for (int i = 0; i < block_size && static_cast<double>(r) <= rho_hi * t; ++i, r = std::nextafter(r, 1e9f)) {
                ++local.states;
                bool failed = false;
                for_each_empty_width(t, r, every_count, [&](std::uint32_t cum, float w) {
                    const empty_width f{t, r, cum, w};
                    failed = true;
                    local.add(f);
                    if (on_failure) {
                        std::lock_guard<std::mutex> g(mu);
                        on_failure(f);
                    }
                });
                if (failed) ++local.failing_states;
            }
        }
        std::lock_guard<std::mutex> g(mu);
        all.merge(local);
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(1u, threads); ++i) pool.emplace_back(work);
    for (auto& th : pool) th.join();
    return all;
}

}  // namespace rktest
