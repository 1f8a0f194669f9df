// rangekit as a library: the suite's methods (a model with a coder) over
// memory and over callbacks, by type at compile time or by name at run time.
// Header-only, C++20.
//
//   #include <rangekit/rangekit.hpp>
//   std::vector<std::uint8_t> packed = rangekit::encode<"rc32">(data);
//   rangekit::decoded back = rangekit::decode<"rc32">(packed);
//   // back.result == rangekit::status::done, back.data == data
//
// Every call of a tool's method (rc32, ...) runs the tool's own driver, model
// and coder, so a stream made here is byte for byte the one the tool writes
// for the same input, and the other way round. The static methods
// (static0-rans4, ...) have no tool: their streams are made here, and are the
// same on every platform and whichever SIMD path runs. Calls keep no state between them and share none, so
// separate threads may code at once. Decoding never throws for bad data: its
// status tells, and an output limit bounds what a short stream may expand to
// (a run of 10^9 zero bytes encodes to about 750 bytes).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "coders/registry.hpp"
#include "models/adaptive_order0_sums.hpp"
#include "core/channels.hpp"
#include "core/coder_list.hpp"
#include "core/driver.hpp"
#include "ideal.hpp"

namespace rangekit {

using rk::read_callback;
using rk::write_callback;

// The tools' coders, as a compile-time list of entries (coders/registry.hpp):
// each has `name`, its traits and `record<Channel>`. `methods` is every
// method, the tools' and the static ones, each with name, id, family, model.
using registry = rk::registry;
using methods = rk::methods;
template <rk::fixed_name Name>
using coder = methods::find<Name>;

enum class status {
    done,          // the whole input coded, the end of the stream reached
    bad_stream,    // no encoder of this coder can have written the stream
    output_limit,  // decoding stopped at the output limit; the output so far is kept
    read_error,    // the read callback reported an error
    write_error,   // the write callback refused bytes
};

inline constexpr std::string_view describe(status s) {
    switch (s) {
        case status::done: return "done";
        case status::bad_stream: return "not a stream of this coder";
        case status::output_limit: return "output limit reached";
        case status::read_error: return "read error";
        case status::write_error: return "write error";
    }
    return "unknown status";
}

inline constexpr std::uint64_t no_limit = ~std::uint64_t{0};

struct decoded {
    status result;
    std::vector<std::uint8_t> data;
};

namespace detail {

template <class Entry, class Stream>
using record_for = typename Entry::template record<Stream>;
template <class Entry, class Stream>
using driver_for = rk::tool_driver<record_for<Entry, Stream>>;
// Decoding runs the tools' model with its running sums kept
// (models/adaptive_order0_sums.hpp): the same counts, so the same streams,
// with a search that steps over blocks of 16 by their sums. Encoding keeps
// the tools' own model, whose vector sums measured faster for cum_freq
// (whole-buffer calls on 4 MB of the corpora, one core, two alternating
// rounds: decode 1.17-1.27 times as fast for each of the six, rcnocarry 54
// -> 68 MB/s; encode through the sums model 0.88-0.95 times, so not).
template <class Entry, class Stream>
using decoder_for =
    rk::driver<record_for<Entry, Stream>, rk::freq_model_sums<record_for<Entry, Stream>::rescale_threshold>>;

// Each run's loop compiled as a function of its own with the model, the
// coder and the channels' byte paths inlined into it, as the tools' passes
// are. Left to the inliner's budget, the model's sum or a sink's put_byte
// stayed a call inside some coders' loops, and across a call the compiler
// keeps the floating-point registers in memory (rcdouble's whole-buffer
// encode ran 9-20% slower than the same loop over a raw pointer). The
// channels' cold paths stay calls.
template <class Entry, class Source, class Sink>
[[gnu::flatten, gnu::noinline]] rk::run_status encode_pass(Source in, Sink out) {
    typename Entry::template record<Sink> c{};
    return driver_for<Entry, Sink>::encode(c, in, out);
}

template <class Entry, class Source, class Sink>
[[gnu::flatten, gnu::noinline]] rk::run_status decode_pass(Source in, Sink out) {
    typename Entry::template record<Source> c{};
    return decoder_for<Entry, Source>::decode(c, in, out);
}

inline constexpr status from_run(rk::run_status r) {
    switch (r) {
        case rk::run_status::done: return status::done;
        case rk::run_status::bad_stream: return status::bad_stream;
        case rk::run_status::write_error: break;
    }
    return status::write_error;
}

// A static method's decode into a vector: each block's room is made once its
// head has been read and its payload is there, so that no more is set aside
// than the stream has shown to be its blocks'. A refused block leaves
// nothing behind: the output is the blocks before it, as decoding through
// callbacks writes them. The block that passes the limit is decoded aside,
// and what the limit allows of it kept, as the tools' methods keep every
// byte up to the limit; a refused one is refused, as it is through callbacks.
template <class Entry>
status decode_static(std::span<const std::uint8_t> in, std::uint64_t limit, std::vector<std::uint8_t>& out) {
    using driver = typename Entry::driver;
    auto st = std::make_unique<typename driver::state>();
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    for (;;) {
        std::uint32_t n = 0, m = 0;
        if (!driver::read_head(*st, p, end, n, m)) return status::bad_stream;
        if (n == 0) break;
        if (static_cast<std::size_t>(end - p) < m) return status::bad_stream;
        const std::span<const std::uint8_t> payload(p, m);
        p += m;
        // Once a first head holds, room for what the stream will most likely
        // decode to, so that the output does not move as it grows: four
        // times the stream (more than order-0 coding of any but very skewed
        // data gives), within the limit. What the stream declares is not
        // trusted for it.
        if (out.capacity() == out.size())
            out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(limit - out.size(), 4 * std::uint64_t{in.size()})));
        if (n > limit - out.size()) {
            std::vector<std::uint8_t> aside(n);
            if (!driver::decode_payload(*st, payload, aside)) return status::bad_stream;
            out.insert(out.end(), aside.begin(), aside.begin() + static_cast<std::ptrdiff_t>(limit - out.size()));
            return status::output_limit;
        }
        const std::size_t at = out.size();
        out.resize(at + n);
        if (!driver::decode_payload(*st, payload, std::span(out).subspan(at))) {
            out.resize(at);
            return status::bad_stream;
        }
    }
    return p == end ? status::done : status::bad_stream;
}

