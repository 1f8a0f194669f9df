// rc32: streams of any bytes decode with exit 0, and inputs past 16,776,959
// bytes still round-trip through the model's halving.
#include <gtest/gtest.h>

#include "coders/interval/int/rc32.hpp"
#include "tests/support.hpp"

using namespace rktest;

// The target floor(code * total / range) is below total for any code < range,
// so no byte string is ever rejected.
TEST(Rc32, AnyStreamDecodesWithExitZero) {
    std::mt19937_64 g(5);
    for (int i = 0; i < 2000; ++i) {
        bytes s(g() % 40);
        for (auto& b : s) b = static_cast<std::uint8_t>(g() % 3 == 0 ? 0xFF * (g() & 1) : g());
        ASSERT_EQ(decode_with<rk::rc32_coder>(s).code, 0) << to_hex(s);
    }
}

// Within the limit the model's total never exceeds 2^24, so streams keep the
// form without halving; past it, the decoder halves at the same symbol.
TEST(Rc32, InputsLongerThanTheLimitRoundTrip) {
    // 20 MB of three values, then every byte value once: each of those first
    // occurrences has frequency 1 against a total above 2^24, which without
    // the halving leaves some of them an empty sub-interval (the coder would
    // never finish renormalising).
    const bytes in = cat(random_input(99, 20'000'000, shape::three_values), all_byte_values());
    const bytes enc = encode_with<rk::rc32_coder>(in);
    decoded d = decode_with<rk::rc32_coder>(enc);
    ASSERT_EQ(d.code, 0);
    ASSERT_TRUE(d.data == in);
}
