// A caller's own model behind the coders: with the tools' model it writes
// the tools' streams; with any model it round-trips; and it refuses what a
// coder cannot split without touching the coder's state.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <rangekit/symbols.hpp>

#include "tests/support.hpp"

using namespace rktest;

namespace {

struct symbol {
    std::uint32_t cum, freq, total;
};

// A random model step: the total anywhere from 1 to the coder's limit (often
// at the extremes), the symbol wide or narrow, at the bottom, middle or top.
symbol random_symbol(std::mt19937_64& rng, std::uint32_t max_total) {
    auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
    };
    std::uint32_t total;
    switch (pick(0, 4)) {
        case 0: total = static_cast<std::uint32_t>(pick(1, 300)); break;
        case 1: total = max_total - static_cast<std::uint32_t>(pick(0, 300)); break;
        case 2: total = max_total; break;
        default: total = static_cast<std::uint32_t>(pick(1, max_total)); break;
    }
    std::uint32_t freq;
    switch (pick(0, 4)) {
        case 0: freq = 1; break;
        case 1: freq = total; break;
        case 2: freq = static_cast<std::uint32_t>(pick((total + 1) / 2, total)); break;
        default: freq = static_cast<std::uint32_t>(pick(1, total)); break;
    }
    std::uint32_t cum;
    switch (pick(0, 2)) {
        case 0: cum = 0; break;
        case 1: cum = total - freq; break;
        default: cum = static_cast<std::uint32_t>(pick(0, total - freq)); break;
    }
    return {cum, freq, total};
}

// Encodes `in` with the tools' adaptive model, worked here step by step, as
// the driver does: halving before a symbol where the coder asks for it.
template <class Entry>
bytes encode_with_model(const bytes& in) {
    rangekit::symbol_encoder<Entry> enc;
    rk::freq_model<Entry::rescale_threshold> m;
    for (std::size_t i = 0; i <= in.size(); ++i) {
        const std::uint32_t s = i < in.size() ? in[i] : rk::EOF_SYMBOL;
        if constexpr (Entry::halves_early)
            if (enc.coder().must_rescale(m.freq, m.total)) m.rescale();
        EXPECT_EQ(enc.encode(m.cum_freq(s), m.freq[s], m.total), rangekit::symbol_fault::none);
        if (s != rk::EOF_SYMBOL) m.update_model(s);
    }
    return enc.finish();
}

// Decodes the symbols of `want` from `stream` with the same model steps.
template <class Entry>
void expect_decodes(const bytes& stream, const std::vector<symbol>& want) {
    rangekit::symbol_decoder<Entry> dec(stream);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const symbol& w = want[i];
        std::uint32_t t = 0;
        ASSERT_EQ(dec.target(w.total, t), rangekit::symbol_fault::none) << "symbol " << i;
        ASSERT_TRUE(t >= w.cum && t - w.cum < w.freq)
            << "symbol " << i << ": target " << t << " outside [" << w.cum << ", " << w.cum + w.freq << ") of " << w.total;
        ASSERT_EQ(dec.consume(w.cum, w.freq, w.total), rangekit::symbol_fault::none) << "symbol " << i;
    }
}

}  // namespace

TEST(Symbols, TheToolsModelGivesTheToolsStream) {
    const std::vector<std::pair<const char*, bytes>> inputs = {
        {"empty", {}},
        {"one byte", hex("61")},
        {"all byte values", all_byte_values()},
        {"runs", random_input(3, 20000, shape::runs)},
        {"text-like", random_input(4, 60000, shape::text_like)},
        {"skewed, halving the 16-bit models", random_input(5, 200000, shape::skewed)},
    };
    rangekit::registry::for_each([&]<class E>() {
        for (const auto& [label, data] : inputs) {
            SCOPED_TRACE(std::string(E::name) + " on " + label);
            EXPECT_EQ(to_hex(encode_with_model<E>(data)), to_hex(rangekit::encode<E>(data)));
        }
    });
}

