// acbits below the driver: the bit packer, the held bit and its run, the
// tail, the invariants on any stream, and the model halving.
#include <gtest/gtest.h>

#include "coders/interval/bits/acbits.hpp"
#include "tests/support.hpp"

using namespace rktest;
using rk::acbits_coder;
using rk::bit_packer;

namespace {

// Writes the bits of `bits` ('0'/'1'; anything else is skipped), then fills
// the last byte when asked.
bytes pack(std::string_view bits, bool fill) {
    bytes out;
    std::FILE* f = open_writer(out);
    bit_packer p;
    p.start_output();
    for (char ch : bits)
        if (ch == '0' || ch == '1') p.put_bit(f, static_cast<std::uint32_t>(ch - '0'));
    if (fill) p.fill_last_byte(f);
    std::fclose(f);
    return out;
}

std::string unpack(const bytes& in, std::size_t nbits) {
    reader r{&in};
    std::FILE* f = open_reader(r);
    bit_packer p;
    p.start_input();
    std::string s;
    for (std::size_t i = 0; i < nbits; ++i) s += static_cast<char>('0' + p.get_bit(f));
    std::fclose(f);
    return s;
}

// An encoder whose bits are caught in memory: the low bits of the packer's
// register once `stream` has been closed and read.
struct capture {
    bytes out;
    std::FILE* f;
    acbits_coder c{};
    capture() {
        f = open_writer(out);
        c.start_coder(false, f);
    }
    // The bits put since the byte boundary (fewer than eight).
    std::string partial_bits() const {
        std::string s;
        std::uint32_t b = c.bits.bit_buffer;
        int n = 0;
        while (static_cast<std::int32_t>(b << n) < 0 && n < 8) ++n;  // sentinel bits left at the top
        for (int i = 8 - n - 1; i >= 0; --i) s += static_cast<char>('0' + ((b >> i) & 1u));
        return s;
    }
    bytes close() {
        std::fclose(f);
        return out;
    }
};

// The same coder with its model halved far earlier, to reach the halving
// path with small inputs.
struct acbits_small_model : acbits_coder {
    static constexpr std::uint32_t rescale_threshold = 1000;
};

// Checks the registers after every narrowing.
struct invariant_check {
    int* faults;
    template <class... A>
    void symbol(const A&...) {}
    void narrowed(const acbits_coder& c) {
        const bool range_ok = c.range >= acbits_coder::HALF;
        bool ok;
        if (c.decoding)
            ok = range_ok && c.code < c.range;
        else
            ok = range_ok && c.carry <= 1 &&
                 (std::uint64_t{c.carry} << 32) + c.low + c.range < (std::uint64_t{1} << 33) &&
                 (c.cache >= 0 || c.carry == 0) &&
                 // a held 1 came with a carry; no second carry can reach it
                 (c.cache != 1 || (c.carry == 0 && std::uint64_t{c.low} + c.range < (std::uint64_t{1} << 32)));
        if (!ok) ++*faults;
    }
    template <class... A>
    void flushed(const A&...) {}
};
using checked_driver = rk::driver<acbits_coder, rk::freq_model<acbits_coder::rescale_threshold>, invariant_check>;

}  // namespace

TEST(BitPacker, MostSignificantBitFirstAndTheLastByteFilledWithOnes) {
    struct row {
        const char* bits;
        const char* packed;  // after filling the last byte
    } rows[] = {
        {"", ""},
        {"0", "7F"},
        {"1", "FF"},
        {"10110010", "B2"},
        {"101100100", "B2 7F"},
        {"0000000100000010", "01 02"},
        {"1111111", "FF"},
        {"010", "5F"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bits);
        EXPECT_EQ(to_hex(pack(r.bits, true)), to_hex(hex(r.packed)));
        // Without the fill only whole bytes are out.
        const bytes whole = pack(r.bits, false);
        EXPECT_EQ(whole.size(), std::string_view(r.bits).size() / 8);
    }
}

TEST(BitPacker, SentinelMarksTheBitsOfTheByte) {
    bytes out;
    std::FILE* f = open_writer(out);
    bit_packer p;
    p.start_output();
    EXPECT_EQ(p.bit_buffer, 0xFF000000u);
    EXPECT_FALSE(p.holds_partial_byte());
    const std::uint32_t after[] = {0xFE000001u, 0xFC000002u, 0xF8000005u, 0xF000000Bu,
                                   0xE0000016u, 0xC000002Cu, 0x80000059u};
    const std::uint32_t bits[] = {1, 0, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 7; ++i) {
        p.put_bit(f, bits[i]);
        EXPECT_EQ(p.bit_buffer, after[i]) << i;
        EXPECT_TRUE(p.holds_partial_byte()) << i;
    }
    p.put_bit(f, bits[7] | 0xFEu);  // only the lowest bit of the argument counts
    EXPECT_EQ(p.bit_buffer, 0xFF000000u);
    EXPECT_FALSE(p.holds_partial_byte());
    std::fclose(f);
    EXPECT_EQ(to_hex(out), "B2");
}

