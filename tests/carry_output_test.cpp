// The held states of the carry-resolving output, driven through shift_low.
#include <gtest/gtest.h>

#include "coders/interval/carry_output.hpp"
#include "tests/support.hpp"

using namespace rktest;

namespace {

using out32 = rk::carry_output<32, std::uint32_t, rk::carry_hold::separate_field>;
using out24 = rk::carry_output<24, std::uint32_t, rk::carry_hold::bit_above_window>;

template <class Out, class Step>
bytes capture(Out& o, Step step) {
    bytes b;
    std::FILE* f = open_writer(b);
    step(o, f);
    std::fclose(f);
    return b;
}

}  // namespace

TEST(CarryOutput, HeldRunWithAndWithoutCarry) {
    struct row {
        const char* label;
        bool carry;
        const char* written;
        std::int32_t new_cache;
    } rows[] = {
        {"carry", true, "13 00 00 00", 0x34},
        {"no carry", false, "12 FF FF FF", 0x34},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // Separate carry field (rc32's form) and the bit above a 24-bit window
        // (rcfloat's form) must resolve alike.
        out32 a;
        a.start();
        a.cache = 0x12;
        a.pending = 3;
        a.low = 0x34567890;
        a.carry = r.carry;
        bytes ga = capture(a, [](out32& o, std::FILE* f) { o.shift_low(f); });
        EXPECT_EQ(to_hex(ga), to_hex(hex(r.written)));
        EXPECT_EQ(a.cache, r.new_cache);
        EXPECT_EQ(a.pending, 0u);
        EXPECT_EQ(a.carry, 0u);
        EXPECT_EQ(a.low, 0x56789000u);

        out24 b;
        b.start();
        b.cache = 0x12;
        b.pending = 3;
        b.low = 0x345678 | (r.carry ? 0x1000000u : 0u);
        bytes gb = capture(b, [](out24& o, std::FILE* f) { o.shift_low(f); });
        EXPECT_EQ(to_hex(gb), to_hex(hex(r.written)));
        EXPECT_EQ(b.cache, r.new_cache);
        EXPECT_EQ(b.low, 0x567800u);
    }
}

TEST(CarryOutput, LeadingRunWithoutCacheIsWrittenFirst) {
    out32 o;
    o.start();
    bytes got = capture(o, [](out32& s, std::FILE* f) {
        s.low = 0xFF000000u;
        s.shift_low(f);  // held: no cache byte yet
        s.low = 0xFF000000u;
        s.shift_low(f);
        s.low = 0x42000000u;
        s.shift_low(f);  // resolves: the run, then 0x42 is held
        s.flush(f, true);
    });
    EXPECT_EQ(to_hex(got), "FF FF 42");
}

// The tail: the cache byte, then the run and the window's top byte unless
// the interval reaches the top of the window. A carry still pending at the
// flush (a last narrowing that needed no renormalisation step) goes into the
// cache byte and turns the run into 0x00 bytes, which must then be written
// even where 0xFF bytes would have been left to the decoder.
TEST(CarryOutput, FlushResolvesWhatIsHeld) {
    struct row {
        bool carry, reaches_top;
        const char* written;
    } rows[] = {
        {false, false, "10 FF FF 7A"},
        {false, true, "10"},
        {true, false, "11 00 00 7A"},
        {true, true, "11 00 00"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.carry ? "carry" : "no carry") + (r.reaches_top ? ", top reached" : ""));
        out32 a;
        a.start();
        a.cache = 0x10;
        a.pending = 2;
        a.low = 0x7A000000u;
        a.carry = r.carry;
        EXPECT_EQ(to_hex(capture(a, [&](out32& s, std::FILE* f) { s.flush(f, r.reaches_top); })), r.written);
        out24 b;
        b.start();
        b.cache = 0x10;
        b.pending = 2;
        b.low = 0x7A0000u | (r.carry ? 0x1000000u : 0u);
        EXPECT_EQ(to_hex(capture(b, [&](out24& s, std::FILE* f) { s.flush(f, r.reaches_top); })), r.written);
    }
}