// Reads up to n bytes from a callback; the count, or -1 on a read error.
inline std::ptrdiff_t read_up_to(const read_callback& read, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::ptrdiff_t r = read(buf + got, n - got);
        if (r < 0 || static_cast<std::size_t>(r) > n - got) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::ptrdiff_t>(got);
}

template <class Entry>
status encode_static_stream(const read_callback& read, const write_callback& write) {
    using driver = typename Entry::driver;
    auto st = std::make_unique<typename driver::state>();
    std::vector<std::uint8_t> block(driver::block_size), out;
    for (;;) {
        const std::ptrdiff_t n = read_up_to(read, block.data(), block.size());
        if (n < 0) return status::read_error;
        if (n == 0) break;
        out.clear();
        driver::encode_block(*st, std::span<const std::uint8_t>(block).first(static_cast<std::size_t>(n)), out);
        if (!write(out.data(), out.size())) return status::write_error;
        if (static_cast<std::size_t>(n) < block.size()) break;
    }
    const std::uint8_t end = 0;
    return write(&end, 1) ? status::done : status::write_error;
}

// Reads a static method's stream a block at a time: a window over the input
// as large as the longest block's stream, refilled as the heads are read.
template <class Entry>
status decode_static_stream(const read_callback& read, const write_callback& write, std::uint64_t limit) {
    using driver = typename Entry::driver;
    auto st = std::make_unique<typename driver::state>();
    std::vector<std::uint8_t> buf(driver::max_block_stream(driver::block_size)), block(driver::block_size);
    std::size_t pos = 0, len = 0;
    bool ended = false;
    // Makes at least `want` bytes lie at buf[pos...], or as many as are left.
    auto fill = [&](std::size_t want) -> bool {
        if (len - pos >= want || ended) return true;
        std::memmove(buf.data(), buf.data() + pos, len - pos);
        len -= pos;
        pos = 0;
        const std::ptrdiff_t r = read_up_to(read, buf.data() + len, buf.size() - len);
        if (r < 0) return false;
        if (len + static_cast<std::size_t>(r) < buf.size()) ended = true;
        len += static_cast<std::size_t>(r);
        return true;
    };
    std::uint64_t written = 0;
    for (;;) {
        if (!fill(driver::max_head)) return status::read_error;
        const std::uint8_t* p = buf.data() + pos;
        std::uint32_t n = 0, m = 0;
        if (!driver::read_head(*st, p, buf.data() + len, n, m)) return status::bad_stream;
        pos = static_cast<std::size_t>(p - buf.data());
        if (n == 0) break;
        if (!fill(m)) return status::read_error;
        if (len - pos < m) return status::bad_stream;
        if (!driver::decode_payload(*st, {buf.data() + pos, m}, {block.data(), n})) return status::bad_stream;
        pos += m;
        // The block that passes the limit gives what the limit allows of it,
        // as the tools' methods write every byte up to the limit.
        const std::uint64_t allowed = std::min<std::uint64_t>(n, limit - written);
        if (allowed != 0 && !write(block.data(), static_cast<std::size_t>(allowed))) return status::write_error;
        written += allowed;
        if (allowed < n) return status::output_limit;
    }
    // Nothing may follow the end.
    if (!fill(1)) return status::read_error;
    return pos == len ? status::done : status::bad_stream;
}

}  // namespace detail