TEST(BitPacker, ReadsBitsInOrderThenOnesPastTheEnd) {
    EXPECT_EQ(unpack(hex("B2 01"), 16), "1011001000000001");
    EXPECT_EQ(unpack(hex("B2 01"), 40), "1011001000000001" + std::string(24, '1'));
    EXPECT_EQ(unpack({}, 20), std::string(20, '1'));

    // The first bit fetches the first byte; the ninth fetches the second.
    const bytes two = hex("B2 5F");
    reader r{&two};
    std::FILE* f = open_reader(r);
    bit_packer p;
    p.start_input();
    EXPECT_EQ(p.bit_buffer, 0u);
    EXPECT_EQ(p.get_bit(f), 1u);
    EXPECT_EQ(p.bit_buffer, 0xFF0000B2u);
    for (int i = 0; i < 7; ++i) p.get_bit(f);
    EXPECT_EQ(p.get_bit(f), 0u);
    EXPECT_EQ(p.bit_buffer, 0xFF00005Fu);
    std::fclose(f);
}

TEST(BitPacker, RandomBitsRoundTrip) {
    std::mt19937_64 g(99);
    for (std::size_t n : {1, 7, 8, 9, 63, 64, 1001}) {
        std::string bits;
        for (std::size_t i = 0; i < n; ++i) bits += static_cast<char>('0' + (g() & 1));
        const bytes packed = pack(bits, true);
        EXPECT_EQ(packed.size(), (n + 7) / 8);
        EXPECT_EQ(unpack(packed, 8 * packed.size() + 24), bits + std::string(8 * packed.size() - n + 24, '1'));
    }
}

TEST(Acbits, DecoderPrimesWithThirtyOneBits) {
    struct row {
        const char* stream;
        std::uint32_t code;
        std::uint32_t target;  // for total 257
    } rows[] = {
        {"", 0x7FFFFFFFu, 256},
        {"12 34 56 78", 0x091A2B3Cu, 18},
        {"80", 0x407FFFFFu, 129},  // then 1 bits past the end
        {"80 00 00 00", 0x40000000u, 128},
        {"00 00 00 00", 0, 0},
        {"FF FF FF FE", 0x7FFFFFFFu, 256},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stream);
        const bytes s = hex(r.stream);
        reader rd{&s};
        std::FILE* f = open_reader(rd);
        acbits_coder c{};
        c.start_coder(true, f);
        EXPECT_EQ(c.code, r.code);
        EXPECT_EQ(c.range, 0x80000000u);
        EXPECT_EQ(c.decode_target(257), r.target);
        std::fclose(f);
    }
}

// The first bit taken is never written; from the second resolve on the
// held bit is a plain 0 or 1.
TEST(Acbits, StartMarkerDropsTheFirstBit) {
    capture k;
    EXPECT_EQ(k.c.cache, static_cast<std::int32_t>(0xC0000000u));
    k.c.low = 0x40000000u;  // bit 31 is 0: resolves
    k.c.shift_bit();
    EXPECT_EQ(k.c.cache, static_cast<std::int32_t>(0x80000000u));
    k.c.low = 0x80000000u;  // a 1 without a carry: only counted
    k.c.shift_bit();
    EXPECT_EQ(k.c.pending, 1u);
    k.c.low = 0x7FFFFFFFu;
    k.c.shift_bit();  // resolves: no bit held yet, the run of one 1 goes out
    EXPECT_EQ(k.c.cache, 0);
    EXPECT_EQ(k.partial_bits(), "1");
    k.c.low = 0x80000000u;
    k.c.carry = 1;
    k.c.shift_bit();  // the held 0 takes the carry
    EXPECT_EQ(k.c.cache, 1);
    EXPECT_EQ(k.c.carry, 0u);
    EXPECT_EQ(k.partial_bits(), "11");
    k.close();
}

