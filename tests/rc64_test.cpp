// rc64: the 2^64 forms, the decoder's raised target, carries out of low, the
// coder at totals no short input reaches, and the model's halving.
#include <gtest/gtest.h>

#include <random>

#include "coders/interval/int/rc64.hpp"
#include "trace/wide_uint.hpp"
#include "tests/support.hpp"

using namespace rktest;

namespace {

using u64 = std::uint64_t;
using rk::u128;
constexpr u64 MAX = ~u64{0};
constexpr u128 P64 = u128{1} << 64;

u128 width_of(const rk::rc64_coder& c) { return u128{c.range} + 1; }

// floor(x * R / total), and the largest t < total whose bound is at most code.
u64 exact_bound(u64 x, u128 width, u64 total) { return static_cast<u64>(x * width / total); }
u64 exact_target(u64 code, u128 width, u64 total) {
    return static_cast<u64>(((u128{code} + 1) * total - 1) / width);
}

// Watches the real driver: the register invariants after every narrowing,
// carries out of low at EOF_SYMBOL, and (decoding) how often the first
// estimate alone would have picked the symbol below the right one.
struct watch_log {
    std::uint64_t symbols = 0;
    std::uint64_t raised_to_next_symbol = 0;
    bool eof_overflows_low = false;
    std::uint32_t pending_at_eof = 0;
    std::string broken;  // first invariant seen broken
};

struct watch {
    watch_log* log;
    bool at_eof = false;

    void symbol(std::uint64_t, std::uint32_t s, std::uint32_t cum, std::uint32_t, std::uint32_t total,
                const rk::rc64_coder& c) {
        ++log->symbols;
        at_eof = s == rk::EOF_SYMBOL;
        if (c.decoding) {
            if (c.first_estimate(total) < cum) ++log->raised_to_next_symbol;
        } else if (at_eof) {
            const u64 lower = c.scale_bound(cum, total);
            log->eof_overflows_low = c.out.low + lower < lower;
            log->pending_at_eof = c.out.pending;
        }
    }
    void narrowed(const rk::rc64_coder& c) {
        if (!log->broken.empty()) return;
        if (c.range <= rk::rc64_coder::RENORM_LIMIT) log->broken = "width not above 2^56";
        if (c.decoding) {
            if (u128{c.code} >= width_of(c)) log->broken = "code not below the width";
        } else {
            if (c.out.carry > 1) log->broken = "carry above 1";
            if (c.out.cache < 0 && c.out.carry != 0) log->broken = "carry with no held byte";
            if (at_eof && c.out.carry != 0) log->broken = "carry left for the flush";
        }
    }
    void flushed(const rk::rc64_coder&) {}
};

using watched = rk::driver<rk::rc64_coder, rk::freq_model<rk::rc64_coder::rescale_threshold>, watch>;

bytes watched_encode(const bytes& in, watch_log& log) {
    static rk::rc64_coder coder;
    bytes out;
    reader r{&in};
    std::FILE* fi = open_reader(r);
    std::FILE* fo = open_writer(out);
    watched::encode(coder, fi, fo, watch{&log});
    std::fclose(fo);
    std::fclose(fi);
    return out;
}

decoded watched_decode(const bytes& in, watch_log& log) {
    static rk::rc64_coder coder;
    decoded d{};
    reader r{&in};
    std::FILE* fi = open_reader(r);
    std::FILE* fo = open_writer(d.data);
    d.code = rk::exit_of(watched::decode(coder, fi, fo, watch{&log}));
    std::fclose(fo);
    std::fclose(fi);
    return d;
}

// Encodes and decodes under watch; returns the decoder's log.
watch_log checked_round_trip(const bytes& in, bytes* stream = nullptr) {
    watch_log enc_log, dec_log;
    const bytes enc = watched_encode(in, enc_log);
    EXPECT_EQ(enc_log.broken, "");
    EXPECT_TRUE(enc.empty() || enc.back() != 0xFF);
    const decoded d = watched_decode(enc, dec_log);
    EXPECT_EQ(dec_log.broken, "");
    EXPECT_EQ(d.code, 0);
    EXPECT_TRUE(d.data == in);
    if (stream) *stream = enc;
    dec_log.eof_overflows_low = enc_log.eof_overflows_low;
    dec_log.pending_at_eof = enc_log.pending_at_eof;
    return dec_log;
}

// Primes a decoder on a stream held in memory.
struct primed {
    bytes data;
    reader r{&data};
    std::FILE* f;
    rk::rc64_coder c{};
    explicit primed(bytes b) : data(std::move(b)) {
        f = open_reader(r);
        c.start_coder(true, f);
    }
    ~primed() { std::fclose(f); }
};

}  // namespace

