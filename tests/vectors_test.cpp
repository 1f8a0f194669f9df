// Exact streams of every tool: one row per case.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support.hpp"

using namespace rktest;

namespace {

// The rows fill this aggregate by position, so a reordered or inserted field means changing every
// row of cases(). The pointers refer to string literals, which outlive any copy of a row.
struct vector_case {
    const char* tool;
    // Goes into the failure trace and the seed's file name, so within one tool two labels must
    // differ in more than punctuation, or the later seed overwrites the earlier.
    const char* label;
    // Serves twice: it is what the encoder gets and what the decoder must give back.
    bytes input;
    const char* expected_hex;  // nullptr: only the size is pinned
    // Read only when expected_hex is null; rows with exact bytes put 0 here, which is not compared
    // with anything.
    std::size_t expected_size;
};

// Streams belong to one tool and can't be copied to another: rc32 and acbits agree on "61 62", yet
// for "hello" they part after four bytes, 63 02 against FE 95. The rows pinned by size alone are
// the long inputs, such as 100000 bytes of FF coded in 348.
std::vector<vector_case> cases() {
    return {
        {"rcnocarry", "empty", {}, "FF 00", 0},
        {"rcnocarry", "00", hex("00"), "00 FE", 0},
        {"rcnocarry", "41", hex("41"), "41 BD", 0},
        {"rcnocarry", "FF", hex("FF"), "FF 00 01", 0},
        {"rcnocarry", "00 54", hex("00 54"), "00 54", 0},
        {"rcnocarry", "100000 x FF", rep(100000, 0xFF), nullptr, 348},

        {"rc32", "empty", {}, "", 0},
        {"rc32", "61", hex("61"), "61 9D", 0},
        {"rc32", "00", hex("00"), "00 FE", 0},
        {"rc32", "FF", hex("FF"), "FF 00 01", 0},
        {"rc32", "61 62", hex("61 62"), "61 02 36", 0},
        {"rc32", "61 62 63", hex("61 62 63"), "61 01 9D F4", 0},
        {"rc32", "hello", hex("68 65 6C 6C 6F"), "67 FC A7 37 63 02", 0},
        {"rc32", "20 x 00", rep(20, 0x00), "00 00 00 00 00 00 00 00 00 00 00 00 0F 20", 0},
        {"rc32", "20 x FF", rep(20, 0xFF), "FF 00 00 00 01 6C 08 40 6A B2 87 89 FD 29", 0},
        {"rc32", "1000 x 00", rep(1000, 0x00), nullptr, 116},
        {"rc32", "1000 x FF", rep(1000, 0xFF), nullptr, 115},
        {"rc32", "all byte values", all_byte_values(), nullptr, 276},

        {"acbits", "empty", {}, "", 0},
        {"acbits", "61", hex("61"), "61 9D", 0},
        {"acbits", "00", hex("00"), "00 FE", 0},
        {"acbits", "FF", hex("FF"), "FF 00 7F", 0},
        {"acbits", "61 62", hex("61 62"), "61 02 36", 0},
        {"acbits", "61 62 63", hex("61 62 63"), "61 01 9D F4", 0},
        {"acbits", "hello", hex("68 65 6C 6C 6F"), "67 FC A7 37 FE 95", 0},
        {"acbits", "20 x 00", rep(20, 0x00), "00 00 00 00 00 00 00 00 00 00 00 00 0F 27", 0},
        {"acbits", "20 x FF", rep(20, 0xFF), "FF 00 00 01 00 1C 10 3F 7E 13 2E 65 41 B7", 0},
        {"acbits", "1000 x 00", rep(1000, 0x00), nullptr, 116},
        {"acbits", "1000 x FF", rep(1000, 0xFF), nullptr, 116},
        {"acbits", "all byte values", all_byte_values(), nullptr, 275},
        {"rc64", "empty", {}, "", 0},
        {"rc64", "61", hex("61"), "61 9D", 0},
        {"rc64", "00", hex("00"), "00 FE", 0},
        {"rc64", "FF", hex("FF"), "FF 00 01", 0},
        {"rc64", "61 62 63", hex("61 62 63"), "61 01 9D F3", 0},
        {"rc64", "10 x 61", rep(10, 0x61), "61 00 00 00 00 00 00 1B 45", 0},
        {"rc64", "20 x FF", rep(20, 0xFF), "FE FF FF FF FF FF FF FF 00 F1 2B 76 EA F0", 0},
        {"rc64", "01, 10 x 00 (target raised from 0 to 1)", cat(hex("01"), rep(10, 0x00)),
         "00 FF 00 FF 00 FF 00 FF 2A CA", 0},
        {"rcfloat", "empty", {}, "", 0},
        {"rcfloat", "61", hex("61"), "61 9D", 0},
        {"rcfloat", "00", hex("00"), "00 FE", 0},
        {"rcfloat", "FF", hex("FF"), "FF 00 01", 0},
        {"rcfloat", "61 62 63", hex("61 62 63"), "61 01 9E 23", 0},
        {"rcfloat", "10 x 61", rep(10, 0x61), "61 00 00 31 41 D5 86 5D 31", 0},
        {"rcfloat", "20 x FF", rep(20, 0xFF), "FE FF FF FF F6 2D BB 31 11 76 BC 10 65 0B", 0},
        {"rcfloat", "01, 10 x 00", cat(hex("01"), rep(10, 0x00)), "00 FF 01 01 02 01 01 02 2B BE", 0},
        {"rcfloat", "42 80 00 00 00 (target raised)", hex("42 80 00 00 00"), "42 3D C2 40 06 A4", 0},

        {"rcdouble", "empty", {}, "", 0},
        {"rcdouble", "61", hex("61"), "61 9D", 0},
        {"rcdouble", "00", hex("00"), "00 FE", 0},
        {"rcdouble", "FF", hex("FF"), "FF 00 01", 0},
        {"rcdouble", "61 62 63", hex("61 62 63"), "61 01 9D F3", 0},
        {"rcdouble", "10 x 61", rep(10, 0x61), "61 00 00 00 00 00 63 91 12", 0},
        {"rcdouble", "20 x FF", rep(20, 0xFF), "FF 00 00 00 00 00 02 00 29 6D 7F BF 0E B0", 0},
        {"rcdouble", "01, 10 x 00", cat(hex("01"), rep(10, 0x00)), "00 FF 00 FF 01 00 01 02 2B CB", 0},
        {"rcdouble", "42 80, 7 x 00 (target raised)", cat(hex("42 80"), rep(7, 0x00)), "42 3D C2 3D C2 3E 22 11 7E", 0},
    };
}

}  // namespace

