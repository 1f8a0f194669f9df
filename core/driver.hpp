// The driver of the interval family, the tools' and the library's, bound at
// compile time to an adaptive model and an interval coder: the coder
// contract, the model concept, the observer hooks and the encode and decode
// loops over any byte channel. The static family's is core/block_driver.hpp. The tools' own run
// (arguments, files, exit codes) is tools/tool_main.hpp.
//
// The coder contract (every coder is one struct, its "record", generic over
// the byte channel of its compressed side, core/byte_io.hpp):
//   using         stream_type = the channel;
//   void          start_coder(bool decoding, stream_type stream);
//   std::uint32_t decode_target(std::uint32_t total);        // decoding only
//   void          narrow_interval(std::uint32_t cum, std::uint32_t freq,
//                                 std::uint32_t total);      // both directions
//   void          flush_coder();                             // encoding only
// A decode_target not below total is how a coder says that the stream cannot
// be one its encoder wrote. A coder may also offer
//   bool must_rescale(const std::uint32_t* freq, std::uint32_t total);
// which the driver asks before every symbol, in both directions; when it says
// so, the model is halved before the symbol is coded.
//
// A run ends with a run_status: done, a write error, or a stream no encoder
// wrote. What a caller makes of it is the caller's: the tools' exit codes
// (tools/exit_code.hpp), the library's status (rangekit.hpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/byte_io.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

// How a run of the driver ended.
enum class run_status : int {
    done,         // every symbol coded (or an observer's finished() ended the run)
    write_error,  // the output refused bytes
    bad_stream,   // decoding: a target not below the total, so no encoder wrote the stream
};

template <class C>
concept range_coder = byte_channel<typename C::stream_type> && requires(C c, typename C::stream_type f, std::uint32_t x) {
    c.start_coder(true, f);
    { c.decode_target(x) } -> std::same_as<std::uint32_t>;
    c.narrow_interval(x, x, x);
    c.flush_coder();
};

template <class C>
concept checks_state = requires(C c, const std::uint32_t* f, std::uint32_t x) {
    { c.must_rescale(f, x) } -> std::same_as<bool>;
};

// Hooks for a tracing binding; the tools use this one, which compiles away.
// symbol comes before each narrow_interval (when decoding, after
// decode_target), narrowed after it, flushed after flush_coder. An observer
// may also offer started(coder), called right after start_coder (when
// decoding, after the priming reads), and rescaled(total_before, coder),
// called when must_rescale has just halved the model before a symbol, and
// finished(), asked after each narrowed: true ends the run there with
// run_status::done (no flush), as a trace that has shown all it was asked for.
struct no_observer {
    template <class... A>
    void symbol(const A&...) {}
    template <class... A>
    void narrowed(const A&...) {}
    template <class... A>
    void flushed(const A&...) {}
};

template <class Observer, class Coder>
void notify_started(Observer& obs, const Coder& c) {
    if constexpr (requires { obs.started(c); }) obs.started(c);
}

template <class Observer, class Coder>
void notify_rescaled(Observer& obs, std::uint32_t total_before, const Coder& c) {
    if constexpr (requires { obs.rescaled(total_before, c); }) obs.rescaled(total_before, c);
}

// The adaptive models the loops run (models/adaptive_order0.hpp is one):
// a fresh one is the state both sides start from; the encoder asks cum_freq,
// freq[s] and total for a symbol, the decoder find_symbol for a target; both
// then update_model with the symbol, and rescale when a coder asks (a coder
// that asks reads freq and total through must_rescale). EOF_SYMBOL ends the
// stream.
template <class M>
concept adaptive_model = std::default_initializable<M> && requires(M m, const M cm, std::uint32_t s) {
    { cm.cum_freq(s) } -> std::same_as<std::uint32_t>;
    { cm.freq[s] } -> std::convertible_to<std::uint32_t>;
    { cm.total } -> std::convertible_to<std::uint32_t>;
    cm.find_symbol(s).symbol;
    cm.find_symbol(s).cum;
    cm.find_symbol(s).freq;
    m.update_model(s);
    m.rescale();
};

