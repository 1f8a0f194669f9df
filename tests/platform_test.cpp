// What the stream formats ask of the platform, checked on the target itself
// (the suite also runs cross-built under qemu-user): file offsets of 64 bits,
// so that inputs and outputs may pass 2 GiB on 32-bit targets too, and IEEE
// 754 single and double precision arithmetic with each operation rounded on
// its own, no wider intermediates and no fused multiply-add, which rcfloat's
// and rcdouble's streams depend on.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cfloat>
#include <limits>

TEST(Platform, FileOffsetsAreSixtyFourBits) {
    EXPECT_EQ(sizeof(off_t), 8u) << "built without _FILE_OFFSET_BITS=64: files past 2 GiB fail on this target";
}

namespace {

// Through volatile, so that the compiler computes nothing at build time.
template <class T>
T opaque(T v) {
    volatile T x = v;
    return x;
}

// (1 + u) - 1, u half a unit in the last place of 1: the sum is a tie and
// rounds to 1 (even), so 0; kept in a wider format it would give u back.
template <class T>
T sum_rounded(T u) {
    const T one = opaque(T(1));
    const T s = one + opaque(u);
    return s - one;
}

// x * x - round(x * x) for x = 1 + 2^-k: the product's last bits (2^-2k) lie
// below the format's precision, so separately rounded steps give 0 and a
// fused multiply-add gives 2^-2k.
template <class T>
T product_rounded(T x, T rounded_square) {
    const T a = opaque(x);
    return a * a - opaque(rounded_square);
}

}  // namespace

TEST(Platform, EachFloatingPointOperationRoundsToItsOwnFormat) {
    static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
    EXPECT_EQ(FLT_EVAL_METHOD, 0);
    EXPECT_EQ(sum_rounded(0x1p-24f), 0.0f);
    EXPECT_EQ(sum_rounded(0x1p-53), 0.0);
    EXPECT_EQ(product_rounded(1.0f + 0x1p-13f, 1.0f + 0x1p-12f), 0.0f);
    EXPECT_EQ(product_rounded(1.0 + 0x1p-30, 1.0 + 0x1p-29), 0.0);
}
