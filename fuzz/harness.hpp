// What the fuzz targets check, written once over the coder type. Each target
// is this header bound to one tool's coder and one check (fuzz/target.cpp);
// the same code runs under libFuzzer and, without it, in the replay of the
// saved inputs (fuzz/replay.cpp).
//
// Both checks run the tool's own binding, rk::tool_driver<Coder>, on stdio
// streams over memory (fopencookie), so the driver and coder are the ones the
// tools run, byte routines included.
//
// Work per output byte. Every step of the decode loop decodes one symbol:
// either a byte that is written at once, or EOF_SYMBOL, which ends the run. A
// step costs one decode_target, a search of at most SYMBOLS counters, one
// narrow_interval and, at most, one model halving over SYMBOLS counters; the
// renormalisation inside narrow_interval reads at most `reads_per_symbol`
// compressed bytes, since a coder whose width is never zero after narrowing
// regains its full width in fewer shifts than its registers have bytes. So
// the work per output byte is bounded by a constant, and the streams here
// enforce the part that a broken coder would break:
//   - the compressed side may be read at most
//       prime_reads + reads_per_symbol * (symbols started)
//     bytes, 0xFF included past the end; a renormalisation loop that never
//     regains its width reads on forever and is stopped here with a report;
//   - encoding may write at most prime_reads + reads_per_symbol * (symbols
//     started) compressed bytes, for the same reason;
//   - a loop that neither reads nor writes is caught by the run's time-out
//     (libFuzzer's -timeout, the replay's alarm).
// A garbage stream may legitimately decode to a long output, up to some
// hundred times its length; decoding stops after `output_cap` bytes by
// refusing the next byte, which the driver reports as a write error, and
// that counts as a pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/driver.hpp"
#include "io/file_channel.hpp"

namespace rkfuzz {

// Generous for every coder here: registers are at most 64 bits wide, so a
// sound renormalisation reads at most 8 bytes per symbol; priming reads at
// most 8 (or 31 bits).
inline constexpr std::size_t prime_reads = 16;
inline constexpr std::size_t reads_per_symbol = 32;
// Past 65279 output bytes the halving models rescale, so a garbage stream
// that runs long exercises that too.
inline constexpr std::size_t output_cap = std::size_t{1} << 18;

[[noreturn]] inline void fail(const char* what, std::size_t a, std::size_t b) {
    std::fprintf(stderr, "rangekit fuzz: %s (%zu, %zu)\n", what, a, b);
    std::fflush(stderr);
    std::abort();
}

// Both sides of one run, with the counts that bound its work. The streams
// are unbuffered, so the counts are exact bytes passed, and the cap cuts the
// output at the byte.
struct run_streams {
    const std::uint8_t* in;
    std::size_t in_size;
    std::size_t in_pos = 0;
    std::size_t reads = 0;  // compressed bytes handed out, 0xFF past the end included
    bool compressed_in = false;
    std::vector<std::uint8_t> out;
    std::size_t out_cap = SIZE_MAX;
    bool compressed_out = false;

    // Symbols the driver has started: each one reads a plain byte when
    // encoding, or writes one when decoding (the last one, EOF_SYMBOL, does
    // neither).
    std::size_t symbols_started() const { return compressed_in ? out.size() + 1 : in_pos + 1; }
    std::size_t io_budget() const { return prime_reads + reads_per_symbol * symbols_started(); }
};

// Past the end of the compressed side a decoder reads 0xFF (the end-of-file
// value cut to eight bits). Here the end is never reported: 0xFF bytes are
// handed out instead, which no coder can tell from the end of file, and each
// is counted, so that a decoder reading on past the end is seen at once
// (stdio's end of file is sticky: once reported, the cookie is not asked
// again and the reads could not be counted).
inline std::FILE* open_input(run_streams& s) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, std::size_t n) -> ssize_t {
        auto* s = static_cast<run_streams*>(c);
        std::size_t k = n < s->in_size - s->in_pos ? n : s->in_size - s->in_pos;
        if (k) std::memcpy(buf, s->in + s->in_pos, k);
        s->in_pos += k;
        if (!s->compressed_in) return static_cast<ssize_t>(k);
        if (k < n) std::memset(buf + k, 0xFF, n - k);
        s->reads += n;
        if (s->reads > s->io_budget())
            fail("decoder reads without decoding: a renormalisation that does not end", s->reads, s->out.size());
        return static_cast<ssize_t>(n);
    };
    std::FILE* f = fopencookie(&s, "rb", io);
    if (f) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