// Random models, totals up to each coder's limit: every symbol decodes to
// the one encoded, including streams whose last symbol needed no
// renormalisation and left a carry for the flush.
TEST(Symbols, AnyModelRoundTrips) {
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        std::mt19937_64 rng(42);
        for (int run = 0; run < 400; ++run) {
            rangekit::symbol_encoder<E> enc;
            std::vector<symbol> coded;
            const auto n = std::uniform_int_distribution<int>(0, run < 200 ? 4 : 300)(rng);
            while (static_cast<int>(coded.size()) < n) {
                const symbol s = random_symbol(rng, E::rescale_threshold);
                const auto f = enc.encode(s.cum, s.freq, s.total);
                if (f == rangekit::symbol_fault::empty_width) continue;  // rcfloat, rarely
                ASSERT_EQ(f, rangekit::symbol_fault::none);
                coded.push_back(s);
            }
            SCOPED_TRACE("run " + std::to_string(run));
            expect_decodes<E>(enc.finish(), coded);
            if (testing::Test::HasFatalFailure()) return;
        }
    });
}

// The topmost symbol of a model (cum + freq = total) coded again and again,
// as a caller's static model does: in the floating-point coders its rounded
// upper end could reach past the interval it cuts. The two sequences are
// ones that did; the random ones take the top symbol every other step.
TEST(Symbols, TheTopSymbolStaysInsideItsInterval) {
    const std::vector<std::vector<symbol>> fixed = {
        std::vector<symbol>(10, symbol{59519, 2, 59521}),
        {{47, 104, 152}, {0, 1, 2}, {208, 3, 211}, {184, 1, 185}, {65532, 3, 65535}, {65533, 1, 65534}},
    };
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        std::mt19937_64 rng(3);
        std::vector<std::vector<symbol>> runs = fixed;
        for (int run = 0; run < 2000; ++run) {
            std::vector<symbol> seq;
            const auto n = std::uniform_int_distribution<int>(1, 40)(rng);
            for (int i = 0; i < n; ++i) {
                symbol s = random_symbol(rng, E::rescale_threshold);
                if (rng() % 2) s.cum = s.total - s.freq;
                seq.push_back(s);
            }
            runs.push_back(seq);
        }
        for (std::size_t r = 0; r < runs.size(); ++r) {
            rangekit::symbol_encoder<E> enc;
            std::vector<symbol> coded;
            for (const symbol& s : runs[r])
                if (s.total <= E::rescale_threshold && enc.encode(s.cum, s.freq, s.total) == rangekit::symbol_fault::none)
                    coded.push_back(s);
            SCOPED_TRACE("run " + std::to_string(r));
            expect_decodes<E>(enc.finish(), coded);
            if (testing::Test::HasFatalFailure()) return;
        }
    });
}

// A refused call codes nothing: the stream is the one without it.
TEST(Symbols, RefusesWhatTheCoderCannotSplit) {
    using F = rangekit::symbol_fault;
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        constexpr std::uint32_t max = E::rescale_threshold;
        const struct {
            symbol s;
            F fault;
        } cases[] = {
            {{0, 0, 10}, F::freq_zero},
            {{5, 6, 10}, F::past_total},
            {{0xFFFFFFFFu, 2, 10}, F::past_total},  // the sum wraps in 32 bits
            {{0, 1, 0}, F::total_zero},
            {{0, 1, max == 0xFFFFFFFFu ? 0 : max + 1}, max == 0xFFFFFFFFu ? F::total_zero : F::total_above_limit},
            {{max - 1, 1, max}, F::none},
        };
        const bytes plain = [] {
            rangekit::symbol_encoder<E> enc;
            enc.encode(3, 4, 10);
            enc.encode(9, 1, 10);
            return enc.finish();
        }();
        for (const auto& c : cases) {
            rangekit::symbol_encoder<E> enc;
            enc.encode(3, 4, 10);
            EXPECT_EQ(enc.check(c.s.cum, c.s.freq, c.s.total), c.fault);
            ASSERT_EQ(enc.encode(c.s.cum, c.s.freq, c.s.total), c.fault) << c.s.cum << " " << c.s.freq << " " << c.s.total;
            if (c.fault == F::none) continue;
            const std::uint32_t cums[] = {9, c.s.cum}, freqs[] = {1, c.s.freq}, totals[] = {10, c.s.total};
            const auto many = enc.encode_many(cums, freqs, totals, 2);
            EXPECT_EQ(many.fault, c.fault);
            EXPECT_EQ(many.index, 1u);
            enc.encode(9, 1, 10);
            EXPECT_EQ(to_hex(enc.finish()), to_hex(plain));
            EXPECT_EQ(enc.encode(0, 1, 2), F::finished);
        }
    });
}

