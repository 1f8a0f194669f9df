// rans_speed: the rANS methods' encode and decode speeds in memory, each
// SIMD path of static0-rans32 and static0-rans4 beside htscodecs' rANS 4x16
// and 32x16 order-0 (its public calls only), in alternating rounds over the
// same input; and the sizes. Built where libhtscodecs-dev is installed.
//
//   taskset -c 3 rans_speed [--rounds N] [--mb M] [FILE...]
//
// The input is the files given (by default the Calgary and Canterbury
// corpora beside the tree) concatenated and repeated to at least M MB
// (default 100). Every contender runs once per round, encode then decode,
// and its best and median round are reported, in MB/s of the input (10^6
// bytes a second). Each contender's decode is checked against the input
// before the timing. The rows:
//   driver   the method's block driver, into buffers kept between rounds
//   library  rangekit::encode / decode, which allocate their results
//   kernel   the coder alone on each 128 KiB block, tables built beforehand
//   htscodecs  rans_compress_to_4x16 / rans_uncompress_to_4x16, one call on
//            the whole input, into buffers kept between rounds; "alloc":
//            rans_compress_4x16 / rans_uncompress_4x16, which allocate their
//            results, as the library's calls do
#include <htscodecs/rANS_static4x16.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <rangekit/rangekit.hpp>

namespace fs = std::filesystem;
namespace simd = rk::rans::simd;
using bytes = std::vector<std::uint8_t>;

namespace {

bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct contender {
    std::string name;
    std::function<void()> encode, decode;
    std::function<bool()> check;       // after one encode and decode
    std::function<std::size_t()> size;  // the stream's, after an encode
    std::function<void()> before;       // sets what the run needs (the path)
    std::vector<double> enc, dec;
};

double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Entry>
struct method_runs {
    using driver = typename Entry::driver;
    const bytes& in;
    bytes stream, back;
    explicit method_runs(const bytes& i) : in(i), back(i.size()) {}
    void encode() {
        stream.clear();
        driver::encode(in, stream);
    }
    void decode() {
        std::size_t at = 0;
        const auto r = driver::decode(stream, [&](std::uint32_t n) -> std::uint8_t* {
            if (n > back.size() - at) return nullptr;
            at += n;
            return back.data() + at - n;
        });
        if (r != rk::block_status::done || at != in.size()) std::abort();
    }
};

// The coder alone over each block of the input, with each block's tables
// built before the timing.
template <class Entry>
struct kernel_runs {
    using driver = typename Entry::driver;
    using coder = typename driver::coder_type;
    struct block {
        std::span<const std::uint8_t> in;
        std::unique_ptr<typename coder::tables> t;
        std::span<const std::uint8_t> payload;
    };
    std::vector<block> blocks;
    bytes room, payloads, back;
    std::size_t total = 0;
    explicit kernel_runs(const bytes& in) : back(in.size()) {
        for (std::size_t pos = 0; pos < in.size(); pos += driver::block_size) {
            block b;
            b.in = std::span<const std::uint8_t>(in).subspan(pos, std::min<std::size_t>(driver::block_size, in.size() - pos));
            typename driver::model_type m;
            m.quantise(driver::model_type::count(b.in));
            b.t = std::make_unique<typename coder::tables>();
            coder::build_encoder(*b.t, m);
            coder::build_decoder(*b.t, m);
            blocks.push_back(std::move(b));
        }
        room.resize(coder::max_payload(driver::block_size));
        payloads.resize(coder::max_payload(in.size()) + 4 * coder::lanes * blocks.size());
    }
    void encode() {
        std::size_t at = 0;
        for (auto& b : blocks) {
            const auto p = coder::encode(b.in, *b.t, room.data());
            std::memcpy(payloads.data() + at, p.data(), p.size());
            b.payload = {payloads.data() + at, p.size()};
            at += p.size();
        }
        total = at;
    }
    void decode() {
        std::size_t at = 0;
        for (auto& b : blocks) {
            if (!coder::decode(b.payload, *b.t, {back.data() + at, b.in.size()})) std::abort();
            at += b.in.size();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    double mb = 100;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (a == "--mb" && i + 1 < argc) {
            mb = std::atof(argv[++i]);
        } else if (a == "--help") {
            std::puts("usage: rans_speed [--rounds N] [--mb M] [FILE...]");
            return 0;
        } else {
            files.emplace_back(a);
        }
    }
    if (files.empty()) {
        for (const char* set : {"calgary", "canterbury"}) {
            const fs::path dir = fs::path(RANGEKIT_CORPUS_DIR) / set;
            if (!fs::is_directory(dir)) continue;
            std::vector<fs::path> in_set;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file() && e.path().filename() != "README.md") in_set.push_back(e.path());
            std::sort(in_set.begin(), in_set.end());
            files.insert(files.end(), in_set.begin(), in_set.end());
        }
    }
    bytes one;
    for (const auto& f : files) {
        const bytes b = read_file(f);
        one.insert(one.end(), b.begin(), b.end());
    }
    if (one.empty()) {
        std::fprintf(stderr, "rans_speed: no input\n");
        return 2;
    }
    bytes in;
    while (static_cast<double>(in.size()) < mb * 1e6) in.insert(in.end(), one.begin(), one.end());
    std::printf("input: %zu files, %zu bytes, repeated to %zu bytes; %d rounds\n", files.size(), one.size(),
                in.size(), rounds);

