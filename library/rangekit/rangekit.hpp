// rangekit as a library: the suite's coders over memory and over callbacks,
// by type at compile time or by name at run time. Header-only, C++20.
//
//   #include <rangekit/rangekit.hpp>
//   std::vector<std::uint8_t> packed = rangekit::encode<"rc32">(data);
//   rangekit::decoded back = rangekit::decode<"rc32">(packed);
//   // back.result == rangekit::status::done, back.data == data
//
// Every call runs the tools' own driver, model and coder, so a stream made
// here is byte for byte the one the tool writes for the same input, and the
// other way round. Calls keep no state between them and share none, so
// separate threads may code at once. Decoding never throws for bad data: its
// status tells, and an output limit bounds what a short stream may expand to
// (a run of 10^9 zero bytes encodes to about 750 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "coders/registry.hpp"
#include "core/channels.hpp"
#include "core/coder_list.hpp"
#include "core/driver.hpp"
#include "ideal.hpp"

namespace rangekit {

using rk::read_callback;
using rk::write_callback;

// The coders, as a compile-time list of entries (coders/registry.hpp): each
// has `name`, its traits and `record<Channel>`.
using registry = rk::registry;
template <rk::fixed_name Name>
using coder = registry::find<Name>;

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
using driver_for = rk::tool_driver<typename Entry::template record<Stream>>;

// Each run's loop compiled as a function of its own with the model, the
// coder and the channels' byte paths inlined into it, as the tools' passes
// are. Left to the inliner's budget, the model's sum or a sink's put_byte
// stayed a call inside some coders' loops, and across a call the compiler
// keeps the floating-point registers in memory (rcdouble's whole-buffer
// encode ran 9-20% slower than the same loop over a raw pointer). The
// channels' cold paths stay calls.
template <class Entry, class Source, class Sink>
[[gnu::flatten, gnu::noinline]] int encode_pass(Source in, Sink out) {
    typename Entry::template record<Sink> c{};
    return driver_for<Entry, Sink>::encode(c, in, out);
}

template <class Entry, class Source, class Sink>
[[gnu::flatten, gnu::noinline]] int decode_pass(Source in, Sink out) {
    typename Entry::template record<Source> c{};
    return driver_for<Entry, Source>::decode(c, in, out);
}

inline status from_exit(int code) {
    return code == rk::EXIT_DONE ? status::done : code == rk::EXIT_BAD_STREAM ? status::bad_stream : status::write_error;
}

}  // namespace detail

// --- By type: Entry is a registry entry, coder<"rc32"> say. ---------------

template <class Entry>
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out;
    out.reserve(in.size() + 64);
    rk::memory_source src{in.data(), in.data() + in.size()};
    rk::vector_sink sink{&out};
    detail::encode_pass<Entry>(&src, &sink);
    sink.finish();
    return out;
}

// At most `limit` bytes of output; past it, status::output_limit.
template <class Entry>
decoded decode(std::span<const std::uint8_t> in, std::uint64_t limit = no_limit) {
    decoded d{status::done, {}};
    rk::memory_source src{in.data(), in.data() + in.size()};
    rk::vector_sink sink{&d.data, limit};
    const int r = detail::decode_pass<Entry>(&src, &sink);
    sink.finish();
    d.result = sink.refused ? status::output_limit : detail::from_exit(r);
    return d;
}

// Streaming: the input comes from `read` and the output goes to `write`, a
// buffer at a time, in constant memory whatever the length. Once `read` has
// failed, `write` is not called again (status::read_error): what was
// written before is the start of the output (decoding) or of the stream
// (encoding), never a whole stream of what was read.
template <class Entry>
status encode(read_callback read, write_callback write) {
    auto src = std::make_unique<rk::callback_source>();
    auto sink = std::make_unique<rk::callback_sink>();
    src->read = std::move(read);
    src->closes = sink.get();
    sink->write = std::move(write);
    const int r = detail::encode_pass<Entry>(src.get(), sink.get());
    const bool written = sink->finish();
    if (src->failed) return status::read_error;
    if (!written || r != rk::EXIT_DONE) return status::write_error;
    return status::done;
}