// encode_many codes what a loop of encode codes.
TEST(Symbols, EncodeManyIsALoopOfEncode) {
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        std::mt19937_64 rng(7);
        std::vector<std::uint32_t> cums, freqs, totals;
        rangekit::symbol_encoder<E> one, many;
        while (cums.size() < 5000) {
            const symbol s = random_symbol(rng, E::rescale_threshold);
            if (one.encode(s.cum, s.freq, s.total) != rangekit::symbol_fault::none) continue;
            cums.push_back(s.cum);
            freqs.push_back(s.freq);
            totals.push_back(s.total);
        }
        const std::size_t half = cums.size() / 2;
        EXPECT_EQ(many.encode_many(cums.data(), freqs.data(), totals.data(), half).fault, rangekit::symbol_fault::none);
        EXPECT_EQ(many.encode_many(cums.data() + half, freqs.data() + half, totals.data() + half, cums.size() - half).fault,
                  rangekit::symbol_fault::none);
        EXPECT_EQ(to_hex(many.finish()), to_hex(one.finish()));
    });
}

// encode_many asked to stop between its stretches codes nothing, as on a
// refusal, and is asked once per stretch after the first.
TEST(Symbols, EncodeManyStopsWhenAskedAndCodesNothing) {
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        using enc_t = rangekit::symbol_encoder<E>;
        const std::size_t n = 3 * enc_t::GO_ON_STRETCH + 5;
        std::vector<std::uint32_t> cums(n), freqs(n, 1), totals(n, 3);
        for (std::size_t i = 0; i < n; ++i) cums[i] = static_cast<std::uint32_t>(i % 3);
        enc_t stopped, plain;
        ASSERT_EQ(stopped.encode(1, 1, 2), rangekit::symbol_fault::none);
        ASSERT_EQ(plain.encode(1, 1, 2), rangekit::symbol_fault::none);
        const std::size_t written = stopped.bytes_written();
        int asked = 0;
        const auto r = stopped.encode_many(cums.data(), freqs.data(), totals.data(), n, [&] { return ++asked < 2; });
        EXPECT_EQ(r.fault, rangekit::symbol_fault::stopped);
        EXPECT_EQ(r.index, 2 * enc_t::GO_ON_STRETCH);
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(stopped.bytes_written(), written);
        int asked_all = 0;
        EXPECT_EQ(plain.encode_many(cums.data(), freqs.data(), totals.data(), n, [&] { return ++asked_all > 0; }).fault,
                  rangekit::symbol_fault::none);
        EXPECT_EQ(asked_all, 3);
        EXPECT_EQ(stopped.encode_many(cums.data(), freqs.data(), totals.data(), n).fault, rangekit::symbol_fault::none);
        EXPECT_EQ(to_hex(stopped.finish()), to_hex(plain.finish()));
    });
}