    std::vector<contender> cs;
    method_runs<rangekit::coder<"static0-rans32">> r32(in);
    method_runs<rangekit::coder<"static0-rans4">> r4(in);
    kernel_runs<rangekit::coder<"static0-rans32">> k32(in);
    kernel_runs<rangekit::coder<"static0-rans4">> k4(in);
    for (simd::path p : {simd::path::scalar, simd::path::sse41, simd::path::avx2, simd::path::avx512, simd::path::neon}) {
        if (!simd::supported(p)) continue;
        const std::string pn(simd::name(p));
        auto set = [p] { simd::set_path(p); };
        cs.push_back({"static0-rans32 driver " + pn, [&] { r32.encode(); }, [&] { r32.decode(); },
                      [&] { return r32.back == in; }, [&] { return r32.stream.size(); }, set, {}, {}});
        cs.push_back({"static0-rans32 kernel " + pn, [&] { k32.encode(); }, [&] { k32.decode(); },
                      [&] { return k32.back == in; }, [&] { return k32.total; }, set, {}, {}});
        // The 4-lane method's kernel under each path (a path that does not fit
        // 4 lanes runs the next below that does).
        cs.push_back({"static0-rans4  driver " + pn, [&] { r4.encode(); }, [&] { r4.decode(); },
                      [&] { return r4.back == in; }, [&] { return r4.stream.size(); }, set, {}, {}});
        cs.push_back({"static0-rans4  kernel " + pn, [&] { k4.encode(); }, [&] { k4.decode(); },
                      [&] { return k4.back == in; }, [&] { return k4.total; }, set, {}, {}});
    }
    // The library's whole calls, on the best path.
    bytes lib_stream;
    rangekit::decoded lib_back;
    cs.push_back({"static0-rans32 library " + std::string(simd::name(simd::best())),
                  [&] { lib_stream = rangekit::encode<"static0-rans32">(in); },
                  [&] { lib_back = rangekit::decode<"static0-rans32">(lib_stream); },
                  [&] { return lib_back.result == rangekit::status::done && lib_back.data == in; },
                  [&] { return lib_stream.size(); }, [] { simd::set_path(simd::best()); }, {}, {}});
    // htscodecs, order 0, 4 and 32 ways.
    const unsigned bound = rans_compress_bound_4x16(static_cast<unsigned>(in.size()), RANS_ORDER_X32);
    bytes h4(bound), h32(bound), hback(in.size());
    unsigned h4n = 0, h32n = 0;
    auto hts = [&](int order, bytes& out, unsigned& n) {
        n = static_cast<unsigned>(out.size());
        if (!rans_compress_to_4x16(in.data(), static_cast<unsigned>(in.size()), out.data(), &n, order)) std::abort();
    };
    auto unhts = [&](bytes& out, unsigned n) {
        unsigned m = static_cast<unsigned>(hback.size());
        if (!rans_uncompress_to_4x16(out.data(), n, hback.data(), &m) || m != in.size()) std::abort();
    };
    // Its allocating calls, beside the library's, which allocate too.
    unsigned char* ha = nullptr;
    unsigned han = 0;
    unsigned char* hb = nullptr;
    cs.push_back({"htscodecs 32x16 order-0 alloc",
                  [&] {
                      std::free(ha);
                      ha = rans_compress_4x16(in.data(), static_cast<unsigned>(in.size()), &han, RANS_ORDER_X32);
                  },
                  [&] {
                      std::free(hb);
                      unsigned m = 0;
                      hb = rans_uncompress_4x16(ha, han, &m);
                      if (!hb || m != in.size()) std::abort();
                  },
                  [&] { return std::memcmp(hb, in.data(), in.size()) == 0; }, [&] { return std::size_t{han}; }, [] {},
                  {}, {}});
    cs.push_back({"htscodecs 4x16 order-0", [&] { hts(0, h4, h4n); }, [&] { unhts(h4, h4n); },
                  [&] { return hback == in; }, [&] { return std::size_t{h4n}; }, [] {}, {}, {}});
    cs.push_back({"htscodecs 32x16 order-0", [&] { hts(RANS_ORDER_X32, h32, h32n); }, [&] { unhts(h32, h32n); },
                  [&] { return hback == in; }, [&] { return std::size_t{h32n}; }, [] {}, {}, {}});

    for (auto& c : cs) {
        c.before();
        c.encode();
        c.decode();
        if (!c.check()) {
            std::fprintf(stderr, "rans_speed: %s does not decode its own stream\n", c.name.c_str());
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (auto& c : cs) {
            c.before();
            c.enc.push_back(seconds(c.encode));
            c.dec.push_back(seconds(c.decode));
        }
    }
    simd::set_path(simd::best());
    const double n = static_cast<double>(in.size());
    const contender& ref = cs.back();  // htscodecs 32x16
    std::printf("%-32s %12s %9s %9s %9s %9s %7s %7s\n", "", "bytes", "enc best", "enc med", "dec best", "dec med",
                "enc/32", "dec/32");
    for (const auto& c : cs) {
        std::printf("%-32s %12zu %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f\n", c.name.c_str(), c.size(), n / best(c.enc) / 1e6,
                    n / median(c.enc) / 1e6, n / best(c.dec) / 1e6, n / median(c.dec) / 1e6,
                    median(ref.enc) / median(c.enc), median(ref.dec) / median(c.dec));
    }
    std::puts("enc/32, dec/32: speed over htscodecs 32x16 order-0's, of the median rounds");
    std::free(ha);
    std::free(hb);
    return 0;
}