TEST(Acbits, HeldBitAndRunResolveWithAndWithoutCarry) {
    struct row {
        const char* label;
        std::uint32_t carry, low;
        const char* written;
        std::int32_t cache;
    } rows[] = {
        {"no carry", 0, 0x40000001u, "0111", 0},
        {"carry, new bit 0", 1, 0x40000001u, "1000", 0},
        {"carry, new bit 1", 1, 0xC0000001u, "1000", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        capture k;
        k.c.cache = 0;
        k.c.pending = 3;
        k.c.carry = r.carry;
        k.c.low = r.low;
        k.c.shift_bit();
        EXPECT_EQ(k.partial_bits(), r.written);
        EXPECT_EQ(k.c.cache, r.cache);
        EXPECT_EQ(k.c.pending, 0u);
        EXPECT_EQ(k.c.carry, 0u);
        EXPECT_EQ(k.c.low, r.low << 1);
        k.close();
    }
}

// A run of held 1 bits does not wrap at 2^32.
TEST(Acbits, RunOfHeldOnesIsCountedPastThirtyTwoBits) {
    capture k;
    k.c.cache = 0;
    k.c.pending = 0xFFFFFFFFu;
    k.c.low = 0x80000000u;
    k.c.shift_bit();
    EXPECT_EQ(k.c.pending, std::uint64_t{1} << 32);
    EXPECT_EQ(k.partial_bits(), "");
    k.c.pending = 0;  // nothing to write at close
    k.close();
}

TEST(Acbits, FlushWritesTheHeldBitTheRunAndAZeroUnlessTheTopIsReached) {
    struct row {
        const char* label;
        std::int32_t cache;
        std::uint64_t pending;
        std::uint32_t low, range;
        const char* stream;
    } rows[] = {
        {"below the top", 0, 2, 0x12345678u, 0x80000000u, "6F"},        // 0 11 0, filled
        {"below the top, held 1", 1, 0, 0x7FFFFFFFu, 0x80000000u, "BF"},  // 1 0
        {"top reached", 0, 2, 0x90000000u, 0x80000000u, "7F"},           // 0, run and value supplied
        {"top reached, no bit held", static_cast<std::int32_t>(0x80000000u), 5, 0x80000000u, 0x80000000u, ""},
        {"below the top, no bit held", static_cast<std::int32_t>(0x80000000u), 0, 0, 0x80000000u, "7F"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        capture k;
        k.c.cache = r.cache;
        k.c.pending = r.pending;
        k.c.low = r.low;
        k.c.range = r.range;
        k.c.flush_coder();
        EXPECT_EQ(to_hex(k.close()), to_hex(hex(r.stream)));
    }
}

// The last bit before the fill is a 0, and it is needed: without the last
// byte the stream decodes to something else.
TEST(Acbits, StreamsEndWithTheShortestTailAndNeverWithFF) {
    const auto& t = tool_named("acbits");
    const shape shapes[] = {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like};
    for (std::size_t n = 1; n < 400; n += 1 + n / 16)
        for (shape sh : shapes)
            for (std::uint64_t seed = 0; seed < 2; ++seed) {
                const bytes in = random_input(seed * 1000 + n, n, sh);
                const bytes enc = t.encode(in);
                SCOPED_TRACE(std::to_string(n) + " " + shape_name(sh) + " " + std::to_string(seed));
                ASSERT_FALSE(enc.empty());
                ASSERT_NE(enc.back(), 0xFF) << to_hex(enc);
                const decoded d = t.decode(bytes(enc.begin(), enc.end() - 1));
                ASSERT_FALSE(d.code == 0 && d.data == in) << to_hex(enc);
            }
    for (int v = 0; v < 256; ++v) {
        const bytes enc = t.encode(rep(1 + static_cast<std::size_t>(v) * 7, static_cast<std::uint8_t>(v)));
        ASSERT_NE(enc.back(), 0xFF) << v;
    }
}

// Any byte string decodes to its end symbol: code < range keeps the target
// below the total, so no stream is ever turned away.
TEST(Acbits, AnyStreamDecodesWithCodeBelowRange) {
    std::mt19937_64 g(4242);
    int faults = 0;
    for (int i = 0; i < 2000; ++i) {
        bytes s(g() % 48);
        for (auto& b : s) {
            const auto kind = g() % 4;
            b = static_cast<std::uint8_t>(kind == 0 ? 0x00 : kind == 1 ? 0xFF : g());
        }
        bytes out;
        reader r{&s};
        std::FILE* fi = open_reader(r);
        std::FILE* fo = open_writer(out);
        acbits_coder c{};
        const rk::run_status run = checked_driver::decode(c, fi, fo, invariant_check{&faults});
        std::fclose(fo);
        std::fclose(fi);
        ASSERT_EQ(run, rk::run_status::done) << to_hex(s);
    }
    EXPECT_EQ(faults, 0);
}

// carry 0 or 1 and low + range below 2^33; no carry while no bit is held; a
// held 1 never meets a second carry (which the tail relies on).
TEST(Acbits, EncoderKeepsItsCarryInvariants) {
    int faults = 0;
    // Held 1 bits and carries left standing after a narrowing need skewed
    // inputs; uniform ones give neither.
    std::vector<bytes> inputs = {{}, hex("00"), rep(5000, 0xFF), rep(5000, 0x00)};
    for (shape sh : {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like})
        inputs.push_back(random_input(11, 40000, sh));
    for (const bytes& in : inputs) {
        bytes enc;
        reader r{&in};
        std::FILE* fi = open_reader(r);
        std::FILE* fo = open_writer(enc);
        acbits_coder c{};
        checked_driver::encode(c, fi, fo, invariant_check{&faults});
        std::fclose(fo);
        std::fclose(fi);
        EXPECT_TRUE(enc == tool_named("acbits").encode(in));
    }
    EXPECT_EQ(faults, 0);
}

// The smallest range, 2^31, still gives every symbol of a total of 2^31 a
// sub-interval of its own: the longest input that needs no halving codes
// exactly.
TEST(Acbits, TotalOfTwoToThe31Codes) {
    constexpr std::uint32_t T = 1u << 31;
    struct sym {
        std::uint32_t cum, freq;
    };
    const sym table[] = {{0, 1}, {1, 1u << 30}, {(1u << 30) + 1, 1}, {(1u << 30) + 2, T - (1u << 30) - 3}, {T - 1, 1}};
    constexpr std::size_t end_symbol = 4;
    std::mt19937_64 g(31);
    std::vector<std::size_t> message;
    for (int i = 0; i < 20000; ++i) message.push_back(g() % 4);
    message.push_back(end_symbol);

    bytes enc;
    std::FILE* fo = open_writer(enc);
    acbits_coder c{};
    c.start_coder(false, fo);
    for (std::size_t s : message) c.narrow_interval(table[s].cum, table[s].freq, T);
    c.flush_coder();
    std::fclose(fo);
    ASSERT_FALSE(enc.empty());
    EXPECT_NE(enc.back(), 0xFF);

    reader r{&enc};
    std::FILE* fi = open_reader(r);
    c.start_coder(true, fi);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const std::uint32_t t = c.decode_target(T);
        ASSERT_LT(t, T);
        std::size_t s = 0;
        while (t >= table[s].cum + table[s].freq) ++s;
        ASSERT_EQ(s, message[i]) << "at " << i;
        c.narrow_interval(table[s].cum, table[s].freq, T);
        ASSERT_GE(c.range, acbits_coder::HALF);
        ASSERT_LT(c.code, c.range);
    }
    std::fclose(fi);
}

// Halving the model: streams agree with the tool's until the first halving,
// differ after it, and round-trip far past it.
TEST(Acbits, HalvingModelRoundTripsPastTheThreshold) {
    const auto& tool = tool_named("acbits");
    const bytes before = random_input(5, 1000 - 257, shape::text_like);
    EXPECT_TRUE(encode_with<acbits_small_model>(before) == tool.encode(before));
    const bytes after = cat(before, hex("41 42 43 44 45 46 47 48"));
    EXPECT_FALSE(encode_with<acbits_small_model>(after) == tool.encode(after));

    const shape shapes[] = {shape::uniform, shape::skewed, shape::three_values, shape::runs, shape::text_like};
    for (shape sh : shapes) {
        SCOPED_TRACE(shape_name(sh));
        const bytes in = random_input(77, 60000, sh);
        const decoded d = decode_with<acbits_small_model>(encode_with<acbits_small_model>(in));
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.data == in);
    }
    for (std::uint8_t v : {0x00, 0xFF}) {
        const bytes in = rep(50000, v);
        const decoded d = decode_with<acbits_small_model>(encode_with<acbits_small_model>(in));
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.data == in);
    }
}

