// Writes N deterministic, mildly compressible bytes to stdout (not all one
// value), for the opt-in runs of many gigabytes through the real tools.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    std::uint64_t n = std::strtoull(argv[1], nullptr, 0);
    std::uint64_t x = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 1;
    static unsigned char buf[1 << 16];
    while (n) {
        std::size_t k = n < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf;
        for (std::size_t i = 0; i < k; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Mostly a few values, now and then any byte.
            buf[i] = static_cast<unsigned char>((x & 0xF00) ? (x & 3) + 'a' : (x >> 24));
        }
        if (std::fwrite(buf, 1, k, stdout) != k) return 2;
        n -= k;
    }
    return 0;
}