// rcfloat's rounding can leave a frequency-1 symbol no width when the range
// is barely above the total: such a symbol is refused, before and after.
TEST(Symbols, EmptyWidthsAreRefused) {
    using E = rangekit::coder<"rcfloat">;
    rangekit::symbol_encoder<E> enc;
    // 256 of 65535 from the starting width 2^24 leaves a width just above
    // 65536, the smallest that needs no renormalisation.
    ASSERT_EQ(enc.encode(0, 256, 65535), rangekit::symbol_fault::none);
    std::uint32_t empty = 0;
    while (empty < 65535 && enc.check(empty, 1, 65535) != rangekit::symbol_fault::empty_width) ++empty;
    ASSERT_LT(empty, 65535u) << "no empty width at range " << enc.coder().range;
    EXPECT_EQ(enc.encode(empty, 1, 65535), rangekit::symbol_fault::empty_width);
    rangekit::symbol_decoder<E> dec(enc.finish());
    std::uint32_t t;
    ASSERT_EQ(dec.target(65535, t), rangekit::symbol_fault::none);
    EXPECT_LT(t, 256u);
    ASSERT_EQ(dec.consume(0, 256, 65535), rangekit::symbol_fault::none);
    ASSERT_EQ(dec.target(65535, t), rangekit::symbol_fault::none);
    if (t == empty) FAIL() << "the target of the finished stream fell on the empty symbol";
    EXPECT_EQ(dec.consume(empty, 1, 65535), rangekit::symbol_fault::empty_width);
}

TEST(Symbols, DecoderChecksEachStep) {
    using F = rangekit::symbol_fault;
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        rangekit::symbol_encoder<E> enc;
        enc.encode(2, 3, 10);
        enc.encode(7, 3, 10);
        enc.encode(0, 1, 2);
        rangekit::symbol_decoder<E> dec(enc.finish());
        std::uint32_t t = 99;
        EXPECT_EQ(dec.consume(2, 3, 10), F::no_target);
        EXPECT_EQ(dec.target(0, t), F::total_zero);
        // A first target for another total, then the right one: asking again starts afresh.
        ASSERT_EQ(dec.target(1000, t), F::none);
        ASSERT_EQ(dec.target(10, t), F::none);
        EXPECT_TRUE(t >= 2 && t < 5) << t;
        EXPECT_EQ(dec.consume(2, 3, 1000), F::other_total);
        EXPECT_EQ(dec.consume(5, 3, 10), F::target_outside);
        EXPECT_EQ(dec.consume(0, 2, 10), F::target_outside);
        EXPECT_EQ(dec.consume(2, 0, 10), F::freq_zero);
        EXPECT_EQ(dec.consume(2, 9, 10), F::past_total);
        ASSERT_EQ(dec.consume(2, 3, 10), F::none);
        EXPECT_EQ(dec.consume(2, 3, 10), F::no_target);  // one consume per target
        ASSERT_EQ(dec.target(10, t), F::none);
        EXPECT_TRUE(t >= 7) << t;
        ASSERT_EQ(dec.consume(7, 3, 10), F::none);
        ASSERT_EQ(dec.target(2, t), F::none);
        EXPECT_EQ(t, 0u);
        EXPECT_EQ(dec.consume(0, 1, 2), F::none);
    });
}