// The packer's many-bit forms against the single steps: the same bytes and,
// after every call, the same register, from every fill of the byte, for
// counts up to the largest each takes and runs long enough to pass through
// whole 32-bit pieces.
TEST(BitPacker, ManyBitFormsMatchTheSingleSteps) {
    std::mt19937_64 g(7);
    for (int trial = 0; trial < 3000; ++trial) {
        bytes one, many;
        std::FILE* f1 = open_writer(one);
        std::FILE* fm = open_writer(many);
        bit_packer a, b;
        a.start_output();
        b.start_output();
        for (int step = 0; step < 6; ++step) {
            if (g() % 3 == 0) {
                const std::uint32_t bit = static_cast<std::uint32_t>(g() & 1);
                const std::uint64_t count = g() % 4 == 0 ? 32 + g() % 70 : g() % 33;
                for (std::uint64_t i = 0; i < count; ++i) a.put_bit(f1, bit);
                b.put_run(fm, bit, count);
            } else {
                const int n = static_cast<int>(g() % 57);
                const std::uint64_t v = n == 0 ? 0 : g() >> (64 - n);
                for (int i = n - 1; i >= 0; --i) a.put_bit(f1, static_cast<std::uint32_t>(v >> i));
                b.put_bits(fm, v, n);
            }
            ASSERT_EQ(a.bit_buffer, b.bit_buffer) << trial << " " << step;
        }
        a.fill_last_byte(f1);
        b.fill_last_byte(fm);
        std::fclose(f1);
        std::fclose(fm);
        ASSERT_EQ(to_hex(one), to_hex(many)) << trial;
    }

    // Reading: any mix of single bits and 1..31 at once, through the first
    // byte and past the end of the stream.
    for (int trial = 0; trial < 3000; ++trial) {
        bytes s(g() % 12);
        for (auto& x : s) x = static_cast<std::uint8_t>(g());
        reader r1{&s}, rm{&s};
        std::FILE* f1 = open_reader(r1);
        std::FILE* fm = open_reader(rm);
        bit_packer a, b;
        a.start_input();
        b.start_input();
        for (int step = 0; step < 8; ++step) {
            const int n = 1 + static_cast<int>(g() % 31);
            std::uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = (v << 1) | a.get_bit(f1);
            ASSERT_EQ(b.get_bits(fm, n), v) << trial << " " << step << " " << n;
            ASSERT_EQ(a.bit_buffer, b.bit_buffer) << trial << " " << step;
        }
        std::fclose(f1);
        std::fclose(fm);
    }
}