template <range_coder Coder, adaptive_model Model, class Observer = no_observer>
struct driver {
    using model_type = Model;

    static void check_state(Coder& c, model_type& m, Observer& obs) {
        if constexpr (checks_state<Coder>) {
            if (c.must_rescale(m.freq, m.total)) {
                const std::uint32_t before = m.total;
                m.rescale();
                notify_rescaled(obs, before, c);
            }
        }
    }

    // Both loops run on a local copy of the coder's record, which the bytes
    // that stdio stores through its buffer pointers cannot alias: so the
    // coder's registers stay in machine registers from symbol to symbol
    // instead of going to memory and back around every byte. The record
    // gets the final state. That needs the loop in the same function as the
    // copy, so the loops are always inlined into encode and decode: for the
    // library's channels as much as for the tools' streams.

    using stream_type = typename Coder::stream_type;

    // Codes all of `in` into `out`. Returns done, or write_error when the
    // output has already failed; errors of the two channels are also
    // left in them (channel_failed) for the caller.
    template <byte_channel Source>
    static run_status encode(Coder& record, Source in, stream_type out, Observer obs = {}) {
        Coder c = record;
        const run_status r = encode_loop(c, in, out, obs);
        record = c;
        return r;
    }

    template <class Source>
    [[gnu::always_inline]] static inline run_status encode_loop(Coder& c, Source in, stream_type out, Observer& obs) {
        model_type m;
        c.start_coder(false, out);
        notify_started(obs, c);
        for (std::uint64_t pos = 0;; ++pos) {
            int ch = get_byte(in);
            std::uint32_t s = ch == EOF ? EOF_SYMBOL : static_cast<std::uint32_t>(ch);
            check_state(c, m, obs);
            std::uint32_t cum = m.cum_freq(s), freq = m.freq[s], total = m.total;
            obs.symbol(pos, s, cum, freq, total, c);
            c.narrow_interval(cum, freq, total);
            obs.narrowed(c);
            if constexpr (requires { obs.finished(); })
                if (obs.finished()) return run_status::done;
            if (s == EOF_SYMBOL) break;
            m.update_model(s);
            // An output that refuses bytes (a full disk, a closed pipe) ends
            // the run without reading the rest of the input.
            if ((pos & 0xFFFF) == 0xFFFF && channel_failed(out)) return run_status::write_error;
        }
        c.flush_coder();
        obs.flushed(c);
        return run_status::done;
    }

    // Decodes the stream `in` into `out` until EOF_SYMBOL. Returns done,
    // bad_stream when the coder's target is not below the total, or
    // write_error when the output refuses a byte.
    template <byte_channel Sink>
    static run_status decode(Coder& record, stream_type in, Sink out, Observer obs = {}) {
        Coder c = record;
        const run_status r = decode_loop(c, in, out, obs);
        record = c;
        return r;
    }

    template <class Sink>
    [[gnu::always_inline]] static inline run_status decode_loop(Coder& c, stream_type in, Sink out, Observer& obs) {
        model_type m;
        c.start_coder(true, in);
        notify_started(obs, c);
        for (std::uint64_t pos = 0;; ++pos) {
            check_state(c, m, obs);
            std::uint32_t total = m.total;
            std::uint32_t t = c.decode_target(total);
            if (t >= total) return run_status::bad_stream;
            auto f = m.find_symbol(t);
            obs.symbol(pos, f.symbol, f.cum, f.freq, total, c);
            c.narrow_interval(f.cum, f.freq, total);
            obs.narrowed(c);
            if constexpr (requires { obs.finished(); })
                if (obs.finished()) return run_status::done;
            if (f.symbol == EOF_SYMBOL) break;
            // A failed write ends the run at once: the outcome is decided,
            // and a garbage stream may decode to a very long output.
            if (put_byte(out, f.symbol) == EOF) return run_status::write_error;
            m.update_model(f.symbol);
        }
        return run_status::done;
    }
};

// A tool's binding: its coder, and the tools' model with the coder's own
// rescale threshold.
template <range_coder Coder, class Observer = no_observer>
using tool_driver = driver<Coder, freq_model<Coder::rescale_threshold>, Observer>;

}  // namespace rk