inline std::FILE* open_output(run_streams& s) {
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* buf, std::size_t n) -> ssize_t {
        auto* s = static_cast<run_streams*>(c);
        if (s->out.size() + n > s->out_cap) return -1;
        s->out.insert(s->out.end(), buf, buf + n);
        if (s->compressed_out && s->out.size() > s->io_budget())
            fail("encoder writes without coding: a renormalisation that does not end", s->out.size(),
                 s->in_pos);
        return static_cast<ssize_t>(n);
    };
    std::FILE* f = fopencookie(&s, "wb", io);
    if (f) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

struct outcome {
    rk::run_status status;
    std::vector<std::uint8_t> bytes;
};

template <class Coder>
outcome decode(const std::uint8_t* data, std::size_t size, std::size_t cap) {
    static Coder coder;  // a tool has one record; so has each binding here
    run_streams s{};
    s.in = data;
    s.in_size = size;
    s.compressed_in = true;
    s.out_cap = cap;
    std::FILE* in = open_input(s);
    std::FILE* out = open_output(s);
    if (!in || !out) fail("cannot open memory streams", 0, 0);
    const rk::run_status status = rk::tool_driver<Coder>::decode(coder, in, out);
    std::fclose(out);
    std::fclose(in);
    return {status, std::move(s.out)};
}

template <class Coder>
std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size) {
    static Coder coder;
    run_streams s{};
    s.in = data;
    s.in_size = size;
    s.compressed_out = true;
    std::FILE* in = open_input(s);
    std::FILE* out = open_output(s);
    if (!in || !out) fail("cannot open memory streams", 0, 0);
    const rk::run_status status = rk::tool_driver<Coder>::encode(coder, in, out);
    if (std::fclose(out) != 0 || status != rk::run_status::done)
        fail("encoding failed in memory", static_cast<std::size_t>(status), 0);
    std::fclose(in);
    return std::move(s.out);
}

// (a) Any byte string as a stream: the run ends with this tool's own outcome,
// done or bad_stream (exit 0 or 6), or is cut by the output cap.
template <class Coder>
int decode_any(const std::uint8_t* data, std::size_t size) {
    const outcome r = decode<Coder>(data, size, output_cap);
    const bool capped = r.status == rk::run_status::write_error && r.bytes.size() == output_cap;
    if (r.status != rk::run_status::done && r.status != rk::run_status::bad_stream && !capped)
        fail("decoding ended with an outcome other than done or bad_stream", static_cast<std::size_t>(r.status),
             r.bytes.size());
    return 0;
}

// (b) Any byte string encodes to a stream that decodes back to it exactly,
// and so it does with 0xFF bytes appended (bytes past the end read as 0xFF).
template <class Coder>
int round_trip(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream = encode<Coder>(data, size);
    // One byte more than the input may be written: a decoder running past
    // the input's end is stopped there and reported as a mismatch.
    for (int extra = 0; extra < 2; ++extra) {
        const outcome r = decode<Coder>(stream.data(), stream.size(), size + 1);
        if (r.status != rk::run_status::done) fail("own stream not decoded", static_cast<std::size_t>(r.status), r.bytes.size());
        if (r.bytes.size() != size || (size && std::memcmp(r.bytes.data(), data, size) != 0))
            fail("own stream decoded to other bytes", size, r.bytes.size());
        stream.push_back(0xFF);
    }
    return 0;
}

}  // namespace rkfuzz