// The encoder's many-bit resolve against shift_bit taken n times, from
// states of every kind: the start-up marker, a held 0 or 1, a carry
// standing, runs of held 1 bits short and long (through the case that writes
// the run on its own), and leaving bits all 1, all 0 or mixed.
TEST(Acbits, ShiftingManyBitsMatchesSingleSteps) {
    std::mt19937_64 g(123);
    const std::int32_t caches[] = {static_cast<std::int32_t>(acbits_coder::CACHE_START),
                                   static_cast<std::int32_t>(0x80000000u), 0, 1};
    for (int trial = 0; trial < 20000; ++trial) {
        capture one, many;
        const std::int32_t cache = caches[g() % 4];
        const std::uint32_t carry = cache >= 0 && g() % 4 == 0 ? 1 : 0;
        const std::uint64_t pending_kinds[] = {0, g() % 24, 23, 24, 24 + g() % 100, 1000 + g() % 100};
        const std::uint64_t pending = pending_kinds[g() % 6];
        const int n = 1 + static_cast<int>(g() % 31);
        const std::uint32_t low_kinds[] = {static_cast<std::uint32_t>(g()), 0xFFFFFFFFu, 0,
                                           static_cast<std::uint32_t>(g()) | 0xFFFF0000u};
        const std::uint32_t low = low_kinds[g() % 4];
        // A few bits already in the packer, so that bytes come out at
        // varying places.
        const int fill = static_cast<int>(g() % 8);
        for (capture* k : {&one, &many}) {
            for (int i = 0; i < fill; ++i) k->c.put_bit(static_cast<std::uint32_t>(i & 1));
            k->c.cache = cache;
            k->c.carry = carry;
            k->c.pending = pending;
            k->c.low = low;
        }
        for (int i = 0; i < n; ++i) one.c.shift_bit();
        many.c.shift_bits(n);
        SCOPED_TRACE(::testing::Message() << trial << ": cache " << cache << " carry " << carry << " pending "
                                          << pending << " low " << std::hex << low << std::dec << " n " << n);
        ASSERT_EQ(many.c.cache, one.c.cache);
        ASSERT_EQ(many.c.carry, one.c.carry);
        ASSERT_EQ(many.c.pending, one.c.pending);
        ASSERT_EQ(many.c.low, one.c.low);
        ASSERT_EQ(many.c.bits.bit_buffer, one.c.bits.bit_buffer);
        // Nothing more to write at close beyond what is held in the packer.
        one.c.pending = many.c.pending = 0;
        ASSERT_EQ(to_hex(many.close()), to_hex(one.close()));
    }
}
