// The measurements behind the .rk format's choices (docs/file-format.md).
// Not part of the test run: build the target file_measure and run it by hand.
//
//   file_measure blocks CORPUS_DIR
//     The loss from restarting the model at each block: for block sizes from
//     256 KiB to 8 MiB and every coder, the frames' streams against one
//     stream of the whole input, for each file of CORPUS_DIR/calgary and
//     CORPUS_DIR/canterbury on its own, each corpus joined, both joined, and
//     two stationary inputs (book1 8 times, pic 16 times).
//   file_measure checksums CORPUS_DIR
//     XXH64 and CRC32C (SSE4.2 where there is one, and portable
//     slice-by-8) in MB/s over 64 MiB of the corpora, against each coder's
//     encoding and decoding speed on them (best of several runs).
//   file_measure expansion
//     The longest streams: random bytes, and inputs that always send the
//     least counted byte, from 1 byte to 1 MiB, in bytes per input byte.
//   file_measure static-blocks CORPUS_DIR
//     The static methods' block size and precision: the stream of each file
//     of the corpora with a static order-0 table per block of 16 KiB to
//     1 MiB and 10 to 12 bits, rANS 32 ways (and 4 ways at 64 KiB), beside
//     the adaptive model's (rcnocarry), and the totals.
//   file_measure methods CORPUS_DIR
//     Every method's bare streams, in memory on this one thread: their bytes
//     summed over the files of both corpora each on its own and for the
//     corpora joined, with the side bits (the static models' tables), and
//     the encoding and decoding speed over the joined corpora (best of 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <rangekit/file.hpp>

#include "tests/support.hpp"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace fs = std::filesystem;
using rktest::bytes;

namespace {

// Reads only the regular files directly in dir; subdirectories are not entered. Each element holds
// one whole file.
std::vector<bytes> corpus(const fs::path& dir) {
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) paths.push_back(e.path());
    // directory_iterator gives no fixed order, so sorting by path makes the joined inputs, and the
    // figures measured on them, the same from run to run.
    std::sort(paths.begin(), paths.end());
    std::vector<bytes> files;
    for (const auto& p : paths) files.push_back(rktest::read_file(p));
    return files;
}

bytes joined(const std::vector<bytes>& parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes repeated(const bytes& b, int n) { return joined(std::vector<bytes>(static_cast<std::size_t>(n), b)); }

// Returns the shortest of the runs, because interruptions by other work only ever add time. With
// runs at 0, f is not called and 1e300 comes back.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Every input is coded once in a single call and once cut into blocks with a fresh encode call
// each. Only the coders' output is counted, with no frame headers or checksums.
int blocks(const fs::path& root) {
    const auto calgary = corpus(root / "calgary"), canterbury = corpus(root / "canterbury");
    std::vector<bytes> each = calgary;
    each.insert(each.end(), canterbury.begin(), canterbury.end());
    const std::vector<std::pair<const char*, std::vector<bytes>>> sets = {
        {"each file", each},
        {"calgary joined", {joined(calgary)}},
        {"canterbury joined", {joined(canterbury)}},
        {"both joined", {joined(each)}},
        {"book1 x8", {repeated(rktest::read_file(root / "calgary" / "book1"), 8)}},
        {"pic x16", {repeated(rktest::read_file(root / "calgary" / "pic"), 16)}},
    };
    const std::size_t sizes[] = {256u << 10, 512u << 10, 1u << 20, 2u << 20, 4u << 20, 8u << 20};
    std::printf("restart loss: the frames' streams against one stream of the whole input, %% (negative: a gain)\n");
    std::printf("%-18s %-9s", "input", "coder");
    for (auto b : sizes) std::printf(" %8zuK", b >> 10);
    std::printf("\n");
    for (const auto& [name, inputs] : sets)
        for (const auto& c : rangekit::coders()) {
            // Sizes are summed over the set before the ratio is taken, so in "each file" large
            // files weigh more than small ones.
            double whole = 0;
            for (const auto& d : inputs) whole += static_cast<double>(c.encode(d).size());
            std::printf("%-18s %-9s", name, std::string(c.name).c_str());
            // A 600 KiB input at 256 KiB gives blocks of 256, 256 and 88 KiB. An input no longer
            // than b is passed whole and adds the same size to both sums.
            for (auto b : sizes) {
                double framed = 0;
                for (const auto& d : inputs)
                    for (std::size_t p = 0; p < d.size(); p += b)
                        framed += static_cast<double>(
                            c.encode(std::span(d).subspan(p, std::min(b, d.size() - p))).size());
                // With whole at 1000 bytes and framed at 1002 this prints +0.2000%.
                std::printf(" %+8.4f%%", 100 * (framed - whole) / whole);
            }
            std::printf("\n");
        }
    return 0;
}

// Entry [t][i] is the effect of byte i followed by t zero bytes. init_crc_table must run before
// crc32c_portable, which would otherwise read zeros.
std::uint32_t crc_table[8][256];

void init_crc_table() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // 0x82F63B78 is the CRC32C polynomial with its bits reversed, which is why bits leave at
        // the low end.
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        crc_table[0][i] = c;
    }
    // Each row pushes one more zero byte through the row before it, so the rows must be filled in
    // ascending order.
    for (int t = 1; t < 8; ++t)
        for (int i = 0; i < 256; ++i)
            crc_table[t][i] = (crc_table[t - 1][i] >> 8) ^ crc_table[0][crc_table[t - 1][i] & 0xFF];
}