// --- By type: Entry is a registry entry, coder<"rc32"> say. ---------------

template <class Entry>
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out;
    if constexpr (rk::static_entry<Entry>) {
        Entry::driver::encode(in, out);
    } else {
        out.reserve(in.size() + 64);
        rk::memory_source src{in.data(), in.data() + in.size()};
        rk::vector_sink sink{&out};
        detail::encode_pass<Entry>(&src, &sink);
        sink.finish();
    }
    return out;
}

// At most `limit` bytes of output; past it, status::output_limit.
template <class Entry>
decoded decode(std::span<const std::uint8_t> in, std::uint64_t limit = no_limit) {
    decoded d{status::done, {}};
    if constexpr (rk::static_entry<Entry>) {
        d.result = detail::decode_static<Entry>(in, limit, d.data);
    } else {
        rk::memory_source src{in.data(), in.data() + in.size()};
        rk::vector_sink sink{&d.data, limit};
        const rk::run_status r = detail::decode_pass<Entry>(&src, &sink);
        sink.finish();
        d.result = sink.refused ? status::output_limit : detail::from_run(r);
    }
    return d;
}

// Streaming: the input comes from `read` and the output goes to `write`, a
// buffer at a time, in constant memory whatever the length. Once `read` has
// failed, `write` is not called again (status::read_error): what was
// written before is the start of the output (decoding) or of the stream
// (encoding), never a whole stream of what was read.
template <class Entry>
status encode(read_callback read, write_callback write) {
    if constexpr (rk::static_entry<Entry>) {
        return detail::encode_static_stream<Entry>(read, write);
    } else {
        auto src = std::make_unique<rk::callback_source>();
        auto sink = std::make_unique<rk::callback_sink>();
        src->read = std::move(read);
        src->closes = sink.get();
        sink->write = std::move(write);
        const rk::run_status r = detail::encode_pass<Entry>(src.get(), sink.get());
        const bool written = sink->finish();
        if (src->failed) return status::read_error;
        if (!written || r != rk::run_status::done) return status::write_error;
        return status::done;
    }
}

template <class Entry>
status decode(read_callback read, write_callback write, std::uint64_t limit = no_limit) {
    if constexpr (rk::static_entry<Entry>) {
        return detail::decode_static_stream<Entry>(read, write, limit);
    } else {
        auto src = std::make_unique<rk::callback_source>();
        auto sink = std::make_unique<rk::callback_sink>();
        src->read = std::move(read);
        src->closes = sink.get();
        sink->write = std::move(write);
        sink->limit = limit;
        const rk::run_status r = detail::decode_pass<Entry>(src.get(), sink.get());
        const bool written = sink->finish();
        if (src->failed) return status::read_error;
        if (!written) return status::write_error;
        if (sink->limited) return status::output_limit;
        return detail::from_run(r);
    }
}

// The ideal code length of `in` in bits under the method's own model.
// For the tools' methods: the sum of log2(total / freq) over the model
// states the driver hands the coder, EOF_SYMBOL included, its halvings (at
// the threshold and any the coder asks for early) counted as part of the
// model. For the static methods: each block's bytes under its quantised
// table; the tables themselves are side_bits. A stream can exceed the sum of
// the two only by what the coder itself loses.
template <class Entry>
double ideal_bits(std::span<const std::uint8_t> in) {
    if constexpr (rk::static_entry<Entry>) {
        return Entry::driver::costs(in).ideal_bits;
    } else {
        rk::memory_source src{in.data(), in.data() + in.size()};
        rk::discard_sink sink;
        bit_sum bits;
        using record = typename Entry::template record<rk::discard_sink*>;
        record c{};
        rk::tool_driver<record, summing_observer>::encode(c, &src, &sink, summing_observer(&bits));
        return bits.sum;
    }
}