TEST(Vectors, EncodeExactlyAndDecodeBack) {
    // With RANGEKIT_WRITE_SEEDS=dir, each row also leaves its input and its
    // stream as fuzz seeds: dir/<tool>_roundtrip/ and dir/<tool>_decode/.
    const char* seeds = std::getenv("RANGEKIT_WRITE_SEEDS");
    // Must run only when seeds is non-null, since it builds a path from it; the caller checks.
    auto write_seed = [&](const vector_case& c, const char* check, const bytes& b) {
        std::string name = "vector-";
        // Whatever is not a letter or digit becomes '-', so "01, 10 x 00" gives
        // "vector-01--10-x-00". The cast matters because isalnum is undefined for negative char
        // values.
        for (const char* p = c.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '-';
        const auto dir = std::filesystem::path(seeds) / (std::string(c.tool) + "_" + check);
        std::filesystem::create_directories(dir);
        // The temporary stream truncates an older seed of that name, and its destructor flushes
        // and closes the file at the end of the statement. Binary mode keeps newline bytes
        // untranslated.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    for (const auto& c : cases()) {
        // Lives until the end of the iteration, so a failure in any check below names its row.
        SCOPED_TRACE(std::string(c.tool) + " " + c.label);
        const auto& t = tool_named(c.tool);
        bytes got = t.encode(c.input);
        // The expected text goes through hex and back, so both sides have to_hex's format and the
        // spacing in a row doesn't matter.
        if (c.expected_hex)
            EXPECT_EQ(to_hex(got), to_hex(hex(c.expected_hex)));
        else
            EXPECT_EQ(got.size(), c.expected_size);
        // Decodes the stream just made, not the expected bytes. As EXPECT checks don't stop the
        // test, the round trip is still judged when the bytes above differ.
        decoded d = t.decode(got);
        EXPECT_EQ(d.code, 0);
        EXPECT_TRUE(d.data == c.input);
        // Seeds are written even for a row that failed, so the decode seed holds what the encoder
        // produced in this run.
        if (seeds) {
            write_seed(c, "roundtrip", c.input);
            write_seed(c, "decode", got);
        }
    }
}

// A coder of the registry without exact vectors would have a stream format
// that nothing pins byte for byte.
TEST(Vectors, EveryCoderHasExactVectors) {
    for (const auto& t : all_tools()) {
        int exact = 0;
        // Each match adds 1. The string_view makes == compare characters rather than pointers, and
        // size-only rows don't count: rcnocarry has six rows but scores 5.
        for (const auto& c : cases()) exact += std::string_view(c.tool) == t.name && c.expected_hex != nullptr;
        EXPECT_GE(exact, 3) << t.name << " has " << exact
                            << " exact vectors: add rows with the expected bytes to cases() in tests/vectors_test.cpp";
    }
}