// Handles eight bytes per step. The first has seven bytes after it and so uses row 7, the last
// uses row 0. This takes the low byte of a word as the first in memory, as a little-endian load
// gives.
std::uint32_t crc32c_portable(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = ~0u;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + 4, 4);
        // The state is 32 bits wide, so it overlaps only the first four of the eight bytes.
        a ^= c;
        c = crc_table[7][a & 0xFF] ^ crc_table[6][(a >> 8) & 0xFF] ^ crc_table[5][(a >> 16) & 0xFF] ^
            crc_table[4][a >> 24] ^ crc_table[3][b & 0xFF] ^ crc_table[2][(b >> 8) & 0xFF] ^
            crc_table[1][(b >> 16) & 0xFF] ^ crc_table[0][b >> 24];
    }
    // The last 0 to 7 bytes go one at a time: 13 bytes take one step above and five here. With n
    // at 0 the two inversions cancel and the result is 0.
    for (; n; --n) c = (c >> 8) ^ crc_table[0][(c ^ *p++) & 0xFF];
    return ~c;
}

#if defined(__x86_64__)
// The attribute enables the instructions for this function alone, so callers must first check that
// the processor has SSE4.2.
[[gnu::target("sse4.2")]] std::uint32_t crc32c_sse42(const std::uint8_t* p, std::size_t n) {
    // ~0u is a 32-bit value, so widening it leaves the upper half zero.
    std::uint64_t c = ~0u;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
    }
    for (; n; --n) c = _mm_crc32_u8(static_cast<std::uint32_t>(c), *p++);
    return ~static_cast<std::uint32_t>(c);
}
#endif

int checksums(const fs::path& root) {
    auto files = corpus(root / "calgary");
    const auto more = corpus(root / "canterbury");
    files.insert(files.end(), more.begin(), more.end());
    const bytes all = joined(files);
    // Whole copies are appended until 64 MiB is reached, so the size may run over; the rates use
    // the real size. The corpora must hold at least one byte for the loop to end.
    bytes big;
    while (big.size() < (std::size_t{64} << 20)) big.insert(big.end(), all.begin(), all.end());
    init_crc_table();
    // Writes to a volatile must happen, which keeps the compiler from dropping the timed calls as
    // unused.
    volatile std::uint64_t sink = 0;
    const double mb = static_cast<double>(big.size()) / 1e6;
    const double xxh = best_seconds(7, [&] { sink = sink + XXH64(big.data(), big.size(), 0); });
    const double crc = best_seconds(7, [&] { sink = sink + crc32c_portable(big.data(), big.size()); });
    std::printf("XXH64 %.0f MB/s; CRC32C portable (slice-by-8) %.0f MB/s", mb / xxh, mb / crc);
#if defined(__x86_64__)
    if (__builtin_cpu_supports("sse4.2")) {
        const double hw = best_seconds(7, [&] { sink = sink + crc32c_sse42(big.data(), big.size()); });
        std::printf("; CRC32C SSE4.2 %.0f MB/s", mb / hw);
    }
#endif
    std::printf("\n");
    // The coders are timed on a single copy of the corpora, so their seconds are divided by this
    // size and not by mb.
    const double cmb = static_cast<double>(all.size()) / 1e6;
    for (const auto& c : rangekit::coders()) {
        const double enc = best_seconds(3, [&] { sink = sink + c.encode(all).size(); });
        const bytes packed = c.encode(all);
        const double dec = best_seconds(3, [&] { sink = sink + c.decode(packed, rangekit::no_limit).data.size(); });
        const double x = xxh / mb, p = crc / mb;  // seconds per MB
        // The percentages are ratios of seconds per MB: a checksum at 10000 MB/s beside a coder at
        // 50 MB/s is 0.0001 / 0.02, or 0.5%.
        std::printf("%-9s encode %5.1f MB/s, decode %5.1f MB/s; one pass of XXH64 adds %.3f%% / %.3f%%, "
                    "portable CRC32C %.3f%% / %.3f%%\n",
                    std::string(c.name).c_str(), cmb / enc, cmb / dec, 100 * x / (enc / cmb), 100 * x / (dec / cmb),
                    100 * p / (enc / cmb), 100 * p / (dec / cmb));
    }
    return 0;
}

