// The floating-point coders step by step, and rcfloat's empty-width rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <tuple>
#include <utility>

#include "coders/interval/float/rcdouble.hpp"
#include "coders/interval/float/rcfloat.hpp"
#include "tests/float_states.hpp"
#include "tests/support.hpp"

using namespace rktest;

namespace {

using model16 = rk::freq_model<rk::HALVE_ABOVE_16_BITS>;

// A coder bound to an in-memory stream for the length of a test.
template <class Coder>
struct attached_coder {
    Coder c{};
    bytes written;
    bytes input;
    reader r{&input};
    std::FILE* f = nullptr;

    explicit attached_coder(bool decoding, bytes in = {}) : input(std::move(in)) {
        f = decoding ? open_reader(r) : open_writer(written);
        c.start_coder(decoding, f);
    }
    ~attached_coder() { std::fclose(f); }
    bytes so_far() {
        std::fflush(f);
        return written;
    }
    bytes flushed() {
        c.flush_coder();
        return so_far();
    }
};

// Counts the halvings rcfloat's state check asks for.
struct counting_rcfloat : rk::rcfloat_coder {
    static inline int fired = 0;
    bool must_rescale(const std::uint32_t* freq, std::uint32_t total) {
        const bool r = rk::rcfloat_coder::must_rescale(freq, total);
        fired += r ? 1 : 0;
        return r;
    }
};

// A model of the given total with a frequency-1 symbol at count cum.
model16 model_with_slot(std::uint32_t total, std::uint32_t cum) {
    model16 m;
    if (cum + 256 >= total)
        m.freq[0] = total - 256;  // symbols 1..256 hold total-256 .. total-1
    else if (cum == 0)
        m.freq[1] = total - 256;  // symbol 0 holds 0
    else
        m.freq[0] = cum, m.freq[2] = total - cum - 255;  // symbol 1 holds cum
    m.total = total;
    return m;
}

}  // namespace

TEST(FloatCoder, OneByteStepByStepSingle) {
    attached_coder<rk::rcfloat_coder> b(false);
    auto& c = b.c;
    EXPECT_EQ(c.range, 16777216.0f);
    // 0x61: cum 97, freq 1, total 257.
    EXPECT_EQ(97.0f * c.range, 1627389952.0f);
    EXPECT_EQ(c.scaled(97, 257), 6332256.5f);  // exactly 6332256.62...
    EXPECT_EQ(c.scaled(97, 257) + 1.0f, 6332257.5f);
    EXPECT_EQ(c.lower_step(97, 257), 6332257u);
    EXPECT_EQ(c.upper_end(98, 257), 6397537.5f);
    EXPECT_EQ(c.width(97, 1, 257), 65280.5f);
    c.narrow_interval(97, 1, 257);  // one renormalisation
    EXPECT_EQ(c.range, 16711808.0f);
    EXPECT_EQ(c.out.cache, 0x60);
    EXPECT_EQ(c.out.low, 0x9F6100u);
    // EOF_SYMBOL: cum 257, total 258.
    EXPECT_EQ(c.lower_step(257, 258), 16647034u);
    EXPECT_EQ(c.upper_end(258, 258), 16711807.0f);  // one below range, by rounding
    EXPECT_EQ(c.width(257, 1, 258), 64773.0f);
    EXPECT_EQ(c.out.low + c.lower_step(257, 258), 0x19D647Au);  // the carry, bit 24
    c.narrow_interval(257, 1, 258);
    EXPECT_EQ(to_hex(b.so_far()), "61");  // 0x60 plus the carry
    EXPECT_EQ(c.range, 16581888.0f);
    EXPECT_EQ(c.out.low, 0x647A00u);
    EXPECT_EQ(c.out.cache, 0x9D);
    EXPECT_EQ(static_cast<float>(c.out.low) + c.range, 23166720.0f);  // H >= 2^24
    EXPECT_EQ(to_hex(b.flushed()), "61 9D");
}