template <class Entry>
status decode(read_callback read, write_callback write, std::uint64_t limit = no_limit) {
    auto src = std::make_unique<rk::callback_source>();
    auto sink = std::make_unique<rk::callback_sink>();
    src->read = std::move(read);
    src->closes = sink.get();
    sink->write = std::move(write);
    sink->limit = limit;
    const int r = detail::decode_pass<Entry>(src.get(), sink.get());
    const bool written = sink->finish();
    if (src->failed) return status::read_error;
    if (!written) return status::write_error;
    if (sink->limited) return status::output_limit;
    return detail::from_exit(r);
}

// The ideal code length of `in` in bits under the coder's own model: the sum
// of log2(total / freq) over the model states the driver hands the coder,
// EOF_SYMBOL included, its halvings (at the threshold and any the coder asks
// for early) counted as part of the model. A stream can exceed it only by
// what the coder itself loses.
template <class Entry>
double ideal_bits(std::span<const std::uint8_t> in) {
    rk::memory_source src{in.data(), in.data() + in.size()};
    rk::discard_sink sink;
    bit_sum bits;
    using record = typename Entry::template record<rk::discard_sink*>;
    record c{};
    rk::tool_driver<record, summing_observer>::encode(c, &src, &sink, summing_observer(&bits));
    return bits.sum;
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

// --- By name at run time. --------------------------------------------------

struct coder_info {
    std::string_view name;
    // The coder's number in files that name it (the .rk format): given once,
    // never changed or reused.
    std::uint8_t id;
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

    std::vector<std::uint8_t> (*encode)(std::span<const std::uint8_t> in);
    decoded (*decode)(std::span<const std::uint8_t> in, std::uint64_t limit);
    status (*encode_stream)(read_callback read, write_callback write);
    status (*decode_stream)(read_callback read, write_callback write, std::uint64_t limit);
    double (*ideal_bits)(std::span<const std::uint8_t> in);

    // The coder's family ("interval": the range and arithmetic coders;
    // "rans") and its model ("adaptive-order0", "static-order0").
    std::string_view family;
    std::string_view model;
    // The method has a bare tool binary of its own name.
    bool tool;
    // The bits a stream spends describing its model (a static model's
    // tables), apart from ideal_bits; 0 for an adaptive model, which is
    // learnt as it codes.
    double (*side_bits)(std::span<const std::uint8_t> in);
};

namespace detail {

// An adaptive model describes nothing up front.
inline double no_side_bits(std::span<const std::uint8_t>) { return 0; }

template <class Entry>
constexpr coder_info info_of() {
    return {Entry::name,
            Entry::id,
            Entry::rescale_threshold,
            Entry::rescales,
            Entry::length_limit,
            Entry::halves_early,
            Entry::may_refuse,
            Entry::trims_tail,
            &rangekit::encode<Entry>,
            &rangekit::decode<Entry>,
            &rangekit::encode<Entry>,
            &rangekit::decode<Entry>,
            &rangekit::ideal_bits<Entry>,
            "interval",
            "adaptive-order0",
            true,
            &no_side_bits};
}

template <class... Entries>
constexpr auto info_table(rk::coder_list<Entries...>*) {
    return std::array<coder_info, sizeof...(Entries)>{info_of<Entries>()...};
}

inline constexpr auto coder_table = info_table(static_cast<registry*>(nullptr));

}  // namespace detail

// Every coder of the suite, in the order of the registry.
inline std::span<const coder_info> coders() { return detail::coder_table; }

// The coder of that name, or null.
inline const coder_info* find_coder(std::string_view name) {
    for (const auto& c : detail::coder_table)
        if (c.name == name) return &c;
    return nullptr;
}

}  // namespace rangekit