// The first symbol of every stream meets a width of 2^64.
TEST(Rc64, WidthTwoTo64Forms) {
    rk::rc64_coder c{};
    c.range = rk::rc64_coder::INITIAL_RANGE;
    for (std::uint32_t total : {257u, 258u, 1000u, 65536u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu})
        for (u64 x : {u64{0}, u64{1}, u64{2}, u64{96}, u64{total / 2}, u64{total} - 2, u64{total} - 1}) {
            SCOPED_TRACE(::testing::Message() << x << " of " << total);
            EXPECT_EQ(c.scale_bound(x, total), exact_bound(x, P64, total));
        }
    EXPECT_EQ(c.scale_bound(1, 257), 0x00FF00FF00FF00FFu);
    std::mt19937_64 g(3);
    for (int i = 0; i < 200000; ++i) {
        const auto total = static_cast<std::uint32_t>(257 + g() % (0xFFFFFFFFu - 256));
        c.code = i % 3 == 0 ? MAX - g() % 1000 : g();
        ASSERT_EQ(c.first_estimate(total), static_cast<u64>(u128{c.code} * total >> 64));
        ASSERT_EQ(c.decode_target(total), exact_target(c.code, P64, total));
    }
}

// The target is the exact inverse of the truncated bounds at every width,
// most of all where code sits on a bound or just below one.
TEST(Rc64, TargetInvertsTheBoundsExactly) {
    std::mt19937_64 g(11);
    rk::rc64_coder c{};
    std::uint64_t raised = 0;
    for (int i = 0; i < 400000; ++i) {
        const u64 width_m1 = i % 5 == 0 ? MAX : (u64{1} << 56) + g() % (MAX - (u64{1} << 56));
        c.range = width_m1;
        const u128 width = u128{width_m1} + 1;
        const auto total = static_cast<std::uint32_t>(i % 4 == 0 ? 0xFFFFFFFFu - g() % 3 : 257 + g() % 100000);
        const u64 t = g() % total;
        const u64 on_bound = exact_bound(t, width, total);
        for (u64 code : {on_bound, on_bound - (on_bound ? 1 : 0), on_bound + 1, static_cast<u64>(g() % width)}) {
            if (u128{code} >= width) continue;
            c.code = code;
            const u64 want = exact_target(code, width, total);
            ASSERT_EQ(c.decode_target(total), want) << std::hex << code << " width-1 " << width_m1 << " total " << total;
            ASSERT_EQ(c.scale_bound(want, total), exact_bound(want, width, total));
            if (c.first_estimate(total) != want) ++raised;
        }
    }
    EXPECT_GT(raised, 0u);
}