// The bits a method's stream spends describing its model apart from the
// coded symbols: the static methods' tables, block lengths and end (each
// payload's own length field counts with the payload, as the coder's); 0 for
// the adaptive model, which the decoder rebuilds from the symbols.
template <class Entry>
double side_bits(std::span<const std::uint8_t> in) {
    if constexpr (rk::static_entry<Entry>) {
        return Entry::driver::costs(in).side_bits;
    } else {
        (void)in;
        return 0;
    }
}

// --- By name at compile time: encode<"rc32">(data). -----------------------

template <rk::fixed_name Name>
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> in) {
    return encode<coder<Name>>(in);
}
template <rk::fixed_name Name>
decoded decode(std::span<const std::uint8_t> in, std::uint64_t limit = no_limit) {
    return decode<coder<Name>>(in, limit);
}
template <rk::fixed_name Name>
status encode(read_callback read, write_callback write) {
    return encode<coder<Name>>(std::move(read), std::move(write));
}
template <rk::fixed_name Name>
status decode(read_callback read, write_callback write, std::uint64_t limit = no_limit) {
    return decode<coder<Name>>(std::move(read), std::move(write), limit);
}
template <rk::fixed_name Name>
double ideal_bits(std::span<const std::uint8_t> in) {
    return ideal_bits<coder<Name>>(in);
}
template <rk::fixed_name Name>
double side_bits(std::span<const std::uint8_t> in) {
    return side_bits<coder<Name>>(in);
}

// --- By name at run time. --------------------------------------------------

// How a stream decoded against the length it must have (a .rk frame's).
enum class block_outcome { exact, bad_stream, too_long, too_short };

struct coder_info {
    std::string_view name;
    // The method's number in files that name it (the .rk format): given once,
    // never changed or reused.
    std::uint8_t id;
    // The coder's family ("interval", "rans") and the model's name
    // ("adaptive-order0", "static-order0").
    std::string_view family;
    std::string_view model;
    // A tool of its own writes the same bare stream (build/<name>): the
    // tools' methods. The traits from rescale_threshold to halves_early are
    // theirs, of the adaptive model; a static method has 0, false, no_limit.
    bool tool;
    // The model's counters are halved whenever their total exceeds this.
    std::uint32_t rescale_threshold;
    // Halving is part of ordinary use (no length limit).
    bool rescales;
    // The longest input coded with the counters only growing, or no_limit.
    std::uint64_t length_limit;
    // The coder may halve the model early, before a symbol.
    bool halves_early;
    // Some byte strings are not streams of this coder (status::bad_stream).
    bool may_refuse;
    // No stream ends with 0xFF and an empty input gives an empty stream.
    bool trims_tail;
    // The static models' block: every block but the last holds this many
    // bytes; 0 for the adaptive model.
    std::uint32_t block_size;

    std::vector<std::uint8_t> (*encode)(std::span<const std::uint8_t> in);
    decoded (*decode)(std::span<const std::uint8_t> in, std::uint64_t limit);
    status (*encode_stream)(read_callback read, write_callback write);
    status (*decode_stream)(read_callback read, write_callback write, std::uint64_t limit);
    double (*ideal_bits)(std::span<const std::uint8_t> in);
    double (*side_bits)(std::span<const std::uint8_t> in);

