// Searches for rcfloat's empty-width states (a symbol whose narrowing would
// give a width of 0 or below). Not part of the test run; build the target
// float_search and run it by hand.
//
//   float_search states T0 T1 [rho_max] [threads] [--all] [--list]
//     Every state (range, total) with total in [T0, T1] and range any float
//     from 65536 up to rho_max * total (default 1.025: an empty width needs
//     range / total <= (1 + e) / (1 - 6e * total) < 1.025 with e = 2^-24,
//     see coders/interval/float/rcfloat.hpp), and for each every count of a
//     frequency-1 symbol. Prints a summary: how many states fail, the worst
//     range / total, and whether any failing state has range >= 33/32 *
//     total (which must_rescale's cheap test would miss). A filter on the
//     exact fraction of c * range / total skips counts that cannot fail;
//     --all checks every count with the coder's arithmetic instead (slow;
//     use it to confirm the filter on a small band). --list prints every
//     failure.
//
//   float_search inputs seed0 seed1 [n] [shape] [threads]
//     For each seed, the input random_input(seed, n, shape) of the tests
//     (three_values unless given), coded without the state check: reports
//     the first position p where the state has an empty width, and what
//     fails there: EOF_SYMBOL (the input cut at p fails at its end), a byte
//     value never seen (prefix + that byte fails at its last byte), or the
//     next byte of the input itself. Also the share of seeds that meet such
//     a state within n bytes.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "coders/interval/float/rcfloat.hpp"
#include "tests/float_states.hpp"
#include "tests/support.hpp"

namespace {

using rktest::unchecked_float_coder;
constexpr double K = 33.0 / 32.0;

int states(std::uint32_t t0, std::uint32_t t1, double rho_max, unsigned threads, bool all, bool list) {
    std::function<void(const rktest::empty_width&)> print;
    if (list)
        print = [](const rktest::empty_width& f) {
            std::printf("fail total %u range %.7f cum %u width %g ratio %.6f\n", f.total,
                        static_cast<double>(f.range), f.cum, static_cast<double>(f.width), f.ratio());
        };
    const auto s = rktest::scan_band(t0, t1, 0.0, rho_max, all, threads, print);
    std::printf("scanned %" PRIu64 " states (total %u..%u, range 65536..%.4f*total, %s counts)\n", s.states, t0,
                t1, rho_max, all ? "all" : "filtered");
    std::printf("failing counts %" PRIu64 " in %" PRIu64 " states; at EOF_SYMBOL %" PRIu64 "; width below 0 %" PRIu64
                "; smallest failing total %u\n",
                s.failing_counts, s.failing_states, s.at_eof, s.below_zero, s.smallest_total);
    if (s.worst.total)
        std::printf("worst ratio %.6f: total %u range %.7f cum %u width %g\n", s.worst.ratio(), s.worst.total,
                    static_cast<double>(s.worst.range), s.worst.cum, static_cast<double>(s.worst.width));
    std::printf("failing states with range >= 33/32 * total: %" PRIu64 "\n", s.missed);
    return s.missed == 0 ? 0 : 1;
}

// What coding one input without the state check meets.
struct seed_report {
    std::uint64_t seed;
    long first = -1;  // position of the first state with an empty width
    bool eof = false, unseen = false, next_byte = false;
    int unseen_value = -1;
};

seed_report scan_input(std::uint64_t seed, std::size_t n, rktest::shape sh) {
    const rktest::bytes in = rktest::random_input(seed, n, sh);
    static thread_local std::FILE* sink = std::fopen("/dev/null", "wb");
    rk::freq_model<rk::HALVE_ABOVE_16_BITS> m;
    unchecked_float_coder c{};
    c.start_coder(false, sink);
    seed_report rep{seed};
    for (std::size_t p = 0; p <= n; ++p) {
        const std::uint32_t total = m.total;
        if (static_cast<double>(c.range) < K * total) {
            bool any = false;
            std::uint32_t cum = 0;
            for (std::uint32_t s = 0; s < rk::SYMBOLS; ++s) {
                if (!(c.width(cum, m.freq[s], total) > 0)) {
                    any = true;
                    if (s == rk::EOF_SYMBOL) rep.eof = true;
                    else if (p < n && s == in[p]) rep.next_byte = true;
                    else if (m.freq[s] == 1 && !rep.unseen) rep.unseen = true, rep.unseen_value = static_cast<int>(s);
                }
                cum += m.freq[s];
            }
            if (any) {
                rep.first = static_cast<long>(p);
                return rep;
            }
        }
        if (p == n) break;
        const std::uint32_t s = in[p];
        c.narrow_interval(m.cum_freq(s), m.freq[s], total);
        m.update_model(s);
    }
    return rep;
}

int inputs(std::uint64_t s0, std::uint64_t s1, std::size_t n, rktest::shape sh, unsigned threads) {
    std::vector<seed_report> reps(s1 - s0);
    std::atomic<std::uint64_t> next{s0};
    auto work = [&] {
        for (std::uint64_t s; (s = next++) < s1;) reps[s - s0] = scan_input(s, n, sh);
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
    for (auto& th : pool) th.join();
    std::size_t met = 0;
    for (const auto& r : reps) {
        if (r.first < 0) continue;
        ++met;
        std::printf("seed %" PRIu64 " first empty width at %ld:%s%s%s", r.seed, r.first, r.eof ? " EOF_SYMBOL" : "",
                    r.next_byte ? " next-byte" : "", r.unseen ? " unseen-byte" : "");
        if (r.unseen) std::printf(" 0x%02X", r.unseen_value);
        std::printf("\n");
    }
    std::printf("%zu of %zu seeds meet an empty-width state within %zu bytes\n", met, reps.size(), n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    if (argc >= 4 && std::strcmp(argv[1], "states") == 0) {
        bool all = false, list = false;
        std::vector<std::string> pos;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--all") == 0) all = true;
            else if (std::strcmp(argv[i], "--list") == 0) list = true;
            else pos.emplace_back(argv[i]);
        }
        const auto t0 = static_cast<std::uint32_t>(std::stoul(pos.at(0)));
        const auto t1 = static_cast<std::uint32_t>(std::stoul(pos.at(1)));
        const double rho = pos.size() > 2 ? std::stod(pos[2]) : 1.025;
        const unsigned th = pos.size() > 3 ? static_cast<unsigned>(std::stoul(pos[3])) : hw;
        if (t1 > 65535 || rho * t1 >= 131072) return 2;
        return states(t0, t1, rho, th, all, list);
    }
    if (argc >= 4 && std::strcmp(argv[1], "inputs") == 0) {
        const std::uint64_t s0 = std::strtoull(argv[2], nullptr, 0), s1 = std::strtoull(argv[3], nullptr, 0);
        const std::size_t n = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 200000;
        rktest::shape sh = rktest::shape::three_values;
        if (argc > 5) {
            bool known = false;
            for (auto x : {rktest::shape::uniform, rktest::shape::skewed, rktest::shape::three_values,
                           rktest::shape::runs, rktest::shape::text_like})
                if (std::strcmp(argv[5], rktest::shape_name(x)) == 0) sh = x, known = true;
            if (!known) return 2;
        }
        const unsigned th = argc > 6 ? static_cast<unsigned>(std::strtoul(argv[6], nullptr, 0)) : hw;
        return inputs(s0, s1, n, sh, th);
    }
    std::fprintf(stderr, "usage: float_search states T0 T1 [rho_max] [threads] [--all] [--list]\n"
                         "       float_search inputs seed0 seed1 [n] [shape] [threads]\n");
    return 2;
}
