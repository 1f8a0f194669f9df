// Compresses a file with rc32 in memory, decodes it again, and writes the stream.
#include <rangekit/rangekit.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 2;  // example INPUT STREAM
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> data(std::istreambuf_iterator<char>(in), {});
    const std::vector<std::uint8_t> packed = rangekit::encode<"rc32">(data);
    const rangekit::decoded back = rangekit::decode<"rc32">(packed);
    if (back.result != rangekit::status::done || back.data != data) return 1;
    std::ofstream out(argv[2], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(packed.data()), packed.size())) return 1;
    std::printf("%zu bytes -> %zu bytes; ideal %.1f bytes\n", data.size(), packed.size(),
                rangekit::ideal_bits<"rc32">(data) / 8);
}