TEST(FloatCoder, OneByteStepByStepDouble) {
    attached_coder<rk::rcdouble_coder> b(false);
    auto& c = b.c;
    EXPECT_EQ(c.range, 281474976710656.0);
    EXPECT_EQ(c.scaled(97, 257), 106237637124255.38);
    EXPECT_EQ(c.lower_step(97, 257), 106237637124256u);
    EXPECT_EQ(c.lower_step(97, 257), 0x609F609F60A0u);
    EXPECT_EQ(c.upper_end(98, 257), 107332870496670.38);
    EXPECT_EQ(c.width(97, 1, 257), 1095233372414.375);
    c.narrow_interval(97, 1, 257);
    EXPECT_EQ(c.range, 280379743338080.0);
    EXPECT_EQ(c.out.cache, 0x60);
    EXPECT_EQ(c.lower_step(257, 258), 279293000146848u);
    EXPECT_EQ(c.upper_end(258, 258), 280379743338080.0);
    EXPECT_EQ(c.width(257, 1, 258), 1086743191232.0);
    EXPECT_EQ(c.out.low + c.lower_step(257, 258), 0x19D6497707FA0u);  // the carry, bit 48
    c.narrow_interval(257, 1, 258);
    EXPECT_EQ(c.out.cache, 0x9D);
    EXPECT_EQ(static_cast<double>(c.out.low) + c.range, 388807847206912.0);  // H >= 2^48
    EXPECT_EQ(to_hex(b.flushed()), "61 9D");
}

// The quotient truncates to one below the byte's cumulative count; the
// target is raised onto the lower step that code equals.
TEST(FloatCoder, TargetRaisedOntoALowerStep) {
    {
        attached_coder<rk::rcfloat_coder> b(true, hex("42 3D C2 40 06 A4"));
        auto& c = b.c;
        ASSERT_EQ(c.decode_target(257), 0x42u);
        c.narrow_interval(0x42, 1, 257);
        EXPECT_EQ(c.code, 8355904.0f);
        EXPECT_EQ(c.range, 16711808.0f);
        const float q = c.code * 258.0f / c.range;
        EXPECT_EQ(q, 128.99998f);
        EXPECT_EQ(static_cast<std::uint32_t>(q), 128u);
        EXPECT_EQ(c.lower_step(129, 258), 8355904u);
        EXPECT_EQ(c.decode_target(258), 129u);  // byte 0x80: cum 129 after 0x42
    }
    {
        attached_coder<rk::rcdouble_coder> b(true, hex("42 3D C2 3D C2 3E 22 11 7E"));
        auto& c = b.c;
        ASSERT_EQ(c.decode_target(257), 0x42u);
        c.narrow_interval(0x42, 1, 257);
        EXPECT_EQ(c.code, 140189871669026.0);
        EXPECT_EQ(c.range, 280379743338052.0);
        const double q = c.code * 258.0 / c.range;
        EXPECT_EQ(q, 128.99999999999997);
        EXPECT_EQ(static_cast<std::uint32_t>(q), 128u);
        EXPECT_EQ(c.lower_step(129, 258), 140189871669026u);
        EXPECT_EQ(c.decode_target(258), 129u);
    }
}