// The quick target (a double-precision quotient, trusted only at least 2^-16
// of a count away from a whole number) against the exact one, with code
// placed so that code * total / R lies on a whole number, right at that
// distance either side of one, just inside and just outside it; the largest
// quotients (totals near 2^32) round the most.
TEST(Rc64, QuickTargetAtItsMargins) {
    std::mt19937_64 g(47);
    rk::rc64_coder c{};
    std::uint64_t cases = 0;
    // Offsets from a whole number in units of 2^-40 of a count; 2^-16 is 2^24.
    constexpr std::int64_t M = std::int64_t{1} << 24;
    const std::int64_t offsets[] = {0, 1, -1, M, -M, M - 4096, M + 4096, -M + 4096, -M - 4096, std::int64_t{1} << 39};
    for (int i = 0; i < 200000; ++i) {
        const u64 width_m1 = i % 7 == 0 ? MAX : (u64{1} << 56) + g() % (MAX - (u64{1} << 56));
        c.range = width_m1;
        const u128 width = u128{width_m1} + 1;
        const auto total = static_cast<std::uint32_t>(i % 3 == 0 ? 0xFFFFFFFFu - g() % 1000 : 257 + g() % 0xFFFFFF00u);
        const u64 t = i % 5 == 0 ? total - 1 - g() % 3 : g() % total;
        const u128 on = exact_bound(t, width, total);  // code * total / R a hair above t
        for (std::int64_t off : offsets) {
            // About off * 2^-40 counts from t: off * R / total / 2^40 units of code.
            const u128 step = static_cast<u128>(off < 0 ? -off : off) * (width / total) >> 40;
            if (off < 0 && step > on) continue;
            const u128 code = off < 0 ? on - step : on + step;
            if (code >= width) continue;
            c.code = static_cast<u64>(code);
            ++cases;
            const u64 want = exact_target(c.code, width, total);
            ASSERT_EQ(c.decode_target(total), want) << std::hex << c.code << " width-1 " << width_m1 << " total " << total;
            ASSERT_EQ(c.exact_target(total), want);
        }
    }
    EXPECT_GT(cases, 1000000u);
}

// The decoder's target keeps the split of the width for the narrowing that
// follows it, and for that one only: a narrowing at another width or total
// (as a caller may make without asking for a target) splits afresh.
TEST(Rc64, KeptSplitServesOneNarrowing) {
    const bytes stream = random_input(3, 64, shape::uniform);
    primed asked(stream), plain(stream);
    struct narrowing {
        bool ask;
        std::uint32_t cum, freq, total;
    } steps[] = {{true, 100, 50, 1000}, {false, 0, 1, 1000}, {true, 5, 3, 300}, {false, 2, 1, 301}, {false, 7, 9, 301}};
    for (const auto& n : steps) {
        if (n.ask) asked.c.decode_target(n.total);
        asked.c.narrow_interval(n.cum, n.freq, n.total);
        plain.c.narrow_interval(n.cum, n.freq, n.total);
        ASSERT_EQ(asked.c.range, plain.c.range);
        ASSERT_EQ(asked.c.code, plain.c.code);
    }
}

// 01 then ten 00: the first code is exactly the bound of byte 01,
// floor(2^64 / 257), where the first estimate is 0.
TEST(Rc64, TargetRaisedOnTheFirstBound) {
    primed p(hex("00 FF 00 FF 00 FF 00 FF 2A CA"));
    EXPECT_EQ(p.c.code, 0x00FF00FF00FF00FFu);
    EXPECT_EQ(p.c.first_estimate(257), 0u);
    EXPECT_EQ(p.c.decode_target(257), 1u);

    primed empty(bytes{});
    EXPECT_EQ(empty.c.code, MAX);
    EXPECT_EQ(empty.c.decode_target(257), rk::EOF_SYMBOL);
}

// Long runs of 00 after a nonzero byte keep putting code on a bound; long
// runs of FF keep a run of held bytes and carries.
TEST(Rc64, LongRunsOfZeroAndFF) {
    struct row {
        const char* label;
        bytes input;
    } rows[] = {
        {"01, 1000 x 00", cat(hex("01"), rep(1000, 0x00))},
        {"01, 200000 x 00", cat(hex("01"), rep(200000, 0x00))},
        {"80, 100000 x 00", cat(hex("80"), rep(100000, 0x00))},
        {"FF, 100000 x 00", cat(hex("FF"), rep(100000, 0x00))},
        {"61 62 63, 50000 x 00", cat(hex("61 62 63"), rep(50000, 0x00))},
        {"300000 x FF", rep(300000, 0xFF)},
        {"100000 x FF, 00", cat(rep(100000, 0xFF), hex("00"))},
        {"00 and FF runs", cat(cat(rep(40000, 0x00), rep(40000, 0xFF)), cat(rep(40000, 0x00), rep(40000, 0xFF)))},
        {"100000 x 00", rep(100000, 0x00)},
    };
    std::uint64_t raised = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const watch_log log = checked_round_trip(r.input);
        EXPECT_EQ(log.symbols, r.input.size() + 1);
        raised += log.raised_to_next_symbol;
    }
    EXPECT_GT(raised, 0u);  // the raise changed the decoded symbol somewhere
}

