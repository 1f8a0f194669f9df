// Codes a file with rc32 under a model of its own, through <rangekit/symbols.hpp>:
// the tools' adaptive order-0 model written out, so the stream is rc32's.
#include <rangekit/symbols.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

// 256 byte values and an end symbol, every count starting at 1, a byte's
// count up by one once it is coded (within rc32's limit: no halving).
struct order0 {
    std::array<std::uint32_t, 257> freq;
    std::uint32_t total = 257;
    order0() { freq.fill(1); }
    std::uint32_t cum(std::uint32_t s) const {
        std::uint32_t c = 0;
        for (std::uint32_t i = 0; i < s; ++i) c += freq[i];
        return c;
    }
    void update(std::uint32_t s) { ++freq[s], ++total; }
};

int main(int argc, char** argv) {
    if (argc != 3) return 2;  // own_model INPUT STREAM
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> data(std::istreambuf_iterator<char>(in), {});
    using rc32 = rangekit::coder<"rc32">;

    rangekit::symbol_encoder<rc32> enc;
    order0 m;
    for (std::uint32_t s : data) {
        if (enc.encode(m.cum(s), m.freq[s], m.total) != rangekit::symbol_fault::none) return 1;
        m.update(s);
    }
    if (enc.encode(m.cum(256), 1, m.total) != rangekit::symbol_fault::none) return 1;  // the end
    const std::vector<std::uint8_t> stream = enc.finish();

    rangekit::symbol_decoder<rc32> dec(stream);
    order0 d;
    std::vector<std::uint8_t> back;
    for (;;) {
        std::uint32_t t = 0, s = 0;
        if (dec.target(d.total, t) != rangekit::symbol_fault::none) return 1;
        while (d.cum(s + 1) <= t) ++s;  // the symbol whose [cum, cum + freq) holds t
        if (dec.consume(d.cum(s), d.freq[s], d.total) != rangekit::symbol_fault::none) return 1;
        if (s == 256) break;
        back.push_back(static_cast<std::uint8_t>(s));
        d.update(s);
    }
    if (back != data) return 1;
    std::ofstream out(argv[2], std::ios::binary);
    if (!out.write(reinterpret_cast<const char*>(stream.data()), stream.size())) return 1;
    std::printf("%zu bytes -> %zu bytes\n", data.size(), stream.size());
}