namespace {

// The target by its definition alone: the largest t below total with
// lower_step(t) <= code, found by walking the lower steps from the quotient.
template <class Coder>
std::uint32_t target_by_steps(const Coder& c, std::uint32_t total) {
    using real = typename Coder::real;
    real q = c.code * static_cast<real>(total);
    q = q / c.range;
    std::uint32_t t = q >= static_cast<real>(total) ? total - 1 : q >= 0 ? static_cast<std::uint32_t>(q) : 0;
    while (static_cast<real>(c.lower_step(t, total)) > c.code) {
        if (t == 0) return total;
        --t;
    }
    while (t + 1 < total && static_cast<real>(c.lower_step(t + 1, total)) <= c.code) ++t;
    return t;
}

// decode_target skips the lower steps when the quotient is clearly between
// two whole numbers; against the definition on codes at, just below and
// just above lower steps (where the quotient is nearest a whole number),
// anywhere in the interval, and beyond it as only a foreign stream gives.
template <class Coder>
void check_quick_targets(std::uint64_t seed, std::uint32_t max_total, int rounds) {
    using real = typename Coder::real;
    std::mt19937_64 g(seed);
    Coder c{};
    std::uint64_t moved = 0;
    for (int i = 0; i < rounds; ++i) {
        // A width in [bottom, start_width) with a fraction, as narrowing leaves it.
        const real lo = Coder::bottom, hi = Coder::start_width;
        real r = lo + static_cast<real>(std::ldexp(static_cast<double>(g() >> 11), -53)) * (hi - lo);
        if (i % 9 == 0) r = lo + static_cast<real>(g() % 64);
        if (i % 9 == 1) r = std::nextafter(hi, real{0});
        if (!(r >= lo && r < hi)) r = lo;
        c.range = r;
        std::uint32_t total = static_cast<std::uint32_t>(257 + g() % (max_total - 256));
        if (i % 5 == 0) total = max_total - static_cast<std::uint32_t>(g() % 8);
        const auto t = static_cast<std::uint32_t>(i % 4 == 0 ? total - 1 - g() % 2 : g() % total);
        const auto step = static_cast<real>(c.lower_step(t, total));
        const real candidates[] = {step, step - 1, step + 1, step - 2, static_cast<real>(g() % static_cast<std::uint64_t>(r)),
                                   static_cast<real>(g() % 4), std::floor(r), std::floor(r) + 1, r * 3 + 7};
        for (real code : candidates) {
            if (!(code >= 0)) continue;
            c.code = std::floor(code);
            const std::uint32_t want = target_by_steps(c, total);
            ASSERT_EQ(c.decode_target(total), want) << "code " << c.code << " range " << c.range << " total " << total;
            real q = c.code * static_cast<real>(total);
            q = q / c.range;
            if (want != static_cast<std::uint32_t>(std::min(q, static_cast<real>(total - 1)))) ++moved;
        }
    }
    EXPECT_GT(moved, 0u);  // the quotient alone was wrong somewhere
}

}  // namespace

TEST(FloatCoder, QuickTargetMatchesTheLowerSteps) {
    check_quick_targets<rk::rcfloat_coder>(5, rk::HALVE_ABOVE_16_BITS, 300000);
    check_quick_targets<rk::rcdouble_coder>(6, 0xFFFFFFFFu, 200000);
    check_quick_targets<rk::rcdouble_coder>(7, 1u << 20, 200000);
}

TEST(FloatCoder, EmptyStreamDecodesToEofSymbol) {
    {
        attached_coder<rk::rcfloat_coder> b(true);
        EXPECT_EQ(b.c.code, 16777215.0f);
        EXPECT_EQ(b.c.code * 257.0f / b.c.range, 256.99997f);
        EXPECT_EQ(b.c.decode_target(257), 256u);
    }
    {
        attached_coder<rk::rcdouble_coder> b(true);
        EXPECT_EQ(b.c.code, 281474976710655.0);
        EXPECT_EQ(b.c.code * 257.0 / b.c.range, 256.9999999999991);
        EXPECT_EQ(b.c.decode_target(257), 256u);
    }
}

TEST(FloatCoder, LowerStepRoundsNearAPowerOfTwo) {
    EXPECT_EQ(4194303.75f + 1.0f, 4194305.0f);
    rk::rcfloat_coder c{};
    c.range = 8388607.5f;
    EXPECT_EQ(c.scaled(128, 256), 4194303.75f);
    EXPECT_EQ(c.lower_step(128, 256), 4194305u);  // not 4194304
    EXPECT_EQ(c.lower_step(0, 256), 1u);
}