// EOF_SYMBOL's lower bound overflows low: the carry is resolved by the
// renormalisation that follows, before the flush, through the held run.
TEST(Rc64, CarryOutOfLowAtEofSymbol) {
    struct row {
        const char* label;
        bytes input;
        const char* stream;
        std::uint32_t pending;  // held 0xFF bytes the carry turns into 00
    } rows[] = {
        {"61", hex("61"), "61 9D", 0},
        {"3 x FF", rep(3, 0xFF), "FF 00 00 00", 1},
        {"8 x FF", rep(8, 0xFF), "FF 00 00 00 00 00 00 03", 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        bytes enc;
        const watch_log log = checked_round_trip(r.input, &enc);
        EXPECT_TRUE(log.eof_overflows_low);
        EXPECT_EQ(log.pending_at_eof, r.pending);
        EXPECT_EQ(to_hex(enc), to_hex(hex(r.stream)));
    }
    watch_log none;
    watched_encode(hex("00"), none);
    EXPECT_FALSE(none.eof_overflows_low);
}

TEST(Rc64, InvariantsOnRandomInputs) {
    const shape shapes[] = {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like};
    for (shape sh : shapes)
        for (std::size_t n : {1, 2, 9, 300, 40000}) {
            SCOPED_TRACE(std::string(shape_name(sh)) + " n=" + std::to_string(n));
            checked_round_trip(random_input(17 + n, n, sh));
        }
}

namespace {

struct step {
    std::uint32_t cum, freq, total;
};

// Drives the coder alone through `steps` (the last one must be the top slot
// of width 1, as EOF_SYMBOL is, so that the flush follows a renormalisation):
// encodes, then decodes, checking that every target lands in its step's slot
// and that both sides keep the same width. Returns the widths minus one.
std::vector<u64> coder_round_trip(const std::vector<step>& steps, bytes* stream = nullptr) {
    bytes enc;
    std::vector<u64> widths;
    rk::rc64_coder c{};
    std::FILE* f = open_writer(enc);
    c.start_coder(false, f);
    for (const auto& s : steps) {
        c.narrow_interval(s.cum, s.freq, s.total);
        EXPECT_LE(c.out.carry, 1u);
        EXPECT_GT(c.range, rk::rc64_coder::RENORM_LIMIT);
        widths.push_back(c.range);
    }
    EXPECT_EQ(c.out.carry, 0u);
    c.flush_coder();
    std::fclose(f);

    primed p(enc);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        const std::uint32_t t = p.c.decode_target(s.total);
        if (t < s.cum || t >= s.cum + s.freq) {
            ADD_FAILURE() << "step " << i << ": t " << t << " outside " << s.cum << "+" << s.freq << " of " << s.total;
            break;
        }
        p.c.narrow_interval(s.cum, s.freq, s.total);
        EXPECT_EQ(p.c.range, widths[i]);
        EXPECT_LT(u128{p.c.code}, width_of(p.c));
    }
    if (stream) *stream = enc;
    return widths;
}

}  // namespace