int expansion() {
    std::mt19937_64 g(1);
    for (const auto& c : rangekit::coders())
        for (const std::size_t n : {1u, 2u, 16u, 256u, 4096u, 65536u, 1u << 20}) {
            bytes random(n), rarest(n);
            for (auto& x : random) x = static_cast<std::uint8_t>(g());
            std::vector<std::uint32_t> count(256, 0);
            for (auto& x : rarest) {
                const auto m = std::min_element(count.begin(), count.end()) - count.begin();
                x = static_cast<std::uint8_t>(m);
                ++count[static_cast<std::size_t>(m)];
            }
            const double r = static_cast<double>(c.encode(random).size()) / static_cast<double>(n);
            const double q = static_cast<double>(c.encode(rarest).size()) / static_cast<double>(n);
            std::printf("%-9s %8zu bytes: random %.4f, rarest first %.4f bytes per byte (bound %.1f)\n",
                        std::string(c.name).c_str(), n, r, q,
                        static_cast<double>(c.max_stream(n)) / static_cast<double>(n));
        }
    return 0;
}

template <unsigned Bits, std::uint32_t Block, unsigned Lanes>
std::size_t static_size(const bytes& d) {
    bytes out;
    rk::block_driver<rk::static_order0<Bits>, rk::rans::coder<Lanes, Bits>, Block>::encode(d, out);
    return out.size();
}

int static_blocks(const fs::path& dir) {
    using sizer = std::size_t (*)(const bytes&);
    const std::pair<const char*, sizer> columns[] = {
        {"adaptive", [](const bytes& d) { return rangekit::find_coder("rcnocarry")->encode(d).size(); }},
        {"16K", &static_size<12, 1u << 14, 32>}, {"32K", &static_size<12, 1u << 15, 32>},
        {"64K", &static_size<12, 1u << 16, 32>}, {"128K", &static_size<12, 1u << 17, 32>},
        {"256K", &static_size<12, 1u << 18, 32>}, {"1M", &static_size<12, 1u << 20, 32>},
        {"64K/4", &static_size<12, 1u << 16, 4>}, {"64K/11b", &static_size<11, 1u << 16, 32>},
        {"64K/10b", &static_size<10, 1u << 16, 32>},
    };
    std::printf("%-14s %9s", "file", "bytes");
    for (const auto& c : columns) std::printf(" %9s", c.first);
    std::printf("\n");
    std::vector<std::size_t> total(std::size(columns));
    for (const char* part : {"calgary", "canterbury"})
        for (const auto& e : fs::directory_iterator(dir / part)) {
            const bytes d = rktest::read_file(e.path());
            std::printf("%-14s %9zu", e.path().filename().c_str(), d.size());
            for (std::size_t k = 0; k < std::size(columns); ++k) {
                const std::size_t n = columns[k].second(d);
                total[k] += n;
                std::printf(" %9zu", n);
            }
            std::printf("\n");
        }
    std::printf("%-14s %9s", "total", "");
    for (const std::size_t n : total) std::printf(" %9zu", n);
    std::printf("\n");
    return 0;
}

int methods(const fs::path& root) {
    auto files = corpus(root / "calgary");
    const auto more = corpus(root / "canterbury");
    files.insert(files.end(), more.begin(), more.end());
    const bytes all = joined(files);
    volatile std::uint64_t sink = 0;
    const double mb = static_cast<double>(all.size()) / 1e6;
    std::printf("%zu files, %zu bytes; joined: one input of them all\n", files.size(), all.size());
    std::printf("%-15s %-16s %-9s %12s %12s %12s %12s %10s %10s\n", "method", "model", "family", "each file", "of it side",
                "joined", "of it side", "enc MB/s", "dec MB/s");
    for (const auto& c : rangekit::coders()) {
        double each = 0, each_side = 0;
        for (const auto& f : files) {
            each += static_cast<double>(c.encode(f).size());
            each_side += c.side_bits(f) / 8;
        }
        const bytes packed = c.encode(all);
        if (c.decode(packed, rangekit::no_limit).data != all) {
            std::fprintf(stderr, "%s: the joined corpora do not decode back\n", std::string(c.name).c_str());
            return 1;
        }
        const double enc = best_seconds(5, [&] { sink = sink + c.encode(all).size(); });
        const double dec = best_seconds(5, [&] { sink = sink + c.decode(packed, rangekit::no_limit).data.size(); });
        std::printf("%-15s %-16s %-9s %12.0f %12.0f %12zu %12.0f %10.1f %10.1f\n", std::string(c.name).c_str(),
                    std::string(c.model).c_str(), std::string(c.family).c_str(), each, each_side, packed.size(),
                    c.side_bits(all) / 8, mb / enc, mb / dec);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "blocks" && argc == 3) return blocks(argv[2]);
    if (what == "checksums" && argc == 3) return checksums(argv[2]);
    if (what == "expansion" && argc == 2) return expansion();
    if (what == "static-blocks" && argc == 3) return static_blocks(argv[2]);
    if (what == "methods" && argc == 3) return methods(argv[2]);
    std::fprintf(stderr, "usage: file_measure blocks CORPUS_DIR | checksums CORPUS_DIR | expansion | methods CORPUS_DIR"
                         " | static-blocks CORPUS_DIR\n");
    return 2;
}