// Zero bytes at the start put code below every lower step: the decoder
// refuses instead of decoding byte 0 forever.
TEST(FloatCoder, CodeBelowEveryLowerStepIsRefused) {
    for (const char* s : {"00 00 00", "00 00 00 41 42", "00 00 00 00 00 00 00 00"}) {
        SCOPED_TRACE(s);
        attached_coder<rk::rcfloat_coder> b(true, hex(s));
        EXPECT_EQ(b.c.decode_target(257), 257u);
        EXPECT_EQ(tool_named("rcfloat").decode(hex(s)).code, 6);
    }
    for (const char* s : {"00 00 00 00 00 00", "00 00 00 00 00 00 41", "00 00 00 00 00 00 00 00 00 00"}) {
        SCOPED_TRACE(s);
        attached_coder<rk::rcdouble_coder> b(true, hex(s));
        EXPECT_EQ(b.c.decode_target(257), 257u);
        EXPECT_EQ(tool_named("rcdouble").decode(hex(s)).code, 6);
    }
    // Code 1 is the lower step of count 0: byte 0, after which code is 0.
    for (auto [tool, s] : {std::pair{"rcfloat", "00 00 01 00"}, std::pair{"rcdouble", "00 00 00 00 00 01 00"}}) {
        SCOPED_TRACE(tool);
        const decoded d = tool_named(tool).decode(hex(s));
        EXPECT_EQ(d.code, 6);
        EXPECT_EQ(to_hex(d.data), "00");
    }
}

// States with an empty width: the check must see every one of them.
TEST(EmptyWidth, KnownStates) {
    struct row {
        const char* label;
        std::uint32_t total;
        float range;
        std::uint32_t cum;
        float width;
    } rows[] = {
        {"upper end rounds onto the lower step", 65499, 65647.0546875f, 65474, 0.0f},
        {"worst range / total, at EOF_SYMBOL", 65047, 66037.0078125f, 65046, 0.0f},
        {"below zero: the symbol holds no code value", 65533, 65565.0078125f, 65507, -0.0078125f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        rk::rcfloat_coder c{};
        c.range = r.range;
        EXPECT_EQ(c.width(r.cum, 1, r.total), r.width);
        model16 m = model_with_slot(r.total, r.cum);
        ASSERT_EQ(m.find_symbol(r.cum).cum, r.cum);
        ASSERT_EQ(m.find_symbol(r.cum).freq, 1u);
        EXPECT_TRUE(c.must_rescale(m.freq, m.total));
        // One halving is enough, and the next check stays quiet.
        m.rescale();
        EXPECT_LE(m.total, 33024u);
        EXPECT_FALSE(c.must_rescale(m.freq, m.total));
        for (std::uint32_t s = 0, cum = 0; s < rk::SYMBOLS; cum += m.freq[s++]) EXPECT_GT(c.width(cum, m.freq[s], m.total), 0);
    }
    // The first row, operation by operation.
    rk::rcfloat_coder c{};
    c.range = 65647.0546875f;
    EXPECT_EQ(65474.0f * c.range, 4298175488.0f);
    EXPECT_EQ(c.scaled(65474, 65499), 65622.0f);
    EXPECT_EQ(c.lower_step(65474, 65499), 65623u);
    EXPECT_EQ(c.upper_end(65475, 65499), 65623.0f);
}

// Every float range and every count, over totals around the worst failing
// state and up past 33/32 * total: the empty widths found are the ones the
// coder's own arithmetic gives, none has range >= 33/32 * total, and the
// worst is the one the comment at must_rescale names.
TEST(EmptyWidth, ExhaustiveBand) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    // The count filter of the scan against every count, on a slice.
    for (auto [t, lo, hi] : {std::tuple{65047u, 1.0150, 1.0153}, std::tuple{65535u, 1.0, 1.00002}}) {
        SCOPED_TRACE(t);
        const band_summary all = scan_band(t, t, lo, hi, true, threads);
        const band_summary some = scan_band(t, t, lo, hi, false, threads);
        EXPECT_GT(all.failing_counts, 0u);
        EXPECT_EQ(some.states, all.states);
        EXPECT_EQ(some.failing_states, all.failing_states);
        EXPECT_EQ(some.failing_counts, all.failing_counts);
        EXPECT_EQ(some.below_zero, all.below_zero);
        EXPECT_EQ(some.worst.range, all.worst.range);
        EXPECT_EQ(some.worst.cum, all.worst.cum);
    }
    // Every range from 65536 to 1.035 * total for three totals: the smallest
    // that fails anywhere, the one of the worst state, and the largest.
    band_summary s;
    for (std::uint32_t t : {65026u, 65047u, 65535u}) s.merge(scan_band(t, t, 0.0, 1.035, false, threads));
    EXPECT_GT(s.failing_states, 1000u);
    EXPECT_GT(s.below_zero, 0u);
    EXPECT_EQ(s.missed, 0u);
    EXPECT_EQ(s.worst.total, 65047u);
    EXPECT_EQ(s.worst.range, 66037.0078125f);
    EXPECT_EQ(s.worst.cum, 65046u);
    EXPECT_LT(s.worst.ratio(), 1.0153);
}