// The coder on its own, with totals up to 2^32 - 1 that only inputs of
// gigabytes reach through the model.
TEST(Rc64, CoderAtEveryTotal) {
    std::mt19937_64 g(29);
    auto pick_total = [&g]() -> std::uint32_t {
        switch (g() % 4) {
            case 0: return 0xFFFFFFFFu - static_cast<std::uint32_t>(g() % 4);
            case 1: return 257 + static_cast<std::uint32_t>(g() % 4);
            case 2: return 257 + static_cast<std::uint32_t>(g() % (0xFFFFFFFFu - 257));
            default: return static_cast<std::uint32_t>(1u << (9 + g() % 23)) + static_cast<std::uint32_t>(g() % 3);
        }
    };
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE(run);
        std::vector<step> steps;
        const int n = 1 + static_cast<int>(g() % 400);
        for (int i = 0; i < n; ++i) {
            const std::uint32_t total = pick_total();
            std::uint32_t cum, freq;
            switch (g() % 4) {
                case 0: cum = 0; freq = 1 + static_cast<std::uint32_t>(g() % 3); break;               // bottom slot
                case 1: cum = total - 2; freq = 1; break;                                                // just below the top
                case 2: cum = static_cast<std::uint32_t>(g() % total); freq = total - cum; break;        // topmost
                default:
                    cum = static_cast<std::uint32_t>(g() % total);
                    freq = 1 + static_cast<std::uint32_t>(g() % (total - cum));
            }
            steps.push_back({cum, freq, total});
        }
        const std::uint32_t last_total = pick_total();
        steps.push_back({last_total - 1, 1, last_total});
        coder_round_trip(steps);
        if (::testing::Test::HasFailure()) return;
    }
}

// A narrowed width of exactly 2^56 is renormalised (to 2^64 again, in the
// middle of a stream with low not 0); the next symbol then takes the 2^64
// forms and its bound carries out of low.
TEST(Rc64, RenormalisationBackTo2To64) {
    const std::uint32_t T = 1u << 31;
    bytes enc;
    const auto widths = coder_round_trip({{3, 1u << 23, T},  // width 2^23 * 2^33 = 2^56, low 3 * 2^33
                                          {T - 1, 1, T}},     // bound 2^64 - 2^33 on low 3 * 2^41
                                         &enc);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_EQ(widths[0], MAX);
    EXPECT_EQ(widths[1], (u64{1} << 57) - 1);  // 2^33, renormalised three times
    // The carry raises the held 00 to 01; the three steps then take 00, 00
    // and 05 from low, and the final interval [FE.. , 2^64) reaches the top
    // of the window, so the held 05 ends the stream.
    EXPECT_EQ(to_hex(enc), "01 00 00 05");
    EXPECT_EQ(coder_round_trip({{0, 2, 512}, {511, 1, 512}})[0], MAX);
}

namespace {

// rc64 with the model halved above a total of 1000 instead of before the
// 32-bit total wraps, so that the halving path runs on small inputs.
struct rc64_early_halving : rk::rc64_coder {
    static constexpr std::uint32_t rescale_threshold = 1000;
};

}  // namespace

TEST(Rc64, ModelHalvingPath) {
    // Totals 257 .. 1000 at every narrowing: the streams are rc64's own. The
    // first halving follows the 744th byte; the bytes after it are coded
    // with the halved model.
    const bytes short_in = random_input(5, 743, shape::skewed);
    EXPECT_TRUE(encode_with<rc64_early_halving>(short_in) == encode_with<rk::rc64_coder>(short_in));
    const bytes longer = random_input(5, 800, shape::skewed);
    EXPECT_FALSE(encode_with<rc64_early_halving>(longer) == encode_with<rk::rc64_coder>(longer));

    const shape shapes[] = {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like};
    for (shape sh : shapes)
        for (std::size_t n : {744, 5000, 150000}) {
            SCOPED_TRACE(std::string(shape_name(sh)) + " n=" + std::to_string(n));
            const bytes in = random_input(41 + n, n, sh);
            const decoded d = decode_with<rc64_early_halving>(encode_with<rc64_early_halving>(in));
            EXPECT_EQ(d.code, 0);
            EXPECT_TRUE(d.data == in);
        }
    for (const bytes& in : {cat(hex("01"), rep(100000, 0x00)), rep(100000, 0xFF)}) {
        const decoded d = decode_with<rc64_early_halving>(encode_with<rc64_early_halving>(in));
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.data == in);
    }
}