    // What the .rk format runs: the stream of `in` appended to `out`; the
    // stream decoded into exactly out.size() bytes; and the longest stream
    // an input of n bytes can have, which a reader holds a frame's declared
    // length to.
    void (*append)(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
    block_outcome (*decode_exact)(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out);
    std::uint64_t (*max_stream)(std::uint64_t n);
};

namespace detail {

template <class Entry>
void append(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    if constexpr (rk::static_entry<Entry>) {
        Entry::driver::encode(in, out);
    } else {
        // Room for a stream of a little over 8 bits a byte, the most an input
        // but a pathological one takes; past it the vector grows.
        out.reserve(out.size() + in.size() + in.size() / 8 + 64);
        rk::memory_source src{in.data(), in.data() + in.size()};
        rk::vector_sink sink{&out};
        detail::encode_pass<Entry>(&src, &sink);
        sink.finish();
    }
}

template <class Entry>
block_outcome decode_exact(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
    if constexpr (rk::static_entry<Entry>) {
        std::size_t at = 0;
        bool too_long = false;
        const rk::block_status r = Entry::driver::decode(stream, [&](std::uint32_t n) -> std::uint8_t* {
            if (n > out.size() - at) {
                too_long = true;
                return nullptr;
            }
            at += n;
            return out.data() + at - n;
        });
        if (too_long) return block_outcome::too_long;
        if (r != rk::block_status::done) return block_outcome::bad_stream;
        return at == out.size() ? block_outcome::exact : block_outcome::too_short;
    } else {
        rk::memory_source src{stream.data(), stream.data() + stream.size()};
        rk::span_sink sink{out.data(), out.data() + out.size()};
        const rk::run_status r = detail::decode_pass<Entry>(&src, &sink);
        if (sink.overflow) return block_outcome::too_long;
        if (r != rk::run_status::done) return block_outcome::bad_stream;
        return sink.pos == sink.end ? block_outcome::exact : block_outcome::too_short;
    }
}

template <class Entry>
constexpr std::uint64_t max_stream(std::uint64_t n) {
    if constexpr (rk::static_entry<Entry>) {
        return Entry::driver::max_stream(n);
    } else {
        // The interval coders' registers are at most 64 bits wide, and after
        // narrowing to a non-empty sub-interval a renormalisation shifts out
        // at most 8 bytes; so a stream holds at most 8 bytes for each of the
        // n + 1 symbols (EOF_SYMBOL included) and a flush of at most 8.
        return 8 * (n + 1) + 8;
    }
}

template <class Entry>
constexpr coder_info info_of() {
    if constexpr (rk::static_entry<Entry>) {
        return {Entry::name, Entry::id, Entry::family, Entry::model, Entry::tool,
                0, false, no_limit, false, Entry::may_refuse, false, Entry::block_size,
                &rangekit::encode<Entry>, &rangekit::decode<Entry>, &rangekit::encode<Entry>,
                &rangekit::decode<Entry>, &rangekit::ideal_bits<Entry>, &rangekit::side_bits<Entry>,
                &append<Entry>, &decode_exact<Entry>, &max_stream<Entry>};
    } else {
        return {Entry::name, Entry::id, Entry::family, Entry::model, Entry::tool,
                Entry::rescale_threshold, Entry::rescales, Entry::length_limit, Entry::halves_early,
                Entry::may_refuse, Entry::trims_tail, 0,
                &rangekit::encode<Entry>, &rangekit::decode<Entry>, &rangekit::encode<Entry>,
                &rangekit::decode<Entry>, &rangekit::ideal_bits<Entry>, &rangekit::side_bits<Entry>,
                &append<Entry>, &decode_exact<Entry>, &max_stream<Entry>};
    }
}

template <class... Entries>
constexpr auto info_table(rk::coder_list<Entries...>*) {
    return std::array<coder_info, sizeof...(Entries)>{info_of<Entries>()...};
}

inline constexpr auto coder_table = info_table(static_cast<methods*>(nullptr));

}  // namespace detail

// Every method of the suite, in the order of the registry: the tools' first.
inline std::span<const coder_info> coders() { return detail::coder_table; }

// The method of that name, or null.
inline const coder_info* find_coder(std::string_view name) {
    for (const auto& c : detail::coder_table)
        if (c.name == name) return &c;
    return nullptr;
}

// The method of that id, or null.
inline const coder_info* find_coder_by_id(std::uint8_t id) {
    for (const auto& c : detail::coder_table)
        if (c.id == id) return &c;
    return nullptr;
}

// The SIMD path that the rANS methods run: "scalar", "sse4.1", "avx2",
// "avx512" (x86-64) or "neon" (64-bit ARM), the best the processor has unless
// the environment variable RANGEKIT_SIMD names a lower one at the first call.
// Every path writes and reads the same streams; the choice is of speed only.
inline std::string_view simd_path() { return rk::rans::simd::name(rk::rans::simd::active()); }

// Sets the path for every thread: a name above, or "auto" for the best; false,
// with nothing changed, for a path that this processor or build lacks.
inline bool set_simd(std::string_view name) { return rk::rans::simd::set_path(name); }

}  // namespace rangekit