// Frequencies of 2 and more never give an empty width.
TEST(EmptyWidth, FrequencyTwoNeverFails) {
    rk::rcfloat_coder c{};
    for (std::uint32_t t : {65047u, 65535u})
        for (c.range = 65536.0f; c.range < 65540.0f; c.range = std::nextafter(c.range, 1e9f))
            for (std::uint32_t cum = 0; cum + 2 <= t; ++cum) ASSERT_GT(c.width(cum, 2, t), 0) << t << " " << c.range;
}

// Inputs found by tests/float_search ("inputs"): three-value inputs whose
// coding, without the check, meets a width of 0 or below on the symbol it
// codes: the byte at the end, or EOF_SYMBOL right after the last byte.
TEST(EmptyWidth, InputsThatMeetOneRoundTrip) {
    struct row {
        const char* label;
        std::uint64_t seed;
        std::size_t n;  // bytes of random_input(seed, n, three_values)
        int last;       // then this byte value, never seen before; -1 none
    } rows[] = {
        {"a new byte value at the end", 3, 97709, 0xFD},
        {"EOF_SYMBOL after the last byte", 741, 65181, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        bytes in = random_input(r.seed, r.n, shape::three_values);
        if (r.last >= 0) in.push_back(static_cast<std::uint8_t>(r.last));
        // Coded without the check, the last symbol gets an empty width.
        {
            attached_coder<unchecked_float_coder> b(false);
            model16 m;
            for (std::size_t p = 0; p + 1 < in.size(); ++p) {
                b.c.narrow_interval(m.cum_freq(in[p]), m.freq[in[p]], m.total);
                m.update_model(in[p]);
            }
            const std::uint32_t s = r.last >= 0 ? static_cast<std::uint32_t>(r.last) : rk::EOF_SYMBOL;
            if (r.last < 0) {
                b.c.narrow_interval(m.cum_freq(in.back()), m.freq[in.back()], m.total);
                m.update_model(in.back());
            }
            EXPECT_EQ(m.freq[s], 1u);
            EXPECT_LE(b.c.width(m.cum_freq(s), 1, m.total), 0.0f);
        }
        counting_rcfloat::fired = 0;
        const bytes enc = encode_with<counting_rcfloat>(in);
        EXPECT_EQ(counting_rcfloat::fired, 1);
        counting_rcfloat::fired = 0;
        const decoded d = decode_with<counting_rcfloat>(enc);
        EXPECT_EQ(counting_rcfloat::fired, 1);
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.data == in);
        EXPECT_TRUE(tool_named("rcfloat").encode(in) == enc);
    }
}

// Long inputs pass through many halvings and through the check's early
// ones, and still decode to themselves; inputs the check never fires on
// keep the stream of the coder without it.
TEST(EmptyWidth, LongInputsThroughHalving) {
    int fired = 0;
    for (shape sh : {shape::three_values, shape::skewed, shape::text_like, shape::uniform}) {
        SCOPED_TRACE(shape_name(sh));
        const bytes in = random_input(20261222 + static_cast<int>(sh), 1500000, sh);
        counting_rcfloat::fired = 0;
        const bytes enc = encode_with<counting_rcfloat>(in);
        fired += counting_rcfloat::fired;
        const decoded d = decode_with<rk::rcfloat_coder>(enc);
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.data == in);
    }
    EXPECT_GT(fired, 0);
    for (std::uint64_t seed : {1, 2, 4, 6}) {
        const bytes in = random_input(seed, 100000, shape::three_values);
        counting_rcfloat::fired = 0;
        const bytes enc = encode_with<counting_rcfloat>(in);
        SCOPED_TRACE(seed);
        ASSERT_EQ(counting_rcfloat::fired, 0);
        EXPECT_TRUE(encode_with<unchecked_float_coder>(in) == enc);
    }
}