// Asking for a target again, with any totals, before the consume starts the
// step afresh: a decoder asked for up to three wrong targets first (some of
// them refused as foreign, for the coders that may refuse) decodes every
// symbol as one asked once, through renormalisations and to the end.
TEST(Symbols, AskingAgainRestartsTheStep) {
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        std::mt19937_64 rng(11);
        for (int run = 0; run < 60; ++run) {
            rangekit::symbol_encoder<E> enc;
            std::vector<symbol> coded;
            while (coded.size() < 400) {
                const symbol s = random_symbol(rng, E::rescale_threshold);
                if (enc.encode(s.cum, s.freq, s.total) == rangekit::symbol_fault::none) coded.push_back(s);
            }
            rangekit::symbol_decoder<E> dec(enc.finish());
            for (std::size_t i = 0; i < coded.size(); ++i) {
                const symbol& w = coded[i];
                std::uint32_t t = 0;
                for (auto k = rng() % 4; k > 0; --k) {
                    const auto f = dec.target(random_symbol(rng, E::rescale_threshold).total, t);
                    ASSERT_TRUE(f == rangekit::symbol_fault::none || (E::may_refuse && f == rangekit::symbol_fault::bad_stream))
                        << rangekit::describe(f);
                }
                ASSERT_EQ(dec.target(w.total, t), rangekit::symbol_fault::none) << "run " << run << " symbol " << i;
                ASSERT_TRUE(t >= w.cum && t - w.cum < w.freq) << "run " << run << " symbol " << i << ": target " << t;
                ASSERT_EQ(dec.consume(w.cum, w.freq, w.total), rangekit::symbol_fault::none);
            }
        }
    });
}

// A coder that may refuse a stream says so at the target.
TEST(Symbols, DecoderRefusesForeignStreams) {
    rangekit::registry::for_each([&]<class E>() {
        if constexpr (E::may_refuse) {
            SCOPED_TRACE(std::string(E::name));
            bool refused = false;
            for (const bytes& stream : {bytes{}, rep(8, 0x00), rep(8, 0xFF)}) {
                rangekit::symbol_decoder<E> dec(stream);
                std::uint32_t t = 0;
                for (int i = 0; i < 50 && !refused; ++i) {
                    const auto f = dec.target(257, t);
                    if (f == rangekit::symbol_fault::bad_stream) {
                        refused = true;
                        EXPECT_EQ(dec.consume(0, 1, 257), rangekit::symbol_fault::no_target);
                        break;
                    }
                    ASSERT_EQ(f, rangekit::symbol_fault::none);
                    ASSERT_EQ(dec.consume(t, 1, 257), rangekit::symbol_fault::none);
                }
            }
            EXPECT_TRUE(refused) << "none of the streams tried was refused";
        }
    });
}

// Any byte string decoded under any model: every target either lies in
// [0, total) or is refused as a foreign stream, and a symbol that holds the
// target is always taken (unless rcfloat's rounding leaves it no width), so
// a caller's model can walk any stream without the coder crashing or
// stalling.
TEST(Symbols, AnyStreamDecodesUnderAnyModel) {
    rangekit::registry::for_each([&]<class E>() {
        SCOPED_TRACE(std::string(E::name));
        std::mt19937_64 rng(99);
        for (int run = 0; run < 300; ++run) {
            bytes stream(std::uniform_int_distribution<std::size_t>(0, 64)(rng));
            for (auto& b : stream) b = static_cast<std::uint8_t>(rng() % (run % 3 == 0 ? 2 : 256)) * (run % 3 == 0 ? 0xFF : 1);
            rangekit::symbol_decoder<E> dec(stream);
            for (int i = 0; i < 500; ++i) {
                const symbol m = random_symbol(rng, E::rescale_threshold);
                std::uint32_t t = 0;
                const auto f = dec.target(m.total, t);
                if (f == rangekit::symbol_fault::bad_stream) {
                    ASSERT_TRUE(E::may_refuse);
                    break;
                }
                ASSERT_EQ(f, rangekit::symbol_fault::none);
                ASSERT_LT(t, m.total);
                // A symbol around t, as wide as the model step's.
                const std::uint32_t freq = std::min(m.freq, m.total - t);
                const std::uint32_t cum = t - std::min(t, static_cast<std::uint32_t>(rng() % freq));
                const std::uint32_t width = std::min(freq, m.total - cum);
                const auto c = dec.consume(cum, width, m.total);
                if (c == rangekit::symbol_fault::empty_width) break;
                ASSERT_EQ(c, rangekit::symbol_fault::none) << cum << " " << width << " " << m.total << " t " << t;
            }
            if (testing::Test::HasFatalFailure()) return;
        }
    });
}
