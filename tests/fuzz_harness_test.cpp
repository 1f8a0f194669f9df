// The fuzz harness stops what it is there to stop: a renormalisation that
// never ends, in either direction, and a stream that does not decode back;
// a garbage stream that decodes on and on is cut at the cap and passes.
#include <gtest/gtest.h>

#include "fuzz/harness.hpp"

namespace {

// Coders broken on purpose, each in one way.
struct broken_base {
    using stream_type = std::FILE*;
    static constexpr std::uint32_t rescale_threshold = rk::HALVE_ABOVE_16_BITS;
    std::FILE* stream = nullptr;
    bool decoding = false;
    void start_coder(bool d, std::FILE* f) {
        decoding = d;
        stream = f;
    }
    void flush_coder() {}
};

// Its width never comes back: renormalises for ever, reading or writing.
struct endless_coder : broken_base {
    std::uint32_t decode_target(std::uint32_t) { return 0; }
    void narrow_interval(std::uint32_t, std::uint32_t, std::uint32_t) {
        for (;;) {
            if (decoding)
                rk::read_byte(stream);
            else
                std::putc(0, stream);
        }
    }
};

// Decodes byte 0 for ever and never reads: only the output cap ends it.
struct runaway_coder : broken_base {
    std::uint32_t decode_target(std::uint32_t) { return 0; }
    void narrow_interval(std::uint32_t, std::uint32_t, std::uint32_t) {}
};

// Writes nothing and decodes EOF_SYMBOL at once.
struct forgetful_coder : broken_base {
    std::uint32_t decode_target(std::uint32_t total) { return total - 1; }
    void narrow_interval(std::uint32_t, std::uint32_t, std::uint32_t) {}
};

const std::uint8_t data[] = {0x61, 0x62, 0x63};

}  // namespace

TEST(FuzzHarnessDeathTest, StopsRenormalisationsThatNeverEnd) {
    EXPECT_DEATH(rkfuzz::decode_any<endless_coder>(data, sizeof data), "decoder reads without decoding");
    EXPECT_DEATH(rkfuzz::round_trip<endless_coder>(data, sizeof data), "encoder writes without coding");
}

TEST(FuzzHarnessDeathTest, StopsStreamsThatDoNotDecodeBack) {
    EXPECT_DEATH(rkfuzz::round_trip<forgetful_coder>(data, sizeof data), "decoded to other bytes");
    EXPECT_EQ(rkfuzz::round_trip<forgetful_coder>(data, 0), 0);
}

TEST(FuzzHarness, CutsLongOutputsAtTheCap) {
    const auto r = rkfuzz::decode<runaway_coder>(data, sizeof data, rkfuzz::output_cap);
    EXPECT_EQ(r.status, rk::run_status::write_error);
    EXPECT_EQ(r.bytes.size(), rkfuzz::output_cap);
    EXPECT_EQ(rkfuzz::decode_any<runaway_coder>(data, sizeof data), 0);
}
