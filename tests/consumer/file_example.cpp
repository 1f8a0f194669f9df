// Packs a file into a .rk file in memory and reads it back, through the
// installed <rangekit/file.hpp> and the xxHash header its package names.
#include <rangekit/file.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;  // file_example INPUT
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> data(std::istreambuf_iterator<char>(in), {});
    const std::vector<std::uint8_t> file = rangekit::compress(data, "rc32", 1024);
    const rangekit::decompressed back = rangekit::decompress(file);
    if (!back.status || back.data != data) return 1;
    std::printf("%zu bytes -> a .rk file of %zu bytes\n", data.size(), file.size());
}
